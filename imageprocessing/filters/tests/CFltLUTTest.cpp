// The LUT filter: channel order per format, the three ways its levels are formed, the modes it refuses and
// tables of unequal or too small length, against a naive look-up written here.
#include "imageprocessing/filters/CFltLUT.h"

#include "imageprocessing/filters/LutApplication.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kWidth = 130;
constexpr int kHeight = 61;

// The low byte of i * 37 repeats after 256 bytes; the quotient shifts the pattern so that a sample
// taken from a wrong row is less likely to match.
uint8_t bytePattern(size_t i) {
    return uint8_t(i * 37 + i / 131);
}

class FltLUTTest : public ImageFilterFixture {
protected:
    // Goes through Execute, which reports a failing kernel as a status and a log line instead of
    // an exception. The start value -1 shows up if the status is never written.
    CImageLayout2D* Run(CImageLayout2D& image, int expectedStatus = CFltBase::statusApplied) {
        filter_.SetActive(true);
        int status = -1;
        CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
        EXPECT_EQ(status, expectedStatus);
        return out;
    }
    // Direct tables per LUT channel: c gives v -> (v * (c + 3) + c) within the depth's range.
    void DirectTables(int bits) {
        filter_.SetLUTMode(CFltLUT::lmDirect);
        const int n = 1 << bits;
        for (int c = 0; c < LUTTables::kChannelCount; ++c) {
            std::vector<int32_t>& t = filter_.Tables().values[size_t(c)];
            // One entry more than there are sample values: entry v serves the interval from level
            // v to v + 1, and the largest sample needs a level above it to lie in an interval at
            // all.
            t.resize(size_t(n) + 1);
            for (int v = 0; v < n; ++v) {
                // The factor differs per channel, from 3 for table 0 to 6 for table 3, so a sample
                // sent through a wrong table shows. At 8 bits channel 1 turns 100 into 401 & 255 =
                // 145.
                t[size_t(v)] = (v * (c + 3) + c) & (n - 1);
            }
            t[size_t(n)] = n;
        }
    }

    CFltLUT filter_;
};

TEST_F(FltLUTTest, DirectTableOf257EntriesInvertsMono8) {
    filter_.SetLUTMode(CFltLUT::lmDirect);
    std::vector<int32_t>& t = filter_.Tables().values[0];
    for (int v = 0; v <= 255; ++v) {
        t.push_back(255 - v);
    }
    // Closes the interval of sample 255. Without it 255 would itself be the last level, where
    // samples pass unchanged, and would not become 0.
    t.push_back(0);
    CImageLayout2D& image = Image(ibpfMono8, 16, 16, [](size_t i) { return uint8_t(i); });
    EXPECT_EQ(Run(image), &image);
    const std::vector<uint8_t> bytes = Bytes(image);
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(bytes[i], 255 - i) << i;
    }
}

struct FormatCase {
    int format;
    int bits;                // table depth
    std::vector<int> order;  // LUT channel of each sample of a pixel, -1: untouched
};

class LUTChannelOrder : public FltLUTTest, public testing::WithParamInterface<FormatCase> {};

TEST_P(LUTChannelOrder, EverySampleGoesThroughTheTableOfItsChannel) {
    const FormatCase& c = GetParam();
    DirectTables(c.bits);
    CImageLayout2D& image = Image(c.format, kWidth, kHeight, bytePattern);
    // Copied before the run, because the filter writes its result into the same image.
    const std::vector<uint8_t> before = Bytes(image);
    Run(image);
    const std::vector<uint8_t> after = Bytes(image);
    const size_t sampleBytes = c.bits > 8 ? 2 : 1;
    const size_t perPixel = c.order.size();
    const size_t pitch = size_t(image.GetLinePitch(0));
    for (int y = 0; y < kHeight; ++y) {
        for (size_t s = 0; s < size_t(kWidth) * perPixel; ++s) {
            // Rows start at multiples of the pitch, which may exceed the bytes of a row's samples,
            // so the position is built from row and sample.
            const size_t at = size_t(y) * pitch + s * sampleBytes;
            int32_t v = before[at], got = after[at];
            if (sampleBytes == 2) {
                // 16-bit samples lie in memory with the low byte first.
                v |= before[at + 1] << 8;
                got |= after[at + 1] << 8;
            }
            const int channel = c.order[s % perPixel];
            // Channel -1 has no table. Table 0 is fetched to keep the index valid, and the
            // expected value is then v itself.
            const std::vector<int32_t>& table = filter_.Tables().values[size_t(std::max(channel, 0))];
            // Identity levels: the last entry only closes the last interval.
            const int32_t expected = channel < 0 || size_t(v) + 1 >= table.size() ? v : table[size_t(v)];
            ASSERT_EQ(got, expected) << "row " << y << " sample " << s;
        }
    }
}

