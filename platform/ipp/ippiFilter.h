// 3 x 3 sharpening.
//
// Kernel: centre 2, each of the eight neighbours -1/8, so a uniform image stays unchanged; results are
// rounded half to even and saturated to 0..255. The region's border is replicated from the region's own
// edge rows and columns: nothing outside the region is read. ippMskSize3x3 and ippBorderRepl only; the
// border value is not used (the AC4 form takes null). AC4 leaves the fourth byte unwritten. Source and
// destination must not overlap. The general rules of ippiCopy.h hold.
#pragma once

#include "platform/ipp/ippTypes.h"

IppStatus ippiFilterSharpenBorderGetBufferSize(IppiSize roiSize, IppiMaskSize maskSize, IppDataType srcDataType,
                                               IppDataType dstDataType, int numChannels, int* pBufferSize);
IppStatus ippiFilterSharpenBorder_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                                         IppiMaskSize maskSize, IppiBorderType borderType, Ipp8u borderValue,
                                         Ipp8u* pBuffer);
IppStatus ippiFilterSharpenBorder_8u_AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize, IppiMaskSize maskSize, IppiBorderType borderType,
                                          const Ipp8u borderValue[3], Ipp8u* pBuffer);
