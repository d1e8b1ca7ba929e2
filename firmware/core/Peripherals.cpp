/*
 * Talks to the temperature sensors and the Si5338 clock generator over I2C. At start-up the
 * manager publishes capabilities, stores default limits in the register space and programs the
 * mainboard sensor; afterwards its update hook refreshes the temperature words on a read and
 * reprograms the sensor on a write to the block holding the limits. Sensor traffic goes through
 * readWord and writeWord, which look the device up first, while the clock generator gets a fixed
 * sequence of byte writes around a masked table. Three scales meet here: registers hold hundredths
 * of a degree, the functions take degrees and the sensor counts sixteenths.
 */
#include "firmware/core/Peripherals.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/I2cDevices.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/Utilities.h"

namespace {

namespace reg = fw::reg;
constexpr std::uint32_t kAdvRwSize = 420, kUpperLimit = 0x140, kLowerLimit = 0x150, kHysteresis = 0x160;
constexpr std::uint8_t kConfigReg = 1, kUpperReg = 2, kLowerReg = 3, kCriticalReg = 4, kTemperatureReg = 5;

// The high byte comes first on the bus. On failure `*value` stays untouched, so callers preset it
// to 0; an address of 0 counts as a missing device.
std::int32_t readWord(std::uint32_t device, std::uint8_t reg, std::uint16_t* value) {
    I2cDeviceDescriptor d{};
    if (!GetI2cDevice(device, &d) || d.address == 0)
        return -1;
    std::uint8_t bytes[2] = {};
    if (safe_oim_i2c_read(static_cast<std::uint8_t>(d.bus), static_cast<std::uint8_t>(d.address), reg, 1, 2,
                          bytes) != 0)
        return -1;
    *value = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
    return 0;
}

std::int32_t writeWord(std::uint32_t device, std::uint8_t reg, std::uint16_t value) {
    I2cDeviceDescriptor d{};
    if (!GetI2cDevice(device, &d) || d.address == 0)
        return -1;
    std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return safe_oim_i2c_write(static_cast<std::uint8_t>(d.bus), static_cast<std::uint8_t>(d.address), reg, 1,
                              2, bytes);
}

// A failed read gives 0.0, the same as a true 0 degC; callers that must tell them apart need
// readWord's result.
float readTemperature(std::uint32_t device) {
    std::uint16_t raw = 0;
    return readWord(device, kTemperatureReg, &raw) == 0 ? fw::temp::fromRaw(raw) : 0.0f;
}

// Inverse of fromRaw. The clamp keeps the product within the sensor's 13 signed bits: 75.0 becomes
// 1200 (0x04B0) and 300.0 is held at 4080 (0x0FF0). The cast drops what is below 1/16 degree.
std::uint16_t limitWord(float degrees) {
    const float clamped = std::clamp(degrees, -255.0f, 255.0f);
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(clamped * 16));
}

std::uint32_t* word(std::uint32_t address) {
    return static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
}

std::uint32_t TempManagerPostInitialize(void) {
    return 0;
}

std::uint32_t TempManagerInitialize(void) {
    static const std::uint32_t word108[] = {24, 25, 27, 28, 29}, word128[] = {0, 1}, word404[] = {0, 1, 2, 3};
    CAPS_SetBits(&g_DeviceCapsStore, 108, word108, 5);
    CAPS_SetBits(&g_DeviceCapsStore, 128, word128, 2);
    CAPS_SetBits(&g_DeviceCapsStore, 404, word404, 4);
    *word(reg::kAdvRw + kUpperLimit) = 7500;
    *word(reg::kAdvRw + kLowerLimit) = 0;
    *word(reg::kAdvRw + kHysteresis) = 2;
    // The same limits as the three words stored above, there in hundredths (7500 is 75.0); change
    // both together, or registers and sensor disagree.
    ConfigMainboardTempSensor(75.0f, 0.0f, 2);
    return 0;
}

