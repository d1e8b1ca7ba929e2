// AVX2 prefixes of the edge-sensing rows, with the integer arithmetic of the scalar passes. Deeper
// samples go 8 pixels per step in 32-bit lanes, where both colours of a row are computed and blended by
// column; 8-bit samples go as column pairs (see pairs below).
#include "imageprocessing/conversion/Avx2Pixels.h"
#include "imageprocessing/conversion/EdgeSensingRows.h"

#include <array>

namespace kz::demosaic {

namespace {

using namespace avx2;

#define KZ_AVX2 __attribute__((target("avx2"))) static inline

// The sharpen table's entries of 8 indices, each limited to the table.
KZ_AVX2 __m256i entries8(const SharpenTable& table, __m256i index32) {
    const __m256i last = _mm256_set1_epi32(int(table.count) - 1);
    index32 = _mm256_min_epi32(_mm256_max_epi32(index32, _mm256_setzero_si256()), last);
    return _mm256_i32gather_epi32(reinterpret_cast<const int*>(table.entries), index32, 4);
}
// The entries of 16 Laplacians in 16-bit lanes, saturated.
KZ_AVX2 __m256i lookUp8(const SharpenTable& table, __m256i laplacian) {
    const __m256i centre = _mm256_set1_epi32(int(table.count / 2) - 1);
    const __m256i low =
        entries8(table, _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(laplacian)), centre));
    const __m256i high = entries8(
        table, _mm256_add_epi32(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(laplacian, 1)), centre));
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(low, high), 0xD8);
}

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

// 8-bit rows as 16 column pairs a step (32 pixels): a 16-bit lane holds the even column in its low
// byte and the odd one in its high byte, so a mask or a shift splits the green columns from the others,
// each colour is computed only where a column needs it, and a pack with a byte shuffle puts the pairs
// back in column order. Results are limited to 0..255 by the unsigned packs.
namespace pairs {

constexpr int kPairStep = 32;

#define KZ_AVX2 __attribute__((target("avx2"))) static inline

KZ_AVX2 __m256i load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// The even (odd = false) or odd columns of 16 pairs, as 16-bit lanes.
KZ_AVX2 __m256i half(__m256i v, bool odd) {
    return odd ? _mm256_srli_epi16(v, 8) : _mm256_and_si256(v, _mm256_set1_epi16(0x00FF));
}
// 16 lanes of even and 16 of odd columns saturated to bytes, as _mm256_packus_epi16 leaves them: per
// 128-bit half the 8 even columns, then the 8 odd ones.
KZ_AVX2 __m256i packPairs(__m256i even, __m256i odd) {
    return _mm256_packus_epi16(even, odd);
}
// The byte of column i (0..15) of a packed half.
constexpr uint8_t packedIndex(int i) {
    return uint8_t((i & 1) != 0 ? 8 + i / 2 : i / 2);
}
// Packed pairs as 32 bytes in column order.
KZ_AVX2 __m256i columnOrder(__m256i packed) {
    alignas(32) static constexpr auto kOrder = [] {
        std::array<uint8_t, 32> m{};
        for (int i = 0; i < 32; ++i)
            m[size_t(i)] = packedIndex(i % 16);
        return m;
    }();
    return _mm256_shuffle_epi8(packed, _mm256_load_si256(reinterpret_cast<const __m256i*>(kOrder.data())));
}
// Division by 2 (shift 1) or 4 (shift 2) rounding towards zero.
KZ_AVX2 __m256i towardZero(__m256i x, int shift) {
    const __m256i negative = _mm256_srli_epi16(_mm256_srai_epi16(x, 15), 16 - shift);
    return _mm256_srai_epi16(_mm256_add_epi16(x, negative), shift);
}
KZ_AVX2 __m256i mean2(__m256i a, __m256i b) {
    return _mm256_srli_epi16(_mm256_add_epi16(a, b), 1);
}
KZ_AVX2 __m256i clamp255(__m256i v) {
    return _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}
// The differences of 16 column pairs.
KZ_AVX2 __m256i pairs16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Colour `colour` of packed pairs into 16-byte block `block` of each half's 48 bytes of B, G, R pixels:
// the interleaving shuffle of column-ordered bytes composed with the column order.
KZ_AVX2 __m256i pickColour(__m256i packed, int block, int colour) {
    alignas(32) static constexpr auto kMasks = [] {
        std::array<std::array<uint8_t, 32>, 9> m{};
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) {
                const auto lane = interleaveMask(k, c);
                for (int i = 0; i < 16; ++i) {
                    const uint8_t from = lane[size_t(i)];
                    const uint8_t index = (from & 0x80) != 0 ? from : packedIndex(from);
                    m[size_t(3 * k + c)][size_t(i)] = m[size_t(3 * k + c)][size_t(16 + i)] = index;
                }
            }
        return m;
    }();
    return _mm256_shuffle_epi8(
        packed,
        _mm256_load_si256(reinterpret_cast<const __m256i*>(kMasks[size_t(3 * block + colour)].data())));
}
// 32 pixels of R, G, B from packed pairs at out, pixelPitch 3 or 4 (the fourth byte kept).
KZ_AVX2 void storePixels32(__m256i r, __m256i g, __m256i b, uint8_t* out, int pixelPitch) {
    if (pixelPitch != 3) {
        r = columnOrder(r), g = columnOrder(g), b = columnOrder(b);
        storePixels(_mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b), out,
                    pixelPitch);
        storePixels(_mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1),
                    _mm256_extracti128_si256(b, 1), out + 16 * pixelPitch, pixelPitch);
        return;
    }
    __m256i o[3];
    for (int k = 0; k < 3; ++k)
        o[k] =
            _mm256_or_si256(_mm256_or_si256(pickColour(b, k, 0), pickColour(g, k, 1)), pickColour(r, k, 2));
    __m256i* at = reinterpret_cast<__m256i*>(out);
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(o[0], o[1], 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(o[2], o[0], 0x30));
    _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(o[1], o[2], 0x31));
}

