#pragma once

#include "virtualdevice/ImageFiles.h"

#include <string>

namespace kz {

// The pixel format of a FreeImage bitmap's bits per pixel (8, 16, 24, 32 or 48); ibpfAuto for any other.
int freeImagePixelFormat(int bitsPerPixel);

// Reads a file through FreeImage into the layout: 8-bit palettes applied unless they are the grey ramp,
// 48-bit pixels delivered blue first. False, with the reason logged, for a file FreeImage cannot read or a
// bit depth without a format. True with an empty image when the offsets leave nothing of the file.
bool readFreeImageFile(const std::string& path, CImageLayout2D& layout, const FileImageAoi& aoi,
                       ImageFileReadContext& context);

}  // namespace kz
