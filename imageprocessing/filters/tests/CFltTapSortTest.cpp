// The tap-sort filter: the worked lines of each geometry, in place and into a destination, the refusals
// with their messages, what happens to the buffers, and every geometry against a reference that places
// each source sample by the tap tables, at odd sizes and with padded lines.
#include "imageprocessing/filters/CFltTapSort.h"

#include "imageprocessing/filters/tests/TapSortTestSupport.h"

#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using T = CFltTapSort;

// Samples of tap a and tap b in the worked examples.
constexpr uint32_t a0 = 10, a1 = 11, a2 = 12, a3 = 13;
constexpr uint32_t b0 = 20, b1 = 21, b2 = 22, b3 = 23;
constexpr uint32_t kUnread = 99;

struct WorkedCase {
    const char* name;
    int format;
    int32_t x, y;
    Samples input;
    Samples sorted;         // into a destination of its own
    Samples sortedInPlace;  // empty: the geometry is always sorted into a destination
};

void PrintTo(const WorkedCase& c, std::ostream* out) {
    *out << c.name;
}

const WorkedCase kWorked[] = {
    {"TwoX",
     ibpfMono8,
     T::tgx2X,
     T::tgy1Y,
     {{a0, b0, a1, b1, a2, b2, a3, b3}},
     {{a0, a1, a2, a3, b0, b1, b2, b3}},
     {{a0, a1, a2, a3, b0, b1, b2, b3}}},
    {"TwoXE",
     ibpfMono8,
     T::tgx2XE,
     T::tgy1Y,
     {{a0, b0, a1, b1, a2, b2, a3, b3}},
     {{a0, a1, a2, a3, b3, b2, b1, b0}},
     {{a0, a1, a2, a3, b3, b2, b1, b0}}},
    {"TwoXM",
     ibpfMono8,
     T::tgx2XM,
     T::tgy1Y,
     {{a0, b0, a1, b1, a2, b2, a3, b3}},
     {{a3, a2, a1, a0, b0, b1, b2, b3}},
     {{a3, a2, a1, a0, b0, b1, b2, b3}}},
    {"TwoXOnTheDeepFormats",
     ibpfMono12,
     T::tgx2X,
     T::tgy1Y,
     {{4000, 10, 4001, 11}, {3000, 20, 3001, 21}},
     {{4000, 4001, 10, 11}, {3000, 3001, 20, 21}},
     {{4000, 4001, 10, 11}, {3000, 3001, 20, 21}}},
    {"TwoXOnRgbPixels",
     ibpfRGB888Packed,
     T::tgx2X,
     T::tgy1Y,
     {{0x010203, 0x0A0B0C, 0x040506, 0x0D0E0F}},
     {{0x010203, 0x040506, 0x0A0B0C, 0x0D0E0F}},
     {{0x010203, 0x040506, 0x0A0B0C, 0x0D0E0F}}},
    // Each line group of 2 x 3 samples: the even ones to the upper line, the odd ones to the lower.
    {"OneXWithOneY2",
     ibpfMono8,
     T::tgx1X,
     T::tgy1Y2,
     {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
     {{1, 3, 5}, {2, 4, 6}, {7, 9, 11}, {8, 10, 12}},
     {}},
    {"OneXWithTwoYE",
     ibpfMono8,
     T::tgx1X,
     T::tgy2YE,
     {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
     {{1, 3, 5}, {7, 9, 11}, {8, 10, 12}, {2, 4, 6}},
     {}},
    // An odd height: the middle row gets no line group and stays 0.
    {"OneXWithTwoYEOnAnOddHeight",
     ibpfMono8,
     T::tgx1X,
     T::tgy2YE,
     {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {kUnread, kUnread, kUnread}},
     {{1, 3, 5}, {7, 9, 11}, {0, 0, 0}, {8, 10, 12}, {2, 4, 6}},
     {}},
    // 1X2 with 1Y2 is a four-tap geometry: every second sample of each line of the pair.
    {"OneX2WithOneY2",
     ibpfMono16,
     T::tgx1X2,
     T::tgy1Y2,
     {{1, 2, 3, 4}, {5, 6, 7, 8}},
     {{1, 2, 5, 6}, {3, 4, 7, 8}},
     {}},
    // A width the taps do not divide: the last column is no tap's; in place it keeps the input's sample.
    {"TwoXOnAnOddWidth",
     ibpfMono8,
     T::tgx2X,
     T::tgy1Y,
     {{a0, b0, a1, b1, kUnread}},
     {{a0, a1, b0, b1, 0}},
     {{a0, a1, b0, b1, kUnread}}},
};

class TapSortWorked : public TapSortFixture, public testing::WithParamInterface<WorkedCase> {};

TEST_P(TapSortWorked, SortsTheLines) {
    const WorkedCase& c = GetParam();
    for (bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "in place" : "into a destination");
        CFltTapSort filter;
        CImageLayout2D& image = ImageOf(c.format, c.input);
        int status = -1;
        CImageLayout2D* out = Sort(filter, image, c.x, c.y, inPlace, status);
        ASSERT_EQ(status, CFltBase::statusApplied) << takeLog();
        const bool sortedInPlace = inPlace && !c.sortedInPlace.empty();
        EXPECT_EQ(out == &image, sortedInPlace);
        EXPECT_EQ(samplesOf(*out), sortedInPlace ? c.sortedInPlace : c.sorted);
        EXPECT_EQ(out->GetFormat(), c.format);
        EXPECT_EQ(out->GetWidth(), image.GetWidth());
        EXPECT_EQ(out->GetHeight(), image.GetHeight());
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, TapSortWorked, testing::ValuesIn(kWorked),
                         [](const testing::TestParamInfo<WorkedCase>& p) {
                             return std::string(p.param.name);
                         });

// 3X on a width of 100: the taps start at columns 1, 34 and 67 and write 33 columns each; column 100 is
// no tap's.
TEST_F(TapSortFixture, ThreeXOnAWidthOfOneHundred) {
    Samples input(2, std::vector<uint32_t>(100));
    for (uint32_t y = 0; y < 2; ++y) {
        for (uint32_t p = 0; p < 99; ++p)
            input[y][p] = 1000 * (p % 3 + 1) + 100 * y + p / 3;  // tap, line and sample group
        input[y][99] = 7777;
    }
    for (bool inPlace : {false, true}) {
        CFltTapSort filter;
        int status = -1;
        const Samples out =
            samplesOf(*Sort(filter, ImageOf(ibpfMono16, input), T::tgx3X, T::tgy1Y, inPlace, status));
        ASSERT_EQ(status, CFltBase::statusApplied);
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t tap = 0; tap < 3; ++tap) {
                for (uint32_t j = 0; j < 33; ++j)
                    EXPECT_EQ(out[y][33 * tap + j], 1000 * (tap + 1) + 100 * y + j) << tap << " " << j;
            }
            EXPECT_EQ(out[y][99], inPlace ? 7777u : 0u);
        }
    }
}

