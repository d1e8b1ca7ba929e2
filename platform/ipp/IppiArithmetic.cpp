#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <cmath>
#include <cstring>

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiArithmetic.h"

using namespace ipp_internal;

namespace {

enum class Op { Add, Sub, Mul };

template <Op op>
inline Ipp32u combine(Ipp32u v, Ipp32u c) {
    if constexpr (op == Op::Add)
        return v + c;
    if constexpr (op == Op::Sub)
        return v > c ? v - c : 0;
    return v * c;  // at most 65535 * 65535, inside 32 bits
}

// (v op c) / 2^sf, rounded half to even, saturated, for the samples of pixels from..width of a row. The
// three scale cases run separate loops so that each inner loop is branch-free.
template <class T, Op op, int N, int K>
void arithmeticRow(const Ipp32u* c, T* d, int from, int width, int sf) {
    constexpr Ipp32u kMax = std::numeric_limits<T>::max();
    if (sf == 0) {
        for (int x = from; x < width; ++x) {
            for (int k = 0; k < K; ++k) {
                const Ipp32u t = combine<op>(d[x * N + k], c[k]);
                d[x * N + k] = static_cast<T>(t > kMax ? kMax : t);
            }
        }
    } else if (sf > 0) {
        const Ipp32u half = Ipp32u{1} << (sf - 1);
        const Ipp32u mask = (Ipp32u{1} << sf) - 1;
        for (int x = from; x < width; ++x) {
            for (int k = 0; k < K; ++k) {
                const Ipp32u t = combine<op>(d[x * N + k], c[k]);
                const Ipp32u q = t >> sf;
                const Ipp32u r = t & mask;
                const Ipp32u up = (r > half) | ((r == half) & (q & 1u));
                const Ipp32u v = q + up;
                d[x * N + k] = static_cast<T>(v > kMax ? kMax : v);
            }
        }
    } else {
        for (int x = from; x < width; ++x) {
            for (int k = 0; k < K; ++k) {
                const std::uint64_t t = static_cast<std::uint64_t>(combine<op>(d[x * N + k], c[k])) << -sf;
                d[x * N + k] = static_cast<T>(t > kMax ? kMax : t);
            }
        }
    }
}

#if defined(__x86_64__)
#define KZ_TARGET_AVX2 __attribute__((target("avx2,fma")))

// The vector form works in 16-bit lanes: every operation's exact result is held as two halves (for 8-bit
// samples the high half is always zero, as 255 * 255 and 255 + 255 fit in 16 bits), so that sixteen
// samples take one register. Scale factors 0..16 are covered; others leave the row to the generic form.
constexpr int kMaxVectorScale = 16;
constexpr int kBlockRegisters = 3;  // 3 x 32 bytes hold a whole number of 1-, 3- and 4-sample pixels
constexpr int kLaneVectors = 2 * kBlockRegisters;

template <class T>
constexpr int kBlockSamples = kBlockRegisters * 32 / static_cast<int>(sizeof(T));

struct Halves {
    __m256i lo, hi;
};

template <class T, Op op>
KZ_TARGET_AVX2 inline Halves combine16(__m256i v, __m256i c) {
    constexpr bool wide = sizeof(T) > 1;
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (op == Op::Add) {
        const __m256i lo = _mm256_add_epi16(v, c);
        if constexpr (!wide)
            return {lo, zero};
        // The sum carried out of 16 bits where it came out below either term.
        const __m256i carried =
            _mm256_xor_si256(_mm256_cmpeq_epi16(_mm256_max_epu16(lo, v), lo), _mm256_set1_epi16(-1));
        return {lo, _mm256_srli_epi16(carried, 15)};
    } else if constexpr (op == Op::Sub) {
        return {_mm256_subs_epu16(v, c), zero};
    } else {
        return {_mm256_mullo_epi16(v, c), wide ? _mm256_mulhi_epu16(v, c) : zero};
    }
}

struct VectorScale {
    __m128i right, left;  // sf and 16 - sf
    __m256i mask, half;   // 2^sf - 1 and 2^(sf - 1)
    __m256i halfLess;     // 2^(sf - 1) - 1
};

// How a block's exact results are scaled. Exact: sf = 0. Round: any sf in 1..16, two halves. Narrow: the
// result and 2^(sf - 1) fit in 16 bits together (8-bit sums, differences, and products with sf <= 9).
// Product: 16-bit products whose constant is below 2^15 with sf in 1..15, so that the high half stays
// below 2^15 and one signed compare finds a quotient beyond 16 bits. Float: 16-bit products whose
// constants are at most 2^8 with sf >= 1, so that v * c / 2^sf is below 2^23 and exact in single
// precision, and adding 2^23 rounds it half to even to an integer (see floatProduct).
enum class Form { Exact, Round, Narrow, Product, Float };

constexpr Ipp32u kMaxFloatConstant = 256;

// The cheapest form that is exact for the operation, its constants and the scale factor.
template <class T, Op op, int K>
Form formOf(const Ipp32u* c, int sf) {
    constexpr bool wide = sizeof(T) > 1;
    bool small = true;  // every constant below 2^15
    bool exactInFloat = true;
    for (int i = 0; i < K; ++i) {
        small = small && c[i] < 0x8000u;
        exactInFloat = exactInFloat && c[i] <= kMaxFloatConstant;
    }
    if (sf == 0)
        return Form::Exact;
    if (!wide && (op != Op::Mul || sf <= 9))
        return Form::Narrow;
    if (wide && op == Op::Mul && exactInFloat)
        return Form::Float;
    if (wide && op == Op::Mul && small && sf <= 15)
        return Form::Product;
    return Form::Round;
}

// Shifts by the scale factor: an immediate where it is known at compile time (Sf >= 0).
template <int Sf>
KZ_TARGET_AVX2 inline __m256i shiftRight(__m256i v, const VectorScale& s) {
    if constexpr (Sf >= 0)
        return _mm256_srli_epi16(v, Sf);
    return _mm256_srl_epi16(v, s.right);
}
template <int Sf>
KZ_TARGET_AVX2 inline __m256i shiftLeftRest(__m256i v, const VectorScale& s) {
    if constexpr (Sf >= 0)
        return _mm256_slli_epi16(v, 16 - Sf);
    return _mm256_sll_epi16(v, s.left);
}

// Rounding half to even is (t + 2^(sf - 1) - 1 + (q & 1)) >> sf with q = t >> sf: the odd quotient's
// extra one carries exactly a remainder of one half over.
template <Form F, int Sf>
KZ_TARGET_AVX2 inline __m256i scaleFast(Halves t, const VectorScale& s) {
    const __m256i one = _mm256_set1_epi16(1);
    if constexpr (F == Form::Narrow) {
        const __m256i odd = _mm256_and_si256(shiftRight<Sf>(t.lo, s), one);
        return shiftRight<Sf>(_mm256_add_epi16(_mm256_add_epi16(t.lo, s.halfLess), odd), s);
    } else {
        const __m256i q = _mm256_or_si256(shiftRight<Sf>(t.lo, s), shiftLeftRest<Sf>(t.hi, s));
        const __m256i r = _mm256_add_epi16(_mm256_and_si256(t.lo, s.mask), _mm256_and_si256(q, one));
        const __m256i up = shiftRight<Sf>(_mm256_add_epi16(r, s.halfLess), s);
        return _mm256_or_si256(_mm256_adds_epu16(q, up), _mm256_cmpgt_epi16(t.hi, s.mask));
    }
}

// The halves divided by 2^sf, rounded half to even, saturated to 16 bits. With q the quotient and r the
// remainder, q rounds up exactly where r + (q & 1) > half; that sum is taken with saturation, which can
// clip it only at 2^16 - 1, still above any half, so sf = 16 needs no wider lanes.
template <bool Round, bool Wide>
KZ_TARGET_AVX2 inline __m256i scale16(Halves t, const VectorScale& s) {
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i ones = _mm256_set1_epi16(-1);
    const __m256i zero = _mm256_setzero_si256();
    if constexpr (!Round) {
        if constexpr (!Wide)
            return t.lo;
        return _mm256_or_si256(t.lo, _mm256_xor_si256(_mm256_cmpeq_epi16(t.hi, zero), ones));
    } else {
        __m256i q = _mm256_srl_epi16(t.lo, s.right);
        if constexpr (Wide)
            q = _mm256_or_si256(q, _mm256_sll_epi16(t.hi, s.left));
        const __m256i r = _mm256_and_si256(t.lo, s.mask);
        const __m256i above = _mm256_subs_epu16(_mm256_adds_epu16(r, _mm256_and_si256(q, one)), s.half);
        const __m256i v = _mm256_adds_epu16(q, _mm256_min_epu16(above, one));
        if constexpr (!Wide)
            return v;
        // A quotient beyond 16 bits saturates.
        const __m256i over = _mm256_srl_epi16(t.hi, s.right);
        return _mm256_or_si256(v, _mm256_xor_si256(_mm256_cmpeq_epi16(over, zero), ones));
    }
}

// Constants of one block: lane vector j holds the constant of each of its lanes' samples, and where keep
// is set (the fourth byte of AC4) the sample stays as it was.
struct VectorConstants {
    __m256i c[kLaneVectors];
    __m256i keep[kLaneVectors];
    // c / 2^sf and 2^23 (1 - c / 2^sf) of the lanes that the unpacks of 16-bit samples give
    __m256 scaled[kLaneVectors][2];
    __m256 bias[kLaneVectors][2];
};

constexpr double kTwo23 = 8388608.0;

// c / 2^sf and 2^23 (1 - c / 2^sf), both exact in single precision, for the n 32-bit lanes of the low
// (half 0) or high (half 1) unpack of the 16-bit lanes, which the unpacks take four at a time from each
// 128-bit lane.
inline void floatConstants(const Ipp16u* lanes, int half, int sf, float* scaled, float* bias, int n) {
    for (int i = 0; i < n; ++i) {
        const double f = std::ldexp(double(lanes[8 * (i / 4) + 4 * half + i % 4]), -sf);
        scaled[i] = static_cast<float>(f);
        bias[i] = static_cast<float>(kTwo23 * (1.0 - f));
    }
}

// Block position of lane l of lane vector j: 16-bit samples fill a register each; 8-bit registers are
// widened in halves by the in-lane unpacks (bytes 0-7 and 16-23, then 8-15 and 24-31).
template <class T>
int blockPosition(int j, int l) {
    if constexpr (sizeof(T) > 1)
        return 16 * j + l;
    return 32 * (j / 2) + 8 * (j % 2) + (l < 8 ? l : l + 8);
}

template <class T, int N, int K>
KZ_TARGET_AVX2 VectorConstants vectorConstants(const Ipp32u* c, int sf) {
    VectorConstants v;
    for (int j = 0; j < kLaneVectors; ++j) {
        alignas(32) Ipp16u lanes[16], keep[16];
        for (int l = 0; l < 16; ++l) {
            const int k = blockPosition<T>(j, l) % N;
            lanes[l] = k < K ? static_cast<Ipp16u>(c[k]) : 0;
            keep[l] = k < K ? 0 : 0xFFFF;
        }
        v.c[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
        v.keep[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep));
        for (int half = 0; half < 2; ++half) {
            alignas(32) float scaled[8], bias[8];
            floatConstants(lanes, half, sf, scaled, bias, 8);
            v.scaled[j][half] = _mm256_load_ps(scaled);
            v.bias[j][half] = _mm256_load_ps(bias);
        }
    }
    return v;
}

// Sixteen 16-bit samples times c' = c / 2^sf, rounded half to even and saturated, for products below 2^23.
// The unpack puts the exponent of 2^23 above each sample, which makes the single-precision number 2^23 + v
// without a conversion; one fused multiply-add takes (2^23 + v) c' + 2^23 (1 - c') = 2^23 + v c' (both
// constants exact), whose single rounding to a number between 2^23 and 2^24, spaced by one, is v c' rounded
// half to even. Its low 23 bits are that integer, which the unsigned pack saturates.
KZ_TARGET_AVX2 inline __m256i floatProduct(__m256i v, const __m256* scaled, const __m256* bias) {
    const __m256i exponent = _mm256_set1_epi16(0x4B00);
    const __m256i mantissa = _mm256_set1_epi32(0x7FFFFF);
    const __m256 lo =
        _mm256_fmadd_ps(_mm256_castsi256_ps(_mm256_unpacklo_epi16(v, exponent)), scaled[0], bias[0]);
    const __m256 hi =
        _mm256_fmadd_ps(_mm256_castsi256_ps(_mm256_unpackhi_epi16(v, exponent)), scaled[1], bias[1]);
    return _mm256_packus_epi32(_mm256_and_si256(_mm256_castps_si256(lo), mantissa),
                               _mm256_and_si256(_mm256_castps_si256(hi), mantissa));
}

template <class T, Op op, int N, int K, Form F, int Sf>
KZ_TARGET_AVX2 inline __m256i lanes16(__m256i v, const VectorConstants& k, int j, const VectorScale& s) {
    constexpr bool wide = sizeof(T) > 1;
    __m256i r;
    if constexpr (F == Form::Float) {
        static_assert(wide && op == Op::Mul, "only 16-bit products");
        r = floatProduct(v, k.scaled[j], k.bias[j]);
    } else if constexpr (F == Form::Narrow || F == Form::Product) {
        r = scaleFast<F, Sf>(combine16<T, op>(v, k.c[j]), s);
    } else {
        r = scale16<F == Form::Round, wide>(combine16<T, op>(v, k.c[j]), s);
    }
    // A narrow result is at most 2^15 - 1, which the signed-to-unsigned pack saturates by itself.
    if constexpr (!wide && F != Form::Narrow)
        r = _mm256_min_epu16(r, _mm256_set1_epi16(255));
    if constexpr (K < N)
        r = _mm256_blendv_epi8(r, v, k.keep[j]);
    return r;
}

// One block of samples at d.
template <class T, Op op, int N, int K, Form F, int Sf>
KZ_TARGET_AVX2 inline void arithmeticBlockAvx2(T* d, const VectorConstants& k, const VectorScale& s) {
    const __m256i zero = _mm256_setzero_si256();
#pragma GCC unroll 3
    for (int r = 0; r < kBlockRegisters; ++r) {
        __m256i* const p = reinterpret_cast<__m256i*>(d) + r;
        const __m256i v = _mm256_loadu_si256(p);
        if constexpr (sizeof(T) > 1) {
            _mm256_storeu_si256(p, lanes16<T, op, N, K, F, Sf>(v, k, r, s));
        } else {
            // The pack undoes the unpacks' in-lane order.
            const __m256i lo = lanes16<T, op, N, K, F, Sf>(_mm256_unpacklo_epi8(v, zero), k, 2 * r, s);
            const __m256i hi = lanes16<T, op, N, K, F, Sf>(_mm256_unpackhi_epi8(v, zero), k, 2 * r + 1, s);
            _mm256_storeu_si256(p, _mm256_packus_epi16(lo, hi));
        }
    }
}

// The whole row: its whole blocks in place, the pixels after them in a block-sized copy, so that no
// sample is worked twice and no access leaves the row.
template <class T, Op op, int N, int K, Form F, int Sf>
KZ_TARGET_AVX2 void arithmeticRowAvx2(T* d, int width, const VectorConstants& k, const VectorScale& s) {
    constexpr int block = kBlockSamples<T>;
    const int samples = width * N;
    int i = 0;
    for (; i + block <= samples; i += block)
        arithmeticBlockAvx2<T, op, N, K, F, Sf>(d + i, k, s);
    if (i < samples) {
        alignas(32) T rest[block] = {};
        const size_t bytes = static_cast<size_t>(samples - i) * sizeof(T);
        std::memcpy(rest, d + i, bytes);
        arithmeticBlockAvx2<T, op, N, K, F, Sf>(rest, k, s);
        std::memcpy(d + i, rest, bytes);
    }
}

template <class T, Op op, int N, int K, Form F, int Sf>
KZ_TARGET_AVX2 void arithmeticRowsAvx2(T* p, int step, IppiSize roi, const VectorConstants& k,
                                       const VectorScale& s) {
    for (int y = 0; y < roi.height; ++y)
        arithmeticRowAvx2<T, op, N, K, F, Sf>(rowAt(p, step, y), roi.width, k, s);
}

// The fastest form that is exact for the operation, its constants and the scale factor; the filters' gain
// scale of four fraction bits with immediate shifts.
template <class T, Op op, int N, int K, Form F>
KZ_TARGET_AVX2 void arithmeticRowsAvx2(T* p, int step, IppiSize roi, int sf, const VectorConstants& k,
                                       const VectorScale& s) {
    if (sf == 4)
        arithmeticRowsAvx2<T, op, N, K, F, 4>(p, step, roi, k, s);
    else
        arithmeticRowsAvx2<T, op, N, K, F, -1>(p, step, roi, k, s);
}

template <class T, Op op, int N, int K>
KZ_TARGET_AVX2 void arithmeticRowsAvx2(const Ipp32u* c, T* p, int step, IppiSize roi, int sf) {
    const VectorConstants k = vectorConstants<T, N, K>(c, sf);
    const int right = sf > 0 ? sf : 0;
    const Ipp32u half = right > 0 ? 1u << (right - 1) : 0;
    const VectorScale s{_mm_cvtsi32_si128(right), _mm_cvtsi32_si128(16 - right),
                        _mm256_set1_epi16(static_cast<short>((1u << right) - 1)),
                        _mm256_set1_epi16(static_cast<short>(half)),
                        _mm256_set1_epi16(static_cast<short>(half > 0 ? half - 1 : 0))};
    switch (formOf<T, op, K>(c, sf)) {
        case Form::Exact:
            arithmeticRowsAvx2<T, op, N, K, Form::Exact, 0>(p, step, roi, k, s);
            break;
        case Form::Narrow:
            arithmeticRowsAvx2<T, op, N, K, Form::Narrow>(p, step, roi, sf, k, s);
            break;
        case Form::Product:
            arithmeticRowsAvx2<T, op, N, K, Form::Product>(p, step, roi, sf, k, s);
            break;
        case Form::Float:
            if constexpr (sizeof(T) > 1 && op == Op::Mul)
                arithmeticRowsAvx2<T, op, N, K, Form::Float, 0>(p, step, roi, k, s);
            break;
        case Form::Round:
            arithmeticRowsAvx2<T, op, N, K, Form::Round, -1>(p, step, roi, k, s);
            break;
    }
}
#undef KZ_TARGET_AVX2

// The narrow, product and float forms over 64-byte registers, as the AVX2 ones lane for lane; the other forms
// stay with AVX2.
#define KZ_TARGET_AVX512 __attribute__((target("avx512f,avx512bw")))

struct VectorConstants512 {
    __m512i c[kLaneVectors];
    __mmask32 keep[kLaneVectors];
};

struct VectorScale512 {
    __m128i right, left;
    __m512i mask, halfLess;
};

// As blockPosition, with the unpacks working in four 128-bit lanes.
template <class T>
int blockPosition512(int j, int l) {
    if constexpr (sizeof(T) > 1)
        return 32 * j + l;
    return 64 * (j / 2) + 16 * (l / 8) + 8 * (j % 2) + l % 8;
}

template <class T, int N, int K>
KZ_TARGET_AVX512 VectorConstants512 vectorConstants512(const Ipp32u* c) {
    VectorConstants512 v;
    for (int j = 0; j < kLaneVectors; ++j) {
        alignas(64) Ipp16u lanes[32];
        __mmask32 keep = 0;
        for (int l = 0; l < 32; ++l) {
            const int k = blockPosition512<T>(j, l) % N;
            lanes[l] = k < K ? static_cast<Ipp16u>(c[k]) : 0;
            if (k >= K)
                keep |= __mmask32{1} << l;
        }
        v.c[j] = _mm512_load_si512(lanes);
        v.keep[j] = keep;
    }
    return v;
}

template <int Sf>
KZ_TARGET_AVX512 inline __m512i shiftRight512(__m512i v, const VectorScale512& s) {
    if constexpr (Sf >= 0)
        return _mm512_srli_epi16(v, Sf);
    return _mm512_srl_epi16(v, s.right);
}

template <class T, Op op, int N, int K, Form F, int Sf>
KZ_TARGET_AVX512 inline __m512i lanes512(__m512i v, const VectorConstants512& k, int j,
                                         const VectorScale512& s) {
    const __m512i one = _mm512_set1_epi16(1);
    __m512i r;
    if constexpr (F == Form::Narrow) {
        __m512i t;
        if constexpr (op == Op::Add)
            t = _mm512_add_epi16(v, k.c[j]);
        else if constexpr (op == Op::Sub)
            t = _mm512_subs_epu16(v, k.c[j]);
        else
            t = _mm512_mullo_epi16(v, k.c[j]);
        const __m512i odd = _mm512_and_si512(shiftRight512<Sf>(t, s), one);
        r = shiftRight512<Sf>(_mm512_add_epi16(_mm512_add_epi16(t, s.halfLess), odd), s);
    } else {
        static_assert(F == Form::Product && op == Op::Mul, "only the narrow and product forms");
        const __m512i lo = _mm512_mullo_epi16(v, k.c[j]);
        const __m512i hi = _mm512_mulhi_epu16(v, k.c[j]);
        const __m512i left =
            Sf >= 0 ? _mm512_slli_epi16(hi, 16 - (Sf >= 0 ? Sf : 0)) : _mm512_sll_epi16(hi, s.left);
        const __m512i q = _mm512_or_si512(shiftRight512<Sf>(lo, s), left);
        const __m512i rem = _mm512_add_epi16(_mm512_and_si512(lo, s.mask), _mm512_and_si512(q, one));
        const __m512i up = shiftRight512<Sf>(_mm512_add_epi16(rem, s.halfLess), s);
        r = _mm512_mask_mov_epi16(_mm512_adds_epu16(q, up), _mm512_cmpgt_epi16_mask(hi, s.mask),
                                  _mm512_set1_epi16(-1));
    }
    if constexpr (K < N)
        r = _mm512_mask_mov_epi16(r, k.keep[j], v);
    return r;
}

template <class T, Op op, int N, int K, Form F, int Sf>
KZ_TARGET_AVX512 inline void arithmeticBlockAvx512(T* d, const VectorConstants512& k,
                                                   const VectorScale512& s) {
    const __m512i zero = _mm512_setzero_si512();
#pragma GCC unroll 3
    for (int r = 0; r < kBlockRegisters; ++r) {
        T* const p = d + r * (64 / static_cast<int>(sizeof(T)));
        const __m512i v = _mm512_loadu_si512(p);
        if constexpr (sizeof(T) > 1) {
            _mm512_storeu_si512(p, lanes512<T, op, N, K, F, Sf>(v, k, r, s));
        } else {
            const __m512i lo = lanes512<T, op, N, K, F, Sf>(_mm512_unpacklo_epi8(v, zero), k, 2 * r, s);
            const __m512i hi = lanes512<T, op, N, K, F, Sf>(_mm512_unpackhi_epi8(v, zero), k, 2 * r + 1, s);
            _mm512_storeu_si512(p, _mm512_packus_epi16(lo, hi));
        }
    }
}

template <class T, Op op, int N, int K, Form F, int Sf>
KZ_TARGET_AVX512 void arithmeticRowsAvx512(T* p, int step, IppiSize roi, const VectorConstants512& k,
                                           const VectorScale512& s) {
    constexpr int block = 2 * kBlockSamples<T>;
    const int samples = roi.width * N;
    for (int y = 0; y < roi.height; ++y) {
        T* const d = rowAt(p, step, y);
        int i = 0;
        for (; i + block <= samples; i += block)
            arithmeticBlockAvx512<T, op, N, K, F, Sf>(d + i, k, s);
        if (i < samples) {
            alignas(64) T rest[block] = {};
            const size_t bytes = static_cast<size_t>(samples - i) * sizeof(T);
            std::memcpy(rest, d + i, bytes);
            arithmeticBlockAvx512<T, op, N, K, F, Sf>(rest, k, s);
            std::memcpy(d + i, rest, bytes);
        }
    }
}

template <class T, Op op, int N, int K, Form F>
KZ_TARGET_AVX512 void arithmeticRowsAvx512(const Ipp32u* c, T* p, int step, IppiSize roi, int sf) {
    const VectorConstants512 k = vectorConstants512<T, N, K>(c);
    const Ipp32u half = 1u << (sf - 1);
    const VectorScale512 s{_mm_cvtsi32_si128(sf), _mm_cvtsi32_si128(16 - sf),
                           _mm512_set1_epi16(static_cast<short>((1u << sf) - 1)),
                           _mm512_set1_epi16(static_cast<short>(half - 1))};
    if (sf == 4)
        arithmeticRowsAvx512<T, op, N, K, F, 4>(p, step, roi, k, s);
    else
        arithmeticRowsAvx512<T, op, N, K, F, -1>(p, step, roi, k, s);
}

// Whether the AVX-512 form took the rows.
template <class T, Op op, int N, int K>
bool arithmeticRowsAvx512(const Ipp32u* c, T* p, int step, IppiSize roi, int sf) {
    Form form = formOf<T, op, K>(c, sf);
    // Over 64-byte registers the product form, which needs no unpacks and packs, outruns the float one.
    if (form == Form::Float && sf <= 15)
        form = Form::Product;
    if (form == Form::Narrow) {
        arithmeticRowsAvx512<T, op, N, K, Form::Narrow>(c, p, step, roi, sf);
        return true;
    }
    if constexpr (op == Op::Mul) {
        if (form == Form::Product) {
            arithmeticRowsAvx512<T, op, N, K, Form::Product>(c, p, step, roi, sf);
            return true;
        }
    }
    return false;
}
#undef KZ_TARGET_AVX512
#endif

template <class T, Op op, int N, int K>
void arithmeticRows(const Ipp32u* c, T* p, int step, IppiSize roi, int sf) {
#if defined(__x86_64__)
    if (sf >= 0 && sf <= kMaxVectorScale && useAvx512Bw() &&
        arithmeticRowsAvx512<T, op, N, K>(c, p, step, roi, sf))
        return;
    if (sf >= 0 && sf <= kMaxVectorScale && useAvx2Fma()) {
        arithmeticRowsAvx2<T, op, N, K>(c, p, step, roi, sf);
        return;
    }
#endif
    for (int y = 0; y < roi.height; ++y)
        arithmeticRow<T, op, N, K>(c, rowAt(p, step, y), 0, roi.width, sf);
}

template <class T, Op op, int N, int K>
IppStatus arithmetic(const char* name, const T* value, T* p, int step, IppiSize roi, int sf) {
    if (IppStatus s = enter(name))
        return s;
    if (value == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkImage(p, step, roi))
        return s;
    if (sf < kMinScale || sf > kMaxScale)
        return ippStsScaleRangeErr;
    Ipp32u c[K];
    for (int k = 0; k < K; ++k)
        c[k] = value[k];
    arithmeticRows<T, op, N, K>(c, p, step, roi, sf);
    return ippStsNoErr;
}

template <class T, int N, int K>
IppStatus thresholdGT(const char* name, T* p, int step, IppiSize roi, const T* threshold) {
    if (IppStatus s = enter(name))
        return s;
    if (threshold == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkImage(p, step, roi))
        return s;
    T t[K];
    for (int k = 0; k < K; ++k)
        t[k] = threshold[k];
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(p, step, y);
        for (int x = 0; x < roi.width; ++x) {
            for (int k = 0; k < K; ++k)
                d[x * N + k] = d[x * N + k] > t[k] ? t[k] : d[x * N + k];
        }
    }
    return ippStsNoErr;
}

}  // namespace

