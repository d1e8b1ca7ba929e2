#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/IppiDemosaicRows.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippiDemosaic.h"

using namespace ipp_internal;
using namespace ipp_internal::ahd;

namespace {

// Colour (0 R, 1 G, 2 B) at phase (y & 1) * 2 + (x & 1), per grid code.
constexpr int kGridColours[4][4] = {
    {2, 1, 1, 0},  // BGGR
    {0, 1, 1, 2},  // RGGB
    {1, 2, 0, 1},  // GBRG
    {1, 0, 2, 1},  // GRBG
};
constexpr int kRed = 0, kGreen = 1;

constexpr int kMargin = 3;  // work columns and rows around the output for the directional images
// Columns per tile: the rows of every pass of a tile stay in the second-level cache. Even, so that a
// tile's column parity is the region's.
constexpr int kTileWidth = 512;
// Rows kept per pass: the raw rows from one above the output row to five below it, the other passes'
// rows from the output row (one above for the counts) to three below.
constexpr int kRawRing = 8;
constexpr int kRing = 4;

// Index of i reflected into [0, n) about the first and last sample, which keeps the Bayer phase.
int reflect(int i, int n) {
    if (n == 1)
        return 0;
    while (i < 0 || i >= n) {
        if (i < 0)
            i = -i;
        if (i >= n)
            i = 2 * (n - 1) - i;
    }
    return i;
}

// The cube root of t in (kLabEpsilon, kLabLimit] as the AVX2 rows take it.
inline float cubeRoot(float t) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(t);
    const int n = static_cast<int>(bits >> 23) - kExponentBias + kExponentShift;
    const int q = (n * 11) >> 5, r = n - (q + q + q);
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | 0x3F800000u);
    float y = (kCubeRootC2 * m + kCubeRootC1) * m + kCubeRootC0;
    y = ((y + y) + m / (y * y)) * kThird;
    const float scale =
        std::bit_cast<float>(static_cast<std::uint32_t>(q + kExponentBias - kExponentShift / 3) << 23);
    return (y * kCubeRoots[r]) * scale;
}

inline float labF(float v) {
    v = v > 0 ? (v < kLabLimit ? v : kLabLimit) : 0;  // NaN becomes 0
    return v > kLabEpsilon ? cubeRoot(v) : kLabSlope * v + kLabOffset;
}

// Colours of one row of the region.
struct RowColours {
    int greenPhase;  // column parity of the green samples
    int own;         // the row's other colour, R or B
};

RowColours rowColours(IppiBayerGrid grid, int y) {
    const int even = kGridColours[grid][(y & 1) * 2], odd = kGridColours[grid][(y & 1) * 2 + 1];
    return even == kGreen ? RowColours{0, odd} : RowColours{1, even};
}

inline bool isGreen(int x, int greenPhase) {
    return ((x ^ greenPhase) & 1) == 0;
}

// The passes over one tile of columns [x0, x0 + tw) of the region, row by row: raw rows (reflected at
// the region's edges) five rows ahead of the output, green and colour differences three ahead, R, G, B
// and CIELab two ahead, the homogeneity counts one ahead. Rows live in rings, so every pass reads the
// few rows it needs from the cache, and every value is that of the whole region (the tile only bounds
// what is computed).
template <class T>
class AhdTile {
    using W = std::conditional_t<sizeof(T) == 1, std::int16_t, std::int32_t>;
    // The integer passes have AVX2 rows for 8-bit samples, CIELab and the counts for both depths.
#if defined(__x86_64__)
    static constexpr bool kVector = true;
#else
    static constexpr bool kVector = false;
#endif
    static constexpr bool kVectorIntegers = kVector && sizeof(T) == 1;

public:
    AhdTile(const T* src, int srcStep, int w, int h, IppiBayerGrid grid, float scale, int tileWidth,
            Ipp8u* scratch)
        : src_(src),
          srcStep_(srcStep),
          w_(w),
          h_(h),
          grid_(grid),
          scale_(1.0f / scale),
          length_(rowLength(tileWidth)),
          avx2_(kVector && useAvx2()) {
        Ipp8u* p = scratch;
        auto take = [&](auto*& row, int rows) {
            using E = std::remove_reference_t<decltype(*row)>;
            row = reinterpret_cast<E*>(p) + kAhdPad;
            p += blockBytes<E>(rows, length_);
        };
        take(raw_, kRawRing);
        for (int d = 0; d < 2; ++d) {
            take(green_[d], kRing);
            take(diff_[d], kRing);
            take(red_[d], kRing);
            take(blue_[d], kRing);
            for (int c = 0; c < 3; ++c)
                take(lab_[d][c], kRing);
            take(count_[d], kRing);
        }
        // Scratch past the passes' columns is never read into a result; zeroed, it is defined too.
        std::memset(scratch, 0, static_cast<std::size_t>(p - scratch));
    }