struct RefusalCase {
    const char* name;
    int format;
    int32_t x, y;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr const char* kNoSorting = "No sorting needed, therefore this filter should not be enabled";

const RefusalCase kRefusals[] = {
    {"EightTapsOnMono16", ibpfMono16, T::tgx8X, T::tgy1Y,
     "8 tap sorting modes are only valid for mono8 input formats"},
    {"FourXTwoEOnRgb", ibpfRGB888Packed, T::tgx4X2E, T::tgy1Y,
     "8 tap sorting modes are only valid for mono8 input formats"},
    {"FourTapsOnRgb", ibpfRGB888Packed, T::tgx1X2, T::tgy1Y2,
     "Unsupported number of taps(4) specified for pixel format ibpfRGB888Packed."},
    {"ThreeTapsOnRgb", ibpfRGB888Packed, T::tgx3X, T::tgy1Y,
     "Unsupported number of taps(3) specified for pixel format ibpfRGB888Packed."},
    {"UnknownVerticalGeometry", ibpfMono8, T::tgx2X, 3,
     "Unsupported number of taps(0) specified for pixel format ibpfMono8."},
    {"OneXOneY", ibpfMono8, T::tgx1X, T::tgy1Y, kNoSorting},
    {"OneX2OneY", ibpfMono8, T::tgx1X2, T::tgy1Y, kNoSorting},
    {"OneX3IgnoresTheVerticalTaps", ibpfMono8, T::tgx1X3, T::tgy1Y2, kNoSorting},
    {"OneX4", ibpfMono16, T::tgx1X4, T::tgy1Y, kNoSorting},
    {"OneX8", ibpfMono8, T::tgx1X8, T::tgy2YE, kNoSorting},
    {"UnknownHorizontalGeometry", ibpfMono8, 17, T::tgy1Y, kNoSorting},
    {"NegativeHorizontalGeometry", ibpfMono8, -1, T::tgy1Y2, kNoSorting},
};

class TapSortRefusal : public TapSortFixture, public testing::WithParamInterface<RefusalCase> {};

// The image passes unchanged, the message names the raising function and a line, and the input keeps
// its buffer.
TEST_P(TapSortRefusal, LogsAndPassesTheImageOn) {
    const RefusalCase& c = GetParam();
    const Samples input = {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}};
    CImageLayout2D& image = ImageOf(c.format, input);
    const int locks = image.GetBuffer()->GetLockCount();
    CFltTapSort filter;
    int status = -1;
    takeLog();
    EXPECT_EQ(Sort(filter, image, c.x, c.y, false, status), &image);
    EXPECT_EQ(status, CFltBase::statusFailed);
    const std::string log = takeLog();
    EXPECT_NE(log.find("kz::CFltTapSort::DoExecute("), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("): ") + c.message), std::string::npos) << log;
    EXPECT_EQ(samplesOf(image), input);
    EXPECT_EQ(image.GetBuffer()->GetLockCount(), locks);
}

