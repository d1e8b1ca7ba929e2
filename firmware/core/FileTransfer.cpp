/*
 * Turns a register offset and length into a partition range that starts behind the stored length.
 */
#include "firmware/core/FileTransfer.h"

namespace fw {

bool fileTransferRange(std::uint32_t accessOffset, std::uint32_t accessLength, std::uint32_t partitionSize,
                       std::uint32_t* offset, std::uint32_t* length) {
    // Summed in 64 bits: offset 0xFFFFFFFF gives 0x100000003 and is refused, not wrapped to 3.
    const std::uint64_t at = std::uint64_t{accessOffset} + kFileLengthPrefixBytes;
    if (!offset || !length || accessLength > kFileAccessBufferBytes || at >= partitionSize)
        return false;
    *offset = static_cast<std::uint32_t>(at);
    *length =
        static_cast<std::uint32_t>(at + accessLength > partitionSize ? partitionSize - at : accessLength);
    return true;
}

}  // namespace fw
