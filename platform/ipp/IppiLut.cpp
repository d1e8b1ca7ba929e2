#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiLut.h"

using namespace ipp_internal;

// A header, then one full table per channel (every sample value has its entry, so the look-up has no
// branch).
struct IppiLUT_Spec {
    Ipp32u magic;
    int depth;  // 8 or 16
    IppChannels layout;
    int tables;
};

namespace {

constexpr Ipp32u kLutMagic = 0x4C555453;  // "LUTS"
constexpr int kHeaderBytes = 64;          // keeps the tables on the allocator's alignment

int tableCount(IppChannels channels) {
    switch (channels) {
        case ippC1:
            return 1;
        case ippC3:
        case ippAC4:
            return 3;
        default:
            return 0;
    }
}

bool validInterpolation(IppiInterpolationType t) {
    return t == ippNearest || t == ippLinear || t == ippCubic;
}

template <class T>
T* tableOf(IppiLUT_Spec* spec, int c) {
    constexpr int entries = 1 << (8 * sizeof(T));
    return reinterpret_cast<T*>(reinterpret_cast<Ipp8u*>(spec) + kHeaderBytes) + c * entries;
}

template <class T>
const T* tableOf(const IppiLUT_Spec* spec, int c) {
    constexpr int entries = 1 << (8 * sizeof(T));
    return reinterpret_cast<const T*>(reinterpret_cast<const Ipp8u*>(spec) + kHeaderBytes) + c * entries;
}

double cubicAt(const Ipp32s* l, const Ipp32s* v, int j, double x) {
    double sum = 0.0;
    for (int i = j; i < j + 4; ++i) {
        double w = 1.0;
        for (int m = j; m < j + 4; ++m) {
            if (m != i)
                w *= (x - l[m]) / static_cast<double>(l[i] - l[m]);
        }
        sum += w * v[i];
    }
    return sum;
}

template <class T>
void fillTable(T* table, IppiInterpolationType interpolation, const Ipp32s* v, const Ipp32s* l, int n) {
    constexpr int entries = 1 << (8 * sizeof(T));
    for (int x = 0; x < entries; ++x)
        table[x] = static_cast<T>(x);
    if (interpolation == ippCubic && n < 4)
        interpolation = ippLinear;
    for (int k = 0; k + 1 < n; ++k) {
        const std::int64_t lo = std::max<std::int64_t>(l[k], 0);
        const std::int64_t hi = std::min<std::int64_t>(l[k + 1], entries);
        const std::int64_t span = std::int64_t{l[k + 1]} - l[k];
        const int j = std::clamp(k - 1, 0, n - 4 < 0 ? 0 : n - 4);
        for (std::int64_t x = lo; x < hi; ++x) {
            switch (interpolation) {
                case ippNearest:
                    table[x] = saturate<T>(v[k]);
                    break;
                case ippLinear:
                    table[x] =
                        saturate<T>(addDivHalfEven(v[k], (std::int64_t{v[k + 1]} - v[k]) * (x - l[k]), span));
                    break;
                case ippCubic:
                    table[x] = saturateRound<T>(cubicAt(l, v, j, static_cast<double>(x)));
                    break;
            }
        }
    }
}

template <class T>
IppStatus lutInit(const char* name, IppiInterpolationType interpolation, IppChannels channels, IppiSize roi,
                  const Ipp32s* const* values, const Ipp32s* const* levels, const int* nLevels,
                  IppiLUT_Spec* spec) {
    if (IppStatus s = enter(name))
        return s;
    if (values == nullptr || levels == nullptr || nLevels == nullptr || spec == nullptr)
        return ippStsNullPtrErr;
    if (!positive(roi))
        return ippStsSizeErr;
    if (!validInterpolation(interpolation))
        return ippStsInterpolationErr;
    const int tables = tableCount(channels);
    if (tables == 0)
        return ippStsNumChannelsErr;
    for (int c = 0; c < tables; ++c) {
        if (values[c] == nullptr || levels[c] == nullptr)
            return ippStsNullPtrErr;
        if (nLevels[c] < 2)
            return ippStsLUTNofLevelsErr;
        for (int k = 0; k + 1 < nLevels[c]; ++k) {
            if (levels[c][k] >= levels[c][k + 1])
                return ippStsLUTNofLevelsErr;
        }
    }
    for (int c = 0; c < tables; ++c)
        fillTable(tableOf<T>(spec, c), interpolation, values[c], levels[c], nLevels[c]);
    spec->magic = kLutMagic;
    spec->depth = 8 * sizeof(T);
    spec->layout = channels;
    spec->tables = tables;
    return ippStsNoErr;
}

#if defined(__x86_64__)
#define KZ_TARGET_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// The 256 entries of a table in four registers.
struct VbmiTable {
    __m512i t[4];
};

KZ_TARGET_VBMI inline VbmiTable vbmiTable(const Ipp8u* table) {
    VbmiTable v;
    for (int k = 0; k < 4; ++k)
        v.t[k] = _mm512_loadu_si512(table + 64 * k);
    return v;
}

// 64 samples: two two-register permutes cover the 256 entries, bit 7 picks the half.
KZ_TARGET_VBMI inline __m512i lookup64Vbmi(const VbmiTable& table, __m512i idx) {
    const __m512i lo = _mm512_permutex2var_epi8(table.t[0], idx, table.t[1]);
    const __m512i hi = _mm512_permutex2var_epi8(table.t[2], idx, table.t[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

KZ_TARGET_VBMI int lookupRow8uVbmi(Ipp8u* row, int width, const Ipp8u* table) {
    const VbmiTable t = vbmiTable(table);
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        Ipp8u* const p = row + x;
        _mm512_storeu_si512(p, lookup64Vbmi(t, _mm512_loadu_si512(p)));
    }
    return x;
}

// The bytes p of a 64-byte register with p mod n = j.
constexpr uint64_t bytesAt(int n, int j) {
    uint64_t mask = 0;
    for (int p = 0; p < 64; ++p) {
        if (p % n == j)
            mask |= uint64_t{1} << p;
    }
    return mask;
}

// Pixels of N = 3 or 4 bytes, 64 a step: each register is looked up in every table and each byte keeps
// the result of its own channel's (the fourth byte of a 4-byte pixel keeps its value). With 3-byte pixels
// register r of the step holds at byte p the channel (p + 64 r) mod 3 = (p + r) mod 3.
template <int N>
KZ_TARGET_VBMI int lookupRow8uPixelsVbmi(Ipp8u* row, int width, const Ipp8u* const (&table)[3]) {
    const VbmiTable t[3] = {vbmiTable(table[0]), vbmiTable(table[1]), vbmiTable(table[2])};
    static constexpr __mmask64 at[3] = {bytesAt(N, 0), bytesAt(N, 1), bytesAt(N, 2)};
    int x = 0;
    for (; x + 64 <= width; x += 64) {
        Ipp8u* const p = row + N * x;
        for (int r = 0; r < N; ++r) {
            const __m512i v = _mm512_loadu_si512(p + 64 * r);
            __m512i out = v;
            for (int k = 0; k < 3; ++k) {
                const __mmask64 mine = N == 3 ? at[(k - r + 3) % 3] : at[k];
                out = _mm512_mask_blend_epi8(mine, out, lookup64Vbmi(t[k], v));
            }
            _mm512_storeu_si512(p + 64 * r, out);
        }
    }
    return x;
}
#undef KZ_TARGET_VBMI

#define KZ_TARGET_AVX2 __attribute__((target("avx2")))

// The 16-entry slice k of the table, looked up by the low nibble of each index byte; a byte whose top bit
// is set gives 0.
KZ_TARGET_AVX2 inline __m256i slice(const Ipp8u* table, int k, __m256i index) {
    const __m128i entries = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16 * k));
    return _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(entries), index);
}

