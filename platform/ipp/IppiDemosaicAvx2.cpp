// AVX2 prefixes of the 8-bit AHD rows with the generic form's arithmetic: integer passes in 16-bit lanes
// (16 pixels a step), CIELab and the counts in single precision (8 pixels a step) with the same order of
// operations and separately rounded products and sums.
#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/ipp/IppiDemosaicRows.h"

namespace ipp_internal::ahd {

namespace {

// Turns on AVX2 function by function, so the file needs no global AVX2 switch; callers must
// already know that the CPU supports it.
#define KZ_AVX2 __attribute__((target("avx2"))) inline

KZ_AVX2 __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
KZ_AVX2 __m256i load(const std::int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KZ_AVX2 void store(std::int16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Lanes (0xFFFF) of the green columns of a 16-pixel step starting at column x.
KZ_AVX2 __m256i greenLanes(int x, int greenPhase) {
    // The constant fills lanes 0, 2, 4 and so on. With x = 3 and greenPhase = 1 the parities agree
    // and these lanes mark columns 3, 5, 7; with x = 4 the inverted mask marks columns 5, 7, 9.
    const __m256i even = _mm256_set1_epi32(0x0000FFFF);
    return ((x ^ greenPhase) & 1) == 0 ? even : _mm256_xor_si256(even, _mm256_set1_epi32(-1));
}

KZ_AVX2 __m256i clampLanes(__m256i v, __m256i a, __m256i b) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_min_epi16(a, b)), _mm256_max_epi16(a, b));
}

// ((a + c + b) * 2 - aa - bb) >> 2 limited to the range of a and b.
KZ_AVX2 __m256i corrected(__m256i c, __m256i a, __m256i b, __m256i aa, __m256i bb) {
    // Samples of 0 .. 255 keep the intermediate values within -510 .. 1530, so 16-bit lanes cannot
    // overflow. For c = 100, a = 90, b = 110, aa = 80, bb = 100 the result is (600 - 180) >> 2 =
    // 105, which lies between a and b and stays.
    const __m256i twice = _mm256_slli_epi16(_mm256_add_epi16(_mm256_add_epi16(a, c), b), 1);
    // The shift is arithmetic because large second neighbours can make the value negative; the
    // clamp then lifts it to the smaller of a and b.
    const __m256i v = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_sub_epi16(twice, aa), bb), 2);
    return clampLanes(v, a, b);
}

constexpr int kStep16 = 16, kStep8 = 8;

// Shuffle masks taking colour c of 16 pixels into 16-byte block k of their 48 interleaved R, G, B bytes.
struct InterleaveMasks {
    alignas(16) std::uint8_t m[3][3][16];
    constexpr InterleaveMasks() : m{} {
        for (int k = 0; k < 3; ++k) {
            for (int c = 0; c < 3; ++c) {
                for (int p = 0; p < 16; ++p) {
                    // i is the byte's place among the 48. For k = 1, p = 0 it is 16, and 16 % 3 =
                    // 1, so the byte is the green of pixel 5. The index 0x80 makes the shuffle
                    // write zero, which lets the three colours of a block be merged with OR.
                    const int i = 16 * k + p;
                    m[k][c][p] = i % 3 == c ? static_cast<std::uint8_t>(i / 3) : std::uint8_t{0x80};
                }
            }
        }
    }
};
// The aligned load in pick relies on the 16-byte alignment of this table.
constexpr InterleaveMasks kInterleave;

KZ_AVX2 __m128i pick(__m128i v, int k, int c) {
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[k][c])));
}

// 16-bit lanes (0..255) packed into 16 bytes.
KZ_AVX2 __m128i packBytes(__m256i v) {
    // The pack works inside each 128-bit half and leaves the quadwords as A A B B; 0xD8 reorders
    // them to A B A B, so the lower half holds the 16 pixels in order.
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8));
}

