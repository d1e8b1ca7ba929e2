#pragma once

#include "virtualdevice/ImageFiles.h"

#include <cstdint>
#include <string>

namespace kz {

// The 14-byte file header and the 40-byte information header of a BMP file, decoded from little-endian.
struct BmpHeaders {
    static constexpr size_t fileHeaderSize = 14;
    static constexpr size_t infoHeaderSize = 40;
    static constexpr uint16_t signature = 0x4D42;  // "BM"

    uint16_t type = 0;
    uint32_t fileSize = 0;
    uint32_t pixelDataOffset = 0;
    uint32_t infoSize = 0;
    int32_t width = 0;
    int32_t height = 0;  // negative: the rows stand top-down
    uint16_t planes = 0;
    uint16_t bitCount = 0;
    uint32_t compression = 0;
};

// Both headers; false when the file is shorter or does not start with "BM".
bool readBmpHeaders(ImageFileSource& file, BmpHeaders& headers);

// Reads an 8-bit (its indices as grey values) or 24-bit BMP into the layout. False, with the reason logged,
// for another file type or bit count, a width or height the file or a layout cannot hold, or truncated pixel
// data. True with an empty image when the offsets leave nothing of the file.
bool readBmpImage(ImageFileSource& file, const std::string& path, CImageLayout2D& layout,
                  const FileImageAoi& aoi, ImageFileReadContext& context);

}  // namespace kz
