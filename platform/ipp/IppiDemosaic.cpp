#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippiDemosaic.h"

using namespace ipp_internal;

namespace {

// Colour (0 R, 1 G, 2 B) at phase (y & 1) * 2 + (x & 1), per grid code.
constexpr int kGridColours[4][4] = {
    {2, 1, 1, 0},  // BGGR
    {0, 1, 1, 2},  // RGGB
    {1, 2, 0, 1},  // GBRG
    {1, 0, 2, 1},  // GRBG
};

constexpr int kStripRows = 32;
constexpr int kMargin = 3;       // work pixels around the strip for the directional images
constexpr int kRawMargin = 5;    // raw samples the green interpolation reaches beyond that

// Index of i reflected into [0, n) about the first and last sample, which keeps the Bayer phase.
int reflect(int i, int n) {
    if (n == 1) return 0;
    while (i < 0 || i >= n) {
        if (i < 0) i = -i;
        if (i >= n) i = 2 * (n - 1) - i;
    }
    return i;
}

// f of CIELab over [0, 2) in steps of 1/65536.
constexpr int kLabTableBits = 16;
constexpr int kLabTableSize = 2 << kLabTableBits;

const float* labTable() {
    static const std::vector<float> table = [] {
        std::vector<float> t(kLabTableSize);
        for (int i = 0; i < kLabTableSize; ++i) {
            const double v = static_cast<double>(i) / (1 << kLabTableBits);
            t[i] = static_cast<float>(v > 0.008856 ? std::cbrt(v) : 7.787 * v + 16.0 / 116.0);
        }
        return t;
    }();
    return table.data();
}

inline float labF(const float* table, float v) {
    int i = static_cast<int>(v * (1 << kLabTableBits));
    i = i < 0 ? 0 : (i >= kLabTableSize ? kLabTableSize - 1 : i);
    return table[i];
}

struct Lab {
    float l, a, b;
};

template <class T>
class AhdStrip {
public:
    AhdStrip(const T* src, int srcStep, int w, int h, IppiBayerGrid grid, int maxValue, float scale, Ipp8u* scratch)
        : src_(src), srcStep_(srcStep), w_(w), h_(h), grid_(grid), max_(maxValue), scale_(scale) {
        ww_ = w + 2 * kMargin;
        const std::size_t plane = static_cast<std::size_t>(ww_) * (kStripRows + 2 * kMargin);
        Ipp8u* p = scratch;
        auto take = [&](auto*& ptr, std::size_t count) {
            using E = std::remove_reference_t<decltype(*ptr)>;
            ptr = reinterpret_cast<E*>(p);
            p += (count * sizeof(E) + kBlockAlign - 1) & ~(kBlockAlign - 1);
        };
        for (int d = 0; d < 2; ++d) {
            take(green_[d], plane);
            take(rgb_[d], 3 * plane);
            take(lab_[d], plane);
            take(hom_[d], plane);
        }
        take(cols_, static_cast<std::size_t>(w + 2 * kRawMargin));
        for (int c = -kRawMargin; c < w + kRawMargin; ++c) cols_[c + kRawMargin] = reflect(c, w);
    }

    static std::size_t scratchBytes(int w) {
        const std::size_t plane = static_cast<std::size_t>(w + 2 * kMargin) * (kStripRows + 2 * kMargin);
        auto rounded = [](std::size_t b) { return (b + kBlockAlign - 1) & ~(kBlockAlign - 1); };
        return 2 * (rounded(plane * sizeof(int)) + rounded(3 * plane * sizeof(int)) + rounded(plane * sizeof(Lab)) +
                    rounded(plane)) +
               rounded((w + 2 * kRawMargin) * sizeof(int));
    }

    void run(int y0, int rows, T* dst, int dstStep) {
        y0_ = y0;
        rows_ = rows;
        for (int r = -kRawMargin; r < rows + kRawMargin; ++r) rawRows_[r + kRawMargin] = rowAt(src_, srcStep_, reflect(y0 + r, h_));
        interpolateGreen();
        for (int d = 0; d < 2; ++d) interpolateRedBlue(d);
        for (int d = 0; d < 2; ++d) toLab(d);
        homogeneity();
        choose(dst, dstStep);
    }

private:
    int colour(int x, int y) const { return kGridColours[grid_][((y0_ + y) & 1) * 2 + (x & 1)]; }
    int raw(int x, int y) const { return rawRows_[y + kRawMargin][cols_[x + kRawMargin]]; }
    std::size_t at(int x, int y) const { return static_cast<std::size_t>(y + kMargin) * ww_ + (x + kMargin); }

