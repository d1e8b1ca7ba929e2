#include "firmware/core/FrameBuffer.h"

std::int32_t FB_GetNumberOfCurrentlyFilledFrames(void) { return 0; }
std::int32_t FB_GetSizeOfOneFrame(void) { return 0; }
std::int32_t FB_GetSizeOfOneSegment(void) { return 0; }
std::int32_t FB_GetVRBufferInfo(void) { return 0; }
void FB_Configure(void) {}
void FB_Init(void) {}
void FB_SetBitWidth(void) {}
void FB_SetDynVarPacket(void) {}
void FB_UpdateDimensions4Program(void) {}
void FB_UpdateFrameBufferModeColor(void) {}
void FB_UpdateFrameBufferModeSmartFrameRecall(void) {}
void FB_UpdateFrameBufferModeVideoRectifier(void) {}
