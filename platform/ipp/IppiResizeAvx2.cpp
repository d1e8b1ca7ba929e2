// AVX2 passes of the separable resize: eight samples at a time in the generic form's order of operations.
#include "platform/ipp/IppResizeKernels.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ipp_internal {

#if defined(__x86_64__)

// The attribute lets the marked functions use AVX2 whatever instruction set the rest of the build
// targets, so they may run only on a CPU that has it. Each exported pass works in whole blocks
// from the start of the row and returns how many output samples (pixels for C3 and C4) are
// finished. The remainder, or the whole row when it is shorter than one block, is left to the
// caller.
#define KZ_TARGET_AVX2 __attribute__((target("avx2")))

namespace {

// Eight samples of 8 or 16 bits at their indices, zero-extended to 32 bits, from the 32-bit words there.
template <class T>
KZ_TARGET_AVX2 inline __m256i samplesAt(const T* src, __m256i idx) {
    // Each gather reads four bytes and the sample sits in the low ones, so the mask drops its
    // neighbours. The read therefore runs 3 bytes past an 8-bit sample and 2 past a 16-bit one,
    // and that memory must be readable even for the highest index.
    const __m256i mask = _mm256_set1_epi32(sizeof(T) == 1 ? 0xFF : 0xFFFF);
    // The gather scale is one byte, so indices of 16-bit samples are doubled into byte offsets.
    const __m256i offsets = sizeof(T) == 1 ? idx : _mm256_add_epi32(idx, idx);
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(src), offsets, 1);
    return _mm256_and_si256(words, mask);
}

// Takes the next eight indices from an array, which needs no alignment.
template <class T>
KZ_TARGET_AVX2 inline __m256i samplesAt(const T* src, const int* idx) {
    return samplesAt(src, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(idx)));
}

// The 16 source samples from at as floats, in two halves.
template <class T>
KZ_TARGET_AVX2 inline void windowOf(const T* at, __m256& lo, __m256& hi) {
    // Exactly 16 samples are read, 16 or 32 bytes, so at must have that many left in the row.
    if constexpr (sizeof(T) == 1) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        lo = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
        // The widening takes the low eight bytes only, hence the shift that brings samples 8 to 15
        // down.
        hi = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8)));
    } else {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        lo = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(words)));
        hi = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(words, 1)));
    }
}

// Samples lo[o] for o below 8, hi[o - 8] above.
KZ_TARGET_AVX2 inline __m256 fromWindow(__m256 lo, __m256 hi, __m256i o) {
    // The permute looks at the low three bits of an index only, so both halves are looked up and
    // the comparison picks one. For o = 10 the lookups give lo[2] and hi[2], and 10 > 7 selects
    // hi[2]. Offsets must lie in 0..15.
    const __m256 upper = _mm256_castsi256_ps(_mm256_cmpgt_epi32(o, _mm256_set1_epi32(7)));
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(lo, o), _mm256_permutevar8x32_ps(hi, o), upper);
}

// Computes each output as the weighted sum of Taps source samples. The tables are stored tap by
// tap: index and weight of tap k for output e are at k * stride + e. Returns the first output not
// computed, which can come well before the end of the row when a block may not be gathered.
template <class T, int Taps>
KZ_TARGET_AVX2 int horizontal(const T* src, const SampleTaps& t, int count, float* out) {
    int e = 0;
    for (; e + 8 <= count; e += 8) {
        // One entry per block of eight outputs: the start of a 16-sample window holding every
        // sample the block needs, or a negative value when the block has to gather.
        const int first = t.window[e / 8];
        // Gathers read past their samples, so they are allowed only for blocks that end within
        // t.readable. The loop stops here rather than skipping the block, because the return value
        // can only describe a finished prefix.
        if (first < 0 && e + 8 > t.readable)
            break;
        __m256 lo, hi;
        if (first >= 0)
            windowOf(src + first, lo, hi);
        const __m256i base = _mm256_set1_epi32(first);
        __m256 acc = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int k = 0; k < Taps; ++k) {
            const __m256i idx =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.idx + k * t.stride + e));
            const __m256 w = _mm256_loadu_ps(t.w + k * t.stride + e);
            // With a window, source indices become offsets from its first sample: index 105 in a
            // window from 100 is offset 5.
            const __m256 v = first >= 0 ? fromWindow(lo, hi, _mm256_sub_epi32(idx, base))
                                        : _mm256_cvtepi32_ps(samplesAt(src, idx));
            // Multiply and add stay separate, and taps are added in ascending order from zero. A
            // fused multiply-add or another order would round differently and could change the
            // last bit.
            acc = _mm256_add_ps(acc, _mm256_mul_ps(w, v));
        }
        _mm256_storeu_ps(out + e, acc);
    }
    return e;
}

