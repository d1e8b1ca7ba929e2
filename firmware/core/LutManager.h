#pragma once

// The LUT manager: fills the FPGA's 2048-entry LUT (9-bit values, two copies) with a gamma curve whenever
// the gamma features change, and the raw LUT access routines. Runs on the writing thread, serialised by the
// dispatcher.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::lut {
inline constexpr std::uint32_t kControl = 0x90000;  // bit 0: LUT enabled
inline constexpr std::uint32_t kMemory = 0x92000;   // first copy; the second 8192 bytes on
inline constexpr std::uint32_t kSecondCopy = 8192;
inline constexpr std::uint32_t kEntries = 2048, kMaxValue = 511;
// Register-space features.
inline constexpr std::uint32_t kGammaEnable = 0x1020680, kGammaSelector = 0x1020684, kGamma = 0x1020688;
inline constexpr std::uint32_t kGammaDivisor = 0x10000A8, kGammaEnableLock = 0x1000120;
inline constexpr std::uint32_t kGammaScale = 1000;
inline constexpr std::uint32_t kSelectorSRGB = 0, kSelectorUser = 1;
}  // namespace fw::lut

// 0 in this build.
KZ_FW_API std::int32_t LutManagerGetLUTSizeInBytes(void);

KZ_FW_API std::int32_t RegisterLutManager(void);
KZ_FW_API std::int32_t UnregisterLutManager(void);

KZ_FW_API void LutAccessWriteLutToFPGA(std::uint32_t count, std::uint32_t base, std::uint32_t index,
                                       const std::uint32_t* values);
KZ_FW_API void LutAccessWriteSingleLutValueToTwoChannelFPGA(std::uint32_t size, std::uint32_t channel,
                                                            std::uint32_t index, std::uint32_t value);
KZ_FW_API void LutAccessWriteBurstLutValuesToTwoChannelFPGA(std::uint32_t size, std::uint32_t channel,
                                                            std::uint32_t start, const std::uint32_t* values,
                                                            std::uint32_t count);