    static std::size_t scratchBytes(int tileWidth) {
        const int length = rowLength(tileWidth);
        return blockBytes<T>(kRawRing, length) +
               2 * (4 * blockBytes<W>(kRing, length) + 3 * blockBytes<float>(kRing, length) +
                    blockBytes<Ipp8u>(kRing, length));
    }

    void run(int x0, int tw, T* dst, int dstStep) {
        x0_ = x0;
        tw_ = tw;
        // Step t: raw row t + 5, green t + 3, colour and CIELab t + 2, counts t + 1, output t.
        for (int t = -2 * kAhdPad; t < h_; ++t) {
            if (t + kAhdPad >= -kAhdPad)
                rawRow(t + kAhdPad);
            if (t + kMargin >= -kMargin)
                greenRow(t + kMargin);
            if (t + 2 >= -kMargin + 1) {
                for (int d = 0; d < 2; ++d) {
                    redBlueRow(d, t + 2);
                    labRow(d, t + 2);
                }
            }
            if (t + 1 >= -kMargin + 2)
                countRow(t + 1);
            if (t >= 0)
                outputRow(t, rowAt(dst, dstStep, t) + 3 * x0);
        }
    }

private:
    static int rowLength(int tileWidth) {
        return (tileWidth + 2 * kAhdPad + kAhdSlack + 15) & ~15;
    }
    template <class E>
    static std::size_t blockBytes(int rows, int length) {
        return (static_cast<std::size_t>(rows) * length * sizeof(E) + kBlockAlign - 1) & ~(kBlockAlign - 1);
    }
    template <class E>
    E* ring(E* first, int ringRows, int y) const {
        return first + static_cast<std::ptrdiff_t>(y & (ringRows - 1)) * length_;
    }
    const T* raw(int y) const {
        return ring(raw_, kRawRing, y);
    }

    // Columns [-kAhdPad, tw + kAhdPad) of region row y, both reflected into the region.
    void rawRow(int y) {
        T* row = ring(raw_, kRawRing, y);
        const T* s = rowAt(src_, srcStep_, reflect(y, h_));
        const int first = -kAhdPad, end = tw_ + kAhdPad;
        int x = first;
        for (; x < end && x0_ + x < 0; ++x)
            row[x] = s[reflect(x0_ + x, w_)];
        const int inside = std::min(end, w_ - x0_);
        if (inside > x) {
            std::memcpy(row + x, s + x0_ + x, static_cast<std::size_t>(inside - x) * sizeof(T));
            x = inside;
        }
        for (; x < end; ++x)
            row[x] = s[reflect(x0_ + x, w_)];
    }

    // Green horizontally and vertically with the correction from the same-colour samples, limited to its
    // two green neighbours; the colour differences raw - green (0 at green samples).
    void greenRow(int y) {
        const T* s[5];
        for (int i = 0; i < 5; ++i)
            s[i] = raw(y - 2 + i);
        W* g[2] = {ring(green_[0], kRing, y), ring(green_[1], kRing, y)};
        W* d[2] = {ring(diff_[0], kRing, y), ring(diff_[1], kRing, y)};
        const int phase = rowColours(grid_, y).greenPhase;
        int x = -kMargin;
        const int end = tw_ + kMargin;
        if constexpr (kVectorIntegers) {
            if (avx2_)
                x = greenRowAvx2(s, g, d, x, end, phase);
        }
        for (; x < end; ++x) {
            const int c = s[2][x];
            int gh = c, gv = c;
            if (!isGreen(x, phase)) {
                const int l = s[2][x - 1], r = s[2][x + 1], u = s[1][x], b = s[3][x];
                gh = std::clamp(((l + c + r) * 2 - s[2][x - 2] - s[2][x + 2]) >> 2, std::min(l, r),
                                std::max(l, r));
                gv = std::clamp(((u + c + b) * 2 - s[0][x] - s[4][x]) >> 2, std::min(u, b), std::max(u, b));
            }
            g[0][x] = static_cast<W>(gh);
            g[1][x] = static_cast<W>(gv);
            d[0][x] = static_cast<W>(c - gh);
            d[1][x] = static_cast<W>(c - gv);
        }
    }

