/*
 * Expands packed 12-bit mono samples to 16-bit ones and exchanges the halves of 32-bit YUV 4:2:2
 * words in place, with the rows shared out among threads. In the V1 and V2 loops a row goes first
 * to the vector kernel, whose returned pixel count is the column where the scalar kernel takes
 * over; a count of 0 leaves it the whole row. One process-wide flag, masked by a processor test,
 * decides whether the AVX2 code is entered. The templated loop calls its reader for each pixel and
 * ignores that flag.
 */
#include "imageprocessing/conversion/ParallelConversionLoops.h"

#include "imageprocessing/conversion/ConversionSupport.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kz {

namespace conversion {

namespace {

// Asked at run time because the functions marked with the avx2 target would raise an illegal
// instruction on a processor without it.
bool cpuHasAvx2() {
#if defined(__x86_64__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

std::atomic<bool> g_vectorKernels{cpuHasAvx2()};

#if defined(__x86_64__)
// Sixteen pixels from 24 bytes: each 128-bit lane takes 12 bytes (eight pixels), the even pixel of every
// pair as the little-endian word of bytes 0-1, the odd one as that of bytes 1-2.
__attribute__((target("avx2"))) inline __m256i loadPairs(const uint8_t* p) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m256i bytes = _mm256_set_m128i(hi, lo);
    // The byte shuffle cannot cross a 128-bit lane, which is why the second load starts at byte 12
    // and both lanes use the same pattern.
    const __m256i pick = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,  //
                                          0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11);
    return _mm256_shuffle_epi8(bytes, pick);
}

template <bool V2>
__attribute__((target("avx2"))) int32_t unpackRowAvx2(const uint8_t* source, int32_t firstPixel,
                                                      uint16_t* destination, int32_t width) {
    // Start at an even pixel so that chunks begin on a byte triple; the loads read 4 bytes beyond the
    // chunk, which the margin of 20 pixels keeps inside the row.
    int32_t c = firstPixel & 1;
    // An odd start, such as row 1 of a source 641 pixels wide, leaves the whole row to the scalar
    // kernel.
    if (c != 0) {
        return 0;
    }
    const __m256i mask12 = _mm256_set1_epi16(0x0FFF);
    // Width 40 runs chunks at 0 and 16, as 36 fits and 52 does not, and returns 32; a row under 20
    // pixels returns 0.
    for (; c + 20 <= width; c += 16) {
        const int32_t n = firstPixel + c;
        const __m256i w = loadPairs(source + mono12packed::bytePosition(n));
        // For the bytes AB CD EF (hex) the even word is CDAB: V1 masks it to DAB, V2 joins AB and
        // the low digit of CD to ABD. The odd word EFCD gives EFC in both.
        const __m256i odd = _mm256_srli_epi16(w, 4);
        __m256i even;
        if constexpr (V2) {
            even = _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(w, 4), _mm256_set1_epi16(0x0FF0)),
                                   _mm256_and_si256(_mm256_srli_epi16(w, 8), _mm256_set1_epi16(0x000F)));
        } else {
            even = _mm256_and_si256(w, mask12);
        }
        // Mask 0xAA takes slots 1, 3, 5 and 7 of each lane from odd and the others from even,
        // which restores pixel order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + c), _mm256_blend_epi16(even, odd, 0xAA));
    }
    return c;
}
#endif

}  // namespace

bool vectorKernels() {
    return g_vectorKernels.load(std::memory_order_relaxed);
}
void setVectorKernels(bool enabled) {
    // A request to enable has no effect without AVX2. Relaxed order is enough because the flag
    // publishes no other data.
    g_vectorKernels.store(enabled && cpuHasAvx2(), std::memory_order_relaxed);
}

void unpackMono12PackedV1Row(const uint8_t* source, int32_t firstPixel, uint16_t* destination, int32_t from,
                             int32_t width) {
    for (int32_t c = from; c < width; ++c) {
        destination[c] = readMono12PackedV1Sample(source, firstPixel + c);
    }
}

