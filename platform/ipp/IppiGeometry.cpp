/*
 * Builds rotation coefficients, bounds transformed rectangles, and copies images through an affine
 * map by taking the nearest source pixel. The warp stages share one IppiWarpSpec: the size query
 * tells how much memory it needs, the init call checks the arguments and stores the map from
 * destination to source, and the buffer query sizes the scratch memory. The typed entry points
 * then hand over to one template, which walks the destination in tiles, looks up the source
 * position of each pixel and copies the samples found there. Warping reads the spec without
 * changing it.
 */
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiGeometry.h"

using namespace ipp_internal;

// ---------------------------------------------------------------- rotation

namespace {

// cos and sin of an angle in degrees, exact at multiples of 90 degrees.
void cosSin(double angle, double* c, double* s) {
    // fmod keeps the sign of the angle, so -90 stays -90 and becomes 270 in the next step, while
    // 450 becomes 90.
    double a = std::fmod(angle, 360.0);
    if (a < 0)
        a += 360.0;
    // The library cosine of 90 degrees comes out near 6e-17 instead of 0, so quarter turns are set
    // by hand.
    if (a == 0.0) {
        *c = 1, *s = 0;
    } else if (a == 90.0) {
        *c = 0, *s = 1;
    } else if (a == 180.0) {
        *c = -1, *s = 0;
    } else if (a == 270.0) {
        *c = 0, *s = -1;
    } else {
        const double r = a * (M_PI / 180.0);
        *c = std::cos(r);
        *s = std::sin(r);
    }
}

}  // namespace

IppStatus ippiGetRotateShift(double xCenter, double yCenter, double angle, double* xShift, double* yShift) {
    if (IppStatus s = enter("ippiGetRotateShift"))
        return s;
    if (xShift == nullptr || yShift == nullptr)
        return ippStsNullPtrErr;
    // The shift is the centre minus its rotated image, so the centre maps to itself. Centre (10,
    // 20) at 90 degrees gives xShift = 10 - 20 = -10 and yShift = 20 + 10 = 30.
    double c, s;
    cosSin(angle, &c, &s);
    *xShift = xCenter - (xCenter * c + yCenter * s);
    *yShift = yCenter - (-xCenter * s + yCenter * c);
    return ippStsNoErr;
}

IppStatus ippiGetRotateTransform(double angle, double xShift, double yShift, double coeffs[2][3]) {
    if (IppStatus s = enter("ippiGetRotateTransform"))
        return s;
    if (coeffs == nullptr)
        return ippStsNullPtrErr;
    double c, s;
    cosSin(angle, &c, &s);
    // At 90 degrees the point (1, 0) goes to (0, -1) before the shift, which is a counterclockwise
    // turn where y grows downwards.
    coeffs[0][0] = c, coeffs[0][1] = s, coeffs[0][2] = xShift;
    coeffs[1][0] = -s, coeffs[1][1] = c, coeffs[1][2] = yShift;
    return ippStsNoErr;
}

IppStatus ippiGetAffineBound(IppiRect srcRoi, double bound[2][2], const double coeffs[2][3]) {
    if (IppStatus s = enter("ippiGetAffineBound"))
        return s;
    if (bound == nullptr || coeffs == nullptr)
        return ippStsNullPtrErr;
    if (srcRoi.width <= 0 || srcRoi.height <= 0)
        return ippStsSizeErr;
    // The far edges are the coordinates of the last pixel, not one past it, hence the - 1.
    const double xs[2] = {double(srcRoi.x), double(srcRoi.x + srcRoi.width - 1)};
    const double ys[2] = {double(srcRoi.y), double(srcRoi.y + srcRoi.height - 1)};
    for (int i = 0; i < 4; ++i) {
        // The two bits of i choose the corner; an affine map takes its extremes at corners, so
        // four points are enough. A 4 x 3 rectangle at the origin turned by 90 degrees without
        // shift has u from 0 to 2 and v from -3 to 0.
        const double x = xs[i & 1], y = ys[i >> 1];
        const double u = coeffs[0][0] * x + coeffs[0][1] * y + coeffs[0][2];
        const double v = coeffs[1][0] * x + coeffs[1][1] * y + coeffs[1][2];
        // The first corner sets all four limits, so what bound held before the call has no
        // influence.
        if (i == 0 || u < bound[0][0])
            bound[0][0] = u;
        if (i == 0 || v < bound[0][1])
            bound[0][1] = v;
        if (i == 0 || u > bound[1][0])
            bound[1][0] = u;
        if (i == 0 || v > bound[1][1])
            bound[1][1] = v;
    }
    return ippStsNoErr;
}

// ---------------------------------------------------------------- warp

