/*
 * Keeps a RAM copy of the device's identity and settings record, stored in a boot EEPROM with an
 * optional backup EEPROM beside it. The first successful read is validated and cached, and later
 * reads come from the cache until ClearNonVolatileData or a failed write invalidates it.
 * WriteNonVolatileData replaces cache and boot EEPROM together. A registered callback can alter
 * the outcome of a validation, so it has to be set before the first load to take part in it.
 */
#include "firmware/core/NonVolatileData.h"

#include <cstdlib>
#include <cstring>

#include "firmware/core/I2cDevices.h"
#include "firmware/core/OsLayer.h"

namespace {

using fw::nv::kRecordLength;

// Stays false while cache merely holds defaults after a failed read, which is what makes the next
// call read again.
bool cacheLoaded = false;
NonVolatileData cache;
NonVolatileDataInitializeCallback initializeCallback = nullptr;

// The record with its first byte 0xFF, then that byte alone: a record whose first byte reads 0xFF was cut
// short and fails the serial test.
std::int32_t NVDataWrite(std::uint32_t id, const NonVolatileData& record) {
    NonVolatileData unfinished = record;
    reinterpret_cast<std::uint8_t*>(&unfinished)[0] = 0xFF;
    std::int32_t result =
        EpromWrite(id, 0, reinterpret_cast<const std::uint8_t*>(&unfinished), kRecordLength);
    // Only the first byte is still wrong at this point. Had the first write failed, skipping this
    // one avoids marking a partial record as complete.
    if (result == 0)
        result = EpromWrite(id, 0, reinterpret_cast<const std::uint8_t*>(&record), 1);
    if (result != 0)
        FW_DBG(fw::dbg::kFlow, "%s, writing to eprom failed, %d\n\r", __func__, static_cast<int>(result));
    return result;
}

// Reads a record; its length field 0 when the read fails or comes short.
bool readRecord(std::uint32_t id, NonVolatileData* record) {
    std::memset(record, 0, sizeof *record);
    std::uint32_t got = 0;
    // A short read counts as a failure even when EpromRead reports success.
    const bool ok = EpromRead(id, 0, reinterpret_cast<std::uint8_t*>(record), kRecordLength, &got) == 0 &&
                    got == kRecordLength;
    if (!ok)
        record->length = 0;
    return ok;
}

}  // namespace

namespace fw::nv {
bool loaded() {
    return cacheLoaded;
}
}  // namespace fw::nv

std::int32_t NonVolatileDataValidate(NonVolatileData* record) {
    if (!record)
        return -1;
    NonVolatileData backup;
    const bool backupPresent = IsI2cDevicePresent(fw::i2cdev::kBackupEeprom) != 0;
    // The result can be dropped: a failed read reaches validate as a record of length 0, whereas a
    // missing device is passed as nullptr.
    if (backupPresent)
        readRecord(fw::i2cdev::kBackupEeprom, &backup);
    const fw::nv::Validation v = fw::nv::validate(*record, backupPresent ? &backup : nullptr);
    // Happens before the callback runs, so the backup receives the record as it stands after
    // validate.
    if (v.writeBackup)
        NVDataWrite(fw::i2cdev::kBackupEeprom, *record);
    // 1 asks the caller to write the boot EEPROM; the callback gets a pointer to this and may
    // change the decision.
    std::int32_t result = v.writeBoot ? 1 : 0;
    if (initializeCallback)
        initializeCallback(&result, record);
    return result;
}

std::int32_t GetNonVolatileData(NonVolatileData* record) {
    if (!cacheLoaded) {
        NonVolatileData read;
        if (!readRecord(fw::i2cdev::kBootEeprom, &read)) {
            // An unreadable EEPROM keeps its identity: serve the default, write nothing, read again next
            // time.
            fw::dbgError("%s, the boot EEPROM could not be read\n", __func__);
            ResetNonVolatileData(&cache);
        } else {
            if (NonVolatileDataValidate(&read) == 1)
                NVDataWrite(fw::i2cdev::kBootEeprom, read);
            cache = read;
            cacheLoaded = true;
        }
    }
    // A null record is allowed and merely loads the cache. The result is 0 even when defaults were
    // served.
    if (record)
        *record = cache;
    return 0;
}

