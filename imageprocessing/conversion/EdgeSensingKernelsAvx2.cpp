// AVX2 prefixes of the 8-bit edge-sensing rows: 16 pixels per step in 16-bit lanes with the integer
// arithmetic of the scalar passes; both colours of a row are computed and blended by column.
#include "imageprocessing/conversion/Avx2Pixels.h"
#include "imageprocessing/conversion/EdgeSensingRows.h"

namespace kz::demosaic {

namespace {

constexpr int kStep = 16;
constexpr int kFirst = 2;  // first interior column

using namespace avx2;

__attribute__((target("avx2"))) inline __m256i mean2(__m256i a, __m256i b) {
    return _mm256_srli_epi16(_mm256_add_epi16(a, b), 1);
}

// Division by 2 and 4 rounding towards zero, on signed 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i towardZero2(__m256i x) {
    const __m256i negative = _mm256_srai_epi16(x, 15);
    return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_and_si256(negative, _mm256_set1_epi16(1))), 1);
}
__attribute__((target("avx2"))) inline __m256i towardZero4(__m256i x) {
    const __m256i negative = _mm256_srai_epi16(x, 15);
    return _mm256_srai_epi16(_mm256_add_epi16(x, _mm256_and_si256(negative, _mm256_set1_epi16(3))), 2);
}

__attribute__((target("avx2"))) inline __m256i clamp255(__m256i x) {
    return _mm256_min_epi16(_mm256_max_epi16(x, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

// The sharpen table entries of eight Laplacians, each index limited to the table.
__attribute__((target("avx2"))) inline __m256i entries(const SharpenTable& table, __m128i laplacians) {
    const __m256i centre = _mm256_set1_epi32(int(table.count / 2) - 1);
    const __m256i last = _mm256_set1_epi32(int(table.count) - 1);
    __m256i index = _mm256_add_epi32(_mm256_cvtepi16_epi32(laplacians), centre);
    index = _mm256_min_epi32(_mm256_max_epi32(index, _mm256_setzero_si256()), last);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table.entries), index, 4);
}

__attribute__((target("avx2"))) inline __m256i lookUp(const SharpenTable& table, __m256i laplacian) {
    const __m256i low = entries(table, _mm256_castsi256_si128(laplacian));
    const __m256i high = entries(table, _mm256_extracti128_si256(laplacian, 1));
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
}

// K - G of row r - 1 + i from column c on.
__attribute__((target("avx2"))) inline __m256i difference(const RowView<uint8_t>& v, int i, int c) {
    return _mm256_sub_epi16(load16(v.s[1 + i] + c), load16(v.g[i] + c));
}

}  // namespace

__attribute__((target("avx2"))) int greenRowAvx2(const RowView<uint8_t>& v, uint8_t* green, int width,
                                                 bool evenIsGreen, bool gradient) {
    const __m256i greenMask = columnMask(evenIsGreen);
    const uint8_t* row = v.s[2];
    int c = kFirst;
    for (; c + kStep <= width - kFirst; c += kStep) {
        const __m256i own = load16(row + c);
        const __m256i l1 = load16(row + c - 1), r1 = load16(row + c + 1);
        const __m256i l2 = load16(row + c - 2), r2 = load16(row + c + 2);
        const __m256i u1 = load16(v.s[1] + c), d1 = load16(v.s[3] + c);
        const __m256i u2 = load16(v.s[0] + c), d2 = load16(v.s[4] + c);
        __m256i g;
        if (!gradient) {
            const __m256i h = _mm256_abs_epi16(_mm256_sub_epi16(mean2(l2, r2), own));
            const __m256i vert = _mm256_abs_epi16(_mm256_sub_epi16(mean2(u2, d2), own));
            const __m256i both =
                _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(l1, r1), _mm256_add_epi16(u1, d1)), 2);
            g = _mm256_blendv_epi8(both, mean2(u1, d1), _mm256_cmpgt_epi16(h, vert));
            g = _mm256_blendv_epi8(g, mean2(l1, r1), _mm256_cmpgt_epi16(vert, h));
        } else {
            const __m256i twice = _mm256_slli_epi16(own, 1);
            const __m256i dH = _mm256_sub_epi16(_mm256_sub_epi16(twice, l2), r2);
            const __m256i dV = _mm256_sub_epi16(_mm256_sub_epi16(twice, u2), d2);
            const __m256i gH =
                _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(l1, r1)), _mm256_abs_epi16(dH));
            const __m256i gV =
                _mm256_add_epi16(_mm256_abs_epi16(_mm256_sub_epi16(u1, d1)), _mm256_abs_epi16(dV));
            const __m256i alongRow = _mm256_add_epi16(mean2(l1, r1), _mm256_srai_epi16(dH, 2));
            const __m256i alongColumn = _mm256_add_epi16(mean2(u1, d1), _mm256_srai_epi16(dV, 2));
            g = _mm256_blendv_epi8(alongColumn, alongRow, _mm256_cmpgt_epi16(gV, gH));
        }
        // Green pixels keep their sample; the pack clamps the others to 0 .. 255.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(green + c),
                         pack16(_mm256_blendv_epi8(g, own, greenMask)));
    }
    return c - kFirst;
}

__attribute__((target("avx2"))) int finishRowAvx2(const RowView<uint8_t>& v, uint8_t* const out[3],
                                                  int pixelPitch, int width, bool rRow, bool evenIsGreen,
                                                  const SharpenTable* sharpen) {
    const __m256i greenMask = columnMask(evenIsGreen);
    int c = kFirst;
    for (; c + kStep <= width - kFirst; c += kStep) {
        const __m256i g = load16(v.g[1] + c), own = load16(v.s[2] + c);
        const __m256i along = clamp255(_mm256_add_epi16(
            g, towardZero2(_mm256_add_epi16(difference(v, 1, c - 1), difference(v, 1, c + 1)))));
        const __m256i across = clamp255(
            _mm256_add_epi16(g, towardZero2(_mm256_add_epi16(difference(v, 0, c), difference(v, 2, c)))));
        const __m256i diagonal = clamp255(
            _mm256_add_epi16(g, towardZero4(_mm256_add_epi16(
                                    _mm256_add_epi16(difference(v, 0, c - 1), difference(v, 0, c + 1)),
                                    _mm256_add_epi16(difference(v, 2, c - 1), difference(v, 2, c + 1))))));
        // The row's colour at its own pixels and along the row at green ones; the other colour across.
        const __m256i rowColour = _mm256_blendv_epi8(own, along, greenMask);
        const __m256i otherColour = _mm256_blendv_epi8(diagonal, across, greenMask);
        __m256i red = rRow ? rowColour : otherColour;
        __m256i blue = rRow ? otherColour : rowColour;
        __m256i green = g;
        if (sharpen != nullptr) {
            const __m256i ring =
                _mm256_add_epi16(_mm256_add_epi16(load16(v.s[2] + c - 2), load16(v.s[2] + c + 2)),
                                 _mm256_add_epi16(load16(v.s[0] + c), load16(v.s[4] + c)));
            const __m256i t =
                lookUp(*sharpen, _mm256_srai_epi16(_mm256_sub_epi16(_mm256_slli_epi16(own, 2), ring), 2));
            red = _mm256_adds_epi16(red, t);
            green = _mm256_adds_epi16(green, t);
            blue = _mm256_adds_epi16(blue, t);
        }
        storePixels(pack16(red), pack16(green), pack16(blue), out[2] + ptrdiff_t(c) * pixelPitch, pixelPitch);
    }
    return c - kFirst;
}

}  // namespace kz::demosaic