std::uint32_t TempManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                DmUpdateContext*) {
    // Both temperature words are refreshed even when the read touches just one of them.
    if (reason == kDmReasonRead &&
        doesOverlap(reg::kCommonReadOnly + reg::cro::kDeviceTemperature, 8, address, length)) {
        // The cast goes through a signed type so that negative temperatures keep their two's
        // complement form: -5.5 is stored as -550, 0xFFFFFDDA.
        word(reg::kCommonReadOnly + reg::cro::kDeviceTemperature)[0] =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(ReadMainboardTemperature() * 100));
        word(reg::kCommonReadOnly + reg::cro::kDeviceTemperature)[1] =
            static_cast<std::uint32_t>(static_cast<std::int32_t>(ReadSensorboardTemperature() * 100));
    } else if (reason == kDmReasonWrite && doesOverlap(reg::kAdvRw, kAdvRwSize, address, length)) {
        // Integer division keeps whole degrees only, so 7550 programs 75. A write anywhere in the
        // block gets here, and the limits are then sent again unchanged.
        const auto upper = static_cast<std::int32_t>(*word(reg::kAdvRw + kUpperLimit)) / 100;
        const auto lower = static_cast<std::int32_t>(*word(reg::kAdvRw + kLowerLimit)) / 100;
        ConfigMainboardTempSensor(static_cast<float>(upper), static_cast<float>(lower),
                                  static_cast<std::int16_t>(*word(reg::kAdvRw + kHysteresis)));
    }
    return 0;
}

// Our board's plan: the outputs the FPGA and the sensor need, nothing else.
constexpr Si5338Entry kPlan[] = {{6, 0x08, 0x1D},  {27, 0x70, 0x80}, {28, 0x16, 0xFF}, {29, 0x90, 0xFF},
                                 {30, 0xB0, 0xFF}, {31, 0xC0, 0xFF}, {32, 0xC0, 0xFF}, {33, 0xE3, 0xFF},
                                 {34, 0xE3, 0xFF}, {35, 0x00, 0xFF}, {36, 0x06, 0x1F}, {37, 0x06, 0x1F},
                                 {38, 0x00, 0x00}, {39, 0x00, 0x1F}, {40, 0x63, 0xFF}, {41, 0x0C, 0x7F},
                                 {42, 0x23, 0x3F}, {45, 0x00, 0xFF}, {46, 0x00, 0xFF}, {47, 0x14, 0x3F}};

std::int32_t readByte(std::uint8_t address, std::uint8_t reg, std::uint8_t* value) {
    return sensori2c_read(address, reg, 1, value);
}
std::int32_t writeByte(std::uint8_t address, std::uint8_t reg, std::uint8_t value) {
    return sensori2c_write(address, reg, 1, &value);
}

// Polls register 218 every 1 ms until the bits clear; 0, or -1 after 500 polls.
std::int32_t waitStatus(std::uint8_t address, std::uint8_t bits) {
    for (int i = 0; i < 500; ++i) {
        std::uint8_t status = 0;
        // A failed read counts as still busy, so a silent bus also ends in the timeout.
        if (readByte(address, 218, &status) == 0 && (status & bits) == 0)
            return 0;
        osSleep(1);
    }
    fw::dbgError("%s: timeout on i2c read.\n", "SI5338_Init");
    return -1;
}

// Order matters: check the part, set registers 230 and 241, write the table, wait, restart through
// register 246, wait again, copy the results back and only then return 230 to 0. A timeout leaves
// 230 at 0x10.
std::int32_t configure(std::uint8_t address, const Si5338Entry* table, std::int32_t n) {
    fw::usleep(100);
    setSensorI2CModul(0);
    std::uint8_t part = 0;
    readByte(address, 2, &part);
    // Only the low six bits identify the part. A failed read leaves 0 here and is reported as not
    // found too.
    if ((part & 0x3F) != 38) {
        fw::dbgError("Si5338 NOT found (read %d as base part number).\n", part & 0x3F);
        return -1;
    }
    osSleep(12);
    writeByte(address, 230, 0x10);
    writeByte(address, 241, 0xE5);
    for (std::int32_t i = 0; i < n; ++i) {
        const Si5338Entry& e = table[i];
        if (e.mask == 0)
            continue;
        std::uint8_t value = e.value;
        // A partial mask needs the old contents: for {6, 0x08, 0x1D} and an old value of 0xFF,
        // 0xE2 is kept and 0x08 added, giving 0xEA.
        if (e.mask != 0xFF) {
            std::uint8_t old = 0;
            readByte(address, e.reg, &old);
            value = static_cast<std::uint8_t>((old & ~e.mask) | (e.value & e.mask));
        }
        writeByte(address, e.reg, value);
    }
    std::uint8_t status = 0;
    readByte(address, 218, &status);
    if ((status & 0x04) && waitStatus(address, 0x04) != 0)
        return -1;
    std::uint8_t r49 = 0;
    readByte(address, 49, &r49);
    writeByte(address, 49, static_cast<std::uint8_t>(r49 & 0x7F));
    writeByte(address, 246, 2);
    writeByte(address, 241, 0x65);
    osSleep(24);
    // Bits 0, 2 and 4 must all be clear before registers 235 to 237 are copied below.
    if (waitStatus(address, 0x15) != 0)
        return -1;
    std::uint8_t r235 = 0, r236 = 0, r237 = 0, r47 = 0;
    readByte(address, 235, &r235);
    readByte(address, 236, &r236);
    readByte(address, 237, &r237);
    writeByte(address, 45, r235);
    writeByte(address, 46, r236);
    readByte(address, 47, &r47);
    // Only the low two bits come from register 237; the upper six keep what the table set. 0x14
    // with 0x02 gives 0x16.
    writeByte(address, 47, static_cast<std::uint8_t>((r47 & 0xFC) | (r237 & 0x03)));
    readByte(address, 49, &r49);
    // Bit 7, cleared before the restart, is set only now that registers 45 to 47 hold the copied
    // values.
    writeByte(address, 49, static_cast<std::uint8_t>(r49 | 0x80));
    writeByte(address, 230, 0);
    osSleep(10);
    return 0;
}

}  // namespace

