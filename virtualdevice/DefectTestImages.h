#pragma once

#include <cstdint>

// The static test images of white balance and defective-pixel correction: a Bayer mosaic of fixed red,
// green and blue values, a fixed map of hot and cold pixels on top of an image, and a few "leaky" pixels.
// Line and pixel pitches are in bytes. Reentrant: they touch only their arguments.
namespace kz {

// Every sample gets the value of its site for the parity (see bayerSiteColour), the green value for a
// parity outside 0 ... 3. Nothing for W < 1, H < 2 or a null address.
void renderBayerWhiteBalance(uint8_t* samples, int W, int H, int linePitch, uint8_t red, uint8_t green,
                             uint8_t blue, int parity);
void renderBayerWhiteBalance(uint16_t* samples, int W, int H, int linePitch, uint16_t red, uint16_t green,
                             uint16_t blue, int parity);

// Darkens and brightens the fixed pixels of the map in place, each group only where the image is large
// enough for it, in the map's order (operations compound where groups meet). A pixel's first channelCount
// samples change. Nothing for a null address.
void applyHotAndColdPixels(uint8_t* samples, int W, int H, int linePitch, int channelCount, int pixelPitch);
void applyHotAndColdPixels(uint16_t* samples, int W, int H, int linePitch, int channelCount, int pixelPitch);

// Adds the leaky-pixel values to a Mono8 image (modulo 256) when it has more than 51 columns and more
// than 275 lines.
void applyLeakyPixels(uint8_t* samples, int W, int H, int linePitch);

}  // namespace kz