INSTANTIATE_TEST_SUITE_P(Geometries, TapSortRefusal, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<RefusalCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(TapSortFixture, OtherFormatsAreSkippedAndRaisedWithTheFiltersName) {
    CFltTapSort filter;
    EXPECT_EQ(filter.GetName(), "TapSort");
    EXPECT_EQ(filter.GetSupportedFormats(),
              (std::set<int>{ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfRGB888Packed}));
    CImageLayout2D& image = Image(ibpfRGBx888Packed, 8, 2, [](size_t i) { return uint8_t(i); });
    int status = -1;
    EXPECT_EQ(Sort(filter, image, T::tgx2X, T::tgy1Y, false, status), &image);
    filter.SetTapGeometryX(T::tgx2X);
    try {
        filter.DoExecute(*driver_, *request_, &image);
        ADD_FAILURE() << "no exception";
    } catch (const EInvalidInputFormat& e) {
        EXPECT_EQ(e.getErrorCode(), -4000);
        EXPECT_EQ(e.getErrorString(), "TapSort");
    }
}

TEST_F(TapSortFixture, ADestinationIsNeededWhenActiveAndNotInPlace) {
    CFltTapSort filter;
    EXPECT_EQ(filter.GetTapGeometryX(), T::tgx1X);
    EXPECT_EQ(filter.GetTapGeometryY(), T::tgy1Y);
    EXPECT_FALSE(filter.GetInPlace());
    EXPECT_FALSE(filter.IsActive());
    EXPECT_FALSE(filter.SetActive(false));
    EXPECT_TRUE(filter.SetActive(true));
    filter.SetInPlace(true);
    EXPECT_FALSE(filter.SetActive(true));
    EXPECT_FALSE(filter.RequiresOutputBuffer());
}

// Into a destination the input's buffer goes back, the destination carries the input's attributes and
// is given back once released ("ImageProcessingOptimization" MinimizeMemoryUsage, the default); in place
// the input is the result and keeps its buffer.
TEST_F(TapSortFixture, BuffersAndAttributes) {
    for (bool inPlace : {false, true}) {
        CImageLayout2D& image = ImageOf(ibpfMono8, {{a0, b0, a1, b1}});
        image.GetBuffer()->Lock();
        image.SetAttribute(CImageLayout2D::attrBayerParity, 2);
        image.SetAttribute(CImageLayout2D::attrOffsetX, 12);
        CFltTapSort filter;
        int status = -1;
        CImageLayout2D* out = Sort(filter, image, T::tgx2X, T::tgy1Y, inPlace, status);
        ASSERT_EQ(status, CFltBase::statusApplied);
        EXPECT_EQ(samplesOf(*out), (Samples{{a0, a1, b0, b1}}));
        if (inPlace) {
            EXPECT_EQ(out, &image);
            EXPECT_EQ(image.GetBuffer()->GetLockCount(), 1);
            continue;
        }
        ASSERT_NE(out, &image);
        EXPECT_EQ(image.GetBuffer()->GetLockCount(), 0);
        EXPECT_EQ(out->Attributes(), image.Attributes());
        EXPECT_EQ(out->GetBuffer()->GetLockCount(), 1);
        EXPECT_TRUE(out->GetBuffer()->IsDeleteWhenReleased());
    }
}

// The tap tables written out once more, as the reference places each source sample: 1-based start
// columns and steps of the taps of one line.
struct RefTap {
    int64_t x0, dx;
};

std::vector<RefTap> referenceLineTaps(int32_t x, int64_t w) {
    switch (x) {
        case T::tgx1X:
            return {{1, 1}};
        case T::tgx1X2:
            return {{1, 2}, {2, 2}};
        case T::tgx2X:
            return {{1, 1}, {w / 2 + 1, 1}};
        case T::tgx2XE:
            return {{1, 1}, {w, -1}};
        case T::tgx2XM:
            return {{w / 2, -1}, {w / 2 + 1, 1}};
        case T::tgx3X:
            return {{1, 1}, {w / 3 + 1, 1}, {2 * w / 3 + 1, 1}};
        case T::tgx4X:
            return {{1, 1}, {w / 4 + 1, 1}, {2 * w / 4 + 1, 1}, {3 * w / 4 + 1, 1}};
        case T::tgx2X2:
            return {{1, 2}, {2, 2}, {w / 2 + 1, 2}, {w / 2 + 2, 2}};
        case T::tgx2X2E:
            return {{1, 2}, {2, 2}, {w - 1, -2}, {w, -2}};
        case T::tgx2X2M:
            return {{w / 2 - 1, -2}, {w / 2, -2}, {w / 2 + 1, 2}, {w / 2 + 2, 2}};
        case T::tgx4XE:
            return {{1, 1}, {w / 4 + 1, 1}, {3 * w / 4, -1}, {w, -1}};
        case T::tgx8X: {
            std::vector<RefTap> taps;
            for (int64_t k = 0; k < 8; ++k)
                taps.push_back({k * w / 8 + 1, 1});
            return taps;
        }
        case T::tgx4X2:
            return {{1, 2},         {2, 2},         {w / 4 + 1, 2},     {w / 4 + 2, 2},
                    {w / 2 + 1, 2}, {w / 2 + 2, 2}, {3 * w / 4 + 1, 2}, {3 * w / 4 + 2, 2}};
        default:  // 4X2E
            return {{1, 2},          {2, 2},      {w / 4 + 1, 2}, {w / 4 + 2, 2}, {3 * w / 4 - 1, -2},
                    {3 * w / 4, -2}, {w - 1, -2}, {w, -2}};
    }
}

// Source sample p of line group i of L lines (line p / W, column p % W of the group) belongs to tap
// p % n and sample group p / n; the vertical taps split the horizontal ones of a line into an upper and
// a lower set.
Samples referenceSort(const Samples& in, int32_t x, int32_t y, bool inPlace) {
    const int64_t h = int64_t(in.size()), w = int64_t(in[0].size());
    const int64_t lines = x <= T::tgx2XM && y != T::tgy1Y ? 2 : 1;
    const std::vector<RefTap> line = referenceLineTaps(x, w);
    const int64_t n = int64_t(line.size()) * lines;
    Samples out = inPlace ? in : Samples(in.size(), std::vector<uint32_t>(in[0].size(), 0));
    for (int64_t i = 0; i < h / lines; ++i) {
        for (int64_t p = 0; p < (w * lines / n) * n; ++p) {
            const int64_t k = p % n, j = p / n;
            const bool lower = k >= int64_t(line.size());
            const RefTap& tap = line[size_t(k % int64_t(line.size()))];
            const int64_t row = lines == 1       ? i
                                : y == T::tgy1Y2 ? 2 * i + (lower ? 1 : 0)
                                : lower          ? h - 1 - i
                                                 : i;
            out[size_t(row)][size_t(tap.x0 - 1 + j * tap.dx)] = in[size_t(i * lines + p / w)][size_t(p % w)];
        }
    }
    return out;
}

struct ReferenceCase {
    int32_t x, y;
    int format;
};

void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << c.x << "_" << c.y << " " << CImageLayout2D::GetPixelFormatAsString(c.format);
}

