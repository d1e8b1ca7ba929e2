/*
 * Computes grey ramps and Bayer-masked ramps into 8-, 16- and 32-bit samples or packed 12-bit
 * bytes. Sample values come from rampValue, which forRampPositions calls while it walks the
 * positions with wrap-around; rampLine stores one such walk for the Bayer bands. Templates in the
 * unnamed namespace do the work and the exported overloads just fix the sample type. The mono
 * ramps keep their movement in the phase the caller passes by reference, while the Bayer ramps
 * take their start by value, so there the caller has to move it on.
 */
#include "virtualdevice/TestRamps.h"

#include "virtualdevice/UnalignedSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace kz {

namespace {

// Writes count ramp values of positions start, start + 1, ... (modulo length) through put(i, value).
template <typename Put>
void forRampPositions(int count, int64_t start, int length, int n, double gain, int barWidth, uint64_t maximum,
                      Put put) {
    // The remainder takes the sign of start, so a negative start needs length added once: start -3
    // with length 10 gives -3 and then 7.
    int64_t p = start % length;
    if (p < 0) {
        p += length;
    }
    for (int i = 0; i < count; ++i) {
        put(i, rampValue(p, length, n, gain, barWidth, maximum));
        // Wrapping by comparison saves a division per position; start 3 with length 4 visits 3, 0,
        // 1, 2.
        if (++p == length) {
            p = 0;
        }
    }
}

// Lines 1 ... H - 1 become copies of line 0 (W samples each).
template <typename T>
void replicateFirstLine(T* samples, int W, int H, int linePitch) {
    // Just the W visible samples are copied, so padding bytes after them keep their content.
    const size_t bytes = static_cast<size_t>(W) * sizeof(T);
    for (int y = 1; y < H; ++y) {
        std::memcpy(lineAt(samples, y, linePitch), samples, bytes);
    }
}

template <typename T>
void horizontalMonoRamp(T* samples, int W, int H, int linePitch, int n, double gain, int barWidth, int32_t& phase,
                        bool border) {
    if (W < 1 || H < 1) {
        return;
    }
    // With 64 as the limit, a depth of 32 still gives 2^32 - 1 and not all 64 bits, so the clamp
    // in rampValue and the border inversion work for 32-bit samples.
    const uint64_t maximum = rampMaximum(n, 64);
    if (samples != nullptr) {
        forRampPositions(W, phase, W, n, gain, barWidth, maximum,
                         [line = lineAt(samples, 0, linePitch)](int x, int64_t v) { line[x] = static_cast<T>(v); });
        replicateFirstLine(samples, W, H, linePitch);
        if (border) {
            invertBorder(maximum, samples, W, H, linePitch);
        }
    }
    // The sum is taken in 64 bits so that a phase near the int32_t limit cannot overflow. For W =
    // 5 a phase of 4 becomes 6 mod 5 = 1.
    phase = static_cast<int32_t>((static_cast<int64_t>(phase) + 2) % W);
}

// Here a ramp position is a line, so the callback fills W samples with one value and no line is
// copied. Length and phase therefore run modulo H instead of W.
template <typename T>
void verticalMonoRamp(T* samples, int W, int H, int linePitch, int n, double gain, int barWidth, int32_t& phase,
                      bool border) {
    if (W < 1 || H < 1) {
        return;
    }
    const uint64_t maximum = rampMaximum(n, 32);
    if (samples != nullptr) {
        forRampPositions(H, phase, H, n, gain, barWidth, maximum, [=](int y, int64_t v) {
            typename Unaligned<T>::type* line = lineAt(samples, y, linePitch);
            for (int x = 0; x < W; ++x) {
                line[x] = static_cast<T>(v);
            }
        });
        if (border) {
            invertBorder(maximum, samples, W, H, linePitch);
        }
    }
    phase = static_cast<int32_t>((static_cast<int64_t>(phase) + 2) % H);
}

template <typename T>
void invertBorderImpl(uint64_t maximum, T* samples, int W, int H, int linePitch) {
    if (samples == nullptr || W < 1 || H < 1) {
        return;
    }
    // Narrowing turns an all-bits-set maximum into the largest value of T.
    const T m = static_cast<T>(maximum);
    auto invertLine = [&](typename Unaligned<T>::type* line) {
        for (int x = 0; x < W; ++x) {
            line[x] = static_cast<T>(m - line[x]);
        }
    };
    invertLine(lineAt(samples, 0, linePitch));
    invertLine(lineAt(samples, H - 1, linePitch));
    for (int y = 1; y < H - 1; ++y) {
        typename Unaligned<T>::type* line = lineAt(samples, y, linePitch);
        line[0] = static_cast<T>(m - line[0]);
        line[W - 1] = static_cast<T>(m - line[W - 1]);
    }
}

// A run of lines with one colour that carries the ramp. The first line is even for the bands built
// by bayerBands, so line l of a band has the same mosaic parity as line l of the image.
struct BayerBand {
    int first;
    int height;
    int colour;  // kBayerRed ... kBayerBlue, or kAllSites
};
// Lies outside the 0 to 2 that bayerSiteColour returns, so it cannot be mistaken for a real
// colour.
constexpr int kAllSites = 3;

// The four bands of the Bayer band ramp that are rendered; k = H div 8.
int bayerBands(int H, BayerBand (&bands)[4]) {
    const int k = H / 8;
    int count = 0;
    if (k >= 1) {
        bands[count++] = {0, 2 * k, kBayerRed};
        bands[count++] = {2 * k, 2 * k, kBayerGreen};
        bands[count++] = {4 * k, 2 * k, kBayerBlue};
    }
    // False just for H = 1, as from H = 8 on at least 2k lines are left. The bands returned thus
    // have two lines or more, which the renderers rely on when they write a line pair without a
    // check.
    if (H - 6 * k >= 2) {
        bands[count++] = {6 * k, H - 6 * k, kAllSites};
    }
    return count;
}

// The parity range is tested before bayerSiteColour is asked, because that function masks the
// parity to two bits and would treat 4 as 0.
bool onBandSite(int parity, int colour, int line, int column) {
    return colour == kAllSites || parity < 0 || parity > 3 || bayerSiteColour(parity, line, column) == colour;
}

// Renders the first two lines of each band, one mosaic period, and copies them over the rest of
// the band. The ramp line is computed once, since the bands differ in their masks and not in their
// values.
template <typename T>
void bayerBandRamp(T* samples, int W, int H, int linePitch, int n, double gain, int barWidth, int s, int parity) {
    if (samples == nullptr || W < 1 || H < 1) {
        return;
    }
    const std::vector<int64_t> ramp = rampLine(W, s, n, gain, barWidth, rampMaximum(n, 32));
    BayerBand bands[4];
    const int count = bayerBands(H, bands);
    const size_t lineBytes = static_cast<size_t>(W) * sizeof(T);
    for (int b = 0; b < count; ++b) {
        const BayerBand& band = bands[b];
        for (int l = 0; l < 2; ++l) {
            typename Unaligned<T>::type* line = lineAt(samples, band.first + l, linePitch);
            for (int x = 0; x < W; ++x) {
                line[x] = onBandSite(parity, band.colour, l, x) ? static_cast<T>(ramp[static_cast<size_t>(x)])
                                                                : T{0};
            }
        }
        for (int r = 2; r < band.height; ++r) {
            std::memcpy(lineAt(samples, band.first + r, linePitch), lineAt(samples, band.first + (r & 1), linePitch),
                        lineBytes);
        }
    }
}

}  // namespace