// The top three bits are masked off and bit 12 is the sign: 0x04B0 gives 75.0, 0x1FF0 gives 8176 -
// 8192 = -16, so -1.0.
float fw::temp::fromRaw(std::uint16_t raw) {
    std::int32_t value = raw & 0x1FFF;
    if (value & 0x1000)
        value -= 0x2000;
    return static_cast<float>(value) / 16.0f;
}

const Si5338Entry* fw::clockgen::plan() {
    return kPlan;
}
std::int32_t fw::clockgen::planEntries() {
    return static_cast<std::int32_t>(sizeof kPlan / sizeof kPlan[0]);
}

std::int32_t RegisterTempManager(void) {
    // Results are OR-ed so that a failing registration does not keep the later ones from being
    // tried.
    std::int32_t result = DM_RegisterPostInitializeFunction("TempManager", TempManagerPostInitialize);
    result |= DM_RegisterInitializeFunction("TempManager", TempManagerInitialize);
    result |= DM_RegisterUpdateFunction("TempManager", TempManagerUpdate);
    return result ? -1 : 0;
}

std::int32_t ConfigMainboardTempSensor(float upper, float lower, std::int16_t hysteresis) {
    writeWord(fw::i2cdev::kTemperature, kUpperReg, limitWord(upper));
    writeWord(fw::i2cdev::kTemperature, kLowerReg, limitWord(lower));
    writeWord(fw::i2cdev::kTemperature, kCriticalReg, 0x0FF0);
    // Only the low two bits of the hysteresis are used, placed at bits 9 and 10 beside the fixed
    // bit 3: 2 gives 0x0408.
    writeWord(fw::i2cdev::kTemperature, kConfigReg, static_cast<std::uint16_t>((hysteresis & 3) << 9 | 8));
    return 0;
}

float ReadMainboardTemperature(void) {
    return readTemperature(fw::i2cdev::kTemperature);
}
float ReadSensorboardTemperature(void) {
    return readTemperature(fw::i2cdev::kSensorTemperature);
}

std::int32_t ReadMainboardTempSensorStatus(TempSensorStatus* status) {
    if (!status)
        return -1;
    std::uint16_t words[5] = {};
    // Register r lands in words[r - 1]. A register that cannot be read stays 0 in the result, and
    // the function still returns 0.
    for (std::uint8_t r = kConfigReg; r <= kTemperatureReg; ++r)
        readWord(fw::i2cdev::kTemperature, r, &words[r - 1]);
    status->rawConfiguration = words[0];
    status->upperLimit = fw::temp::fromRaw(words[1]);
    status->lowerLimit = fw::temp::fromRaw(words[2]);
    status->criticalLimit = fw::temp::fromRaw(words[3]);
    status->rawTemperature = words[4];
    status->temperature = fw::temp::fromRaw(words[4]);
    return 0;
}

std::int32_t SI5338_Init(std::uint8_t address, const Si5338Entry* table, std::int32_t entries) {
    // A null table is accepted with no entries; the sequence then runs without table writes.
    if (!table && entries > 0)
        return -1;
    return configure(address, table, entries);
}
