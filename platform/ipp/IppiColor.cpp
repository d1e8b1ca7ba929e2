/*
 * Converts 8-bit and 16-bit images, row by row, through a 3x4 colour matrix, to gray, between RGB
 * and YUV or packed and planar 4:2:2, and from HLS to BGR. The public functions are thin: they
 * check arguments here or through shared helpers, then run one small pixel formula over each row,
 * with pointer-and-stride views letting packed and planar layouts share the same loops. The matrix
 * path for packed pixels decides once per image whether sums need limiting, offers each row to a
 * vector routine that reports how many pixels it finished, and leaves the rest to the scalar loop.
 * Vector and scalar results have to agree bit for bit, so the order of float operations is part of
 * the contract. The data defined here and shared between calls is constant.
 */
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiColor.h"

using namespace ipp_internal;

namespace {

// ---- colour twist ----

template <class T>
inline T twistChannel(const float* t, float c0, float c1, float c2) {
    // The grouping is fixed: float addition is not associative, and the vector sums use these same
    // parentheses so that a row gives the same bytes on whichever path it takes. t[3] is the
    // constant term and is added last.
    return saturateRound<T>(((t[0] * c0 + t[1] * c1) + t[2] * c2) + t[3]);
}

#if defined(__x86_64__)
// The vectorised twists keep the generic form's order of operations and roundings: products and sums in
// single precision (the kit builds without contraction into fused multiply-adds), then the conversion, which
// rounds half to even, and signed-then-unsigned packs that saturate to 0..255. Where a sum may leave the
// range of exact conversion (Clamp), it is first limited to 255 as in the generic form; a negative value or
// NaN converts to the most negative integer and so becomes 0 there too.

#define KZ_TARGET_AVX2 __attribute__((target("avx2")))

// The constants of one row of the AVX2 twist.
struct Twist256 {
    // Indexed as output channel, then input channel; column 3 holds the constant term. Each
    // register repeats a single coefficient in all eight lanes.
    __m256 m[3][4];
    __m256 top;
    __m256i take[3];    // channel c of the four pixels of each 128-bit lane, zero-extended to 32 bits
    __m256i interleave; // the packed results (per lane channel 0, 1, 2, 2 of four pixels) back in pixel order
};

// Eight pixels on their way through the AVX2 twist: the loaded bytes, their channels as floats, then the
// sums.
struct Pixels256 {
    // Kept beside the floats because the four-byte store takes the fourth byte of each pixel from
    // here, after the colour channels have been replaced.
    __m256i raw;
    __m256 c[3];
};

// Eight pixels at p; reads 32 bytes.
template <int N>
KZ_TARGET_AVX2 inline Pixels256 twistLoad8uAvx2(const Twist256& k, const Ipp8u* p) {
    // Both branches end with one channel value per 32-bit integer, already zero-extended, so the
    // signed conversion to float is exact for 0..255.
    Pixels256 px;
    px.raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    if constexpr (N == 3) {
        // 12 bytes (pixels 0-3) into the low lane, the next 12 (pixels 4-7) into the high one.
        const __m256i lanes = _mm256_permutevar8x32_epi32(px.raw, _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0));
#pragma GCC unroll 3
        // The byte shuffle cannot cross 128-bit lanes, which is why the twelve bytes of pixels 4-7
        // were moved into the high lane first.
        for (int i = 0; i < 3; ++i)
            px.c[i] = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(lanes, k.take[i]));
    } else {
        // A four-byte pixel is already one 32-bit integer, so channel c needs only a shift by 8 *
        // c and a mask, with no shuffle.
        const __m256i low = _mm256_set1_epi32(0xFF);
        px.c[0] = _mm256_cvtepi32_ps(_mm256_and_si256(px.raw, low));
        px.c[1] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px.raw, 8), low));
        px.c[2] = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(px.raw, 16), low));
    }
    return px;
}

// The three output channels in place of the input ones.
template <bool Clamp>
KZ_TARGET_AVX2 inline void twistSums8uAvx2(const Twist256& k, Pixels256& px) {
    // The results go to a separate array because each output row reads all three input channels;
    // writing px.c[0] inside the loop would feed a finished output into the next row's sum.
    __m256 sums[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        // Mirrors twistChannel: the first two products are added, then the third, then the
        // constant. Regrouping would change the rounding and part from the scalar path. In the
        // limiting form below, v has to stay the second operand of the minimum, since that operand
        // is the one returned for a NaN; swapped, a NaN would become 255 instead of 0.
        __m256 v = _mm256_add_ps(_mm256_mul_ps(k.m[r][0], px.c[0]), _mm256_mul_ps(k.m[r][1], px.c[1]));
        v = _mm256_add_ps(_mm256_add_ps(v, _mm256_mul_ps(k.m[r][2], px.c[2])), k.m[r][3]);
        if constexpr (Clamp)
            v = _mm256_min_ps(k.top, v);
        sums[r] = v;
    }
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r)
        px.c[r] = sums[r];
}

// The sums as bytes at p; writes 24 bytes (N = 3) or 32 bytes keeping the fourth byte of every pixel (N = 4).
template <int N>
KZ_TARGET_AVX2 inline void twistStore8uAvx2(const Twist256& k, const Pixels256& px, Ipp8u* p) {
    __m256i out[3];
#pragma GCC unroll 3
    // Narrows in two stages. Within each lane the 16-bit pack gives four values of channel 0, then
    // four of channel 1, and the second pack appends channel 2 twice as filler. Byte 4 * c + i of
    // a lane is therefore channel c of its pixel i, which is the layout k.interleave expects.
    for (int r = 0; r < 3; ++r)
        out[r] = _mm256_cvtps_epi32(px.c[r]);
    const __m256i bytes = _mm256_shuffle_epi8(
        _mm256_packus_epi16(_mm256_packs_epi32(out[0], out[1]), _mm256_packs_epi32(out[2], out[2])),
        k.interleave);
    if constexpr (N == 3) {
        // Each lane holds twelve useful bytes followed by four zeros. Moving 32-bit words 0, 1, 2,
        // 4, 5, 6 to the front makes 24 contiguous bytes, stored as 16 and then 8 so that the
        // pixels after this group are not overwritten.
        const __m256i packed = _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm256_extracti128_si256(packed, 1));
    } else {
        // k.interleave left zero in the fourth byte of each pixel for N = 4, so an OR is enough to
        // put the original byte back.
        const __m256i keep = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_or_si256(bytes, _mm256_and_si256(px.raw, keep)));
    }
}