std::int32_t WriteNonVolatileData(const NonVolatileData* record) {
    // Without a loaded record the write is refused, so a copy of the defaults served after a
    // failed read can't replace the stored identity.
    if (!cacheLoaded || !record)
        return -1;
    // Identical bytes count as success and spare the EEPROM a write.
    if (std::memcmp(record, &cache, sizeof cache) == 0)
        return 0;
    const NonVolatileData previous = cache;
    cache = *record;
    if (NVDataWrite(fw::i2cdev::kBootEeprom, cache) != 0) {
        // What the EEPROM now holds is unknown: the next use reads it again.
        cache = previous;
        cacheLoaded = false;
        return -1;
    }
    PrintNonVolatileData(&cache);
    return 0;
}

std::int32_t ClearNonVolatileData(void) {
    // Only the RAM copy is dropped; the next GetNonVolatileData reads the EEPROM again.
    cacheLoaded = false;
    std::memset(&cache, 0, sizeof cache);
    return 0;
}

void PrintNonVolatileData(const NonVolatileData* r) {
    if (!r || !fw::dbgEnabled(fw::dbg::kFlow))
        return;
    auto text = [](const char* field, std::size_t size) {
        // The fields may fill their arrays without a terminator, hence the copy. The buffer is
        // shared by all calls, so each dbgOutput can print just one text, and a field may have at
        // most 39 bytes.
        static char copy[40];
        std::memcpy(copy, field, size);
        copy[size] = 0;
        return copy;
    };
    dbgOutput("SerNr             : %s\n", text(r->serialNumber, sizeof r->serialNumber));
    dbgOutput("Product Name      : %s\n", text(r->productName, sizeof r->productName));
    dbgOutput("Type Suffix       : %s\n", text(r->typeSuffix, sizeof r->typeSuffix));
    dbgOutput("Device Version    : %s\n", text(r->deviceVersion, sizeof r->deviceVersion));
    dbgOutput("User Defined Name : %s\n", text(r->userDefinedName, sizeof r->userDefinedName));
    dbgOutput("Boot Setting      : %d\n", static_cast<int>(r->bootSetting));
    dbgOutput("Debug Print Mask  : 0x%08x (Flags 0x%08x)\n", r->debugPrintMask, r->debugFlags);
    const std::uint32_t v = r->lastFirmwareVersion;
    // Packed as 8, 8, 12 and 4 bits: 0x01020034 prints as 1.2.3.4.
    dbgOutput("Last FW version   : %u.%u.%u.%u\n", v >> 24, (v >> 16) & 0xFF, (v >> 4) & 0xFFF, v & 0xF);
    dbgOutput("Last FW date      : %u (in seconds since the epoch)\n",
              static_cast<unsigned>(r->lastFirmwareDate));
    dbgOutput("GoldFW offset     : 0x%08x\n", r->goldenOffset);
    dbgOutput("FW offset         : 0x%08x\n", r->firmwareOffset);
    dbgOutput("User file offset  : 0x%08x\n", r->userFileOffset);
    dbgOutput("User sets offset  : 0x%08x\n", r->userSetsOffset);
    dbgOutput("UserData  offset  : 0x%08x\n", r->userDataOffset);
    dbgOutput("Reserved offset   : 0x%08x\n", r->reservedOffset);
}

void SetNonVolatileDataInitializeCallback(NonVolatileDataInitializeCallback callback) {
    initializeCallback = callback;
}

double GetHWRevision(void) {
    NonVolatileData record;
    GetNonVolatileData(&record);
    // The extra zeroed byte terminates a version that fills its whole field.
    char version[sizeof record.deviceVersion + 1] = {};
    std::memcpy(version, record.deviceVersion, sizeof record.deviceVersion);
    // Parses the leading number, so "1.20" gives 1.2 and text that doesn't start with a number
    // gives 0.
    return std::atof(version);
}
