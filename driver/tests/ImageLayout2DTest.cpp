/*
 * Checks the image layout class against a hand-written table with one row per pixel format, and
 * then its behaviour at the limits. The table drives two tests: one compares the static format
 * queries and the geometry after allocation, the other checks that the planes stay inside the
 * allocated size. The remaining tests cover invalid formats and channels, attributes, an attached
 * buffer and arithmetic that exceeds 32 bits. Error cases go through one helper that turns the
 * exception into its text, so the exact message, including the function or factors it names, is
 * part of what is tested.
 */
#include "driver/ImageLayout2D.h"
#include "driver/UserSuppliedBuffer.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using kz::CImageLayout2D;
using namespace kzKESTO::acquire;

namespace {

// One geometry of a format at a size: line pitches and offsets of channels 0 to 2 (those the format
// has), and the bytes allocated.
struct Geometry {
    // Bytes from one line to the next. Rows with a single channel fill in only the first element;
    // the others become 0 and are never compared.
    std::array<int, 3> pitch;
    std::array<int, 3> offset;
    // Not always the sum of the visible planes: ibpfRGBx888Planar has three channels but needs 4 *
    // 640 * 480 bytes, because room for a fourth plane is included.
    uint64_t size;
};

// The facts expected for one format. Rows are filled by position, so a field added or moved here
// shifts the meaning of every row in the table.
struct FormatRow {
    int format;
    const char* name;
    // A whole number even where pixels share bytes: the packed 12-bit mono formats state 2 here,
    // while their line pitch works out at 3 / 2 bytes per pixel.
    int bytesPerPixel;
    int channels;
    int depth;
    bool planar;
    bool yuv;
    // The expected answer of IsRGBFormat, which is narrower than having R, G and B channels: the
    // 8-bit RGB and BGR rows say false, those with 10 to 16 bits say true.
    bool rgb;
    // Channel names in the order of the channel index, so a UYVY format starts with "U".
    // Single-channel formats leave the last two pointers null, and the test must not use them.
    std::array<const char*, 3> desc;
    std::array<int, 3> pixelPitch;  // channel 0, 1, and every other
    Geometry at640x480;
    // The odd width brings out the rounding. For ibpfYUV422Planar the chroma pitch is 3 / 2 = 1, V
    // starts at 3 + 1 = 4 and the size is 6. For packed 12-bit mono the pitch is 9 / 2 = 4, yet 6
    // bytes are allocated.
    Geometry at3x1;
};

constexpr int kW = 640;
// The pixel count, 307,200, which is also the size of one full 8-bit plane and hence the offset of
// the second plane in the planar formats.
constexpr int kN = 640 * 480;

// Written from the format tables, not from the code under test.
const FormatRow kRows[] = {
    {0, "ibpfRaw", 0, 1, 0, true, false, false, {"Raw"}, {0, 0, 0}, {{0}, {0}, kN}, {{0}, {0}, 3}},
    {1, "ibpfMono8", 1, 1, 8, true, false, false, {"Mono8"}, {1, 1, 1}, {{kW}, {0}, kN}, {{3}, {0}, 3}},
    {2,
     "ibpfMono16",
     2,
     1,
     16,
     true,
     false,
     false,
     {"Mono16"},
     {2, 2, 2},
     {{2 * kW}, {0}, 2 * kN},
     {{6}, {0}, 6}},
    {3,
     "ibpfRGBx888Packed",
     4,
     3,
     8,
     false,
     false,
     false,
     {"R", "G", "B"},
     {4, 4, 4},
     {{4 * kW, 4 * kW, 4 * kW}, {0, 0, 0}, 4 * kN},
     {{12, 12, 12}, {0, 0, 0}, 12}},
    {4,
     "ibpfYUV422Packed",
     2,
     3,
     8,
     false,
     true,
     false,
     {"Y", "U", "V"},
     {2, 4, 4},
     {{2 * kW, 2 * kW, 2 * kW}, {0, 0, 0}, 2 * kN},
     {{6, 6, 6}, {0, 0, 0}, 6}},
    {5,
     "ibpfRGBx888Planar",
     3,
     3,
     8,
     true,
     false,
     false,
     {"R", "G", "B"},
     {1, 1, 1},
     {{kW, kW, kW}, {0, kN, 2 * kN}, 4 * kN},
     {{3, 3, 3}, {0, 3, 6}, 12}},
    {6,
     "ibpfMono10",
     2,
     1,
     10,
     true,
     false,
     false,
     {"Mono10"},
     {2, 2, 2},
     {{2 * kW}, {0}, 2 * kN},
     {{6}, {0}, 6}},
    {7,
     "ibpfMono12",
     2,
     1,
     12,
     true,
     false,
     false,
     {"Mono12"},
     {2, 2, 2},
     {{2 * kW}, {0}, 2 * kN},
     {{6}, {0}, 6}},
    {8,
     "ibpfMono14",
     2,
     1,
     14,
     true,
     false,
     false,
     {"Mono14"},
     {2, 2, 2},
     {{2 * kW}, {0}, 2 * kN},
     {{6}, {0}, 6}},
    {9,
     "ibpfRGB888Packed",
     3,
     3,
     8,
     false,
     false,
     false,
     {"R", "G", "B"},
     {3, 3, 3},
     {{3 * kW, 3 * kW, 3 * kW}, {0, 0, 0}, 3 * kN},
     {{9, 9, 9}, {0, 0, 0}, 9}},
    {10,
     "ibpfYUV444Planar",
     3,
     3,
     8,
     true,
     true,
     false,
     {"Y", "U", "V"},
     {1, 1, 1},
     {{kW, kW, kW}, {0, kN, 2 * kN}, 3 * kN},
     {{3, 3, 3}, {0, 3, 6}, 9}},
    {11,
     "ibpfMono32",
     4,
     1,
     32,
     true,
     false,
     false,
     {"Mono32"},
     {4, 4, 4},
     {{4 * kW}, {0}, 4 * kN},
     {{12}, {0}, 12}},
    {12,
     "ibpfYUV422Planar",
     2,
     3,
     8,
     true,
     true,
     false,
     {"Y", "U", "V"},
     {1, 1, 1},
     {{kW, kW / 2, kW / 2}, {0, kN, 3 * kN / 2}, 2 * kN},
     {{3, 1, 1}, {0, 3, 4}, 6}},
    {13,
     "ibpfRGB101010Packed",
     6,
     3,
     10,
     false,
     false,
     true,
     {"R", "G", "B"},
     {6, 6, 6},
     {{6 * kW, 6 * kW, 6 * kW}, {0, 0, 0}, 6 * kN},
     {{18, 18, 18}, {0, 0, 0}, 18}},
    {14,
     "ibpfRGB121212Packed",
     6,
     3,
     12,
     false,
     false,
     true,
     {"R", "G", "B"},
     {6, 6, 6},
     {{6 * kW, 6 * kW, 6 * kW}, {0, 0, 0}, 6 * kN},
     {{18, 18, 18}, {0, 0, 0}, 18}},
    {15,
     "ibpfRGB141414Packed",
     6,
     3,
     14,
     false,
     false,
     true,
     {"R", "G", "B"},
     {6, 6, 6},
     {{6 * kW, 6 * kW, 6 * kW}, {0, 0, 0}, 6 * kN},
     {{18, 18, 18}, {0, 0, 0}, 18}},
    {16,
     "ibpfRGB161616Packed",
     6,
     3,
     16,
     false,
     false,
     true,
     {"R", "G", "B"},
     {6, 6, 6},
     {{6 * kW, 6 * kW, 6 * kW}, {0, 0, 0}, 6 * kN},
     {{18, 18, 18}, {0, 0, 0}, 18}},
    {17,
     "ibpfYUV422_UYVYPacked",
     2,
     3,
     8,
     false,
     true,
     false,
     {"U", "Y", "V"},
     {4, 2, 4},
     {{2 * kW, 2 * kW, 2 * kW}, {0, 0, 0}, 2 * kN},
     {{6, 6, 6}, {0, 0, 0}, 6}},
    {18,
     "ibpfMono12Packed_V2",
     2,
     1,
     12,
     false,
     false,
     false,
     {"Mono12Packed_V2"},
     {2, 2, 2},
     {{3 * kW / 2}, {0}, 3 * kN / 2},
     {{4}, {0}, 6}},
    {20,
     "ibpfYUV422_10Packed",
     4,
     3,
     10,
     false,
     true,
     false,
     {"Y", "U", "V"},
     {4, 8, 8},
     {{4 * kW, 4 * kW, 4 * kW}, {0, 0, 0}, 4 * kN},
     {{12, 12, 12}, {0, 0, 0}, 12}},
    {21,
     "ibpfYUV422_UYVY_10Packed",
     4,
     3,
     10,
     false,
     true,
     false,
     {"U", "Y", "V"},
     {8, 4, 8},
     {{4 * kW, 4 * kW, 4 * kW}, {0, 0, 0}, 4 * kN},
     {{12, 12, 12}, {0, 0, 0}, 12}},
    {22,
     "ibpfBGR888Packed",
     3,
     3,
     8,
     false,
     false,
     false,
     {"B", "G", "R"},
     {3, 3, 3},
     {{3 * kW, 3 * kW, 3 * kW}, {0, 0, 0}, 3 * kN},
     {{9, 9, 9}, {0, 0, 0}, 9}},
    {23,
     "ibpfBGR101010Packed_V2",
     4,
     3,
     10,
     false,
     false,
     true,
     {"B", "G", "R"},
     {4, 4, 4},
     {{4 * kW, 4 * kW, 4 * kW}, {0, 0, 0}, 4 * kN},
     {{12, 12, 12}, {0, 0, 0}, 12}},
    {24,
     "ibpfYUV444_UYVPacked",
     3,
     3,
     8,
     false,
     true,
     false,
     {"U", "Y", "V"},
     {3, 3, 3},
     {{3 * kW, 3 * kW, 3 * kW}, {0, 0, 0}, 3 * kN},
     {{9, 9, 9}, {0, 0, 0}, 9}},
    {25,
     "ibpfYUV444_UYV_10Packed",
     6,
     3,
     10,
     false,
     true,
     false,
     {"U", "Y", "V"},
     {6, 6, 6},
     {{6 * kW, 6 * kW, 6 * kW}, {0, 0, 0}, 6 * kN},
     {{18, 18, 18}, {0, 0, 0}, 18}},
    {26,
     "ibpfYUV444Packed",
     3,
     3,
     8,
     false,
     true,
     false,
     {"Y", "U", "V"},
     {3, 3, 3},
     {{3 * kW, 3 * kW, 3 * kW}, {0, 0, 0}, 3 * kN},
     {{9, 9, 9}, {0, 0, 0}, 9}},
    {27,
     "ibpfYUV444_10Packed",
     6,
     3,
     10,
     false,
     true,
     false,
     {"Y", "U", "V"},
     {6, 6, 6},
     {{6 * kW, 6 * kW, 6 * kW}, {0, 0, 0}, 6 * kN},
     {{18, 18, 18}, {0, 0, 0}, 18}},
    {28,
     "ibpfMono12Packed_V1",
     2,
     1,
     12,
     false,
     false,
     false,
     {"Mono12Packed_V1"},
     {2, 2, 2},
     {{3 * kW / 2}, {0}, 3 * kN / 2},
     {{4}, {0}, 6}},
    {29,
     "ibpfYUV411_UYYVYY_Packed",
     2,
     3,
     8,
     false,
     true,
     false,
     {"U", "Y", "V"},
     {6, 1, 6},
     {{3 * kW / 2, 3 * kW / 2, 3 * kW / 2}, {0, 0, 0}, 3 * kN / 2},
     {{4, 4, 4}, {0, 0, 0}, 6}},
    {30,
     "ibpfRGB888Planar",
     3,
     3,
     8,
     true,
     false,
     false,
     {"R", "G", "B"},
     {1, 1, 1},
     {{kW, kW, kW}, {0, kN, 2 * kN}, 3 * kN},
     {{3, 3, 3}, {0, 3, 6}, 9}},
};

// The numbers run from 0 to 30 with 19 unused, which makes 30. A new format needs a row and a new
// count here; the count alone does not notice a row entered twice.
static_assert(std::size(kRows) == 30, "one row per format");

// Expects the layout to have been allocated at the size that the expected geometry belongs to.
// Only channels the format has are compared, since the rest of the arrays is filler.
void expectGeometry(const CImageLayout2D& layout, const FormatRow& row, const Geometry& expected) {
    for (int c = 0; c < row.channels; ++c) {
        EXPECT_EQ(layout.GetLinePitch(c), expected.pitch[static_cast<size_t>(c)]) << "channel " << c;
        EXPECT_EQ(layout.GetChannelOffset(c), expected.offset[static_cast<size_t>(c)]) << "channel " << c;
    }
    EXPECT_EQ(layout.GetSize(), expected.size);
}

// Runs the action and returns the text of the layout exception, after checking its error code.
// Without an exception it returns a text that matches no expected message, so the caller's
// comparison fails. Exceptions that are not an EImageLayout pass through and fail the test by
// themselves.
std::string layoutError(const std::function<void()>& action) {
    try {
        action();
    } catch (const kz::EImageLayout& e) {
        EXPECT_EQ(e.getErrorCode(), -4070);
        return e.getErrorString();
    }
    return "no exception";
}

}  // namespace