template <int N, bool Clamp>
KZ_TARGET_AVX2 inline void twistStep8uAvx2(const Twist256& k, Ipp8u* p) {
    // Load, sum and store of a single group, for places where no neighbouring group is in flight.
    Pixels256 px = twistLoad8uAvx2<N>(k, p);
    twistSums8uAvx2<Clamp>(k, px);
    twistStore8uAvx2<N>(k, px, p);
}

// The whole row, eight pixels a step; the last few pixels in a copy where the loads may run on. Each step
// loads the pixels two steps ahead and sums those one step ahead before it stores its own: one step's chain
// of shuffles, conversions and dependent sums is long, and the processor's window alone does not keep enough
// steps in flight. The loads ahead read no byte an earlier store wrote: each store ends where the next step's
// pixels begin.
template <int N, bool Clamp>
KZ_TARGET_AVX2 void twistRow8uAvx2(Ipp8u* row, int width, const Twist256& k) {
    // The three-byte form loads 32 bytes for 24: inside the row up to here.
    const int last = N == 3 ? width - 11 : width - 8;
    // The bound above comes from 3 * x + 32 <= 3 * width, that is x <= width - 11 in whole pixels.
    // The four-byte form loads exactly the 32 bytes it stores, so width - 8 is enough there. For
    // narrow rows last is negative and both loops are skipped.
    int x = 0;
    // The staggered loop needs two full groups to start, at pixels 0 and 8. On each pass summed
    // holds the finished sums of pixels x to x + 7 and loaded the untouched channels of x + 8 to x
    // + 15. For N = 3 and width 40, last is 29: passes run at x = 0 and 8, the drain below stores
    // 16 and 24, and x ends at 32 with eight pixels left for the copy.
    if (last >= 8) {
        Pixels256 summed = twistLoad8uAvx2<N>(k, row);
        twistSums8uAvx2<Clamp>(k, summed);
        Pixels256 loaded = twistLoad8uAvx2<N>(k, row + 8 * N);
        // The load comes before the store because it reads past the group being written. The sums
        // of loaded must also be finished before it moves into summed, or raw channels would be
        // stored as results.
        for (; x + 16 <= last; x += 8) {
            const Pixels256 next = twistLoad8uAvx2<N>(k, row + (x + 16) * N);
            twistSums8uAvx2<Clamp>(k, loaded);
            twistStore8uAvx2<N>(k, summed, row + x * N);
            summed = loaded;
            loaded = next;
        }
        // Drains the two groups still in flight; loaded has not been summed yet. Afterwards x is
        // beyond last, so the single-step loop below does nothing.
        twistSums8uAvx2<Clamp>(k, loaded);
        twistStore8uAvx2<N>(k, summed, row + x * N);
        twistStore8uAvx2<N>(k, loaded, row + (x + 8) * N);
        x += 16;
    }
    // Runs at most once, for a row with room for one full load but not for two groups: last lies
    // in 0..7 then, and x = 8 ends it.
    for (; x <= last; x += 8)
        twistStep8uAvx2<N, Clamp>(k, row + x * N);
    if (x < width) {
        // At most ten pixels remain for N = 3 (30 bytes, two steps) and seven for N = 4 (28 bytes,
        // one step). The second three-byte step loads from offset 24 up to byte 56, which the
        // 80-byte buffer holds.
        alignas(32) Ipp8u rest[2 * 8 * N + 32];
        const size_t bytes = static_cast<size_t>(width - x) * N;
        std::memcpy(rest, row + x * N, bytes);
        for (size_t done = 0; done < bytes; done += 8 * N)
            twistStep8uAvx2<N, Clamp>(k, rest + done);
        // Only the row's own bytes go back; whatever the steps produced beyond them in the copy is
        // dropped, so bytes after the last pixel keep their values.
        std::memcpy(row + x * N, rest, bytes);
    }
}

template <int N>
KZ_TARGET_AVX2 int twistRow8uAvx2(Ipp8u* row, int width, const float (*t)[4], bool clamp) {
    // The constants are spread into registers here, once per row, and the flag becomes a template
    // argument so that the pixel loop carries no test for it.
    Twist256 k;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) k.m[r][c] = _mm256_set1_ps(t[r][c]);
    }
    k.top = _mm256_set1_ps(255.0f);
    for (int c = 0; c < 3; ++c) {
        const char b = static_cast<char>(c);
        // A selector of -1 writes a zero byte, which does the zero extension. For c = 1 the
        // integers of a lane receive bytes 1, 4, 7 and 10, channel 1 of its four pixels. Only the
        // three-byte load uses these selectors.
        k.take[c] = _mm256_setr_epi8(b, -1, -1, -1, b + 3, -1, -1, -1, b + 6, -1, -1, -1, b + 9, -1, -1, -1, b, -1, -1,
                                     -1, b + 3, -1, -1, -1, b + 6, -1, -1, -1, b + 9, -1, -1, -1);
    }
    k.interleave = N == 3 ? _mm256_setr_epi8(0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1, 0, 4, 8, 1, 5, 9, 2,
                                             6, 10, 3, 7, 11, -1, -1, -1, -1)
                          : _mm256_setr_epi8(0, 4, 8, -1, 1, 5, 9, -1, 2, 6, 10, -1, 3, 7, 11, -1, 0, 4, 8, -1, 1, 5,
                                             9, -1, 2, 6, 10, -1, 3, 7, 11, -1);
    if (clamp) {
        twistRow8uAvx2<N, true>(row, width, k);
    } else {
        twistRow8uAvx2<N, false>(row, width, k);
    }
    return width;
}
#undef KZ_TARGET_AVX2

