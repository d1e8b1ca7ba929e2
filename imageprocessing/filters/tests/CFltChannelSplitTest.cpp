// The channel split filter against a naive split written in the test, every format in every mode, and the
// layouts worked out by hand: Bayer cells, planar RGB, the RGBx byte order, 4:2:2 and 4:1:1 groups, the
// deinterlaced output and the failures.
#include "imageprocessing/filters/CFltChannelSplit.h"

#include "imageprocessing/filters/MonoFormats.h"
#include "imageprocessing/filters/tests/ChannelSplitTestSupport.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"
#include "platform/ipp/ippTestSeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace kz::test {
namespace {

constexpr uint32_t kVertical = CFltChannelSplit::csmVertical;
constexpr uint32_t kHorizontal = CFltChannelSplit::csmHorizontal;
constexpr uint32_t kSingle = CFltChannelSplit::csmExtractSingle;

uint8_t bytePattern(size_t i) {
    return uint8_t(i * 29 + i / 251 + 7);
}

TEST(MonoFormatForBitDepth, OneChannelKeepsItsFormatDeeperColourGetsItsDepth) {
    const std::vector<std::pair<int, int>> cases = {
        {ibpfMono8, ibpfMono8},
        {ibpfMono14, ibpfMono14},
        {ibpfMono12Packed_V1, ibpfMono12Packed_V1},
        {ibpfMono12Packed_V2, ibpfMono12Packed_V2},
        {ibpfMono32, ibpfMono32},
        {ibpfRGB888Packed, ibpfMono8},
        {ibpfRGBx888Planar, ibpfMono8},
        {ibpfYUV411_UYYVYY_Packed, ibpfMono8},
        {ibpfYUV422_10Packed, ibpfMono10},
        {ibpfBGR101010Packed_V2, ibpfMono10},
        {ibpfRGB121212Packed, ibpfMono12},
        {ibpfRGB141414Packed, ibpfMono14},
        {ibpfRGB161616Packed, ibpfMono16},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(monoFormatForBitDepth(in), out) << CImageLayout2D::GetPixelFormatAsString(in);
}

class ChannelSplitTest : public ImageFilterFixture {
protected:
    CImageLayout2D* Run(CImageLayout2D& image, uint32_t mode, int channel = 0, bool deinterlace = false,
                        int expectedStatus = CFltBase::statusApplied) {
        filter_.SetMode(mode);
        filter_.SetChannelIndex(channel);
        filter_.SetDeinterlace(deinterlace);
        filter_.SetInputFormat(image.GetFormat());
        filter_.SetActive(true);
        int status = -1;
        CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
        EXPECT_EQ(status, expectedStatus);
        return out;
    }
    CImageLayout2D& Bayer(int format, int width, int height, int parity = 1) {
        CImageLayout2D& image = Image(format, width, height, bytePattern);
        image.SetAttribute(CImageLayout2D::attrBayerParity, parity);
        return image;
    }

    CFltChannelSplit filter_;
};

struct FormatCase {
    int format;
    bool bayer;
    int width = 12, height = 8;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << CImageLayout2D::GetPixelFormatAsString(c.format) << (c.bayer ? " Bayer " : " ") << c.width << "x"
         << c.height;
}

class SplitAgainstReference : public ChannelSplitTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(SplitAgainstReference, EveryModeAndChannel) {
    const FormatCase& c = GetParam();
    const int kWidth = c.width, kHeight = c.height;
    for (uint32_t mode : {kVertical, kHorizontal, kSingle}) {
        const int channels = mode != kSingle ? 1
                             : c.bayer || c.format == ibpfRGBx888Packed
                                 ? 4
                                 : CImageLayout2D::GetChannelCount(c.format);
        for (int channel = 0; channel < channels; ++channel) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " channel " + std::to_string(channel));
            CImageLayout2D& image =
                c.bayer ? Bayer(c.format, kWidth, kHeight) : Image(c.format, kWidth, kHeight, bytePattern);
            int width = 0, height = 0;
            CFltChannelSplit::OutputSize(c.format, c.bayer, mode, channel, kWidth, kHeight, width, height);
            // The reference reads the input, which the split may re-declare or release.
            CImageLayout2D copy(c.format);
            driver_->InstallBuffer(&copy, c.format, kWidth, kHeight, false, 0, 0, 0, true);
            std::memcpy(copy.GetBuffer()->GetAlignedPointer(), pixelsOf(image), size_t(image.GetSize()));
            copy.Attributes() = image.Attributes();

            CImageLayout2D* out = Run(image, mode, channel);
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->GetFormat(), monoFormatForBitDepth(c.format));
            EXPECT_EQ(out->GetWidth(), width);
            EXPECT_EQ(out->GetHeight(), height);
            const std::vector<int64_t> got = outputSamples(*out);
            const std::vector<int64_t> want = referenceSplit(copy, mode, channel, got.size(), width);
            size_t defined = 0, wrong = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                if (want[i] < 0)
                    continue;
                ++defined;
                wrong += got[i] != want[i];
            }
            EXPECT_EQ(wrong, 0u);
            EXPECT_GT(defined, 0u);
            copy.ReleaseBuffer();
        }
    }
}

