// Geometry: rotation transforms, the nearest-neighbour affine warp and resizing.
//
// Coordinates are pixel centres, angles degrees. ippiGetRotateTransform (a, xs, ys) gives
//   x' = x cos a + y sin a + xs,   y' = -x sin a + y cos a + ys,
// counter-clockwise as seen on screen with y downward (90 degrees take the top-right corner to the
// top-left); multiples of 90 degrees are exact. ippiGetRotateShift gives the shift that keeps a centre
// in place; ippiGetAffineBound bounds the four corner pixel centres of a rectangle.
//
// Warp: every destination pixel maps back through the inverse transform to the nearest source pixel
// (halves round up); a pixel whose source lies outside the image is not written. The C1 warp takes a
// spec object made for any channel count, so that planar images warp plane by plane.
//
// Resize: destination x samples the source at (x + 0.5) Ws / Wd - 0.5 (likewise y). Nearest takes
// source column floor((2x + 1) Ws / (2 Wd)), exact in integers; linear is bilinear; cubic is the
// cubic filter family with its B and C. Samples outside the source are replicated from its edge; no
// antialiasing; results round half to even and saturate. Size queries depend only on their arguments.
// The init buffer size is positive for every interpolation.
//
// YUV 4:2:2 resize (Y0, U, Y1, V): whole pixel pairs only; Y is scaled over the pairs of source and
// destination, U and V as half-width planes; cubic is linear. A lone last source pixel is not read; at
// an odd destination width the lone last pixel copies the last pair's Y1 and U. A source or
// destination without a whole pair gives ippStsSizeErr.
//
// Spec objects and work buffers are the caller's memory from the kit's allocator; a spec object
// is read-only once initialised. The general rules of ippiCopy.h hold.
#pragma once

#include "platform/ipp/ippTypes.h"

IppStatus ippiGetRotateShift(double xCenter, double yCenter, double angle, double* xShift, double* yShift);
IppStatus ippiGetRotateTransform(double angle, double xShift, double yShift, double coeffs[2][3]);
// bound[0] = {xmin, ymin}, bound[1] = {xmax, ymax}.
IppStatus ippiGetAffineBound(IppiRect srcRoi, double bound[2][2], const double coeffs[2][3]);

struct IppiWarpSpec;

// Nearest interpolation and a constant border only; the init buffer size is 0.
IppStatus ippiWarpAffineGetSize(IppiSize srcSize, IppiSize dstSize, IppDataType dataType, const double coeffs[2][3],
                                IppiInterpolationType interpolation, IppiWarpDirection direction,
                                IppiBorderType borderType, int* pSpecSize, int* pInitBufSize);
// pBorderValue may be null: pixels outside the source are left as they are.
IppStatus ippiWarpAffineNearestInit(IppiSize srcSize, IppiSize dstSize, IppDataType dataType,
                                    const double coeffs[2][3], IppiWarpDirection direction, int numChannels,
                                    IppiBorderType borderType, const Ipp64f* pBorderValue, int smoothEdge,
                                    IppiWarpSpec* pSpec);
IppStatus ippiWarpGetBufferSize(const IppiWarpSpec* pSpec, IppiSize dstSize, int* pBufSize);

// pDst points at the destination pixel dstRoiOffset.
IppStatus ippiWarpAffineNearest_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                       Ipp8u* pBuffer);
IppStatus ippiWarpAffineNearest_8u_C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                       Ipp8u* pBuffer);
IppStatus ippiWarpAffineNearest_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                       IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                       Ipp8u* pBuffer);
IppStatus ippiWarpAffineNearest_16u_C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                        IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                        Ipp8u* pBuffer);
IppStatus ippiWarpAffineNearest_16u_C3R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep,
                                        IppiPoint dstRoiOffset, IppiSize dstRoiSize, const IppiWarpSpec* pSpec,
                                        Ipp8u* pBuffer);

struct IppiResizeSpec_32f;

IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize);
IppStatus ippiResizeGetSize_16u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                                Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize);
IppStatus ippiResizeNearestInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeNearestInit_16u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeLinearInit_16u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec);
IppStatus ippiResizeCubicInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32f valueB, Ipp32f valueC,
                                 IppiResizeSpec_32f* pSpec, Ipp8u* pInitBuf);
IppStatus ippiResizeCubicInit_16u(IppiSize srcSize, IppiSize dstSize, Ipp32f valueB, Ipp32f valueC,
                                  IppiResizeSpec_32f* pSpec, Ipp8u* pInitBuf);
IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int* pBufSize);
IppStatus ippiResizeGetBufferSize_16u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                      int* pBufSize);

// pDst points at the destination pixel dstOffset; dstSize is the part written. Linear and cubic take
// ippBorderRepl only; pBorderValue is not used and may be null.
IppStatus ippiResizeNearest_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                    IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                    Ipp8u* pBuffer);
IppStatus ippiResizeNearest_8u_C3R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                    IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                    Ipp8u* pBuffer);
IppStatus ippiResizeNearest_8u_C4R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                    IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                    Ipp8u* pBuffer);
IppStatus ippiResizeNearest_16u_C1R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                    IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                    Ipp8u* pBuffer);
IppStatus ippiResizeNearest_16u_C3R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                    IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                    Ipp8u* pBuffer);
IppStatus ippiResizeLinear_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeLinear_8u_C3R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeLinear_8u_C4R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeLinear_16u_C1R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp16u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeLinear_16u_C3R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp16u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeCubic_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeCubic_8u_C3R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeCubic_8u_C4R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp8u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeCubic_16u_C1R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp16u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);
IppStatus ippiResizeCubic_16u_C3R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp16u* pBorderValue, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer);

// Rows may be split by dstOffset.y; the destination width must be the whole width (dstOffset.x 0).
struct IppiResizeYUV422Spec;

IppStatus ippiResizeYUV422GetSize(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                                  Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize);
IppStatus ippiResizeYUV422NearestInit(IppiSize srcSize, IppiSize dstSize, IppiResizeYUV422Spec* pSpec);
IppStatus ippiResizeYUV422LinearInit(IppiSize srcSize, IppiSize dstSize, IppiResizeYUV422Spec* pSpec);
IppStatus ippiResizeYUV422GetBufSize(const IppiResizeYUV422Spec* pSpec, IppiSize dstSize, int* pBufSize);
IppStatus ippiResizeYUV422Nearest_8u_C2R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                         IppiPoint dstOffset, IppiSize dstSize, const IppiResizeYUV422Spec* pSpec,
                                         Ipp8u* pBuffer);
IppStatus ippiResizeYUV422Linear_8u_C2R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                        IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                        const Ipp8u* pBorderValue, const IppiResizeYUV422Spec* pSpec,
                                        Ipp8u* pBuffer);
