#pragma once

#include <cstddef>
#include <cstdint>

// The adaptive edge-sensing demosaicing of the modes "AdaptiveEdgeSensing" and "AdaptiveEdgeSensingPlus":
// a bilinear frame, a direction-sensing green pass, colour differences for R and B and, in the second
// mode, a Laplacian sharpening through the engine's table. Sources of up to 8 bits per pixel are bytes,
// deeper ones 16-bit words. Pitches are bytes; red, green and blue address the samples of the first
// output pixel, and nothing else of a pixel is written. The result does not depend on the thread count.
//
// Images narrower than 6 or lower than 3 pixels have no room for the method's neighbourhoods; they are
// interpolated bilinearly instead (the engine's mode 0), which never reaches outside the image.

// The engine's sharpen table: entry count 2^(d+1) for the table's bit depth d; the entry for a
// difference k sits at k + 2^d - 1. An index outside the table reads its nearest end.
struct SharpenTable {
    const int32_t* entries;
    size_t count;
};

void demosaicAdaptiveEdgeSensing(const uint8_t* source, int sourcePitch, int sourceBitsPerPixel, int parity,
                                 uint8_t* red, uint8_t* green, uint8_t* blue, int outPitch, int outPixelPitch,
                                 int width, int height, int maxRowBlocks);

void demosaicAdaptiveEdgeSensingPlus(const uint8_t* source, int sourcePitch, int sourceBitsPerPixel,
                                     int parity, uint8_t* red, uint8_t* green, uint8_t* blue, int outPitch,
                                     int outPixelPitch, int width, int height, int maxRowBlocks,
                                     const SharpenTable& sharpen, bool sharpenEnabled);
