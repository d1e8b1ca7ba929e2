#pragma once

// The registers and capability groups the sensor layer and its managers serve, as offsets of their segments
// (RegisterMap.h has the segments' addresses). The camera description publishes the same places.

#include <cstdint>

namespace fw::sreg {

// COMMONREADONLY.
namespace cro {
inline constexpr std::uint32_t kFrameRateMin = 0x0;
inline constexpr std::uint32_t kFrameRateAbsoluteMax = 0x4;
inline constexpr std::uint32_t kOffsetXIncrement = 0x8;  // the colour words: 2, 3, 5, 7
inline constexpr std::uint32_t kOffsetYIncrement = 0xC;
inline constexpr std::uint32_t kWidthMin = 0x10;
inline constexpr std::uint32_t kWidthIncrement = 0x14;
inline constexpr std::uint32_t kHeightMin = 0x18;
inline constexpr std::uint32_t kHeightIncrement = 0x1C;
inline constexpr std::uint32_t kBlockScanLineLimit = 0x20;
inline constexpr std::uint32_t kScaledSensorHeight = 0x24;
inline constexpr std::uint32_t kMultiAreaAvailable = 0x28;
inline constexpr std::uint32_t kBinningHorizontalMax =
    0x2C;  // then BinningVertical, DecimationH, DecimationV
inline constexpr std::uint32_t kExposureTimeMin = 0x3C;
inline constexpr std::uint32_t kExposureTimeMax = 0x40;
inline constexpr std::uint32_t kGainMin = 0x54;
inline constexpr std::uint32_t kGainMax = 0x58;
inline constexpr std::uint32_t kBlackLevelMin = 0x7C;
inline constexpr std::uint32_t kBlackLevelMax = 0x80;
inline constexpr std::uint32_t kFrameBufferCapacity = 0x98;
inline constexpr std::uint32_t kFrameRateScale = 0x9C;  // the divisor of every frame-rate register
inline constexpr std::uint32_t kGainScale = 0xA4;
inline constexpr std::uint32_t kBlackLevelScale = 0xAC;
inline constexpr std::uint32_t kWord44 = 0xB0;
inline constexpr std::uint32_t kWord71 = 0x11C;
inline constexpr std::uint32_t kSensorColorMode = 0x188;
inline constexpr std::uint32_t kWidthMax = 0x1D8;
inline constexpr std::uint32_t kHeightMax = 0x1DC;
inline constexpr std::uint32_t kSensorWidth = 0x1E0;
inline constexpr std::uint32_t kSensorHeight = 0x1E4;
inline constexpr std::uint32_t kSensorName = 0x1E8;  // 32 bytes
inline constexpr std::uint32_t kSensorNameBytes = 32;
inline constexpr std::uint32_t kSensorPixelWidth = 0x208;      // f32 micrometres
inline constexpr std::uint32_t kSensorPixelHeight = 0x20C;     // f32 micrometres
inline constexpr std::uint32_t kAreaResultingOffsetX = 0x210;  // eight words each
inline constexpr std::uint32_t kAreaResultingOffsetY = 0x230;
inline constexpr std::uint32_t kAreaResultingHorizontalIndex = 0x250;
inline constexpr std::uint32_t kAreaResultingVerticalIndex = 0x270;
// Words 164 to 166: PixelColorFilter, then the colour filters the sensor delivers (its sensor-side copy, the
// Bayer parity the video path reads, and the word after it). 0 none, 1 RG, 2 GB, 3 GR, 4 BG.
inline constexpr std::uint32_t kPixelColorFilter = 0x290;
inline constexpr std::uint32_t kColorFilterA = 0x294;
inline constexpr std::uint32_t kColorFilterB = 0x298;
inline constexpr std::uint32_t kAcquisitionMemoryMaxFrameCount = 0x29C;
inline constexpr std::uint32_t kAcquisitionMemoryFrameCount = 0x2A0;
inline constexpr std::uint32_t kAcquisitionMemoryAoiChanged = 0x2A4;
// 1: the description locks ReverseX while TLParamsLocked is 1 (set by the families that mirror their rows).
inline constexpr std::uint32_t kReverseXLock = 0x2A8;
inline constexpr std::uint32_t kIpguDestination2 = 0x2AC;
// Away from 0x2B0 to 0x2CF, the counters' CounterValueAtReset.
inline constexpr std::uint32_t kSensorRevisionMajor = 0x3D0;
inline constexpr std::uint32_t kSensorRevisionMinor = 0x3D4;
inline constexpr std::uint32_t kImxSensorIdOne = 0x3E0, kImxSensorIdTwo = 0x3E4;
inline constexpr std::uint32_t kMSeqRegisterValue = 0x37C;
inline constexpr std::uint32_t kStateSumRegister = 0x380;  // then kzStat2SumRegister .. kzStat6SumRegister
inline constexpr std::uint32_t kSensorTemperature = 0x3A8;
inline constexpr std::uint32_t kExposureTimeError = 0x3B0;      // f32 µs
inline constexpr std::uint32_t kExposureTimeIncrement = 0x3B4;  // f32 µs
inline constexpr std::uint32_t kExposureStartDelay = 0x3B8;     // f32 µs
inline constexpr std::uint32_t kResultingFrameRate = 0x478;
}  // namespace cro

// IFC_RW (RegisterMap.h has the clock's phase registers and kzTapBalancingMode).
namespace ifc {
inline constexpr std::uint32_t kDeviceClockFrequency = 0x0;  // kHz
inline constexpr std::uint32_t kMultiAreaMode = 0x38;  // 0 off, 1 combined, 2 overlapped
inline constexpr std::uint32_t kAreaEnable = 0x3C;     // eight words each, by kzAreaSelector
inline constexpr std::uint32_t kAreaWidth = 0x5C;
inline constexpr std::uint32_t kAreaHeight = 0x7C;
inline constexpr std::uint32_t kAreaOffsetX = 0x9C;
inline constexpr std::uint32_t kAreaOffsetY = 0xBC;
inline constexpr std::uint32_t kSensorDigitizationBitDepth = 0xE0;
inline constexpr std::uint32_t kWord57 = 0xE4;
inline constexpr std::uint32_t kTestImageSelector = 0xE8;
inline constexpr std::uint32_t kBinningHorizontalMode = 0xEC;  // 1 Sum, 2 Average
inline constexpr std::uint32_t kBinningHorizontal = 0xF0;
inline constexpr std::uint32_t kBinningVerticalMode = 0xF4;
inline constexpr std::uint32_t kBinningVertical = 0xF8;
inline constexpr std::uint32_t kDecimationHorizontalMode = 0xFC;  // 1 Discard, 2 Average
inline constexpr std::uint32_t kDecimationHorizontal = 0x100;
inline constexpr std::uint32_t kDecimationVerticalMode = 0x104;
inline constexpr std::uint32_t kDecimationVertical = 0x108;
inline constexpr std::uint32_t kReverseX = 0x10C;
inline constexpr std::uint32_t kReverseY = 0x110;
inline constexpr std::uint32_t kImageCompressionMode = 0x114;
inline constexpr std::uint32_t kDualAdcMode = 0x11C;
// The dual-ADC settings of the IMXv4 sensors: compression preset (0 off, 1 to 8), threshold, high-gain addition,
// the four gradation features (points 1 and 2, gains 1 and 2) and the analog gain.
inline constexpr std::uint32_t kDualAdcCompression = 0x120, kThresholdDataSelection = 0x124, kAddHighGain = 0x128,
                               kGradationCompressionPoint1 = 0x12C, kGradationCompressionPoint2 = 0x130,
                               kGradationCompressionGain1 = 0x134, kGradationCompressionGain2 = 0x138,
                               kAnalogGain = 0x13C;
}  // namespace ifc

// AC_RW.
namespace ac {
inline constexpr std::uint32_t kAcquisitionMode = 0x0;  // 1 Continuous, 2 MultiFrame, 3 SingleFrame
inline constexpr std::uint32_t kLowLight = 0xC;  // 0 On, 1 Off
inline constexpr std::uint32_t kExposureTime = 0x14;
// ExposureTime by ExposureTimeSelector: kzHorizontalZone0 (0) is ExposureTime's own word, kzHorizontalZone1 (1)
// the next; the row that parts the zones, in thousandths of the height, in a word no other feature uses.
inline constexpr std::uint32_t kExposureTimeZone0 = 0x14, kExposureTimeZone1 = 0x18;
inline constexpr std::uint32_t kExposureHorizontalZoneDivider = 0x20;
inline constexpr std::uint32_t kExposureAuto = 0x24;
inline constexpr std::uint32_t kExposureAutoAverageGrey = 0x38;
inline constexpr std::uint32_t kExposureActiveShiftEnable = 0x64;
inline constexpr std::uint32_t kExposureActiveShift = 0x68;  // signed µs
inline constexpr std::uint32_t kTriggerMode = 0x6C;  // sixteen words each, by TriggerSelector
inline constexpr std::uint32_t kTriggerSource = 0xAC;
inline constexpr std::uint32_t kTriggerActivation = 0xEC;
inline constexpr std::uint32_t kTriggerOverlap = 0x12C;
inline constexpr std::uint32_t kTriggerDelay = 0x16C;
inline constexpr std::uint32_t kFrameRate = 0x1B8;  // hundredths of a frame per second
inline constexpr std::uint32_t kFrameCount = 0x1BC;
inline constexpr std::uint32_t kAcquisitionMemoryMode = 0x1C0;  // 2 playback, 3 pretrigger
inline constexpr std::uint32_t kPretriggerFrameCount = 0x1C4;
inline constexpr std::uint32_t kFeatureMode = 0x1C8;
inline constexpr std::uint32_t kSmartFrameRecallEnable = 0x1CC;
inline constexpr std::uint32_t kFrameRateLimitMode = 0x1D0;
inline constexpr std::uint32_t kBurstFrameCount = 0x1D8;
inline constexpr std::uint32_t kLensCalibrationEnable = 0x1DC;
// kzGainHorizontalZoneDivider, thousandths of the height; kzGainMode (0 off, 1 kzMultiZone); the Gain words
// by GainSelector (seventeen), kzHorizontalZone0 and kzHorizontalZone1 at 15 and 16.
inline constexpr std::uint32_t kGainHorizontalZoneDivider = 0x1E4, kGainMode = 0x1E8, kGainWords = 0x1EC;
inline constexpr std::uint32_t kGainSelectorZone0 = 15, kGainSelectorZone1 = 16;
inline constexpr std::uint32_t kGainAuto = 0x230;
inline constexpr std::uint32_t kGainAutoAverageGrey = 0x384;
inline constexpr std::uint32_t kBlackLevel = 0x240;
inline constexpr std::uint32_t kBlackLevelAuto = 0x244;
inline constexpr std::uint32_t kDigitalGainOffset = 0x248;
inline constexpr std::uint32_t kPreGain = 0x678;
inline constexpr std::uint32_t kTriggerSelectors = 16;
}  // namespace ac

// Trigger selectors, sources and activations.
namespace trig {
inline constexpr std::uint32_t kFrameStart = 0, kAcquisitionStart = 1, kAcquisitionEnd = 2,
                               kAcquisitionActive = 3, kTimestampReset = 10, kFrameBurstStart = 13,
                               kFrameBurstActive = 14;
inline constexpr std::uint32_t kSourceOff = 61;
inline constexpr std::uint32_t kRisingEdge = 0, kFallingEdge = 1, kAnyEdge = 2, kLevelHigh = 3, kLevelLow = 4;
}  // namespace trig

// KZ_W: the software-trigger word of selector s at 4 x (s + 1).
namespace kzw {
inline constexpr std::uint32_t kSoftwareTrigger = 0x4;
}

// Capability groups (byte offsets of the bit field) and their bits.
namespace caps {
inline constexpr std::uint32_t kLensCalibration = 4;
inline constexpr std::uint32_t kAnalogFeatures = 8;      // bit 15 BlackLevelAuto
inline constexpr std::uint32_t kBlackLevelAuto = 32;     // bit = entry
inline constexpr std::uint32_t kDeviceScanType = 124;    // bit 1 kzBlockscan
inline constexpr std::uint32_t kExposureMode = 180;      // bit 1 TriggerWidth
inline constexpr std::uint32_t kClockFrequencies = 384;  // the IMX clocks' entries, bit by frequency
inline constexpr std::uint32_t kDigitizationBitDepth = 600;  // bit = entry
inline constexpr std::uint32_t kFrameBurstActive = 328;      // bit 14 the TriggerSelector entry
inline constexpr std::uint32_t kBlockscanLinesBit = 2, kBlockscanCountBit = 3, kDigitizationBit = 15,
                               kReverseXBit = 24, kReverseYBit = 25;  // of kImageFormat
inline constexpr std::uint32_t kBinningHorizontalMode = 24, kBinningVerticalMode = 28;
inline constexpr std::uint32_t kChunkPixelFormat = 44;
inline constexpr std::uint32_t kDecimationHorizontalMode = 96, kDecimationVerticalMode = 100;
inline constexpr std::uint32_t kClockPll = 108;  // bits 0, 1: kzDeviceClockPLLPhaseShift and its step count
inline constexpr std::uint32_t kTriggerSelector = 140;     // bit = selector
inline constexpr std::uint32_t kTriggerMode = 144;         // bit = mode (2 kzLowLatency)
inline constexpr std::uint32_t kGainSelector = 148;        // bit 0 AnalogAll
inline constexpr std::uint32_t kBlackLevelSelector = 152;  // bit 0 All
inline constexpr std::uint32_t kSensorColorMode = 156;     // bit 0 Grey, 1 BayerMosaic
inline constexpr std::uint32_t kClockFrequency = 160;      // bit 0 kHz_10000
inline constexpr std::uint32_t kImageFormat = 220;
inline constexpr std::uint32_t kPixelFormat = 252;  // two words
inline constexpr std::uint32_t kAreaSelector = 352;
inline constexpr std::uint32_t kDebug = 368;
inline constexpr std::uint32_t kMultiAreaMode = 596;
inline constexpr std::uint32_t kShutterMode = 632;  // bit = kzShutterMode value; the feature: word 0 bit 0
inline constexpr std::uint32_t kTriggerSource = 332;  // bit = TriggerSource value; the IO manager's group

// PixelFormat entries: bit numbers of group kPixelFormat.
enum PixelFormatBit : std::uint32_t {
    kMono8,
    kMono10,
    kMono12,
    kMono14,
    kMono16,
    kMono12Packed,
    kMono12p,
    kBayerRG8,
    kBayerGR8,
    kBayerBG8,
    kBayerGB8,
    kBayerRG10,
    kBayerGR10,
    kBayerBG10,
    kBayerGB10,
    kBayerRG12,
    kBayerGR12,
    kBayerBG12,
    kBayerGB12,
    kBayerRG16,
    kBayerGR16,
    kBayerBG16,
    kBayerGB16,
    kBayerRG12Packed,
    kBayerGR12Packed,
    kBayerBG12Packed,
    kBayerGB12Packed,
    kBayerRG12p,
    kBayerGR12p,
    kBayerBG12p,
    kBayerGB12p,
    kRGB8,
    kBGR8,
    kBGRa8,
    kRGB10p32,
    kYUV422_8_UYVY,
    kYUV422_8,
    kYUV8_UYV
};
}  // namespace caps

// Pixel format codes.
namespace pfnc {
// PFNC codes, as GenICam's pixel format naming convention numbers them.
inline constexpr std::uint32_t kMono8 = 0x1080001, kBayerGR8 = 0x1080008, kBayerRG8 = 0x1080009,
                               kBayerGB8 = 0x108000A, kBayerBG8 = 0x108000B, kMono10 = 0x1100003,
                               kMono12 = 0x1100005, kMono12Packed = 0x10C0006, kMono12p = 0x10C0047,
                               kMono14 = 0x1100025, kMono16 = 0x1100007, kRGB8 = 0x2180014, kBGR8 = 0x2180015,
                               kBGRa8 = 0x2200017, kRGB10p32 = 0x220001C, kYUV422_8_UYVY = 0x210001F,
                               kYUV8_UYV = 0x2180020, kYUV411_8_UYYVYY = 0x20C001E, kYUV422_8 = 0x2100032;
inline constexpr std::uint32_t kBayerGR10 = 0x110000C, kBayerRG10 = 0x110000D, kBayerGB10 = 0x110000E,
                               kBayerBG10 = 0x110000F, kBayerGR12 = 0x1100010, kBayerRG12 = 0x1100011,
                               kBayerGB12 = 0x1100012, kBayerBG12 = 0x1100013, kBayerGR16 = 0x110002E,
                               kBayerRG16 = 0x110002F, kBayerGB16 = 0x1100030, kBayerBG16 = 0x1100031,
                               kBayerGR12Packed = 0x10C002A, kBayerRG12Packed = 0x10C002B,
                               kBayerGB12Packed = 0x10C002C, kBayerBG12Packed = 0x10C002D, kBayerBG12p = 0x10C0053,
                               kBayerGB12p = 0x10C0055, kBayerGR12p = 0x10C0057, kBayerRG12p = 0x10C0059;
}  // namespace pfnc

}  // namespace fw::sreg