TEST(ImageLayout2D, EveryFormatHasTheFactsOfItsTable) {
    for (const FormatRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const int f = row.format;
        EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString(f), row.name);
        // Adding 4 to the pointer skips the prefix "ibpf", so "ibpfMono8" is expected as "Mono8".
        EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString_Stripped(f), row.name + 4);
        EXPECT_EQ(CImageLayout2D::GetBytesPerPixel(f), row.bytesPerPixel);
        EXPECT_EQ(CImageLayout2D::GetChannelCount(f), row.channels);
        // Channel 2 is asked for even where the format has only one channel; the depth of the
        // format is expected all the same.
        EXPECT_EQ(CImageLayout2D::GetChannelBitDepth(f, 2), row.depth);
        EXPECT_EQ(CImageLayout2D::IsPlanarFormat(f), row.planar);
        EXPECT_EQ(CImageLayout2D::IsYUVFormat(f), row.yuv);
        EXPECT_EQ(CImageLayout2D::IsRGBFormat(f), row.rgb);
        // Derived from the row instead of stored in it. It also holds for both packed 12-bit mono
        // formats, because their bytes per pixel are stated as 2.
        EXPECT_EQ(CImageLayout2D::IsMono2Byte(f), row.channels == 1 && row.bytesPerPixel == 2);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(CImageLayout2D::GetChannelDesc(f, c),
                      row.channels == 1 ? row.desc[0] : row.desc[static_cast<size_t>(c)]);
            EXPECT_EQ(CImageLayout2D::GetPixelPitch(f, c), row.pixelPitch[static_cast<size_t>(c)]);
        }
        // Channel 7 exists in no format and must get the same pitch as the last element, which
        // stands for every other channel.
        EXPECT_EQ(CImageLayout2D::GetPixelPitch(f, 7), row.pixelPitch[2]);

        CImageLayout2D layout(f);
        EXPECT_EQ(layout.GetFormat(), f);
        // Construction sets only the format; there is no size until the first allocation.
        EXPECT_EQ(layout.GetSize(), 0u);
        // False is the normal answer here, as no buffer is attached that could be changed. A
        // failure would raise an exception instead.
        EXPECT_FALSE(layout.Allocate(f, 640, 480));
        expectGeometry(layout, row, row.at640x480);
        // The same object goes from 640x480 down to 3x1, so a pitch or offset left over from the
        // larger image would show.
        EXPECT_FALSE(layout.Allocate(f, 3, 1));
        expectGeometry(layout, row, row.at3x1);
        // The first index past the format's channels gives -1 as pitch but 0 as offset, so an
        // offset of 0 does not prove that the channel exists.
        EXPECT_EQ(layout.GetLinePitch(row.channels), -1);
        EXPECT_EQ(layout.GetChannelOffset(row.channels), 0);
    }
}

