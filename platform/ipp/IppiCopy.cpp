/*
 * Copies, fills, reorders, converts and shifts 8-bit and 16-bit images one row at a time. Apart
 * from ippiSet_8u_C1R and the two conversions, the public functions only fix the sample type,
 * channel counts or shift direction as template arguments and hand their own name to a helper. The
 * helpers that loop over rows themselves call enter first, then check their arguments, and touch
 * pixels only after both have passed; the others leave the row walk to forEachRowPair and return
 * its status. Nothing is kept between calls.
 */
#include <cstring>

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiCopy.h"

using namespace ipp_internal;

namespace {

// Copies K samples of every pixel from an SN-sample source layout into a DN-sample destination layout.
template <class T, int SN, int DN, int K>
IppStatus copyPrimitive(const char* name, const T* src, int srcStep, T* dst, int dstStep, IppiSize roi) {
    // The callback receives the start of a source and a destination row, so the width is the one
    // thing it has to capture.
    const int w = roi.width;
    return forEachRowPair(name, src, srcStep, dst, dstStep, roi, [w](const T* s, T* d) {
        // With K samples per pixel on both sides a row has no gaps, so one block copy replaces the
        // pixel loop. memcpy requires that the two rows do not overlap.
        if constexpr (SN == K && DN == K) {
            std::memcpy(d, s, sizeof(T) * K * static_cast<std::size_t>(w));
        } else {
            for (int x = 0; x < w; ++x) {
                // Samples past K in a destination pixel keep their old value. With SN 3, DN 4, K
                // 3, pixel 2 reads s[6] to s[8] and writes d[8] to d[10], leaving d[11] alone.
                // With K 1 the pointer passed in decides which channel is read or written.
                for (int k = 0; k < K; ++k) d[x * DN + k] = s[x * SN + k];
            }
        }
    });
}

// Splits interleaved pixels into N planes that share one step. Every source row is read N times,
// once per plane, so each plane row is written from left to right in one go.
template <class T, int N>
IppStatus toPlanes(const char* name, const T* src, int srcStep, T* const dst[], int dstStep, IppiSize roi) {
    // Any nonzero status ends the call here, before the pointers are looked at.
    if (IppStatus s = enter(name)) return s;
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    // All plane pointers are tested before the first write, so a null last plane does not leave
    // the earlier ones half filled.
    for (int c = 0; c < N; ++c) {
        if (dst[c] == nullptr) return ippStsNullPtrErr;
    }
    // Plane 0 stands for all of them: the step and the region are common, and the other pointers
    // were tested for null above.
    if (IppStatus s = checkPair(src, srcStep, dst[0], dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowAt(src, srcStep, y);
        for (int c = 0; c < N; ++c) {
            T* d = rowAt(dst[c], dstStep, y);
            // For N 3 and c 2, column 4 of the plane comes from s[14].
            for (int x = 0; x < roi.width; ++x) d[x] = s[x * N + c];
        }
    }
    return ippStsNoErr;
}

// The reverse of toPlanes: each pass over a row fills every Nth sample from one plane, so a
// destination pixel is complete only after the last plane's pass.
template <class T, int N>
IppStatus fromPlanes(const char* name, const T* const src[], int srcStep, T* dst, int dstStep, IppiSize roi) {
    if (IppStatus s = enter(name)) return s;
    if (src == nullptr || dst == nullptr) return ippStsNullPtrErr;
    for (int c = 0; c < N; ++c) {
        if (src[c] == nullptr) return ippStsNullPtrErr;
    }
    if (IppStatus s = checkPair(src[0], srcStep, dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(dst, dstStep, y);
        for (int c = 0; c < N; ++c) {
            const T* s = rowAt(src[c], srcStep, y);
            // For N 4 and c 1, s[2] lands in d[9].
            for (int x = 0; x < roi.width; ++x) d[x * N + c] = s[x];
        }
    }
    return ippStsNoErr;
}

// Writes one sample per pixel and steps over the other N - 1, which keep their contents.
template <class T, int N>
IppStatus setChannel(const char* name, T value, T* dst, int dstStep, IppiSize roi) {
    if (IppStatus s = enter(name)) return s;
    if (IppStatus s = checkImage(dst, dstStep, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) d[x * N] = value;
    }
    return ippStsNoErr;
}

// Accepts indices from 0 to range - 1. Repeats pass, so an order of {0, 0, 0} is valid and spreads
// channel 0 over three channels.
template <int N>
bool validOrder(const int* order, int range) {
    for (int i = 0; i < N; ++i) {
        if (order[i] < 0 || order[i] >= range) return false;
    }
    return true;
}

// Destination pixel layout DN, source layout SN, N swapped channels.
template <class T, int SN, int DN, int N>
IppStatus swapChannels(const char* name, const T* src, int srcStep, T* dst, int dstStep, IppiSize roi,
                       const int* order) {
    if (IppStatus s = enter(name)) return s;
    if (src == nullptr || dst == nullptr || order == nullptr) return ippStsNullPtrErr;
    if (IppStatus s = checkPair(src, srcStep, dst, dstStep, roi)) return s;
    // The order is examined last, so a bad pointer or a status from checkPair is reported ahead of
    // a bad order. No pixel has been written yet, and a rejected in-place call leaves the image as
    // it was.
    if (!validOrder<N>(order, N)) return ippStsChannelOrderErr;
    // Working from a local copy keeps the order fixed while pixels are written through d.
    int o[N];
    for (int i = 0; i < N; ++i) o[i] = order[i];
    for (int y = 0; y < roi.height; ++y) {
        const T* s = rowAt(src, srcStep, y);
        T* d = rowAt(dst, dstStep, y);
        for (int x = 0; x < roi.width; ++x) {
            // The whole pixel is read before any of it is written, because the in-place variants
            // pass the same buffer as source and destination. With order {2, 1, 0}, pixel (10, 20,
            // 30) becomes (30, 20, 10); writing directly would give (30, 20, 30).
            T v[N];
            for (int i = 0; i < N; ++i) v[i] = s[x * SN + o[i]];
            // When DN is larger than N, the remaining destination samples are not written.
            for (int i = 0; i < N; ++i) d[x * DN + i] = v[i];
        }
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiSet_8u_C1R(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    if (IppStatus s = enter("ippiSet_8u_C1R")) return s;
    if (IppStatus s = checkImage(pDst, dstStep, roiSize)) return s;
    for (int y = 0; y < roiSize.height; ++y) {
        // A sample is one byte here, so memset can fill the row, and the width is also the byte
        // count.
        std::memset(rowAt(pDst, dstStep, y), value, static_cast<std::size_t>(roiSize.width));
    }
    return ippStsNoErr;
}

// The pointer selects the channel: passing the image start plus 1 fills the second sample of every
// pixel.
IppStatus ippiSet_8u_C3CR(Ipp8u value, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return setChannel<Ipp8u, 3>("ippiSet_8u_C3CR", value, pDst, dstStep, roiSize);
}

IppStatus ippiSet_16u_C3CR(Ipp16u value, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return setChannel<Ipp16u, 3>("ippiSet_16u_C3CR", value, pDst, dstStep, roiSize);
}

IppStatus ippiCopy_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 1, 1, 1>("ippiCopy_8u_C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16u_C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp16u, 1, 1, 1>("ippiCopy_16u_C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 4, 4, 4>("ippiCopy_8u_C4R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C3AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 3, 4, 3>("ippiCopy_8u_C3AC4R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_AC4C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 4, 3, 3>("ippiCopy_8u_AC4C3R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C3C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 3, 1, 1>("ippiCopy_8u_C3C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C4C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 4, 1, 1>("ippiCopy_8u_C4C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16u_C3C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp16u, 3, 1, 1>("ippiCopy_16u_C3C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16u_C4C1R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp16u, 4, 1, 1>("ippiCopy_16u_C4C1R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C1C3R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 1, 3, 1>("ippiCopy_8u_C1C3R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C1C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp8u, 1, 4, 1>("ippiCopy_8u_C1C4R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16u_C1C3R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp16u, 1, 3, 1>("ippiCopy_16u_C1C3R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16u_C1C4R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    return copyPrimitive<Ipp16u, 1, 4, 1>("ippiCopy_16u_C1C4R", pSrc, srcStep, pDst, dstStep, roiSize);
}

IppStatus ippiCopy_8u_C3P3R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[3], int dstStep, IppiSize roiSize) {
    return toPlanes<Ipp8u, 3>("ippiCopy_8u_C3P3R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_C4P4R(const Ipp8u* pSrc, int srcStep, Ipp8u* const pDst[4], int dstStep, IppiSize roiSize) {
    return toPlanes<Ipp8u, 4>("ippiCopy_8u_C4P4R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16u_C3P3R(const Ipp16u* pSrc, int srcStep, Ipp16u* const pDst[3], int dstStep,
                             IppiSize roiSize) {
    return toPlanes<Ipp16u, 3>("ippiCopy_16u_C3P3R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_P3C3R(const Ipp8u* const pSrc[3], int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return fromPlanes<Ipp8u, 3>("ippiCopy_8u_P3C3R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_8u_P4C4R(const Ipp8u* const pSrc[4], int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    return fromPlanes<Ipp8u, 4>("ippiCopy_8u_P4C4R", pSrc, srcStep, pDst, dstStep, roiSize);
}
IppStatus ippiCopy_16u_P3C3R(const Ipp16u* const pSrc[3], int srcStep, Ipp16u* pDst, int dstStep,
                             IppiSize roiSize) {
    return fromPlanes<Ipp16u, 3>("ippiCopy_16u_P3C3R", pSrc, srcStep, pDst, dstStep, roiSize);
}

// dstOrder[i] names the source channel that ends up in destination channel i.
IppStatus ippiSwapChannels_8u_C3IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const int dstOrder[3]) {
    return swapChannels<Ipp8u, 3, 3, 3>("ippiSwapChannels_8u_C3IR", pSrcDst, srcDstStep, pSrcDst, srcDstStep,
                                        roiSize, dstOrder);
}
IppStatus ippiSwapChannels_8u_C4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize, const int dstOrder[4]) {
    return swapChannels<Ipp8u, 4, 4, 4>("ippiSwapChannels_8u_C4IR", pSrcDst, srcDstStep, pSrcDst, srcDstStep,
                                        roiSize, dstOrder);
}
// Only three channels take part, so an index of 3 is refused with ippStsChannelOrderErr and the
// destination's fourth sample stays unchanged.
IppStatus ippiSwapChannels_8u_AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                                   const int dstOrder[3]) {
    return swapChannels<Ipp8u, 4, 4, 3>("ippiSwapChannels_8u_AC4R", pSrc, srcStep, pDst, dstStep, roiSize,
                                        dstOrder);
}
IppStatus ippiSwapChannels_16u_C3R(const Ipp16u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize,
                                   const int dstOrder[3]) {
    return swapChannels<Ipp16u, 3, 3, 3>("ippiSwapChannels_16u_C3R", pSrc, srcStep, pDst, dstStep, roiSize,
                                         dstOrder);
}

IppStatus ippiConvert_8u16u_C1R(const Ipp8u* pSrc, int srcStep, Ipp16u* pDst, int dstStep, IppiSize roiSize) {
    const int w = roiSize.width;
    return forEachRowPair("ippiConvert_8u16u_C1R", pSrc, srcStep, pDst, dstStep, roiSize,
                          [w](const Ipp8u* s, Ipp16u* d) {
                              // Values are widened, not rescaled: 255 stays 255.
                              for (int x = 0; x < w; ++x) d[x] = s[x];
                          });
}

IppStatus ippiConvert_16u8u_C1R(const Ipp16u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize) {
    const int w = roiSize.width;
    return forEachRowPair("ippiConvert_16u8u_C1R", pSrc, srcStep, pDst, dstStep, roiSize,
                          [w](const Ipp16u* s, Ipp8u* d) {
                              // Saturates instead of wrapping: 300 becomes 255, where the bare
                              // cast would give 44.
                              for (int x = 0; x < w; ++x) d[x] = static_cast<Ipp8u>(s[x] > 255 ? 255 : s[x]);
                          });
}

namespace {

// Shifts the image in place; the direction is a template argument, so it is settled at compile
// time.
template <bool Left>
IppStatus shift16u(const char* name, Ipp32u value, Ipp16u* p, int step, IppiSize roi) {
    if (IppStatus s = enter(name)) return s;
    if (IppStatus s = checkImage(p, step, roi)) return s;
    for (int y = 0; y < roi.height; ++y) {
        Ipp16u* d = rowAt(p, step, y);
        // From 16 on, every bit of a sample is shifted out, so the row is cleared. This also keeps
        // large counts away from the shift operators, which are undefined for counts reaching the
        // width of the promoted int.
        if (value >= 16) {
            std::memset(d, 0, sizeof(Ipp16u) * static_cast<std::size_t>(roi.width));
            continue;
        }
        const unsigned n = value;
        for (int x = 0; x < roi.width; ++x) {
            // The shift runs in int and the cast drops whatever passed bit 15: 0x8001 shifted left
            // by 1 gives 0x10002, stored as 0x0002. Shifted right by 1 it gives 0x4000, with zeros
            // entering at the top. A count of 0 leaves samples unchanged.
            d[x] = static_cast<Ipp16u>(Left ? (d[x] << n) : (d[x] >> n));
        }
    }
    return ippStsNoErr;
}

}  // namespace

// The count is unsigned, so a negative number passed by a caller arrives as a huge one and clears
// the region.
IppStatus ippiLShiftC_16u_C1IR(Ipp32u value, Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize) {
    return shift16u<true>("ippiLShiftC_16u_C1IR", value, pSrcDst, srcDstStep, roiSize);
}
IppStatus ippiRShiftC_16u_C1IR(Ipp32u value, Ipp16u* pSrcDst, int srcDstStep, IppiSize roiSize) {
    return shift16u<false>("ippiRShiftC_16u_C1IR", value, pSrcDst, srcDstStep, roiSize);
}
