#pragma once

#include <cstdint>

namespace kz::conversion {

// Row kernels of the 8-bit RGB converters. The scalar kernel converts pixels from .. width - 1; the
// vectorised one converts a prefix of the row and returns how many pixels it did (0 without AVX2 or while
// vectorKernels() is off).

// Exchanges the first and third byte of every three-byte pixel in place.
void swapRedBlueRow(uint8_t* row, int32_t from, int32_t width);
int32_t swapRedBlueRowVector(uint8_t* row, int32_t width);

}  // namespace kz::conversion
