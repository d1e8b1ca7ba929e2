#pragma once

// Images with memory and a request for the geometry filters' tests, and pixel access that treats every
// format alike: a pixel is its bytes, plane by plane for the planar formats.
#include "FilterRequestFixture.h"
#include "driver/Buffer.h"
#include "driver/ImageLayout2D.h"
#include "driver/PixelFormat.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kz::test {

using namespace kzKESTO::acquire;

// The mono formats count as planar too: one plane.
inline bool isMultiPlane(int format) {
    return CImageLayout2D::IsPlanarFormat(format) && CImageLayout2D::GetChannelCount(format) > 1;
}
inline int planesOf(int format) {
    if (!isMultiPlane(format))
        return 1;
    return format == ibpfRGBx888Planar ? 4 : 3;
}
inline int bytesPerPlanePixel(int format) {
    return isMultiPlane(format) ? 1 : CImageLayout2D::GetBytesPerPixel(format);
}

inline unsigned char* dataOf(const CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

// The layout answers the offsets of its channels; the fourth plane of RGBx888Planar is the format's.
inline size_t planeOffset(const CImageLayout2D& image, int plane) {
    return size_t(plane < image.GetChannelCount()
                      ? image.GetChannelOffset(plane)
                      : CImageLayout2D::GetDefaultChannelOffset(image.GetFormat(), plane, image.GetWidth(),
                                                                image.GetHeight()));
}

// The bytes of pixel (x, y).
inline std::vector<uint8_t> pixelAt(const CImageLayout2D& image, int x, int y) {
    const int format = image.GetFormat(), n = bytesPerPlanePixel(format);
    std::vector<uint8_t> out;
    for (int plane = 0; plane < planesOf(format); ++plane) {
        const unsigned char* p =
            dataOf(image) + planeOffset(image, plane) + size_t(image.GetLinePitch(0)) * y + size_t(x) * n;
        out.insert(out.end(), p, p + n);
    }
    return out;
}
inline void setPixel(CImageLayout2D& image, int x, int y, const std::vector<uint8_t>& bytes) {
    const int format = image.GetFormat(), n = bytesPerPlanePixel(format);
    for (int plane = 0; plane < planesOf(format); ++plane) {
        std::memcpy(
            dataOf(image) + planeOffset(image, plane) + size_t(image.GetLinePitch(0)) * y + size_t(x) * n,
            bytes.data() + plane * n, size_t(n));
    }
}

// Sample values of a pixel: bytes for 8-bit formats, 16-bit words otherwise.
inline std::vector<int> samplesAt(const CImageLayout2D& image, int x, int y) {
    const std::vector<uint8_t> bytes = pixelAt(image, x, y);
    std::vector<int> out;
    if (CImageLayout2D::GetChannelBitDepth(image.GetFormat(), 0) <= 8) {
        out.assign(bytes.begin(), bytes.end());
    } else {
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            out.push_back(bytes[i] | (bytes[i + 1] << 8));
    }
    return out;
}

// Every pixel different from its neighbours and every sample within the format's range.
inline uint16_t patternSample(int x, int y, int sample, int maxValue) {
    return uint16_t((x * 37 + y * 101 + sample * 59 + ((x * y) % 13) * 7) % (maxValue + 1));
}

class GeometryFixture : public FilterRequestFixture {
protected:
    // An image of the format and size in memory of the driver's, filled with patternSample (the padding
    // planes and fill bytes as well).
    std::unique_ptr<CImageLayout2D> makeImage(int format, int width, int height) {
        auto image = std::make_unique<CImageLayout2D>(format);
        driver_->InstallBuffer(image.get(), format, width, height, false, 0, 0, 0, true);
        const bool deep = CImageLayout2D::GetChannelBitDepth(format, 0) > 8;
        const int maxValue = deep ? image->GetMaxPixelValue() : 255;
        const int n = bytesPerPlanePixel(format) * planesOf(format);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::vector<uint8_t> bytes(static_cast<size_t>(n));
                for (int s = 0; s < (deep ? n / 2 : n); ++s) {
                    const uint16_t v = patternSample(x, y, s, maxValue);
                    if (deep) {
                        bytes[size_t(2 * s)] = uint8_t(v);
                        bytes[size_t(2 * s + 1)] = uint8_t(v >> 8);
                    } else {
                        bytes[size_t(s)] = uint8_t(v);
                    }
                }
                setPixel(*image, x, y, bytes);
            }
        }
        image->SetAttribute(CImageLayout2D::attrOffsetX, 5);
        return image;
    }
};

}  // namespace kz::test