struct IppiWarpSpec {
    // Set by ippiWarpAffineNearestInit; the buffer query and the warps turn down a spec without
    // it.
    Ipp32u magic;
    IppiSize srcSize;
    IppiSize dstSize;
    IppDataType dataType;
    int channels;
    double inverse[2][3];  // destination to source
};

namespace {

constexpr Ipp32u kWarpMagic = 0x57415250;  // "WARP"
constexpr int kWarpTile = 64;              // destination pixels a side

IppStatus checkWarpArgs(IppiSize srcSize, IppiSize dstSize, IppDataType dataType, const double coeffs[2][3],
                        IppiWarpDirection direction, IppiBorderType borderType) {
    if (coeffs == nullptr)
        return ippStsNullPtrErr;
    if (!positive(srcSize) || !positive(dstSize))
        return ippStsSizeErr;
    if (dataType != ipp8u && dataType != ipp16u)
        return ippStsDataTypeErr;
    if (direction != ippWarpForward && direction != ippWarpBackward)
        return ippStsBadArgErr;
    if (borderType != ippBorderConst)
        return ippStsBorderErr;
    // Inverting the map divides by this determinant, so values near 0 are refused: scaling both
    // axes by 1e-7 gives 1e-14 and fails. The negated comparison also catches NaN, for which a
    // plain <= test would be false.
    const double det = coeffs[0][0] * coeffs[1][1] - coeffs[0][1] * coeffs[1][0];
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det))
        return ippStsCoeffErr;
    return ippStsNoErr;
}

#if defined(__x86_64__)
// Four pixels at a time with the generic form's products and sums in double precision.
__attribute__((target("avx2"))) int warpRowSourcesAvx2(double m00, double m10, double bx, double by, double w,
                                                       double h, int dstX0, int width, int* sx, int* sy) {
    const __m256d a = _mm256_set1_pd(m00), d = _mm256_set1_pd(m10);
    const __m256d vbx = _mm256_set1_pd(bx), vby = _mm256_set1_pd(by);
    const __m256d vw = _mm256_set1_pd(w), vh = _mm256_set1_pd(h), zero = _mm256_setzero_pd();
    const __m256d four = _mm256_set1_pd(4.0);
    const __m256i lowWords = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    // Columns are whole numbers held in doubles, so adding 4 per step is exact and yields the same
    // x as the scalar loop.
    __m256d x = _mm256_setr_pd(dstX0, dstX0 + 1.0, dstX0 + 2.0, dstX0 + 3.0);
    int i = 0;
    for (; i + 4 <= width; i += 4, x = _mm256_add_pd(x, four)) {
        const __m256d u = _mm256_add_pd(_mm256_mul_pd(a, x), vbx);
        const __m256d v = _mm256_add_pd(_mm256_mul_pd(d, x), vby);
        // The comparisons are ordered, so a NaN position counts as outside.
        const __m256d inside = _mm256_and_pd(
            _mm256_and_pd(_mm256_cmp_pd(u, zero, _CMP_GE_OQ), _mm256_cmp_pd(u, vw, _CMP_LT_OQ)),
            _mm256_and_pd(_mm256_cmp_pd(v, zero, _CMP_GE_OQ), _mm256_cmp_pd(v, vh, _CMP_LT_OQ)));
        // Each comparison fills a 64-bit lane; taking words 0, 2, 4 and 6 shrinks the four masks
        // to 32 bits, matching the converted positions.
        const __m128i mask =
            _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_castpd_si256(inside), lowWords));
        // Converted values of outside lanes mean nothing and are replaced by column -1 and row 0,
        // as in the scalar loop.
        const __m128i cols = _mm_blendv_epi8(_mm_set1_epi32(-1), _mm256_cvttpd_epi32(u), mask);
        const __m128i rows = _mm_and_si128(_mm256_cvttpd_epi32(v), mask);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sx + i), cols);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sy + i), rows);
    }
    return i;
}
#endif