// Every format the filter accepts; mono formats also as Bayer mosaics.
std::vector<FormatCase> allFormats(int width = 12, int height = 8) {
    std::vector<FormatCase> cases;
    for (int format : {ibpfMono8,
                       ibpfMono10,
                       ibpfMono12,
                       ibpfMono12Packed_V1,
                       ibpfMono12Packed_V2,
                       ibpfMono14,
                       ibpfMono16,
                       ibpfBGR888Packed,
                       ibpfBGR101010Packed_V2,
                       ibpfRGBx888Packed,
                       ibpfRGB888Packed,
                       ibpfRGB101010Packed,
                       ibpfRGB121212Packed,
                       ibpfRGB141414Packed,
                       ibpfRGB161616Packed,
                       ibpfRGB888Planar,
                       ibpfRGBx888Planar,
                       ibpfYUV411_UYYVYY_Packed,
                       ibpfYUV422Packed,
                       ibpfYUV422_10Packed,
                       ibpfYUV422_UYVYPacked,
                       ibpfYUV422_UYVY_10Packed,
                       ibpfYUV444_UYVPacked,
                       ibpfYUV444_UYV_10Packed,
                       ibpfYUV444Packed,
                       ibpfYUV444_10Packed,
                       ibpfYUV422Planar}) {
        cases.push_back({format, false, width, height});
        if (CImageLayout2D::GetChannelCount(format) == 1)
            cases.push_back({format, true, width, height});
    }
    return cases;
}

// Odd sizes: mosaics leave their last column and row out, 4:2:2 its last luma's chroma; 4:1:1 has cases
// of its own.
std::vector<FormatCase> oddSizes() {
    std::vector<FormatCase> cases = allFormats(13, 7);
    cases.erase(std::remove_if(cases.begin(), cases.end(),
                               [](const FormatCase& c) { return c.format == ibpfYUV411_UYYVYY_Packed; }),
                cases.end());
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, SplitAgainstReference, testing::ValuesIn(allFormats()));
INSTANTIATE_TEST_SUITE_P(OddSizes, SplitAgainstReference, testing::ValuesIn(oddSizes()));

TEST_F(ChannelSplitTest, BayerCellsOneBelowTheOther) {
    // 8 x 4, byte = 10 * row + column: the four cells of each 2 x 2 block go to four 4 x 2 blocks.
    CImageLayout2D& image = Image(ibpfMono8, 8, 4, [](size_t i) { return uint8_t(10 * (i / 8) + i % 8); });
    image.SetAttribute(CImageLayout2D::attrBayerParity, 0);
    CImageLayout2D* out = Run(image, kVertical);
    ASSERT_EQ(out->GetWidth(), 4);
    ASSERT_EQ(out->GetHeight(), 8);
    EXPECT_EQ(Bytes(*out), (std::vector<uint8_t>{0,  2,  4,  6,  20, 22, 24, 26,     // even row, even column
                                                 1,  3,  5,  7,  21, 23, 25, 27,     // even row, odd column
                                                 10, 12, 14, 16, 30, 32, 34, 36,     // odd row, even column
                                                 11, 13, 15, 17, 31, 33, 35, 37}));  // odd row, odd column
}