// R, G or B of 8 pixels limited to 0 .. top and scaled.
KZ_AVX2 __m256 scaled(__m256i v, __m256i top, __m256 scale) {
    return _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), top)), scale);
}
// Sign extension keeps negative interpolation overshoot negative, so that scaled lifts it to 0.
KZ_AVX2 __m256 channel(const std::int16_t* p, __m256i top, __m256 scale) {
    return scaled(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))), top, scale);
}
KZ_AVX2 __m256 channel(const std::int32_t* p, __m256i top, __m256 scale) {
    return scaled(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), top, scale);
}

KZ_AVX2 __m256 mix(__m256 r, __m256 g, __m256 b, float kr, float kg, float kb) {
    // Float sums depend on their grouping: adding blue first or fusing a product could make the
    // columns done here differ from those the generic loop finishes.
    return _mm256_add_ps(
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kr), r), _mm256_mul_ps(_mm256_set1_ps(kg), g)),
        _mm256_mul_ps(_mm256_set1_ps(kb), b));
}

KZ_AVX2 __m256 labF(__m256 v) {
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(kLabLimit));
    const __m256i bits = _mm256_castps_si256(v);
    // Lanes at or below kLabEpsilon take the linear segment; what their cube root becomes is dropped.
    const __m256i n =
        _mm256_add_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(kExponentShift - kExponentBias));
    // Splits n into 3 q + r. For v = 0.5 the exponent is -1, n = 20, q = 220 >> 5 = 6 and r = 2;
    // the mantissa is 1, so the result is 1 * 1.5874 * 2^(6 - 7) = 0.7937, the cube root of 0.5.
    const __m256i q = _mm256_srli_epi32(_mm256_mullo_epi32(n, _mm256_set1_epi32(11)), 5);
    const __m256i r = _mm256_sub_epi32(n, _mm256_add_epi32(_mm256_add_epi32(q, q), q));
    // Putting the exponent bits of 1.0 in place of v's own leaves the mantissa as a float from 1
    // up to, but not including, 2.
    const __m256 m = _mm256_castsi256_ps(_mm256_or_si256(
        _mm256_and_si256(bits, _mm256_set1_epi32(0x007FFFFF)), _mm256_set1_epi32(0x3F800000)));
    __m256 y = _mm256_add_ps(
        _mm256_mul_ps(
            _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kCubeRootC2), m), _mm256_set1_ps(kCubeRootC1)), m),
        _mm256_set1_ps(kCubeRootC0));
    // The Newton step for y^3 = m: (2 y + m / y^2) / 3.
    y = _mm256_mul_ps(_mm256_add_ps(_mm256_add_ps(y, y), _mm256_div_ps(m, _mm256_mul_ps(y, y))),
                      _mm256_set1_ps(kThird));
    __m256 root = _mm256_blendv_ps(_mm256_set1_ps(kCubeRoots[0]), _mm256_set1_ps(kCubeRoots[1]),
                                   _mm256_castsi256_ps(_mm256_cmpeq_epi32(r, _mm256_set1_epi32(1))));
    root = _mm256_blendv_ps(root, _mm256_set1_ps(kCubeRoots[2]),
                            _mm256_castsi256_ps(_mm256_cmpeq_epi32(r, _mm256_set1_epi32(2))));
    // Builds 2^(q - 7) directly in the exponent field. This takes the added kExponentShift out
    // again, exactly so because 21 is a multiple of 3.
    const __m256 scale = _mm256_castsi256_ps(
        _mm256_slli_epi32(_mm256_add_epi32(q, _mm256_set1_epi32(kExponentBias - kExponentShift / 3)), 23));
    const __m256 cube = _mm256_mul_ps(_mm256_mul_ps(y, root), scale);
    const __m256 linear =
        _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(kLabSlope), v), _mm256_set1_ps(kLabOffset));
    return _mm256_blendv_ps(linear, cube, _mm256_cmp_ps(v, _mm256_set1_ps(kLabEpsilon), _CMP_GT_OQ));
}

