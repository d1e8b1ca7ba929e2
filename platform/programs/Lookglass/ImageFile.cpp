/*
 * Turns an ImageView into the complete contents of a file, held in memory. encodeImage picks the
 * kind with fileKindOf and hands over to encodePgm, encodePpm or encodeRaw. The encoders reach the
 * image data only through span, directly or by way of line, which checks every range against the
 * buffer size before giving out a pointer. A description that does not fit therefore ends in
 * ImageError, and no partial contents are returned.
 */
#include "platform/programs/Lookglass/ImageFile.h"

#include <cstdio>

namespace lookglass {

namespace {

constexpr int32_t kMaxval8 = 255;

std::string describe(const ImageView& image) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %dx%d, line pitch %d, %zu bytes", image.formatName.c_str(),
                  image.width, image.height, image.linePitch[0], image.size);
    return text;
}

// The `count` bytes at `offset` of the image data; ImageError when they do not lie inside it.
const uint8_t* span(const ImageView& image, int64_t offset, int64_t count) {
    // Compares count with the space left instead of adding it to offset, so large values cannot
    // overflow. With 15 bytes, offset 12 and count 4, only 3 are left and it throws.
    if (!image.data || offset < 0 || count < 0 || offset > static_cast<int64_t>(image.size) ||
        count > static_cast<int64_t>(image.size) - offset) {
        throw ImageError("The image description does not fit its data (" + describe(image) + ")");
    }
    return image.data + offset;
}

// Line y of channel c, width x bytesPerSample bytes long.
const uint8_t* line(const ImageView& image, int c, int32_t y, int64_t bytes) {
    // Widened to 64 bits before multiplying, as pitch times line number can exceed 32 bits. A
    // negative pitch is allowed as long as the channel offset keeps each line inside the data.
    const int64_t start =
        static_cast<int64_t>(image.channelOffset[c]) + static_cast<int64_t>(y) * image.linePitch[c];
    return span(image, start, bytes);
}

std::string netpbmHeader(const char* magic, const ImageView& image, int32_t maxval) {
    char text[64];
    std::snprintf(text, sizeof text, "%s\n%d %d\n%d\n", magic, image.width, image.height, maxval);
    return text;
}

int32_t monoBitDepth(const ImageView& image) {
    // A reported depth of 9 to 16 wins over the pixel format; any other value, such as the default
    // 0, falls back to the format's nominal depth.
    if (image.bitDepth >= 9 && image.bitDepth <= 16)
        return image.bitDepth;
    switch (image.pixelFormat) {
        case kMono10:
            return 10;
        case kMono12:
            return 12;
        case kMono14:
            return 14;
        default:
            return 16;
    }
}

// Copies line by line rather than in one block, because the line pitch may exceed the pixel bytes
// and the padding must not reach the file.
std::string encodePgm(const ImageView& image) {
    if (image.pixelFormat == kMono8) {
        std::string out = netpbmHeader("P5", image, kMaxval8);
        for (int32_t y = 0; y < image.height; ++y)
            out.append(reinterpret_cast<const char*>(line(image, 0, y, image.width)),
                       static_cast<size_t>(image.width));
        return out;
    }
    // 16-bit samples lie little-endian in memory; PGM wants them most significant byte first.
    const int32_t maxval = (1 << monoBitDepth(image)) - 1;
    // The header carries the real maximum, for example (1 << 12) - 1 = 4095 for 12 bits, so
    // viewers scale the brightness correctly.
    std::string out = netpbmHeader("P5", image, maxval);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* p = line(image, 0, y, 2 * static_cast<int64_t>(image.width));
        for (int32_t x = 0; x < image.width; ++x) {
            int32_t v = p[2 * x] | p[2 * x + 1] << 8;
            // PGM allows no sample above the stated maximum, so stray high bits are clamped:
            // 0x1001 becomes 0x0FFF at 12 bits.
            if (v > maxval)
                v = maxval;
            out.push_back(static_cast<char>(v >> 8));
            out.push_back(static_cast<char>(v & 0xFF));
        }
    }
    return out;
}