// Source column and row of each destination pixel of one row, -1 where the source lies outside.
void warpRowSources(const IppiWarpSpec& spec, int dstX0, int dstY, int width, int* sx, int* sy) {
    const double(&m)[2][3] = spec.inverse;
    const double y = dstY;
    // The row's share of the map does not change with x, so it is computed once. A source
    // coordinate of 2.5 becomes 3.0 and truncates to 3.
    const double bx = m[0][1] * y + m[0][2] + 0.5;  // + 0.5: halves round up
    const double by = m[1][1] * y + m[1][2] + 0.5;
    const double w = spec.srcSize.width, h = spec.srcSize.height;
    int i = 0;
#if defined(__x86_64__)
    if (useAvx2())
        i = warpRowSourcesAvx2(m[0][0], m[1][0], bx, by, w, h, dstX0, width, sx, sy);
#endif
    for (; i < width; ++i) {
        const double x = dstX0 + i;
        const double u = m[0][0] * x + bx;
        const double v = m[1][0] * x + by;
        // With 0.5 already added, source columns from -0.5 up to, but not including, w - 0.5 count
        // as inside. The test comes before the casts because converting a double outside the range
        // of int is undefined.
        const bool inside = u >= 0 && u < w && v >= 0 && v < h;
        sx[i] = inside ? static_cast<int>(u) : -1;  // truncation is floor for u >= 0
        sy[i] = inside ? static_cast<int>(v) : 0;
    }
}

