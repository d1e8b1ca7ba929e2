#pragma once

// The board's temperature sensors and its clock generator on the I2C bus.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct TempSensorStatus {
    float temperature;
    float upperLimit;
    float lowerLimit;
    float criticalLimit;
    std::uint16_t rawTemperature;
    std::uint16_t rawConfiguration;
};

// One step of the clock generator's configuration: mask 0 skips, 255 writes the value, any other mask
// merges the value into the register's other bits.
struct Si5338Entry {
    std::uint8_t reg;
    std::uint8_t value;
    std::uint8_t mask;
};

KZ_FW_API std::int32_t RegisterTempManager(void);
KZ_FW_API std::int32_t ConfigMainboardTempSensor(float upper, float lower, std::int16_t hysteresis);
KZ_FW_API float ReadMainboardTemperature(void);
KZ_FW_API float ReadSensorboardTemperature(void);
KZ_FW_API std::int32_t ReadMainboardTempSensorStatus(TempSensorStatus* status);
KZ_FW_API std::int32_t SI5338_Init(std::uint8_t address, const Si5338Entry* table, std::int32_t entries);

namespace fw::clockgen {
inline constexpr std::uint8_t kAddress = 0xE0;
// This board's clock plan.
const Si5338Entry* plan();
std::int32_t planEntries();
}  // namespace fw::clockgen

namespace fw::temp {
// degC of a raw register value: 13-bit two's complement with 4 fraction bits.
float fromRaw(std::uint16_t raw);
}  // namespace fw::temp
