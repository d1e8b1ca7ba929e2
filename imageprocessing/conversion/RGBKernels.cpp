#include "imageprocessing/conversion/RGBKernels.h"

#include "imageprocessing/conversion/ParallelConversionLoops.h"

#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kz::conversion {

void swapRedBlueRow(uint8_t* row, int32_t from, int32_t width) {
    for (int32_t x = from; x < width; ++x) {
        std::swap(row[3 * x], row[3 * x + 2]);
    }
}

#if defined(__x86_64__)
namespace {

// Sixteen pixels (48 bytes, three vectors) per step, with no overlap between steps: output byte j of a
// step is input byte 3 (j / 3) + 2 - j % 3. Mask [o][i] picks, for output vector o, the bytes that come
// from input vector i (0x80 elsewhere, which the shuffle turns into 0).
struct SwapMasks {
    alignas(16) uint8_t bytes[3][3][16];
    SwapMasks() {
        for (int o = 0; o < 3; ++o) {
            for (int i = 0; i < 3; ++i) {
                for (int b = 0; b < 16; ++b) {
                    const int j = 16 * o + b;
                    const int from = 3 * (j / 3) + 2 - j % 3;
                    bytes[o][i][b] = static_cast<uint8_t>(from / 16 == i ? from % 16 : 0x80);
                }
            }
        }
    }
};

const SwapMasks kSwapMasks;

__attribute__((target("avx2"))) int32_t swapRedBlueAvx2(uint8_t* row, int32_t width) {
    __m128i m[3][3];
    for (int o = 0; o < 3; ++o) {
        for (int i = 0; i < 3; ++i)
            m[o][i] = _mm_load_si128(reinterpret_cast<const __m128i*>(kSwapMasks.bytes[o][i]));
    }
    int32_t x = 0;
    for (; x + 16 <= width; x += 16) {
        __m128i* p = reinterpret_cast<__m128i*>(row + 3 * x);
        const __m128i a = _mm_loadu_si128(p), b = _mm_loadu_si128(p + 1), c = _mm_loadu_si128(p + 2);
        // Output vector 0 needs nothing of c, vector 2 nothing of a.
        _mm_storeu_si128(p, _mm_or_si128(_mm_shuffle_epi8(a, m[0][0]), _mm_shuffle_epi8(b, m[0][1])));
        _mm_storeu_si128(
            p + 1, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[1][0]), _mm_shuffle_epi8(b, m[1][1])),
                                _mm_shuffle_epi8(c, m[1][2])));
        _mm_storeu_si128(p + 2, _mm_or_si128(_mm_shuffle_epi8(b, m[2][1]), _mm_shuffle_epi8(c, m[2][2])));
    }
    return x;
}

// Byte masks that interleave three 16-byte planes into 48 bytes of three-byte pixels: mask [o][c] picks
// for output vector o the bytes of plane c (pixel index, or 0x80 for a byte of another plane).
struct InterleaveMasks {
    alignas(16) uint8_t bytes[3][3][16];
    InterleaveMasks() {
        for (int o = 0; o < 3; ++o) {
            for (int c = 0; c < 3; ++c) {
                for (int b = 0; b < 16; ++b) {
                    const int j = 16 * o + b;
                    bytes[o][c][b] = static_cast<uint8_t>(j % 3 == c ? j / 3 : 0x80);
                }
            }
        }
    }
};

const InterleaveMasks kInterleaveMasks;

// Integer form of the kit's per-pixel definition. With cu = U - 128 and cv = V - 128 the exact values are
// R = y + 114 cv / 100, G = y - (394 cu + 581 cv) / 1000 and B = y + 254 cu / 125; their fractions are
// multiples of 1/50, 1/1000 and 1/125, far above the rounding of the double products, so truncating the
// doubles gives y plus the floor of the chroma term wherever that term is not a whole non-zero number.
// Where it is, the rounding of the doubles decides: the R and B cases (cv = +-50 or +-100, cu = +-125) are
// corrected below; a chunk with a whole G term is computed with the definition itself, in doubles. The
// test over every Y, U and V holds the two forms together.
__attribute__((target("avx2"))) inline __m256i floorOf(__m256i numerator, float scale) {
    return _mm256_cvtps_epi32(
        _mm256_floor_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(numerator), _mm256_set1_ps(scale))));
}

