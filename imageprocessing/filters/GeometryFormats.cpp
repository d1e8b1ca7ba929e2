/*
 * Sorts pixel formats by the sample type and grouping with which the geometry filters process
 * them, and lists the formats they have in common. The list and the switch are kept separately, so
 * a format added to one needs its case in the other.
 */
#include "imageprocessing/filters/GeometryFormats.h"

#include "driver/PixelFormat.h"

namespace kz {

using namespace kzKESTO::acquire;

// The order matters: the first 14 entries end with ibpfRGBx888Planar, and
// kGeometryFormatsBeforeYuv422 marks the place before the YUV444 formats.
const std::array<int, 18> kGeometryFormats = {
    ibpfMono8,           ibpfMono10,          ibpfMono12,           ibpfMono14,
    ibpfMono16,          ibpfBGR888Packed,    ibpfRGB888Packed,     ibpfRGB101010Packed,
    ibpfRGB121212Packed, ibpfRGB141414Packed, ibpfRGB161616Packed,  ibpfRGBx888Packed,
    ibpfRGB888Planar,    ibpfRGBx888Planar,   ibpfYUV444_UYVPacked, ibpfYUV444_UYV_10Packed,
    ibpfYUV444Packed,    ibpfYUV444_10Packed};

TGeometryLayout geometryLayoutOf(int format) {
    switch (format) {
        case ibpfMono8:
            return TGeometryLayout::gl8uC1;
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
            return TGeometryLayout::gl16uC1;
        case ibpfRGBx888Packed:
            return TGeometryLayout::gl8uC4;
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
            return TGeometryLayout::gl8uPlanes;
        case ibpfRGB888Packed:
        case ibpfBGR888Packed:
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444Packed:
            return TGeometryLayout::gl8uC3;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
        case ibpfYUV444_UYV_10Packed:
        case ibpfYUV444_10Packed:
            return TGeometryLayout::gl16uC3;
        // The 4:2:2 formats have a layout here although they are absent from kGeometryFormats.
        case ibpfYUV422Packed:
        case ibpfYUV422_UYVYPacked:
            return TGeometryLayout::glYuv422;
        // An unlisted format is reported by value, not by an exception, so callers have to test
        // for glNone.
        default:
            return TGeometryLayout::glNone;
    }
}

}  // namespace kz
