/*
 * Works out sample by sample what a channel split should deliver, for comparison with the filter's
 * real output. referencePlanes describes the input's channels as functions of (x, y),
 * referenceSplit decides where each plane goes and evaluates them, and outputSamples reads the
 * filter's result. Positions in both resulting vectors count stored samples, so equal indices mean
 * the same place. The plane functions refer to the input image and read it when called, so the
 * image and its buffer must stay alive and unchanged until referenceSplit returns.
 */
#pragma once

// A naive channel split written for the tests: the samples each block of the output takes from the input,
// where the block lies in the output, and the output's samples read back.
#include "driver/Buffer.h"
#include "driver/ImageLayout2D.h"
#include "driver/Mono12Packed.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/CFltChannelSplit.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace kz::test {

using namespace kzKESTO::acquire;

// One channel of the input as a w x h plane of samples.
struct ReferencePlane {
    int width;
    int height;
    std::function<uint32_t(int x, int y)> sample;
};

inline const unsigned char* pixelsOf(const CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

inline bool isPacked12(int format) {
    return format == ibpfMono12Packed_V1 || format == ibpfMono12Packed_V2;
}

// Sample i of the image's data: a byte, a 16-bit word or a 12-bit packed pixel, by the format's storage.
inline uint32_t storedSample(const CImageLayout2D& image, size_t i) {
    const unsigned char* data = pixelsOf(image);
    const int format = image.GetFormat();
    // The packed formats are handled first because their samples take 12 bits, which neither the
    // 16-bit nor the byte read below would fetch correctly.
    if (format == ibpfMono12Packed_V1)
        return readMono12PackedV1Sample(data, int32_t(i));
    if (format == ibpfMono12Packed_V2)
        return readMono12PackedV2Sample(data, int32_t(i));
    if (image.GetChannelBitDepth(0) > 8) {
        uint16_t v = 0;
        std::memcpy(&v, data + 2 * i, 2);
        return v;
    }
    return data[i];
}

// The input's channels in the order a split lays them out (for ExtractSingle: indexed by channel).
inline std::vector<ReferencePlane> referencePlanes(const CImageLayout2D& in, uint32_t mode) {
    const int w = in.GetWidth(), h = in.GetHeight(), format = in.GetFormat();
    const bool deep = in.GetChannelBitDepth(0) > 8;
    const size_t pitch = size_t(in.GetLinePitch(0)) / (deep ? 2 : 1);  // in samples
    // Builds a reader for element e of each group of perPixel samples. With element(4, 1), x = 2
    // reads sample 4 * 2 + 1 = 9 of the row. perPixel and e are captured by value because the
    // reader is called long after this lambda has returned.
    const auto element = [&in, pitch](int perPixel, int e) {
        return [&in, pitch, perPixel, e](int x, int y) {
            return storedSample(in, size_t(y) * pitch + size_t(x) * perPixel + e);
        };
    };
    std::vector<ReferencePlane> planes;
    if (in.GetChannelCount() == 1) {
        // Packed 12-bit rows follow one another without padding, so the index counts w samples per
        // row; other formats step by the line pitch.
        const auto at = [&in, w, pitch, format](int x, int y) {
            return storedSample(in, isPacked12(format) ? size_t(y) * w + x : size_t(y) * pitch + x);
        };
        if (!in.HasAttribute(CImageLayout2D::attrBayerParity))
            return {{w, h, at}};
        // Plane i collects one position of the 2 x 2 cell: i % 2 is the column, i / 2 the row, so
        // plane 3 reads (2x + 1, 2y + 1). The parity's value plays no part; the order is that of
        // the cell.
        for (int i = 0; i < 4; ++i)
            planes.push_back(
                {w / 2, h / 2, [at, i](int x, int y) { return at(2 * x + i % 2, 2 * y + i / 2); }});
        return planes;
    }
    const auto three = [&](int perPixel, std::vector<int> elements) {
        for (int e : elements)
            planes.push_back({w, h, element(perPixel, e)});
    };
    switch (format) {
        case ibpfRGBx888Packed:
            // ExtractSingle counts this format's channels in memory order, while the other modes
            // lay out element 2 first and element 0 third.
            if (mode == CFltChannelSplit::csmExtractSingle)
                three(4, {0, 1, 2, 3});
            else
                three(4, {2, 1, 0, 3});
            break;
        case ibpfRGB888Packed:
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
            three(3, {2, 1, 0});
            break;
        case ibpfBGR888Packed:
        case ibpfYUV444Packed:
        case ibpfYUV444_10Packed:
            three(3, {0, 1, 2});
            break;
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444_UYV_10Packed:
            three(3, {1, 0, 2});
            break;
        case ibpfBGR101010Packed_V2:
            for (int k = 0; k < 3; ++k) {
                planes.push_back({w, h, [&in, pitch, k](int x, int y) {
                                      // pitch counts 16-bit samples here, so half of it is the
                                      // number of 32-bit words per row. Field k occupies bits 10k
                                      // to 10k + 9 of the pixel's word: k = 1 is shifted down by
                                      // 10 and masked.
                                      const size_t word = size_t(y) * pitch / 2 + size_t(x);
                                      uint32_t v = 0;
                                      std::memcpy(&v, pixelsOf(in) + 4 * word, 4);
                                      return (v >> (10 * k)) & 0x3FFu;
                                  }});
            }
            break;
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
        case ibpfYUV422Planar:
            for (int c = 0; c < 3; ++c) {
                const int pw = format == ibpfYUV422Planar && c > 0 ? w / 2 : w;
                planes.push_back(
                    {pw, h, [&in, c](int x, int y) {
                         return uint32_t(pixelsOf(
                             in)[size_t(in.GetChannelOffset(c)) + size_t(y) * in.GetLinePitch(c) + x]);
                     }});
            }
            // The horizontal layout puts the third plane first; vertical and ExtractSingle keep
            // the order in memory.
            if (format != ibpfYUV422Planar && mode == CFltChannelSplit::csmHorizontal)
                std::swap(planes[0], planes[2]);
            break;
        case ibpfYUV422Packed:
        case ibpfYUV422_10Packed:
            planes = {{w, h, element(2, 0)}, {w / 2, h, element(4, 1)}, {w / 2, h, element(4, 3)}};
            break;
        case ibpfYUV422_UYVYPacked:
        case ibpfYUV422_UYVY_10Packed:
            planes = {{w, h, element(2, 1)}, {w / 2, h, element(4, 0)}, {w / 2, h, element(4, 2)}};
            break;
        case ibpfYUV411_UYYVYY_Packed: {
            // Six bytes carry four pixels. Luma of x = 5 is in group 1 at table entry 5 % 4 = 1,
            // so byte 1 * 6 + 2 = 8. The chroma readers pass 4 * x to land in group x.
            const auto at = [&in, pitch](int x, int y, int byte) {
                return storedSample(in, size_t(y) * pitch + size_t(x / 4) * 6 + byte);
            };
            planes = {{w, h,
                       [at](int x, int y) {
                           return at(x, y, std::vector<int>{1, 2, 4, 5}[x % 4]);
                       }},
                      {w / 4, h, [at](int x, int y) { return at(4 * x, y, 0); }},
                      {w / 4, h, [at](int x, int y) { return at(4 * x, y, 3); }}};
            break;
        }
        default:
            // A format without a case leaves planes empty, and referenceSplit needs at least one
            // plane, so a new format has to be added here first.
            break;
    }
    return planes;
}

// Where a block lies in the output: the sample its (0, 0) takes and the samples from one of its rows to
// the next.
struct Placement {
    size_t offset;
    size_t pitch;
};

// The output samples the split defines (-1: not defined), for an output of outWidth samples per row.
inline std::vector<int64_t> referenceSplit(const CImageLayout2D& in, uint32_t mode, int channel,
                                           size_t outSamples, int outWidth) {
    const std::vector<ReferencePlane> planes = referencePlanes(in, mode);
    const int w = in.GetWidth(), h = in.GetHeight(), format = in.GetFormat();
    // The blocks point into planes, which must therefore not be resized from here on.
    std::vector<std::pair<const ReferencePlane*, Placement>> blocks;
    const size_t ow = size_t(outWidth);
    if (mode == CFltChannelSplit::csmExtractSingle) {
        // The U, Y, V formats count their channels in memory order.
        const bool uFirst = format == ibpfYUV422_UYVYPacked || format == ibpfYUV422_UYVY_10Packed;
        // Swaps the first two: channel 0 is U, held in plane 1, and channel 1 is Y, held in plane
        // 0.
        const size_t plane = uFirst && channel < 2 ? size_t(1 - channel) : size_t(channel);
        blocks.push_back({&planes[plane], {0, ow}});
    } else if (planes.size() == 1) {
        blocks.push_back({&planes[0], {0, ow}});
    } else if (format == ibpfYUV411_UYYVYY_Packed) {
        if (mode == CFltChannelSplit::csmVertical) {
            // The chroma rows are packed w / 4 samples apart, without regard to the output's
            // pitch. For 1024 x 300, U starts at 307200 and V at 307200 + 75 * 1024 = 384000,
            // right behind U's 300 * 256 samples.
            blocks = {{&planes[0], {0, ow}},
                      {&planes[1], {size_t(h) * w, size_t(w / 4)}},
                      {&planes[2], {size_t(h) * w + size_t(h / 4) * w, size_t(w / 4)}}};
        } else {
            blocks = {
                {&planes[0], {0, ow}}, {&planes[1], {size_t(w), ow}}, {&planes[2], {size_t(w + w / 4), ow}}};
        }
    } else if (planes[1].width != planes[0].width) {  // 4:2:2
        if (mode == CFltChannelSplit::csmVertical) {
            // Both chroma planes are half as wide as luma and share the rows below it, U on the
            // left and V on the right.
            blocks = {{&planes[0], {0, ow}},
                      {&planes[1], {size_t(h) * ow, ow}},
                      {&planes[2], {size_t(h) * ow + size_t(w / 2), ow}}};
        } else {
            blocks = {
                {&planes[0], {0, ow}}, {&planes[1], {size_t(w), ow}}, {&planes[2], {size_t(3 * w / 2), ow}}};
        }
    } else {
        // Planes of equal size are stacked or set side by side. A 1030 x 602 mosaic has planes of
        // 515 x 301, so stacked plane 1 starts at sample 301 * 515 = 155015.
        for (size_t k = 0; k < planes.size(); ++k) {
            const ReferencePlane& p = planes[k];
            blocks.push_back({&p, mode == CFltChannelSplit::csmVertical
                                      ? Placement{k * p.height * ow, ow}
                                      : Placement{k * size_t(p.width), ow}});
        }
    }
    std::vector<int64_t> out(outSamples, -1);
    for (const auto& [plane, place] : blocks) {
        for (int y = 0; y < plane->height; ++y) {
            // at() throws if a block reaches beyond the output, so an output that is too small
            // fails the test instead of corrupting memory.
            for (int x = 0; x < plane->width; ++x)
                out.at(place.offset + size_t(y) * place.pitch + size_t(x)) = plane->sample(x, y);
        }
    }
    return out;
}

// Every sample of an output image, by its storage (pitch padding included).
inline std::vector<int64_t> outputSamples(const CImageLayout2D& out) {
    // For packed 12-bit data the byte size does not give the sample count directly, so width times
    // height is used.
    const size_t count = isPacked12(out.GetFormat())     ? size_t(out.GetWidth()) * out.GetHeight()
                         : out.GetChannelBitDepth(0) > 8 ? size_t(out.GetSize()) / 2
                                                         : size_t(out.GetSize());
    std::vector<int64_t> samples(count);
    for (size_t i = 0; i < count; ++i)
        samples[i] = storedSample(out, i);
    return samples;
}

}  // namespace kz::test
