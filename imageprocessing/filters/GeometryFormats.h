#pragma once

#include <array>

namespace kz {

// How the geometry filters (rotation, scaler) hand a format to the kit: the sample type and the samples
// that move together as one pixel.
enum class TGeometryLayout {
    gl8uC1,      // Mono8
    gl16uC1,     // Mono10 to Mono16
    gl8uC4,      // RGBx888Packed: the fill byte moves with the pixel
    gl8uPlanes,  // RGB888Planar, RGBx888Planar: three planes of 8u C1
    gl8uC3,      // the 8-bit three-channel packed formats
    gl16uC3,     // the deeper three-channel packed formats
    glYuv422,    // YUV422Packed, YUV422_UYVYPacked
    glNone,
};

TGeometryLayout geometryLayoutOf(int format);

// The formats both geometry filters accept, in their registration order; the scaler also takes the YUV
// 4:2:2 pair, which it registers behind the first kGeometryFormatsBeforeYuv422 of them.
extern const std::array<int, 18> kGeometryFormats;
constexpr int kGeometryFormatsBeforeYuv422 = 14;

}  // namespace kz
