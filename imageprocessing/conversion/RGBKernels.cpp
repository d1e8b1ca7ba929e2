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

}  // namespace
#endif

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
