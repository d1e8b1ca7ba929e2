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

// Ten pixels per step: each 128-bit lane swaps five whole pixels (15 bytes) and keeps its sixteenth byte,
// which is the first byte of the other lane's first pixel; the second lane is stored last.
__attribute__((target("avx2"))) int32_t swapRedBlueAvx2(uint8_t* row, int32_t width) {
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15,  //
                                           2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    int32_t x = 0;
    for (; x + 11 <= width; x += 10) {
        uint8_t* p = row + 3 * x;
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 15));
        const __m256i swapped = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), order);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(swapped));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 15), _mm256_extracti128_si256(swapped, 1));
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
