// The cross-hair's geometry on a mono image, the samples each format has treated and the colour modes.
#include "imageprocessing/filters/CFltWatermark.h"

#include "foundation/Exceptions.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using W = CFltWatermark;

// Shared by the tests that read an image back after a run. googletest builds a new fixture for
// each test, so filter_ starts from its defaults and no setting leaks into another test.
class FltWatermarkTest : public ImageFilterFixture {
protected:
    // Takes the output format from the input, because the filter draws into the image it is given;
    // the returned pointer must be that same image, which is why callers go on reading it and
    // ignore the result. Modes and colours have to be set before this call.
    CImageLayout2D* Run(CImageLayout2D& image) {
        filter_.SetOutputFormat(image.GetFormat());
        filter_.SetActive(true);
        int status = -1;
        CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
        EXPECT_EQ(status, CFltBase::statusApplied);
        EXPECT_EQ(out, &image);
        return out;
    }
    // Sample s of pixel (x, y) in a plane, pixels of step samples of the given size.
    static uint32_t Sample(const CImageLayout2D& image, int plane, int x, int y, int step, int s, int bytes) {
        // Channel offset and line pitch count bytes, while x, step and s count samples, hence the
        // factor bytes at the end. Pixel 3, sample 1 of a format with three 2-byte samples lies (3
        // * 3 + 1) * 2 = 20 bytes into its row.
        const unsigned char* p = image.GetBuffer()->GetAlignedPointer() + image.GetChannelOffset(plane) +
                                 ptrdiff_t(y) * image.GetLinePitch(plane) + (ptrdiff_t(x) * step + s) * bytes;
        // Zeroed because a one-byte sample fills half of v; on a little-endian machine it becomes
        // the low byte. bytes must be 1 or 2, as more would write past v.
        uint16_t v = 0;
        std::memcpy(&v, p, size_t(bytes));
        return v;
    }

    W filter_;
};

// Mono8 640 x 480, every pixel 200: the bars are the columns and rows named; each bar adds 64 (Standard)
// or inverts (Inverted) once, so the crossing gets both.
struct GeometryCase {
    const char* name;
    int32_t layout;
    int32_t positionMode;
    int32_t userX;
    int32_t userY;
    int32_t colorMode;
    int32_t thicknessMode;
    int32_t thickness;
    int firstColumn;  // -1: nothing drawn
    int lastColumn;
    int firstRow;
    int lastRow;
};

void PrintTo(const GeometryCase& c, std::ostream* out) {
    *out << c.name;
}

class WatermarkGeometry : public FltWatermarkTest, public testing::WithParamInterface<GeometryCase> {};

