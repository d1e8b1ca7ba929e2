/*
 * Turns a file that FreeImage can decode into the pixels of an image layout. readFreeImageFile()
 * loads the bitmap, maps its bit depth to a pixel format, lets ConfigureFileImage() size and
 * install the buffer, and then converts the cropped rows. One of four row conversions is picked up
 * front from bit depth and palette. The bitmap stays loaded until the function returns, because
 * the scan lines and the palette belong to it. An adapter without a bound library ends as an
 * unreadable file, since loadBitmap() then gives null.
 */
#include "virtualdevice/FreeImageReader.h"

#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "virtualdevice/FreeImageAdapter.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <algorithm>
#include <cstring>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kReadFreeImageFile = "kz::readFreeImageFile";
constexpr int kPaletteSize = 256;

// Unloads the bitmap on every way out.
class LoadedBitmap {
public:
    LoadedBitmap(const FreeImageAdapter& adapter, FIBITMAP* bitmap) : m_adapter(adapter), m_bitmap(bitmap) {}
    // unload() ignores null, so a failed load needs no check here.
    ~LoadedBitmap() { m_adapter.unload(m_bitmap); }
    LoadedBitmap(const LoadedBitmap&) = delete;
    LoadedBitmap& operator=(const LoadedBitmap&) = delete;
    FIBITMAP* get() const { return m_bitmap; }

private:
    const FreeImageAdapter& m_adapter;
    FIBITMAP* m_bitmap;
};

// The palette of an 8-bit grey image maps every index to itself.
bool isGreyRamp(const FreeImagePaletteEntry* palette) {
    for (int i = 0; i < kPaletteSize; ++i) {
        if (palette[i].red != i || palette[i].green != i || palette[i].blue != i) {
            return false;
        }
    }
    return true;
}

// The output has one byte per pixel, so only the red component is kept: an index whose entry has
// red 200 writes 200.
void applyMonoPalette(uint8_t* out, const uint8_t* in, int count, const FreeImagePaletteEntry* palette) {
    for (int x = 0; x < count; ++x) {
        out[x] = palette[in[x]].red;
    }
}

// Every byte of a colour pixel indexes the palette; output byte c is byte c of its entry.
void applyColourPalette(uint8_t* out, const uint8_t* in, int count, int pixelPitch,
                        const FreeImagePaletteEntry* palette) {
    // Input and output share the pitch of 3 or 4 bytes, so at pitch 3 pixel 2 starts at byte 6 on
    // both sides.
    for (int x = 0; x < count; ++x) {
        const uint8_t* s = in + static_cast<size_t>(x) * static_cast<size_t>(pixelPitch);
        uint8_t* d = out + static_cast<size_t>(x) * static_cast<size_t>(pixelPitch);
        d[0] = palette[s[0]].blue;
        d[1] = palette[s[1]].green;
        d[2] = palette[s[2]].red;
    }
}

// FreeImage keeps 48-bit pixels red first; the layout wants blue first.
void swapRedAndBlue16(uint8_t* out, const uint8_t* in, int count) {
    for (int x = 0; x < count; ++x) {
        uint16_t w[3];
        // Copied through a local array because neither buffer is promised to be aligned for 16-bit
        // access. A pixel takes 6 bytes, so pixel 2 starts at byte 12.
        std::memcpy(w, in + 6 * static_cast<size_t>(x), sizeof(w));
        std::swap(w[0], w[2]);
        std::memcpy(out + 6 * static_cast<size_t>(x), w, sizeof(w));
    }
}

}  // namespace

int freeImagePixelFormat(int bitsPerPixel) {
    switch (bitsPerPixel) {
        case 8:
            return ibpfMono8;
        case 16:
            return ibpfMono16;
        case 24:
            return ibpfRGB888Packed;
        case 32:
            return ibpfRGBx888Packed;
        case 48:
            return ibpfRGB161616Packed;
        default:
            // Depths such as 1 or 4 bits end here. readFreeImageFile() rejects ibpfAuto, while
            // GetImageFileFormat() replaces it with ibpfMono8.
            return ibpfAuto;
    }
}

