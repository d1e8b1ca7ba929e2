#pragma once

#include <cstdint>

namespace kz::conversion {

// Row kernels of the 8-bit RGB converters. The scalar kernel converts pixels from .. width - 1; the
// vectorised one converts a prefix of the row and returns how many pixels it did (0 without AVX2 or while
// vectorKernels() is off).

// Exchanges the first and third byte of every three-byte pixel in place.
void swapRedBlueRow(uint8_t* row, int32_t from, int32_t width);
int32_t swapRedBlueRowVector(uint8_t* row, int32_t width);

// Exchanges the two bytes of every 16-bit word of a row of 4:2:2 pairs (Y-first and U-first order) in
// place; returns the pairs done.
int32_t flipYUV422RowVector(uint8_t* row, int32_t pairs);

// YUV 4:2:2 (Y0, U, Y1, V) to three bytes per pixel, B, G, R when bgrOrder is set, else R, G, B, with the
// results of the kit's ippiYUV422ToRGB_8u_C2C3R (its double-precision pixel definition). The vectorised
// prefix stops at a pair boundary and, in a row of odd width, leaves at least three pixels, so that the
// kit finishes the row with the lone last pixel and the pair before it.
int32_t yuv422ToRgbRowVector(const uint8_t* source, uint8_t* destination, int32_t width, bool bgrOrder);

}  // namespace kz::conversion