void unpackMono12PackedV2Row(const uint8_t* source, int32_t firstPixel, uint16_t* destination, int32_t from,
                             int32_t width) {
    for (int32_t c = from; c < width; ++c) {
        destination[c] = readMono12PackedV2Sample(source, firstPixel + c);
    }
}

int32_t unpackMono12PackedV1RowVector(const uint8_t* source, int32_t firstPixel, uint16_t* destination,
                                      int32_t width) {
#if defined(__x86_64__)
    if (vectorKernels()) {
        return unpackRowAvx2<false>(source, firstPixel, destination, width);
    }
#endif
    (void)source, (void)firstPixel, (void)destination, (void)width;
    return 0;
}

int32_t unpackMono12PackedV2RowVector(const uint8_t* source, int32_t firstPixel, uint16_t* destination,
                                      int32_t width) {
#if defined(__x86_64__)
    if (vectorKernels()) {
        return unpackRowAvx2<true>(source, firstPixel, destination, width);
    }
#endif
    (void)source, (void)firstPixel, (void)destination, (void)width;
    return 0;
}

}  // namespace conversion

template <class Reader>
void unpackMono12PackedParallel(const uint8_t* source, int32_t sourceWidth, uint8_t* destination,
                                int32_t destinationPitch, int32_t width, int32_t height, Reader reader) {
    conversion::forLines(height, [&](int y) {
        auto* row =
            reinterpret_cast<uint16_t*>(destination + static_cast<std::ptrdiff_t>(destinationPitch) * y);
        const int32_t first = y * sourceWidth;
        for (int32_t c = 0; c < width; ++c) {
            row[c] = reader(source, first + c);
        }
    });
}

// The template body is visible only here, so a caller elsewhere can link only with a plain
// function pointer as reader; another reader type needs its own instantiation.
template void unpackMono12PackedParallel(const uint8_t*, int32_t, uint8_t*, int32_t, int32_t, int32_t,
                                         uint16_t (*)(const uint8_t*, int32_t));

void unpackMono12PackedV1Parallel(const uint8_t* source, int32_t sourceWidth, uint8_t* destination,
                                  int32_t destinationPitch, int32_t width, int32_t height) {
    conversion::forLines(height, [&](int y) {
        auto* row =
            reinterpret_cast<uint16_t*>(destination + static_cast<std::ptrdiff_t>(destinationPitch) * y);
        const int32_t first = y * sourceWidth;
        const int32_t done = conversion::unpackMono12PackedV1RowVector(source, first, row, width);
        conversion::unpackMono12PackedV1Row(source, first, row, done, width);
    });
}

void unpackMono12PackedV2Parallel(const uint8_t* source, int32_t sourceWidth, uint8_t* destination,
                                  int32_t destinationPitch, int32_t width, int32_t height) {
    conversion::forLines(height, [&](int y) {
        auto* row =
            reinterpret_cast<uint16_t*>(destination + static_cast<std::ptrdiff_t>(destinationPitch) * y);
        const int32_t first = y * sourceWidth;
        const int32_t done = conversion::unpackMono12PackedV2RowVector(source, first, row, width);
        conversion::unpackMono12PackedV2Row(source, first, row, done, width);
    });
}

void flipYUV422PackedParallel(uint8_t* buffer, int32_t pitch, int32_t width, int32_t height) {
    conversion::forLines(height, [&](int y) {
        uint8_t* row = buffer + static_cast<std::ptrdiff_t>(pitch) * y;
        // width counts 4-byte words, so a row spans 4 * width bytes. Bytes b0 b1 b2 b3 become b2
        // b3 b0 b1, and a second call restores them.
        for (int32_t c = 0; c < width; ++c) {
            uint32_t word;
            // Copying through memcpy keeps the access valid for a row that is not aligned to 4
            // bytes.
            std::memcpy(&word, row + 4 * c, sizeof word);
            word = (word >> 16) | (word << 16);
            std::memcpy(row + 4 * c, &word, sizeof word);
        }
    });
}

}  // namespace kz
