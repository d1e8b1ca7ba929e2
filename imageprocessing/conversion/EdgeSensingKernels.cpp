#include "imageprocessing/conversion/EdgeSensingKernels.h"

#include "imageprocessing/conversion/Avx2Pixels.h"
#include "imageprocessing/conversion/DemosaicKernels.h"
#include "imageprocessing/conversion/EdgeSensingRows.h"
#include "imageprocessing/filters/ChunkBands.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using kz::ParallelBlockLayout;
using kz::runRowBlocks;
using kz::demosaic::finishRowAvx2;
using kz::demosaic::greenRowAvx2;
using kz::demosaic::RowView;

constexpr int kRed = 0, kGreen = 1, kBlue = 2;
// Colour at the four positions of the 2x2 cell (row 0 col 0, row 0 col 1, row 1 col 0, row 1 col 1).
constexpr int kBayerPhaseColors[4][4] = {{1, 0, 2, 1}, {0, 1, 1, 2}, {2, 1, 1, 0}, {1, 2, 0, 1}};
constexpr int kFrame = 2;  // rows and columns of the frame on each side
// Interior rows a thread claims at a time.
constexpr int kChunkRows = 16;
constexpr int kFrameRows = 4;  // rows 0, 1, height - 2 and height - 1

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

// The method with rows of green and colour differences K - G of its own: the frame rows first, then per
// interior row its frame columns, the green of the row below and the row's R, G and B, sharpened in the
// same pass. The values are those of the four steps run on the output one after the other.
template <typename T>
class EdgeSensing {
    using Difference = typename RowView<T>::Difference;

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
          m_height(height),
          m_vector((sizeof(T) == 1 ? bits == 8 && (outPixelPitch == 3 || outPixelPitch == 4)
                                   : outPixelPitch == 3 * int(sizeof(T))) &&
                   red == blue + 2 * sizeof(T) && green == blue + sizeof(T) &&
                   kz::demosaic::vectorPathsEnabled() && kz::demosaic::avx2::available()) {}

    // Step 1, first part: the frame rows 0, 1, height - 2 and height - 1, from the neighbours of each
    // pixel's 3x3 window that lie inside the image. The frame columns of the other rows are done with
    // their row's green, where that row's data are at hand.
    void borders() const {
        for (int i = 0; i < kFrameRows; ++i)
            frameRow(i);
    }
    // Frame row i of the four, in the order above.
    void frameRow(int i) const {
        const int rows[kFrameRows] = {0, 1, m_height - 2, m_height - 1};
        const int r = rows[i];
        if (i > 0 && r <= rows[i - 1])
            return;  // low images share rows
        for (int c = 0; c < m_width; ++c)
            framePixel(r, c);
    }

    // Steps 2 to 5 over the interior rows, streamed: each thread keeps the green and the colour
    // differences K - G (0 at green pixels) of three rows, computes those of the row below before a row
    // is finished, and writes the row's R, G and B, sharpened when a table is given. A run of rows that
    // does not continue the thread's last one computes the two rows above its first row itself, so
    // threads share nothing. The frame rows go as one more task beside the runs.
    void convert(bool gradient, const SharpenTable* sharpen) {
        if (sharpen != nullptr && (sharpen->entries == nullptr || sharpen->count == 0))
            sharpen = nullptr;
        const size_t w = size_t(m_width);
        frameAndInteriorBands([&]() {
            return [this, w, gradient, sharpen, greens = std::vector<T>(3 * w),
                    differences = std::vector<Difference>(3 * w)](int first, int end,
                                                                  bool continued) mutable {
                const auto slot = [](int r) { return size_t(r % 3); };
                const auto fill = [&](int r) {
                    greenRow(r, greens.data() + slot(r) * w, differences.data() + slot(r) * w, gradient);
                };
                if (!continued) {
                    fill(first - 1);
                    fill(first);
                }
                for (int r = first; r < end; ++r) {
                    fill(r + 1);
                    for (int c : {0, 1, m_width - 2, m_width - 1})
                        framePixel(r, c);
                    RowView<T> v = view(r);
                    for (int i = 0; i < 3; ++i) {
                        v.g[i] = greens.data() + slot(r - 1 + i) * w;
                        v.d[i] = differences.data() + slot(r - 1 + i) * w;
                    }
                    int c = kFrame;
                    if (m_vector) {
                        uint8_t* const out[3] = {outAt(kRed, r, 0), outAt(kGreen, r, 0), outAt(kBlue, r, 0)};
                        c += finishRowAvx2(v, out, m_pixelPitch, m_width,
                                           colour(r, 0) != kBlue && colour(r, 1) != kBlue,
                                           colour(r, 0) == kGreen, sharpen, m_max);
                    }
                    for (; c < m_width - kFrame; ++c)
                        finishPixel(v, c, sharpen);
                }
            };
        });
    }

private:
    const T* sourceRow(int r) const {
        return reinterpret_cast<const T*>(m_source + ptrdiff_t(r) * m_sourcePitch);
    }
    int s(int r, int c) const { return sourceRow(r)[c]; }
    // Green and K - G of every pixel of row r (1 .. height - 2): the frame rule at the frame pixels,
    // steps 2 or 3 in the interior.
    void greenRow(int r, T* g, Difference* d, bool gradient) const {
        const bool frameRow = r < kFrame || r >= m_height - kFrame;
        const T* own = sourceRow(r);
        for (int c = 0; c < m_width; ++c) {
            if (!frameRow && c == kFrame)
                c = m_width - kFrame;  // the interior comes below
            g[c] = frameGreen(r, c);
            storeDifference(d, r, c, int(own[c]) - int(g[c]));
        }
        if (frameRow)
            return;
        const RowView<T> v = view(r);
        int c = kFrame;
        if (m_vector)
            c += greenRowAvx2(v, g, d, m_width, colour(r, 0) == kGreen, gradient, m_max);
        for (; c < m_width - kFrame; ++c) {
            g[c] = colour(r, c) == kGreen ? own[c] : T(gradient ? greenGradient(v, c) : greenEdge(v, c));
            storeDifference(d, r, c, int(own[c]) - int(g[c]));
        }
    }

