#pragma once

// Register addresses of the emulated register space that the entry points, the dispatcher and the managers
// use, one name each; the camera description publishes the same addresses.

#include <cstdint>

namespace fw::reg {

inline constexpr std::uint32_t kCommonReadOnly = 0x1000000;
inline constexpr std::uint32_t kIfcRw = 0x1010000;
inline constexpr std::uint32_t kAcRw = 0x1020000;
inline constexpr std::uint32_t kCommonRw = 0x1070000;
inline constexpr std::uint32_t kKzRw = 0x1080000;
inline constexpr std::uint32_t kKzW = 0x10B0000;
inline constexpr std::uint32_t kAdvRw = 0x10F0000;
inline constexpr std::uint32_t kChdRw = 0x1120000;
inline constexpr std::uint32_t kSeqcRw = 0x1060000;
inline constexpr std::uint32_t kDescription = 0xC0000000;

// Segment sizes.
inline constexpr std::uint32_t kCommonRwSize = 1836;
inline constexpr std::uint32_t kKzRwSize = 904;

// COMMONREADONLY offsets.
namespace cro {
inline constexpr std::uint32_t kFrameRateScale = 0x9C;  // frame rates are in 1/scale frames per second
inline constexpr std::uint32_t kPersistenceActive = 0xBC;
inline constexpr std::uint32_t kDeviceClockFrequency = 0x138;  // Hz
inline constexpr std::uint32_t kRegistersStreaming = 0xC0;
inline constexpr std::uint32_t kDeviceFirmwareVersion = 0x148;    // 32 bytes
inline constexpr std::uint32_t kDeviceFirmwareBuildDate = 0x168;  // 32 bytes
inline constexpr std::uint32_t kDeviceFpgaVersion = 0x194;        // 32 bytes
inline constexpr std::uint32_t kDeviceRegistersValid = 0x1D0;
inline constexpr std::uint32_t kDeviceRegistersStatus = 0x1D4;
inline constexpr std::uint32_t kDeviceTemperature = 0x3BC;  // + 4 x selector
inline constexpr std::uint32_t kMaxThroughput = 0x440;
inline constexpr std::uint32_t kRawImageSize = 0x444;
inline constexpr std::uint32_t kPayloadSize = 0x47C;
inline constexpr std::uint32_t kTrailerSize = 0x480;
inline constexpr std::uint32_t kDeviceVendorName = 0x484;        // 32 bytes
inline constexpr std::uint32_t kDeviceModelName = 0x4A4;         // 32 bytes
inline constexpr std::uint32_t kDeviceFamilyName = 0x4C4;        // 64 bytes
inline constexpr std::uint32_t kDeviceManufacturerInfo = 0x504;  // 48 bytes
inline constexpr std::uint32_t kDeviceVersion = 0x534;           // 8 bytes
inline constexpr std::uint32_t kDeviceSerialNumber = 0x53C;      // 20 bytes
inline constexpr std::uint32_t kDeviceLinkSpeed = 0x550;
inline constexpr std::uint32_t kDeviceLinkConnectionCount = 0x554;
inline constexpr std::uint32_t kPcieLaneDataRate = 0x558;
inline constexpr std::uint32_t kResultingFrameRate = 0x478;
inline constexpr std::uint32_t kStreamChannelPacketSize = 0x55C;
}  // namespace cro

// IFC_RW offsets.
namespace ifc {
inline constexpr std::uint32_t kDeviceClockFrequency = 0x0;  // kzDeviceClockFrequency, kHz
inline constexpr std::uint32_t kDeviceClockNumberOfPLLPhaseShiftSteps = 0x4;
inline constexpr std::uint32_t kDeviceClockPLLPhaseShift = 0x8;
inline constexpr std::uint32_t kDeviceScanType = 0x10;  // 2: block scan
inline constexpr std::uint32_t kWidth = 0x20;
inline constexpr std::uint32_t kHeight = 0x24;
inline constexpr std::uint32_t kOffsetX = 0x28;
inline constexpr std::uint32_t kOffsetY = 0x2C;
inline constexpr std::uint32_t kBlockscanLinesPerBlock = 0x30;
inline constexpr std::uint32_t kBlockscanBlockCount = 0x34;
inline constexpr std::uint32_t kTapBalancingMode = 0x1C;
inline constexpr std::uint32_t kMultiAreaMode = 0x38;
inline constexpr std::uint32_t kPixelFormat = 0xDC;
inline constexpr std::uint32_t kBinningHorizontal = 0xF0;
inline constexpr std::uint32_t kBinningVertical = 0xF8;
inline constexpr std::uint32_t kDecimationHorizontal = 0x100;
inline constexpr std::uint32_t kDecimationVertical = 0x108;
}  // namespace ifc

// AC_RW offsets.
namespace ac {
inline constexpr std::uint32_t kExposureMode = 0x4;
inline constexpr std::uint32_t kShutterMode = 0x8;
inline constexpr std::uint32_t kExposureTime = 0x14;
inline constexpr std::uint32_t kExposureAuto = 0x24;
// Trigger tables, 16 words each, indexed by TriggerSelector.
inline constexpr std::uint32_t kTriggerMode = 0x6C;
inline constexpr std::uint32_t kTriggerSource = 0xAC;
inline constexpr std::uint32_t kTriggerOverlap = 0x12C;
inline constexpr std::uint32_t kSelectorFrameStart = 0, kSelectorFrameBurstStart = 13,
                               kSelectorFrameBurstActive = 14;
inline constexpr std::uint32_t kAcquisitionCommand = 0x1AC;  // 1 start, 0 stop, 0xFFFFFFFF none pending
inline constexpr std::uint32_t kFrameRateEnable = 0x1B4;
inline constexpr std::uint32_t kBurstFrameCount = 0x1D8;
inline constexpr std::uint32_t kLensCalibrationEnable = 0x1DC;
inline constexpr std::uint32_t kGainMode = 0x1E8;
inline constexpr std::uint32_t kGain = 0x1EC;  // five words, GainSelector 0 to 4
inline constexpr std::uint32_t kGainAuto = 0x230;
inline constexpr std::uint32_t kThroughputLimitMode = 0x6B0;
inline constexpr std::uint32_t kThroughputLimit = 0x6B4;
inline constexpr std::uint32_t kDeviceTimeSync = 0x6B8;
inline constexpr std::uint32_t kDeviceTimeSyncPushValue = 0x6BC;  // 8 bytes
}  // namespace ac

// COMMON_RW offsets.
namespace crw {
inline constexpr std::uint32_t kPersistenceStartEnd = 0x0;
inline constexpr std::uint32_t kRegistersStreamingStartEnd = 0x4;
inline constexpr std::uint32_t kDeviceIndicatorMode = 0x8;
inline constexpr std::uint32_t kTimestampResetValue = 0x24;  // 8 bytes
inline constexpr std::uint32_t kCustomText = 0x100;          // 1024 bytes
inline constexpr std::uint32_t kRunTest = 0x52C;
inline constexpr std::uint32_t kTestNumber = 0x530;
inline constexpr std::uint32_t kTestMin = 0x534;
inline constexpr std::uint32_t kTestHex = 0x53C;
}  // namespace crw

// KZ_RW offsets.
namespace kz {
inline constexpr std::uint32_t kEntrySerial = 0x00;         // 16 bytes of register, 20 of identity record
inline constexpr std::uint32_t kEntryDeviceVersion = 0x10;  // 32 bytes
inline constexpr std::uint32_t kEntryProduct = 0x30;        // 32 bytes
inline constexpr std::uint32_t kSensorInfoTrigger = 0x50;
inline constexpr std::uint32_t kSensorInfoValue0 = 0x5C;  // u16
inline constexpr std::uint32_t kSensorInfoValue1 = 0x60;  // u16
inline constexpr std::uint32_t kUserSetDefault = 0xEC;
inline constexpr std::uint32_t kUserData = 0xF0;  // 512 bytes
inline constexpr std::uint32_t kUserDataBytes = 512;
inline constexpr std::uint32_t kDebugCapability = 0x2F0;
inline constexpr std::uint32_t kDeviceUserId = 0x378;  // 16 bytes
}  // namespace kz

// KZ_W offsets.
namespace kzw {
inline constexpr std::uint32_t kDeviceReset = 0x0;
}  // namespace kzw

// Register addresses the camera information record hands to the producer.
inline constexpr std::uint32_t kAcquisitionCommandAddress = kAcRw + ac::kAcquisitionCommand;
inline constexpr std::uint32_t kDeviceResetAddress = kKzW + kzw::kDeviceReset;
inline constexpr std::uint32_t kTrailerSizeAddress = kCommonReadOnly + cro::kTrailerSize;
inline constexpr std::uint32_t kPayloadSizeAddress = kCommonReadOnly + cro::kPayloadSize;
inline constexpr std::uint32_t kRawImageSizeAddress = kCommonReadOnly + cro::kRawImageSize;

// The command values the description's commands write, and the sensor-information trigger.
inline constexpr std::uint32_t kFactoryTestCommand = 0x4B5A5445;
inline constexpr std::uint32_t kSensorInfoTriggerValue = 0x4B5A5349;
// The debug capability word's built-in value; the setting "KZORBAQUILL_DEBUG_UNLOCK" replaces it.
inline constexpr std::uint32_t kDefaultDebugUnlock = 0x4B5A4442;

inline constexpr std::uint32_t kNone = 0xFFFFFFFF;

}  // namespace fw::reg