// AVX2 has only 16-entry byte shuffles, so the 256 entries take 16 of them per 32 samples. Within each
// group of four slices the shuffle's zeroing picks the slice: index j has its top bit clear exactly where
// bits 4 and 5 of the sample equal j, so ORs combine the four; blends by bits 6 and 7 choose the group.
// Measured here against blend trees over all four bits, compares and blends per slice, XOR-folded
// tables, gathers and scalar 8-way loads, it was the fastest.
KZ_TARGET_AVX2 inline __m256i lookup32Avx2(const Ipp8u* table, __m256i v) {
    const __m256i low6 = _mm256_and_si256(v, _mm256_set1_epi8(0x3F));
    __m256i index[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        // (bits 4-5 XOR j) + 7 in the upper nibble reaches the top bit unless they were equal.
        index[j] = _mm256_add_epi8(_mm256_xor_si256(low6, _mm256_set1_epi8(static_cast<char>(j << 4))),
                                   _mm256_set1_epi8(0x70));
    }
    __m256i group[4];
#pragma GCC unroll 4
    for (int g = 0; g < 4; ++g) {
        group[g] = _mm256_or_si256(
            _mm256_or_si256(slice(table, 4 * g, index[0]), slice(table, 4 * g + 1, index[1])),
            _mm256_or_si256(slice(table, 4 * g + 2, index[2]), slice(table, 4 * g + 3, index[3])));
    }
    // The blend reads the top bit: bit 6 moved there, then bit 7 as it stands.
    const __m256i bit6 = _mm256_add_epi8(v, v);
    return _mm256_blendv_epi8(_mm256_blendv_epi8(group[0], group[1], bit6),
                              _mm256_blendv_epi8(group[2], group[3], bit6), v);
}

