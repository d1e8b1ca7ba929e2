#pragma once

// The analog control manager: white balance (the BalanceRatio values, BalanceWhiteAuto from the statistics
// core and the white-balance multipliers, which travel in the sensor controller's white-balance packet on
// this build), the digital gain, pre-gain and black level the sensor layer applies from the applied copy, and
// the capabilities of these and of gamma.
//
// Threads: the Update runs on the register road; AutoWhiteBalance on the statistics thread takes the register
// lock first, then the sensor layer's auto-mode lock; the white-balance packet is written under the user-data
// lock, innermost.

#include <cstdint>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FirmwareExport.h"
#include "firmware/core/Statistics.h"

namespace fw::ana {
// AC_RW.
inline constexpr std::uint32_t kGainDigitalAll = 0x1F0, kBlackLevelDigitalAll = 0x5F0, kBalanceRatio = 0x68C,
                               kBalanceWhiteAuto = 0x698;
inline constexpr std::uint32_t kRatioR = 0, kRatioB = 1, kRatioG = 2;
inline constexpr std::uint32_t kOff = 0, kOnce = 1, kContinuous = 2, kOnceAndSave = 3;
// COMMONREADONLY.
inline constexpr std::uint32_t kGainDigitalMin = 0x5C, kGainDigitalMax = 0x60, kBlackLevelDigitalMin = 0x84,
                               kBlackLevelDigitalMax = 0x88, kBalanceRatioMax = 0x3FC,
                               kBalanceRatioMin = 0x400;
// Capability groups.
inline constexpr std::uint32_t kCapsFeatures8 = 8, kCapsRatioSelectorEntries = 16, kCapsWhiteAutoEntries = 20,
                               kCapsBlackLevelSelector = 36, kCapsWhiteAoiModes = 364,
                               kCapsGammaSelector = 480;
inline constexpr std::uint32_t kGainScale = 18,
                               kBlackLevelScale = 100;  // the digital ranges, times the scales
inline constexpr float kDarkChannel = 2.0f;
}  // namespace fw::ana

KZ_FW_API std::uint32_t AnalogCtrlManagerInitialize(void);
KZ_FW_API std::uint32_t AnalogCtrlManagerUpdate(std::uint32_t reason, std::uint32_t address,
                                                std::uint32_t length, DmUpdateContext* context);
KZ_FW_API void AutoWhiteBalance(void* context, const StatisticResult* result);
KZ_FW_API void RGBGainUpdate(void);
// `gains`: seventeen Gain words in GainSelector order.
KZ_FW_API std::int32_t ANA_UpdateAllDigitalGains(const std::uint32_t* gains);
KZ_FW_API std::int32_t ANA_UpdateActGains(void);