// The generic form's saturateRound: the clamp to 0 (also of NaN) and to the top, then the conversion,
// which rounds half to even in the default rounding mode.
KZ_TARGET_AVX2 inline __m256i saturateRound(__m256 v, __m256 top) {
    // The operand order matters: the maximum returns its second operand when either is NaN, so NaN
    // becomes 0 only with zero in second place.
    v = _mm256_max_ps(v, _mm256_setzero_ps());
    v = _mm256_min_ps(v, top);
    // The clamp has to come first, as a float beyond the 32-bit range converts to the most
    // negative integer. Ties go to even: 2.5 gives 2 and 3.5 gives 4.
    return _mm256_cvtps_epi32(v);
}

// Blends Taps rows of horizontal results into one row of samples, 16 at a time. Each rows[j] must
// hold at least count floats.
template <class T, int Taps>
KZ_TARGET_AVX2 int vertical(const float* const* rows, const float* w, int count, T* dst) {
    __m256 wy[Taps];
    for (int j = 0; j < Taps; ++j)
        wy[j] = _mm256_set1_ps(w[j]);
    const __m256 top = _mm256_set1_ps(sizeof(T) == 1 ? 255.0f : 65535.0f);
    int e = 0;
    for (; e + 16 <= count; e += 16) {
        __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
#pragma GCC unroll 4
        for (int j = 0; j < Taps; ++j) {
            acc0 = _mm256_add_ps(acc0, _mm256_mul_ps(wy[j], _mm256_loadu_ps(rows[j] + e)));
            acc1 = _mm256_add_ps(acc1, _mm256_mul_ps(wy[j], _mm256_loadu_ps(rows[j] + e + 8)));
        }
        // Packs work per 128-bit lane; the permute puts the samples back in order.
        const __m256i words = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(saturateRound(acc0, top), saturateRound(acc1, top)), 0xD8);
        if constexpr (sizeof(T) == 1) {
            // The words are already clamped to 255, so this pack only narrows them.
            const __m128i bytes =
                _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + e), bytes);
        } else {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + e), words);
        }
    }
    return e;
}

// (s + 1 + bit 2 of s) / 4: s / 4 rounded half to even.
KZ_TARGET_AVX2 inline __m256i quarterHalfEven16(__m256i s) {
    // With s = 6 (1.5) bit 2 is set and (6 + 1 + 1) / 4 = 2; with s = 10 (2.5) it is clear and 11
    // / 4 = 2. Four bytes sum to at most 1020, far from overflowing 16 bits.
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi16(s, 2), one);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(s, one), odd), 2);
}
// The same rounding in 32 bits, since four 16-bit samples can sum to 262140.
KZ_TARGET_AVX2 inline __m256i quarterHalfEven32(__m256i s) {
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(s, 2), one);
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(s, one), odd), 2);
}

// Sums of the 16 byte pairs of 32 bytes of each row.
KZ_TARGET_AVX2 inline __m256i pairSums8u(const Ipp8u* a, const Ipp8u* b) {
    // Multiplying by one turns the multiply-add into a plain sum of neighbours. A pair reaches 510
    // at most, so its signed saturation never applies.
    const __m256i ones = _mm256_set1_epi8(1);
    const __m256i sa = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), ones);
    const __m256i sb = _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), ones);
    return _mm256_add_epi16(sa, sb);
}

// Sums of the 8 sample pairs of 16 samples of each row, in 32 bits.
KZ_TARGET_AVX2 inline __m256i pairSums16u(const Ipp16u* a, const Ipp16u* b) {
    // The even sample of each pair is masked out and the odd one shifted down, because the 16-bit
    // multiply-add would take samples from 32768 up as negative.
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
    const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
    const __m256i sa = _mm256_add_epi32(_mm256_and_si256(va, low), _mm256_srli_epi32(va, 16));
    const __m256i sb = _mm256_add_epi32(_mm256_and_si256(vb, low), _mm256_srli_epi32(vb, 16));
    return _mm256_add_epi32(sa, sb);
}

