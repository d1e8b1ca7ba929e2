// AVX2 prefixes of the bilinear RGB row without gains, with the integer arithmetic of the scalar kernel:
// 8-bit samples 16 pixels per step in 16-bit lanes, interleaved into B, G, R or B, G, R, x; 16-bit
// samples 8 pixels per step in 32-bit lanes, interleaved into B, G, R words.
#include "imageprocessing/conversion/DemosaicKernels.h"

#include "imageprocessing/conversion/Avx2Pixels.h"

namespace kz::demosaic {

namespace {

constexpr int kStep = 16;

using namespace avx2;

__attribute__((target("avx2"))) int rowAvx2(const uint8_t* up, const uint8_t* cur, const uint8_t* dn,
                                            int width, int phase0, uint8_t* dstRow, int pixelPitch) {
    const bool rRow = phase0 < 2;
    // Lanes holding G: the even columns when column 1 is G, else the odd ones (x starts at 1).
    const bool firstIsGreen = (((phase0 ^ 1) & 1) == (rRow ? 0 : 1));
    const __m256i greenMask = columnMask(firstIsGreen);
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
        storePixels(pack16(red), pack16(green), pack16(blue), dstRow + ptrdiff_t(x) * pixelPitch, pixelPitch);
    }
    return x - 1;
}

__attribute__((target("avx2"))) int rowAvx2(const uint16_t* up, const uint16_t* cur, const uint16_t* dn,
                                            int width, int phase0, uint8_t* dstRow) {
    constexpr int kStep16 = 8;
    const bool rRow = phase0 < 2;
    const bool firstIsGreen = (((phase0 ^ 1) & 1) == (rRow ? 0 : 1));
    const __m256i greenMask = columnMask32(firstIsGreen);
    int x = 1;
    for (; x + kStep16 <= width - 1; x += kStep16) {
        const __m256i l = load8x16(cur + x - 1), c = load8x16(cur + x), r = load8x16(cur + x + 1);
        const __m256i u = load8x16(up + x), d = load8x16(dn + x);
        const __m256i lr = _mm256_add_epi32(l, r), ud = _mm256_add_epi32(u, d);
        const __m256i diag =
            _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(load8x16(up + x - 1), load8x16(up + x + 1)),
                                               _mm256_add_epi32(load8x16(dn + x - 1), load8x16(dn + x + 1))),
                              2);
        const __m256i h = _mm256_srli_epi32(lr, 1), v = _mm256_srli_epi32(ud, 1);
        const __m256i cross = _mm256_srli_epi32(_mm256_add_epi32(lr, ud), 2);
        const __m256i gAtGreen = _mm256_srli_epi32(_mm256_add_epi32(diag, c), 1);
        const __m256i red = _mm256_blendv_epi8(rRow ? c : diag, rRow ? h : v, greenMask);
        const __m256i green = _mm256_blendv_epi8(cross, gAtGreen, greenMask);
        const __m256i blue = _mm256_blendv_epi8(rRow ? diag : c, rRow ? v : h, greenMask);
        storePixels16(pack32(red), pack32(green), pack32(blue), dstRow + ptrdiff_t(x) * 6);
    }
    return x - 1;
}

}  // namespace

bool avx2::available() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
}

int linearRgbRowVector(const Source<uint8_t>& src, int y, uint8_t* dstRow, int pixelPitch) {
    if ((pixelPitch != 3 && pixelPitch != 4) || !available())
        return 0;
    const uint8_t* up = src.row(y == 0 ? 1 : y - 1);
    const uint8_t* dn = src.row(y == src.height - 1 ? src.height - 2 : y + 1);
    return rowAvx2(up, src.row(y), dn, src.width, phaseOf(src.parity, 0, y), dstRow, pixelPitch);
}

}  // namespace kz::demosaic

namespace kz::demosaic {

int linearRgbRowVector(const Source<uint16_t>& src, int y, uint8_t* dstRow, int pixelPitch) {
    constexpr int kPixelBytes = 6;
    if (pixelPitch != kPixelBytes || !avx2::available())
        return 0;
    const uint16_t* up = src.row(y == 0 ? 1 : y - 1);
    const uint16_t* dn = src.row(y == src.height - 1 ? src.height - 2 : y + 1);
    return rowAvx2(up, src.row(y), dn, src.width, phaseOf(src.parity, 0, y), dstRow);
}

}  // namespace kz::demosaic