KZ_AVX2 __m256 at(const float* const lab[2][3][3], int d, int c, int j, int x) {
    return _mm256_loadu_ps(lab[d][c][j] + x);
}

// |L - L'| and (a - a')^2 + (b - b')^2 between pixel x of the middle row and its neighbour (j, k).
KZ_AVX2 __m256 dl(const float* const lab[2][3][3], int d, int x, int j, int k) {
    return _mm256_and_ps(_mm256_sub_ps(at(lab, d, 0, 1, x), at(lab, d, 0, j, x + k)),
                         _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF)));
}
KZ_AVX2 __m256 dc(const float* const lab[2][3][3], int d, int x, int j, int k) {
    // The distance stays squared; homogeneityRowAvx2 builds its thresholds from the same squares,
    // so no root is needed.
    const __m256 da = _mm256_sub_ps(at(lab, d, 1, 1, x), at(lab, d, 1, j, x + k));
    const __m256 db = _mm256_sub_ps(at(lab, d, 2, 1, x), at(lab, d, 2, j, x + k));
    return _mm256_add_ps(_mm256_mul_ps(da, da), _mm256_mul_ps(db, db));
}

KZ_AVX2 __m128i bytes(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

#undef KZ_AVX2

// CIELab of 8 pixels a step, from R, G, B in 16- or 32-bit lanes.
template <class W>
__attribute__((target("avx2"))) int labRow(const W* red, const W* green, const W* blue, float* lOut,
                                           float* aOut, float* bOut, int from, int to, float scale,
                                           int maxValue) {
    const __m256i top = _mm256_set1_epi32(maxValue);
    const __m256 s = _mm256_set1_ps(scale);
    int x = from;
    // With from = 0 and to = 20 this covers columns 0 .. 15 and returns 16; with fewer than 8
    // columns nothing is written and from comes back.
    for (; x + kStep8 <= to; x += kStep8) {
        const __m256 r = channel(red + x, top, s), g = channel(green + x, top, s),
                     b = channel(blue + x, top, s);
        const __m256 fx = labF(mix(r, g, b, kXr, kXg, kXb));
        const __m256 fy = labF(mix(r, g, b, kYr, kYg, kYb));
        const __m256 fz = labF(mix(r, g, b, kZr, kZg, kZb));
        // The weights of X, Y and Z each sum to 1, so r = g = b = 1 gives fx, fy and fz near 1: L
        // is about 100, a and b about 0.
        _mm256_storeu_ps(lOut + x,
                         _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(116.0f), fy), _mm256_set1_ps(16.0f)));
        _mm256_storeu_ps(aOut + x, _mm256_mul_ps(_mm256_set1_ps(500.0f), _mm256_sub_ps(fx, fy)));
        _mm256_storeu_ps(bOut + x, _mm256_mul_ps(_mm256_set1_ps(200.0f), _mm256_sub_ps(fy, fz)));
    }
    return x;
}

}  // namespace

__attribute__((target("avx2"))) int greenRowAvx2(const std::uint8_t* const raw[5],
                                                 std::int16_t* const green[2], std::int16_t* const diff[2],
                                                 int from, int to, int greenPhase) {
    // The mask made for column from holds for the whole row, since a step of 16 columns keeps the
    // parity.
    const __m256i lanes = greenLanes(from, greenPhase);
    int x = from;
    for (; x + kStep16 <= to; x += kStep16) {
        const std::uint8_t* s = raw[2] + x;
        const __m256i c = widen(s);
        const __m256i gh = corrected(c, widen(s - 1), widen(s + 1), widen(s - 2), widen(s + 2));
        const __m256i gv =
            corrected(c, widen(raw[1] + x), widen(raw[3] + x), widen(raw[0] + x), widen(raw[4] + x));
        // At green columns the raw sample is the green of both directions, so diff is 0 there;
        // elsewhere diff is red or blue minus the estimated green, within -255 .. 255.
        const __m256i h = _mm256_blendv_epi8(gh, c, lanes), v = _mm256_blendv_epi8(gv, c, lanes);
        store(green[0] + x, h);
        store(green[1] + x, v);
        store(diff[0] + x, _mm256_sub_epi16(c, h));
        store(diff[1] + x, _mm256_sub_epi16(c, v));
    }
    return x;
}

