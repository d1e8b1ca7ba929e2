// In-place mirror about an axis: ippAxsHorizontal reverses the rows, ippAxsVertical the columns,
// ippAxsBoth both. AC4 moves three samples of every pixel and leaves the fourth in place. Another axis
// gives ippStsMirrorFlipErr. The general rules of ippiCopy.h hold.
#pragma once

#include "platform/ipp/ippTypes.h"

IppStatus ippiMirror_8u_C1IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
IppStatus ippiMirror_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
IppStatus ippiMirror_8u_C4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
IppStatus ippiMirror_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
IppStatus ippiMirror_16u_C1IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
IppStatus ippiMirror_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
IppStatus ippiMirror_16u_C4IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, IppiAxis flip);