std::vector<ReferenceCase> referenceCases() {
    std::vector<ReferenceCase> cases;
    for (int32_t x : {2, 3, 4, 6, 8, 9, 10, 11, 12, 14, 15, 16}) {
        for (int format : {ibpfMono8, ibpfMono14, ibpfRGB888Packed}) {
            const bool eight = x >= T::tgx8X;
            if ((eight && format != ibpfMono8) || (x > T::tgx2XM && format == ibpfRGB888Packed))
                continue;
            cases.push_back({x, T::tgy1Y, format});
        }
    }
    for (int32_t x = T::tgx1X; x <= T::tgx2XM; ++x) {
        for (int32_t y : {T::tgy1Y2, T::tgy2YE}) {
            for (int format : {ibpfMono8, ibpfMono16})
                cases.push_back({x, y, format});
        }
        if (x == T::tgx1X)  // the only two-tap pair of lines
            cases.push_back({x, T::tgy2YE, ibpfRGB888Packed});
    }
    return cases;
}

class TapSortReference : public TapSortFixture, public testing::WithParamInterface<ReferenceCase> {};

// Odd and even sizes wide enough for the vector paths and their tails, lines with and without padding.
TEST_P(TapSortReference, EverySamplePlacedAsTheTablesSay) {
    const ReferenceCase& c = GetParam();
    struct Size {
        int width, height, padding;
    };
    for (const Size& size :
         {Size{130, 61, 0}, Size{131, 6, 5}, Size{64, 8, 0}, Size{7, 3, 3}, Size{1, 2, 0}}) {
        Samples input(size_t(size.height), std::vector<uint32_t>(size_t(size.width)));
        for (int yy = 0; yy < size.height; ++yy) {
            for (int xx = 0; xx < size.width; ++xx)
                input[size_t(yy)][size_t(xx)] = distinctSample(c.format, xx, yy);
        }
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " padding " << size.padding
                                            << (inPlace ? " in place" : ""));
            CFltTapSort filter;
            int status = -1;
            CImageLayout2D* out =
                Sort(filter, ImageOf(c.format, input, size.padding), c.x, c.y, inPlace, status);
            ASSERT_EQ(status, CFltBase::statusApplied) << takeLog();
            const bool keepsInput = inPlace && c.y == T::tgy1Y;
            EXPECT_EQ(samplesOf(*out), referenceSort(input, c.x, c.y, keepsInput));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Geometries, TapSortReference, testing::ValuesIn(referenceCases()));

}  // namespace
}  // namespace kz::test