// GCC 12 warns about the undefined start value inside its own AVX-512 intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Byte permutes of the AVX-512 twist: take[c] brings channel c of pixel i to byte 0 of int i; put brings
// the packed results (lane k: channel 0, 1, 2, 2 of pixels 4k to 4k + 3) back into pixel order.
template <int N>
struct Twist512Tables {
    alignas(64) Ipp8u take[3][64];
    alignas(64) Ipp8u put[64];
};

template <int N>
constexpr Twist512Tables<N> makeTwist512Tables() {
    // Built at compile time, once for each pixel size.
    Twist512Tables<N> t{};
    for (int i = 0; i < 64; ++i) {
        // The four bytes of integer i / 4 all get the same source index; the load's mask keeps
        // only the lowest of them. For N = 3 and c = 2, bytes 4 to 7 hold 3 * 1 + 2 = 5, the third
        // channel of pixel 1.
        for (int c = 0; c < 3; ++c) t.take[c][i] = static_cast<Ipp8u>(N * (i / 4) + c);
        const int pixel = i / N, channel = i % N;
        // Inverts the layout left by the packs. For N = 3, output byte 14 is channel 2 of pixel 4,
        // found at 16 * 1 + 4 * 2 + 0 = 24. Entries from byte 48 on run past pixel 15 and may
        // exceed 63; the permute uses only their low six bits and the three-byte store never
        // writes those bytes. The fourth channel's 0 is a placeholder, replaced by the blend in
        // the store.
        t.put[i] = static_cast<Ipp8u>(channel == 3 ? 0 : 16 * (pixel / 4) + 4 * channel + pixel % 4);
    }
    return t;
}

template <int N>
constexpr Twist512Tables<N> twist512Tables = makeTwist512Tables<N>();

#define KZ_TARGET_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The constants of one row of the AVX-512 twist.
struct Twist512 {
    __m512 m[3][4];
    __m512 top;
    __m512i take[3];
    __m512i put;
};

// Sixteen pixels on their way through the AVX-512 twist, as in the AVX2 form.
struct Pixels512 {
    __m512i raw;
    __m512 c[3];
};

// Sixteen pixels at p, with byte permutes across the whole register; reads 64 bytes.
template <int N>
KZ_TARGET_AVX512 inline Pixels512 twistLoad8uAvx512(const Twist512& k, const Ipp8u* p) {
    // One bit in four, selecting byte 0 of each 32-bit integer. The masked permute zeroes the
    // other three bytes, so each sample arrives zero-extended.
    constexpr __mmask64 firstBytes = 0x1111111111111111ull;
    Pixels512 px;
    px.raw = _mm512_loadu_si512(p);
#pragma GCC unroll 3
    for (int i = 0; i < 3; ++i) {
        px.c[i] = _mm512_cvtepi32_ps(_mm512_maskz_permutexvar_epi8(firstBytes, k.take[i], px.raw));
    }
    return px;
}

template <bool Clamp>
KZ_TARGET_AVX512 inline void twistSums8uAvx512(const Twist512& k, Pixels512& px) {
    // As in the AVX2 form, the inputs stay intact until all three sums exist, and v is the second
    // operand of the minimum so that a NaN passes through to the conversion.
    __m512 sums[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        __m512 v = _mm512_add_ps(_mm512_mul_ps(k.m[r][0], px.c[0]), _mm512_mul_ps(k.m[r][1], px.c[1]));
        v = _mm512_add_ps(_mm512_add_ps(v, _mm512_mul_ps(k.m[r][2], px.c[2])), k.m[r][3]);
        if constexpr (Clamp) {
            v = _mm512_min_ps(k.top, v);
        }
        sums[r] = v;
    }
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        px.c[r] = sums[r];
    }
}

// Writes 48 bytes (N = 3) or 64 bytes keeping the fourth byte of every pixel (N = 4).
template <int N>
KZ_TARGET_AVX512 inline void twistStore8uAvx512(const Twist512& k, const Pixels512& px, Ipp8u* p) {
    __m512i out[3];
#pragma GCC unroll 3
    for (int r = 0; r < 3; ++r) {
        out[r] = _mm512_cvtps_epi32(px.c[r]);
    }
    // The packs work within 128-bit lanes, but this permute crosses the whole register, so a
    // single step restores pixel order and closes the gaps that the AVX2 form needs a second
    // permute for.
    const __m512i bytes = _mm512_permutexvar_epi8(
        k.put, _mm512_packus_epi16(_mm512_packs_epi32(out[0], out[1]), _mm512_packs_epi32(out[2], out[2])));
    if constexpr (N == 3) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm512_castsi512_si128(bytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16), _mm512_extracti32x4_epi32(bytes, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 32), _mm512_extracti32x4_epi32(bytes, 2));
    } else {
        // The top bit of each group of four: those bytes come from the loaded pixels and the other
        // three from the new colours.
        constexpr __mmask64 fourthBytes = 0x8888888888888888ull;
        _mm512_storeu_si512(p, _mm512_mask_blend_epi8(fourthBytes, bytes, px.raw));
    }
}

template <int N, bool Clamp>
KZ_TARGET_AVX512 inline void twistStep8uAvx512(const Twist512& k, Ipp8u* p) {
    Pixels512 px = twistLoad8uAvx512<N>(k, p);
    twistSums8uAvx512<Clamp>(k, px);
    twistStore8uAvx512<N>(k, px, p);
}

