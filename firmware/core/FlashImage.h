#pragma once

// Checks of what the FLASH and image files hand the library: an FPGA configuration image carries the sync
// word within its first 64 bytes; a stored user set carries its data length and the CRC-32 of its data.

#include <cstddef>
#include <cstdint>

struct UserSetRecord;

namespace fw {

inline constexpr std::size_t kSyncSearchBytes = 64;

bool isFpgaConfigurationImage(const std::uint8_t* image, std::size_t length);

enum class UserSetCheck { valid, lengthMismatch, crcMismatch };
UserSetCheck checkUserSetRecord(const UserSetRecord& record, std::uint32_t* computedCrc);

}  // namespace fw
