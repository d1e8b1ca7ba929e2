#include "imageprocessing/filters/StridedCopies.h"

#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <cstddef>

namespace kz {

namespace {

template <typename T>
IppStatus stridedCopy(const T* src, int srcStep, T* dst, int dstStep, IppiSize roi, int srcStride,
                      int dstStride) {
    if (src == nullptr || dst == nullptr) {
        return ippStsNullPtrErr;
    }
    if (roi.width <= 0 || roi.height <= 0) {
        return ippStsSizeErr;
    }
    if (srcStep <= 0 || dstStep <= 0) {
        return ippStsStepErr;
    }
    const auto* from = reinterpret_cast<const unsigned char*>(src);
    auto* to = reinterpret_cast<unsigned char*>(dst);
    runRowBlocks(roi.width, roi.height, [&](int32_t firstLine, int32_t lineCount) {
        for (int32_t y = firstLine; y < firstLine + lineCount; ++y) {
            const T* s = reinterpret_cast<const T*>(from + ptrdiff_t(y) * srcStep);
            T* d = reinterpret_cast<T*>(to + ptrdiff_t(y) * dstStep);
            for (int x = 0; x < roi.width; ++x) {
                d[x * dstStride] = s[x * srcStride];
            }
        }
    });
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiCopy_8u_C2C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return stridedCopy(pSrc, srcStep, pDst, dstStep, roiSize, 2, 1);
}
IppStatus ippiCopy_16u_C2C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return stridedCopy(pSrc, srcStep, pDst, dstStep, roiSize, 2, 1);
}
IppStatus copyPlaneToC2_8u(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return stridedCopy(pSrc, srcStep, pDst, dstStep, roiSize, 1, 2);
}
IppStatus copyPlaneToC2_16u(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return stridedCopy(pSrc, srcStep, pDst, dstStep, roiSize, 1, 2);
}

}  // namespace kz