TEST_F(ChannelSplitTest, BayerCellsSideBySideAndOneAlone) {
    const auto fill = [](size_t i) { return uint8_t(10 * (i / 4) + i % 4); };
    CImageLayout2D& side = Image(ibpfMono8, 4, 4, fill);
    side.SetAttribute(CImageLayout2D::attrBayerParity, 3);
    CImageLayout2D* out = Run(side, kHorizontal);
    ASSERT_EQ(out->GetWidth(), 8);
    ASSERT_EQ(out->GetHeight(), 2);
    EXPECT_EQ(Bytes(*out),
              (std::vector<uint8_t>{0, 2, 1, 3, 10, 12, 11, 13, 20, 22, 21, 23, 30, 32, 31, 33}));
    CImageLayout2D& single = Image(ibpfMono8, 4, 4, fill);
    single.SetAttribute(CImageLayout2D::attrBayerParity, 3);
    out = Run(single, kSingle, 3);
    EXPECT_EQ(Bytes(*out), (std::vector<uint8_t>{11, 13, 31, 33}));
}

TEST_F(ChannelSplitTest, ExtractSingleClampsTheChannel) {
    struct Case {
        int format;
        int channel;
        std::vector<uint8_t> expected;
    };
    // One pixel per image: bytes 1, 2, 3 (and 4).
    for (const Case& c :
         {Case{ibpfRGB888Packed, 5, {1}}, Case{ibpfRGB888Packed, -1, {3}}, Case{ibpfRGB888Packed, 1, {2}},
          Case{ibpfBGR888Packed, 0, {1}}, Case{ibpfYUV444_UYVPacked, 0, {2}}, Case{ibpfRGBx888Packed, 0, {1}},
          Case{ibpfRGBx888Packed, 3, {4}}, Case{ibpfRGBx888Packed, 7, {4}}}) {
        CImageLayout2D& image = Image(c.format, 1, 1, [](size_t i) { return uint8_t(i + 1); });
        EXPECT_EQ(Bytes(*Run(image, kSingle, c.channel)), c.expected)
            << CImageLayout2D::GetPixelFormatAsString(c.format) << " channel " << c.channel;
    }
    // Vertical puts byte 2 into the first block, where ExtractSingle 0 forwards byte 0.
    CImageLayout2D& image = Image(ibpfRGBx888Packed, 1, 1, [](size_t i) { return uint8_t(i + 1); });
    EXPECT_EQ(Bytes(*Run(image, kVertical)), (std::vector<uint8_t>{3, 2, 1, 4}));
}

TEST_F(ChannelSplitTest, PlanarRGBVerticalIsTheInputRedeclared) {
    CImageLayout2D& image = Image(ibpfRGB888Planar, 3, 2, [](size_t i) { return uint8_t(i); });
    filter_.SetMode(kVertical);
    filter_.SetInputFormat(ibpfRGB888Planar);
    EXPECT_FALSE(filter_.SetActive(true));
    EXPECT_FALSE(filter_.RequiresOutputBuffer());
    CImageLayout2D* out = Run(image, kVertical);
    EXPECT_EQ(out, &image);
    EXPECT_EQ(out->GetFormat(), ibpfMono8);
    EXPECT_EQ(out->GetWidth(), 3);
    EXPECT_EQ(out->GetHeight(), 6);
    EXPECT_EQ(Bytes(*out),
              (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}));
}

TEST_F(ChannelSplitTest, PlanarRGBHorizontalPutsPlaneTwoLeft) {
    CImageLayout2D& image = Image(ibpfRGB888Planar, 2, 1, [](size_t i) { return uint8_t(i); });
    filter_.SetMode(kHorizontal);
    filter_.SetInputFormat(ibpfRGB888Planar);
    EXPECT_TRUE(filter_.SetActive(true));
    EXPECT_EQ(Bytes(*Run(image, kHorizontal)), (std::vector<uint8_t>{4, 5, 2, 3, 0, 1}));
}

TEST_F(ChannelSplitTest, YUV422PackedVerticalYOnTopUAndVBelow) {
    // Y0 U Y1 V of two pairs per row, two rows.
    const std::vector<uint8_t> in = {10, 50, 11, 70, 12, 51, 13, 71, 20, 60, 21, 80, 22, 61, 23, 81};
    CImageLayout2D& image = Image(ibpfYUV422Packed, 4, 2, [&](size_t i) { return in[i]; });
    CImageLayout2D* out = Run(image, kVertical);
    ASSERT_EQ(out->GetWidth(), 4);
    ASSERT_EQ(out->GetHeight(), 4);
    EXPECT_EQ(Bytes(*out),
              (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23, 50, 51, 70, 71, 60, 61, 80, 81}));
}

struct YUV411Case {
    const char* name;
    uint32_t mode;
    int channel;
    int width, height;
    int outWidth, outHeight;
    std::vector<int>
        expected;  // the bytes from the start; 0 where a partial group has no sample, -1 unwritten
};

