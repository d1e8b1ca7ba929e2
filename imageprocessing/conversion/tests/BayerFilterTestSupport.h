#pragma once

#include "MosaicTestSupport.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/conversion/BayerMosaicConversion.h"
#include "imageprocessing/conversion/CFltBayer.h"
#include "imageprocessing/filters/tests/FilterRequestFixture.h"
#include "imageprocessing/filters/tests/TestImage.h"

#include <functional>
#include <memory>

namespace kz::test {

// A Bayer image of Mono8 or a deeper mono format whose pixels take the colour's sample for their place.
inline std::unique_ptr<TestImage> bayerTestImage(int format, int w, int h, int parity,
                                                 const std::function<Rgb3(int, int)>& colour) {
    auto image = std::make_unique<TestImage>(format, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = colour(x, y)[colourAt(parity, x, y)];
            if (format == kzKESTO::acquire::ibpfMono8)
                image->at<uint8_t>(x, y) = uint8_t(v);
            else
                image->at<uint16_t>(x, y) = uint16_t(v);
        }
    image->SetAttribute(CImageLayout2D::attrBayerParity, parity);
    return image;
}

// A Bayer filter with its own engine and temporaries, run with DoExecute on mosaics made here.
class AhdFilterFixture : public FilterRequestFixture {
protected:
    static std::unique_ptr<TestImage> bayerImage(int format, int w, int h, int parity,
                                                 const std::function<Rgb3(int, int)>& colour) {
        return bayerTestImage(format, w, h, parity, colour);
    }
    CImageLayout2D* Run(CImageLayout2D& image, int requested, int mode) {
        filter_.SetOutputFormat(requested);
        filter_.conversionMode = mode;
        return filter_.DoExecute(*driver_, *request_, &image);
    }
    // R, G, B of a packed B, G, R output pixel.
    static Rgb3 Pixel(const CImageLayout2D& out, int x, int y) {
        const unsigned char* row = out.GetBuffer()->GetAlignedPointer() + ptrdiff_t(y) * out.GetLinePitch(0);
        const int pitch = CImageLayout2D::GetPixelPitch(out.GetFormat(), 0);
        if (out.GetChannelBitDepth(0) > 8) {
            const auto* p = reinterpret_cast<const uint16_t*>(row + x * pitch);
            return {p[2], p[1], p[0]};
        }
        return {row[x * pitch + 2], row[x * pitch + 1], row[x * pitch]};
    }

    BayerMosaicConversion engine_;
    CImageLayout2D temporaries_[2] = {CImageLayout2D(kzKESTO::acquire::ibpfMono8),
                                      CImageLayout2D(kzKESTO::acquire::ibpfMono8)};
    CFltBayer filter_{engine_, temporaries_};
};

}  // namespace kz::test