KZ_TARGET_AVX2 inline __m256i widen(const Ipp8u* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sums of the 16 samples at a and a + C of each row: of the samples of a pixel pair where i lies in the
// pair's first pixel.
template <int C>
KZ_TARGET_AVX2 inline __m128i pairSums8uPixels(const Ipp8u* a, const Ipp8u* b) {
    const __m256i s =
        _mm256_add_epi16(_mm256_add_epi16(widen(a), widen(a + C)), _mm256_add_epi16(widen(b), widen(b + C)));
    // The result is already the rounded mean, not the sum. Positions in the second pixel of a pair
    // mix two pairs and are meaningless until the caller shuffles them away.
    const __m256i r = quarterHalfEven16(s);
    return _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
}

// Halves interleaved pixels, averaging each channel over a 2 by 2 block; count and the return
// value are in pixels.
template <int C>
KZ_TARGET_AVX2 int halvePixels8u(const Ipp8u* a, const Ipp8u* b, int count, Ipp8u* dst) {
    static_assert(C == 3 || C == 4);
    // The first pixel of each pair among 16 samples: 3 pairs of 3 channels or 2 of 4.
    constexpr int kPairs = C == 3 ? 3 : 2;
    // For three channels a pair spans 6 bytes, so its first pixels start at 0, 6 and 12; for four
    // it spans 8, giving 0 and 8. An index of -1 writes zero.
    const __m128i take = C == 3 ? _mm_setr_epi8(0, 1, 2, 6, 7, 8, 12, 13, 14, -1, -1, -1, -1, -1, -1, -1)
                                : _mm_setr_epi8(0, 1, 2, 3, 8, 9, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    int x = 0;
    // The 16-byte store stays inside the row, and so the loads of 16 + C samples from 2x do.
    for (; C * x + 16 <= C * count; x += kPairs) {
        const __m128i out = _mm_shuffle_epi8(pairSums8uPixels<C>(a + 2 * C * x, b + 2 * C * x), take);
        // Only 9 or 8 of the 16 bytes are results; the next step overwrites the zeros behind them.
        // After the last step they remain: with C = 3 and count = 10 the function returns 6 and
        // bytes 18 to 24 are zero, so the remaining pixels must be written after this call, not
        // before.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + C * x), out);
    }
    return x;
}

}  // namespace

int resizeHalve8uC3Avx2(const Ipp8u* a, const Ipp8u* b, int count, Ipp8u* dst) {
    return halvePixels8u<3>(a, b, count, dst);
}
int resizeHalve8uC4Avx2(const Ipp8u* a, const Ipp8u* b, int count, Ipp8u* dst) {
    return halvePixels8u<4>(a, b, count, dst);
}

// Copies src[idx[x]] to dst[x]. There is no readable limit here as in the horizontal pass, so the
// indices covered by whole blocks must leave room for the gather's extra 3 bytes.
KZ_TARGET_AVX2 int resizeNearest8uC1Avx2(const Ipp8u* src, const int* idx, int count, Ipp8u* dst) {
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i a = _mm256_packus_epi32(samplesAt(src, idx + x), samplesAt(src, idx + x + 8));
        const __m256i b = _mm256_packus_epi32(samplesAt(src, idx + x + 16), samplesAt(src, idx + x + 24));
        // Packs work per 128-bit lane: the dwords come back in order through the permute.
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    return x;
}

KZ_TARGET_AVX2 int resizeNearest16uC1Avx2(const Ipp16u* src, const int* idx, int count, Ipp16u* dst) {
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i w = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(samplesAt(src, idx + x), samplesAt(src, idx + x + 8)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), w);
    }
    return x;
}

// Keeps samples 0, 2, 4 and so on, without an index table. The skipped sample after each kept one
// is loaded too, so src needs 2 * count readable samples.
KZ_TARGET_AVX2 int resizeNearestEverySecond8uAvx2(const Ipp8u* src, int count, Ipp8u* dst) {
    // The even-numbered byte is the low half of each 16-bit word; clearing the other half also
    // keeps the pack from saturating.
    const __m256i even = _mm256_set1_epi16(0xFF);
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x + 32));
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(_mm256_and_si256(a, even), _mm256_and_si256(b, even)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    return x;
}

