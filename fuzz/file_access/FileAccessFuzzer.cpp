// Twelve bytes (offset, length, partition size, little-endian): an accepted transfer stays inside the access
// buffer and the partition and starts after the stored length; a refused one had a reason.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "firmware/core/FileTransfer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t words[3] = {};
    std::memcpy(words, data, size < sizeof words ? size : sizeof words);
    const auto [accessOffset, accessLength, partitionSize] = words;
    std::uint32_t offset = 0, length = 0;
    const bool accepted = fw::fileTransferRange(accessOffset, accessLength, partitionSize, &offset, &length);
    const std::uint64_t at = std::uint64_t{accessOffset} + fw::kFileLengthPrefixBytes;
    if (accepted) {
        if (offset != at || length > accessLength || length > fw::kFileAccessBufferBytes ||
            std::uint64_t{offset} + length > partitionSize)
            std::abort();
    } else if (accessLength <= fw::kFileAccessBufferBytes && at < partitionSize) {
        std::abort();
    }
    return 0;
}
