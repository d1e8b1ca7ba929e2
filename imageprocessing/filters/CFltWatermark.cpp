/*
 * Overwrites the samples under a vertical and a horizontal bar directly in the input image's
 * buffer. DoExecute looks up which samples of the pixel format may change, turns the position and
 * thickness settings into bar coordinates inside the image, and picks 8-bit or 16-bit access from
 * the channel depth. The drawing helper then runs once per layout entry, so a planar RGB image
 * takes three passes and a packed one a single pass. It does no bounds checks of its own and
 * relies on the coordinates having been limited first.
 */
#include "imageprocessing/filters/CFltWatermark.h"

#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"

#include <algorithm>
#include <cstddef>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

// Where the treated samples of one plane lie: the pixel's step and the first treated sample, in samples,
// and how many samples of a pixel are treated (sample k gets user colour firstColor + k).
struct SampleLayout {
    int plane;
    int pixelStep;
    int firstSample;
    int treated;
    int firstColor;
};

// The bars of the cross-hair: columns x to x + m - 1 on every row, rows y to y + n - 1 over the full width.
struct Bars {
    int x;
    int y;
    int m;
    int n;
};

// An empty result marks a format that cannot be drawn on; DoExecute turns it into an exception.
// User colours follow the sample order in memory, so BGR and RGB share one entry and colour 0 goes
// to the first sample of either.
std::vector<SampleLayout> layoutsOf(int format) {
    switch (format) {
        case ibpfMono8:
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
            return {{0, 1, 0, 1, 0}};
        case ibpfBGR888Packed:
        case ibpfRGB888Packed:
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444_UYV_10Packed:
        case ibpfYUV444Packed:
        case ibpfYUV444_10Packed:
            return {{0, 3, 0, 3, 0}};
        case ibpfRGBx888Packed:
            // The step of 4 passes over the fourth sample, which keeps its value.
            return {{0, 4, 0, 3, 0}};
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
            return {{0, 1, 0, 1, 0}, {1, 1, 0, 1, 1}, {2, 1, 0, 1, 2}};
        case ibpfYUV422Packed:
        case ibpfYUV422_10Packed:
            // Only luma is treated in the 4:2:2 formats: it sits on the even samples here, on the
            // odd ones in the UYVY order below, and in plane 0 of the planar format. Chroma stays
            // as it was.
            return {{0, 2, 0, 1, 0}};
        case ibpfYUV422_UYVYPacked:
        case ibpfYUV422_UYVY_10Packed:
            return {{0, 2, 1, 1, 0}};
        case ibpfYUV422Planar:
            return {{0, 1, 0, 1, 0}};
        default:
            return {};
    }
}

// T must match the stored sample size, and mask must cover exactly the bits in use.
template <typename T>
void treatBars(const CImageLayout2D& image, const SampleLayout& l, const Bars& bars, int32_t colorMode,
               const std::array<int32_t, 4>& userColor, uint32_t mask) {
    unsigned char* base = image.GetBuffer()->GetAlignedPointer() + image.GetChannelOffset(l.plane);
    const ptrdiff_t pitch = image.GetLinePitch(l.plane);
    // A quarter of the value range: 64 for 8 bits (mask 255), 256 for 10 bits (mask 1023).
    const uint32_t quarter = (mask + 1) / 4;
    const auto treat = [&](T* pixel) {
        for (int k = 0; k < l.treated; ++k) {
            T& s = pixel[l.firstSample + k];
            switch (colorMode) {
                case CFltWatermark::wcmInverted:
                    // The complement is taken in 32 bits, so the mask has to clear the bits above
                    // the sample depth: at 10 bits, 100 becomes 923.
                    s = T(~uint32_t(s) & mask);
                    break;
                case CFltWatermark::wcmUser:
                    // Colours beyond the range keep just their low bits: 300 becomes 44 at 8 bits.
                    s = T(uint32_t(userColor[size_t(l.firstColor + k)]) & mask);
                    break;
                default:
                    s = T((uint32_t(s) + quarter) & mask);
                    break;
            }
        }
    };
    const int width = image.GetWidth();
    for (int row = 0; row < image.GetHeight(); ++row) {
        // The pitch counts bytes, so the row offset is applied before the cast to T.
        T* line = reinterpret_cast<T*>(base + row * pitch);
        for (int col = bars.x; col < bars.x + bars.m; ++col)
            treat(line + ptrdiff_t(col) * l.pixelStep);
        if (row >= bars.y && row < bars.y + bars.n) {
            for (int col = 0; col < width; ++col)
                treat(line + ptrdiff_t(col) * l.pixelStep);
        }
    }
}

}  // namespace