// Lanes whose G term is a whole non-zero number.
__attribute__((target("avx2"))) inline __m256i wholeGreenTerm(__m256i numerator) {
    const __m256 value = _mm256_mul_ps(_mm256_cvtepi32_ps(numerator), _mm256_set1_ps(0.001f));
    const __m256 whole = _mm256_round_ps(value, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 distance = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(value, whole));
    // Other fractions are at least 0.001 from a whole number; the float error stays below 0.00002.
    const __m256 near = _mm256_cmp_ps(distance, _mm256_set1_ps(1e-4f), _CMP_LT_OQ);
    const __m256 nonZero = _mm256_cmp_ps(value, _mm256_setzero_ps(), _CMP_NEQ_OQ);
    return _mm256_castps_si256(_mm256_and_ps(near, nonZero));
}

// Each pair's term twice, as the 16-bit lanes of its two pixels.
__attribute__((target("avx2"))) inline __m256i perPixel(__m256i term) {
    return _mm256_or_si256(_mm256_and_si256(term, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(term, 16));
}

__attribute__((target("avx2"))) inline __m128i toBytes(__m256i lanes) {
    return _mm_packus_epi16(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
}

// Sixteen 16-bit lanes as four vectors of four doubles.
__attribute__((target("avx2"))) inline void toDoubles(__m256i lanes, __m256d out[4]) {
    const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(lanes));
    const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(lanes, 1));
    out[0] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(low));
    out[1] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(low, 1));
    out[2] = _mm256_cvtepi32_pd(_mm256_castsi256_si128(high));
    out[3] = _mm256_cvtepi32_pd(_mm256_extracti128_si256(high, 1));
}

// trunc, limited to 0 ... 255, as 32-bit integers.
__attribute__((target("avx2"))) inline __m128i truncToByteRange(__m256d value) {
    const __m256d t = _mm256_round_pd(value, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(t, _mm256_setzero_pd()), _mm256_set1_pd(255.0)));
}

__attribute__((target("avx2"))) inline __m128i packBytes(const __m128i v[4]) {
    return _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
}

// The kit's definition itself, in doubles with the same operations in the same order, for the chunks
// whose chroma terms are whole numbers.
__attribute__((target("avx2"))) void yuv422ToRgbDouble(__m256i luma, __m256i cuPixels, __m256i cvPixels,
                                                       __m128i& r8, __m128i& g8, __m128i& b8) {
    __m256d y[4], cu[4], cv[4];
    toDoubles(luma, y);
    toDoubles(cuPixels, cu);
    toDoubles(cvPixels, cv);
    __m128i r[4], g[4], b[4];
    for (int i = 0; i < 4; ++i) {
        r[i] = truncToByteRange(_mm256_add_pd(_mm256_mul_pd(cv[i], _mm256_set1_pd(1.14)), y[i]));
        g[i] =
            truncToByteRange(_mm256_sub_pd(_mm256_sub_pd(y[i], _mm256_mul_pd(cu[i], _mm256_set1_pd(0.394))),
                                           _mm256_mul_pd(cv[i], _mm256_set1_pd(0.581))));
        b[i] = truncToByteRange(_mm256_add_pd(_mm256_mul_pd(cu[i], _mm256_set1_pd(2.032)), y[i]));
    }
    r8 = packBytes(r);
    g8 = packBytes(g);
    b8 = packBytes(b);
}