TEST_P(WatermarkGeometry, TheBarsCoverTheirColumnsAndRows) {
    const GeometryCase& c = GetParam();
    // 200 is high enough for the addition to wrap in 8 bits: one bar gives 264 & 255 = 8, the
    // crossing 328 & 255 = 72. A filter that clamped at 255 would fail.
    CImageLayout2D& image = Image(ibpfMono8, 640, 480, [](size_t) { return uint8_t(200); });
    filter_.SetLayout(c.layout);
    filter_.SetPositionMode(c.positionMode);
    filter_.SetUserPosition(c.userX, c.userY);
    filter_.SetColorMode(c.colorMode);
    filter_.SetThicknessMode(c.thicknessMode);
    filter_.SetThickness(c.thickness);
    Run(image);
    int wrong = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const int times =
                int(x >= c.firstColumn && x <= c.lastColumn) + int(y >= c.firstRow && y <= c.lastRow);
            // Inverting 200 gives 55 and inverting again gives 200, so whether times is odd
            // decides. Modes other than Inverted take the additive branch, which the case with
            // colour mode 9 relies on.
            const uint32_t expected = c.colorMode == W::wcmInverted ? (times % 2 == 1 ? 55u : 200u)
                                                                    : (200u + 64u * unsigned(times)) & 255u;
            // The counter rises on a mismatch alone, since && skips it otherwise. The first five
            // pixels are printed and the rest just counted, so a misplaced bar does not flood the
            // log.
            if (Sample(image, 0, x, y, 1, 0, 1) != expected && wrong++ < 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << Sample(image, 0, x, y, 1, 0, 1)
                              << ", expected " << expected;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The centred cases follow (size - thickness) / 2 in whole numbers: (640 - 1) / 2 = 319, (640 - 5)
// / 2 = 317, (640 - 20) / 2 = 310. The two edges differ at thickness 5, so one cannot be derived
// from the other: near the last row both bars are expected one pixel thick, near the last column
// the vertical bar keeps columns 638 and 639 and the horizontal one its five rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatermarkGeometry,
    testing::Values(
        GeometryCase{"CenteredStandard", 0, W::wpmCentered, 0, 0, W::wcmStandard, W::wtmStandard, 1, 319, 319,
                     239, 239},
        GeometryCase{"CenteredInverted", 0, W::wpmCentered, 0, 0, W::wcmInverted, W::wtmStandard, 1, 319, 319,
                     239, 239},
        GeometryCase{"UserPositionOutsideIsLimited", 0, W::wpmUser, 1000, 1000, W::wcmStandard,
                     W::wtmStandard, 1, 639, 639, 479, 479},
        GeometryCase{"UserThicknessCentered", 0, W::wpmCentered, 0, 0, W::wcmStandard, W::wtmUser, 5, 317,
                     321, 237, 241},
        GeometryCase{"UserThicknessNearTheLastRow", 0, W::wpmUser, 100, 480, W::wcmStandard, W::wtmUser, 5,
                     98, 98, 478, 478},
        GeometryCase{"UserThicknessNearTheLastColumn", 0, W::wpmUser, 640, 102, W::wcmStandard, W::wtmUser, 5,
                     638, 639, 100, 104},
        // The thickness places the crossing whatever the thickness mode; the bars stay one pixel thick.
        GeometryCase{"StandardThicknessStillPlaces", 0, W::wpmCentered, 0, 0, W::wcmStandard, W::wtmStandard,
                     20, 310, 310, 230, 230},
        GeometryCase{"UnknownPositionModeAtTheOrigin", 0, 7, 300, 300, W::wcmStandard, W::wtmStandard, 1, 0,
                     0, 0, 0},
        GeometryCase{"UnknownColorModeIsStandard", 0, W::wpmCentered, 0, 0, 9, W::wtmStandard, 1, 319, 319,
                     239, 239},
        GeometryCase{"OtherLayoutDrawsNothing", 1, W::wpmCentered, 0, 0, W::wcmStandard, W::wtmStandard, 1,
                     -1, -1, -1, -1}),
    [](const testing::TestParamInfo<GeometryCase>& p) { return std::string(p.param.name); });

// 8 x 4, all zero, Centered with thickness 1 (crossing at (3, 1)), User colours 0x11 0x22 0x33 0x44 or
// Inverted: on pixel (3, 0) of the vertical bar the listed samples change, the others of the pixel stay 0.
struct FormatCase {
    int format;
    int planes;                // planes of separate samples (each plane gets the next colour)
    int step;                  // samples per pixel in a plane
    int bytes;                 // bytes per sample
    std::vector<int> treated;  // sample indices within a pixel, colour k for the k-th
    int32_t colorMode;
    std::vector<uint32_t> expected;  // per treated sample (per plane when planar)
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << CImageLayout2D::GetPixelFormatAsString(c.format) << " colour mode " << c.colorMode;
}

class WatermarkFormats : public FltWatermarkTest, public testing::WithParamInterface<FormatCase> {};

// Position and thickness stay at the filter's defaults, which put the crossing at (3, 1). Row 0 is
// read because the horizontal bar misses it, so a sample there is treated once and not twice.
TEST_P(WatermarkFormats, TreatsTheSamplesOfTheFormat) {
    const FormatCase& c = GetParam();
    CImageLayout2D& image = Image(c.format, 8, 4, [](size_t) { return uint8_t(0); });
    filter_.SetColorMode(c.colorMode);
    filter_.SetUserColor({0x11, 0x22, 0x33, 0x44, 0x55});
    Run(image);
    // Index in expected of the current plane's first value. RGB888Planar treats one sample per
    // plane, so next runs 0, 1, 2 and picks 0x11, 0x22, 0x33.
    size_t next = 0;
    for (int plane = 0; plane < c.planes; ++plane) {
        for (int s = 0; s < c.step; ++s) {
            // Stays 0 for a sample not listed in treated, such as the fourth of RGBx888Packed or
            // the chroma of packed 4:2:2, so a filter that touches one fails.
            uint32_t expected = 0;
            for (size_t k = 0; k < c.treated.size(); ++k) {
                if (c.treated[k] == s)
                    expected = c.expected[next + k];
            }
            EXPECT_EQ(Sample(image, plane, 3, 0, c.step, s, c.bytes), expected)
                << "plane " << plane << " sample " << s;
            EXPECT_EQ(Sample(image, plane, 2, 0, c.step, s, c.bytes), 0u)
                << "beside the bar, plane " << plane;
        }
        next += c.treated.size();
    }
}

// Starting from 0, Inverted yields the highest value of the depth (0xFF, 0x3FF, 0x0FFF), and
// Standard adds a quarter of the range: 0x40 at 8 bits, 0x100 at 10, 0x4000 at 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatermarkFormats,
    testing::Values(FormatCase{ibpfRGB888Packed, 1, 3, 1, {0, 1, 2}, W::wcmUser, {0x11, 0x22, 0x33}},
                    FormatCase{ibpfBGR888Packed, 1, 3, 1, {0, 1, 2}, W::wcmInverted, {0xFF, 0xFF, 0xFF}},
                    FormatCase{ibpfRGBx888Packed, 1, 4, 1, {0, 1, 2}, W::wcmUser, {0x11, 0x22, 0x33}},
                    FormatCase{ibpfMono12, 1, 1, 2, {0}, W::wcmInverted, {0x0FFF}},
                    FormatCase{ibpfMono16, 1, 1, 2, {0}, W::wcmStandard, {0x4000}},
                    FormatCase{ibpfMono10, 1, 1, 2, {0}, W::wcmStandard, {0x100}},
                    FormatCase{ibpfRGB121212Packed, 1, 3, 2, {0, 1, 2}, W::wcmUser, {0x11, 0x22, 0x33}},
                    FormatCase{
                        ibpfYUV444_UYV_10Packed, 1, 3, 2, {0, 1, 2}, W::wcmInverted, {0x3FF, 0x3FF, 0x3FF}},
                    FormatCase{ibpfRGB888Planar, 3, 1, 1, {0}, W::wcmUser, {0x11, 0x22, 0x33}},
                    FormatCase{ibpfRGBx888Planar, 3, 1, 1, {0}, W::wcmStandard, {0x40, 0x40, 0x40}},
                    FormatCase{ibpfYUV422Packed, 1, 2, 1, {0}, W::wcmUser, {0x11}},
                    FormatCase{ibpfYUV422_UYVYPacked, 1, 2, 1, {1}, W::wcmUser, {0x11}},
                    FormatCase{ibpfYUV422_10Packed, 1, 2, 2, {0}, W::wcmInverted, {0x3FF}},
                    FormatCase{ibpfYUV422_UYVY_10Packed, 1, 2, 2, {1}, W::wcmStandard, {0x100}},
                    FormatCase{ibpfYUV422Planar, 1, 1, 1, {0}, W::wcmUser, {0x11}}));