TEST(ImageLayout2D, ValuesThatAreNoFormatRaiseWithTheFunctionName) {
    // One value below the range, the gap at 19, the first value after the last format and one far
    // outside.
    for (int f : {-2, 19, 31, 1000}) {
        EXPECT_EQ(layoutError([f] { CImageLayout2D::GetBytesPerPixel(f); }),
                  "An unhandled format was encountered in 'kz::CImageLayout2D::GetBytesPerPixel': " +
                      std::to_string(f));
    }
    EXPECT_EQ(layoutError([] { CImageLayout2D::GetPixelFormatAsString(19); }),
              "An unhandled format was encountered in 'kz::CImageLayout2D::GetPixelFormatAsString': 19");
    EXPECT_EQ(layoutError([] { CImageLayout2D::GetBytesPerPixel(-1); }),
              "An unhandled format was encountered in 'kz::CImageLayout2D::GetBytesPerPixel': -1");
    // The message names GetChannelCount, not the function called, because that is where the format
    // is rejected. The constructor below reports the same name, so moving the check would change
    // both texts.
    EXPECT_EQ(layoutError([] { CImageLayout2D::IsMono2Byte(19); }),
              "An unhandled format was encountered in 'kz::CImageLayout2D::GetChannelCount': 19");
    EXPECT_EQ(layoutError([] { CImageLayout2D layout(19); }),
              "An unhandled format was encountered in 'kz::CImageLayout2D::GetChannelCount': 19");
    // ibpfAuto has a name that can be shown although it has no row in the table of formats.
    EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString(ibpfAuto), "ibpfAuto");
    EXPECT_STREQ(CImageLayout2D::GetPixelFormatAsString_Stripped(ibpfAuto), "Auto");
}