    // Red and blue from the colour differences to the direction's green, inside one pixel of the work
    // border.
    void redBlueRow(int dir, int y) {
        const T* own = raw(y);
        const W* g = ring(green_[dir], kRing, y);
        const W* d[3] = {ring(diff_[dir], kRing, y - 1), ring(diff_[dir], kRing, y),
                         ring(diff_[dir], kRing, y + 1)};
        const RowColours colours = rowColours(grid_, y);
        W* rowColour = ring(colours.own == kRed ? red_[dir] : blue_[dir], kRing, y);
        W* otherColour = ring(colours.own == kRed ? blue_[dir] : red_[dir], kRing, y);
        int x = -kMargin + 1;
        const int end = tw_ + kMargin - 1;
        if constexpr (kVectorIntegers) {
            if (avx2_)
                x = redBlueRowAvx2(own, g, d, rowColour, otherColour, x, end, colours.greenPhase);
        }
        for (; x < end; ++x) {
            const int gc = g[x];
            if (isGreen(x, colours.greenPhase)) {
                rowColour[x] = static_cast<W>(gc + ((d[1][x - 1] + d[1][x + 1]) >> 1));
                otherColour[x] = static_cast<W>(gc + ((d[0][x] + d[2][x]) >> 1));
            } else {
                rowColour[x] = static_cast<W>(own[x]);
                otherColour[x] =
                    static_cast<W>(gc + ((d[0][x - 1] + d[0][x + 1] + d[2][x - 1] + d[2][x + 1]) >> 2));
            }
        }
    }

    void labRow(int dir, int y) {
        const W* rgb[3] = {ring(red_[dir], kRing, y), ring(green_[dir], kRing, y),
                           ring(blue_[dir], kRing, y)};
        float* out[3];
        for (int c = 0; c < 3; ++c)
            out[c] = ring(lab_[dir][c], kRing, y);
        constexpr int kMax = std::numeric_limits<T>::max();
        int x = -kMargin + 1;
        const int end = tw_ + kMargin - 1;
        if constexpr (kVector) {
            if (avx2_)
                x = labRowAvx2(rgb[0], rgb[1], rgb[2], out[0], out[1], out[2], x, end, scale_, kMax);
        }
        for (; x < end; ++x) {
            const float r = static_cast<float>(std::clamp<int>(rgb[0][x], 0, kMax)) * scale_;
            const float g = static_cast<float>(std::clamp<int>(rgb[1][x], 0, kMax)) * scale_;
            const float b = static_cast<float>(std::clamp<int>(rgb[2][x], 0, kMax)) * scale_;
            const float fx = labF(kXr * r + kXg * g + kXb * b);
            const float fy = labF(kYr * r + kYg * g + kYb * b);
            const float fz = labF(kZr * r + kZg * g + kZb * b);
            out[0][x] = 116.0f * fy - 16.0f;
            out[1][x] = 500.0f * (fx - fy);
            out[2][x] = 200.0f * (fy - fz);
        }
    }

    // Neighbours of the 3 x 3 neighbourhood within the adaptive thresholds, per direction.
    void countRow(int y) {
        const float* lab[2][3][3];
        for (int d = 0; d < 2; ++d) {
            for (int c = 0; c < 3; ++c) {
                for (int j = 0; j < 3; ++j)
                    lab[d][c][j] = ring(lab_[d][c], kRing, y - 1 + j);
            }
        }
        Ipp8u* count[2] = {ring(count_[0], kRing, y), ring(count_[1], kRing, y)};
        int x = -kMargin + 2;
        const int end = tw_ + kMargin - 2;
        if constexpr (kVector) {
            if (avx2_)
                x = homogeneityRowAvx2(lab, count, x, end);
        }
        auto dl = [&](int d, int x0, int j, int k) {
            return std::fabs(lab[d][0][1][x0] - lab[d][0][j][x0 + k]);
        };
        auto dc = [&](int d, int x0, int j, int k) {
            const float da = lab[d][1][1][x0] - lab[d][1][j][x0 + k],
                        db = lab[d][2][1][x0] - lab[d][2][j][x0 + k];
            return da * da + db * db;
        };
        for (; x < end; ++x) {
            const float epsL =
                std::min(std::max(dl(0, x, 1, -1), dl(0, x, 1, 1)), std::max(dl(1, x, 0, 0), dl(1, x, 2, 0)));
            const float epsC =
                std::min(std::max(dc(0, x, 1, -1), dc(0, x, 1, 1)), std::max(dc(1, x, 0, 0), dc(1, x, 2, 0)));
            for (int d = 0; d < 2; ++d) {
                int n = 0;
                for (int j = 0; j < 3; ++j) {
                    for (int k = -1; k <= 1; ++k) {
                        if (j == 1 && k == 0)
                            continue;
                        n += (dl(d, x, j, k) <= epsL) & (dc(d, x, j, k) <= epsC);
                    }
                }
                count[d][x] = static_cast<Ipp8u>(n);
            }
        }
    }

