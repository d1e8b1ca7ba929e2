// Any bytes: the image check agrees with a plain search of the first 64 bytes, and a user set read from them
// (zero-padded to a whole record) is valid exactly when its length and CRC-32 match its data.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "firmware/core/FlashImage.h"
#include "firmware/core/UserSets.h"
#include "firmware/core/Utilities.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    bool found = false;
    for (std::size_t i = 0; i + 4 <= size && i + 4 <= fw::kSyncSearchBytes; ++i)
        found =
            found || (data[i] == 0xAA && data[i + 1] == 0x99 && data[i + 2] == 0x55 && data[i + 3] == 0x66);
    if (fw::isFpgaConfigurationImage(data, size) != found)
        std::abort();
    auto record = std::make_unique<UserSetRecord>();
    std::memset(record.get(), 0, sizeof *record);
    std::memcpy(record.get(), data, size < sizeof *record ? size : sizeof *record);
    std::uint32_t crc = 0;
    const fw::UserSetCheck check = fw::checkUserSetRecord(*record, &crc);
    const bool lengthOk = record->length == kUserSetDataLength;
    if ((check == fw::UserSetCheck::lengthMismatch) == lengthOk)
        std::abort();
    if (lengthOk &&
        (check == fw::UserSetCheck::valid) != (record->crc == crc_32(record->data, kUserSetDataLength)))
        std::abort();
    return 0;
}
