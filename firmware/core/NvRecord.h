#pragma once

// The camera's identity record in its boot EEPROM: layout, default, serial test and the validation that
// completes shorter records. Pure functions over bytes; the EEPROM side lives in NonVolatileData.h.

#include <cstddef>
#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct NonVolatileData {
    char serialNumber[20];
    std::uint32_t length;  // bytes of the record as written; 152 for this layout
    char productName[32];
    char deviceVersion[8];
    char typeSuffix[24];
    std::uint32_t bootSetting;  // the default user set, 0-4
    std::uint32_t debugFlags;
    std::uint32_t debugPrintMask;
    char userDefinedName[16];
    std::uint32_t lastFirmwareVersion;  // packed 8.8.12.4 bits
    std::uint64_t lastFirmwareDate;     // seconds since 1970
    std::uint32_t goldenOffset;
    std::uint32_t firmwareOffset;
    std::uint32_t userFileOffset;
    std::uint32_t userSetsOffset;
    std::uint32_t userDataOffset;
    std::uint32_t reservedOffset;
};
static_assert(sizeof(NonVolatileData) == 152);
static_assert(offsetof(NonVolatileData, length) == 20 && offsetof(NonVolatileData, bootSetting) == 88 &&
              offsetof(NonVolatileData, userDefinedName) == 100 &&
              offsetof(NonVolatileData, lastFirmwareDate) == 120 &&
              offsetof(NonVolatileData, reservedOffset) == 148);

KZ_FW_API std::int32_t ResetNonVolatileData(NonVolatileData* record);
KZ_FW_API std::int32_t IsSerNr(const char* text);

namespace fw::nv {

inline constexpr std::uint32_t kRecordLength = sizeof(NonVolatileData);
inline constexpr const char* kPlaceholderSerial = "XXX00000";
inline constexpr std::uint32_t kDebugFlagCleared = 0x400, kDebugFlagSet = 0x800;

// What the validation decided beyond the record itself.
struct Validation {
    bool writeBoot = false;    // the record changed: write it to the boot EEPROM
    bool writeBackup = false;  // the backup differs from a good boot record: write the boot record there
};

// Validates `record` as read from the boot EEPROM (a length field of 0 stands for an unreadable record);
// `backup` is the backup EEPROM's record, null when there is none (its length 0 when unreadable).
Validation validate(NonVolatileData& record, const NonVolatileData* backup);

}  // namespace fw::nv