// The whole row, sixteen pixels a step, with the loads and sums ahead of the AVX2 form; the last few pixels
// in a copy where the loads may run on.
template <int N, bool Clamp>
KZ_TARGET_AVX512 void twistRow8uAvx512(Ipp8u* row, int width, const Twist512& k) {
    // The three-byte form loads 64 bytes for 48: inside the row up to here.
    const int last = N == 3 ? width - 22 : width - 16;
    // From 3 * x + 64 <= 3 * width, the last three-byte load may start at width - 22; the
    // four-byte form loads no more than it stores and may go on to width - 16.
    int x = 0;
    // Same staggering as the eight-pixel loop, with groups at 0 and 16 to start. For N = 4 and
    // width 64, last is 48: passes run at x = 0 and 16, the drain stores 32 and 48, and x ends at
    // 64 with nothing left.
    if (last >= 16) {
        Pixels512 summed = twistLoad8uAvx512<N>(k, row);
        twistSums8uAvx512<Clamp>(k, summed);
        Pixels512 loaded = twistLoad8uAvx512<N>(k, row + 16 * N);
        for (; x + 32 <= last; x += 16) {
            const Pixels512 next = twistLoad8uAvx512<N>(k, row + (x + 32) * N);
            twistSums8uAvx512<Clamp>(k, loaded);
            twistStore8uAvx512<N>(k, summed, row + x * N);
            summed = loaded;
            loaded = next;
        }
        twistSums8uAvx512<Clamp>(k, loaded);
        twistStore8uAvx512<N>(k, summed, row + x * N);
        twistStore8uAvx512<N>(k, loaded, row + (x + 16) * N);
        x += 32;
    }
    for (; x <= last; x += 16) {
        twistStep8uAvx512<N, Clamp>(k, row + x * N);
    }
    if (x < width) {
        // Up to 21 three-byte pixels can remain, 63 bytes in two steps; the second loads from
        // offset 48 up to byte 112 of the 160. For N = 4 at most 15 pixels remain, which is one
        // step.
        alignas(64) Ipp8u rest[2 * 16 * N + 64];
        const size_t bytes = static_cast<size_t>(width - x) * N;
        std::memcpy(rest, row + x * N, bytes);
        for (size_t done = 0; done < bytes; done += 16 * N) {
            twistStep8uAvx512<N, Clamp>(k, rest + done);
        }
        std::memcpy(row + x * N, rest, bytes);
    }
}

template <int N>
KZ_TARGET_AVX512 int twistRow8uAvx512(Ipp8u* row, int width, const float (*t)[4], bool clamp) {
    Twist512 k;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) k.m[r][c] = _mm512_set1_ps(t[r][c]);
    }
    k.top = _mm512_set1_ps(255.0f);
    const Twist512Tables<N>& tables = twist512Tables<N>;
    // The aligned loads rely on the alignas(64) of the table members.
    for (int c = 0; c < 3; ++c) k.take[c] = _mm512_load_si512(tables.take[c]);
    k.put = _mm512_load_si512(tables.put);
    if (clamp) {
        twistRow8uAvx512<N, true>(row, width, k);
    } else {
        twistRow8uAvx512<N, false>(row, width, k);
    }
    return width;
}
#undef KZ_TARGET_AVX512
#pragma GCC diagnostic pop
#endif

// Whether a sum can leave the range where the conversion to 32-bit integers is exact; inside it the packs
// alone saturate as the generic form's clamp does. Non-finite coefficients always take the clamp.
inline bool twistNeedsClamp(const float (*t)[4]) {
    for (int r = 0; r < 3; ++r) {
        // Largest magnitude the row can reach with samples of 0..255: the absolute constant plus
        // 255 times each absolute coefficient. The limit is 2^30, half the range of a 32-bit
        // integer, which leaves ample room for single-precision rounding. Coefficients of 1, 1, 1
        // with constant 0 give 765, so no clamp is needed.
        double bound = std::fabs(double(t[r][3]));
        for (int c = 0; c < 3; ++c) bound += 255.0 * std::fabs(double(t[r][c]));
        // Written as a negated "less than" because a comparison with NaN is false; testing bound
        // >= limit would let a NaN coefficient through without the clamp.
        if (!(bound < 1073741824.0)) return true;  // also NaN
    }
    return false;
}

// Returns how many leading pixels it has already converted, so the caller starts its scalar loop
// there: the full width from a vector routine, 0 otherwise. The wider instruction set is tried
// first, and 16-bit samples always go to the scalar loop.
template <class T, int N>
int twistRowPrefix(T* row, int width, const float (*t)[4], bool clamp) {
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 1) {
        if (useAvx512Vbmi()) return twistRow8uAvx512<N>(row, width, t, clamp);
        if (useAvx2()) return twistRow8uAvx2<N>(row, width, t, clamp);
    }
#endif
    (void)row;
    (void)width;
    (void)t;
    (void)clamp;
    return 0;
}

template <class T, int N>
IppStatus twistPacked(const char* name, T* p, int step, IppiSize roi, const Ipp32f twist[3][4]) {
    if (IppStatus s = enter(name)) return s;
    if (twist == nullptr) return ippStsNullPtrErr;
    if (IppStatus s = checkImage(p, step, roi)) return s;
    // A local copy keeps the coefficients fixed for the whole image, whatever memory the pixel
    // writes touch.
    float t[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) t[r][c] = twist[r][c];
    }
    const bool clamp = twistNeedsClamp(t);
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(p, step, y);
        for (int x = twistRowPrefix<T, N>(d, roi.width, t, clamp); x < roi.width; ++x) {
            // All three samples are read before any is written, since the conversion is in place
            // and each output depends on all of them. With N = 4 the fourth sample is never
            // touched.
            const float c0 = d[x * N], c1 = d[x * N + 1], c2 = d[x * N + 2];
            d[x * N] = twistChannel<T>(t[0], c0, c1, c2);
            d[x * N + 1] = twistChannel<T>(t[1], c0, c1, c2);
            d[x * N + 2] = twistChannel<T>(t[2], c0, c1, c2);
        }
    }
    return ippStsNoErr;
}

// ---- YUV pixel definitions ----