void PrintTo(const YUV411Case& c, std::ostream* out) {
    *out << c.name;
}

class SplitYUV411 : public ChannelSplitTest, public testing::WithParamInterface<YUV411Case> {};

// Six pixels a row: one whole group (U Y0 Y1 V Y2 Y3) and three bytes of a second (U Y0 Y1), nine bytes.
TEST_P(SplitYUV411, PartialGroupsGiveTheirLumaAndNoChroma) {
    const YUV411Case& c = GetParam();
    const std::vector<uint8_t> rows = {1, 11, 12, 2, 13, 14, 3, 15, 16, 4, 21, 22, 5, 23, 24, 6, 25, 26};
    CImageLayout2D& image =
        Image(ibpfYUV411_UYYVYY_Packed, c.width, c.height, [&](size_t i) { return rows[i]; });
    ASSERT_EQ(image.GetSize(), size_t(c.width * 3 / 2 * c.height));
    CImageLayout2D* out = Run(image, c.mode, c.channel);
    ASSERT_EQ(out->GetWidth(), c.outWidth);
    ASSERT_EQ(out->GetHeight(), c.outHeight);
    const std::vector<uint8_t> got = Bytes(*out);
    ASSERT_GE(got.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        if (c.expected[i] >= 0) {
            EXPECT_EQ(got[i], c.expected[i]) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitYUV411,
    testing::Values(
        YUV411Case{"Horizontal",
                   kHorizontal,
                   0,
                   6,
                   2,
                   9,
                   2,
                   {11, 12, 13, 14, 15, 16, 1, 2, -1, 21, 22, 23, 24, 25, 26, 4, 5}},
        YUV411Case{"Vertical",
                   kVertical,
                   0,
                   6,
                   2,
                   6,
                   3,
                   {11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26, 1, 4, 2, 5}},
        YUV411Case{"LumaAlone", kSingle, 0, 6, 2, 6, 2, {11, 12, 13, 14, 15, 16, 21, 22, 23, 24, 25, 26}},
        YUV411Case{"UAlone", kSingle, 1, 6, 2, 1, 2, {1, 4}},
        YUV411Case{"VAlone", kSingle, 2, 6, 2, 1, 2, {2, 5}}));

TEST_F(ChannelSplitTest, YUV411OddSizesStayInsideBothImages) {
    // Five pixels: one group and a lone U byte; a single row has no room for chroma below its luma.
    for (uint32_t mode : {kVertical, kHorizontal, kSingle}) {
        for (int channel : {0, 1, 2}) {
            CImageLayout2D& image =
                Image(ibpfYUV411_UYYVYY_Packed, 5, 1, [](size_t i) { return uint8_t(i + 1); });
            CImageLayout2D* out = Run(image, mode, channel);
            ASSERT_NE(out, nullptr);
            if (mode != kHorizontal && !(mode == kSingle && channel > 0)) {
                const std::vector<uint8_t> got = Bytes(*out);
                EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 5),
                          (std::vector<uint8_t>{2, 3, 5, 6, 0}));
            }
        }
    }
}

TEST_F(ChannelSplitTest, PlainMonoIsCopiedInEveryMode) {
    for (int format : {ibpfMono8, ibpfMono16, ibpfMono12Packed_V2}) {
        for (uint32_t mode : {kVertical, kHorizontal, kSingle}) {
            CImageLayout2D& image = Image(format, 7, 3, bytePattern);
            const std::vector<uint8_t> before = Bytes(image);
            CImageLayout2D* out = Run(image, mode, 2);
            EXPECT_NE(out, &image);
            EXPECT_EQ(out->GetFormat(), format);
            EXPECT_EQ(out->GetWidth(), 7);
            EXPECT_EQ(out->GetHeight(), 3);
            EXPECT_EQ(Bytes(*out), before);
        }
    }
}

TEST_F(ChannelSplitTest, DeinterlacePutsEachEvenLineBesideTheNextOddLine) {
    CImageLayout2D& image = Image(ibpfMono8, 640, 480, bytePattern);
    const std::vector<uint8_t> before = Bytes(image);
    CImageLayout2D* out = Run(image, kVertical, 0, true);
    EXPECT_EQ(out->GetWidth(), 1280);
    EXPECT_EQ(out->GetHeight(), 240);
    EXPECT_EQ(Bytes(*out), before);
    // A single line has no partner and stays as it is.
    CImageLayout2D& line = Image(ibpfMono8, 6, 1, bytePattern);
    out = Run(line, kSingle, 0, true);
    EXPECT_EQ(out->GetWidth(), 6);
    EXPECT_EQ(out->GetHeight(), 1);
}