bool readFreeImageFile(const std::string& path, CImageLayout2D& layout, const FileImageAoi& aoi,
                       ImageFileReadContext& context) {
    const FreeImageAdapter& adapter = FreeImageAdapter::instance();
    const FreeImageFunctions& f = adapter.functions();
    const LoadedBitmap bitmap(adapter, adapter.loadBitmap(path));
    // A failed load counts as 0 bits, which has no format, so the format check below also stops a
    // null bitmap before its size is asked for.
    const unsigned bits = bitmap.get() != nullptr ? f.GetBPP(bitmap.get()) : 0;
    const FreeImagePaletteEntry* palette = bitmap.get() != nullptr ? f.GetPalette(bitmap.get()) : nullptr;
    const int format = freeImagePixelFormat(static_cast<int>(bits));
    if (format == ibpfAuto) {
        context.logWriter.logError("%s: Can't handle file '%s' (unsupported bit depth: %u).\n",
                                   kReadFreeImageFile, path.c_str(), bits);
        return false;
    }
    const unsigned fileWidth = f.GetWidth(bitmap.get());
    const unsigned fileHeight = f.GetHeight(bitmap.get());
    const int bytesPerPixel = static_cast<int>(bits / 8);
    // Passing this check is what makes the casts of width and height to int below lossless.
    if (fileWidth == 0 || fileHeight == 0 || !layoutCanHold(bytesPerPixel, fileWidth, fileHeight)) {
        context.logWriter.logError("%s: Can't handle file '%s' (invalid size: width: %u, height: %u).\n",
                                   kReadFreeImageFile, path.c_str(), fileWidth, fileHeight);
        return false;
    }
    const int W = static_cast<int>(fileWidth);
    const int H = static_cast<int>(fileHeight);
    // Offsets are pulled back so that two columns and two rows remain where the file has them:
    // with a width of 640, an offset of 700 becomes 638. For a width of 1 the upper bound is 0,
    // and negative offsets become 0.
    const int x0 = std::clamp(aoi.offsetX, 0, std::max(W - 2, 0));
    const int y0 = std::clamp(aoi.offsetY, 0, std::max(H - 2, 0));
    // Copies, because ConfigureFileImage() overwrites them with the rest of the file unless the
    // mode is famUser.
    int width = aoi.width;
    int height = aoi.height;
    // False means an empty area, which counts as a successful read without pixels.
    if (!ConfigureFileImage(context.installer, layout, format, W, H, x0, y0, width, height, aoi.aoiMode)) {
        return true;
    }
    uint8_t* data = layoutData(layout);
    if (data == nullptr) {
        return true;
    }
    // The layout may be larger than what the file has left after the offsets. Only the crop is
    // written; the remainder keeps the zeros that ConfigureFileImage() put there.
    const FileImageCrop crop = fileImageCrop(layout, W, H, x0, y0);
    const size_t pitch = static_cast<size_t>(layout.GetLinePitch(0));
    // Row positions are in bytes: an x0 of 10 at 3 bytes per pixel skips 30. The length covers
    // pixels only, as the padding of source and output rows can differ.
    const size_t skip = static_cast<size_t>(x0) * static_cast<size_t>(bytesPerPixel);
    const size_t length = static_cast<size_t>(crop.columns) * static_cast<size_t>(bytesPerPixel);
    enum class Conversion { copy, monoPalette, colourPalette, swap16 } conversion = Conversion::copy;
    // A grey ramp would turn each byte into itself, so such an image takes the plain copy.
    if (bits == 8 && palette != nullptr && !isGreyRamp(palette)) {
        conversion = Conversion::monoPalette;
    } else if ((bits == 24 || bits == 32) && palette != nullptr && !isGreyRamp(palette)) {
        conversion = Conversion::colourPalette;
    } else if (bits == 48) {
        conversion = Conversion::swap16;
    }
    // FreeImage counts scan lines from the bottom; the output runs top-down.
    FIBITMAP* source = bitmap.get();
    auto convertRows = [&](int first, int last) {
        for (int j = first; j < last; ++j) {
            const uint8_t* line = f.GetScanLine(source, H - 1 - (y0 + j));
            if (line == nullptr) {
                continue;
            }
            uint8_t* out = data + static_cast<size_t>(j) * pitch;
            const uint8_t* in = line + skip;
            switch (conversion) {
                case Conversion::copy:
                    std::memcpy(out, in, length);
                    break;
                case Conversion::monoPalette:
                    applyMonoPalette(out, in, crop.columns, palette);
                    break;
                case Conversion::colourPalette:
                    applyColourPalette(out, in, crop.columns, bytesPerPixel, palette);
                    break;
                case Conversion::swap16:
                    swapRedAndBlue16(out, in, crop.columns);
                    break;
            }
        }
    };
    // The palette conversions run in parallel row blocks, each writing whole rows.
    if (conversion == Conversion::monoPalette || conversion == Conversion::colourPalette) {
        // Blocks arrive as first row and count, while convertRows() wants an exclusive end: 100
        // and 50 become rows 100 to 149.
        runRowBlocks(crop.columns, crop.rows,
                     [&](int32_t first, int32_t count) { convertRows(first, first + count); });
    } else {
        convertRows(0, crop.rows);
    }
    return true;
}

}  // namespace kz
