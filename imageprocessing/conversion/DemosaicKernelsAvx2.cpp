// AVX2 prefix of the 8-bit bilinear RGB row without gains: 16 pixels per step with the same integer
// arithmetic as the scalar kernel (sums in 16-bit lanes), interleaved into B, G, R or B, G, R, x.
#include "imageprocessing/conversion/DemosaicKernels.h"

#include <immintrin.h>

#include <array>

namespace kz::demosaic {

namespace {

constexpr int kStep = 16;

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

__attribute__((target("avx2"))) inline __m256i load16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

__attribute__((target("avx2"))) int rowAvx2(const uint8_t* up, const uint8_t* cur, const uint8_t* dn,
                                            int width, int phase0, uint8_t* dstRow, int pixelPitch) {
    const bool rRow = phase0 < 2;
    // Lanes holding G: the even columns when column 1 is G, else the odd ones (x starts at 1).
    const bool firstIsGreen = (((phase0 ^ 1) & 1) == (rRow ? 0 : 1));
    const __m256i evenLanes = _mm256_set1_epi32(0x0000FFFF);
    const __m256i greenMask = firstIsGreen ? evenLanes : _mm256_xor_si256(evenLanes, _mm256_set1_epi32(-1));
    const __m128i fillMask = _mm_set1_epi32(0x00FFFFFF);
    int x = 1;
    for (; x + kStep <= width - 1; x += kStep) {
        const __m256i l = load16(cur + x - 1), c = load16(cur + x), r = load16(cur + x + 1);
        const __m256i u = load16(up + x), d = load16(dn + x);
        const __m256i lr = _mm256_add_epi16(l, r), ud = _mm256_add_epi16(u, d);
        const __m256i diag =
            _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(load16(up + x - 1), load16(up + x + 1)),
                                               _mm256_add_epi16(load16(dn + x - 1), load16(dn + x + 1))),
                              2);
        const __m256i h = _mm256_srli_epi16(lr, 1), v = _mm256_srli_epi16(ud, 1);
        const __m256i cross = _mm256_srli_epi16(_mm256_add_epi16(lr, ud), 2);
        const __m256i gAtGreen = _mm256_srli_epi16(_mm256_add_epi16(diag, c), 1);
        // R row: G pixels (h, g, v), R pixels (s, cross, diag); B row: G (v, g, h), B (diag, cross, s).
        const __m256i red = _mm256_blendv_epi8(rRow ? c : diag, rRow ? h : v, greenMask);
        const __m256i green = _mm256_blendv_epi8(cross, gAtGreen, greenMask);
        const __m256i blue = _mm256_blendv_epi8(rRow ? diag : c, rRow ? v : h, greenMask);
        const __m256i rg = _mm256_permute4x64_epi64(_mm256_packus_epi16(red, green), 0xD8);
        const __m256i bb = _mm256_permute4x64_epi64(_mm256_packus_epi16(blue, blue), 0xD8);
        const __m128i r8 = _mm256_castsi256_si128(rg), g8 = _mm256_extracti128_si256(rg, 1);
        const __m128i b8 = _mm256_castsi256_si128(bb);
        uint8_t* out = dstRow + ptrdiff_t(x) * pixelPitch;
        if (pixelPitch == 3) {
            const __m128i o0 =
                _mm_or_si128(_mm_or_si128(gather<0, 0>(b8), gather<0, 1>(g8)), gather<0, 2>(r8));
            const __m128i o1 =
                _mm_or_si128(_mm_or_si128(gather<1, 0>(b8), gather<1, 1>(g8)), gather<1, 2>(r8));
            const __m128i o2 =
                _mm_or_si128(_mm_or_si128(gather<2, 0>(b8), gather<2, 1>(g8)), gather<2, 2>(r8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), o0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), o1);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32), o2);
        } else {
            // The fill byte keeps what the buffer held.
            const __m128i bgLo = _mm_unpacklo_epi8(b8, g8), bgHi = _mm_unpackhi_epi8(b8, g8);
            const __m128i rLo = _mm_unpacklo_epi8(r8, r8), rHi = _mm_unpackhi_epi8(r8, r8);
            const __m128i px[4] = {_mm_unpacklo_epi16(bgLo, rLo), _mm_unpackhi_epi16(bgLo, rLo),
                                   _mm_unpacklo_epi16(bgHi, rHi), _mm_unpackhi_epi16(bgHi, rHi)};
            for (int k = 0; k < 4; ++k) {
                __m128i* at = reinterpret_cast<__m128i*>(out + 16 * k);
                _mm_storeu_si128(at, _mm_blendv_epi8(_mm_loadu_si128(at), px[k], fillMask));
            }
        }
    }
    return x - 1;
}

bool hasAvx2() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

}  // namespace

int linearRgbRowVector(const Source<uint8_t>& src, int y, uint8_t* dstRow, int pixelPitch) {
    if ((pixelPitch != 3 && pixelPitch != 4) || !hasAvx2())
        return 0;
    const uint8_t* up = src.row(y == 0 ? 1 : y - 1);
    const uint8_t* dn = src.row(y == src.height - 1 ? src.height - 2 : y + 1);
    return rowAvx2(up, src.row(y), dn, src.width, phaseOf(src.parity, 0, y), dstRow, pixelPitch);
}

}  // namespace kz::demosaic