    // Work pixels: x in [-kMargin, w + kMargin), y in [-kMargin, rows + kMargin), strip-relative.
    void interpolateGreen() {
        for (int y = -kMargin; y < rows_ + kMargin; ++y) {
            for (int x = -kMargin; x < w_ + kMargin; ++x) {
                const int c = raw(x, y);
                int gh = c, gv = c;
                if (colour(x, y) != 1) {
                    const int l = raw(x - 1, y), r = raw(x + 1, y), u = raw(x, y - 1), d = raw(x, y + 1);
                    gh = std::clamp(((l + c + r) * 2 - raw(x - 2, y) - raw(x + 2, y)) >> 2, std::min(l, r), std::max(l, r));
                    gv = std::clamp(((u + c + d) * 2 - raw(x, y - 2) - raw(x, y + 2)) >> 2, std::min(u, d), std::max(u, d));
                }
                green_[0][at(x, y)] = gh;
                green_[1][at(x, y)] = gv;
            }
        }
    }

    // Red and blue from the colour differences to the direction's green, inside one pixel of the work
    // border.
    void interpolateRedBlue(int dir) {
        const int* g = green_[dir];
        int* out = rgb_[dir];
        auto diff = [&](int x, int y) { return raw(x, y) - g[at(x, y)]; };
        for (int y = -kMargin + 1; y < rows_ + kMargin - 1; ++y) {
            for (int x = -kMargin + 1; x < w_ + kMargin - 1; ++x) {
                const std::size_t i = at(x, y);
                const int gc = g[i];
                int v[3];
                v[1] = gc;
                const int own = colour(x, y);
                if (own == 1) {
                    const int hc = colour(x + 1, y);  // the colour of the row's other samples
                    v[hc] = gc + ((diff(x - 1, y) + diff(x + 1, y)) >> 1);
                    v[2 - hc] = gc + ((diff(x, y - 1) + diff(x, y + 1)) >> 1);
                } else {
                    v[own] = raw(x, y);
                    v[2 - own] = gc + ((diff(x - 1, y - 1) + diff(x + 1, y - 1) + diff(x - 1, y + 1) + diff(x + 1, y + 1)) >> 2);
                }
                for (int k = 0; k < 3; ++k) out[3 * i + k] = v[k];
            }
        }
    }

