#include "platform/ipp/IppInternal.h"
#include "platform/ipp/ippiFilter.h"

using namespace ipp_internal;

namespace {

// (16 c - sum of the eight neighbours) / 8, rounded half to even, saturated.
inline Ipp8u sharpen(int centre, int neighbours) {
    const int v = 16 * centre - neighbours;
    const int q = v >> 3;  // floor
    const int r = v & 7;
    const int rounded = q + ((r > 4) | ((r == 4) & (q & 1)));
    return static_cast<Ipp8u>(rounded < 0 ? 0 : (rounded > 255 ? 255 : rounded));
}

// One output row from the rows above, at and below (replicated at the region's edges). Columns 0 and
// w - 1 replicate themselves; the inner loop has no branch.
template <int N, int K>
void sharpenRow(const Ipp8u* up, const Ipp8u* mid, const Ipp8u* dn, Ipp8u* d, int w) {
    auto edge = [&](int x) {
        const int l = x > 0 ? x - 1 : 0;
        const int r = x < w - 1 ? x + 1 : w - 1;
        for (int k = 0; k < K; ++k) {
            const int s = up[l * N + k] + up[x * N + k] + up[r * N + k] + mid[l * N + k] + mid[r * N + k] +
                          dn[l * N + k] + dn[x * N + k] + dn[r * N + k];
            d[x * N + k] = sharpen(mid[x * N + k], s);
        }
    };
    edge(0);
    for (int x = 1; x < w - 1; ++x) {
        for (int k = 0; k < K; ++k) {
            const int a = (x - 1) * N + k, b = x * N + k, c = (x + 1) * N + k;
            const int s = up[a] + up[b] + up[c] + mid[a] + mid[c] + dn[a] + dn[b] + dn[c];
            d[b] = sharpen(mid[b], s);
        }
    }
    if (w > 1) edge(w - 1);
}

template <int N, int K>
IppStatus sharpenBorder(const char* name, const Ipp8u* src, int srcStep, Ipp8u* dst, int dstStep, IppiSize roi,
                        IppiMaskSize mask, IppiBorderType border, Ipp8u* buffer) {
    if (IppStatus s = enter(name)) return s;
    if (buffer == nullptr) return ippStsNullPtrErr;
    if (IppStatus s = checkPair(src, srcStep, dst, dstStep, roi)) return s;
    if (mask != ippMskSize3x3) return ippStsMaskSizeErr;
    if (border != ippBorderRepl) return ippStsBorderErr;
    for (int y = 0; y < roi.height; ++y) {
        const Ipp8u* up = rowAt(src, srcStep, y > 0 ? y - 1 : 0);
        const Ipp8u* mid = rowAt(src, srcStep, y);
        const Ipp8u* dn = rowAt(src, srcStep, y < roi.height - 1 ? y + 1 : roi.height - 1);
        sharpenRow<N, K>(up, mid, dn, rowAt(dst, dstStep, y), roi.width);
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiFilterSharpenBorderGetBufferSize(IppiSize roiSize, IppiMaskSize maskSize, IppDataType srcDataType,
                                               IppDataType dstDataType, int numChannels, int* pBufferSize) {
    if (IppStatus s = enter("ippiFilterSharpenBorderGetBufferSize")) return s;
    if (pBufferSize == nullptr) return ippStsNullPtrErr;
    if (!positive(roiSize)) return ippStsSizeErr;
    if (maskSize != ippMskSize3x3) return ippStsMaskSizeErr;
    if (srcDataType != ipp8u || dstDataType != ipp8u) return ippStsDataTypeErr;
    if (numChannels != 1 && numChannels != 4) return ippStsNumChannelsErr;
    *pBufferSize = static_cast<int>(kBlockAlign);  // the filter needs no scratch of its own
    return ippStsNoErr;
}

IppStatus ippiFilterSharpenBorder_8u_C1R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                                         IppiMaskSize maskSize, IppiBorderType borderType, Ipp8u /*borderValue*/,
                                         Ipp8u* pBuffer) {
    return sharpenBorder<1, 1>("ippiFilterSharpenBorder_8u_C1R", pSrc, srcStep, pDst, dstStep, roiSize, maskSize,
                               borderType, pBuffer);
}

IppStatus ippiFilterSharpenBorder_8u_AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep,
                                          IppiSize roiSize, IppiMaskSize maskSize, IppiBorderType borderType,
                                          const Ipp8u* /*borderValue*/, Ipp8u* pBuffer) {
    return sharpenBorder<4, 3>("ippiFilterSharpenBorder_8u_AC4R", pSrc, srcStep, pDst, dstStep, roiSize, maskSize,
                               borderType, pBuffer);
}