TEST(ImageLayout2D, ChannelOutsideTheFormat) {
    // With a single channel the index is ignored, whereas formats with several channels raise for
    // an index outside 0 to 2.
    EXPECT_EQ(CImageLayout2D::GetChannelDesc(ibpfMono8, 5), "Mono8");
    EXPECT_EQ(layoutError([] { CImageLayout2D::GetChannelDesc(ibpfRGB888Packed, 3); }),
              "Invalid channel(3) encountered in 'kz::CImageLayout2D::GetChannelDesc' for format "
              "'ibpfRGB888Packed'");
    EXPECT_EQ(layoutError([] { CImageLayout2D::GetChannelDesc(ibpfRGB888Packed, -1); }),
              "Invalid channel(-1) encountered in 'kz::CImageLayout2D::GetChannelDesc' for format "
              "'ibpfRGB888Packed'");

    // Planar formats check the channel, since each plane may have its own pitch. Packed formats
    // share one line, so channel 5 still gets 640 * 3 = 1920.
    EXPECT_EQ(CImageLayout2D::GetDefaultLinePitch(ibpfYUV422Planar, 3, 640), -1);
    EXPECT_EQ(CImageLayout2D::GetDefaultLinePitch(ibpfRGB888Packed, 5, 640), 1920);
    // The fourth plane of ibpfRGBx888Planar has a valid offset, 3 * 10 * 10 = 300, though the
    // format reports three channels. Index 4 is the first invalid one there, and index 3 already
    // is for the formats with three planes.
    EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(ibpfRGBx888Planar, 3, 10, 10), 300);
    EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(ibpfRGBx888Planar, 4, 10, 10), -1);
    EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(ibpfRGB888Planar, 3, 10, 10), -1);
    EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(ibpfYUV422Planar, 3, 10, 10), -1);
    EXPECT_EQ(CImageLayout2D::GetDefaultChannelOffset(ibpfRGB888Packed, 7, 10, 10), 0);

    CImageLayout2D layout(ibpfRGB888Packed);
    layout.Allocate(ibpfRGB888Packed, 10, 10);
    // Setters drop a channel index outside the format without raising, so the getters afterwards
    // still give their defaults of -1 and 0.
    layout.SetLinePitch(99, 3);
    layout.SetChannelOffset(99, -1);
    EXPECT_EQ(layout.GetLinePitch(3), -1);
    EXPECT_EQ(layout.GetLinePitch(-1), -1);
    EXPECT_EQ(layout.GetChannelOffset(-1), 0);
    layout.SetLinePitch(64, 1);
    layout.SetChannelOffset(1, 2);
    EXPECT_EQ(layout.GetLinePitch(1), 64);
    EXPECT_EQ(layout.GetChannelOffset(2), 1);
    // Replaces the values set by hand with those computed from format and size: 10 pixels * 3
    // bytes = 30 for the pitch, and offset 0 because the format is packed.
    layout.ApplyDefaultLayout();
    EXPECT_EQ(layout.GetLinePitch(1), 30);
    EXPECT_EQ(layout.GetChannelOffset(2), 0);
}

