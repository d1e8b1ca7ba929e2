#pragma once

// The GMAX3265 driver (type 100): a reset release on the controller's IO word, a register road of its own over
// the simple SPI core (bit-reversed frames of 7-, 8- or 15-bit addresses), a table-driven initialisation and
// the debug register access. One lock of this layer, created on first use and never destroyed, serialises
// every SPI transfer and each read-modify-write as a whole.

#include <cstddef>
#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// A register descriptor: the address in bits 31..16, the field's position in 15..8, its width in 7..0.
// Of a table entry, descriptor 0 ends a table and 1 after an executed entry switches to the bit-depth table.
struct GPixelInitEntry {
    std::uint32_t desc;
    std::uint32_t value;
};
static_assert(sizeof(GPixelInitEntry) == 8);

inline constexpr std::uint32_t kGPixelTableEnd = 0, kGPixelBitDepthSwitch = 1;
inline constexpr std::size_t kGmax3265CommonEntries = 204, kGmax3265DepthEntries = 54;

KZ_FW_API std::uint32_t GPixelCommonConfig(void);
KZ_FW_API std::uint32_t GMAX3265Init(void);
KZ_FW_API std::uint32_t GMAX3265Update(void);
KZ_FW_API std::uint32_t GPixelCommonInit(void);
KZ_FW_API std::uint32_t GPixelCommonUpdate(void);
// 0 once "/dev/spi_simple_0" is open, else -1. `dataMode` 1 or 2, `addressBits` 7, 8 or 15.
KZ_FW_API std::int32_t GPixelInitRegisterAccess(std::uint32_t dataMode, std::uint32_t addressBits);
// The register's raw data (unmasked, unshifted); -1 for a null `out`, an invalid descriptor or no SPI core.
KZ_FW_API std::int32_t GPixelRegisterRead(std::uint32_t desc, std::uint32_t* out);
KZ_FW_API std::int32_t GPixelRegisterWrite(std::uint32_t desc, std::uint32_t value);
// 0 when nothing had to change, else the read's or the write's result.
KZ_FW_API std::int32_t GPixelRegisterReadModifyWrite(std::uint32_t desc, std::uint32_t value);
KZ_FW_API std::int32_t GPixelRegisterInitializationLoop(const GPixelInitEntry* commonTable,
                                                        const GPixelInitEntry* table8Bit,
                                                        const GPixelInitEntry* table10Bit,
                                                        const GPixelInitEntry* table12Bit, std::uint32_t bitDepth);

// The initialisation tables (Gmax3265Tables.cpp).
KZ_FW_API const GPixelInitEntry initCommonValuesGMAX3265[];
KZ_FW_API const GPixelInitEntry init10BitValuesGMAX3265[];
KZ_FW_API const GPixelInitEntry init12BitValuesGMAX3265[];
