// Every pair of input and output format of the route matrix, and the colour chart through every format.
#include "ConversionTestSupport.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <tuple>

namespace kz::test {
namespace {

constexpr int kWidth = 130;  // 4:1:1 groups and row blocks end in a tail
constexpr int kHeight = 61;

// The format a dispatcher reports as the source of an unsupported pair: the 12-bit packed formats are
// unpacked and BGR101010Packed_V2 widened first, and a U-first 8-bit 4:2:2 image is relabelled once flipped.
int reportedSource(int input) {
    switch (input) {
        case ibpfMono12Packed_V1:
        case ibpfMono12Packed_V2:
            return ibpfMono12;
        case ibpfBGR101010Packed_V2:
            return ibpfRGB101010Packed;
        case ibpfYUV422_UYVYPacked:
            return ibpfYUV422Packed;
        default:
            return input;
    }
}

std::string pairName(const testing::TestParamInfo<std::tuple<int, int>>& pair) {
    return stripped(std::get<0>(pair.param)) + "_" + stripped(std::get<1>(pair.param));
}

class RouteMatrix : public ConverterFixture, public testing::WithParamInterface<std::tuple<int, int>> {
protected:
    void checkRoute(int input, int output, int width, int height);
};

TEST_P(RouteMatrix, GivesTheOutputFormatOrTheUnsupportedPairError) {
    const auto [input, output] = GetParam();
    checkRoute(input, output, kWidth, kHeight);
}

// An odd width cuts the last 4:2:2 pair and 4:1:1 group; nothing may be read or written outside a row.
TEST_P(RouteMatrix, OddWidthsStayInsideTheirRows) {
    const auto [input, output] = GetParam();
    checkRoute(input, output, 131, 7);
    checkRoute(input, output, 129, 5);
}

void RouteMatrix::checkRoute(int input, int output, int width, int height) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    auto image = makeImage(input, width, height);
    fillValid(*image, 7);
    image->SetAttribute(CImageLayout2D::attrBayerParity, 1);
    image->SetAttribute(CImageLayout2D::attrOffsetX, 12);
    int status = -1;
    CImageLayout2D* result = convert(*image, output, status);
    const std::string log = takeLog();
    if (unsupportedOutput(output)) {
        EXPECT_EQ(CFltBase::statusFailed, status);
        EXPECT_EQ(image.get(), result);
        const std::string pattern = std::string("ERROR!!! internal error: -4002\\(.*Cannot convert '") +
                                    CImageLayout2D::GetPixelFormatAsString(reportedSource(input)) + "' to '" +
                                    CImageLayout2D::GetPixelFormatAsString(output) + "' in line [0-9]+";
        EXPECT_TRUE(std::regex_search(log, std::regex(pattern))) << log;
        return;
    }
    ASSERT_EQ(CFltBase::statusApplied, status) << log;
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(output, result->GetFormat());
    EXPECT_EQ(width, result->GetWidth());
    EXPECT_EQ(height, result->GetHeight());
    ASSERT_NE(nullptr, result->GetBuffer());
    EXPECT_GE(result->GetBuffer()->GetCapacity(), result->GetSize());
    // In place exactly for the pairs of the in-place table.
    EXPECT_EQ(!CFltFormatConvert::NeedsOutputBuffer(input, output), result == image.get());
    // A colour result loses the Bayer parity; an image returned as it came keeps everything.
    EXPECT_EQ(result->GetChannelCount() == 1 || input == output,
              result->HasAttribute(CImageLayout2D::attrBayerParity));
    int offsetX = 0;
    EXPECT_TRUE(result->GetAttribute(CImageLayout2D::attrOffsetX, &offsetX));
    EXPECT_EQ(12, offsetX);
    EXPECT_EQ(std::string::npos, log.find("ERROR")) << log;
}

INSTANTIATE_TEST_SUITE_P(AllPairs, RouteMatrix,
                         testing::Combine(testing::ValuesIn(acceptedFormats()),
                                          testing::ValuesIn(outputFormats())),
                         pairName);

// ---- Colour chart through every format ----

struct Rgb {
    int r, g, b;
};

// Twenty-four colours of a photographic test chart, in 4 x 4 pixel patches so that no 4:1:1 group or
// 4:2:2 pair spans two colours.
constexpr Rgb kChart[24] = {
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
    {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
    {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
    {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52}};

Rgb chartAt(int x, int y) {
    return kChart[(x / 4 + 7 * (y / 4)) % 24];
}

// Grey of the published definition, rounded to nearest.
int greyOf(const Rgb& c) {
    return static_cast<int>(std::lround(0.299 * c.r + 0.587 * c.g + 0.114 * c.b));
}

// R, G, B of pixel x in row y of an 8-bit RGB-family image.
Rgb readRgb(const CImageLayout2D& image, int x, int y) {
    const uint8_t* d = bytes(image);
    const int format = image.GetFormat();
    if (format == ibpfRGB888Planar || format == ibpfRGBx888Planar) {
        const auto at = [&](int c) { return d[image.GetChannelOffset(c) + image.GetLinePitch(c) * y + x]; };
        return {at(0), at(1), at(2)};
    }
    const uint8_t* p = d + image.GetLinePitch(0) * y + x * image.GetBytesPerPixel();
    return format == ibpfBGR888Packed ? Rgb{p[0], p[1], p[2]} : Rgb{p[2], p[1], p[0]};
}

void writeRgb(CImageLayout2D& image, int x, int y, const Rgb& c) {
    uint8_t* d = bytes(image);
    const int format = image.GetFormat();
    if (format == ibpfRGB888Planar || format == ibpfRGBx888Planar) {
        const int v[3] = {c.r, c.g, c.b};
        for (int ch = 0; ch < 3; ++ch) {
            d[image.GetChannelOffset(ch) + image.GetLinePitch(ch) * y + x] = static_cast<uint8_t>(v[ch]);
        }
        return;
    }
    uint8_t* p = d + image.GetLinePitch(0) * y + x * image.GetBytesPerPixel();
    const bool rFirst = format == ibpfBGR888Packed;
    p[0] = static_cast<uint8_t>(rFirst ? c.r : c.b);
    p[1] = static_cast<uint8_t>(c.g);
    p[2] = static_cast<uint8_t>(rFirst ? c.b : c.r);
}

// Largest difference per channel that a trip through the format may leave: none through RGB formats,
// the rounding of the grey value through mono formats, the truncations of both YUV directions.
int toleranceThrough(int format) {
    if (CImageLayout2D::GetChannelCount(format) == 1)
        return 1;
    if (CImageLayout2D::IsYUVFormat(format))
        return 4;
    return 0;
}

class ChartRoundTrip : public ConverterFixture, public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(ChartRoundTrip, StaysWithinTheToleranceOfTheFormat) {
    const auto [rgbFormat, through] = GetParam();
    if (rgbFormat == through)
        GTEST_SKIP() << "nothing to convert";
    auto chart = makeImage(rgbFormat, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            writeRgb(*chart, x, y, chartAt(x, y));
    }
    int status = -1;
    CImageLayout2D* there = convert(*chart, through, status);
    ASSERT_EQ(CFltBase::statusApplied, status) << takeLog();
    // The way back needs a converter of its own: the first one's output is the image to convert.
    CFltFormatConvert back(temporaries_);
    back.SetOutputFormat(rgbFormat);
    back.SetInputFormat(through);
    back.SetActive(true);
    CImageLayout2D* result = back.Execute(*driver_, *request_, there, status);
    ASSERT_EQ(CFltBase::statusApplied, status) << takeLog();
    ASSERT_EQ(rgbFormat, result->GetFormat());
    const bool mono = CImageLayout2D::GetChannelCount(through) == 1;
    const int tolerance = toleranceThrough(through);
    // Pixels after the last whole 4:1:1 group are not converted into that format.
    const int columns = through == ibpfYUV411_UYYVYY_Packed ? kWidth / 4 * 4 : kWidth;
    int worst = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < columns; ++x) {
            const Rgb want = chartAt(x, y);
            const Rgb ref = mono ? Rgb{greyOf(want), greyOf(want), greyOf(want)} : want;
            const Rgb got = readRgb(*result, x, y);
            worst =
                std::max({worst, std::abs(got.r - ref.r), std::abs(got.g - ref.g), std::abs(got.b - ref.b)});
        }
    }
    EXPECT_LE(worst, tolerance) << "through " << stripped(through);
}

const std::vector<int> kRgb8Formats = {ibpfRGB888Packed, ibpfBGR888Packed, ibpfRGBx888Packed,
                                       ibpfRGB888Planar, ibpfRGBx888Planar};

std::vector<int> supportedOutputs() {
    std::vector<int> formats;
    for (int f : outputFormats()) {
        if (!unsupportedOutput(f))
            formats.push_back(f);
    }
    return formats;
}

INSTANTIATE_TEST_SUITE_P(Chart, ChartRoundTrip,
                         testing::Combine(testing::ValuesIn(kRgb8Formats),
                                          testing::ValuesIn(supportedOutputs())),
                         pairName);

// Every route between two formats, on the chart: RGB888Packed -> F -> G -> RGB888Packed. The bound covers
// two trips through YUV and the grey of a mono format; a route that mixes up samples misses it by far.
class ChartBetweenFormats : public ConverterFixture,
                            public testing::WithParamInterface<std::tuple<int, int>> {};

TEST_P(ChartBetweenFormats, KeepsTheColours) {
    const auto [from, to] = GetParam();
    if (from == ibpfRGB888Packed || from == to)
        GTEST_SKIP() << "covered by the round trip";
    auto chart = makeImage(ibpfRGB888Packed, kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            writeRgb(*chart, x, y, chartAt(x, y));
    }
    CImageLayout2D* image = chart.get();
    std::vector<std::unique_ptr<CFltFormatConvert>> steps;
    for (const int format : {from, to, int(ibpfRGB888Packed)}) {
        steps.push_back(std::make_unique<CFltFormatConvert>(temporaries_));
        CFltFormatConvert& step = *steps.back();
        step.SetOutputFormat(format);
        step.SetInputFormat(image->GetFormat());
        step.SetActive(true);
        int status = -1;
        image = step.Execute(*driver_, *request_, image, status);
        ASSERT_EQ(CFltBase::statusApplied, status) << stripped(format) << ": " << takeLog();
    }
    const bool mono = CImageLayout2D::GetChannelCount(from) == 1 || CImageLayout2D::GetChannelCount(to) == 1;
    const bool yuv411 = from == ibpfYUV411_UYYVYY_Packed || to == ibpfYUV411_UYYVYY_Packed;
    const int columns = yuv411 ? kWidth / 4 * 4 : kWidth;
    const int tolerance = toleranceThrough(from) + toleranceThrough(to) + 1;
    int worst = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < columns; ++x) {
            const Rgb want = chartAt(x, y);
            const Rgb ref = mono ? Rgb{greyOf(want), greyOf(want), greyOf(want)} : want;
            const Rgb got = readRgb(*image, x, y);
            worst =
                std::max({worst, std::abs(got.r - ref.r), std::abs(got.g - ref.g), std::abs(got.b - ref.b)});
        }
    }
    EXPECT_LE(worst, tolerance);
}

INSTANTIATE_TEST_SUITE_P(Chart, ChartBetweenFormats,
                         testing::Combine(testing::ValuesIn(acceptedFormats()),
                                          testing::ValuesIn(supportedOutputs())),
                         pairName);

}  // namespace
}  // namespace kz::test
