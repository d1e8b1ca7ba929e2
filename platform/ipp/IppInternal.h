// Helpers shared by the kit's sources; not part of the public interface.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <limits>
#include <type_traits>

#include "platform/ipp/ippTypes.h"

namespace ipp_internal {

extern std::atomic<bool> g_faultArmed;
extern std::atomic<bool> g_vectorPaths;
extern std::atomic<bool> g_avx512Paths;

IppStatus takeFault(const char* primitive);

// Entry of every primitive: the armed fault of the test seam, if it names this primitive.
inline IppStatus enter(const char* primitive) {
    if (!g_faultArmed.load(std::memory_order_relaxed)) [[likely]] {
        return ippStsNoErr;
    }
    return takeFault(primitive);
}

struct CpuFeatures {
    bool avx2 = false;
    bool fma = false;
    bool avx512bw = false;
    bool avx512vbmi = false;
};
const CpuFeatures& cpu();

inline bool useAvx2() { return g_vectorPaths.load(std::memory_order_relaxed) && cpu().avx2; }
// AVX2 with the fused multiply-adds, which every processor with AVX2 that we know of has.
inline bool useAvx2Fma() { return useAvx2() && cpu().fma; }
inline bool useAvx512Bw() {
    return g_vectorPaths.load(std::memory_order_relaxed) && g_avx512Paths.load(std::memory_order_relaxed) &&
           cpu().avx512bw;
}
inline bool useAvx512Vbmi() {
    return g_vectorPaths.load(std::memory_order_relaxed) && g_avx512Paths.load(std::memory_order_relaxed) &&
           cpu().avx512vbmi && cpu().avx512bw;
}

// Argument checks in the kit's order: pointers, then sizes, then steps.
inline bool positive(IppiSize s) { return s.width > 0 && s.height > 0; }

template <class... P>
inline bool anyNull(const P*... p) {
    return ((p == nullptr) || ...);
}

inline IppStatus checkImage(const void* p, int step, IppiSize roi) {
    if (p == nullptr) return ippStsNullPtrErr;
    if (!positive(roi)) return ippStsSizeErr;
    if (step <= 0) return ippStsStepErr;
    return ippStsNoErr;
}

inline IppStatus checkPair(const void* src, int srcStep, const void* dst, int dstStep, IppiSize roi) {
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    if (!positive(roi)) return ippStsSizeErr;
    if (srcStep <= 0 || dstStep <= 0) return ippStsStepErr;
    return ippStsNoErr;
}

template <class T>
inline T* rowAt(T* base, int step, int y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const std::uint8_t, std::uint8_t>;
    return reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + static_cast<std::ptrdiff_t>(step) * y);
}

// The common body of a source-to-destination primitive: the seam, the argument checks, then
// rowFn(source row, destination row) for every row of the region.
template <class S, class D, class RowFn>
inline IppStatus forEachRowPair(const char* name, const S* src, int srcStep, D* dst, int dstStep, IppiSize roi,
                                RowFn&& rowFn) {
    if (IppStatus s = enter(name)) return s;
    if (IppStatus s = checkPair(src, srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) rowFn(rowAt(src, srcStep, y), rowAt(dst, dstStep, y));
    return ippStsNoErr;
}

template <class T>
inline T saturate(std::int64_t v) {
    constexpr std::int64_t lo = std::numeric_limits<T>::min();
    constexpr std::int64_t hi = std::numeric_limits<T>::max();
    return static_cast<T>(v < lo ? lo : (v > hi ? hi : v));
}

// Saturated and rounded half to even. The range is clamped first; adding and taking away 1.5 x 2^23
// (2^52 for double) then rounds in the default rounding mode without a library call, so loops vectorise.
template <class T>
inline T saturateRound(double v) {
    constexpr double hi = std::numeric_limits<T>::max();
    v = v > 0 ? v : 0;  // also NaN
    v = v < hi ? v : hi;
    constexpr double magic = 6755399441055744.0;
    return static_cast<T>((v + magic) - magic);
}

template <class T>
inline T saturateRound(float v) {
    constexpr float hi = static_cast<float>(std::numeric_limits<T>::max());
    v = v > 0 ? v : 0;
    v = v < hi ? v : hi;
    constexpr float magic = 12582912.0f;
    return static_cast<T>((v + magic) - magic);
}

// v / 2^sf rounded half to even (sf > 0), v * 2^-sf (sf <= 0).
inline std::int64_t scaleHalfEven(std::int64_t v, int sf) {
    if (sf <= 0) return v * (std::int64_t{1} << -sf);
    const std::int64_t half = std::int64_t{1} << (sf - 1);
    const std::int64_t mask = (std::int64_t{1} << sf) - 1;
    const std::int64_t q = v >> sf;  // floor
    const std::int64_t r = v & mask;
    if (r > half || (r == half && (q & 1))) return q + 1;
    return q;
}

// base + n / d rounded half to even, d > 0.
inline std::int64_t addDivHalfEven(std::int64_t base, std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    std::int64_t r = n % d;
    if (r < 0) {
        r += d;
        --q;
    }
    q += base;
    const std::int64_t twice = 2 * r;
    if (twice > d || (twice == d && (q & 1))) ++q;
    return q;
}

// Sizes the kit reports for spec objects and buffers: whole multiples of the allocator's alignment.
inline constexpr std::size_t kBlockAlign = 64;
inline int alignedSize(std::size_t bytes) { return static_cast<int>((bytes + kBlockAlign - 1) & ~(kBlockAlign - 1)); }

inline constexpr int kMinScale = -31;
inline constexpr int kMaxScale = 31;

}  // namespace ipp_internal
