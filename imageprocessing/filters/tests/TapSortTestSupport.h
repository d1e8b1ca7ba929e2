#pragma once

// Images as rows of samples for the tap-sort tests: a sample is one byte (Mono8), two bytes (the deeper
// mono formats) or a whole three-byte pixel (RGB888Packed), read and written little-endian.
#include "driver/Buffer.h"
#include "driver/ImageLayout2D.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/CFltTapSort.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <cstdint>
#include <vector>

namespace kz::test {

using Samples = std::vector<std::vector<uint32_t>>;  // rows of samples

inline int sampleBytes(int format) {
    return CImageLayout2D::GetBytesPerPixel(format);
}

inline uint32_t readSample(const CImageLayout2D& image, int x, int y) {
    const int bytes = sampleBytes(image.GetFormat());
    const unsigned char* p =
        image.GetBuffer()->GetAlignedPointer() + ptrdiff_t(y) * image.GetLinePitch(0) + ptrdiff_t(x) * bytes;
    uint32_t v = 0;
    for (int b = 0; b < bytes; ++b)
        v |= uint32_t(p[b]) << (8 * b);
    return v;
}

inline Samples samplesOf(const CImageLayout2D& image) {
    Samples rows(size_t(image.GetHeight()), std::vector<uint32_t>(size_t(image.GetWidth())));
    for (int y = 0; y < image.GetHeight(); ++y) {
        for (int x = 0; x < image.GetWidth(); ++x)
            rows[size_t(y)][size_t(x)] = readSample(image, x, y);
    }
    return rows;
}

// A distinct value per sample that fits the format (the deeper mono formats keep 16 bits).
inline uint32_t distinctSample(int format, int x, int y) {
    const uint32_t v = uint32_t(y) * 1031u + uint32_t(x) * 7u + 1u;
    return sampleBytes(format) == 1 ? v & 0xFFu : sampleBytes(format) == 2 ? v & 0xFFFFu : v & 0xFFFFFFu;
}

class TapSortFixture : public ImageFilterFixture {
protected:
    // An image of the samples; `padding` bytes behind every line.
    CImageLayout2D& ImageOf(int format, const Samples& rows, int padding = 0) {
        const int height = int(rows.size());
        const int width = int(rows[0].size());
        const int bytes = sampleBytes(format);
        const int widened = width + (padding + bytes - 1) / bytes;
        CImageLayout2D& image = Image(format, widened, height, [](size_t) { return uint8_t(0xA5); });
        image.SetWidth(width);
        for (int y = 0; y < height; ++y) {
            unsigned char* line =
                image.GetBuffer()->GetAlignedPointer() + ptrdiff_t(y) * image.GetLinePitch(0);
            for (int x = 0; x < width; ++x) {
                for (int b = 0; b < bytes; ++b)
                    line[x * bytes + b] = uint8_t(rows[size_t(y)][size_t(x)] >> (8 * b));
            }
        }
        return image;
    }
    // The filter run through Execute as its stage runs it.
    CImageLayout2D* Sort(CFltTapSort& filter, CImageLayout2D& image, int32_t x, int32_t y, bool inPlace,
                         int& status) {
        filter.SetOutputFormat(image.GetFormat());
        filter.SetTapGeometryX(x);
        filter.SetTapGeometryY(y);
        filter.SetInPlace(inPlace);
        filter.SetActive(true);
        return filter.Execute(*driver_, *request_, &image, status);
    }
};

}  // namespace kz::test