template <class T>
inline T clampTrunc(double v, int max) {
    // Truncates toward zero first and limits afterwards, so -0.9 becomes 0 and 255.9 becomes 255.
    // There is no rounding to nearest, unlike saturateRound.
    const double t = std::trunc(v);
    return static_cast<T>(t < 0 ? 0 : (t > max ? max : t));
}

struct Yuv {
    Ipp8u y, u, v;
};

inline Yuv rgbToYuv(int r, int g, int b) {
    const double yd = (g * 0.587 + r * 0.299) + b * 0.114;
    Yuv out;
    out.u = clampTrunc<Ipp8u>(128 + std::trunc((b - yd) * 0.492), 255);
    out.v = clampTrunc<Ipp8u>(128 + std::trunc((r - yd) * 0.877), 255);
    out.y = clampTrunc<Ipp8u>(yd, 255);
    return out;
}

// With u = v = 128 the three outputs equal y. Truncation and limiting make the round trip lossy:
// the (76, 91, 255) obtained from pure red comes back as (220, 16, 0).
inline void yuvToRgb(int y, int u, int v, Ipp8u* r, Ipp8u* g, Ipp8u* b) {
    const double cu = u - 128;
    const double cv = v - 128;
    *r = clampTrunc<Ipp8u>(cv * 1.14 + y, 255);
    *g = clampTrunc<Ipp8u>((y - cu * 0.394) - cv * 0.581, 255);
    *b = clampTrunc<Ipp8u>(cu * 2.032 + y, 255);
}

// Source of R, G, B samples: packed (one pointer, pixel stride 3) or planar (three pointers).
struct RgbRow {
    // For packed input the pointers are the same row shifted by 0, 1 and 2 bytes, so one index
    // formula, x * stride, serves both layouts.
    const Ipp8u* p[3];
    int stride;
    int r(int x) const { return p[0][x * stride]; }
    int g(int x) const { return p[1][x * stride]; }
    int b(int x) const { return p[2][x * stride]; }
};

// One row to 4:2:2: Y at full width; chroma per pair through emit(pair, u, v); a lone last pixel hands
// its own U to lone(u).
template <class EmitY, class EmitPair, class EmitLone>
void rowTo422(const RgbRow& s, int width, EmitY&& emitY, EmitPair&& emitPair, EmitLone&& emitLone) {
    // Takes whole pairs only; a row of width 1 skips the loop and goes straight to the lone pixel.
    for (int x = 0; x + 1 < width; x += 2) {
        const Yuv a = rgbToYuv(s.r(x), s.g(x), s.b(x));
        const Yuv b = rgbToYuv(s.r(x + 1), s.g(x + 1), s.b(x + 1));
        emitY(x, a.y);
        emitY(x + 1, b.y);
        // Chroma is averaged after each pixel's own conversion and clamping, and the integer
        // division rounds down: 91 and 92 give 91.
        emitPair(x / 2, static_cast<Ipp8u>((a.u + b.u) / 2), static_cast<Ipp8u>((a.v + b.v) / 2));
    }
    // The lone pixel's V is computed but not passed on; the callback decides whether its U has a
    // place in the output.
    if (width % 2 == 1) {
        const Yuv a = rgbToYuv(s.r(width - 1), s.g(width - 1), s.b(width - 1));
        emitY(width - 1, a.y);
        emitLone(a.u);
    }
}

// Chroma of pixel x of a 4:2:2 row whose chroma planes hold width / 2 samples.
inline int pairOf(int x, int width) {
    // For width 5, pixels 0 to 4 map to pairs 0, 0, 1, 1, 1. For width 1 there is no pair at all
    // and the result is -1, so callers have to test for a negative index before reading chroma.
    const int pair = x / 2;
    return pair < width / 2 ? pair : pair - 1;  // the lone pixel of an odd row: the pair before it
}

// The chroma value that means no colour difference, used where a one-pixel row has no chroma
// sample to borrow.
inline constexpr Ipp8u kNeutral = 128;

// The array pointer is tested first, so its elements are read only when it exists.
bool anyNull3(const void* const* p) { return p == nullptr || p[0] == nullptr || p[1] == nullptr || p[2] == nullptr; }

// A null array is reported before any step value is read; zero and negative steps are both
// refused.
IppStatus checkSteps3(const int* steps) {
    if (steps == nullptr) return ippStsNullPtrErr;
    return (steps[0] <= 0 || steps[1] <= 0 || steps[2] <= 0) ? ippStsStepErr : ippStsNoErr;
}

template <class T, int N>
IppStatus rgbToGray(const char* name, const T* src, int srcStep, T* dst, int dstStep, IppiSize roi) {
    const int w = roi.width;
    return forEachRowPair(name, src, srcStep, dst, dstStep, roi, [w](const T* s, T* d) {
        for (int x = 0; x < w; ++x) {
            // The weights add up to 1000, so equal channels come back unchanged. Even with 16-bit
            // samples the sum is at most 65535 * 1000 = 65,535,000, which fits in 32 bits.
            const Ipp32u sum = 299u * s[x * N] + 587u * s[x * N + 1] + 114u * s[x * N + 2];
            const Ipp32u q = sum / 1000u;
            const Ipp32u r = sum - q * 1000u;
            // Rounds to nearest with ties to even, in integers only. (0, 0, 250) gives 28500: q is
            // 28, r is 500, q is even, so 28 stays. A 16-bit (0, 0, 750) gives 85500, where q = 85
            // is odd and becomes 86.
            d[x] = static_cast<T>(q + ((r > 500u) | ((r == 500u) & (q & 1u))));
        }
    });
}

// ---- HLS ----

inline double hlsComponent(double m1, double m2, double hue) {
    // One correction each way is enough, since the caller passes a hue of 0..360 shifted by at
    // most 120, so -120..480. A hue of exactly 360 wraps to 0.
    if (hue < 0) hue += 360.0;
    if (hue >= 360.0) hue -= 360.0;
    // The component climbs from m1 to m2 over the first 60 degrees, holds m2 up to 180, falls back
    // by 240 and stays at m1 for the rest of the circle.
    if (hue < 60.0) return m1 + (m2 - m1) * hue / 60.0;
    if (hue < 180.0) return m2;
    if (hue < 240.0) return m1 + (m2 - m1) * (240.0 - hue) / 60.0;
    return m1;
}

}  // namespace

