#pragma once

// The register road of every IMX driver: one 32-bit descriptor (address in bits 31..16, the field's position in
// 15..8, its width in 7..0) over the simple SPI core or the sensor-board I2C bus. Every access of the process
// runs inside one critical section; a burst (started and flushed by one caller) queues SPI writes in the core.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// One entry of a sensor's initial-value table; a descriptor 0 ends a table, 1 marks where the bit-depth table
// takes over.
struct ImxInitEntry {
    std::uint32_t reg_desc;
    std::uint32_t value;
};
static_assert(sizeof(ImxInitEntry) == 8);

inline constexpr std::uint32_t kImxAccessChip = 1, kImxAccessI2c = 2, kImxAccessWide = 3;
inline constexpr std::uint32_t kImxTableEnd = 0, kImxBitDepthMarker = 1;

// The descriptor of a field: `address` is chip << 8 | register under access type 1.
constexpr std::uint32_t imxDesc(std::uint32_t address, std::uint32_t position, std::uint32_t width) {
    return address << 16 | position << 8 | width;
}

KZ_FW_API std::int32_t IMXInitRegisterAccess(std::uint32_t accessType);
KZ_FW_API std::uint32_t IMXRegisterWrite(std::uint32_t reg_desc, std::uint32_t value);
KZ_FW_API std::uint32_t IMXRegisterRead(std::uint32_t reg_desc, std::uint32_t* out);
KZ_FW_API std::uint32_t IMXRegisterReadModifyWriteUncached(std::uint32_t reg_desc, std::uint32_t value);
KZ_FW_API std::uint32_t IMXRegisterReadModifyWriteCached(std::uint32_t reg_desc, std::uint32_t value,
                                                         std::uint32_t* cacheReg, std::uint32_t mode);
KZ_FW_API void IMXRegisterBurst(std::uint8_t on);
KZ_FW_API std::uint32_t IMXRegisterFlush(void);
KZ_FW_API void IMXRegisterInitializationLoop(const ImxInitEntry* commonTable, const ImxInitEntry* table8Bit,
                                             const ImxInitEntry* table10Bit, const ImxInitEntry* table12Bit,
                                             std::uint32_t bitDepth);
