#pragma once

#include "driver/Mono12Packed.h"

#include <cstdint>

namespace kz {

// Row-parallel loops the format converter hands its heaviest per-pixel work to. Each is one OpenMP
// region over the rows with a static schedule; nothing is checked (the caller passes buffers of the
// stated sizes) and a height below 1 returns at once.

// Destination sample (r, c), at byte destination + r * destinationPitch + 2c, becomes
// reader(source, r * sourceWidth + c) for r < height and c < width. The packed source has no row pitch:
// row r starts at pixel r * sourceWidth.
template <class Reader>
void unpackMono12PackedParallel(const uint8_t* source, int32_t sourceWidth, uint8_t* destination,
                                int32_t destinationPitch, int32_t width, int32_t height, Reader reader);

void unpackMono12PackedV1Parallel(const uint8_t* source, int32_t sourceWidth, uint8_t* destination,
                                  int32_t destinationPitch, int32_t width, int32_t height);
void unpackMono12PackedV2Parallel(const uint8_t* source, int32_t sourceWidth, uint8_t* destination,
                                  int32_t destinationPitch, int32_t width, int32_t height);

// In place: the two 16-bit halves of the 32-bit word at byte 4c of every row exchange places.
void flipYUV422PackedParallel(uint8_t* buffer, int32_t pitch, int32_t width, int32_t height);

namespace conversion {

// Row kernels behind the loops, scalar and vectorised. A vectorised kernel converts a prefix of the row
// and returns how many pixels it did; the scalar kernel finishes from there. firstPixel is the packed
// pixel number of column 0.
void unpackMono12PackedV1Row(const uint8_t* source, int32_t firstPixel, uint16_t* destination, int32_t from,
                             int32_t width);
void unpackMono12PackedV2Row(const uint8_t* source, int32_t firstPixel, uint16_t* destination, int32_t from,
                             int32_t width);
int32_t unpackMono12PackedV1RowVector(const uint8_t* source, int32_t firstPixel, uint16_t* destination,
                                      int32_t width);
int32_t unpackMono12PackedV2RowVector(const uint8_t* source, int32_t firstPixel, uint16_t* destination,
                                      int32_t width);
// Whether the vectorised kernels run (on where the processor has AVX2); tests switch them off to
// compare with the scalar form.
bool vectorKernels();
void setVectorKernels(bool enabled);

}  // namespace conversion

}  // namespace kz