__attribute__((target("avx2"))) int redBlueRowAvx2(const std::uint8_t* raw, const std::int16_t* green,
                                                   const std::int16_t* const diff[3], std::int16_t* rowColour,
                                                   std::int16_t* otherColour, int from, int to,
                                                   int greenPhase) {
    const __m256i lanes = greenLanes(from, greenPhase);
    int x = from;
    for (; x + kStep16 <= to; x += kStep16) {
        const __m256i g = load(green + x), own = widen(raw + x);
        // Adds a mean colour difference to green instead of averaging raw samples. The sum can
        // leave 0 .. 255: g = 200 with differences 80 and 90 gives 285, which is stored as it is.
        const __m256i along = _mm256_add_epi16(
            g, _mm256_srai_epi16(_mm256_add_epi16(load(diff[1] + x - 1), load(diff[1] + x + 1)), 1));
        const __m256i across =
            _mm256_add_epi16(g, _mm256_srai_epi16(_mm256_add_epi16(load(diff[0] + x), load(diff[2] + x)), 1));
        // The four differences are summed before the shift, so rounding happens once; the sum
        // stays within -1020 .. 1020.
        const __m256i corners =
            _mm256_add_epi16(_mm256_add_epi16(load(diff[0] + x - 1), load(diff[0] + x + 1)),
                             _mm256_add_epi16(load(diff[2] + x - 1), load(diff[2] + x + 1)));
        const __m256i diagonal = _mm256_add_epi16(g, _mm256_srai_epi16(corners, 2));
        // In a green column the row's colour lies to the left and right and the other colour above
        // and below; in the remaining columns the other colour lies on the diagonals.
        store(rowColour + x, _mm256_blendv_epi8(own, along, lanes));
        store(otherColour + x, _mm256_blendv_epi8(diagonal, across, lanes));
    }
    return x;
}

int labRowAvx2(const std::int16_t* red, const std::int16_t* green, const std::int16_t* blue, float* lOut,
               float* aOut, float* bOut, int from, int to, float scale, int maxValue) {
    return labRow(red, green, blue, lOut, aOut, bOut, from, to, scale, maxValue);
}

int labRowAvx2(const std::int32_t* red, const std::int32_t* green, const std::int32_t* blue, float* lOut,
               float* aOut, float* bOut, int from, int to, float scale, int maxValue) {
    return labRow(red, green, blue, lOut, aOut, bOut, from, to, scale, maxValue);
}

