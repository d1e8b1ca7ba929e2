#pragma once

#include <cstdint>

// The YUV test ramps: the horizontal test ramp in four bands, red, green, blue and grey (k = H div 4 lines
// each, the last band also the H mod 4 lines left over), converted from RGB into packed 4:2:2, 4:4:4 and
// 4:1:1 or planar 4:2:2. Every band converts one line and copies it into its other lines; a band of
// height 0 still writes the line at its start, which the next band overwrites.
//
// Samples are 8-bit, or 16-bit holding n-bit values. Reentrant: pure functions of their arguments.
namespace kz {

// Where the components of one pixel (4:4:4, Y in y0) or macro-pixel lie, counted in samples, and which
// channels of the RGB pixel (v, v, v) a band keeps (the others are 0).
struct YUVComponentOffsets {
    int y0 = 0;
    int u = 0;
    int y1 = 0;
    int v = 0;
    int y2 = 0;
    int y3 = 0;
    bool red = false;
    bool green = false;
    bool blue = false;
};

// RGB to YUV in double precision, every stored value clamped to 0 ... 2^n - 1 and truncated; chroma is
// centred at 2^(n-1) + 0.5 with 2^(n-1) taken in the sample's width. Raise std::invalid_argument ("shift
// value too large for this data type") unless n is 1 ... 9 (8-bit) or 1 ... 17 (16-bit).
void rgbToYUV444(uint8_t R, uint8_t G, uint8_t B, uint8_t& Y, uint8_t& U, uint8_t& V, int n);
void rgbToYUV444(uint16_t R, uint16_t G, uint16_t B, uint16_t& Y, uint16_t& U, uint16_t& V, int n);
// Two pixels sharing one U and V.
void rgbToYUV422(uint8_t R0, uint8_t G0, uint8_t B0, uint8_t R1, uint8_t G1, uint8_t B1, uint8_t& Y0, uint8_t& U,
                 uint8_t& Y1, uint8_t& V, int n);
void rgbToYUV422(uint16_t R0, uint16_t G0, uint16_t B0, uint16_t R1, uint16_t G1, uint16_t B1, uint16_t& Y0,
                 uint16_t& U, uint16_t& Y1, uint16_t& V, int n);
// Four pixels (RGB triples one after the other) sharing one U and V.
void rgbToYUV411(const uint8_t (&rgb)[12], uint8_t& Y0, uint8_t& Y1, uint8_t& U, uint8_t& Y2, uint8_t& Y3,
                 uint8_t& V, int n);
void rgbToYUV411(const uint16_t (&rgb)[12], uint16_t& Y0, uint16_t& Y1, uint16_t& U, uint16_t& Y2, uint16_t& Y3,
                 uint16_t& V, int n);

// One band from start position s. In 4:2:2 an odd last pixel gets only its Y and U (at the Y0 and U
// offsets); in 4:1:1 a partial quad is converted from the next four positions (modulo W) and writes Y0
// (one pixel left over), U, Y0, Y1 (two) or U, Y0, Y1, Y2 (three), never V.
void renderYUV422PackedBand(uint8_t* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                            const YUVComponentOffsets& offsets, int s);
void renderYUV422PackedBand(uint16_t* first, int W, int bandHeight, int linePitch, int n, double gain,
                            int barWidth, const YUVComponentOffsets& offsets, int s);
void renderYUV444PackedBand(uint8_t* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                            const YUVComponentOffsets& offsets, int s);
void renderYUV444PackedBand(uint16_t* first, int W, int bandHeight, int linePitch, int n, double gain,
                            int barWidth, const YUVComponentOffsets& offsets, int s);
void renderYUV411PackedBand(uint8_t* first, int W, int bandHeight, int linePitch, int n, double gain, int barWidth,
                            const YUVComponentOffsets& offsets, int s);
void renderYUV411PackedBand(uint16_t* first, int W, int bandHeight, int linePitch, int n, double gain,
                            int barWidth, const YUVComponentOffsets& offsets, int s);

// The four bands, each from the same start s; the offsets' channel mask is set per band.
void renderYUV422PackedRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s);
void renderYUV422PackedRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s);
void renderYUV444PackedRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s);
void renderYUV444PackedRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s);
void renderYUV411PackedRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s);
void renderYUV411PackedRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            YUVComponentOffsets offsets, int s);

// One band of the planar 4:2:2 ramp (8 bits) from start s: Y at full width, U and V at half width; an odd
// last pixel gets its luma only.
void renderYUV422PlanarBand(uint8_t* yLine, uint8_t* uLine, uint8_t* vLine, int W, int bandHeight, int yPitch,
                            int uPitch, int vPitch, double gain, int barWidth, const YUVComponentOffsets& mask,
                            int s);

}  // namespace kz
