#pragma once

// The custom command manager: smart frame recall settings and the small command protocol in the register
// block kzCustomCommandBuffer (all values big-endian). Runs on the writing thread, serialised by the
// dispatcher; `CCM_IsSmartFrameRecallEnabled` only reads registers and is called from any thread.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::ccm {
inline constexpr std::uint32_t kBuffer = 0x540;  // COMMON_RW
inline constexpr std::uint32_t kBufferBytes = 492;
inline constexpr std::uint32_t kHeaderBytes = 8, kCommandHeaderBytes = 4;
inline constexpr std::uint32_t kVersionMajor = 0x398, kVersionMinor = 0x39C;  // COMMONREADONLY
inline constexpr std::uint16_t kInterpreterMajor = 2, kInterpreterMinor = 0;
// AC_RW.
inline constexpr std::uint32_t kFeatureMode = 0x1C8, kSmartFrameRecallEnable = 0x1CC,
                               kSmartFrameRecallFrameSkipRatio = 0x1D0;
inline constexpr std::uint32_t kFeatureModeSmartFrameRecall = 2;
inline constexpr std::uint32_t kImageCompressionMode = 0x114;  // IFC_RW
inline constexpr std::uint16_t kSendFrameRequest = 1, kSequencerSetValue = 2;
inline constexpr std::uint32_t kSendFrameRequestBytes = 28, kSequencerSetValueBytes = 12;
inline constexpr std::uint32_t kMaxSet = 32, kMaxParameter = 24;
inline constexpr std::uint32_t kCapsGroup = 368, kSequencerCapsGroup = 272;
inline constexpr std::uint32_t kFailed = 0x8002;
inline constexpr std::uint32_t kTraceMask = 0x400000, kMessageMask = 0x1000;
}  // namespace fw::ccm

KZ_FW_API std::int32_t CCM_RegisterCustomCommandManager(void);

// 1 while smart frame recall is on (its enable, feature mode 2 or image compression mode 1), else 0.
KZ_FW_API std::int32_t CCM_IsSmartFrameRecallEnabled(void);
// With smart frame recall the unscaled area (Width and Height times binning and decimation), else Width
// and Height.
KZ_FW_API void CCM_CalculateBiggestDimensions(std::uint32_t* width, std::uint32_t* height);
// 0, or 0x8002 for a malformed buffer or a failed command; `length` bytes of `buffer` are read, none written.
KZ_FW_API std::uint32_t ProcessCustomCommand(const std::uint8_t* buffer, std::uint32_t length);