template <class T, int N>
IppStatus warpNearest(const char* name, const T* src, int srcStep, T* dst, int dstStep, IppiPoint offset,
                      IppiSize roi, const IppiWarpSpec* spec, Ipp8u* buffer, bool checkChannels) {
    if (IppStatus s = enter(name))
        return s;
    if (spec == nullptr || buffer == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkPair(src, srcStep, dst, dstStep, roi))
        return s;
    // The sample size stands for the data type: one byte needs a spec for ipp8u, two bytes one for
    // ipp16u.
    if (spec->magic != kWarpMagic || spec->dataType != (sizeof(T) == 1 ? ipp8u : ipp16u) ||
        (checkChannels && spec->channels != N)) {
        return ippStsContextMatchErr;
    }
    // The region must lie inside the destination size given at init; this also keeps a tile row's
    // positions within the scratch arrays, which are laid out by that width.
    if (offset.x < 0 || offset.y < 0 || offset.x + roi.width > spec->dstSize.width ||
        offset.y + roi.height > spec->dstSize.height) {
        return ippStsSizeErr;
    }
    // Two int arrays share the buffer, columns first and rows one destination width later. They
    // are refilled for each row of a tile.
    int* sx = reinterpret_cast<int*>(buffer);
    int* sy = sx + spec->dstSize.width;
    // Tile by tile: the source pixels of a tile lie close together, where a whole destination row would walk
    // across the source at the angle and leave the cache behind. Each pixel's source is computed as in a row.
    for (int ty = 0; ty < roi.height; ty += kWarpTile) {
        // Tiles at the lower edge shrink: a height of 100 gives 64 and 36 rows.
        const int th = std::min(kWarpTile, roi.height - ty);
        for (int tx = 0; tx < roi.width; tx += kWarpTile) {
            const int tw = std::min(kWarpTile, roi.width - tx);
            for (int y = ty; y < ty + th; ++y) {
                // Positions use the coordinates of the whole destination, while dst is addressed
                // from the region's own first pixel. A destination warped in several regions
                // therefore takes the same source pixels as in one call.
                warpRowSources(*spec, offset.x + tx, offset.y + y, tw, sx, sy);
                T* d = rowAt(dst, dstStep, y) + tx * N;
                for (int x = 0; x < tw; ++x) {
                    // A negative column marks a source outside the image; the destination pixel
                    // keeps its former value.
                    if (sx[x] < 0)
                        continue;
                    const T* s = rowAt(src, srcStep, sy[x]) + sx[x] * N;
                    for (int c = 0; c < N; ++c)
                        d[x * N + c] = s[c];
                }
            }
        }
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiWarpAffineGetSize(IppiSize srcSize, IppiSize dstSize, IppDataType dataType,
                                const double coeffs[2][3], IppiInterpolationType interpolation,
                                IppiWarpDirection direction, IppiBorderType borderType, int* pSpecSize,
                                int* pInitBufSize) {
    if (IppStatus s = enter("ippiWarpAffineGetSize"))
        return s;
    if (pSpecSize == nullptr || pInitBufSize == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkWarpArgs(srcSize, dstSize, dataType, coeffs, direction, borderType))
        return s;
    if (interpolation != ippNearest)
        return ippStsInterpolationErr;
    *pSpecSize = alignedSize(sizeof(IppiWarpSpec));
    *pInitBufSize = 0;
    return ippStsNoErr;
}

IppStatus ippiWarpAffineNearestInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType,
                                    const double coeffs[2][3], IppiWarpDirection direction, int numChannels,
                                    IppiBorderType borderType, const Ipp64f* /*pBorderValue*/, int smoothEdge,
                                    IppiWarpSpec* pSpec) {
    if (IppStatus s = enter("ippiWarpAffineNearestInit"))
        return s;
    if (pSpec == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkWarpArgs(srcSize, dstSize, dataType, coeffs, direction, borderType))
        return s;
    if (numChannels != 1 && numChannels != 3 && numChannels != 4)
        return ippStsNumChannelsErr;
    if (smoothEdge != 0)
        return ippStsBadArgErr;
    // Filled locally and copied out at the end, so a call that fails leaves *pSpec as it was.
    IppiWarpSpec spec{};
    spec.magic = kWarpMagic;
    spec.srcSize = srcSize;
    spec.dstSize = dstSize;
    spec.dataType = dataType;
    spec.channels = numChannels;
    if (direction == ippWarpBackward) {
        // Backward coefficients already lead from destination to source. The size is taken from
        // spec.inverse because the parameter coeffs is a pointer, whose sizeof would not cover the
        // six doubles.
        std::memcpy(spec.inverse, coeffs, sizeof spec.inverse);
    } else {
        const double a = coeffs[0][0], b = coeffs[0][1], c = coeffs[0][2];
        const double d = coeffs[1][0], e = coeffs[1][1], f = coeffs[1][2];
        // Inverts the forward map. Scale 2 with shift 10 (a = e = 2, c = 10, the rest 0) gives det
        // = 4, inverse[0][0] = 2 / 4 = 0.5 and inverse[0][2] = -20 / 4 = -5, so destination column
        // 30 comes from source column 10.
        const double det = a * e - b * d;
        spec.inverse[0][0] = e / det, spec.inverse[0][1] = -b / det,
        spec.inverse[0][2] = (b * f - c * e) / det;
        spec.inverse[1][0] = -d / det, spec.inverse[1][1] = a / det,
        spec.inverse[1][2] = (c * d - a * f) / det;
    }
    *pSpec = spec;
    return ippStsNoErr;
}

IppStatus ippiWarpGetBufferSize(const IppiWarpSpec* pSpec, IppiSize dstSize, int* pBufSize) {
    if (IppStatus s = enter("ippiWarpGetBufferSize"))
        return s;
    if (pSpec == nullptr || pBufSize == nullptr)
        return ippStsNullPtrErr;
    // dstSize is checked but does not enter the result, which follows the spec: with 4-byte ints a
    // width of 1000 asks for 8000 bytes before alignedSize.
    if (!positive(dstSize))
        return ippStsSizeErr;
    if (pSpec->magic != kWarpMagic)
        return ippStsContextMatchErr;
    // Source columns and rows of one destination row, for the spec's whole width.
    *pBufSize = alignedSize(2 * sizeof(int) * static_cast<std::size_t>(pSpec->dstSize.width));
    return ippStsNoErr;
}

IppStatus ippiWarpAffineNearest_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                       Ipp8u* pBuffer) {
    // The final false skips the channel test, so a spec initialised for 3 or 4 channels is
    // accepted here too.
    return warpNearest<Ipp8u, 1>("ippiWarpAffineNearest_8u_C1R", pSrc, srcStep, pDst, dstStep, dstRoiOffset,
                                 dstRoiSize, pSpec, pBuffer, false);
}
IppStatus ippiWarpAffineNearest_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                       Ipp8u* pBuffer) {
    return warpNearest<Ipp8u, 3>("ippiWarpAffineNearest_8u_C3R", pSrc, srcStep, pDst, dstStep, dstRoiOffset,
                                 dstRoiSize, pSpec, pBuffer, true);
}
IppStatus ippiWarpAffineNearest_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                       Ipp8u* pBuffer) {
    return warpNearest<Ipp8u, 4>("ippiWarpAffineNearest_8u_C4R", pSrc, srcStep, pDst, dstStep, dstRoiOffset,
                                 dstRoiSize, pSpec, pBuffer, true);
}
IppStatus ippiWarpAffineNearest_16u_C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                        IppiPoint dstRoiOffset, IppiSize dstRoiSize,
                                        const IppiWarpSpec* pSpec, Ipp8u* pBuffer) {
    return warpNearest<Ipp16u, 1>("ippiWarpAffineNearest_16u_C1R", pSrc, srcStep, pDst, dstStep, dstRoiOffset,
                                  dstRoiSize, pSpec, pBuffer, false);
}
IppStatus ippiWarpAffineNearest_16u_C3R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                        IppiPoint dstRoiOffset, IppiSize dstRoiSize,
                                        const IppiWarpSpec* pSpec, Ipp8u* pBuffer) {
    // The final true makes a spec initialised for another channel count fail with
    // ippStsContextMatchErr.
    return warpNearest<Ipp16u, 3>("ippiWarpAffineNearest_16u_C3R", pSrc, srcStep, pDst, dstStep, dstRoiOffset,
                                  dstRoiSize, pSpec, pBuffer, true);
}