// W must be at least 1, as it sizes the vector and is the divisor of the wrap; the callers check
// it first.
std::vector<int64_t> rampLine(int W, int s, int n, double gain, int barWidth, uint64_t maximum) {
    std::vector<int64_t> values(static_cast<size_t>(W));
    forRampPositions(W, s, W, n, gain, barWidth, maximum,
                     [&values](int x, int64_t v) { values[static_cast<size_t>(x)] = v; });
    return values;
}

// The separate test for 64 keeps the shift below the width of the type, where it would be
// undefined. Depth 8 gives 255, and depth 0 or less gives 0.
uint64_t rampMaximum(int n, int bitsAllSet) {
    if (n >= bitsAllSet || n >= 64) {
        return std::numeric_limits<uint64_t>::max();
    }
    return n <= 0 ? 0 : (uint64_t{1} << n) - 1;
}

// Example with length 8, n = 8 and bar width 2: p = 5 belongs to the bar starting at 4, so q = 4 *
// 256 / 8 = 128. Gain 1 returns 128; gain 2.5 makes 320, which is clamped to 255.
int64_t rampValue(int64_t p, int64_t length, int n, double gain, int barWidth, uint64_t maximum) {
    const int64_t bar = barWidth < 1 ? 1 : barWidth;
    const int64_t a = p - p % bar;
    // Shifting before dividing keeps the fraction that an integer a / length would lose. With a
    // below 2^31 and n up to 32 the product fits in 63 bits.
    const int64_t q = (a << n) / length;
    const double v = std::trunc(static_cast<double>(q) * gain);
    // Also catches a negative gain, whose result would otherwise wrap when stored in an unsigned
    // sample.
    if (v <= 0.0) {
        return 0;
    }
    // A maximum with all 64 bits set does not fit the signed return type and would come back as
    // -1, so it means no upper clamp.
    if (maximum <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) && v >= static_cast<double>(maximum)) {
        return static_cast<int64_t>(maximum);
    }
    return static_cast<int64_t>(v);
}

void renderHorizontalMonoRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                              int32_t& phase, bool border) {
    horizontalMonoRamp(samples, W, H, linePitch, n, gain, barWidth, phase, border);
}
void renderHorizontalMonoRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                              int32_t& phase, bool border) {
    horizontalMonoRamp(samples, W, H, linePitch, n, gain, barWidth, phase, border);
}
void renderHorizontalMonoRamp(uint32_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                              int32_t& phase, bool border) {
    horizontalMonoRamp(samples, W, H, linePitch, n, gain, barWidth, phase, border);
}

void renderVerticalMonoRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            int32_t& phase, bool border) {
    verticalMonoRamp(samples, W, H, linePitch, n, gain, barWidth, phase, border);
}
void renderVerticalMonoRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                            int32_t& phase, bool border) {
    verticalMonoRamp(samples, W, H, linePitch, n, gain, barWidth, phase, border);
}

// These overloads are declared in the header, which lets the ramp templates above call them before
// this point and pick one by sample type.
void invertBorder(uint64_t maximum, uint8_t* samples, int W, int H, int linePitch) {
    invertBorderImpl(maximum, samples, W, H, linePitch);
}
void invertBorder(uint64_t maximum, uint16_t* samples, int W, int H, int linePitch) {
    invertBorderImpl(maximum, samples, W, H, linePitch);
}
void invertBorder(uint64_t maximum, uint32_t* samples, int W, int H, int linePitch) {
    invertBorderImpl(maximum, samples, W, H, linePitch);
}

void renderHorizontalMono12PackedRamp(uint8_t* bytes, int W, int H, int n, double gain, int barWidth,
                                      int32_t& phase, Mono12PackedWriter writer) {
    if (W < 1 || H < 1) {
        return;
    }
    if (bytes != nullptr) {
        // Both lines are written as one run of 2 * W pixels. The position wraps after W, so the
        // second line starts at the same phase, and counting pixels across the pair copes with an
        // odd W, where a line ends in the middle of a byte.
        const int pixels = H == 1 ? W : 2 * W;
        forRampPositions(pixels, phase, W, n, gain, barWidth, rampMaximum(n, 32),
                         [=](int i, int64_t v) { writer(bytes, i, static_cast<uint16_t>(v)); });
        if (H >= 2) {
            replicateMono12PackedLinePair(bytes, 0, W, H);
        }
    }
    phase = static_cast<int32_t>((static_cast<int64_t>(phase) + 2) % W);
}