    // K - G of column c into its row of differences in the layout of RowView.
    void storeDifference(Difference* d, int r, int c, int value) const {
        if constexpr (sizeof(T) == 1) {
            if (colour(r, c) != kGreen)
                d[c >> 1] = Difference(value);
        } else {
            d[c] = Difference(value);
        }
    }

    uint8_t* outAt(int k, int r, int c) const {
        return m_out[k] + ptrdiff_t(r) * m_outPitch + ptrdiff_t(c) * m_pixelPitch;
    }
    T& out(int k, int r, int c) const { return *reinterpret_cast<T*>(outAt(k, r, c)); }
    int colour(int r, int c) const { return m_colors[2 * (r & 1) + (c & 1)]; }

    // The mosaic rows around row r; green and difference rows are the caller's.
    RowView<T> view(int r) const {
        RowView<T> v{};
        for (int i = 0; i < 5; ++i)
            v.s[i] = sourceRow(r - 2 + i);
        v.r = r;
        return v;
    }

    // The frame rows and the interior rows in one contiguous band per thread, walked in chunks from its
    // top, so that a thread continues its rows without computing green rows again. A thread that has
    // finished its band takes chunks from the bottom of the others' bands: a team member that starts late
    // (a busy machine) does not hold back its share while the others wait. The frame rows go one at a time
    // to threads that have finished their bands. makeRows gives each thread its row function, called with
    // [first, end) and whether the run continues the thread's previous one. Chunks write disjoint rows.
    template <typename MakeRows>
    void frameAndInteriorBands(MakeRows&& makeRows) const {
        const int rows = m_height - 2 * kFrame;
        if (rows <= 0 || m_width <= 2 * kFrame) {
            borders();
            return;
        }
        const int chunks = (rows + kChunkRows - 1) / kChunkRows;
        kz::ChunkBands cut(chunks, kz::chunkBandCount(m_width, rows, chunks));
        std::atomic<int> framesTaken{0};
        runRowBlocks(ParallelBlockLayout{cut.bandCount(), 1, 1}, [&](int32_t band, int32_t) {
            auto rowsOf = makeRows();
            // Up to `most` of the frame rows no thread has taken yet.
            const auto frameRows = [&](int most) {
                for (int i = 0; i < most; ++i) {
                    const int row = framesTaken.fetch_add(1, std::memory_order_relaxed);
                    if (row >= kFrameRows)
                        return;
                    frameRow(row);
                }
            };
            cut.work(
                band,
                [&](int chunk, bool continued) {
                    const int first = kFrame + chunk * kChunkRows;
                    rowsOf(first, std::min(first + kChunkRows, kFrame + rows), continued);
                },
                [&] { frameRows(1); });
            frameRows(kFrameRows);
        });
    }

