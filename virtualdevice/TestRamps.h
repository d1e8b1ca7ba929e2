#pragma once

#include "driver/Mono12Packed.h"

#include <cstdint>
#include <vector>

// The ramps of the virtual camera's test patterns. A ramp of length L, bit depth n, bar width B and gain
// factor g gives position p the value trunc(trunc((p - p mod B) * 2^n / L) * g), clamped to 0 ... 2^n - 1:
// equal values come in bars of B positions and rise from 0 at the start position to nearly the maximum.
// Pixel x of a line (or line y of a vertical ramp) shows position (s + x) mod L for the start s.
//
// Every renderer computes one line (or one two-line mosaic period) and copies it into the other lines, so
// that the per-pixel arithmetic runs for that line only. Line pitches are in bytes. A null sample address
// renders nothing, but the phases still move on as stated. Reentrant: they touch only their arguments.
namespace kz {

// The largest sample value of bit depth n; all bits set from bitsAllSet on.
uint64_t rampMaximum(int n, int bitsAllSet);

// Value of ramp position p (0 <= p < length); a bar width below 1 counts as 1.
int64_t rampValue(int64_t p, int64_t length, int n, double gain, int barWidth, uint64_t maximum);

// The values of positions s, s + 1, ... (modulo W) of a line of W pixels.
std::vector<int64_t> rampLine(int W, int s, int n, double gain, int barWidth, uint64_t maximum);

// Horizontal ramp from the referenced phase in every line, with the outermost pixels inverted when border
// is set; the phase then moves on by 2 modulo W. Nothing at all (phase unchanged) for W < 1 or H < 1.
void renderHorizontalMonoRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                              int32_t& phase, bool border);
void renderHorizontalMonoRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                              int32_t& phase, bool border);
void renderHorizontalMonoRamp(uint32_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                              int32_t& phase, bool border);

// Vertical ramp: line y is all position (phase + y) mod H; the phase moves on by 2 modulo H.
void renderVerticalMonoRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            int32_t& phase, bool border);
void renderVerticalMonoRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            int32_t& phase, bool border);

// Replaces the samples of the first and the last line, and the first and last sample of every other
// line, by maximum minus the sample. One line (or one column) is inverted twice and shows no border.
void invertBorder(uint64_t maximum, uint8_t* samples, int W, int H, int linePitch);
void invertBorder(uint64_t maximum, uint16_t* samples, int W, int H, int linePitch);
void invertBorder(uint64_t maximum, uint32_t* samples, int W, int H, int linePitch);

// Horizontal ramp of a 12-bit packed image (no line padding): one line for H = 1, else two lines, which are
// then replicated over the image. The phase moves on by 2 modulo W.
void renderHorizontalMono12PackedRamp(uint8_t* bytes, int W, int H, int n, double gain, int barWidth,
                                      int32_t& phase, Mono12PackedWriter writer);

// Copies the two packed lines that start at the even line f over the next lines up to f + h - 1; an odd h
// ends with a copy of the first line (rounded up to whole bytes).
void replicateMono12PackedLinePair(uint8_t* bytes, int f, int W, int h);

// Colour (0 red, 1 green, 2 blue) of the mosaic site at (line, column) for a Bayer parity of 0 ...3:
// 0 "Green-red", 1 "Red-green", 2 "Blue-green", 3 "Green-blue".
int bayerSiteColour(int parity, int line, int column);
constexpr int kBayerRed = 0;
constexpr int kBayerGreen = 1;
constexpr int kBayerBlue = 2;

// The Bayer band ramp: four bands of H div 8 line pairs carry the ramp (from start s) on red, green and
// blue sites only, every other pixel 0; the rest of the image carries it on every pixel. Bands 1 to 3 are
// left out while H < 8, the last band while it is shorter than two lines. A parity outside 0 ... 3 puts the
// ramp on every pixel of every band.
void renderBayerBandRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth, int s,
                         int parity);
void renderBayerBandRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                         int s, int parity);
// The same bands in a 12-bit packed image. Below four lines it is the plain packed ramp from 0.
void renderMono12PackedBayerBandRamp(uint8_t* bytes, int W, int H, int n, double gain, int barWidth, int s,
                                     int parity, Mono12PackedWriter writer);

}  // namespace kz
