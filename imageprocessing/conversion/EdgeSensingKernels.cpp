#include "imageprocessing/conversion/EdgeSensingKernels.h"

#include "imageprocessing/conversion/DemosaicKernels.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

using kz::ParallelBlockLayout;
using kz::runRowBlocks;

constexpr int kRed = 0, kGreen = 1, kBlue = 2;
// Colour at the four positions of the 2x2 cell (row 0 col 0, row 0 col 1, row 1 col 0, row 1 col 1).
constexpr int kBayerPhaseColors[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
constexpr int kFrame = 2;  // rows and columns of the frame on each side
constexpr int64_t kParallelPixels = 32768;

// Division by 2 or 4 rounding towards zero.
inline int towardZero2(int x) {
    return x >= 0 ? x >> 1 : -((-x) >> 1);
}
inline int towardZero4(int x) {
    return x >= 0 ? x >> 2 : -((-x) >> 2);
}
inline int meanOf(int sum, int count) {
    switch (count) {
        case 1:
            return sum;
        case 2:
            return sum >> 1;
        case 3:
            return sum / 3;
        case 4:
            return sum >> 2;
        default:
            return 0;
    }
}

template <typename T>
class EdgeSensing {
public:
    EdgeSensing(const uint8_t* source, int sourcePitch, int bits, int parity, uint8_t* red, uint8_t* green,
                uint8_t* blue, int outPitch, int outPixelPitch, int width, int height)
        : m_source(source),
          m_sourcePitch(sourcePitch),
          m_max((1 << bits) - 1),
          m_colors(kBayerPhaseColors[parity & 3]),
          m_out{red, green, blue},
          m_outPitch(outPitch),
          m_pixelPitch(outPixelPitch),
          m_width(width),
          m_height(height) {}

    // Step 1: every frame pixel from the neighbours of its 3x3 window that lie inside the image.
    void borders() {
        runBlocks(2, [&](int32_t part, int32_t) {
            if (part == 0) {
                const int rows[4] = {0, 1, m_height - 2, m_height - 1};
                for (int i = 0; i < 4; ++i) {
                    const int r = rows[i];
                    if (i > 0 && r <= rows[i - 1])
                        continue;  // low images share rows
                    for (int c = 0; c < m_width; ++c)
                        framePixel(r, c);
                }
            } else if (m_height > 4) {
                const int columns[4] = {0, 1, m_width - 2, m_width - 1};
                for (int r = kFrame; r < m_height - kFrame; ++r)
                    for (int c : columns)
                        framePixel(r, c);
            }
        });
    }

    // Steps 2 and 3: the interior's measured samples and its green, sensing the edge direction.
    void green(bool gradient) {
        interiorRows([&](int r) {
            for (int c = kFrame; c < m_width - kFrame; ++c) {
                const int k = colour(r, c);
                const int v = s(r, c);
                out(kGreen, r, c) = T(k == kGreen ? v : gradient ? greenGradient(r, c) : greenEdge(r, c));
                if (k != kGreen)
                    out(k, r, c) = T(v);
            }
        });
    }

    // Step 4: R and B of the interior from the colour differences of the neighbours.
    void colourDifferences(int maxRowBlocks) {
        if (m_height - kFrame <= kFrame)
            return;
        const int blocks = std::max(1, std::min(maxRowBlocks, m_height / 16 + 1));
        std::vector<int> bounds(size_t(blocks) + 1);
        bounds[0] = kFrame;
        for (int i = 1; i < blocks; ++i) {
            const int b = i * m_height / blocks;
            bounds[size_t(i)] = std::clamp(b + (b & 1), kFrame, m_height - kFrame);
        }
        bounds[size_t(blocks)] = m_height - kFrame;
        const size_t rowLength = size_t(m_width + (m_width & 1));
        std::vector<int> scratch(3 * rowLength * size_t(blocks), 0);
        runBlocks(blocks, [&](int32_t block, int32_t) {
            int* rows = scratch.data() + 3 * rowLength * size_t(block);
            const int first = bounds[size_t(block)], end = bounds[size_t(block) + 1];
            if (first >= end)
                return;
            const auto ring = [&](int r) { return rows + rowLength * size_t(r % 3); };
            differences(first - 1, ring(first - 1));
            differences(first, ring(first));
            for (int r = first; r < end; ++r) {
                differences(r + 1, ring(r + 1));
                fillFromDifferences(r, ring(r - 1), ring(r), ring(r + 1));
            }
        });
    }

    // Step 5: the Laplacian of the mosaic through the sharpen table, added to all three samples.
    void sharpen(const SharpenTable& table) {
        if (table.entries == nullptr || table.count == 0)
            return;
        const int64_t last = int64_t(table.count) - 1;
        const int64_t centre = int64_t(table.count / 2) - 1;
        interiorRows([&](int r) {
            for (int c = kFrame; c < m_width - kFrame; ++c) {
                const int laplacian =
                    (4 * s(r, c) - s(r, c - 2) - s(r, c + 2) - s(r - 2, c) - s(r + 2, c)) >> 2;
                const int64_t t = table.entries[std::clamp(int64_t(laplacian) + centre, int64_t(0), last)];
                for (int k = 0; k < 3; ++k)
                    out(k, r, c) = T(std::clamp<int64_t>(out(k, r, c) + t, 0, m_max));
            }
        });
    }

private:
    int s(int r, int c) const {
        return reinterpret_cast<const T*>(m_source + ptrdiff_t(r) * m_sourcePitch)[c];
    }
    T& out(int k, int r, int c) const {
        return *reinterpret_cast<T*>(m_out[k] + ptrdiff_t(r) * m_outPitch + ptrdiff_t(c) * m_pixelPitch);
    }
    int colour(int r, int c) const { return m_colors[2 * (r & 1) + (c & 1)]; }

    // Blocks 0 .. count - 1 of a step: in parallel, or one after the other for an image too small to
    // be worth a parallel region (the same rule as the filters' row blocks).
    template <typename Body>
    void runBlocks(int count, Body&& body) const {
        if (int64_t(m_width) * m_height < kParallelPixels) {
            for (int b = 0; b < count; ++b)
                body(b, 1);
            return;
        }
        runRowBlocks(ParallelBlockLayout{count, 1, 1}, body);
    }

    template <typename Body>
    void interiorRows(Body&& body) const {
        const int rows = m_height - 2 * kFrame;
        if (rows <= 0 || m_width <= 2 * kFrame)
            return;
        runRowBlocks(m_width, rows, [&](int32_t first, int32_t count) {
            for (int r = kFrame + first; r < kFrame + first + count; ++r)
                body(r);
        });
    }

    // Mean of the samples at the given offsets that lie inside the image.
    int insideMean(int r, int c, const int (*offsets)[2], int n) const {
        int sum = 0, count = 0;
        for (int i = 0; i < n; ++i) {
            const int rr = r + offsets[i][0], cc = c + offsets[i][1];
            if (rr < 0 || rr >= m_height || cc < 0 || cc >= m_width)
                continue;
            sum += s(rr, cc);
            ++count;
        }
        return meanOf(sum, count);
    }

    void framePixel(int r, int c) {
        static constexpr int kRow[2][2] = {{0, -1}, {0, 1}};
        static constexpr int kColumn[2][2] = {{-1, 0}, {1, 0}};
        static constexpr int kDirect[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
        static constexpr int kDiagonal[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        const int k = colour(r, c);
        out(k, r, c) = T(s(r, c));
        if (k == kGreen) {
            out(colour(r, c ^ 1), r, c) = T(insideMean(r, c, kRow, 2));
            out(colour(r ^ 1, c), r, c) = T(insideMean(r, c, kColumn, 2));
        } else {
            out(kGreen, r, c) = T(insideMean(r, c, kDirect, 4));
            out(k == kRed ? kBlue : kRed, r, c) = T(insideMean(r, c, kDiagonal, 4));
        }
    }

    int greenEdge(int r, int c) const {
        const int v = s(r, c);
        const int h = std::abs(((s(r, c - 2) + s(r, c + 2)) >> 1) - v);
        const int vert = std::abs(((s(r - 2, c) + s(r + 2, c)) >> 1) - v);
        if (h < vert)
            return (s(r, c - 1) + s(r, c + 1)) >> 1;
        if (vert < h)
            return (s(r - 1, c) + s(r + 1, c)) >> 1;
        return (s(r, c - 1) + s(r, c + 1) + s(r - 1, c) + s(r + 1, c)) >> 2;
    }

    int greenGradient(int r, int c) const {
        const int v2 = 2 * s(r, c);
        const int dH = v2 - s(r, c - 2) - s(r, c + 2);
        const int dV = v2 - s(r - 2, c) - s(r + 2, c);
        const int gH = std::abs(s(r, c - 1) - s(r, c + 1)) + std::abs(dH);
        const int gV = std::abs(s(r - 1, c) - s(r + 1, c)) + std::abs(dV);
        const int g = gV > gH ? ((s(r, c - 1) + s(r, c + 1)) >> 1) + (dH >> 2)
                              : ((s(r - 1, c) + s(r + 1, c)) >> 1) + (dV >> 2);
        return std::clamp(g, 0, m_max);
    }

    // K - G of row r's colour pixels from column 1 or 2 up to width - 2, read from the output.
    void differences(int r, int* row) const {
        for (int c = (colour(r, 1) == kGreen) ? 2 : 1; c <= m_width - 2; c += 2) {
            row[c] = int(out(colour(r, c), r, c)) - int(out(kGreen, r, c));
        }
    }

    void fillFromDifferences(int r, const int* above, const int* here, const int* below) {
        for (int c = kFrame; c < m_width - kFrame; ++c) {
            const int k = colour(r, c);
            const int g = out(kGreen, r, c);
            if (k == kGreen) {
                out(colour(r, c ^ 1), r, c) =
                    T(std::clamp(g + towardZero2(here[c - 1] + here[c + 1]), 0, m_max));
                out(colour(r ^ 1, c), r, c) = T(std::clamp(g + towardZero2(above[c] + below[c]), 0, m_max));
            } else {
                const int sum = above[c - 1] + above[c + 1] + below[c - 1] + below[c + 1];
                out(k == kRed ? kBlue : kRed, r, c) = T(std::clamp(g + towardZero4(sum), 0, m_max));
            }
        }
    }

    const uint8_t* m_source;
    int m_sourcePitch;
    int m_max;
    const int* m_colors;
    uint8_t* m_out[3];
    int m_outPitch;
    int m_pixelPitch;
    int m_width;
    int m_height;
};

template <typename T>
bool fallBackToBilinear(const uint8_t* source, int sourcePitch, int bits, int parity, uint8_t* blue,
                        int outPitch, int outPixelPitch, int width, int height) {
    if (width >= 6 && height >= 3)
        return false;
    if (width < 2 || height < 2)
        return true;
    const kz::demosaic::Source<T> src{reinterpret_cast<const T*>(source), sourcePitch, width, height, parity};
    kz::demosaic::linearRgb<T>(src, {blue, outPitch, outPixelPitch}, {}, (1 << bits) - 1);
    return true;
}

template <typename T>
void run(const uint8_t* source, int sourcePitch, int bits, int parity, uint8_t* red, uint8_t* green,
         uint8_t* blue, int outPitch, int outPixelPitch, int width, int height, int maxRowBlocks,
         bool gradient, const SharpenTable* sharpen) {
    if (fallBackToBilinear<T>(source, sourcePitch, bits, parity, blue, outPitch, outPixelPitch, width,
                              height)) {
        return;
    }
    EdgeSensing<T> kernel(source, sourcePitch, bits, parity, red, green, blue, outPitch, outPixelPitch, width,
                          height);
    kernel.borders();
    kernel.green(gradient);
    kernel.colourDifferences(maxRowBlocks);
    if (sharpen != nullptr)
        kernel.sharpen(*sharpen);
}

constexpr int kEightBitLimit = 8;

}  // namespace

void demosaicAdaptiveEdgeSensing(const uint8_t* source, int sourcePitch, int sourceBitsPerPixel, int parity,
                                 uint8_t* red, uint8_t* green, uint8_t* blue, int outPitch, int outPixelPitch,
                                 int width, int height, int maxRowBlocks) {
    if (sourceBitsPerPixel <= kEightBitLimit) {
        run<uint8_t>(source, sourcePitch, sourceBitsPerPixel, parity, red, green, blue, outPitch,
                     outPixelPitch, width, height, maxRowBlocks, false, nullptr);
    } else {
        run<uint16_t>(source, sourcePitch, sourceBitsPerPixel, parity, red, green, blue, outPitch,
                      outPixelPitch, width, height, maxRowBlocks, false, nullptr);
    }
}

void demosaicAdaptiveEdgeSensingPlus(const uint8_t* source, int sourcePitch, int sourceBitsPerPixel,
                                     int parity, uint8_t* red, uint8_t* green, uint8_t* blue, int outPitch,
                                     int outPixelPitch, int width, int height, int maxRowBlocks,
                                     const SharpenTable& sharpen, bool sharpenEnabled) {
    const SharpenTable* table = sharpenEnabled ? &sharpen : nullptr;
    if (sourceBitsPerPixel <= kEightBitLimit) {
        run<uint8_t>(source, sourcePitch, sourceBitsPerPixel, parity, red, green, blue, outPitch,
                     outPixelPitch, width, height, maxRowBlocks, true, table);
    } else {
        run<uint16_t>(source, sourcePitch, sourceBitsPerPixel, parity, red, green, blue, outPitch,
                      outPixelPitch, width, height, maxRowBlocks, true, table);
    }
}