KZ_TARGET_AVX2 int lookupRow8uAvx2(Ipp8u* row, int width, const Ipp8u* table) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i* const p = reinterpret_cast<__m256i*>(row + x);
        _mm256_storeu_si256(p, lookup32Avx2(table, _mm256_loadu_si256(p)));
    }
    return x;
}

// The 4 x 4 transpose of the 32-bit words of four registers, in each 128-bit lane; its own inverse.
KZ_TARGET_AVX2 inline void transpose4x4(__m256i (&r)[4]) {
    const __m256i ab0 = _mm256_unpacklo_epi32(r[0], r[1]), ab1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i cd0 = _mm256_unpacklo_epi32(r[2], r[3]), cd1 = _mm256_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm256_unpacklo_epi64(ab0, cd0);
    r[1] = _mm256_unpackhi_epi64(ab0, cd0);
    r[2] = _mm256_unpacklo_epi64(ab1, cd1);
    r[3] = _mm256_unpackhi_epi64(ab1, cd1);
}

// Four-byte pixels, 32 a step: a byte transpose in each lane and a word transpose across the four
// registers leave register k with byte k of every pixel (in an order of their own, undone afterwards),
// so each table is looked up on whole registers. Byte 3 goes back as it was.
KZ_TARGET_AVX2 int lookupRow8uAC4Avx2(Ipp8u* row, int width, const Ipp8u* const (&table)[3]) {
    const __m256i bytesByChannel = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0,
                                                    4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i* const p = reinterpret_cast<__m256i*>(row + 4 * x);
        __m256i r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = _mm256_shuffle_epi8(_mm256_loadu_si256(p + k), bytesByChannel);
        transpose4x4(r);
        for (int k = 0; k < 3; ++k)
            r[k] = lookup32Avx2(table[k], r[k]);
        transpose4x4(r);
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_si256(p + k, _mm256_shuffle_epi8(r[k], bytesByChannel));
    }
    return x;
}
// Three-byte pixels, 32 a step in three registers: as 32 is not a multiple of 3, every position of the
// three registers holds each of the three channels once, so blends gather register k of channel k alone
// (in an order of their own) and blends put the looked-up bytes back.
KZ_TARGET_AVX2 int lookupRow8uC3Avx2(Ipp8u* row, int width, const Ipp8u* const (&table)[3]) {
    // at[j]: the positions p of a register with p mod 3 = j. Register r holds at p the channel
    // (p + 32 r) mod 3 = (p + 2 r) mod 3.
    __m256i at[3];
    for (int j = 0; j < 3; ++j) {
        alignas(32) Ipp8u mask[32];
        for (int p = 0; p < 32; ++p)
            mask[p] = p % 3 == j ? 0xFF : 0;
        at[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(mask));
    }
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i* const p = reinterpret_cast<__m256i*>(row + 3 * x);
        const __m256i r0 = _mm256_loadu_si256(p), r1 = _mm256_loadu_si256(p + 1),
                      r2 = _mm256_loadu_si256(p + 2);
        __m256i c[3];
        for (int k = 0; k < 3; ++k) {
            // Channel k lies in register 0 where p mod 3 = k, in 1 where it is k + 1, in 2 where k + 2.
            const __m256i gathered =
                _mm256_blendv_epi8(_mm256_blendv_epi8(r2, r1, at[(k + 1) % 3]), r0, at[k]);
            c[k] = lookup32Avx2(table[k], gathered);
        }
        // Register r takes channel (j + 2 r) mod 3 where p mod 3 = j.
        for (int r = 0; r < 3; ++r) {
            const __m256i back = _mm256_blendv_epi8(
                _mm256_blendv_epi8(c[(2 * r) % 3], c[(1 + 2 * r) % 3], at[1]), c[(2 + 2 * r) % 3], at[2]);
            _mm256_storeu_si256(p + r, back);
        }
    }
    return x;
}
#undef KZ_TARGET_AVX2
#endif

int lookupRowPrefix8u([[maybe_unused]] Ipp8u* row, [[maybe_unused]] int width,
                      [[maybe_unused]] const Ipp8u* table) {
#if defined(__x86_64__)
    if (useAvx512Vbmi())
        return lookupRow8uVbmi(row, width, table);
    if (useAvx2())
        return lookupRow8uAvx2(row, width, table);
#endif
    return 0;
}