TEST(ImageLayout2D, SizesOfTheEdgeCases) {
    CImageLayout2D layout(ibpfMono8);
    // Three packed 12-bit pixels take the room of four, 4 * 3 / 2 = 6 bytes, so widths 3 and 4
    // need the same size.
    layout.Allocate(ibpfMono12Packed_V1, 3, 1);
    EXPECT_EQ(layout.GetSize(), 6u);
    layout.Allocate(ibpfMono12Packed_V1, 4, 1);
    EXPECT_EQ(layout.GetSize(), 6u);

    layout.Allocate(ibpfRGBx888Planar, 10, 10);
    // Four planes of 100 bytes are allocated, while the bytes per pixel checked below count only
    // three.
    EXPECT_EQ(layout.GetSize(), 400u);
    EXPECT_EQ(layout.GetChannelOffset(1), 100);
    EXPECT_EQ(layout.GetChannelOffset(2), 200);
    EXPECT_EQ(layout.GetBytesPerPixel(), 3);

    // A width of 0 is accepted and gives an empty image with zero pitches; it does not raise.
    layout.Allocate(ibpfRGB888Packed, 0, 480);
    EXPECT_EQ(layout.GetSize(), 0u);
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(layout.GetLinePitch(c), 0);
    }
}

TEST(ImageLayout2D, MaxPixelValue) {
    // The largest value is 2 to the power of the bit depth, minus 1, for instance 1023 for 10
    // bits. Raw has depth 0 and gives 0, and 32 bits are capped at the largest signed int.
    const std::pair<int, int> cases[] = {
        {ibpfRaw, 0},        {ibpfMono8, 255},    {ibpfMono10, 1023},       {ibpfMono12, 4095},
        {ibpfMono14, 16383}, {ibpfMono16, 65535}, {ibpfMono32, 0x7FFFFFFF}, {ibpfRGB101010Packed, 1023}};
    for (const auto& [format, max] : cases) {
        EXPECT_EQ(CImageLayout2D(format).GetMaxPixelValue(), max) << format;
    }
}

