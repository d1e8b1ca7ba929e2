// AVX2 prefixes of the edge-sensing rows, with the integer arithmetic of the scalar passes; both colours
// of a row are computed and blended by column. 8-bit samples go 16 pixels per step in 16-bit lanes,
// deeper ones 8 pixels per step in 32-bit lanes; one template serves both through its lane type.
#include "imageprocessing/conversion/Avx2Pixels.h"
#include "imageprocessing/conversion/EdgeSensingRows.h"

namespace kz::demosaic {

namespace {

using namespace avx2;

#define KZ_AVX2 __attribute__((target("avx2"))) static inline

// 16 lanes of 16 bits for 8-bit samples.
struct Lanes16 {
    using Sample = uint8_t;
    static constexpr int kCount = 16;
    KZ_AVX2 __m256i load(const uint8_t* p) { return load16(p); }
    KZ_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
    KZ_AVX2 __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
    KZ_AVX2 __m256i shr(__m256i a, int n) { return _mm256_srli_epi16(a, n); }
    KZ_AVX2 __m256i sar(__m256i a, int n) { return _mm256_srai_epi16(a, n); }
    KZ_AVX2 __m256i shl(__m256i a, int n) { return _mm256_slli_epi16(a, n); }
    KZ_AVX2 __m256i abs(__m256i a) { return _mm256_abs_epi16(a); }
    KZ_AVX2 __m256i greater(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
    KZ_AVX2 __m256i lower(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
    KZ_AVX2 __m256i upper(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
    KZ_AVX2 __m256i all(int v) { return _mm256_set1_epi16(int16_t(v)); }
    KZ_AVX2 __m256i columns(bool even) { return columnMask(even); }
    KZ_AVX2 void storeRow(uint8_t* p, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pack16(v));
    }
    KZ_AVX2 void storeDifference(int16_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    KZ_AVX2 void store(__m256i r, __m256i g, __m256i b, uint8_t* out, int pixelPitch) {
        storePixels(pack16(r), pack16(g), pack16(b), out, pixelPitch);
    }
    // The sharpen table's entries of the 16 Laplacians, each index limited to the table.
    KZ_AVX2 __m256i entries8(const SharpenTable& table, __m256i index32) {
        const __m256i last = _mm256_set1_epi32(int(table.count) - 1);
        index32 = _mm256_min_epi32(_mm256_max_epi32(index32, _mm256_setzero_si256()), last);
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table.entries), index32, 4);
    }
    KZ_AVX2 __m256i lookUp(const SharpenTable& table, __m256i laplacian) {
        const __m256i centre = _mm256_set1_epi32(int(table.count / 2) - 1);
        const __m256i low = entries8(
            table, _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(laplacian)), centre));
        const __m256i high = entries8(
            table, _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(laplacian, 1)), centre));
        return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
    }
    KZ_AVX2 __m256i addSaturated(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
};

// 8 lanes of 32 bits for 16-bit samples.
struct Lanes32 {
    using Sample = uint16_t;
    static constexpr int kCount = 8;
    KZ_AVX2 __m256i load(const uint16_t* p) { return load8x16(p); }
    KZ_AVX2 __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
    KZ_AVX2 __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
    KZ_AVX2 __m256i shr(__m256i a, int n) { return _mm256_srli_epi32(a, n); }
    KZ_AVX2 __m256i sar(__m256i a, int n) { return _mm256_srai_epi32(a, n); }
    KZ_AVX2 __m256i shl(__m256i a, int n) { return _mm256_slli_epi32(a, n); }
    KZ_AVX2 __m256i abs(__m256i a) { return _mm256_abs_epi32(a); }
    KZ_AVX2 __m256i greater(__m256i a, __m256i b) { return _mm256_cmpgt_epi32(a, b); }
    KZ_AVX2 __m256i lower(__m256i a, __m256i b) { return _mm256_min_epi32(a, b); }
    KZ_AVX2 __m256i upper(__m256i a, __m256i b) { return _mm256_max_epi32(a, b); }
    KZ_AVX2 __m256i all(int v) { return _mm256_set1_epi32(v); }
    KZ_AVX2 __m256i columns(bool even) { return columnMask32(even); }
    KZ_AVX2 void storeRow(uint16_t* p, __m256i v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), pack32(v));
    }
    KZ_AVX2 void storeDifference(int32_t* p, __m256i v) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
    KZ_AVX2 void store(__m256i r, __m256i g, __m256i b, uint8_t* out, int) {
        storePixels16(pack32(r), pack32(g), pack32(b), out);
    }
    KZ_AVX2 __m256i lookUp(const SharpenTable& table, __m256i laplacian) {
        const __m256i last = _mm256_set1_epi32(int(table.count) - 1);
        __m256i index = _mm256_add_epi32(laplacian, _mm256_set1_epi32(int(table.count / 2) - 1));
        index = _mm256_min_epi32(_mm256_max_epi32(index, _mm256_setzero_si256()), last);
        return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table.entries), index, 4);
    }
    KZ_AVX2 __m256i addSaturated(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
};