// Pixels of N = 3 or 4 bytes (the fourth untouched), three tables.
template <int N>
int lookupRowPrefix8uPixels([[maybe_unused]] Ipp8u* row, [[maybe_unused]] int width,
                            [[maybe_unused]] const Ipp8u* const (&table)[3]) {
#if defined(__x86_64__)
    if (useAvx512Vbmi())
        return lookupRow8uPixelsVbmi<N>(row, width, table);
    if (useAvx2())
        return N == 3 ? lookupRow8uC3Avx2(row, width, table) : lookupRow8uAC4Avx2(row, width, table);
#endif
    return 0;
}

template <class T, int N, int K>
IppStatus lutApply(const char* name, T* p, int step, IppiSize roi, const IppiLUT_Spec* spec,
                   IppChannels layout) {
    if (IppStatus s = enter(name))
        return s;
    if (spec == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkImage(p, step, roi))
        return s;
    if (spec->magic != kLutMagic || spec->depth != static_cast<int>(8 * sizeof(T)) ||
        spec->layout != layout) {
        return ippStsContextMatchErr;
    }
    const T* t[K];
    for (int k = 0; k < K; ++k)
        t[k] = tableOf<T>(spec, k);
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(p, step, y);
        int x = 0;
        if constexpr (sizeof(T) == 1 && N == 1)
            x = lookupRowPrefix8u(d, roi.width, t[0]);
        if constexpr (sizeof(T) == 1 && N > 1)
            x = lookupRowPrefix8uPixels<N>(d, roi.width, t);
        for (; x < roi.width; ++x) {
            for (int k = 0; k < K; ++k)
                d[x * N + k] = t[k][d[x * N + k]];
        }
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiLUT_GetSize(IppiInterpolationType interpolation, IppDataType dataType, IppChannels channels,
                          IppiSize roiSize, const int nLevels[], int* pSpecSize) {
    if (IppStatus s = enter("ippiLUT_GetSize"))
        return s;
    if (nLevels == nullptr || pSpecSize == nullptr)
        return ippStsNullPtrErr;
    if (!positive(roiSize))
        return ippStsSizeErr;
    if (!validInterpolation(interpolation))
        return ippStsInterpolationErr;
    if (dataType != ipp8u && dataType != ipp16u)
        return ippStsDataTypeErr;
    const int tables = tableCount(channels);
    if (tables == 0)
        return ippStsNumChannelsErr;
    for (int c = 0; c < tables; ++c) {
        if (nLevels[c] < 2)
            return ippStsLUTNofLevelsErr;
    }
    const int entryBytes = dataType == ipp8u ? 256 : 65536 * 2;
    *pSpecSize = kHeaderBytes + tables * entryBytes;
    return ippStsNoErr;
}

IppStatus ippiLUT_Init_8u(IppiInterpolationType interpolation, IppChannels channels, IppiSize roiSize,
                          const Ipp32s* const pValues[], const Ipp32s* const pLevels[], const int nLevels[],
                          IppiLUT_Spec* pSpec) {
    return lutInit<Ipp8u>("ippiLUT_Init_8u", interpolation, channels, roiSize, pValues, pLevels, nLevels,
                          pSpec);
}

IppStatus ippiLUT_Init_16u(IppiInterpolationType interpolation, IppChannels channels, IppiSize roiSize,
                           const Ipp32s* const pValues[], const Ipp32s* const pLevels[], const int nLevels[],
                           IppiLUT_Spec* pSpec) {
    return lutInit<Ipp16u>("ippiLUT_Init_16u", interpolation, channels, roiSize, pValues, pLevels, nLevels,
                           pSpec);
}

IppStatus ippiLUT_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec) {
    return lutApply<Ipp8u, 1, 1>("ippiLUT_8u_C1IR", pSrcDst, srcDstStep, roiSize, pSpec, ippC1);
}
IppStatus ippiLUT_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec) {
    return lutApply<Ipp8u, 3, 3>("ippiLUT_8u_C3IR", pSrcDst, srcDstStep, roiSize, pSpec, ippC3);
}
IppStatus ippiLUT_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec) {
    return lutApply<Ipp8u, 4, 3>("ippiLUT_8u_AC4IR", pSrcDst, srcDstStep, roiSize, pSpec, ippAC4);
}
IppStatus ippiLUT_16u_C1IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec) {
    return lutApply<Ipp16u, 1, 1>("ippiLUT_16u_C1IR", pSrcDst, srcDstStep, roiSize, pSpec, ippC1);
}
IppStatus ippiLUT_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec) {
    return lutApply<Ipp16u, 3, 3>("ippiLUT_16u_C3IR", pSrcDst, srcDstStep, roiSize, pSpec, ippC3);
}