TEST(ImageLayout2D, AttributesStoreOnlyWhatWasSet) {
    CImageLayout2D layout(ibpfMono8);
    int value = 42;
    EXPECT_FALSE(layout.GetAttribute(CImageLayout2D::attrBayerParity, &value));
    // A failed look-up must leave the caller's variable alone, so a default assigned beforehand
    // stays valid.
    EXPECT_EQ(value, 42);
    layout.SetAttribute(CImageLayout2D::attrBayerParity, 2);
    // Setting the same attribute again replaces the value, which is why the first removal below
    // succeeds and the second finds nothing.
    layout.SetAttribute(CImageLayout2D::attrBayerParity, 3);
    EXPECT_TRUE(layout.GetAttribute(CImageLayout2D::attrBayerParity, &value));
    EXPECT_EQ(value, 3);
    EXPECT_TRUE(layout.HasAttribute(CImageLayout2D::attrBayerParity));
    EXPECT_TRUE(layout.RemoveAttribute(CImageLayout2D::attrBayerParity));
    EXPECT_FALSE(layout.RemoveAttribute(CImageLayout2D::attrBayerParity));
    EXPECT_FALSE(layout.HasAttribute(CImageLayout2D::attrBayerParity));

    // Filters copy whole maps and subscript them.
    CImageLayout2D other(ibpfMono8);
    other.Attributes()[CImageLayout2D::attrOffsetX] = 16;
    layout.Attributes() = other.Attributes();
    // Checked before the subscript on the next line, since subscripting a standard map adds a
    // missing key with the value 0 and the size would then be 2.
    EXPECT_EQ(layout.Attributes().size(), 1u);
    EXPECT_EQ(layout.Attributes()[CImageLayout2D::attrTotalWidth], 0);
}