// A colour's lanes of the green columns and of the other ones as packed pairs.
KZ_AVX2 __m256i pack(const __m256i (&lanes)[2], bool greenOdd) {
    return greenOdd ? packPairs(lanes[1], lanes[0]) : packPairs(lanes[0], lanes[1]);
}

#undef KZ_AVX2

__attribute__((target("avx2"))) int greenRow(const RowView<uint8_t>& v, uint8_t* green, int16_t* differences,
                                             int width, bool evenIsGreen, bool gradient) {
    const bool greenOdd = !evenIsGreen, otherOdd = evenIsGreen;
    const int end = width - kFirst;
    int done = kFirst;
    for (int c = firstStep(end, kPairStep); c >= 0; c = nextStep(c, end, kPairStep)) {
        const uint8_t* row = v.s[2] + c;
        const __m256i here = load(row), left = load(row - 2), right = load(row + 2);
        const __m256i own = half(here, otherOdd);
        const __m256i l2 = half(left, otherOdd), r2 = half(right, otherOdd);
        // The green neighbours in the row: the pair's own and the next one's, or the previous one's.
        const __m256i l1 = otherOdd ? half(here, false) : half(left, true);
        const __m256i r1 = otherOdd ? half(right, false) : half(here, true);
        const __m256i u1 = half(load(v.s[1] + c), otherOdd), d1 = half(load(v.s[3] + c), otherOdd);
        const __m256i u2 = half(load(v.s[0] + c), otherOdd), d2 = half(load(v.s[4] + c), otherOdd);
        __m256i g;
        if (!gradient) {
            const __m256i h = _mm256_abs_epi16(_mm256_sub_epi16(mean2(l2, r2), own));
            const __m256i vert = _mm256_abs_epi16(_mm256_sub_epi16(mean2(u2, d2), own));
            const __m256i rowSum = _mm256_add_epi16(l1, r1), columnSum = _mm256_add_epi16(u1, d1);
            const __m256i both = _mm256_srli_epi16(_mm256_add_epi16(rowSum, columnSum), 2);
            g = _mm256_blendv_epi8(both, _mm256_srli_epi16(columnSum, 1), _mm256_cmpgt_epi16(h, vert));
            g = _mm256_blendv_epi8(g, _mm256_srli_epi16(rowSum, 1), _mm256_cmpgt_epi16(vert, h));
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
            g = clamp255(_mm256_blendv_epi8(alongColumn, alongRow, _mm256_cmpgt_epi16(gV, gH)));
        }
        const __m256i greens = half(here, greenOdd);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(green + c),
                            columnOrder(otherOdd ? packPairs(greens, g) : packPairs(g, greens)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(differences + c / 2), _mm256_sub_epi16(own, g));
        done = c + kPairStep;
    }
    return done - kFirst;
}