__attribute__((target("avx2"))) int32_t yuv422ToRgbAvx2(const uint8_t* source, uint8_t* destination,
                                                        int32_t width, bool bgrOrder) {
    // An odd row leaves its last pair and the lone pixel to the kit.
    const int32_t end = (width & 1) != 0 ? width - 3 : width;
    __m128i m[3][3];
    for (int o = 0; o < 3; ++o) {
        for (int c = 0; c < 3; ++c) {
            m[o][c] = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleaveMasks.bytes[o][c]));
        }
    }
    // Words of (U, V) for each pair, less the neutral value, times (factor for U, factor for V).
    const __m256i blueRedFactors = _mm256_set1_epi32((114 << 16) | 254);
    const __m256i blueRedReciprocals = _mm256_set1_epi32((20972 << 16) | 16777);
    const __m256i greenFactors =
        _mm256_set1_epi32(static_cast<int32_t>((uint32_t(-581) << 16) | uint16_t(-394)));
    const __m256i neutral = _mm256_set1_epi16(128);
    int32_t x = 0;
    for (; x + 16 <= end; x += 16) {
        const uint8_t* s = source + 2 * x;
        const __m256i yuyv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i chroma = _mm256_sub_epi16(_mm256_srli_epi16(yuyv, 8), neutral);
        // B and R terms in 16 bits: floor(n / 125) and floor(n / 100) as (n * m) >> 21, exact but for the
        // whole terms, where the B form gives n - 1 for positive and the R form n - 1 for negative n.
        const __m256i products = _mm256_mullo_epi16(chroma, blueRedFactors);
        const __m256i blueRed = _mm256_srai_epi16(_mm256_mulhi_epi16(products, blueRedReciprocals), 5);
        const __m256i greenN = _mm256_madd_epi16(chroma, greenFactors);
        const __m256i g = floorOf(greenN, 0.001f);
        const __m256i luma = _mm256_and_si256(yuyv, _mm256_set1_epi16(0x00FF));
        const __m256i cvPixels = perPixel(_mm256_srai_epi32(chroma, 16));
        // The whole R terms: cv = -50 and -100 take one more; cv = 50 below Y 8 and 100 below Y 15 one less,
        // where the double sum stays under the whole number (up to 64 and 128).
        const __m256i redMore = _mm256_or_si256(_mm256_cmpeq_epi16(cvPixels, _mm256_set1_epi16(-50)),
                                                _mm256_cmpeq_epi16(cvPixels, _mm256_set1_epi16(-100)));
        const __m256i redLess =
            _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi16(cvPixels, _mm256_set1_epi16(50)),
                                             _mm256_cmpgt_epi16(_mm256_set1_epi16(8), luma)),
                            _mm256_and_si256(_mm256_cmpeq_epi16(cvPixels, _mm256_set1_epi16(100)),
                                             _mm256_cmpgt_epi16(_mm256_set1_epi16(15), luma)));
        const __m256i redPixels =
            _mm256_or_si256(_mm256_srli_epi32(blueRed, 16),
                            _mm256_and_si256(blueRed, _mm256_set1_epi32(int32_t(0xFFFF0000u))));
        // The whole B term of cu = 125 is exact in the doubles: one more than the 16-bit form.
        const __m256i cuPixels = perPixel(_mm256_srai_epi32(_mm256_slli_epi32(chroma, 16), 16));
        const __m256i blueMore = _mm256_cmpeq_epi16(cuPixels, _mm256_set1_epi16(125));
        __m128i r8, g8, b8;
        const __m256i greenWhole = wholeGreenTerm(greenN);
        if (_mm256_testz_si256(greenWhole, greenWhole)) {
            r8 = toBytes(
                _mm256_add_epi16(_mm256_sub_epi16(_mm256_add_epi16(luma, redPixels), redMore), redLess));
            g8 = toBytes(_mm256_add_epi16(luma, perPixel(g)));
            b8 = toBytes(_mm256_sub_epi16(_mm256_add_epi16(luma, perPixel(blueRed)), blueMore));
        } else {
            yuv422ToRgbDouble(luma, cuPixels, cvPixels, r8, g8, b8);
        }
        const __m128i first = bgrOrder ? b8 : r8, third = bgrOrder ? r8 : b8;
        __m128i* d = reinterpret_cast<__m128i*>(destination + 3 * x);
        for (int o = 0; o < 3; ++o) {
            _mm_storeu_si128(d + o, _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(first, m[o][0]),
                                                              _mm_shuffle_epi8(g8, m[o][1])),
                                                 _mm_shuffle_epi8(third, m[o][2])));
        }
    }
    return x;
}

__attribute__((target("avx2"))) int32_t flipYUV422Avx2(uint8_t* row, int32_t pairs) {
    const __m256i order = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14,  //
                                           1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    int32_t k = 0;
    for (; k + 8 <= pairs; k += 8) {
        __m256i* p = reinterpret_cast<__m256i*>(row + 4 * k);
        _mm256_storeu_si256(p, _mm256_shuffle_epi8(_mm256_loadu_si256(p), order));
    }
    return k;
}

}  // namespace
#endif

int32_t flipYUV422RowVector(uint8_t* row, int32_t pairs) {
#if defined(__x86_64__)
    if (vectorKernels()) {
        return flipYUV422Avx2(row, pairs);
    }
#endif
    (void)row, (void)pairs;
    return 0;
}

int32_t yuv422ToRgbRowVector(const uint8_t* source, uint8_t* destination, int32_t width, bool bgrOrder) {
#if defined(__x86_64__)
    if (vectorKernels()) {
        return yuv422ToRgbAvx2(source, destination, width, bgrOrder);
    }
#endif
    (void)source, (void)destination, (void)width, (void)bgrOrder;
    return 0;
}

int32_t swapRedBlueRowVector(uint8_t* row, int32_t width) {
#if defined(__x86_64__)
    if (vectorKernels()) {
        return swapRedBlueAvx2(row, width);
    }
#endif
    (void)row, (void)width;
    return 0;
}

}  // namespace kz::conversion
