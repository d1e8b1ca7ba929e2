// Adaptive homogeneity-directed demosaicing of a Bayer mosaic into R, G, B (in that memory order).
//
// Green is interpolated horizontally and vertically with a correction from the same-colour samples
// (limited to its two green neighbours), red and blue from colour differences in each direction; the
// homogeneity of both results is counted in CIELab over each pixel's 3 x 3 neighbourhood with the
// method's adaptive thresholds and summed over 3 x 3; every pixel takes the more homogeneous direction,
// on a tie the mean of both. The mosaic is extended past its edges by reflection, which keeps the Bayer
// phase. Every output sample is limited to the range of the raw samples in the pixel's 3 x 3
// neighbourhood, so flat colour fields come back exact and results never exceed the input's depth. The
// 8-bit form scales its CIELab by 255, the 16-bit form by the largest raw sample of the region.
//
// srcRoi lies inside srcSize; grid names the colours at the region's first two pixels of its first two
// rows, and the region is demosaiced as an image of its own (nothing outside it is read). pTmp is a
// work buffer of (width + 6) x 30 samples at tmpStep bytes per row; the primitive takes its scratch from
// the kit's allocator (ippStsNoMemErr when it gets none) and writes neither past the work buffer nor past
// its scratch. The general rules of ippiCopy.h hold; a grid outside IppiBayerGrid gives ippStsBadArgErr.
#pragma once

#include "platform/ipp/ippTypes.h"

IppStatus ippiDemosaicAHD_8u_C1C3R(const Ipp8u* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep, Ipp8u* pDst,
                                   int dstStep, IppiBayerGrid grid, Ipp8u* pTmp, int tmpStep);
IppStatus ippiDemosaicAHD_16u_C1C3R(const Ipp16u* pSrc, IppiRect srcRoi, IppiSize srcSize, int srcStep,
                                    Ipp16u* pDst, int dstStep, IppiBayerGrid grid, Ipp16u* pTmp, int tmpStep);
