/*
 * Feeds small hand-made buffers to encodeImage and compares the whole result, header and pixels,
 * byte for byte. The view helper builds the image description and bytes the expected pixel data.
 * The cases cover line padding, byte order, clamping, channel order and raw output, and the last
 * test covers descriptions that reach outside their data.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/programs/Lookglass/ImageFile.h"

using namespace lookglass;

namespace {

// Borrows the vector's memory, so `data` must outlive the view. Channel offsets stay 0 and the bit
// depth stays 0 unless the test sets them.
ImageView view(int32_t format, const char* name, int32_t width, int32_t height, int32_t linePitch,
               const std::vector<uint8_t>& data) {
    ImageView image;
    image.pixelFormat = format;
    image.formatName = name;
    image.width = width;
    image.height = height;
    image.linePitch = {linePitch, linePitch, linePitch, 0};
    image.data = data.data();
    image.size = data.size();
    return image;
}

// Builds a string from integers, so values above 127 and zero bytes can be written plainly.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

}  // namespace

TEST(ImageFile, ChoosesTheFileKindByPixelFormat) {
    EXPECT_EQ(fileKindOf(kMono8), FileKind::Pgm);
    EXPECT_EQ(fileKindOf(kMono14), FileKind::Pgm);
    EXPECT_EQ(fileKindOf(kBGR888Packed), FileKind::Ppm);
    EXPECT_EQ(fileKindOf(kRGBx888Planar), FileKind::Ppm);
    // 18, 13 and 4 have no enumerator in PixelFormat and so take the default branch to Raw.
    EXPECT_EQ(fileKindOf(18), FileKind::Raw) << "Mono12Packed_V2";
    EXPECT_EQ(fileKindOf(13), FileKind::Raw) << "RGB101010Packed";
    EXPECT_EQ(fileKindOf(4), FileKind::Raw) << "YUV422Packed";
    EXPECT_STREQ(fileExtension(FileKind::Ppm), "ppm");
}

TEST(ImageFile, WritesMono8AsPgmSkippingLinePadding) {
    // With a pitch of 4 and a width of 3, 0xEE is padding. The last line has none: it starts at 4
    // and needs 3 bytes, so 7 suffice.
    const std::vector<uint8_t> data{1, 2, 3, 0xEE, 4, 5, 6};
    EXPECT_EQ(encodeImage(view(kMono8, "Mono8", 3, 2, 4, data)),
              "P5\n3 2\n255\n" + bytes({1, 2, 3, 4, 5, 6}));
}

TEST(ImageFile, WritesDeeperMonoAsBigEndianPgmWithItsMaximum) {
    // Little-endian samples 0x0ABC and 0x1001; the second lies above the 12-bit maximum and is clamped.
    const std::vector<uint8_t> data{0xBC, 0x0A, 0x01, 0x10};
    ImageView image = view(kMono12, "Mono12", 2, 1, 4, data);
    image.bitDepth = 12;
    // 0x1001 is 4097, above 4095, and comes out as 0x0F 0xFF; 0x0ABC only has its bytes swapped.
    EXPECT_EQ(encodeImage(image), "P5\n2 1\n4095\n" + bytes({0x0A, 0xBC, 0x0F, 0xFF}));
    image.pixelFormat = kMono16;
    image.bitDepth = 16;
    // The same data at 16 bits stays below the maximum of 65535, so 0x1001 now passes unclamped.
    EXPECT_EQ(encodeImage(image), "P5\n2 1\n65535\n" + bytes({0x0A, 0xBC, 0x10, 0x01}));
}

TEST(ImageFile, WritesEightBitRgbAsPpmInRedGreenBlueOrder) {
    struct Case {
        int32_t format;
        std::vector<uint8_t> data;
        int32_t linePitch;
    };
    // Each buffer holds the same two pixels in its own memory order, so a single expected output
    // serves all cases. 0xEE marks the fourth byte, which must not appear in the file.
    const Case cases[] = {
        {kRGB888Packed, {10, 20, 30, 40, 50, 60}, 6},  // blue, green, red in memory
        {kBGR888Packed, {30, 20, 10, 60, 50, 40}, 6},  // red, green, blue in memory
        {kRGBx888Packed, {10, 20, 30, 0xEE, 40, 50, 60, 0xEE}, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(encodeImage(view(c.format, "RGB", 2, 1, c.linePitch, c.data)),
                  "P6\n2 1\n255\n" + bytes({30, 20, 10, 60, 50, 40}));
    }
    // Planes red, green, blue one after the other.
    const std::vector<uint8_t> planes{30, 60, 20, 50, 10, 40};
    ImageView planar = view(kRGB888Planar, "RGB888Planar", 2, 1, 2, planes);
    // Each plane is 2 bytes long, so red starts at 0, green at 2 and blue at 4.
    planar.channelOffset = {0, 2, 4, 0};
    EXPECT_EQ(encodeImage(planar), "P6\n2 1\n255\n" + bytes({30, 20, 10, 60, 50, 40}));
}

TEST(ImageFile, WritesOtherFormatsAsRawBytesBehindATextHeader) {
    const std::vector<uint8_t> data{0xAB, 0x3C, 0x12};
    ImageView image = view(18, "Mono12Packed_V2", 2, 1, 3, data);
    image.bytesPerPixel = 2;
    image.bitDepth = 12;
    EXPECT_EQ(
        encodeImage(image),
        "KZRAW\nPixelFormat: Mono12Packed_V2 (18)\nWidth: 2\nHeight: 1\nLinePitch: 3\nBytesPerPixel: 2\n"
        "ChannelCount: 1\nChannelBitDepth: 12\nSize: 3\n\n" +
            bytes({0xAB, 0x3C, 0x12}));
}

TEST(ImageFile, RefusesDescriptionsThatDoNotFitTheirData) {
    // 4 lines of 4 bytes at pitch 4 need 16 bytes. At pitch 3 the last line covers bytes 9 to 12
    // and fits; overlapping lines are not refused.
    const std::vector<uint8_t> data(15, 0);
    EXPECT_THROW(encodeImage(view(kMono8, "Mono8", 4, 4, 4, data)), ImageError) << "one byte short";
    EXPECT_NO_THROW(encodeImage(view(kMono8, "Mono8", 4, 4, 3, data)));
    EXPECT_THROW(encodeImage(view(kMono8, "Mono8", 4, 2, -4, data)), ImageError) << "lines before the data";
    EXPECT_THROW(encodeImage(view(kMono8, "Mono8", 0, 4, 4, data)), ImageError);
    EXPECT_THROW(encodeImage(view(kRGB888Packed, "RGB888Packed", 2, 2, 2147483647, data)), ImageError);
    ImageView planar = view(kRGB888Planar, "RGB888Planar", 2, 2, 2, data);
    // Blue needs bytes 14 and 15 for its first line, but the last valid index is 14. Red and green
    // fit, so only the third plane triggers the error.
    planar.channelOffset = {0, 4, 14, 0};
    EXPECT_THROW(encodeImage(planar), ImageError) << "the blue plane runs past the end";
    ImageView none = view(18, "Mono12Packed_V2", 2, 1, 3, data);
    // The size is still 15, so the null pointer itself must be refused, in the raw path too.
    none.data = nullptr;
    EXPECT_THROW(encodeImage(none), ImageError);
}