// Each format listed here needs a case in layoutsOf, otherwise DoExecute throws for it.
CFltWatermark::CFltWatermark() : CFltBase("Watermark", false) {
    for (int format : {ibpfMono8,
                       ibpfMono10,
                       ibpfMono12,
                       ibpfMono14,
                       ibpfMono16,
                       ibpfBGR888Packed,
                       ibpfRGB888Packed,
                       ibpfRGB101010Packed,
                       ibpfRGB121212Packed,
                       ibpfRGB141414Packed,
                       ibpfRGB161616Packed,
                       ibpfRGBx888Packed,
                       ibpfRGB888Planar,
                       ibpfRGBx888Planar,
                       ibpfYUV422Packed,
                       ibpfYUV422_10Packed,
                       ibpfYUV422_UYVYPacked,
                       ibpfYUV422_UYVY_10Packed,
                       ibpfYUV444_UYVPacked,
                       ibpfYUV444_UYV_10Packed,
                       ibpfYUV444Packed,
                       ibpfYUV444_10Packed,
                       ibpfYUV422Planar}) {
        AddSupportedInputFormat(format);
    }
}

// A list shorter than four leaves the remaining colours at their previous values.
void CFltWatermark::SetUserColor(const std::vector<int32_t>& values) {
    std::copy_n(values.begin(), std::min(values.size(), m_userColor.size()), m_userColor.begin());
}

CImageLayout2D* CFltWatermark::DoExecute(CDriver&, CProcHead&, CImageLayout2D* image) {
    const std::vector<SampleLayout> layouts = layoutsOf(image->GetFormat());
    if (layouts.empty()) {
        throw EInvalidInputFormat(GetName());
    }
    if (m_layout == wlCrossHair) {
        const int w = image->GetWidth();
        const int h = image->GetHeight();
        const int t = m_thickness;
        Bars bars{0, 0, 0, 0};
        if (m_positionMode == wpmCentered) {
            bars.x = (w - t) / 2;
            bars.y = (h - t) / 2;
        } else if (m_positionMode == wpmUser) {
            // The user position names the middle of the bar: position 100 with thickness 5 starts
            // at 98 and covers 98 to 102.
            bars.x = m_userX - t / 2;
            bars.y = m_userY - t / 2;
        }
        // A position outside the image moves to the nearest edge, which leaves at least one column
        // and one row to draw.
        bars.x = std::clamp(bars.x, 0, w - 1);
        bars.y = std::clamp(bars.y, 0, h - 1);
        // With h = 480, y = 237 and thickness 5 this gives min(5, 242) = 5 rows; on the last row
        // the inner minimum is 0 and is raised to 1.
        bars.n = m_thicknessMode == wtmUser ? std::max(1, std::min(t, h - 1 - bars.y)) : 1;
        bars.m = std::min(bars.n, w - bars.x);
        const int bitDepth = image->GetChannelBitDepth(0);
        const uint32_t mask = (uint32_t(1) << bitDepth) - 1;
        for (const SampleLayout& l : layouts) {
            if (bitDepth > 8) {
                treatBars<uint16_t>(*image, l, bars, m_colorMode, m_userColor, mask);
            } else {
                treatBars<uint8_t>(*image, l, bars, m_colorMode, m_userColor, mask);
            }
        }
    }
    // The input is also the output, and a layout other than the cross-hair passes through
    // unchanged.
    OutputImageLink() = image;
    return image;
}

}  // namespace kz
