// Table look-up with levels.
//
// Per channel the caller gives n levels (strictly ascending, n >= 2) and n values. A sample v with
// level k <= v < level k+1 becomes value k (ippNearest), the straight line between values k and k+1
// (ippLinear), or the cubic through the four levels around the interval (ippCubic; the first and last
// intervals use the four levels at that end; with fewer than four levels ippCubic is ippLinear).
// Samples below the first level or at or above the last one stay unchanged. Interpolated results are
// rounded half to even; all results saturate to the sample range. Fewer than 2 levels, or levels not
// strictly ascending, give ippStsLUTNofLevelsErr.
//
// The spec object is the caller's memory (ippiLUT_GetSize bytes, from the kit's allocator), built by
// ippiLUT_Init_8u or ippiLUT_Init_16u and used read-only by the look-up, so that one spec object may
// serve several threads at once, each on its own part of the region it was built for. A spec object built for
// another depth or channel layout gives ippStsContextMatchErr. Channel layouts: ippC1, ippC3 and ippAC4
// (three tables, the fourth sample of each pixel untouched). The general rules of ippiCopy.h hold.
#pragma once

#include "platform/ipp/ippTypes.h"

struct IppiLUT_Spec;

IppStatus ippiLUT_GetSize(IppiInterpolationType interpolation, IppDataType dataType, IppChannels channels,
                          IppiSize roiSize, const int nLevels[], int* pSpecSize);

IppStatus ippiLUT_Init_8u(IppiInterpolationType interpolation, IppChannels channels, IppiSize roiSize,
                          const Ipp32s* const pValues[], const Ipp32s* const pLevels[], const int nLevels[],
                          IppiLUT_Spec* pSpec);
IppStatus ippiLUT_Init_16u(IppiInterpolationType interpolation, IppChannels channels, IppiSize roiSize,
                           const Ipp32s* const pValues[], const Ipp32s* const pLevels[], const int nLevels[],
                           IppiLUT_Spec* pSpec);

IppStatus ippiLUT_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec);
IppStatus ippiLUT_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec);
IppStatus ippiLUT_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec);
IppStatus ippiLUT_16u_C1IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec);
IppStatus ippiLUT_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, const IppiLUT_Spec* pSpec);