TEST(ImageLayout2D, AllocateReservesSizeAndFooterInTheBuffer) {
    // Declared before the layout and so destroyed after it: the attached buffer is given a plain
    // pointer into this vector.
    std::vector<unsigned char> memory(1000);
    CImageLayout2D layout(ibpfMono8);
    layout.SetFooterSize(10);
    layout.AttachBuffer(std::make_unique<kz::CUserSuppliedBuffer>(memory.data(), memory.size()));
    // 33 * 30 = 990 bytes plus the footer of 10 fill the 1000 bytes exactly. The first call
    // returns true because the buffer has to be set up; repeating it with the same size returns
    // false.
    EXPECT_TRUE(layout.Allocate(ibpfMono8, 33, 30));
    EXPECT_EQ(layout.GetBuffer()->GetCapacity(), 1000u);
    EXPECT_FALSE(layout.Allocate(ibpfMono8, 33, 30));
    // 100 * 10 pixels would fit without the footer, but 1010 bytes do not fit into 1000.
    EXPECT_THROW(layout.Allocate(ibpfMono8, 100, 10), kz::EMaxBufferSizeExceeded);
}

// The total size is checked in unsigned 32 bits.
TEST(ImageLayout2D, SizeThatDoesNotFitRaisesAndKeepsTheLayout) {
    CImageLayout2D layout(ibpfMono8);
    layout.Allocate(ibpfMono16, 64, 32);
    // The state after the allocation above: 64 * 32 * 2 = 4096 bytes and a pitch of 64 * 2 = 128.
    // A failed allocation must raise before it stores any new value, or one of these would differ.
    const auto expectUnchanged = [&layout] {
        EXPECT_EQ(layout.GetFormat(), ibpfMono16);
        EXPECT_EQ(layout.GetWidth(), 64);
        EXPECT_EQ(layout.GetHeight(), 32);
        EXPECT_EQ(layout.GetSize(), 4096u);
        EXPECT_EQ(layout.GetLinePitch(0), 128);
    };
    // The factors in the message show which product failed. Here width times height is already
    // 2^32, one more than 32 bits hold.
    EXPECT_EQ(layoutError([&] { layout.Allocate(ibpfMono8, 65536, 65536); }),
              "The requested size(65536x65536) is larger than this buffer can store");
    expectUnchanged();
    // The pixel count, 2^30, still fits, and only the multiplication by 6 bytes per pixel goes
    // over, so the message shows that second product.
    EXPECT_EQ(layoutError([&] { layout.Allocate(ibpfRGB161616Packed, 65536, 16384); }),
              "The requested size(1073741824x6) is larger than this buffer can store");
    expectUnchanged();
    EXPECT_EQ(layoutError([&] { layout.Allocate(19, 64, 64); }),
              "An unhandled format was encountered in 'kz::CImageLayout2D::Allocate': 19");
    expectUnchanged();
}