TEST_F(ChannelSplitTest, TheDestinationFollowsTheArrivingImage) {
    // Prepared for planar RGB, which needs no destination, but packed RGB arrives.
    filter_.SetMode(kVertical);
    filter_.SetInputFormat(ibpfRGB888Planar);
    EXPECT_FALSE(filter_.SetActive(true));
    CImageLayout2D& image = Image(ibpfRGB888Packed, 2, 1, [](size_t i) { return uint8_t(i + 1); });
    int status = -1;
    CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
    EXPECT_EQ(status, CFltBase::statusApplied);
    ASSERT_NE(out, &image);
    ASSERT_NE(out->GetBuffer(), nullptr);
    EXPECT_EQ(Bytes(*out), (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
}

TEST_F(ChannelSplitTest, TheOutputCarriesTheInputsAttributes) {
    CImageLayout2D& image = Image(ibpfRGB888Packed, 4, 2, bytePattern);
    image.SetAttribute(CImageLayout2D::attrOffsetX, 12);
    CImageLayout2D* out = Run(image, kHorizontal);
    int offset = 0;
    EXPECT_TRUE(out->GetAttribute(CImageLayout2D::attrOffsetX, &offset));
    EXPECT_EQ(offset, 12);
}

TEST_F(ChannelSplitTest, FailuresHandTheInputOn) {
    struct Case {
        const char* name;
        int format;
        uint32_t mode;
        const char* primitive;
        const char* text;
    };
    for (const Case& c : {
             Case{
                 "kit copy", ibpfRGBx888Packed, kVertical, "ippiCopy_8u_C4P4R",
                 "'kz::CFltChannelSplit::DoExecuteChannelSplit' raised an internal exception (errorCode: -6, "
                 "additional information: (ippiCopy_8u_C4P4R))"},
             Case{"copy through a pointer", ibpfRGB888Packed, kHorizontal, "ippiCopy_8u_C3P3R",
                  "'kz::CFltChannelSplit::Process_xu_C3_Data' raised an internal exception (errorCode: -6, "
                  "additional information: (pCopyFunc))"},
             Case{"copy of a channel", ibpfBGR888Packed, kSingle, "ippiCopy_8u_C3C1R",
                  "'kz::CFltChannelSplit::CopyChannel' raised an internal exception (errorCode: -6, "
                  "additional "
                  "information: (pCopyFunc))"},
             Case{"mode out of range", ibpfRGB888Packed, 3, nullptr,
                  "'kz::CFltChannelSplit::DoExecute' raised an internal exception (additional information: "
                  "Invalid channel split mode for this code branch(internal error))"},
             Case{"nothing to split", ibpfYUV422Packed, kSingle, nullptr, "can be split"},
         }) {
        SCOPED_TRACE(c.name);
        CImageLayout2D& image =
            Image(c.format, c.mode == kSingle && c.primitive == nullptr ? 1 : 4, 2, bytePattern);
        const std::vector<uint8_t> before = Bytes(image);
        if (c.primitive)
            ipp_seam::failCall(c.primitive, 1, ippStsSizeErr);
        EXPECT_EQ(Run(image, c.mode, 1, false, CFltBase::statusFailed), &image);
        EXPECT_EQ(Bytes(image), before);
        const std::string log = takeLog();
        EXPECT_NE(log.find("ERROR! An exception was raised while applying filter ChannelSplit"),
                  std::string::npos);
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        ipp_seam::reset();
    }
}

TEST_F(ChannelSplitTest, AcceptsTheFormatsTheReferenceCovers) {
    std::set<int> covered;
    for (const FormatCase& c : allFormats())
        covered.insert(c.format);
    EXPECT_EQ(filter_.GetSupportedFormats(), covered);
}

TEST_F(ChannelSplitTest, InactiveNeedsNoDestination) {
    filter_.SetInputFormat(ibpfRGB888Packed);
    EXPECT_FALSE(filter_.RequiresOutputBuffer());
    EXPECT_TRUE(filter_.SetActive(true));
    filter_.SetMode(kVertical);
    filter_.SetInputFormat(ibpfRGBx888Planar);
    EXPECT_FALSE(filter_.RequiresOutputBuffer());
}

}  // namespace
}  // namespace kz::test
