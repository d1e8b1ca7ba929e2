#pragma once

#include "driver/ImageLayout2D.h"
#include "driver/PixelFormat.h"

namespace kz {

// The mono format of a channel bit depth; Mono8 for depths without one of their own.
inline int monoFormatOfBitDepth(int bitDepth) {
    using namespace kzKESTO::acquire;
    switch (bitDepth) {
        case 10:
            return ibpfMono10;
        case 12:
            return ibpfMono12;
        case 14:
            return ibpfMono14;
        case 16:
            return ibpfMono16;
        default:
            return ibpfMono8;
    }
}

// The single-channel format that carries one channel of a format: the format itself when it has one channel
// (the packed 12-bit mono formats too), else the mono format of its channel bit depth.
inline int monoFormatForBitDepth(int format) {
    if (CImageLayout2D::GetChannelCount(format) == 1) {
        return format;
    }
    return monoFormatOfBitDepth(CImageLayout2D::GetChannelBitDepth(format, 0));
}

}  // namespace kz