#define KZ_IPP_ARITH_C1(NAME, T, OP)                                                              \
    IppStatus NAME(T value, T* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) {      \
        return arithmetic<T, OP, 1, 1>(#NAME, &value, pSrcDst, srcDstStep, roiSize, scaleFactor); \
    }
#define KZ_IPP_ARITH_CN(NAME, T, OP, N, K)                                                            \
    IppStatus NAME(const T value[K], T* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) { \
        return arithmetic<T, OP, N, K>(#NAME, value, pSrcDst, srcDstStep, roiSize, scaleFactor);      \
    }

KZ_IPP_ARITH_C1(ippiAddC_8u_C1IRSfs, Ipp8u, Op::Add)
KZ_IPP_ARITH_CN(ippiAddC_8u_C3IRSfs, Ipp8u, Op::Add, 3, 3)
KZ_IPP_ARITH_CN(ippiAddC_8u_AC4IRSfs, Ipp8u, Op::Add, 4, 3)
KZ_IPP_ARITH_CN(ippiAddC_8u_C4IRSfs, Ipp8u, Op::Add, 4, 4)
KZ_IPP_ARITH_C1(ippiAddC_16u_C1IRSfs, Ipp16u, Op::Add)
KZ_IPP_ARITH_CN(ippiAddC_16u_C3IRSfs, Ipp16u, Op::Add, 3, 3)
KZ_IPP_ARITH_CN(ippiAddC_16u_C4IRSfs, Ipp16u, Op::Add, 4, 4)

KZ_IPP_ARITH_C1(ippiSubC_8u_C1IRSfs, Ipp8u, Op::Sub)
KZ_IPP_ARITH_CN(ippiSubC_8u_C3IRSfs, Ipp8u, Op::Sub, 3, 3)
KZ_IPP_ARITH_CN(ippiSubC_8u_AC4IRSfs, Ipp8u, Op::Sub, 4, 3)
KZ_IPP_ARITH_CN(ippiSubC_8u_C4IRSfs, Ipp8u, Op::Sub, 4, 4)
KZ_IPP_ARITH_C1(ippiSubC_16u_C1IRSfs, Ipp16u, Op::Sub)
KZ_IPP_ARITH_CN(ippiSubC_16u_C3IRSfs, Ipp16u, Op::Sub, 3, 3)
KZ_IPP_ARITH_CN(ippiSubC_16u_C4IRSfs, Ipp16u, Op::Sub, 4, 4)

KZ_IPP_ARITH_C1(ippiMulC_8u_C1IRSfs, Ipp8u, Op::Mul)
KZ_IPP_ARITH_CN(ippiMulC_8u_C3IRSfs, Ipp8u, Op::Mul, 3, 3)
KZ_IPP_ARITH_CN(ippiMulC_8u_AC4IRSfs, Ipp8u, Op::Mul, 4, 3)
KZ_IPP_ARITH_CN(ippiMulC_8u_C4IRSfs, Ipp8u, Op::Mul, 4, 4)
KZ_IPP_ARITH_C1(ippiMulC_16u_C1IRSfs, Ipp16u, Op::Mul)
KZ_IPP_ARITH_CN(ippiMulC_16u_C3IRSfs, Ipp16u, Op::Mul, 3, 3)
KZ_IPP_ARITH_CN(ippiMulC_16u_C4IRSfs, Ipp16u, Op::Mul, 4, 4)

#undef KZ_IPP_ARITH_C1
#undef KZ_IPP_ARITH_CN

IppStatus ippiThreshold_GT_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, Ipp8u threshold) {
    return thresholdGT<Ipp8u, 1, 1>("ippiThreshold_GT_8u_C1IR", pSrcDst, srcDstStep, roiSize, &threshold);
}
IppStatus ippiThreshold_GT_16u_C1IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, Ipp16u threshold) {
    return thresholdGT<Ipp16u, 1, 1>("ippiThreshold_GT_16u_C1IR", pSrcDst, srcDstStep, roiSize, &threshold);
}
IppStatus ippiThreshold_GT_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                                    const Ipp16u threshold[3]) {
    return thresholdGT<Ipp16u, 3, 3>("ippiThreshold_GT_16u_C3IR", pSrcDst, srcDstStep, roiSize, threshold);
}