IppStatus ippiColorTwist32f_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const Ipp32f twist[3][4]) {
    return twistPacked<Ipp8u, 3>("ippiColorTwist32f_8u_C3IR", pSrcDst, srcDstStep, roiSize, twist);
}
IppStatus ippiColorTwist32f_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const Ipp32f twist[3][4]) {
    return twistPacked<Ipp8u, 4>("ippiColorTwist32f_8u_AC4IR", pSrcDst, srcDstStep, roiSize, twist);
}
IppStatus ippiColorTwist32f_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                                     const Ipp32f twist[3][4]) {
    return twistPacked<Ipp16u, 3>("ippiColorTwist32f_16u_C3IR", pSrcDst, srcDstStep, roiSize, twist);
}

IppStatus ippiColorTwist32f_8u_IP3R(Ipp8u* const pSrcDst[3], int srcDstStep, IppiSize roiSize,
                                    const Ipp32f twist[3][4]) {
    if (IppStatus s = enter("ippiColorTwist32f_8u_IP3R")) return s;
    // The planes share one step and one size, so checkImage is given plane 0 only; the other two
    // pointers are covered by the null test here.
    if (twist == nullptr || anyNull3(reinterpret_cast<const void* const*>(pSrcDst))) return ippStsNullPtrErr;
    if (IppStatus s = checkImage(pSrcDst[0], srcDstStep, roiSize)) return s;
    float t[3][4];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) t[r][c] = twist[r][c];
    }
    for (int y = 0; y < roiSize.height; ++y) {
        Ipp8u* p0 = rowAt(pSrcDst[0], srcDstStep, y);
        Ipp8u* p1 = rowAt(pSrcDst[1], srcDstStep, y);
        Ipp8u* p2 = rowAt(pSrcDst[2], srcDstStep, y);
        for (int x = 0; x < roiSize.width; ++x) {
            // Samples are read from all three planes before the first write, because the planes
            // are both source and destination.
            const float c0 = p0[x], c1 = p1[x], c2 = p2[x];
            p0[x] = twistChannel<Ipp8u>(t[0], c0, c1, c2);
            p1[x] = twistChannel<Ipp8u>(t[1], c0, c1, c2);
            p2[x] = twistChannel<Ipp8u>(t[2], c0, c1, c2);
        }
    }
    return ippStsNoErr;
}

IppStatus ippiRGBToGray_8u_C3C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return rgbToGray<Ipp8u, 3>("ippiRGBToGray_8u_C3C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
// The fourth source channel is skipped over and has no effect on the result.
IppStatus ippiRGBToGray_8u_AC4C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return rgbToGray<Ipp8u, 4>("ippiRGBToGray_8u_AC4C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiRGBToGray_16u_C3C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return rgbToGray<Ipp16u, 3>("ippiRGBToGray_16u_C3C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}

IppStatus ippiRGBToYUV_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    const int w = roiSize.width;
    return forEachRowPair("ippiRGBToYUV_8u_C3R", pSrc, srcStep, pDst, dstStep, roiSize,
                          [w](const Ipp8u* s, Ipp8u* d) {
                              for (int x = 0; x < w; ++x) {
                                  const Yuv v = rgbToYuv(s[3 * x], s[3 * x + 1], s[3 * x + 2]);
                                  d[3 * x] = v.y;
                                  d[3 * x + 1] = v.u;
                                  d[3 * x + 2] = v.v;
                              }
                          });
}

IppStatus ippiYUVToRGB_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    const int w = roiSize.width;
    return forEachRowPair("ippiYUVToRGB_8u_C3R", pSrc, srcStep, pDst, dstStep, roiSize,
                          [w](const Ipp8u* s, Ipp8u* d) {
                              for (int x = 0; x < w; ++x) {
                                  yuvToRgb(s[3 * x], s[3 * x + 1], s[3 * x + 2], d + 3 * x, d + 3 * x + 1,
                                           d + 3 * x + 2);
                              }
                          });
}

IppStatus ippiRGBToYUV422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    if (IppStatus s = enter("ippiRGBToYUV422_8u_C3C2R")) return s;
    if (IppStatus s = checkPair(pSrc, srcStep, pDst, dstStep, roiSize)) return s;
    for (int y = 0; y < roiSize.height; ++y) {
        const Ipp8u* s = rowAt(pSrc, srcStep, y);
        Ipp8u* d = rowAt(pDst, dstStep, y);
        // Each pair of pixels becomes four bytes, Y U Y V, so luma sits at even offsets and chroma
        // at odd ones, and a row takes 2 * width bytes. For width 5 the lone pixel fills bytes 8
        // and 9 with its Y and its own U; it has no V of its own.
        const RgbRow row{{s, s + 1, s + 2}, 3};
        rowTo422(
            row, roiSize.width, [&](int x, Ipp8u v) { d[2 * x] = v; },
            [&](int k, Ipp8u u, Ipp8u v) {
                d[4 * k + 1] = u;
                d[4 * k + 3] = v;
            },
            [&](Ipp8u u) { d[2 * (roiSize.width - 1) + 1] = u; });
    }
    return ippStsNoErr;
}

