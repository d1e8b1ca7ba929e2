#pragma once

#include <cstddef>
#include <cstdint>

namespace kz::kernel {

enum class PoolType { NonPaged, Paged };

// Pool memory with a four-character tag, zero-filled. Null on failure (or an injected fault).
// chargeQuota charges the calling process, as the quota variants do.
void* allocatePool(PoolType type, std::size_t size, std::uint32_t tag, bool chargeQuota = false);
void freePool(void* block, std::uint32_t tag);
// Blocks of this tag not freed yet.
std::size_t outstandingPool(std::uint32_t tag);

constexpr std::uint32_t poolTag(const char (&text)[5]) {
    return std::uint32_t(std::uint8_t(text[0])) | std::uint32_t(std::uint8_t(text[1])) << 8 |
           std::uint32_t(std::uint8_t(text[2])) << 16 | std::uint32_t(std::uint8_t(text[3])) << 24;
}

}  // namespace kz::kernel
