#pragma once

// Helpers of the AVX2 kernel prefixes: widening loads and the store of 16 pixels as B, G, R or B, G, R, x.
// Only for functions compiled with the avx2 target; callers check the processor first.
#include <immintrin.h>

#include <array>
#include <cstdint>

namespace kz::demosaic::avx2 {

// Whether the processor runs AVX2; asked once.
bool available();

// Shuffle masks that gather one colour (0 B, 1 G, 2 R) of 16 pixels into the 16-byte block `block` of
// their 48 interleaved bytes; 0x80 clears a byte.
constexpr std::array<uint8_t, 16> interleaveMask(int block, int colour) {
    std::array<uint8_t, 16> mask{};
    for (int p = 0; p < 16; ++p) {
        const int index = 16 * block + p;
        mask[size_t(p)] = index % 3 == colour ? uint8_t(index / 3) : uint8_t(0x80);
    }
    return mask;
}

template <int Block, int Colour>
__attribute__((target("avx2"))) inline __m128i gather(__m128i samples) {
    static constexpr std::array<uint8_t, 16> mask = interleaveMask(Block, Colour);
    return _mm_shuffle_epi8(samples, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

// 16 bytes widened to 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 16-bit lanes 0..15 packed to 16 bytes with unsigned saturation.
__attribute__((target("avx2"))) inline __m128i pack16(__m256i v) {
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
    return _mm256_castsi256_si128(packed);
}

// 16 pixels of R, G, B bytes at out, pixelPitch 3 or 4; the fourth byte of a 4-byte pixel keeps what
// the buffer held.
__attribute__((target("avx2"))) inline void storePixels(__m128i r8, __m128i g8, __m128i b8, uint8_t* out,
                                                        int pixelPitch) {
    if (pixelPitch == 3) {
        const __m128i o0 = _mm_or_si128(_mm_or_si128(gather<0, 0>(b8), gather<0, 1>(g8)), gather<0, 2>(r8));
        const __m128i o1 = _mm_or_si128(_mm_or_si128(gather<1, 0>(b8), gather<1, 1>(g8)), gather<1, 2>(r8));
        const __m128i o2 = _mm_or_si128(_mm_or_si128(gather<2, 0>(b8), gather<2, 1>(g8)), gather<2, 2>(r8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), o2);
        return;
    }
    const __m128i fillMask = _mm_set1_epi32(0x00FFFFFF);
    const __m128i bgLo = _mm_unpacklo_epi8(b8, g8), bgHi = _mm_unpackhi_epi8(b8, g8);
    const __m128i rLo = _mm_unpacklo_epi8(r8, r8), rHi = _mm_unpackhi_epi8(r8, r8);
    const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, rLo), _mm_unpackhi_epi16(bgLo, rLo),
                           _mm_unpacklo_epi16(bgHi, rHi), _mm_unpackhi_epi16(bgHi, rHi)};
    for (int k = 0; k < 4; ++k) {
        __m128i* at = reinterpret_cast<__m128i*>(out + 16 * k);
        _mm_storeu_si128(at, _mm_blendv_epi8(_mm_loadu_si128(at), px[k], fillMask));
    }
}

// The same for 8 pixels of 16-bit samples (6 bytes each): the words of colour `colour` in block `block`
// of their 48 interleaved bytes.
constexpr std::array<uint8_t, 16> interleaveMask16(int block, int colour) {
    std::array<uint8_t, 16> mask{};
    for (int p = 0; p < 16; ++p) {
        const int word = (16 * block + p) / 2;
        mask[size_t(p)] = word % 3 == colour ? uint8_t(2 * (word / 3) + (p & 1)) : uint8_t(0x80);
    }
    return mask;
}

template <int Block, int Colour>
__attribute__((target("avx2"))) inline __m128i gather16(__m128i samples) {
    static constexpr std::array<uint8_t, 16> mask = interleaveMask16(Block, Colour);
    return _mm_shuffle_epi8(samples, _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask.data())));
}

// 8 pixels of 16-bit R, G, B samples at out as B, G, R words.
__attribute__((target("avx2"))) inline void storePixels16(__m128i r, __m128i g, __m128i b, uint8_t* out) {
    const __m128i o0 = _mm_or_si128(_mm_or_si128(gather16<0, 0>(b), gather16<0, 1>(g)), gather16<0, 2>(r));
    const __m128i o1 = _mm_or_si128(_mm_or_si128(gather16<1, 0>(b), gather16<1, 1>(g)), gather16<1, 2>(r));
    const __m128i o2 = _mm_or_si128(_mm_or_si128(gather16<2, 0>(b), gather16<2, 1>(g)), gather16<2, 2>(r));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), o2);
}

// 8 words widened to 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i load8x16(const uint16_t* p) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 32-bit lanes 0..7 packed to 8 words with unsigned saturation.
__attribute__((target("avx2"))) inline __m128i pack32(__m256i v) {
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0xD8));
}

// Lanes of the even columns of a 16-pixel step (0xFFFF in lanes 0, 2, ...), or of the odd ones.
__attribute__((target("avx2"))) inline __m256i columnMask(bool even) {
    const __m256i evenLanes = _mm256_set1_epi32(0x0000FFFF);
    return even ? evenLanes : _mm256_xor_si256(evenLanes, _mm256_set1_epi32(-1));
}

// The same for 8 pixels in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i columnMask32(bool even) {
    const __m256i evenLanes = _mm256_set1_epi64x(0x00000000FFFFFFFFLL);
    return even ? evenLanes : _mm256_xor_si256(evenLanes, _mm256_set1_epi32(-1));
}

}  // namespace kz::demosaic::avx2