    // Mean of the samples at the given offsets that lie inside the image.
    int insideMean(int r, int c, const int (*offsets)[2], int n) const {
        if (r >= 1 && r < m_height - 1 && c >= 1 && c < m_width - 1) {
            // Rows 1 and height - 2 and columns 1 and width - 2 have every neighbour.
            int sum = 0;
            for (int i = 0; i < n; ++i)
                sum += s(r + offsets[i][0], c + offsets[i][1]);
            return n == 4 ? sum >> 2 : sum >> 1;
        }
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

    static constexpr int kRow[2][2] = {{0, -1}, {0, 1}};
    static constexpr int kColumn[2][2] = {{-1, 0}, {1, 0}};
    static constexpr int kDirect[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
    static constexpr int kDiagonal[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

    // The green of a frame pixel: its sample, or the mean of its direct neighbours inside the image.
    T frameGreen(int r, int c) const {
        return colour(r, c) == kGreen ? T(s(r, c)) : T(insideMean(r, c, kDirect, 4));
    }

    void framePixel(int r, int c) const {
        const int k = colour(r, c);
        out(k, r, c) = T(s(r, c));
        if (k == kGreen) {
            out(colour(r, c ^ 1), r, c) = T(insideMean(r, c, kRow, 2));
            out(colour(r ^ 1, c), r, c) = T(insideMean(r, c, kColumn, 2));
        } else {
            out(kGreen, r, c) = frameGreen(r, c);
            out(k == kRed ? kBlue : kRed, r, c) = T(insideMean(r, c, kDiagonal, 4));
        }
    }

    static int greenEdge(const RowView<T>& v, int c) {
        const int own = v.s[2][c];
        const int h = std::abs(((v.s[2][c - 2] + v.s[2][c + 2]) >> 1) - own);
        const int vert = std::abs(((v.s[0][c] + v.s[4][c]) >> 1) - own);
        if (h < vert)
            return (v.s[2][c - 1] + v.s[2][c + 1]) >> 1;
        if (vert < h)
            return (v.s[1][c] + v.s[3][c]) >> 1;
        return (v.s[2][c - 1] + v.s[2][c + 1] + v.s[1][c] + v.s[3][c]) >> 2;
    }

    int greenGradient(const RowView<T>& v, int c) const {
        const int v2 = 2 * v.s[2][c];
        const int dH = v2 - v.s[2][c - 2] - v.s[2][c + 2];
        const int dV = v2 - v.s[0][c] - v.s[4][c];
        const int gH = std::abs(v.s[2][c - 1] - v.s[2][c + 1]) + std::abs(dH);
        const int gV = std::abs(v.s[1][c] - v.s[3][c]) + std::abs(dV);
        const int g = gV > gH ? ((v.s[2][c - 1] + v.s[2][c + 1]) >> 1) + (dH >> 2)
                              : ((v.s[1][c] + v.s[3][c]) >> 1) + (dV >> 2);
        return std::clamp(g, 0, m_max);
    }

    // K - G at (row r - 1 + i, column c): 0 at green pixels, whose green is their sample.
    static int difference(const RowView<T>& v, int i, int c) { return int(v.s[1 + i][c]) - int(v.g[i][c]); }

    void finishPixel(const RowView<T>& v, int c, const SharpenTable* sharpen) const {
        const int r = v.r;
        const int k = colour(r, c);
        const int g = v.g[1][c];
        int value[3] = {};
        value[kGreen] = g;
        if (k == kGreen) {
            value[colour(r, c ^ 1)] =
                std::clamp(g + towardZero2(difference(v, 1, c - 1) + difference(v, 1, c + 1)), 0, m_max);
            value[colour(r ^ 1, c)] =
                std::clamp(g + towardZero2(difference(v, 0, c) + difference(v, 2, c)), 0, m_max);
        } else {
            const int sum = difference(v, 0, c - 1) + difference(v, 0, c + 1) + difference(v, 2, c - 1) +
                            difference(v, 2, c + 1);
            value[k] = v.s[2][c];
            value[k == kRed ? kBlue : kRed] = std::clamp(g + towardZero4(sum), 0, m_max);
        }
        if (sharpen != nullptr) {
            const int laplacian =
                (4 * v.s[2][c] - v.s[2][c - 2] - v.s[2][c + 2] - v.s[0][c] - v.s[4][c]) >> 2;
            const int64_t last = int64_t(sharpen->count) - 1, centre = int64_t(sharpen->count / 2) - 1;
            const int64_t t = sharpen->entries[std::clamp(int64_t(laplacian) + centre, int64_t(0), last)];
            for (int& x : value)
                x = int(std::clamp<int64_t>(x + t, 0, m_max));
        }
        for (int i = 0; i < 3; ++i)
            out(i, r, c) = T(value[i]);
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
    bool m_vector;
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
    // The rows stream through the shared row blocks; no blocks of their own are needed.
    (void)maxRowBlocks;
    kernel.convert(gradient, sharpen);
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