    void toLab(int dir) {
        const float* table = labTable();
        const int* in = rgb_[dir];
        Lab* out = lab_[dir];
        const float s = 1.0f / scale_;
        for (int y = -kMargin + 1; y < rows_ + kMargin - 1; ++y) {
            for (int x = -kMargin + 1; x < w_ + kMargin - 1; ++x) {
                const std::size_t i = at(x, y);
                const float r = std::clamp(in[3 * i], 0, max_) * s;
                const float g = std::clamp(in[3 * i + 1], 0, max_) * s;
                const float b = std::clamp(in[3 * i + 2], 0, max_) * s;
                const float fx = labF(table, (0.412453f * r + 0.357580f * g + 0.180423f * b) / 0.950456f);
                const float fy = labF(table, 0.212671f * r + 0.715160f * g + 0.072169f * b);
                const float fz = labF(table, (0.019334f * r + 0.119193f * g + 0.950227f * b) / 1.088754f);
                out[i] = {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
            }
        }
    }

    static float dl(const Lab& p, const Lab& q) { return std::fabs(p.l - q.l); }
    static float dc(const Lab& p, const Lab& q) { return (p.a - q.a) * (p.a - q.a) + (p.b - q.b) * (p.b - q.b); }

    // Neighbours of the 3 x 3 neighbourhood within the adaptive thresholds, per direction.
    void homogeneity() {
        const Lab* lh = lab_[0];
        const Lab* lv = lab_[1];
        const std::ptrdiff_t row = ww_;
        for (int y = -kMargin + 2; y < rows_ + kMargin - 2; ++y) {
            for (int x = -kMargin + 2; x < w_ + kMargin - 2; ++x) {
                const std::size_t i = at(x, y);
                const float epsL = std::min(std::max(dl(lh[i], lh[i - 1]), dl(lh[i], lh[i + 1])),
                                            std::max(dl(lv[i], lv[i - row]), dl(lv[i], lv[i + row])));
                const float epsC = std::min(std::max(dc(lh[i], lh[i - 1]), dc(lh[i], lh[i + 1])),
                                            std::max(dc(lv[i], lv[i - row]), dc(lv[i], lv[i + row])));
                for (int d = 0; d < 2; ++d) {
                    const Lab* l = lab_[d];
                    int n = 0;
                    for (int j = -1; j <= 1; ++j) {
                        for (int k = -1; k <= 1; ++k) {
                            if (j == 0 && k == 0) continue;
                            const Lab& q = l[i + j * row + k];
                            n += (dl(l[i], q) <= epsL) & (dc(l[i], q) <= epsC);
                        }
                    }
                    hom_[d][i] = static_cast<Ipp8u>(n);
                }
            }
        }
    }

    void choose(T* dst, int dstStep) {
        const std::ptrdiff_t row = ww_;
        for (int y = 0; y < rows_; ++y) {
            T* d = rowAt(dst, dstStep, y0_ + y);
            for (int x = 0; x < w_; ++x) {
                const std::size_t i = at(x, y);
                int score[2];
                for (int dir = 0; dir < 2; ++dir) {
                    const Ipp8u* hm = hom_[dir];
                    score[dir] = hm[i - row - 1] + hm[i - row] + hm[i - row + 1] + hm[i - 1] + hm[i] + hm[i + 1] +
                                 hm[i + row - 1] + hm[i + row] + hm[i + row + 1];
                }
                int lo = raw(x, y), hi = lo;
                for (int j = -1; j <= 1; ++j) {
                    for (int k = -1; k <= 1; ++k) {
                        const int v = raw(x + k, y + j);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    const int vh = rgb_[0][3 * i + c], vv = rgb_[1][3 * i + c];
                    const int v = score[0] > score[1] ? vh : (score[0] < score[1] ? vv : (vh + vv) >> 1);
                    d[3 * x + c] = static_cast<T>(std::clamp(v, lo, hi));
                }
            }
        }
    }

    const T* src_;
    int srcStep_;
    int w_, h_;
    IppiBayerGrid grid_;
    int max_;
    float scale_;
    int ww_ = 0;
    int y0_ = 0, rows_ = 0;
    int* green_[2] = {};
    int* rgb_[2] = {};
    Lab* lab_[2] = {};
    Ipp8u* hom_[2] = {};
    int* cols_ = nullptr;
    const T* rawRows_[kStripRows + 2 * kRawMargin] = {};
};

template <class T>
IppStatus demosaicAhd(const char* name, const T* src, IppiRect roi, IppiSize size, int srcStep, T* dst, int dstStep,
                      IppiBayerGrid grid, const T* tmp, int tmpStep) {
    if (IppStatus s = enter(name)) return s;
    if (src == nullptr || dst == nullptr || tmp == nullptr) return ippStsNullPtrErr;
    if (!positive(size) || roi.width <= 0 || roi.height <= 0 || roi.x < 0 || roi.y < 0 ||
        roi.x + roi.width > size.width || roi.y + roi.height > size.height) {
        return ippStsSizeErr;
    }
    if (srcStep <= 0 || dstStep <= 0 || tmpStep <= 0) return ippStsStepErr;
    if (grid < ippiBayerBGGR || grid > ippiBayerGRBG) return ippStsBadArgErr;
    const std::size_t bytes = AhdStrip<T>::scratchBytes(roi.width);
    if (bytes > static_cast<std::size_t>(std::numeric_limits<int>::max())) return ippStsNoMemErr;
    IppBuffer scratch(ippsMalloc_8u(static_cast<int>(bytes)));
    if (!scratch) return ippStsNoMemErr;

    const T* origin = rowAt(src, srcStep, roi.y) + roi.x;
    int maxValue = std::numeric_limits<T>::max();
    float scale = 255.0f;
    if constexpr (sizeof(T) == 2) {
        int largest = 0;
        for (int y = 0; y < roi.height; ++y) {
            const T* r = rowAt(origin, srcStep, y);
            for (int x = 0; x < roi.width; ++x) largest = std::max<int>(largest, r[x]);
        }
        scale = static_cast<float>(largest > 0 ? largest : 1);
    }
    AhdStrip<T> strip(origin, srcStep, roi.width, roi.height, grid, maxValue, scale, scratch.get());
    for (int y0 = 0; y0 < roi.height; y0 += kStripRows) strip.run(y0, std::min(kStripRows, roi.height - y0), dst, dstStep);
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiDemosaicAHD_8u_C1C3R(const Ipp8u* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep, Ipp8u* pDst,
                                   int dstStep, IppiBayerGrid grid, Ipp8u* pTmp, int tmpStep) {
    return demosaicAhd<Ipp8u>("ippiDemosaicAHD_8u_C1C3R", pSrc, srcRoi, srcSize, srcStep, pDst, dstStep, grid, pTmp,
                              tmpStep);
}

IppStatus ippiDemosaicAHD_16u_C1C3R(const Ipp16u* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                    Ipp16u* pDst, int dstStep, IppiBayerGrid grid, Ipp16u* pTmp, int tmpStep) {
    return demosaicAhd<Ipp16u>("ippiDemosaicAHD_16u_C1C3R", pSrc, srcRoi, srcSize, srcStep, pDst, dstStep, grid,
                               pTmp, tmpStep);
}
