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
