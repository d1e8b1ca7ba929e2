/*
 * Mirrors images in place, with no scratch image: rows trade places, pixels reverse within a row,
 * or both at once. Each exported function fixes a sample type T, a pixel stride N and a count K of
 * samples to move, then passes its arguments to one shared template that checks them and walks the
 * rows. For one-channel 8-bit rows on an AVX2 machine, a block routine runs first and returns how
 * far it got, and the scalar loop carries on from there.
 */
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiMirror.h"

using namespace ipp_internal;

namespace {

// N is the distance between pixels in samples and K how many of them move; with N = 4 and K = 3
// the fourth sample stays where it is.
template <class T, int N, int K>
inline void swapPixel(T* a, T* b) {
    for (int k = 0; k < K; ++k) std::swap(a[k], b[k]);
}

// Pixels [from, width - from) of one row reversed in place.
template <class T, int N, int K>
void reverseRow(T* row, int from, int width) {
    // The centre pixel of an odd width stays put, and a prefix that covered the whole row (width
    // 64, from 32) gives l = 32, r = 31 and no swaps.
    for (int l = from, r = width - 1 - from; l < r; ++l, --r) swapPixel<T, N, K>(row + l * N, row + r * N);
}

// Pixel x of row a exchanged with pixel width - 1 - x of row b, for x in [from, width).
template <class T, int N, int K>
void swapReversed(T* a, T* b, int from, int width) {
    // Rows a and b must be different: on a single row each pair would be exchanged twice and end
    // up unchanged.
    for (int x = from; x < width; ++x) swapPixel<T, N, K>(a + x * N, b + (width - 1 - x) * N);
}

template <class T, int N, int K>
void swapRows(T* a, T* b, int width) {
    for (int x = 0; x < width * N; x += N) swapPixel<T, N, K>(a + x, b + x);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256i reverse32(__m256i v) {
    const __m256i rev = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11,
                                         10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    // The byte shuffle works only within 128-bit lanes, so 0x4E then exchanges the two lanes to
    // complete the reversal.
    return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, rev), 0x4E);
}

// Reverses 32-byte blocks from both ends of the row; returns the bytes done at each end.
__attribute__((target("avx2"))) int reverseRow8uAvx2(Ipp8u* row, int width) {
    int done = 0;
    // At least 64 bytes must remain, or the two blocks would overlap. Width 100 takes one step and
    // leaves bytes 32 to 67 to the scalar loop.
    while (width - 2 * done >= 64) {
        Ipp8u* left = row + done;
        Ipp8u* right = row + width - done - 32;
        // Both blocks are loaded before either store, since each store overwrites the other's
        // source.
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(left));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(right));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(left), reverse32(b));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(right), reverse32(a));
        done += 32;
    }
    return done;
}

// Byte x of row a exchanged with byte width - 1 - x of row b in 32-byte blocks; returns the bytes done.
__attribute__((target("avx2"))) int swapReversed8uAvx2(Ipp8u* a, Ipp8u* b, int width) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        Ipp8u* pa = a + x;
        // Byte x + i of a pairs with byte width - 1 - x - i of b, so b's block ends just before
        // width - x. For width 40 it covers bytes 8 to 39, leaving 7 to 0 for the scalar loop.
        Ipp8u* pb = b + width - x - 32;
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pa), reverse32(vb));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pb), reverse32(va));
    }
    return x;
}
#endif

// The result is a pixel count that equals the byte count only because N and the sample size are
// both 1; 0 leaves the whole row to the scalar loop.
template <class T, int N, int K>
int reverseRowPrefix(T* row, int width) {
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 1 && N == 1) {
        if (useAvx2()) return reverseRow8uAvx2(row, width);
    }
#endif
    (void)row;
    (void)width;
    return 0;
}

template <class T, int N, int K>
int swapReversedPrefix(T* a, T* b, int width) {
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 1 && N == 1) {
        if (useAvx2()) return swapReversed8uAvx2(a, b, width);
    }
#endif
    (void)a;
    (void)b;
    (void)width;
    return 0;
}

template <class T, int N, int K>
IppStatus mirror(const char* name, T* p, int step, IppiSize roi, IppiAxis flip) {
    if (IppStatus s = enter(name)) return s;
    if (IppStatus s = checkImage(p, step, roi)) return s;
    if (flip != ippAxsHorizontal && flip != ippAxsVertical && flip != ippAxsBoth) return ippStsMirrorFlipErr;
    const int w = roi.width;
    const int h = roi.height;
    switch (flip) {
        case ippAxsHorizontal:
            // Stopping at h / 2 keeps pairs from being swapped back; with h = 5 rows 0 and 4, then
            // 1 and 3, trade places and row 2 stays.
            for (int y = 0; y < h / 2; ++y) swapRows<T, N, K>(rowAt(p, step, y), rowAt(p, step, h - 1 - y), w);
            break;
        case ippAxsVertical:
            for (int y = 0; y < h; ++y) {
                T* row = rowAt(p, step, y);
                reverseRow<T, N, K>(row, reverseRowPrefix<T, N, K>(row, w), w);
            }
            break;
        case ippAxsBoth:
            for (int y = 0; y < h / 2; ++y) {
                T* a = rowAt(p, step, y);
                T* b = rowAt(p, step, h - 1 - y);
                swapReversed<T, N, K>(a, b, swapReversedPrefix<T, N, K>(a, b, w), w);
            }
            // The middle row of an odd height is its own partner, so it is reversed from both ends
            // instead.
            if (h % 2 == 1) {
                T* row = rowAt(p, step, h / 2);
                reverseRow<T, N, K>(row, reverseRowPrefix<T, N, K>(row, w), w);
            }
            break;
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiMirror_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip) {
    return mirror<Ipp8u, 1, 1>("ippiMirror_8u_C1IR", pSrcDst, srcDstStep, roiSize, flip);
}
IppStatus ippiMirror_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip) {
    return mirror<Ipp8u, 3, 3>("ippiMirror_8u_C3IR", pSrcDst, srcDstStep, roiSize, flip);
}
IppStatus ippiMirror_8u_C4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip) {
    return mirror<Ipp8u, 4, 4>("ippiMirror_8u_C4IR", pSrcDst, srcDstStep, roiSize, flip);
}
// The fourth sample keeps its position while the other three are mirrored, unlike the C4 variant,
// which moves all four.
IppStatus ippiMirror_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip) {
    return mirror<Ipp8u, 4, 3>("ippiMirror_8u_AC4IR", pSrcDst, srcDstStep, roiSize, flip);
}
IppStatus ippiMirror_16u_C1IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip) {
    return mirror<Ipp16u, 1, 1>("ippiMirror_16u_C1IR", pSrcDst, srcDstStep, roiSize, flip);
}
IppStatus ippiMirror_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip) {
    return mirror<Ipp16u, 3, 3>("ippiMirror_16u_C3IR", pSrcDst, srcDstStep, roiSize, flip);
}
IppStatus ippiMirror_16u_C4IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip) {
    return mirror<Ipp16u, 4, 4>("ippiMirror_16u_C4IR", pSrcDst, srcDstStep, roiSize, flip);
}