KZ_TARGET_AVX2 int resizeNearestEverySecond16uAvx2(const Ipp16u* src, int count, Ipp16u* dst) {
    const __m256i even = _mm256_set1_epi32(0xFFFF);
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x + 16));
        const __m256i words = _mm256_permute4x64_epi64(
            _mm256_packus_epi32(_mm256_and_si256(a, even), _mm256_and_si256(b, even)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), words);
    }
    return x;
}

// Each output is the mean of two neighbours in row a and the two below them in row b: 1, 2, 3 and
// 4 sum to 10 and give 2. Both rows need 2 * count samples.
KZ_TARGET_AVX2 int resizeHalve8uC1Avx2(const Ipp8u* a, const Ipp8u* b, int count, Ipp8u* dst) {
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i lo = quarterHalfEven16(pairSums8u(a + 2 * x, b + 2 * x));
        const __m256i hi = quarterHalfEven16(pairSums8u(a + 2 * x + 32, b + 2 * x + 32));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), bytes);
    }
    return x;
}

KZ_TARGET_AVX2 int resizeHalve16uC1Avx2(const Ipp16u* a, const Ipp16u* b, int count, Ipp16u* dst) {
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i lo = quarterHalfEven32(pairSums16u(a + 2 * x, b + 2 * x));
        const __m256i hi = quarterHalfEven32(pairSums16u(a + 2 * x + 16, b + 2 * x + 16));
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), words);
    }
    return x;
}

// Any tap count other than 2 runs the four-tap form, so the tables must then hold four taps.
int resizeHorizontal8uAvx2(const Ipp8u* src, const SampleTaps& t, int count, float* out) {
    return t.taps == 2 ? horizontal<Ipp8u, 2>(src, t, count, out) : horizontal<Ipp8u, 4>(src, t, count, out);
}
int resizeHorizontal16uAvx2(const Ipp16u* src, const SampleTaps& t, int count, float* out) {
    return t.taps == 2 ? horizontal<Ipp16u, 2>(src, t, count, out)
                       : horizontal<Ipp16u, 4>(src, t, count, out);
}
// As in the horizontal pass, taps other than 2 means that four rows and four weights are read.
int resizeVertical8uAvx2(const float* const* rows, const float* w, int taps, int count, Ipp8u* dst) {
    return taps == 2 ? vertical<Ipp8u, 2>(rows, w, count, dst) : vertical<Ipp8u, 4>(rows, w, count, dst);
}
int resizeVertical16uAvx2(const float* const* rows, const float* w, int taps, int count, Ipp16u* dst) {
    return taps == 2 ? vertical<Ipp16u, 2>(rows, w, count, dst) : vertical<Ipp16u, 4>(rows, w, count, dst);
}

#undef KZ_TARGET_AVX2

#else

// On other processors every pass reports zero finished samples and touches nothing, so callers can
// keep the same calls and do the whole row themselves.
int resizeHorizontal8uAvx2(const Ipp8u*, const SampleTaps&, int, float*) {
    return 0;
}
int resizeHorizontal16uAvx2(const Ipp16u*, const SampleTaps&, int, float*) {
    return 0;
}
int resizeVertical8uAvx2(const float* const*, const float*, int, int, Ipp8u*) {
    return 0;
}
int resizeVertical16uAvx2(const float* const*, const float*, int, int, Ipp16u*) {
    return 0;
}
int resizeNearest8uC1Avx2(const Ipp8u*, const int*, int, Ipp8u*) {
    return 0;
}
int resizeNearest16uC1Avx2(const Ipp16u*, const int*, int, Ipp16u*) {
    return 0;
}
int resizeNearestEverySecond8uAvx2(const Ipp8u*, int, Ipp8u*) {
    return 0;
}
int resizeNearestEverySecond16uAvx2(const Ipp16u*, int, Ipp16u*) {
    return 0;
}
int resizeHalve8uC1Avx2(const Ipp8u*, const Ipp8u*, int, Ipp8u*) {
    return 0;
}
int resizeHalve16uC1Avx2(const Ipp16u*, const Ipp16u*, int, Ipp16u*) {
    return 0;
}
int resizeHalve8uC3Avx2(const Ipp8u*, const Ipp8u*, int, Ipp8u*) {
    return 0;
}
int resizeHalve8uC4Avx2(const Ipp8u*, const Ipp8u*, int, Ipp8u*) {
    return 0;
}

#endif

}  // namespace ipp_internal