#undef KZ_AVX2

constexpr int kFirst = 2;  // first interior column

template <typename L>
__attribute__((target("avx2"))) inline __m256i mean2(__m256i a, __m256i b) {
    return L::shr(L::add(a, b), 1);
}

// Division by 2 and 4 rounding towards zero, on signed lanes.
template <typename L>
__attribute__((target("avx2"))) inline __m256i towardZero(__m256i x, int shift) {
    const __m256i negative = L::greater(_mm256_setzero_si256(), x);
    return L::sar(L::add(x, _mm256_and_si256(negative, L::all((1 << shift) - 1))), shift);
}

template <typename L>
__attribute__((target("avx2"))) inline __m256i clampTo(__m256i x, __m256i maxValue) {
    return L::lower(L::upper(x, _mm256_setzero_si256()), maxValue);
}

template <typename L>
__attribute__((target("avx2"))) inline __m256i difference(const RowView<typename L::Sample>& v, int i,
                                                          int c) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v.d[i] + c));
}

// Start columns of the steps over the interior [kFirst, end): whole steps from kFirst, then one step that
// ends at the row's end, overlapping the one before (the passes only read what they do not write, so the
// overlap writes the same values again). Every start has the column parity of kFirst; -1 ends.
int firstStep(int end, int count) {
    return kFirst + count <= end ? kFirst : -1;
}
int nextStep(int at, int end, int count) {
    const int next = at + count;
    if (next + count <= end)
        return next;
    const int last = kFirst + ((end - count - kFirst) & ~1);
    return next < end && last > at ? last : -1;
}

template <typename L>
__attribute__((target("avx2"))) int greenRow(const RowView<typename L::Sample>& v, typename L::Sample* green,
                                             typename RowView<typename L::Sample>::Difference* differences,
                                             int width, bool evenIsGreen, bool gradient, int maxValue) {
    const __m256i greenMask = L::columns(evenIsGreen);
    const __m256i top = L::all(maxValue);
    const auto* row = v.s[2];
    const int end = width - kFirst;
    int done = kFirst;
    for (int c = firstStep(end, L::kCount); c >= 0; c = nextStep(c, end, L::kCount)) {
        const __m256i own = L::load(row + c);
        const __m256i l1 = L::load(row + c - 1), r1 = L::load(row + c + 1);
        const __m256i l2 = L::load(row + c - 2), r2 = L::load(row + c + 2);
        const __m256i u1 = L::load(v.s[1] + c), d1 = L::load(v.s[3] + c);
        const __m256i u2 = L::load(v.s[0] + c), d2 = L::load(v.s[4] + c);
        __m256i g;
        if (!gradient) {
            const __m256i h = L::abs(L::sub(mean2<L>(l2, r2), own));
            const __m256i vert = L::abs(L::sub(mean2<L>(u2, d2), own));
            const __m256i both = L::shr(L::add(L::add(l1, r1), L::add(u1, d1)), 2);
            g = _mm256_blendv_epi8(both, mean2<L>(u1, d1), L::greater(h, vert));
            g = _mm256_blendv_epi8(g, mean2<L>(l1, r1), L::greater(vert, h));
        } else {
            const __m256i twice = L::shl(own, 1);
            const __m256i dH = L::sub(L::sub(twice, l2), r2);
            const __m256i dV = L::sub(L::sub(twice, u2), d2);
            const __m256i gH = L::add(L::abs(L::sub(l1, r1)), L::abs(dH));
            const __m256i gV = L::add(L::abs(L::sub(u1, d1)), L::abs(dV));
            const __m256i alongRow = L::add(mean2<L>(l1, r1), L::sar(dH, 2));
            const __m256i alongColumn = L::add(mean2<L>(u1, d1), L::sar(dV, 2));
            g = clampTo<L>(_mm256_blendv_epi8(alongColumn, alongRow, L::greater(gV, gH)), top);
        }
        const __m256i result = _mm256_blendv_epi8(g, own, greenMask);  // green pixels keep their sample
        L::storeRow(green + c, result);
        L::storeDifference(differences + c, L::sub(own, result));
        done = c + L::kCount;
    }
    return done - kFirst;
}

