#pragma once

// Mono images given by their samples, the polarisation filter run on them, and a naive reference of what
// each mode makes, written from the rules output sample by output sample.
#include "imageprocessing/filters/CFltPolarizedDataExtraction.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace kz::test {

// Samples of a mono image, row after row without padding.
struct MonoSamples {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> v;

    uint32_t at(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(const MonoSamples&) const = default;
};

inline MonoSamples makeSamples(int width, int height, const std::function<uint32_t(int, int)>& value) {
    MonoSamples s{width, height, std::vector<uint32_t>(size_t(width) * size_t(height))};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            s.v[size_t(y) * size_t(width) + size_t(x)] = value(x, y);
    return s;
}

// What the filter should make of the input in modes 0 to 7: each output sample from its own position.
// Samples that no rule gives are 0.
inline MonoSamples referenceExtraction(const CFltPolarizedDataExtraction::ParameterBlock& p,
                                       const MonoSamples& in, uint32_t maxValue) {
    const int mode = p[0], W = in.width, H = in.height;
    const bool linear = p[1] == 1;
    const int ww = std::min(p[2], W), wh = std::min(p[3], H);
    const int cols = W / ww, rows = H / wh;
    const auto windowSample = [&](int r, int x, int i, int j) { return in.at(x * ww + j, r * wh + i); };
    // Linear: a sample of the position (rowParity, columnParity) stays; any other is the mean of the
    // nearest samples of the position that exist (left/right, above/below or the diagonals).
    const auto interpolated = [&](int x, int y, int columnParity, int rowParity) -> uint32_t {
        const bool otherColumn = ((x & 1) != 0) != (columnParity != 0);
        const bool otherRow = (y & 1) != (rowParity & 1);
        std::vector<std::pair<int, int>> from;
        if (!otherColumn && !otherRow)
            return in.at(x, y);
        if (otherColumn && !otherRow)
            from = {{x - 1, y}, {x + 1, y}};
        else if (!otherColumn)
            from = {{x, y - 1}, {x, y + 1}};
        else
            from = {{x - 1, y - 1}, {x + 1, y - 1}, {x - 1, y + 1}, {x + 1, y + 1}};
        uint32_t sum = 0, n = 0;
        for (auto [fx, fy] : from)
            if (fx >= 0 && fx < W && fy >= 0 && fy < H)
                sum += in.at(fx, fy), ++n;
        return sum / n;
    };
    const double pi = 2.0 * std::acos(0.0);
    if (mode <= 2 && p[1] > 1) {  // an interpolation without a rule: the size of Off, nothing written
        auto off = p;
        off[1] = 0;
        MonoSamples zero = referenceExtraction(off, in, maxValue);
        std::fill(zero.v.begin(), zero.v.end(), 0u);
        return zero;
    }
    switch (mode) {
        case 0:  // Vertical
            if (linear)
                return makeSamples(
                    W, 4 * H, [&](int x, int y) { return interpolated(x, y % H, y / H & 1, y / H >> 1); });
            return makeSamples(cols, H * ww, [&](int x, int y) -> uint32_t {
                const int k = y / rows;
                return k < ww * wh ? windowSample(y % rows, x, k / ww, k % ww) : 0;
            });
        case 1:  // Horizontal
            if (linear)
                return makeSamples(
                    4 * W, H, [&](int x, int y) { return interpolated(x % W, y, x / W & 1, x / W >> 1); });
            return makeSamples(W * wh, rows, [&](int x, int y) -> uint32_t {
                for (int k = 0; k < ww * wh; ++k) {
                    const int start = k * W / ww;
                    if (x >= start && x < start + cols)
                        return windowSample(y, x - start, k / ww, k % ww);
                }
                return 0;
            });
        case 2: {  // ExtractSingle
            if (linear)
                return makeSamples(W, H,
                                   [&](int x, int y) { return interpolated(x, y, p[4] != 0, p[5] & 1); });
            const int j = std::min(p[4], ww - 1), i = std::min(p[5], wh - 1);
            return makeSamples(cols, rows, [&](int x, int y) { return windowSample(y, x, i, j); });
        }
        case 3:  // MinimumValue
        case 4:  // MeanValue
            return makeSamples(cols, rows, [&](int x, int y) {
                uint32_t minimum = maxValue, sum = 0, n = 0;
                for (int i = 0; i < wh; ++i)
                    for (int j = 0; j < ww; ++j) {
                        const uint32_t v = windowSample(y, x, i, j);
                        minimum = std::min(minimum, v);
                        if (v >= uint32_t(p[6]) && v <= uint32_t(p[7]))
                            sum += v, ++n;
                    }
                return mode == 3 ? minimum : n == 0 ? 0 : sum / n;
            });
        case 5:  // 2By2
            return makeSamples(W, H, [&](int x, int y) -> uint32_t {
                const int i = y / rows, j = x / cols;
                return i < wh && j < ww ? windowSample(y % rows, x % cols, i, j) : 0;
            });
        case 6:  // AngleOfPolarization
        case 7:  // DegreeOfPolarization
            return makeSamples(W / 2, H / 2, [&](int x, int y) -> uint32_t {
                const double tl = in.at(2 * x, 2 * y), tr = in.at(2 * x + 1, 2 * y);
                const double bl = in.at(2 * x, 2 * y + 1), br = in.at(2 * x + 1, 2 * y + 1);
                const double s0 = tl + br, s1 = br - tl, s2 = tr - bl;
                if (mode == 6)
                    return uint32_t(int((std::atan2(s2, s1) + pi) / (2 * pi) * maxValue));
                if (s0 == 0)
                    return s2 != 0 ? maxValue : 0;
                return uint32_t(int(maxValue * std::min(1.0, std::hypot(s1, s2) / s0)));
            });
        default:
            return makeSamples(W, H, [](int, int) { return 0u; });
    }
}

class PolarizationFixture : public ImageFilterFixture {
protected:
    // An image of the mono format holding the samples.
    CImageLayout2D& MonoImage(int format, const MonoSamples& s) {
        CImageLayout2D& image = Image(format, s.width, s.height, [](size_t) { return uint8_t(0); });
        const int bytes = image.GetBytesPerPixel();
        for (int y = 0; y < s.height; ++y) {
            unsigned char* row =
                image.GetBuffer()->GetAlignedPointer() + size_t(y) * size_t(image.GetLinePitch(0));
            for (int x = 0; x < s.width; ++x) {
                const uint32_t v = s.at(x, y);
                if (bytes == 1)
                    row[x] = uint8_t(v);
                else
                    std::memcpy(row + 2 * x, &v, 2);  // little-endian: the low 16 bits
            }
        }
        return image;
    }
    // The samples of a mono image (plane 0 of a planar one).
    static MonoSamples SamplesOf(const CImageLayout2D& image, int channel = 0) {
        const bool wide = CImageLayout2D::GetPixelPitch(image.GetFormat(), channel) == 2;
        const unsigned char* base = image.GetBuffer()->GetAlignedPointer() + image.GetChannelOffset(channel);
        return makeSamples(image.GetWidth(), image.GetHeight(), [&](int x, int y) -> uint32_t {
            const unsigned char* row = base + size_t(y) * size_t(image.GetLinePitch(channel));
            if (!wide)
                return row[x];
            uint16_t v = 0;
            std::memcpy(&v, row + 2 * x, 2);
            return v;
        });
    }
    // Runs the filter with the block; the status is checked by the caller.
    CImageLayout2D* Run(const CFltPolarizedDataExtraction::ParameterBlock& block, CImageLayout2D& image,
                        int& status) {
        filter_.SetParameterBlock(block);
        filter_.SetInputFormat(image.GetFormat());
        filter_.SetActive(true);
        status = -1;
        return filter_.Execute(*driver_, *request_, &image, status);
    }
    // Runs once, spoils every byte of the output, and runs again: what a rule does not write shows.
    MonoSamples RunTwice(const CFltPolarizedDataExtraction::ParameterBlock& block, int format,
                         const MonoSamples& in) {
        int status = -1;
        CImageLayout2D* out = Run(block, MonoImage(format, in), status);
        EXPECT_EQ(status, CFltBase::statusApplied);
        std::memset(out->GetBuffer()->GetAlignedPointer(), 0xA5, out->GetSize());
        out = Run(block, MonoImage(format, in), status);
        EXPECT_EQ(status, CFltBase::statusApplied);
        return SamplesOf(*out);
    }

    CImageLayout2D workLayout_{kzKESTO::acquire::ibpfMono8};
    CFltPolarizedDataExtraction filter_{&workLayout_};
};

}  // namespace kz::test
