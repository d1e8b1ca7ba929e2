#pragma once

#include <cstddef>
#include <cstdint>

// The demosaicing kernels of the engine: bilinear luminance and RGB, packed interpolation and linear
// packed (one output row per cell row), and the split of the raw samples into four quadrants. Each
// exists for 8-bit samples and for 10 to 16-bit samples in 16-bit storage (T = uint8_t or uint16_t).
// Pitches are bytes. Callers guarantee width and height of at least 2. Rows are spread over the
// OpenMP team by kz::runRowChunks; the result does not depend on the thread count.
namespace kz::demosaic {

// Colour phase of (x, y): 0 G in an R row, 1 R, 2 B, 3 G in a B row.
inline int phaseOf(int parity, int x, int y) {
    return parity ^ (x & 1) ^ ((y & 1) << 1);
}

template <typename T>
struct Source {
    const T* data;
    int pitch;
    int width;
    int height;
    int parity;
    const T* row(int y) const {
        return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(data) + ptrdiff_t(y) * pitch);
    }
};

// Packed B, G, R samples of T, pixels pixelPitch bytes apart; the bytes behind the three samples are
// never written.
struct PackedDestination {
    uint8_t* data;
    int pitch;
    int pixelPitch;
};

// Fixed-point gains with five fraction bits (32 = 1.0).
struct Weights {
    int r;
    int g;
    int b;
};

// Gain tables of the RGB kernels, one per colour, each `entries` long; an index past the end reads the
// last entry.
struct GainTables {
    const uint16_t* r;
    const uint16_t* g;
    const uint16_t* b;
    size_t entries;
};

// Y = (w.r R + w.g G + w.b B) >> 5 of the bilinear estimates, at most maxValue.
template <typename T>
void linearLuminance(const Source<T>& src, T* dst, int dstPitch, const Weights& w, int maxValue);

// Bilinear estimates as B, G, R; through the tables when given (tables.entries > 0), each entry limited
// to maxValue.
template <typename T>
void linearRgb(const Source<T>& src, const PackedDestination& dst, const GainTables& tables, int maxValue);

// One output row per source row pair, from the cells of that pair; gains applied when given.
template <typename T>
void packedInterpolation(const Source<T>& src, const PackedDestination& dst, const Weights* gains,
                         int maxValue);
// The same into three planes R, G, B of one byte per sample, planeSize bytes apart; always with gains.
void packedInterpolationPlanar(const Source<uint8_t>& src, uint8_t* dst, int dstPitch, size_t planeSize,
                               const Weights& gains);

// One output row per source row pair: the two measured colours of each column, the third along the row.
template <typename T>
void linearPacked(const Source<T>& src, const PackedDestination& dst, const Weights* gains, int maxValue);
void linearPackedPlanar(const Source<uint8_t>& src, uint8_t* dst, int dstPitch, size_t planeSize,
                        const Weights& gains);

// R samples to the top-left quadrant, B to the top right, G of R rows to the bottom left and G of B rows
// to the bottom right of a destination of the source's height and even width; on the calling thread.
template <typename T>
void splitToPlanes(const Source<T>& src, T* dst, int dstPitch);

// The vectorised prefix of linearRgb for 8-bit samples without tables: the interior pixels of row y from
// column 1 on that it handled (a multiple of its vector width); 0 where the processor lacks AVX2.
int linearRgbRowVector(const Source<uint8_t>& src, int y, uint8_t* dstRow, int pixelPitch);
// The same for 16-bit samples and 6-byte pixels.
int linearRgbRowVector(const Source<uint16_t>& src, int y, uint8_t* dstRow, int pixelPitch);
// Turns the vectorised prefixes of every demosaicing kernel off and on (tests compare both paths); not
// while a kernel runs.
void setVectorPaths(bool enabled);
bool vectorPathsEnabled();

}  // namespace kz::demosaic
