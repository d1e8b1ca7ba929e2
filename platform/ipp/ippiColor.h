// Colour twist and colour-space conversions.
//
// Colour twist: every output channel r = twist[r][0] c0 + twist[r][1] c1 + twist[r][2] c2 + twist[r][3],
// in single precision, rounded half to even and saturated; AC4 leaves the fourth sample as it is.
//
// Grey: Y = 0.299 R + 0.587 G + 0.114 B, exact, rounded half to even, in the sample width of the source.
//
// YUV: the suite's own pixel definitions, so that every conversion route gives the same bytes. From RGB,
// in double precision with truncation toward zero: Yd = 0.587 G + 0.299 R + 0.114 B,
// U = 128 + T(0.492 (B - Yd)), V = 128 + T(0.877 (R - Yd)), Y = T(Yd), each saturated. To RGB, with
// u = U - 128 and v = V - 128: R = T(1.14 v + Y), G = T(Y - 0.394 u - 0.581 v), B = T(2.032 u + Y),
// saturated. No luma offset.
//
// 4:2:2 (Y0, U, Y1, V per pixel pair): the chroma of a pair is the mean of the pair's two per-pixel
// values, rounded down. Planes of a planar 4:2:2 image hold width / 2 chroma samples per row (rounded
// down). At an odd width a packed row ends with the last pixel's Y and its own U; a planar destination
// gets no chroma for the lone pixel; reading, the lone pixel takes the chroma of the pair before it
// (neutral 128 when the row has one pixel). All RGB sources and destinations are in R, G, B order.
//
// HLS to BGR: H, L, S bytes, the hue 0..255 covering a full turn (255 is 360 degrees); the planes receive
// B, G, R in the order of the destination pointers.
//
// The general rules of ippiCopy.h hold.
#pragma once

#include "platform/ipp/ippTypes.h"

IppStatus ippiColorTwist32f_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const Ipp32f twist[3][4]);
IppStatus ippiColorTwist32f_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const Ipp32f twist[3][4]);
// Three planes sharing one step; pSrcDst[c] is channel c of the twist.
IppStatus ippiColorTwist32f_8u_IP3R(Ipp8u* const pSrcDst[3], int srcDstStep, IppiSize roiSize,
                                    const Ipp32f twist[3][4]);
IppStatus ippiColorTwist32f_16u_C3IR(Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize, const Ipp32f twist[3][4]);

IppStatus ippiRGBToGray_8u_C3C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiRGBToGray_8u_AC4C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiRGBToGray_16u_C3C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize);

// Y, U, V bytes per pixel.
IppStatus ippiRGBToYUV_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiYUVToRGB_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);

IppStatus ippiRGBToYUV422_8u_C3C2R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiRGBToYUV422_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], const int dstStep[3],
                                   IppiSize roiSize);
IppStatus ippiRGBToYUV422_8u_P3R(const Ipp8u* const pSrc[3], int srcStep, Ipp8u* const pDst[3],
                                 const int dstStep[3], IppiSize roiSize);

IppStatus ippiYUV422ToRGB_8u_C2C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus ippiYUV422ToRGB_8u_P3C3R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                   IppiSize roiSize);
// R, G, B into the first three bytes; the fourth is not written.
IppStatus ippiYUV422ToRGB_8u_P3AC4R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                    IppiSize roiSize);
IppStatus ippiYUV422ToRGB_8u_P3R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* const pDst[3],
                                 int dstStep, IppiSize roiSize);

// Plain re-arrangement between packed Y0, U, Y1, V and three planes; no colour arithmetic.
IppStatus ippiYCbCr422_8u_C2P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], const int dstStep[3],
                                IppiSize roiSize);
IppStatus ippiYCbCr422_8u_P3C2R(const Ipp8u* const pSrc[3], const int srcStep[3], Ipp8u* pDst, int dstStep,
                                IppiSize roiSize);

IppStatus ippiHLSToBGR_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], int dstStep,
                                IppiSize roiSize);
