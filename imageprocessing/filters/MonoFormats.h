#pragma once

#include "driver/ImageLayout2D.h"
#include "driver/PixelFormat.h"

namespace kz {

// The single-channel format that holds one channel of the format at its bit depth: a one-channel format
// (the packed 12-bit ones too) is its own answer; deeper colour formats give the mono format of their
// depth, every other depth Mono8. Raises EImageLayout for a value that is no format.
inline int monoFormatForBitDepth(int format) {
    using namespace kzKESTO::acquire;
    if (CImageLayout2D::GetChannelCount(format) == 1) {
        return format;
    }
    switch (CImageLayout2D::GetChannelBitDepth(format, 0)) {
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

}  // namespace kz
