// In-place arithmetic with a constant, and thresholds.
//
// AddC, SubC and MulC compute (v op c) / 2^scaleFactor, rounded half to even, saturated to the sample
// range (a negative scale factor multiplies by 2^-scaleFactor); scale factors outside -31..31 give
// ippStsScaleRangeErr. The vector forms take one constant per channel; AC4 leaves the fourth byte as
// it is. The general rules of ippiCopy.h hold.
#pragma once

#include "platform/ipp/ippTypes.h"

IppStatus ippiAddC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiAddC_8u_C3IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiAddC_8u_AC4IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);
IppStatus ippiAddC_8u_C4IRSfs(const Ipp8u value[4], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiAddC_16u_C1IRSfs(Ipp16u value, Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiAddC_16u_C3IRSfs(const Ipp16u value[3], Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);
IppStatus ippiAddC_16u_C4IRSfs(const Ipp16u value[4], Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);

IppStatus ippiSubC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiSubC_8u_C3IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiSubC_8u_AC4IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);
IppStatus ippiSubC_8u_C4IRSfs(const Ipp8u value[4], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiSubC_16u_C1IRSfs(Ipp16u value, Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiSubC_16u_C3IRSfs(const Ipp16u value[3], Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);
IppStatus ippiSubC_16u_C4IRSfs(const Ipp16u value[4], Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);

IppStatus ippiMulC_8u_C1IRSfs(Ipp8u value, Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiMulC_8u_C3IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiMulC_8u_AC4IRSfs(const Ipp8u value[3], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);
IppStatus ippiMulC_8u_C4IRSfs(const Ipp8u value[4], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize,
                              int scaleFactor);
IppStatus ippiMulC_16u_C1IRSfs(Ipp16u value, Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, int scaleFactor);
IppStatus ippiMulC_16u_C3IRSfs(const Ipp16u value[3], Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);
IppStatus ippiMulC_16u_C4IRSfs(const Ipp16u value[4], Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize,
                               int scaleFactor);

// Every sample above the threshold becomes the threshold.
IppStatus ippiThreshold_GT_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, Ipp8u threshold);
IppStatus ippiThreshold_GT_16u_C1IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, Ipp16u threshold);
IppStatus ippiThreshold_GT_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, const Ipp16u threshold[3]);