namespace {

// Serves packed and planar sources through srcStride; all three source pointers advance by the
// same srcStep, while each destination plane has its own step. Pointers are checked before the
// size and the size before the steps, which fixes the status returned when several arguments are
// wrong.
IppStatus rgbTo422Planar(const char* name, const Ipp8u* const* src, int srcStride, int srcStep,
                         Ipp8u* const* dst, const int* dstStep, IppiSize roi) {
    if (IppStatus s = enter(name)) return s;
    if (anyNull3(reinterpret_cast<const void* const*>(src)) || anyNull3(reinterpret_cast<const void* const*>(dst)) ||
        dstStep == nullptr) {
        return ippStsNullPtrErr;
    }
    if (!positive(roi)) return ippStsSizeErr;
    if (srcStep <= 0) return ippStsStepErr;
    if (IppStatus s = checkSteps3(dstStep)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const RgbRow row{{rowAt(src[0], srcStep, y), rowAt(src[1], srcStep, y), rowAt(src[2], srcStep, y)},
                         srcStride};
        Ipp8u* dy = rowAt(dst[0], dstStep[0], y);
        Ipp8u* du = rowAt(dst[1], dstStep[1], y);
        Ipp8u* dv = rowAt(dst[2], dstStep[2], y);
        // The chroma planes receive width / 2 samples, so the last callback discards the U of a
        // lone pixel; the planar readers borrow the preceding pair's chroma instead.
        rowTo422(
            row, roi.width, [&](int x, Ipp8u v) { dy[x] = v; },
            [&](int k, Ipp8u u, Ipp8u v) {
                du[k] = u;
                dv[k] = v;
            },
            [](Ipp8u) {});
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiRGBToYUV422_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], const int dstStep[3],
                                   IppiSize roiSize) {
    // A null source stays null in all three entries instead of being offset, so the shared null
    // test catches it.
    const Ipp8u* src[3] = {pSrc, pSrc == nullptr ? nullptr : pSrc + 1, pSrc == nullptr ? nullptr : pSrc + 2};
    return rgbTo422Planar("ippiRGBToYUV422_8u_C3P3R", src, 3, srcStep, pDst, dstStep, roiSize);
}

IppStatus ippiRGBToYUV422_8u_P3R(const Ipp8u* const pSrc[3], int srcStep, Ipp8u* const pDst[3],
                                 const int dstStep[3], IppiSize roiSize) {
    return rgbTo422Planar("ippiRGBToYUV422_8u_P3R", pSrc, 1, srcStep, pDst, dstStep, roiSize);
}

namespace {

// Destination of R, G, B samples: packed with a pixel stride, or planar.
struct RgbOut {
    Ipp8u* p[3];
    int stride;
    // With a stride of 4 the fourth byte of each pixel is never written and keeps its old value.
    void put(int x, Ipp8u r, Ipp8u g, Ipp8u b) const {
        p[0][x * stride] = r;
        p[1][x * stride] = g;
        p[2][x * stride] = b;
    }
};

void yuv422PlanarRowToRgb(const Ipp8u* sy, const Ipp8u* su, const Ipp8u* sv, int width, const RgbOut& out) {
    for (int x = 0; x < width; ++x) {
        // Both pixels of a pair use the same chroma sample, with no interpolation between pairs.
        // An odd row's last pixel reuses the pair before it, and a one-pixel row does not read the
        // chroma planes, giving gray.
        const int k = pairOf(x, width);
        const int u = k < 0 ? kNeutral : su[k];
        const int v = k < 0 ? kNeutral : sv[k];
        Ipp8u r, g, b;
        yuvToRgb(sy[x], u, v, &r, &g, &b);
        out.put(x, r, g, b);
    }
}

IppStatus yuv422PlanarToRgb(const char* name, const Ipp8u* const* src, const int* srcStep, Ipp8u* const* dst,
                            int dstStride, int dstStep, IppiSize roi) {
    if (IppStatus s = enter(name)) return s;
    if (anyNull3(reinterpret_cast<const void* const*>(src)) || anyNull3(reinterpret_cast<const void* const*>(dst)) ||
        srcStep == nullptr) {
        return ippStsNullPtrErr;
    }
    if (!positive(roi)) return ippStsSizeErr;
    if (IppStatus s = checkSteps3(srcStep)) return s;
    if (dstStep <= 0) return ippStsStepErr;
    for (int y = 0; y < roi.height; ++y) {
        // For a packed destination the three pointers lie one byte apart in the same row, so
        // advancing each by dstStep keeps them together.
        const RgbOut out{{rowAt(dst[0], dstStep, y), rowAt(dst[1], dstStep, y), rowAt(dst[2], dstStep, y)},
                         dstStride};
        yuv422PlanarRowToRgb(rowAt(src[0], srcStep[0], y), rowAt(src[1], srcStep[1], y),
                             rowAt(src[2], srcStep[2], y), roi.width, out);
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiYUV422ToRGB_8u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    if (IppStatus s = enter("ippiYUV422ToRGB_8u_C2C3R")) return s;
    if (IppStatus s = checkPair(pSrc, srcStep, pDst, dstStep, roiSize)) return s;
    const int w = roiSize.width;
    for (int y = 0; y < roiSize.height; ++y) {
        const Ipp8u* s = rowAt(pSrc, srcStep, y);
        Ipp8u* d = rowAt(pDst, dstStep, y);
        for (int x = 0; x < w; ++x) {
            const int k = x / 2;
            int u, v;
            if (k < w / 2) {
                u = s[4 * k + 1];
                v = s[4 * k + 3];
            } else {  // the lone pixel: its own U, the V of the pair before it
                // For width 5 the lone pixel has k = 2 and reads Y from byte 8, U from byte 9 and
                // V from byte 7, the V of pair 1. Byte 4 * k + 3 would lie beyond the 2 * width
                // bytes of the row. In a one-pixel row U comes from byte 1 and V is neutral.
                u = s[4 * k + 1];
                v = k > 0 ? s[4 * k - 1] : kNeutral;
            }
            yuvToRgb(s[2 * x], u, v, d + 3 * x, d + 3 * x + 1, d + 3 * x + 2);
        }
    }
    return ippStsNoErr;
}

IppStatus ippiYUV422ToRGB_8u_P3C3R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                   IppiSize roiSize) {
    Ipp8u* dst[3] = {pDst, pDst == nullptr ? nullptr : pDst + 1, pDst == nullptr ? nullptr : pDst + 2};
    return yuv422PlanarToRgb("ippiYUV422ToRGB_8u_P3C3R", pSrc, srcStep, dst, 3, dstStep, roiSize);
}

IppStatus ippiYUV422ToRGB_8u_P3AC4R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                    IppiSize roiSize) {
    // The offsets are applied only to a non-null pointer, so a null destination still reaches the
    // null test. The stride of 4 steps over the fourth byte.
    Ipp8u* dst[3] = {pDst, pDst == nullptr ? nullptr : pDst + 1, pDst == nullptr ? nullptr : pDst + 2};
    return yuv422PlanarToRgb("ippiYUV422ToRGB_8u_P3AC4R", pSrc, srcStep, dst, 4, dstStep, roiSize);
}

IppStatus ippiYUV422ToRGB_8u_P3R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* const pDst[3],
                                 int dstStep, IppiSize roiSize) {
    return yuv422PlanarToRgb("ippiYUV422ToRGB_8u_P3R", pSrc, srcStep, pDst, 1, dstStep, roiSize);
}

IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], const int dstStep[3],
                                IppiSize roiSize) {
    if (IppStatus s = enter("ippiYCbCr422_8u_C2P3R")) return s;
    if (pSrc == nullptr || anyNull3(reinterpret_cast<const void* const*>(pDst)) || dstStep == nullptr) {
        return ippStsNullPtrErr;
    }
    if (!positive(roiSize)) return ippStsSizeErr;
    if (srcStep <= 0) return ippStsStepErr;
    if (IppStatus s = checkSteps3(dstStep)) return s;
    for (int y = 0; y < roiSize.height; ++y) {
        const Ipp8u* s = rowAt(pSrc, srcStep, y);
        Ipp8u* dy = rowAt(pDst[0], dstStep[0], y);
        Ipp8u* du = rowAt(pDst[1], dstStep[1], y);
        Ipp8u* dv = rowAt(pDst[2], dstStep[2], y);
        for (int x = 0; x < roiSize.width; ++x) dy[x] = s[2 * x];
        // Only whole pairs have chroma in the planes; the U byte of a lone last pixel is not
        // copied, though its luma is.
        for (int k = 0; k < roiSize.width / 2; ++k) {
            du[k] = s[4 * k + 1];
            dv[k] = s[4 * k + 3];
        }
    }
    return ippStsNoErr;
}

IppStatus ippiYCbCr422_8u_P3C2R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                IppiSize roiSize) {
    if (IppStatus s = enter("ippiYCbCr422_8u_P3C2R")) return s;
    if (anyNull3(reinterpret_cast<const void* const*>(pSrc)) || srcStep == nullptr || pDst == nullptr) {
        return ippStsNullPtrErr;
    }
    if (!positive(roiSize)) return ippStsSizeErr;
    if (IppStatus s = checkSteps3(srcStep)) return s;
    if (dstStep <= 0) return ippStsStepErr;
    const int w = roiSize.width;
    for (int y = 0; y < roiSize.height; ++y) {
        const Ipp8u* sy = rowAt(pSrc[0], srcStep[0], y);
        const Ipp8u* su = rowAt(pSrc[1], srcStep[1], y);
        const Ipp8u* sv = rowAt(pSrc[2], srcStep[2], y);
        Ipp8u* d = rowAt(pDst, dstStep, y);
        for (int x = 0; x < w; ++x) {
            d[2 * x] = sy[x];
            const int k = pairOf(x, w);
            // Even pixels carry the pair's U and odd ones its V. The lone pixel of an odd row has
            // an even index, so it gets the U of the pair before it: for width 5, byte 9 repeats
            // byte 5. A one-pixel row gets the neutral value.
            d[2 * x + 1] = k < 0 ? kNeutral : ((x % 2 == 0) ? su[k] : sv[k]);
        }
    }
    return ippStsNoErr;
}

IppStatus ippiHLSToBGR_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], int dstStep,
                                IppiSize roiSize) {
    if (IppStatus s = enter("ippiHLSToBGR_8u_C3P3R")) return s;
    if (pSrc == nullptr || anyNull3(reinterpret_cast<const void* const*>(pDst))) return ippStsNullPtrErr;
    if (IppStatus s = checkPair(pSrc, srcStep, pDst[0], dstStep, roiSize)) return s;
    for (int y = 0; y < roiSize.height; ++y) {
        const Ipp8u* s = rowAt(pSrc, srcStep, y);
        Ipp8u* db = rowAt(pDst[0], dstStep, y);
        Ipp8u* dg = rowAt(pDst[1], dstStep, y);
        Ipp8u* dr = rowAt(pDst[2], dstStep, y);
        for (int x = 0; x < roiSize.width; ++x) {
            // Hue byte 255 maps to 360 degrees, the same colour as 0; lightness and saturation
            // become 0..1.
            const double h = s[3 * x] * (360.0 / 255.0);
            const double l = s[3 * x + 1] / 255.0;
            const double sat = s[3 * x + 2] / 255.0;
            double r = l, g = l, b = l;
            // Zero saturation leaves all three components at the lightness, whatever the hue.
            if (sat > 0) {
                // m2 and m1 are the highest and lowest component values and average to l. For
                // bytes (0, 128, 255), m2 is 1 and m1 about 0.0039; red is looked up at 120
                // degrees and gets m2, green at 0 and blue at 240 both get m1, so the planes
                // receive B = 1, G = 1, R = 255.
                const double m2 = l <= 0.5 ? l * (1.0 + sat) : l + sat - l * sat;
                const double m1 = 2.0 * l - m2;
                r = hlsComponent(m1, m2, h + 120.0);
                g = hlsComponent(m1, m2, h);
                b = hlsComponent(m1, m2, h - 120.0);
            }
            db[x] = saturateRound<Ipp8u>(b * 255.0);
            dg[x] = saturateRound<Ipp8u>(g * 255.0);
            dr[x] = saturateRound<Ipp8u>(r * 255.0);
        }
    }
    return ippStsNoErr;
}
