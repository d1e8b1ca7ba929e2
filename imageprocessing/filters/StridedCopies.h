#pragma once

#include "platform/ipp/ippTypes.h"

namespace kz {

// The filters' own strided copies between every second sample of a row and a contiguous row, in the
// kit's form and with its status codes (-8 null pointer, -6 region not positive, -16 step not positive).
// Rows are divided among the threads of a parallel loop.

// destination[y][x] = source[y][2x]
IppStatus ippiCopy_8u_C2C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiCopy_16u_C2C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize);
// destination[y][2x] = source[y][x]; the samples in between keep their values.
IppStatus copyPlaneToC2_8u(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus copyPlaneToC2_16u(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize);

}  // namespace kz
