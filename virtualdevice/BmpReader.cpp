/*
 * Loads 8-bit and 24-bit BMP files into an image layout. readBmpHeaders decodes the leading 54
 * bytes, and readBmpImage checks the result, reads the whole pixel block into memory, has the
 * layout configured for the area of interest and copies the cropped rows into it, top row first.
 * The layout is not touched before the pixel data has been read completely, so a false return
 * leaves it as it was.
 */
#include "virtualdevice/BmpReader.h"

#include "foundation/LogMsgWriter.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kReadBmpImage = "kz::readBmpImage";
constexpr uint32_t kRowAlignment = 4;

// Field offsets within the 54 bytes of both headers.
constexpr size_t kType = 0;
constexpr size_t kFileSize = 2;
constexpr size_t kPixelDataOffset = 10;
constexpr size_t kInfoSize = 14;
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;
constexpr size_t kPlanes = 26;
constexpr size_t kBitCount = 28;
constexpr size_t kCompression = 30;

uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not fit
// after a shift by 24. Building the value from bytes also makes it independent of the host's byte
// order and of the alignment of p.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool readBmpHeaders(ImageFileSource& file, BmpHeaders& headers) {
    uint8_t bytes[BmpHeaders::fileHeaderSize + BmpHeaders::infoHeaderSize];
    if (file.readAt(0, bytes, sizeof(bytes)) != sizeof(bytes)) {
        return false;
    }
    headers.type = le16(bytes + kType);
    headers.fileSize = le32(bytes + kFileSize);
    headers.pixelDataOffset = le32(bytes + kPixelDataOffset);
    headers.infoSize = le32(bytes + kInfoSize);
    // Size fields are signed: the stored bytes FE FF FF FF give -2, which for the height means two
    // rows standing top-down.
    headers.width = static_cast<int32_t>(le32(bytes + kWidth));
    headers.height = static_cast<int32_t>(le32(bytes + kHeight));
    headers.planes = le16(bytes + kPlanes);
    headers.bitCount = le16(bytes + kBitCount);
    headers.compression = le32(bytes + kCompression);
    // The fields are already filled in when a wrong signature makes this false; only a short read
    // leaves headers unchanged.
    return headers.type == BmpHeaders::signature;
}

bool readBmpImage(ImageFileSource& file, const std::string& path, CImageLayout2D& layout,
                  const FileImageAoi& aoi, ImageFileReadContext& context) {
    LogMsgWriter& log = context.logWriter;
    BmpHeaders headers;
    if (!readBmpHeaders(file, headers)) {
        log.logError("%s: Can't handle file '%s' (unsupported file type).\n", kReadBmpImage, path.c_str());
        return false;
    }
    if (headers.bitCount != 8 && headers.bitCount != 24) {
        log.logError("%s: %s has an unsupported bit count: %d. Only 8 and 24 bits are supported.\n",
                     kReadBmpImage, path.c_str(), headers.bitCount);
        return false;
    }
    const int bytesPerPixel = headers.bitCount / 8;
    // INT_MIN has no absolute value; a width below 1 no pixel.
    if (headers.width < 1 || headers.height == 0 || headers.height == INT_MIN ||
        !layoutCanHold(bytesPerPixel, static_cast<uint64_t>(headers.width),
                       static_cast<uint64_t>(std::abs(headers.height)))) {
        log.logError("%s: Can't handle file '%s' (invalid size: width: %d, height: %d).\n", kReadBmpImage,
                     path.c_str(), headers.width, headers.height);
        return false;
    }
    const int W = headers.width;
    const int H = std::abs(headers.height);
    // Rows in the file are padded to a multiple of four bytes. At 24 bits a width of 5 needs 15
    // bytes, and (15 + 3) / 4 * 4 gives a stride of 16.
    const uint64_t stride =
        (static_cast<uint64_t>(bytesPerPixel) * static_cast<uint64_t>(W) + kRowAlignment - 1) /
        kRowAlignment * kRowAlignment;
    const uint64_t pixelDataSize = stride * static_cast<uint64_t>(H);
    // The offset is tested first, so the subtraction cannot go below zero; adding offset and size
    // instead is not needed.
    const bool inFile =
        headers.pixelDataOffset <= file.size() && pixelDataSize <= file.size() - headers.pixelDataOffset;
    std::vector<uint8_t> pixels;
    // Memory is taken only once the file is known to hold that many bytes, so a header with huge
    // dimensions in a small file costs no allocation.
    if (inFile) {
        pixels.resize(static_cast<size_t>(pixelDataSize));
    }
    if (!inFile || file.readAt(headers.pixelDataOffset, pixels.data(), pixels.size()) != pixels.size()) {
        log.logError("%s: Failed to read %d bytes of pixel data from %s.\n", kReadBmpImage,
                     static_cast<int>(std::min<uint64_t>(pixelDataSize, INT_MAX)), path.c_str());
        return false;
    }

    int width = aoi.width;
    int height = aoi.height;
    const int format = headers.bitCount == 24 ? ibpfRGB888Packed : ibpfMono8;
    if (!ConfigureFileImage(context.installer, layout, format, W, H, aoi.offsetX, aoi.offsetY, width, height,
                            aoi.aoiMode)) {
        return true;
    }
    uint8_t* data = layoutData(layout);
    if (data == nullptr) {
        return true;
    }
    // W and H are at least 1 here, so the bounds are in the order std::clamp requires. An offset
    // equal to W or H is kept and lies just past the last pixel.
    const int x0 = std::clamp(aoi.offsetX, 0, W);
    const int y0 = std::clamp(aoi.offsetY, 0, H);
    const FileImageCrop crop = fileImageCrop(layout, W, H, x0, y0);
    const bool topDown = headers.height < 0;
    const size_t pitch = static_cast<size_t>(layout.GetLinePitch(0));
    const size_t length = static_cast<size_t>(crop.columns) * static_cast<size_t>(bytesPerPixel);
    for (int j = 0; j < crop.rows; ++j) {
        const int fileRow = y0 + j;
        // With a positive height the file's first row is the bottom of the image. For H = 4, y0 =
        // 1 and j = 0, row 4 - 1 - 1 = 2 of the file is read; in a top-down file it is row 1.
        const size_t sourceRow = static_cast<size_t>(topDown ? fileRow : H - 1 - fileRow);
        std::memcpy(
            data + static_cast<size_t>(j) * pitch,
            pixels.data() + sourceRow * stride + static_cast<size_t>(x0) * static_cast<size_t>(bytesPerPixel),
            length);
    }
    return true;
}

}  // namespace kz
