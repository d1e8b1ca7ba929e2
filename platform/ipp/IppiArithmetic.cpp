#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiArithmetic.h"

using namespace ipp_internal;

namespace {

enum class Op { Add, Sub, Mul };

template <Op op>
inline Ipp32u combine(Ipp32u v, Ipp32u c) {
    if constexpr (op == Op::Add) return v + c;
    if constexpr (op == Op::Sub) return v > c ? v - c : 0;
    return v * c;  // at most 65535 * 65535, inside 32 bits
}

// (v op c) / 2^sf, rounded half to even, saturated. The three scale cases run separate loops so that
// each inner loop is branch-free and vectorises.
template <class T, Op op, int N, int K>
void arithmeticRows(const Ipp32u* c, T* p, int step, IppiSize roi, int sf) {
    constexpr Ipp32u kMax = std::numeric_limits<T>::max();
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(p, step, y);
        if (sf == 0) {
            for (int x = 0; x < roi.width; ++x) {
                for (int k = 0; k < K; ++k) {
                    const Ipp32u t = combine<op>(d[x * N + k], c[k]);
                    d[x * N + k] = static_cast<T>(t > kMax ? kMax : t);
                }
            }
        } else if (sf > 0) {
            const Ipp32u half = Ipp32u{1} << (sf - 1);
            const Ipp32u mask = (Ipp32u{1} << sf) - 1;
            for (int x = 0; x < roi.width; ++x) {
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
            for (int x = 0; x < roi.width; ++x) {
                for (int k = 0; k < K; ++k) {
                    const std::uint64_t t = static_cast<std::uint64_t>(combine<op>(d[x * N + k], c[k])) << -sf;
                    d[x * N + k] = static_cast<T>(t > kMax ? kMax : t);
                }
            }
        }
    }
}

template <class T, Op op, int N, int K>
IppStatus arithmetic(const char* name, const T* value, T* p, int step, IppiSize roi, int sf) {
    if (IppStatus s = enter(name)) return s;
    if (value == nullptr) return ippStsNullPtrErr;
    if (IppStatus s = checkImage(p, step, roi)) return s;
    if (sf < kMinScale || sf > kMaxScale) return ippStsScaleRangeErr;
    Ipp32u c[K];
    for (int k = 0; k < K; ++k) c[k] = value[k];
    arithmeticRows<T, op, N, K>(c, p, step, roi, sf);
    return ippStsNoErr;
}

template <class T, int N, int K>
IppStatus thresholdGT(const char* name, T* p, int step, IppiSize roi, const T* threshold) {
    if (IppStatus s = enter(name)) return s;
    if (threshold == nullptr) return ippStsNullPtrErr;
    if (IppStatus s = checkImage(p, step, roi)) return s;
    T t[K];
    for (int k = 0; k < K; ++k) t[k] = threshold[k];
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(p, step, y);
        for (int x = 0; x < roi.width; ++x) {
            for (int k = 0; k < K; ++k) d[x * N + k] = d[x * N + k] > t[k] ? t[k] : d[x * N + k];
        }
    }
    return ippStsNoErr;
}

}  // namespace

#define KZ_IPP_ARITH_C1(NAME, T, OP)                                                              \
    IppStatus NAME(T value, T* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) {        \
        return arithmetic<T, OP, 1, 1>(#NAME, &value, pSrcDst, srcDstStep, roiSize, scaleFactor);   \
    }
#define KZ_IPP_ARITH_CN(NAME, T, OP, N, K)                                                               \
    IppStatus NAME(const T value[K], T* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor) {     \
        return arithmetic<T, OP, N, K>(#NAME, value, pSrcDst, srcDstStep, roiSize, scaleFactor);          \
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
IppStatus ippiThreshold_GT_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, const Ipp16u threshold[3]) {
    return thresholdGT<Ipp16u, 3, 3>("ippiThreshold_GT_16u_C3IR", pSrcDst, srcDstStep, roiSize, threshold);
}
