#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiFilter.h"

using namespace ipp_internal;

namespace {

// (16 c - sum of the eight neighbours) / 8, rounded half to even, saturated.
inline Ipp8u sharpen(int centre, int neighbours) {
    const int v = 16 * centre - neighbours;
    const int q = v >> 3;  // floor
    const int r = v & 7;
    const int rounded = q + ((r > 4) | ((r == 4) & (q & 1)));
    return static_cast<Ipp8u>(rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded));
}

#if defined(__x86_64__)
#define KZ_TARGET_AVX2 __attribute__((target("avx2")))

// Sixteen samples of (16 c - sum of the eight) / 8 in 16-bit lanes: v = 17 c - sum of the nine lies in
// -2040 .. 4080; (v + 3 + bit 3 of v) >> 3 is v / 8 rounded half to even, as the generic form rounds.
KZ_TARGET_AVX2 inline __m256i sharpen16(__m256i centre, __m256i nine) {
    const __m256i v = _mm256_sub_epi16(_mm256_add_epi16(_mm256_slli_epi16(centre, 4), centre), nine);
    const __m256i odd = _mm256_and_si256(_mm256_srai_epi16(v, 3), _mm256_set1_epi16(1));
    return _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(v, _mm256_set1_epi16(3)), odd), 3);
}

// 32 bytes at p widened to 16 bits: the low or the high eight bytes of each 128-bit lane.
template <bool High>
KZ_TARGET_AVX2 inline __m256i widen(const Ipp8u* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return High ? _mm256_unpackhi_epi8(bytes, _mm256_setzero_si256())
                : _mm256_unpacklo_epi8(bytes, _mm256_setzero_si256());
}

template <bool High>
KZ_TARGET_AVX2 inline __m256i columnSum(const Ipp8u* up, const Ipp8u* mid, const Ipp8u* dn, int at) {
    return _mm256_add_epi16(_mm256_add_epi16(widen<High>(up + at), widen<High>(mid + at)),
                            widen<High>(dn + at));
}

// Half of a step's samples sharpened, n the distance of horizontal neighbours in bytes.
template <bool High>
KZ_TARGET_AVX2 inline __m256i sharpenHalf(const Ipp8u* up, const Ipp8u* mid, const Ipp8u* dn, int at, int n) {
    const __m256i nine = _mm256_add_epi16(
        _mm256_add_epi16(columnSum<High>(up, mid, dn, at - n), columnSum<High>(up, mid, dn, at)),
        columnSum<High>(up, mid, dn, at + n));
    return sharpen16(widen<High>(mid + at), nine);
}

// 32 bytes of output from byte at on (pixels of N bytes, neighbours N bytes apart); with N = 4 the fourth
// byte is stored back as the destination held it.
template <int N>
KZ_TARGET_AVX2 inline void sharpenStepAvx2(const Ipp8u* up, const Ipp8u* mid, const Ipp8u* dn, Ipp8u* d,
                                           int at) {
    // The in-lane unpacks and the in-lane pack undo each other's order.
    __m256i out =
        _mm256_packus_epi16(sharpenHalf<false>(up, mid, dn, at, N), sharpenHalf<true>(up, mid, dn, at, N));
    __m256i* const target = reinterpret_cast<__m256i*>(d + at);
    if constexpr (N == 4) {
        const __m256i fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        out = _mm256_blendv_epi8(out, _mm256_loadu_si256(target), fourth);
    }
    _mm256_storeu_si256(target, out);
}

// The inner pixels (1 to w - 2) in steps of 32 bytes, the last step moved back to end at pixel w - 2 (it
// recomputes a few pixels, which the source still holds). Returns the pixels done after pixel 0.
template <int N>
KZ_TARGET_AVX2 int sharpenRowAvx2(const Ipp8u* up, const Ipp8u* mid, const Ipp8u* dn, Ipp8u* d, int w) {
    constexpr int pixels = 32 / N;
    const int last = w - 1 - pixels;  // a step at pixel x reads bytes up to N (x + pixels + 1) - 1
    if (last < 1)
        return 0;
    for (int x = 1; x < last; x += pixels) {
        sharpenStepAvx2<N>(up, mid, dn, d, x * N);
    }
    sharpenStepAvx2<N>(up, mid, dn, d, last * N);
    return w - 2;
}
#undef KZ_TARGET_AVX2
#endif