// Sizes of 2 to 4 GiB fit the size check, but their pitches and offsets do not fit the signed 32-bit
// fields: they raise the size error rather than turn negative.
TEST(ImageLayout2D, PitchOrOffsetThatDoesNotFitRaisesTheSizeError) {
    CImageLayout2D layout(ibpfMono8);
    // 2,400,000,000 bytes lie below the unsigned limit of 4,294,967,295 but above the signed one
    // of 2,147,483,647, so the pitch is what raises.
    EXPECT_EQ(layoutError([&] { layout.Allocate(ibpfRGBx888Packed, 600000000, 1); }),
              "The requested size(600000000x4) is larger than this buffer can store");
    EXPECT_EQ(layoutError([&] { layout.Allocate(ibpfMono16, 1200000000, 1); }),
              "The requested size(1200000000x2) is larger than this buffer can store");
    // Each pitch is small here. The third plane would start at 2 * 2^30 = 2^31, one past the
    // largest signed value.
    EXPECT_EQ(layoutError([&] { layout.Allocate(ibpfYUV444Planar, 32768, 32768); }),
              "The requested size(1073741824x2) is larger than this buffer can store");
    // V would start at one and a half times the pixel count, 2,250,000,000. The factor 3 in the
    // message shows that the product is checked before it is halved.
    EXPECT_EQ(layoutError([&] { layout.Allocate(ibpfYUV422Planar, 50000, 30000); }),
              "The requested size(1500000000x3) is larger than this buffer can store");
    // The static helper makes the same check, so callers that compute a pitch without a layout
    // object get the same error.
    EXPECT_EQ(layoutError([] { CImageLayout2D::GetDefaultLinePitch(ibpfRGBx888Packed, 0, 600000000); }),
              "The requested size(600000000x4) is larger than this buffer can store");
    // None of the failed allocations above may have changed the object, which still has the format
    // and size it was constructed with.
    EXPECT_EQ(layout.GetFormat(), ibpfMono8);
    EXPECT_EQ(layout.GetSize(), 0u);

    // The largest pitch that fits still does.
    EXPECT_FALSE(layout.Allocate(ibpfMono8, 0x7FFFFFFF, 1));
    EXPECT_EQ(layout.GetLinePitch(0), 0x7FFFFFFF);
    EXPECT_FALSE(layout.Allocate(ibpfRGB888Planar, 32768, 32767));
    // One line fewer than in the failing case: 2 * 32768 * 32767 = 2,147,418,112 just fits a
    // signed int, and so does this constant expression.
    EXPECT_EQ(layout.GetChannelOffset(2), 2 * 32768 * 32767);
}

TEST(ImageLayout2D, MultiplyNoOverflow) {
    // A zero factor must not be divided by or reported as overflow. The next line takes the
    // largest product allowed, and 65536 * 65536 is the smallest one beyond it.
    EXPECT_EQ(CImageLayout2D::MultiplyNoOverflow(0, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(CImageLayout2D::MultiplyNoOverflow(0xFFFFFFFFu, 1), 0xFFFFFFFFu);
    EXPECT_EQ(layoutError([] { CImageLayout2D::MultiplyNoOverflow(65536, 65536); }),
              "The requested size(65536x65536) is larger than this buffer can store");
}

// Every plane of the default layout lies inside the bytes allocated, at odd sizes as well.
TEST(ImageLayout2D, DefaultPlanesLieInsideTheImage) {
    // Includes a single pixel, and odd widths and heights, where halved chroma lines and shared
    // bytes are rounded.
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 1}, {131, 61}, {640, 480}};
    for (const FormatRow& row : kRows) {
        for (const auto& [w, h] : sizes) {
            CImageLayout2D layout(row.format);
            layout.Allocate(row.format, w, h);
            for (int c = 0; c < row.channels; ++c) {
                // Computed in 64 bits so that the check itself cannot wrap. For ibpfYUV422Planar
                // at 3x1, V ends at 4 + 1 * 1 = 5, inside the 6 bytes allocated. In packed formats
                // all channels start at 0 and share the full line, so each one spans the whole
                // image.
                const uint64_t end = static_cast<uint64_t>(layout.GetChannelOffset(c)) +
                                     static_cast<uint64_t>(layout.GetLinePitch(c)) * static_cast<uint64_t>(h);
                EXPECT_LE(end, layout.GetSize()) << row.name << " " << w << "x" << h << " channel " << c;
            }
        }
    }
}