    // Per pixel the direction of the larger 3 x 3 sum of counts, on a tie the mean of both, limited to the
    // range of the raw 3 x 3 neighbourhood.
    void outputRow(int y, T* out) {
        const Ipp8u* count[2][3];
        const W* rgb[2][3];
        for (int d = 0; d < 2; ++d) {
            for (int j = 0; j < 3; ++j)
                count[d][j] = ring(count_[d], kRing, y - 1 + j);
            rgb[d][0] = ring(red_[d], kRing, y);
            rgb[d][1] = ring(green_[d], kRing, y);
            rgb[d][2] = ring(blue_[d], kRing, y);
        }
        const T* s[3] = {raw(y - 1), raw(y), raw(y + 1)};
        int x = 0;
        if constexpr (kVectorIntegers) {
            if (avx2_)
                x = chooseRowAvx2(count, rgb, s, out, x, tw_);
        }
        for (; x < tw_; ++x) {
            int score[2] = {0, 0};
            int lo = s[1][x], hi = lo;
            for (int j = 0; j < 3; ++j) {
                for (int k = -1; k <= 1; ++k) {
                    score[0] += count[0][j][x + k];
                    score[1] += count[1][j][x + k];
                    lo = std::min<int>(lo, s[j][x + k]);
                    hi = std::max<int>(hi, s[j][x + k]);
                }
            }
            for (int c = 0; c < 3; ++c) {
                const int vh = rgb[0][c][x], vv = rgb[1][c][x];
                const int v = score[0] > score[1] ? vh : (score[0] < score[1] ? vv : (vh + vv) >> 1);
                out[3 * x + c] = static_cast<T>(std::clamp(v, lo, hi));
            }
        }
    }

    const T* src_;
    int srcStep_;
    int w_, h_;
    IppiBayerGrid grid_;
    float scale_;
    int length_;
    bool avx2_;
    int x0_ = 0, tw_ = 0;
    T* raw_ = nullptr;
    W* green_[2] = {};
    W* diff_[2] = {};
    W* red_[2] = {};
    W* blue_[2] = {};
    float* lab_[2][3] = {};
    Ipp8u* count_[2] = {};
};

template <class T>
IppStatus demosaicAhd(const char* name, const T* src, IppiRect roi, IppiSize size, int srcStep, T* dst,
                      int dstStep, IppiBayerGrid grid, const T* tmp, int tmpStep) {
    if (IppStatus s = enter(name))
        return s;
    if (src == nullptr || dst == nullptr || tmp == nullptr)
        return ippStsNullPtrErr;
    if (!positive(size) || roi.width <= 0 || roi.height <= 0 || roi.x < 0 || roi.y < 0 ||
        roi.x + roi.width > size.width || roi.y + roi.height > size.height) {
        return ippStsSizeErr;
    }
    if (srcStep <= 0 || dstStep <= 0 || tmpStep <= 0)
        return ippStsStepErr;
    if (grid < ippiBayerBGGR || grid > ippiBayerGRBG)
        return ippStsBadArgErr;
    const int tileWidth = std::min(kTileWidth, roi.width);
    const std::size_t bytes = AhdTile<T>::scratchBytes(tileWidth);
    if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return ippStsNoMemErr;
    IppBuffer scratch(ippsMalloc_8u(static_cast<int>(bytes)));
    if (!scratch)
        return ippStsNoMemErr;

    const T* origin = rowAt(src, srcStep, roi.y) + roi.x;
    float scale = 255.0f;
    if constexpr (sizeof(T) == 2) {
        int largest = 0;
        for (int y = 0; y < roi.height; ++y) {
            const T* r = rowAt(origin, srcStep, y);
            for (int x = 0; x < roi.width; ++x)
                largest = std::max<int>(largest, r[x]);
        }
        scale = static_cast<float>(largest > 0 ? largest : 1);
    }
    AhdTile<T> tile(origin, srcStep, roi.width, roi.height, grid, scale, tileWidth, scratch.get());
    for (int x0 = 0; x0 < roi.width; x0 += tileWidth)
        tile.run(x0, std::min(tileWidth, roi.width - x0), dst, dstStep);
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiDemosaicAHD_8u_C1C3R(const Ipp8u* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                   Ipp8u* pDst, int dstStep, IppiBayerGrid grid, Ipp8u* pTmp, int tmpStep) {
    return demosaicAhd<Ipp8u>("ippiDemosaicAHD_8u_C1C3R", pSrc, srcRoi, srcSize, srcStep, pDst, dstStep, grid,
                              pTmp, tmpStep);
}

IppStatus ippiDemosaicAHD_16u_C1C3R(const Ipp16u* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                    Ipp16u* pDst, int dstStep, IppiBayerGrid grid, Ipp16u* pTmp,
                                    int tmpStep) {
    return demosaicAhd<Ipp16u>("ippiDemosaicAHD_16u_C1C3R", pSrc, srcRoi, srcSize, srcStep, pDst, dstStep,
                               grid, pTmp, tmpStep);
}
