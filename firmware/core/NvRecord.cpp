/*
 * Builds default identity records, tests serial numbers and repairs a record in memory; the EEPROM
 * writes are left to the caller. The serial test decides which copy counts: a good boot record
 * wins over the backup, a bad one gives way to a good backup, and failing both the defaults take
 * over. validate discards content by shortening the length field, and its last step fills
 * everything past that length from a default record.
 */
#include "firmware/core/NvRecord.h"

#include <cctype>
#include <cstring>

#include "firmware/core/BoardVariant.h"
#include "firmware/core/OsLayer.h"

namespace {
constexpr std::size_t kSerialLetters = 3, kSerialDigits = 5;
constexpr const char* kDefaultDeviceVersion = "0.1";

void copyText(char* field, std::size_t size, const char* text) {
    std::strncpy(field, text, size - 1);
    field[size - 1] = 0;
}
}  // namespace

std::int32_t ResetNonVolatileData(NonVolatileData* record) {
    if (!record)
        return -1;
    // Clears the fields that get no value below, such as typeSuffix and userDefinedName, so they
    // read as empty text.
    std::memset(record, 0, sizeof *record);
    copyText(record->serialNumber, sizeof record->serialNumber, fw::nv::kPlaceholderSerial);
    copyText(record->productName, sizeof record->productName, fw::VARIANT_DEFAULT_PRODUCT_NAME);
    copyText(record->deviceVersion, sizeof record->deviceVersion, kDefaultDeviceVersion);
    record->debugFlags = (0 & ~fw::nv::kDebugFlagCleared) | fw::nv::kDebugFlagSet;
    record->bootSetting = 0;
    const fw::FlashLayout& layout = fw::VARIANT_FLASH_LAYOUT;
    record->goldenOffset = layout.goldenFirmwareOffset;
    record->firmwareOffset = layout.firmwareOffset;
    record->userFileOffset = layout.userFileOffset;
    record->userSetsOffset = layout.userSetsOffset;
    record->userDataOffset = layout.userDataOffset;
    record->reservedOffset = layout.reservedOffset;
    record->length = fw::nv::kRecordLength;
    return 0;
}

// Three letters or digits, then five digits, and nothing after them.
std::int32_t IsSerNr(const char* text) {
    if (!text)
        return 0;
    for (std::size_t i = 0; i < kSerialLetters + kSerialDigits; ++i) {
        // isalnum and isdigit are undefined for a negative char, hence the cast. A text that is
        // too short fails at its terminator, so nothing behind it is read.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (i < kSerialLetters ? !std::isalnum(c) : !std::isdigit(c))
            return 0;
    }
    return text[kSerialLetters + kSerialDigits] == 0 ? 1 : 0;
}

namespace fw::nv {

namespace {
// The serial field may lack its terminator in a record read from outside.
bool serialPasses(const NonVolatileData& record) {
    char serial[sizeof record.serialNumber + 1] = {};
    std::memcpy(serial, record.serialNumber, sizeof record.serialNumber);
    return IsSerNr(serial) != 0;
}
}  // namespace

Validation validate(NonVolatileData& record, const NonVolatileData* backup) {
    Validation result;
    if (serialPasses(record)) {
        if (backup) {
            // Only the bytes the boot record claims to hold are compared: with a length of 120,
            // bytes 120 to 151 play no part.
            const std::uint32_t compared = record.length < kRecordLength ? record.length : kRecordLength;
            if (std::memcmp(&record, backup, compared) != 0) {
                result.writeBackup = true;
                FW_DBG(dbg::kFlow, "Backup Eprom written\r\n");
            } else {
                FW_DBG(dbg::kFlow, "Backup Eprom OK\r\n");
            }
        } else {
            FW_DBG(dbg::kFlow, "Backup Eprom NOT present\r\n");
        }
    } else if (!backup) {
        // Length 0 makes the completion below start at byte 0, so the failed serial is replaced by
        // the placeholder too.
        record.length = 0;
    } else if (serialPasses(*backup)) {
        record = *backup;
        // Only an excess is cut here; a backup that is too short is completed below.
        if (record.length > kRecordLength)
            record.length = kRecordLength;
        result.writeBoot = true;
        FW_DBG(dbg::kFlow, "Rewrite Boot Eprom from Backup\r\n");
    } else {
        record.length = 0;
        FW_DBG(dbg::kFlow, "Force reset of Eprom\r\n");
    }
    if (record.length < kRecordLength) {
        const std::uint32_t from = record.length;
        NonVolatileData defaults;
        ResetNonVolatileData(&defaults);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + from,
                    reinterpret_cast<const std::uint8_t*>(&defaults) + from, kRecordLength - from);
        // The length field sits at byte 20, so a copy starting at byte 120 does not reach it and
        // the old value would stay.
        record.length = kRecordLength;
        result.writeBoot = true;
        FW_DBG(dbg::kFlow, "%s, initial data range in eprom increased.( %d bytes from %d bytes appended )\n",
               "Initialize", static_cast<int>(kRecordLength - from), static_cast<int>(kRecordLength));
    }
    return result;
}

}  // namespace fw::nv
