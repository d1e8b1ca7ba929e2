#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace lookglass {

// Pixel formats as the drivers number them ("PixelFormat" of a request's "Image" list).
enum PixelFormat : int32_t {
    kRaw = 0,
    kMono8 = 1,
    kMono16 = 2,
    kRGBx888Packed = 3,
    kRGBx888Planar = 5,
    kMono10 = 6,
    kMono12 = 7,
    kMono14 = 8,
    kRGB888Packed = 9,
    kBGR888Packed = 22,
    kRGB888Planar = 30,
};

constexpr int kMaxChannels = 4;

// One delivered image as a request describes it; `data` is borrowed for the length of a call.
struct ImageView {
    int32_t pixelFormat = kRaw;
    std::string formatName;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerPixel = 0;
    int32_t channelCount = 1;
    int32_t bitDepth = 0;  // of channel 0
    std::array<int32_t, kMaxChannels> linePitch{};
    std::array<int32_t, kMaxChannels> channelOffset{};
    const uint8_t* data = nullptr;
    size_t size = 0;
};

enum class FileKind { Pgm, Ppm, Raw };

// PGM for mono formats, PPM for 8-bit RGB formats, raw bytes with a text header for every other one.
FileKind fileKindOf(int32_t pixelFormat);
const char* fileExtension(FileKind kind);

// A description that does not fit its own data (a line beyond the buffer, a negative size).
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file contents for the image. Throws ImageError when the description does not fit the data.
std::string encodeImage(const ImageView& image);

}  // namespace lookglass