__attribute__((target("avx2"))) int homogeneityRowAvx2(const float* const lab[2][3][3],
                                                       std::uint8_t* const count[2], int from, int to) {
    int x = from;
    for (; x + kStep8 <= to; x += kStep8) {
        // Direction 0 is measured against the left and right neighbours, direction 1 against those
        // above and below. The larger of each pair counts, then the smaller of the two directions:
        // 3 and 5 against 2 and 9 give min(5, 9) = 5.
        const __m256 epsL = _mm256_min_ps(_mm256_max_ps(dl(lab, 0, x, 1, -1), dl(lab, 0, x, 1, 1)),
                                          _mm256_max_ps(dl(lab, 1, x, 0, 0), dl(lab, 1, x, 2, 0)));
        const __m256 epsC = _mm256_min_ps(_mm256_max_ps(dc(lab, 0, x, 1, -1), dc(lab, 0, x, 1, 1)),
                                          _mm256_max_ps(dc(lab, 1, x, 0, 0), dc(lab, 1, x, 2, 0)));
        for (int d = 0; d < 2; ++d) {
            __m256i n = _mm256_setzero_si256();
            for (int j = 0; j < 3; ++j) {
                for (int k = -1; k <= 1; ++k) {
                    if (j == 1 && k == 0)
                        continue;
                    const __m256 within = _mm256_and_ps(_mm256_cmp_ps(dl(lab, d, x, j, k), epsL, _CMP_LE_OQ),
                                                        _mm256_cmp_ps(dc(lab, d, x, j, k), epsC, _CMP_LE_OQ));
                    // A lane that passes both tests is all ones, which is -1 as an integer, so
                    // subtracting it adds 1.
                    n = _mm256_sub_epi32(n, _mm256_castps_si256(within));
                }
            }
            // Packing the two halves as 128-bit values keeps the eight counts in pixel order.
            const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(n), _mm256_extracti128_si256(n, 1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(count[d] + x), _mm_packus_epi16(words, words));
        }
    }
    return x;
}

__attribute__((target("avx2"))) int chooseRowAvx2(const std::uint8_t* const count[2][3],
                                                  const std::int16_t* const rgb[2][3],
                                                  const std::uint8_t* const raw[3], std::uint8_t* out,
                                                  int from, int to) {
    int x = from;
    for (; x + kStep16 <= to; x += kStep16) {
        __m128i score[2];
        for (int d = 0; d < 2; ++d) {
            __m128i sum = _mm_setzero_si128();
            for (int j = 0; j < 3; ++j) {
                const std::uint8_t* p = count[d][j] + x;
                // The loads at p - 1 and p + 1 reach one column beyond the step, so the count rows
                // need valid values on both sides.
                sum = _mm_add_epi8(sum, _mm_add_epi8(_mm_add_epi8(bytes(p - 1), bytes(p)), bytes(p + 1)));
            }
            score[d] = sum;
        }
        __m128i lo = bytes(raw[1] + x), hi = lo;
        for (int j = 0; j < 3; ++j) {
            for (int k = -1; k <= 1; ++k) {
                const __m128i v = bytes(raw[j] + x + k);
                lo = _mm_min_epu8(lo, v);
                hi = _mm_max_epu8(hi, v);
            }
        }
        // Sums of at most 72 compare as signed bytes.
        const __m256i horizontal = _mm256_cvtepi8_epi16(_mm_cmpgt_epi8(score[0], score[1]));
        // On a tie both masks are zero, so neither blend below takes effect and the mean remains.
        const __m256i vertical = _mm256_cvtepi8_epi16(_mm_cmpgt_epi8(score[1], score[0]));
        const __m256i low = _mm256_cvtepu8_epi16(lo), high = _mm256_cvtepu8_epi16(hi);
        __m128i c8[3];
        for (int c = 0; c < 3; ++c) {
            const __m256i vh = load(rgb[0][c] + x), vv = load(rgb[1][c] + x);
            __m256i v = _mm256_srai_epi16(_mm256_add_epi16(vh, vv), 1);
            v = _mm256_blendv_epi8(v, vh, horizontal);
            v = _mm256_blendv_epi8(v, vv, vertical);
            // The limits come from raw bytes, so the clamped lanes fit a byte and the pack does
            // not alter them. A value of 285 where the neighbourhood reaches 240 becomes 240.
            c8[c] = packBytes(_mm256_min_epi16(_mm256_max_epi16(v, low), high));
        }
        std::uint8_t* o = out + 3 * x;
        for (int k = 0; k < 3; ++k) {
            const __m128i block =
                _mm_or_si128(_mm_or_si128(pick(c8[0], k, 0), pick(c8[1], k, 1)), pick(c8[2], k, 2));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), block);
        }
    }
    return x;
}

}  // namespace ipp_internal::ahd
#endif