// The RGB formats lie in memory as B, G, R, hence the order 3, 2, 1 with table 1 for red; mono
// samples use table 0.
INSTANTIATE_TEST_SUITE_P(Formats, LUTChannelOrder,
                         testing::Values(FormatCase{ibpfMono8, 8, {0}}, FormatCase{ibpfMono10, 10, {0}},
                                         FormatCase{ibpfMono12, 12, {0}}, FormatCase{ibpfMono14, 14, {0}},
                                         FormatCase{ibpfMono16, 16, {0}},
                                         FormatCase{ibpfRGB888Packed, 8, {3, 2, 1}},
                                         FormatCase{ibpfBGR888Packed, 8, {1, 2, 3}},
                                         FormatCase{ibpfYUV444Packed, 8, {1, 2, 3}},
                                         FormatCase{ibpfYUV444_UYVPacked, 8, {2, 1, 3}},
                                         FormatCase{ibpfRGBx888Packed, 8, {3, 2, 1, -1}},
                                         FormatCase{ibpfRGB101010Packed, 10, {3, 2, 1}},
                                         FormatCase{ibpfRGB161616Packed, 16, {3, 2, 1}},
                                         FormatCase{ibpfYUV444_10Packed, 10, {1, 2, 3}},
                                         FormatCase{ibpfYUV444_UYV_10Packed, 10, {2, 1, 3}}));

// Levels 0, 128, 255 with values 0, 200, 255 for each interpolation; what a Mono8 sample becomes.
struct InterpolationCase {
    int mode;
    uint8_t in;
    uint8_t out;
};

class LUTInterpolation : public FltLUTTest, public testing::WithParamInterface<InterpolationCase> {};

TEST_P(LUTInterpolation, ValuesBetweenLevels) {
    const InterpolationCase& c = GetParam();
    filter_.SetLUTMode(CFltLUT::lmInterpolated);
    filter_.SetInterpolationMode(c.mode);
    // Sample 64 is halfway between levels 0 and 128: linear gives 200 * 64 / 128 = 100, while
    // threshold holds the value of the level below, 0. Sample 200 lies past 128, so threshold
    // gives 200.
    filter_.Tables().levels[0] = {0, 128, 255};
    filter_.Tables().values[0] = {0, 200, 255};
    CImageLayout2D& image = Image(ibpfMono8, 3, 1, [&](size_t) { return c.in; });
    Run(image);
    EXPECT_EQ(Bytes(image), std::vector<uint8_t>(3, c.out));
}

INSTANTIATE_TEST_SUITE_P(Modes, LUTInterpolation,
                         testing::Values(InterpolationCase{CFltLUT::imLinear, 64, 100},
                                         InterpolationCase{CFltLUT::imLinear, 128, 200},
                                         InterpolationCase{CFltLUT::imThreshold, 64, 0},
                                         InterpolationCase{CFltLUT::imThreshold, 200, 200},
                                         // at or above the last level: unchanged
                                         InterpolationCase{CFltLUT::imLinear, 255, 255},
                                         InterpolationCase{CFltLUT::imCubic, 0, 0}));

struct RefusedModeCase {
    int lutMode;
    int interpolationMode;
    const char* message;
};

class LUTRefusedMode : public FltLUTTest, public testing::WithParamInterface<RefusedModeCase> {};