template <int N>
int sharpenRowPrefix([[maybe_unused]] const Ipp8u* up, [[maybe_unused]] const Ipp8u* mid,
                     [[maybe_unused]] const Ipp8u* dn, [[maybe_unused]] Ipp8u* d, [[maybe_unused]] int w) {
#if defined(__x86_64__)
    if (useAvx2())
        return sharpenRowAvx2<N>(up, mid, dn, d, w);
#endif
    return 0;
}

// One output row from the rows above, at and below (replicated at the region's edges). Columns 0 and
// w - 1 replicate themselves; the inner loop has no branch.
template <int N, int K>
void sharpenRow(const Ipp8u* up, const Ipp8u* mid, const Ipp8u* dn, Ipp8u* d, int w) {
    auto edge = [&](int x) {
        const int l = x > 0 ? x - 1 : 0;
        const int r = x < w - 1 ? x + 1 : w - 1;
        for (int k = 0; k < K; ++k) {
            const int s = up[l * N + k] + up[x * N + k] + up[r * N + k] + mid[l * N + k] + mid[r * N + k] +
                          dn[l * N + k] + dn[x * N + k] + dn[r * N + k];
            d[x * N + k] = sharpen(mid[x * N + k], s);
        }
    };
    edge(0);
    for (int x = 1 + sharpenRowPrefix<N>(up, mid, dn, d, w); x < w - 1; ++x) {
        for (int k = 0; k < K; ++k) {
            const int a = (x - 1) * N + k, b = x * N + k, c = (x + 1) * N + k;
            const int s = up[a] + up[b] + up[c] + mid[a] + mid[c] + dn[a] + dn[b] + dn[c];
            d[b] = sharpen(mid[b], s);
        }
    }
    if (w > 1)
        edge(w - 1);
}

template <int N, int K>
IppStatus sharpenBorder(const char* name, const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep,
                        IppiSize roi, IppiMaskSize mask, IppiBorderType border, Ipp8u* buffer) {
    if (IppStatus s = enter(name))
        return s;
    if (buffer == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkPair(src, srcStep, dst, dstStep, roi))
        return s;
    if (mask != ippMskSize3x3)
        return ippStsMaskSizeErr;
    if (border != ippBorderRepl)
        return ippStsBorderErr;
    for (int y = 0; y < roi.height; ++y) {
        const Ipp8u* up = rowAt(src, srcStep, y > 0 ? y - 1 : 0);
        const Ipp8u* mid = rowAt(src, srcStep, y);
        const Ipp8u* dn = rowAt(src, srcStep, y < roi.height - 1 ? y + 1 : roi.height - 1);
        sharpenRow<N, K>(up, mid, dn, rowAt(dst, dstStep, y), roi.width);
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiFilterSharpenBorderGetBufferSize(IppiSize roiSize, IppiMaskSize maskSize,
                                               IppDataType srcDataType, IppDataType dstDataType,
                                               int numChannels, int* pBufferSize) {
    if (IppStatus s = enter("ippiFilterSharpenBorderGetBufferSize"))
        return s;
    if (pBufferSize == nullptr)
        return ippStsNullPtrErr;
    if (!positive(roiSize))
        return ippStsSizeErr;
    if (maskSize != ippMskSize3x3)
        return ippStsMaskSizeErr;
    if (srcDataType != ipp8u || dstDataType != ipp8u)
        return ippStsDataTypeErr;
    if (numChannels != 1 && numChannels != 4)
        return ippStsNumChannelsErr;
    *pBufferSize = static_cast<int>(kBlockAlign);  // the filter needs no scratch of its own
    return ippStsNoErr;
}

IppStatus ippiFilterSharpenBorder_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                         IppiSize roiSize, IppiMaskSize maskSize, IppiBorderType borderType,
                                         Ipp8u /*borderValue*/, Ipp8u* pBuffer) {
    return sharpenBorder<1, 1>("ippiFilterSharpenBorder_8u_C1R", pSrc, srcStep, pDst, dstStep, roiSize,
                               maskSize, borderType, pBuffer);
}

IppStatus ippiFilterSharpenBorder_8u_AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize, IppiMaskSize maskSize, IppiBorderType borderType,
                                          const Ipp8u* /*borderValue*/, Ipp8u* pBuffer) {
    return sharpenBorder<4, 3>("ippiFilterSharpenBorder_8u_AC4R", pSrc, srcStep, pDst, dstStep, roiSize,
                               maskSize, borderType, pBuffer);
}
