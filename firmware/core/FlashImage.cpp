/*
 * Checks an FPGA image by its sync word, and a stored user set by its length and CRC.
 */
#include "firmware/core/FlashImage.h"

#include <cstring>

#include "firmware/core/UserSets.h"
#include "firmware/core/Utilities.h"

namespace fw {

namespace {
constexpr std::uint8_t kSync[] = {0xAA, 0x99, 0x55, 0x66};  // big-endian 0xAA995566
}  // namespace

bool isFpgaConfigurationImage(const std::uint8_t* image, std::size_t length) {
    if (!image)
        return false;
    const std::size_t n = length < kSyncSearchBytes ? length : kSyncSearchBytes;
    // The sync word may start at any byte; input shorter than four bytes never enters the loop.
    for (std::size_t i = 0; i + sizeof kSync <= n; ++i)
        if (std::memcmp(image + i, kSync, sizeof kSync) == 0)
            return true;
    return false;
}

UserSetCheck checkUserSetRecord(const UserSetRecord& record, std::uint32_t* computedCrc) {
    // Checked before the CRC, so on a length mismatch computedCrc is left untouched.
    if (record.length != kUserSetDataLength)
        return UserSetCheck::lengthMismatch;
    const std::uint32_t crc = crc_32(record.data, kUserSetDataLength);
    if (computedCrc)
        *computedCrc = crc;
    return record.crc == crc ? UserSetCheck::valid : UserSetCheck::crcMismatch;
}

}  // namespace fw
