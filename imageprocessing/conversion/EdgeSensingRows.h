#pragma once

// The row interface between the edge-sensing passes and their AVX2 prefixes.
#include "imageprocessing/conversion/EdgeSensingKernels.h"

#include <cstdint>
#include <type_traits>

namespace kz::demosaic {

// Row pointers of one interior row r: the mosaic from two rows up to two rows down, and the green and
// the colour differences from one row up to one row down.
template <typename T>
struct RowView {
    // Colour differences K - G in lanes of twice the sample width: for deeper samples one per column, 0 at
    // green pixels; for 8-bit samples one per column pair (columns 2p and 2p + 1 at index p), that of the
    // pair's column of another colour than green.
    using Difference = std::conditional_t<sizeof(T) == 1, int16_t, int32_t>;
    const T* s[5];           // rows r - 2 .. r + 2
    const T* g[3];           // green rows r - 1 .. r + 1
    const Difference* d[3];  // differences of rows r - 1 .. r + 1
    int r;
};

// Green of row r's interior into its green row and its colour differences into its difference row, from
// column 2 in steps of 16 (8-bit samples) or 8 (16-bit samples); returns the columns done. evenIsGreen: the
// even columns of the row are green.
int greenRowAvx2(const RowView<uint8_t>& v, uint8_t* green, int16_t* difference, int width, bool evenIsGreen,
                 bool gradient, int maxValue);
int greenRowAvx2(const RowView<uint16_t>& v, uint16_t* green, int32_t* difference, int width,
                 bool evenIsGreen, bool gradient, int maxValue);

// R, G and B of row r's interior from column 2 into out (the red, green and blue sample of the row's
// first pixel; pixelPitch 3 or 4 for 8-bit samples, 6 for 16-bit ones), sharpened when a table is given;
// returns the columns done. rRow: the row holds R samples.
int finishRowAvx2(const RowView<uint8_t>& v, uint8_t* const out[3], int pixelPitch, int width, bool rRow,
                  bool evenIsGreen, const SharpenTable* sharpen, int maxValue);
int finishRowAvx2(const RowView<uint16_t>& v, uint8_t* const out[3], int pixelPitch, int width, bool rRow,
                  bool evenIsGreen, const SharpenTable* sharpen, int maxValue);

}  // namespace kz::demosaic