std::string encodePpm(const ImageView& image) {
    std::string out = netpbmHeader("P6", image, kMaxval8);
    const bool planar = image.pixelFormat == kRGB888Planar || image.pixelFormat == kRGBx888Planar;
    if (planar) {
        // Planes 0, 1, 2 hold red, green and blue.
        for (int32_t y = 0; y < image.height; ++y) {
            // Each plane has its own offset and pitch and is checked separately. A fourth plane,
            // as in kRGBx888Planar, is not read.
            const uint8_t* r = line(image, 0, y, image.width);
            const uint8_t* g = line(image, 1, y, image.width);
            const uint8_t* b = line(image, 2, y, image.width);
            for (int32_t x = 0; x < image.width; ++x) {
                out.push_back(static_cast<char>(r[x]));
                out.push_back(static_cast<char>(g[x]));
                out.push_back(static_cast<char>(b[x]));
            }
        }
        return out;
    }
    // RGB888Packed and RGBx888Packed keep blue first in memory, BGR888Packed red first.
    const int pitch = image.pixelFormat == kRGBx888Packed ? 4 : 3;
    const int red = image.pixelFormat == kBGR888Packed ? 0 : 2;
    // Green sits at index 1 in all packed formats, so red and blue share 0 and 2: red at 2 puts
    // blue at 0. A fourth byte per pixel is stepped over by the pitch of 4.
    const int blue = 2 - red;
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* p = line(image, 0, y, static_cast<int64_t>(pitch) * image.width);
        for (int32_t x = 0; x < image.width; ++x, p += pitch) {
            out.push_back(static_cast<char>(p[red]));
            out.push_back(static_cast<char>(p[1]));
            out.push_back(static_cast<char>(p[blue]));
        }
    }
    return out;
}

// Writes the buffer unchanged, line padding included, which is why the header states the line
// pitch. That pitch is the one of channel 0.
std::string encodeRaw(const ImageView& image) {
    char header[320];
    std::snprintf(header, sizeof header,
                  "KZRAW\nPixelFormat: %s (%d)\nWidth: %d\nHeight: %d\nLinePitch: %d\nBytesPerPixel: %d\n"
                  "ChannelCount: %d\nChannelBitDepth: %d\nSize: %zu\n\n",
                  image.formatName.c_str(), image.pixelFormat, image.width, image.height, image.linePitch[0],
                  image.bytesPerPixel, image.channelCount, image.bitDepth, image.size);
    std::string out = header;
    // An image of size 0 yields just the header, even with null data, which span would refuse.
    if (image.size > 0)
        out.append(reinterpret_cast<const char*>(span(image, 0, static_cast<int64_t>(image.size))),
                   image.size);
    return out;
}

}  // namespace

FileKind fileKindOf(int32_t pixelFormat) {
    switch (pixelFormat) {
        case kMono8:
        case kMono10:
        case kMono12:
        case kMono14:
        case kMono16:
            return FileKind::Pgm;
        case kRGBx888Packed:
        case kRGB888Packed:
        case kBGR888Packed:
        case kRGB888Planar:
        case kRGBx888Planar:
            return FileKind::Ppm;
        default:
            return FileKind::Raw;
    }
}

const char* fileExtension(FileKind kind) {
    switch (kind) {
        case FileKind::Pgm:
            return "pgm";
        case FileKind::Ppm:
            return "ppm";
        default:
            return "raw";
    }
}

std::string encodeImage(const ImageView& image) {
    const FileKind kind = fileKindOf(image.pixelFormat);
    // Raw leaves before the size test because it copies the buffer without using width or height
    // to address it.
    if (kind == FileKind::Raw)
        return encodeRaw(image);
    // Without this a height of 0 would skip the line loops and give a header with no pixels behind
    // it.
    if (image.width <= 0 || image.height <= 0)
        throw ImageError("The image has no pixels (" + describe(image) + ")");
    return kind == FileKind::Pgm ? encodePgm(image) : encodePpm(image);
}

}  // namespace lookglass