template <typename L>
__attribute__((target("avx2"))) int finishRow(const RowView<typename L::Sample>& v, uint8_t* const out[3],
                                              int pixelPitch, int width, bool rRow, bool evenIsGreen,
                                              const SharpenTable* sharpen, int maxValue) {
    const __m256i greenMask = L::columns(evenIsGreen);
    const __m256i top = L::all(maxValue);
    const int end = width - kFirst;
    int done = kFirst;
    for (int c = firstStep(end, L::kCount); c >= 0; c = nextStep(c, end, L::kCount)) {
        const __m256i g = L::load(v.g[1] + c), own = L::load(v.s[2] + c);
        const __m256i along = clampTo<L>(
            L::add(g, towardZero<L>(L::add(difference<L>(v, 1, c - 1), difference<L>(v, 1, c + 1)), 1)), top);
        const __m256i across = clampTo<L>(
            L::add(g, towardZero<L>(L::add(difference<L>(v, 0, c), difference<L>(v, 2, c)), 1)), top);
        const __m256i corners = L::add(L::add(difference<L>(v, 0, c - 1), difference<L>(v, 0, c + 1)),
                                       L::add(difference<L>(v, 2, c - 1), difference<L>(v, 2, c + 1)));
        const __m256i diagonal = clampTo<L>(L::add(g, towardZero<L>(corners, 2)), top);
        // The row's colour at its own pixels and along the row at green ones; the other colour across.
        const __m256i rowColour = _mm256_blendv_epi8(own, along, greenMask);
        const __m256i otherColour = _mm256_blendv_epi8(diagonal, across, greenMask);
        __m256i red = rRow ? rowColour : otherColour;
        __m256i blue = rRow ? otherColour : rowColour;
        __m256i green = g;
        if (sharpen != nullptr) {
            const __m256i ring = L::add(L::add(L::load(v.s[2] + c - 2), L::load(v.s[2] + c + 2)),
                                        L::add(L::load(v.s[0] + c), L::load(v.s[4] + c)));
            const __m256i t = L::lookUp(*sharpen, L::sar(L::sub(L::shl(own, 2), ring), 2));
            red = clampTo<L>(L::addSaturated(red, t), top);
            green = clampTo<L>(L::addSaturated(green, t), top);
            blue = clampTo<L>(L::addSaturated(blue, t), top);
        }
        L::store(red, green, blue, out[2] + ptrdiff_t(c) * pixelPitch, pixelPitch);
        done = c + L::kCount;
    }
    return done - kFirst;
}

}  // namespace

int greenRowAvx2(const RowView<uint8_t>& v, uint8_t* green, int16_t* difference, int width, bool evenIsGreen,
                 bool gradient, int maxValue) {
    return greenRow<Lanes16>(v, green, difference, width, evenIsGreen, gradient, maxValue);
}
int greenRowAvx2(const RowView<uint16_t>& v, uint16_t* green, int32_t* difference, int width,
                 bool evenIsGreen, bool gradient, int maxValue) {
    return greenRow<Lanes32>(v, green, difference, width, evenIsGreen, gradient, maxValue);
}
int finishRowAvx2(const RowView<uint8_t>& v, uint8_t* const out[3], int pixelPitch, int width, bool rRow,
                  bool evenIsGreen, const SharpenTable* sharpen, int maxValue) {
    return finishRow<Lanes16>(v, out, pixelPitch, width, rRow, evenIsGreen, sharpen, maxValue);
}
int finishRowAvx2(const RowView<uint16_t>& v, uint8_t* const out[3], int pixelPitch, int width, bool rRow,
                  bool evenIsGreen, const SharpenTable* sharpen, int maxValue) {
    return finishRow<Lanes32>(v, out, pixelPitch, width, rRow, evenIsGreen, sharpen, maxValue);
}

}  // namespace kz::demosaic
