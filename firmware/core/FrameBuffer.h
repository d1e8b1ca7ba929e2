#pragma once

// The frame buffer memory manager.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API std::int32_t FB_GetNumberOfCurrentlyFilledFrames(void);
KZ_FW_API std::int32_t FB_GetSizeOfOneFrame(void);
KZ_FW_API std::int32_t FB_GetSizeOfOneSegment(void);
KZ_FW_API std::int32_t FB_GetVRBufferInfo(void);
KZ_FW_API void FB_Configure(void);
KZ_FW_API void FB_Init(void);
KZ_FW_API void FB_SetBitWidth(void);
KZ_FW_API void FB_SetDynVarPacket(void);
KZ_FW_API void FB_UpdateDimensions4Program(void);
KZ_FW_API void FB_UpdateFrameBufferModeColor(void);
KZ_FW_API void FB_UpdateFrameBufferModeSmartFrameRecall(void);
KZ_FW_API void FB_UpdateFrameBufferModeVideoRectifier(void);
// A recorded frame of this time stamp and area sent again: 0, or 0x8002 when refused (always here).
KZ_FW_API std::uint32_t FB_SmartFrameRecall_RequestOrgAOI(std::uint32_t timestampHigh, std::uint32_t timestampLow,
                                                          std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t offsetX, std::uint32_t offsetY,
                                                          std::uint32_t identifier);

// The tap sorter's mode, kept for the frame buffer's set-up.
KZ_FW_API void FB_SetTapSorter(std::uint32_t mode);
KZ_FW_API std::int32_t FB_GetMaximumSizeOfAFrame(void);
// How many frames of width x height (with their user data, trailer and IO info) the frame-buffer memory
// holds.
KZ_FW_API std::int32_t FB_GetNumberOfTotallyAvailableFrames(std::uint32_t width, std::uint32_t height);