TEST_P(LUTRefusedMode, IsLoggedAndTheImageStaysAsItWas) {
    const RefusedModeCase& c = GetParam();
    filter_.SetLUTMode(c.lutMode);
    filter_.SetInterpolationMode(c.interpolationMode);
    // Complete two-entry tables for all four channels that would turn 0 into 255, so an unchanged
    // image cannot be put down to missing data or a neutral table.
    filter_.Tables().levels = {std::vector<int32_t>{0, 255}, {0, 255}, {0, 255}, {0, 255}};
    filter_.Tables().values = {std::vector<int32_t>{255, 0}, {255, 0}, {255, 0}, {255, 0}};
    for (int format : {ibpfMono8, ibpfRGB888Packed, ibpfRGB121212Packed}) {
        CImageLayout2D& image = Image(format, 7, 5, bytePattern);
        const std::vector<uint8_t> before = Bytes(image);
        // A refused mode still counts as applied, which is the status Run expects by default; the
        // log line and the untouched bytes are what tell.
        Run(image);
        EXPECT_EQ(Bytes(image), before);
        EXPECT_NE(takeLog().find(c.message), std::string::npos) << format;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LUTRefusedMode,
                         testing::Values(RefusedModeCase{0, 3, "): Unsupported LUT interpolation mode(3).\n"},
                                         RefusedModeCase{5, 1, "): Unsupported LUT mode(5).\n"}));

TEST_F(FltLUTTest, UnequalTablesUseThePairsPresentInBoth) {
    filter_.SetLUTMode(CFltLUT::lmInterpolated);
    filter_.SetInterpolationMode(CFltLUT::imThreshold);
    // Two levels and four values give the pairs (0, 7) and (100, 9); 11 and 13 have no level and
    // are ignored. Threshold then gives 7 to samples below 100.
    filter_.Tables().levels[0] = {0, 100};
    filter_.Tables().values[0] = {7, 9, 11, 13};
    CImageLayout2D& image = Image(ibpfMono8, 4, 1, [](size_t i) { return uint8_t(i * 60); });
    Run(image);
    // 0 and 60 lie in the one interval, 120 and 180 beyond its levels.
    EXPECT_EQ(Bytes(image), (std::vector<uint8_t>{7, 7, 120, 180}));
}

TEST_F(FltLUTTest, FewerThanTwoPairsFailWithTheKitsLevelError) {
    filter_.SetLUTMode(CFltLUT::lmInterpolated);
    // One level leaves a single pair and so no interval. The refusal comes from the kit's size
    // query with -106, before a sample is written.
    filter_.Tables().levels[0] = {0};
    filter_.Tables().values[0] = {7, 9};
    CImageLayout2D& image = Image(ibpfMono8, 4, 1, bytePattern);
    const std::vector<uint8_t> before = Bytes(image);
    EXPECT_EQ(Run(image, CFltBase::statusFailed), &image);
    EXPECT_EQ(Bytes(image), before);
    EXPECT_NE(takeLog().find("errorCode: -106, additional information: (ippiLUT_GetSize)"),
              std::string::npos);
    // An empty value table the same way.
    filter_.SetLUTMode(CFltLUT::lmDirect);
    // In direct mode the levels come from the identity list, so clearing the values is enough to
    // leave no pair at all.
    filter_.Tables().values[0].clear();
    Run(image, CFltBase::statusFailed);
    EXPECT_EQ(Bytes(image), before);
}

TEST_F(FltLUTTest, RepeatedLevelsAreTheKitsToRefuse) {
    filter_.SetLUTMode(CFltLUT::lmInterpolated);
    // Levels have to rise strictly. Three pairs satisfy the size query, so the error comes from
    // the initialisation after it, as the name in the log shows.
    filter_.Tables().levels[0] = {0, 0, 255};
    filter_.Tables().values[0] = {1, 2, 3};
    CImageLayout2D& image = Image(ibpfMono8, 4, 1, bytePattern);
    Run(image, CFltBase::statusFailed);
    EXPECT_NE(takeLog().find("errorCode: -106, additional information: (pInitFn)"), std::string::npos);
}

TEST_F(FltLUTTest, ADirectTableLongerThanTheIdentityLevelsIsReadUpToTheirEnd) {
    filter_.SetLUTMode(CFltLUT::lmDirect);
    std::vector<int32_t>& t = filter_.Tables().values[0];
    // The identity list has 65537 levels, 0 to 65536, so the last 1000 entries of this table pair
    // with no level and must not disturb the result.
    t.assign(size_t(kIdentityLevelCount) + 1000, 0);
    for (int v = 0; v < 65536; ++v) {
        t[size_t(v)] = 65535 - v;
    }
    CImageLayout2D& image = Image(ibpfMono16, 9, 3, bytePattern);
    std::vector<uint16_t> expected;
    for (size_t i = 0; i < 27; ++i) {
        expected.push_back(uint16_t(65535 - Sample16(image, i)));
    }
    Run(image);
    for (size_t i = 0; i < 27; ++i) {
        ASSERT_EQ(Sample16(image, i), expected[i]) << i;
    }
}

TEST(IdentityLevels, HoldZeroToLevelCountMinusOne) {
    const int32_t* levels = identityLevels();
    // Equal pointers mean that callers share one list. Its last level, 65536, is one above the
    // largest 16-bit sample, which puts 65535 inside an interval.
    EXPECT_EQ(levels, identityLevels());
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(levels[255], 255);
    EXPECT_EQ(levels[kIdentityLevelCount - 1], 65536);
}

}  // namespace
}  // namespace kz::test