__attribute__((target("avx2"))) int finishRow(const RowView<uint8_t>& v, uint8_t* const out[3],
                                              int pixelPitch, int width, bool rRow, bool evenIsGreen,
                                              const SharpenTable* sharpen) {
    const bool greenOdd = !evenIsGreen, otherOdd = evenIsGreen;
    // The other colour's neighbours of a green column lie in its pair and the previous one (green even)
    // or the next one; in the rows above and below the other way round.
    const ptrdiff_t rowSide = greenOdd ? 1 : -1, crossSide = -rowSide;
    const int end = width - kFirst;
    int done = kFirst;
    for (int c = firstStep(end, kPairStep); c >= 0; c = nextStep(c, end, kPairStep)) {
        const __m256i here = load(v.s[2] + c);
        const __m256i ownGreen = half(here, greenOdd), ownOther = half(here, otherOdd);
        const __m256i g = half(load(v.g[1] + c), otherOdd);
        const ptrdiff_t pair = c / 2;
        const __m256i rowDiff = _mm256_add_epi16(pairs16(v.d[1] + pair), pairs16(v.d[1] + pair + rowSide));
        const __m256i up = pairs16(v.d[0] + pair), down = pairs16(v.d[2] + pair);
        const __m256i corners = _mm256_add_epi16(_mm256_add_epi16(up, pairs16(v.d[0] + pair + crossSide)),
                                                 _mm256_add_epi16(down, pairs16(v.d[2] + pair + crossSide)));
        __m256i along = _mm256_add_epi16(ownGreen, towardZero(rowDiff, 1));
        __m256i across = _mm256_add_epi16(ownGreen, towardZero(_mm256_add_epi16(up, down), 1));
        __m256i diagonal = _mm256_add_epi16(g, towardZero(corners, 2));
        // Per colour the lanes of the green columns and of the other ones.
        __m256i rowColour[2] = {along, ownOther}, otherColour[2] = {across, diagonal},
                greenColour[2] = {ownGreen, g};
        if (sharpen != nullptr) {
            const __m256i left = load(v.s[2] + c - 2), right = load(v.s[2] + c + 2);
            const __m256i top = load(v.s[0] + c), bottom = load(v.s[4] + c);
            for (int k = 0; k < 2; ++k) {
                const bool odd = k == 0 ? greenOdd : otherOdd;
                const __m256i ring = _mm256_add_epi16(_mm256_add_epi16(half(left, odd), half(right, odd)),
                                                      _mm256_add_epi16(half(top, odd), half(bottom, odd)));
                const __m256i laplacian =
                    _mm256_srai_epi16(_mm256_sub_epi16(_mm256_slli_epi16(half(here, odd), 2), ring), 2);
                const __m256i t = lookUp8(*sharpen, laplacian);
                rowColour[k] = _mm256_adds_epi16(clamp255(rowColour[k]), t);
                otherColour[k] = _mm256_adds_epi16(clamp255(otherColour[k]), t);
                greenColour[k] = _mm256_adds_epi16(greenColour[k], t);
            }
        }
        const __m256i rowBytes = pack(rowColour, greenOdd), otherBytes = pack(otherColour, greenOdd);
        storePixels32(rRow ? rowBytes : otherBytes, pack(greenColour, greenOdd), rRow ? otherBytes : rowBytes,
                      out[2] + ptrdiff_t(c) * pixelPitch, pixelPitch);
        done = c + kPairStep;
    }
    return done - kFirst;
}

}  // namespace pairs

}  // namespace

int greenRowAvx2(const RowView<uint8_t>& v, uint8_t* green, int16_t* difference, int width, bool evenIsGreen,
                 bool gradient, int) {
    return pairs::greenRow(v, green, difference, width, evenIsGreen, gradient);
}
int greenRowAvx2(const RowView<uint16_t>& v, uint16_t* green, int32_t* difference, int width,
                 bool evenIsGreen, bool gradient, int maxValue) {
    return greenRow<Lanes32>(v, green, difference, width, evenIsGreen, gradient, maxValue);
}
int finishRowAvx2(const RowView<uint8_t>& v, uint8_t* const out[3], int pixelPitch, int width, bool rRow,
                  bool evenIsGreen, const SharpenTable* sharpen, int) {
    return pairs::finishRow(v, out, pixelPitch, width, rRow, evenIsGreen, sharpen);
}
int finishRowAvx2(const RowView<uint16_t>& v, uint8_t* const out[3], int pixelPitch, int width, bool rRow,
                  bool evenIsGreen, const SharpenTable* sharpen, int maxValue) {
    return finishRow<Lanes32>(v, out, pixelPitch, width, rRow, evenIsGreen, sharpen, maxValue);
}

}  // namespace kz::demosaic
