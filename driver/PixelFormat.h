#pragma once

#include <cstdint>

namespace kzKESTO::acquire {

// Pixel formats of every image of the framework. 19 is not a format; stored settings and peers rely on
// the numbers.
enum TImageBufferPixelFormat : int {
    ibpfAuto = -1,
    ibpfRaw = 0,
    ibpfMono8 = 1,
    ibpfMono16 = 2,
    ibpfRGBx888Packed = 3,
    ibpfYUV422Packed = 4,
    ibpfRGBx888Planar = 5,
    ibpfMono10 = 6,
    ibpfMono12 = 7,
    ibpfMono14 = 8,
    ibpfRGB888Packed = 9,
    ibpfYUV444Planar = 10,
    ibpfMono32 = 11,
    ibpfYUV422Planar = 12,
    ibpfRGB101010Packed = 13,
    ibpfRGB121212Packed = 14,
    ibpfRGB141414Packed = 15,
    ibpfRGB161616Packed = 16,
    ibpfYUV422_UYVYPacked = 17,
    ibpfMono12Packed_V2 = 18,
    ibpfYUV422_10Packed = 20,
    ibpfYUV422_UYVY_10Packed = 21,
    ibpfBGR888Packed = 22,
    ibpfBGR101010Packed_V2 = 23,
    ibpfYUV444_UYVPacked = 24,
    ibpfYUV444_UYV_10Packed = 25,
    ibpfYUV444Packed = 26,
    ibpfYUV444_10Packed = 27,
    ibpfMono12Packed_V1 = 28,
    ibpfYUV411_UYYVYY_Packed = 29,
    ibpfRGB888Planar = 30,
};

}  // namespace kzKESTO::acquire

namespace kz {

// The facts of one pixel format, as kz::CImageLayout2D answers them. Line pitches, channel offsets and
// the byte size are rational multiples of the width or the pixel count, kept as numerators over a
// common denominator so that one rule covers every format.
struct PixelFormatInfo {
    const char* name;  // "ibpf" name; the stripped name starts behind the prefix
    int bytesPerPixel;
    int channelCount;
    int bitDepth;
    bool planar;
    bool yuv;
    bool deepRGB;                // RGB or BGR with more than 8 and at most 16 bits per channel
    const char* channelDesc[3];  // three-channel formats only
    int pixelPitch[3];           // channel 0, channel 1, every other channel
    int linePitchNum[3];         // default line pitch = width * num / linePitchDen
    int linePitchDen;
    int linePitchChannels;  // channels with a line pitch of their own; 0: the same for every channel
    int offsetNum[4];       // default channel offset = width * height * num / offsetDen
    int offsetDen;
    int offsetChannels;  // channels with an offset (the planes); 0: packed, every offset 0
    int sizeFactor;      // bytes allocated = pixel count * sizeFactor
    bool packed12;       // bytes allocated = (3 * pixel count + 1) / 2, plus 1 for an odd count
};

constexpr int kPixelFormatPrefixLength = 4;  // "ibpf"

// The facts of a format; null for 19, -1 and every value outside the table.
const PixelFormatInfo* findPixelFormat(int format) noexcept;

}  // namespace kz
