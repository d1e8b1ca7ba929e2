/*
 * Keeps a RAM copy of the sensor board's EEPROM record and moves it to and from the chip. Reads go
 * through a local buffer into the copy; writes go to the chip first and reach the copy through a
 * read-back. The item functions edit or report single fields, taking the copy as their source
 * instead of the chip. SE_Initialize selects where the copy lives and loads nothing, so
 * SE_ReadSensorInfo has to follow before the fields mean anything.
 */
#include <cstring>

#include "firmware/core/FpgaCores.h"
#include "firmware/core/I2cDevices.h"
#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorServices.h"

namespace {
constexpr std::int32_t kUnknownItem = -201;
// Bytes of typeCode and colorMode, two 16-bit fields; a short write leaves the revisions and info
// bytes in the EEPROM alone.
constexpr std::uint32_t kShortForm = 4;

// Fallback storage that keeps `current` from being null when SE_Initialize gets no record.
SensorInfo ownRecord{};
SensorInfo* current = &ownRecord;

SensorInfo* record() {
    return __atomic_load_n(&current, __ATOMIC_ACQUIRE);
}

// Writes `length` bytes, waits for the EEPROM, reads the record back into the current one (a 0.42 record is
// kept) and compares it with what was written.
std::int32_t writeVerified(const std::uint8_t* data, std::uint32_t length) {
    EpromWrite(fw::i2cdev::kSensorEeprom, 0, data, static_cast<std::int32_t>(length));
    fpgaSleep_ms(20);
    // All ten bytes are read even after a short write, but only `length` of them are copied, so
    // the later fields of the current record keep their values.
    SensorInfo back{};
    const std::int32_t read =
        EpromRead(fw::i2cdev::kSensorEeprom, 0, reinterpret_cast<std::uint8_t*>(&back), sizeof back, nullptr);
    SensorInfo* r = record();
    if (read != 0)
        FW_DBG(fw::dbg::kInfo, "%s Error!!! Reading SensorE2PROM!!! ret = %i ( 0x%x)", "SE_WriteSensorInfo",
               static_cast<int>(read), static_cast<unsigned>(read));
    else if (!(r->revisionMajor == 0 && r->revisionMinor == 42))
        std::memcpy(r, &back, length);
    const int compared = std::memcmp(r, data, length);
    if (compared != 0) {
        fw::dbgError("Error!!! Compare ret = %i = 0x%x", compared, static_cast<unsigned>(compared));
        return compared;
    }
    return 0;
}
}  // namespace

// Only the pointer is stored: the caller's record must outlive its use here. The release store
// pairs with the acquire load in record().
std::int32_t SE_Initialize(SensorInfo* information) {
    GetI2cDevice(fw::i2cdev::kSensorEeprom, nullptr);
    __atomic_store_n(&current, information ? information : &ownRecord, __ATOMIC_RELEASE);
    return 1;
}

std::int32_t SE_ReadSensorInfo(void) {
    // A local buffer, so that a failed or partial transfer leaves the current record as it was.
    SensorInfo read{};
    const std::int32_t result =
        EpromRead(fw::i2cdev::kSensorEeprom, 0, reinterpret_cast<std::uint8_t*>(&read), sizeof read, nullptr);
    if (result == 0)
        *record() = read;
    return result;
}

std::int32_t SE_WriteSensorInfo(const void* information, std::uint8_t longForm) {
    if (!information) {
        fw::dbgError("%s Error!!! No pointer to write from provided!!!\n", "eepromDataWrite");
        return -1;
    }
    // `information` must hold ten readable bytes for the long form, four for the short one.
    return writeVerified(static_cast<const std::uint8_t*>(information),
                         longForm ? sizeof(SensorInfo) : kShortForm);
}

// Edits a copy and writes all ten bytes. Values are cut to the field's width: 0x1002A for item 20
// stores 0x002A, revision 42.
std::uint32_t SE_UpdateSensorInfoFromHiddenGenICamRegisters(std::uint32_t item, std::uint32_t value) {
    SensorInfo copy = *record();
    switch (item) {
        case 17:
            copy.typeCode = static_cast<std::uint16_t>(value);
            break;
        case 18:
            copy.colorMode = static_cast<std::uint16_t>(value);
            break;
        case 19:
            copy.revisionMajor = static_cast<std::uint16_t>(value);
            break;
        case 20:
            copy.revisionMinor = static_cast<std::uint16_t>(value);
            break;
        case 21:
            copy.infoA = static_cast<std::uint8_t>(value);
            break;
        case 22:
            copy.infoB = static_cast<std::uint8_t>(value);
            break;
        default:
            return 0xFFFFFFFFu;
    }
    return static_cast<std::uint32_t>(
        writeVerified(reinterpret_cast<const std::uint8_t*>(&copy), sizeof copy));
}

// Items 17 to 20 answer through `result`, 21 and 22 through `value`; a null pointer skips that
// output. For item 18 `text` needs room for six bytes, the terminating zero included.
std::int32_t SE_ReadDeviceInfoIntoCustomRegisters(std::int32_t item, std::uint32_t* result,
                                                  std::uint32_t* value, char* text) {
    const SensorInfo r = *record();
    std::uint16_t field = 0;
    switch (item) {
        case 17:
            field = r.typeCode;
            break;
        case 18:
            field = r.colorMode;
            break;
        case 19:
            field = r.revisionMajor;
            break;
        case 20:
            field = r.revisionMinor;
            break;
        case 21:
        case 22:
            if (value)
                *value = item == 21 ? r.infoA : r.infoB;
            return 0;
        default:
            return kUnknownItem;
    }
    if (result)
        *result = field;
    if (item == 18 && text)
        std::memcpy(text, r.colorMode ? "Color" : "Grey", r.colorMode ? 6 : 5);
    return 0;
}
