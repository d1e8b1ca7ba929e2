#pragma once

#include "driver/ImageLayout2D.h"
#include "platform/ipp/ippiLut.h"

#include <cstdint>

namespace kz {

// The kit's table initialisation and in-place table application, for one sample type.
template <typename T>
using LUTInitFunction = IppStatus (*)(IppiInterpolationType, IppChannels, IppiSize, const Ipp32s* const[],
                                      const Ipp32s* const[], const int[], IppiLUT_Spec*);
template <typename T>
using LUTApplyFunction = IppStatus (*)(T*, int, IppiSize, const IppiLUT_Spec*);

// Applies per-channel tables in place to the whole image (width, height and line pitch of channel 0 from
// the image, rows from data): one IppiLUT_Spec built for the image, read by row blocks that may
// run in parallel. Tables are only read. A failing kit call raises EImageProcessing (in a block, once the
// blocks have ended; blocks that ran stay processed).
void ippLUTFunctionCall(LUTInitFunction<Ipp8u> pInitFn, LUTApplyFunction<Ipp8u> pFn, Ipp8u* data,
                        const CImageLayout2D& image, IppDataType dataType,
                        IppiInterpolationType interpolation, IppChannels channels,
                        const Ipp32s* const values[], const Ipp32s* const levels[], const int levelCounts[]);
void ippLUTFunctionCall(LUTInitFunction<Ipp16u> pInitFn, LUTApplyFunction<Ipp16u> pFn, Ipp16u* data,
                        const CImageLayout2D& image, IppDataType dataType,
                        IppiInterpolationType interpolation, IppChannels channels,
                        const Ipp32s* const values[], const Ipp32s* const levels[], const int levelCounts[]);

// The one-channel forms.
template <typename T>
void ippLUTFunctionCall(LUTInitFunction<T> pInitFn, LUTApplyFunction<T> pFn, T* data,
                        const CImageLayout2D& image, IppDataType dataType,
                        IppiInterpolationType interpolation, const Ipp32s* const values[],
                        const Ipp32s* const levels[], const int levelCounts[]) {
    ippLUTFunctionCall(pInitFn, pFn, data, image, dataType, interpolation, ippC1, values, levels,
                       levelCounts);
}

// 0, 1, ..., kIdentityLevelCount - 1: the levels of tables that are indexed by the sample value itself.
// Built on first use (thread-safe) and kept for the life of the process.
inline constexpr int kIdentityLevelCount = 65537;
const int32_t* identityLevels();

}  // namespace kz
