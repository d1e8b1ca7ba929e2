#pragma once

namespace kz {

// The rules that tie the virtual camera's "PixelFormat", "TestMode" and "ChannelBitDepth" together.

// TestMode and ChannelBitDepth that a PixelFormat other than Auto stands for; a format without a test
// mode of its own (YUV444Planar, anything unknown) leaves both as they are. With a mosaic (a Bayer parity
// other than -1) the mono formats give the Bayer ramps.
void TestModeFromPixelFormat(int pixelFormat, int bayerMosaicParity, int& testMode, int& channelBitDepth);

// The pixel format a request delivers for a TestMode. ImageDirectory is decided by the file it reads,
// which the caller passes as fileBitsPerPixel (24 RGB888Packed, 32 RGBx888Packed, else Mono8).
int DeliveredPixelFormat(int testMode, int channelBitDepth, bool raw, int fileBitsPerPixel = 8);

// Output colour model of a TestMode: 1 mono, 2 Bayer mosaic, 4 RGB, 5 YUV.
int OutputColorModel(int testMode, int bayerMosaicParity);

}  // namespace kz