void replicateMono12PackedLinePair(uint8_t* bytes, int f, int W, int h) {
    if (bytes == nullptr || W < 1 || h < 2) {
        return;
    }
    const size_t pairBytes = 3 * static_cast<size_t>(W);
    // Two lines of 12-bit pixels take 3 * W whole bytes, while a single line may end in half a
    // byte. That is why f has to be even: W = 5 and f = 4 give byte 30.
    uint8_t* pair = bytes + pairBytes * static_cast<size_t>(f / 2);
    const int pairs = h / 2;
    for (int i = 1; i < pairs; ++i) {
        std::memcpy(pair + pairBytes * static_cast<size_t>(i), pair, pairBytes);
    }
    if ((h & 1) != 0) {
        // One line is half a pair: for W = 5 that is 7.5 of 15 bytes, copied as 8.
        std::memcpy(pair + pairBytes * static_cast<size_t>(pairs), pair, (pairBytes + 1) / 2);
    }
}

int bayerSiteColour(int parity, int line, int column) {
    // Colour of the sites (even, even), (even, odd), (odd, even), (odd, odd) per parity.
    static constexpr int kSites[4][4] = {
        {kBayerGreen, kBayerRed, kBayerBlue, kBayerGreen},
        {kBayerRed, kBayerGreen, kBayerGreen, kBayerBlue},
        {kBayerBlue, kBayerGreen, kBayerGreen, kBayerRed},
        {kBayerGreen, kBayerBlue, kBayerRed, kBayerGreen},
    };
    return kSites[parity & 3][((line & 1) << 1) | (column & 1)];
}

void renderBayerBandRamp(uint8_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth, int s,
                         int parity) {
    bayerBandRamp(samples, W, H, linePitch, n, gain, barWidth, s, parity);
}
void renderBayerBandRamp(uint16_t* samples, int W, int H, int linePitch, int n, double gain, int barWidth,
                         int s, int parity) {
    bayerBandRamp(samples, W, H, linePitch, n, gain, barWidth, s, parity);
}

void renderMono12PackedBayerBandRamp(uint8_t* bytes, int W, int H, int n, double gain, int barWidth, int s,
                                     int parity, Mono12PackedWriter writer) {
    if (bytes == nullptr || W < 1 || H < 1) {
        return;
    }
    // The short image takes the mono ramp from 0 and ignores s; the moved phase ends in a local
    // variable and is dropped.
    if (H <= 3) {
        int32_t phase = 0;
        renderHorizontalMono12PackedRamp(bytes, W, H, n, gain, barWidth, phase, writer);
        return;
    }
    const std::vector<int64_t> ramp = rampLine(W, s, n, gain, barWidth, rampMaximum(n, 32));
    BayerBand bands[4];
    const int count = bayerBands(H, bands);
    for (int b = 0; b < count; ++b) {
        const BayerBand& band = bands[b];
        for (int l = 0; l < 2; ++l) {
            // The writer counts pixels from the start of the image, which works because packed
            // lines follow each other without padding.
            const int32_t first = (band.first + l) * W;
            for (int x = 0; x < W; ++x) {
                const int64_t v = onBandSite(parity, band.colour, l, x) ? ramp[static_cast<size_t>(x)] : 0;
                writer(bytes, first + x, static_cast<uint16_t>(v));
            }
        }
        replicateMono12PackedLinePair(bytes, band.first, W, band.height);
    }
}

}  // namespace kz