TEST_F(FltWatermarkTest, UserColoursAreMaskedToTheChannelDepth) {
    CImageLayout2D& image = Image(ibpfMono12, 8, 4, [](size_t) { return uint8_t(0); });
    filter_.SetColorMode(W::wcmUser);
    // One bit more than a Mono12 sample holds: 0x1FFF & 0x0FFF = 0x0FFF.
    filter_.SetUserColor({0x1FFF});
    Run(image);
    EXPECT_EQ(Sample(image, 0, 3, 0, 1, 0, 2), 0x0FFFu);
}

TEST_F(FltWatermarkTest, TheChromaOfPlanarYUV422StaysAsItWas) {
    CImageLayout2D& image = Image(ibpfYUV422Planar, 8, 4, [](size_t) { return uint8_t(0); });
    filter_.SetColorMode(W::wcmInverted);
    Run(image);
    // Row 1 is where the horizontal bar lies, and an inverted 0 would read 255, so treated chroma
    // would show. The chroma planes are half as wide as the image, hence four columns.
    for (int plane = 1; plane < 3; ++plane) {
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(Sample(image, plane, x, 1, 1, 0, 1), 0u) << plane << " " << x;
    }
}

TEST_F(FltWatermarkTest, AShortColourListKeepsTheRemainingUserColours) {
    filter_.SetUserColor({1, 2, 3, 4});
    // Replaces the first colour and leaves 2, 3, 4 from the call before. In the five-value list
    // below, the 10 is dropped because there are four slots.
    filter_.SetUserColor({9});
    EXPECT_EQ(filter_.GetUserColor(), (std::array<int32_t, 4>{9, 2, 3, 4}));
    filter_.SetUserColor({5, 6, 7, 8, 10});
    EXPECT_EQ(filter_.GetUserColor(), (std::array<int32_t, 4>{5, 6, 7, 8}));
}

TEST_F(FltWatermarkTest, WorksInPlaceAndRejectsFormatsWithoutSamplesToTreat) {
    EXPECT_FALSE(filter_.RequiresOutputBuffer());
    EXPECT_FALSE(filter_.SetActive(true));
    CImageLayout2D& image = Image(ibpfMono32, 8, 4, [](size_t) { return uint8_t(0); });
    try {
        // Called directly and not through Run, so that the exception itself can be caught and its
        // text searched for the filter's name.
        filter_.DoExecute(*driver_, *request_, &image);
        FAIL() << "no exception";
    } catch (const EInvalidInputFormat& e) {
        EXPECT_NE(e.getErrorString().find("Watermark"), std::string::npos) << e.getErrorString();
    }
}

}  // namespace
}  // namespace kz::test
