// The polarisation filter: worked values of each mode written out by hand, every mode against the naive
// reference at sizes the windows do not divide, and the inputs it refuses.
#include "imageprocessing/filters/CFltPolarizedDataExtraction.h"

#include "foundation/Exceptions.h"
#include "imageprocessing/filters/MonoFormats.h"
#include "imageprocessing/filters/tests/PolarizationTestSupport.h"
#include "platform/ipp/ippTestSeam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using Block = CFltPolarizedDataExtraction::ParameterBlock;

constexpr int32_t kAll = -1;  // upper limit 0xFFFFFFFF

// The order follows the filter's parameter block: mode, interpolation, window width and height,
// column, row, lower and upper limit. Left at their defaults, the arguments give the block a new
// filter starts with, so block(0) is the untouched state.
Block block(int mode, int interpolation = 0, int ww = 2, int wh = 2, int column = 0, int row = 0,
            int lower = 0, int upper = kAll) {
    return {mode, interpolation, ww, wh, column, row, lower, upper};
}

// The first row sets the width for the whole image, so the list must not be empty and no later row
// may be shorter than the first.
MonoSamples rows(std::vector<std::vector<uint32_t>> r) {
    return makeSamples(int(r[0].size()), int(r.size()),
                       [&](int x, int y) { return r[size_t(y)][size_t(x)]; });
}

class PolarizedDataExtractionTest : public PolarizationFixture {
protected:
    // Injected IPP failures live outside the fixture object, so they are cleared here before they
    // can reach the next test.
    void TearDown() override {
        ipp_seam::reset();
        PolarizationFixture::TearDown();
    }
};

// v(x, y) = 16y + x names each sample by its place.
const MonoSamples kPlaces = makeSamples(4, 4, [](int x, int y) { return uint32_t(16 * y + x); });
// Three rows leave the last one without a partner in a 2 x 2 mosaic, which is what the linear edge
// cases need.
const MonoSamples kEdges = rows({{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}});

// Expected values can be followed by hand. Vertical takes (0,0), (2,0), (0,2), (2,2) of kPlaces,
// that is 0, 2, 32, 34, as its first block. MeanValue keeps 15 and 20 of 5, 15, 25, 20, and 35 / 2
// is cut to 17. The angle of a dark cell is 0.5 * 255 = 127.5, cut to 127.
TEST_F(PolarizedDataExtractionTest, WorkedValues) {
    // For linear position (0, 0) on kEdges the known samples of row 0 are 10 and 30: column 1
    // becomes their mean 20 and column 3, with no neighbour on its right, copies 30. Position (1,
    // 1) knows just row 1, with 60 and 80, so rows 0 and 2 repeat 60, 60, 70, 80.
    struct Case {
        const char* what;
        int format;
        Block parameters;
        MonoSamples in, expected;
    } cases[] = {
        {"4 x 4 Vertical: TL, TR, BL, BR blocks of two rows", ibpfMono8, block(0), kPlaces,
         rows({{0, 2}, {32, 34}, {1, 3}, {33, 35}, {16, 18}, {48, 50}, {17, 19}, {49, 51}})},
        {"4 x 4 Horizontal: the blocks side by side", ibpfMono8, block(1), kPlaces,
         rows({{0, 2, 1, 3, 16, 18, 17, 19}, {32, 34, 33, 35, 48, 50, 49, 51}})},
        {"4 x 4 2By2: the blocks as tiles", ibpfMono8, block(5), kPlaces,
         rows({{0, 2, 1, 3}, {32, 34, 33, 35}, {16, 18, 17, 19}, {48, 50, 49, 51}})},
        {"MinimumValue on 5 x 5: row 4 and column 4 unused", ibpfMono8, block(3),
         makeSamples(5, 5, [](int x, int y) { return uint32_t(100 - 5 * y - x); }),
         rows({{94, 92}, {84, 82}})},
        {"MeanValue 10 to 20: 5, 15, 25, 20 gives 17; 1, 2, 3, 4 gives 0", ibpfMono8,
         block(4, 0, 2, 2, 0, 0, 10, 20), rows({{5, 15, 1, 2}, {25, 20, 3, 4}}), rows({{17, 0}})},
        {"DegreeOfPolarization 100, 50, 50, 0 gives 255", ibpfMono8, block(7), rows({{100, 50}, {50, 0}}),
         rows({{255}})},
        {"AngleOfPolarization of a dark cell is half the range (Mono8)", ibpfMono8, block(6),
         rows({{0, 0}, {0, 0}}), rows({{127}})},
        {"AngleOfPolarization of a dark cell is half the range (Mono12)", ibpfMono12, block(6),
         rows({{0, 0}, {0, 0}}), rows({{2047}})},
        {"DegreeOfPolarization with window width 3 is still W/2 x H/2", ibpfMono8, block(7, 0, 3),
         makeSamples(6, 4, [](int x, int y) { return uint32_t(x + y == 0 ? 0 : 40); }),
         rows({{255, 0, 0}, {0, 0, 0}})},
        {"MinimumValue 1 pixel wide: a 1 x 2 window", ibpfMono8, block(3),
         rows({{9}, {4}, {7}, {8}, {3}, {1}}), rows({{4}, {7}, {1}})},
        {"ExtractSingle: a column beyond the window takes its last one", ibpfMono8, block(2, 0, 2, 2, 3, 1),
         kPlaces, rows({{17, 19}, {49, 51}})},
        {"ExtractSingle: a row beyond the window takes its last one", ibpfMono8, block(2, 0, 2, 2, 0, 5),
         kPlaces, rows({{16, 18}, {48, 50}})},
        {"ExtractSingle 1 pixel wide: column 1 takes column 0", ibpfMono8, block(2, 0, 2, 2, 1, 0),
         rows({{9}, {4}, {7}, {8}}), rows({{9}, {7}})},
        {"Linear position (0, 0): edge columns copy, edge rows take the one row there", ibpfMono8,
         block(2, 1, 2, 2, 0, 0), kEdges, rows({{10, 20, 30, 30}, {50, 60, 70, 70}, {90, 100, 110, 110}})},
        {"Linear position (1, 1): first and last row from the row inside", ibpfMono8, block(2, 1, 2, 2, 1, 1),
         kEdges, rows({{60, 60, 70, 80}, {60, 60, 70, 80}, {60, 60, 70, 80}})},
        {"Linear Vertical, 2 x 2: the four positions one below the other", ibpfMono16, block(0, 1),
         rows({{1000, 2000}, {3001, 4000}}),
         rows({{1000, 1000},
               {1000, 1000},
               {2000, 2000},
               {2000, 2000},
               {3001, 3001},
               {3001, 3001},
               {4000, 4000},
               {4000, 4000}})},
        {"Linear Horizontal: side by side", ibpfMono8, block(1, 1), rows({{1, 2}, {3, 4}}),
         rows({{1, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 2, 2, 3, 3, 4, 4}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunTwice(c.parameters, c.format, c.in), c.expected);
        // This holds for the modes listed here. Mode 8 gives a colour format and is checked in the
        // attribute test.
        EXPECT_EQ(filter_.GetOutputFormat(), c.format);
    }
}

// Every mode against the reference on random samples of each bit depth, at sizes the windows do not divide;
// the remainders of Vertical, Horizontal and 2By2 come out 0.
TEST_F(PolarizedDataExtractionTest, EveryModeEqualsTheReference) {
    // Dividing 37 by window widths 2, 3 and 4 leaves 1 column each time, and 23 by heights 2, 3
    // and 4 leaves 1, 2 and 3 rows. The second size, 18 x 12, divides evenly except for width 4,
    // which leaves 2 columns, so both the exact and the remainder paths run.
    const Block blocks[] = {
        block(0),
        block(0, 0, 3, 2),
        block(0, 0, 4, 3),
        block(1),
        block(1, 0, 3, 4),
        block(1, 0, 1, 3),
        block(2, 0, 2, 2, 1, 1),
        block(2, 0, 3, 4, 2, 3),
        block(2, 0, 4, 4, 3, 2),
        block(3, 0, 3, 3),
        block(3, 0, 4, 1),
        block(4, 0, 2, 2, 100, 900),
        block(4, 0, 3, 4, 0, kAll),
        block(5),
        block(5, 0, 3, 4),
        block(5, 0, 4, 3),
        block(6),
        block(7),
        block(7, 0, 3, 1),
        block(0, 1),
        block(1, 1, 3, 3),
        block(2, 1, 2, 2, 0, 0),
        block(2, 1, 2, 2, 1, 0),
        block(2, 1, 2, 2, 0, 1),
        block(2, 1, 4, 4, 3, 3),
        block(0, 2),  // interpolation without a rule: Off's size, all 0
        block(9),     // mode without a rule: the input's size, all 0
    };
    // The maximum is the full scale of the format: it bounds the random samples and is handed to
    // the reference, since angle and degree are scaled to it.
    struct Format {
        int format;
        uint32_t max;
    } formats[] = {{ibpfMono8, 255}, {ibpfMono12, 4095}, {ibpfMono16, 65535}};
    // A constant seed makes a failing case repeatable. The generator runs on through the loops, so
    // adding a size or format ahead of others changes the samples those receive.
    std::mt19937 rng(117);
    for (auto [width, height] : {std::pair{37, 23}, std::pair{18, 12}}) {
        for (const Format& f : formats) {
            // The limits 100 to 900 of the MeanValue block act differently by depth: 8-bit samples
            // end at 255, so there the lower limit alone rejects anything, while 12 and 16 bits
            // meet both.
            const MonoSamples in = makeSamples(width, height, [&](int, int) { return rng() % (f.max + 1); });
            for (const Block& b : blocks) {
                SCOPED_TRACE(testing::Message()
                             << CImageLayout2D::GetPixelFormatAsString(f.format) << " " << width << "x"
                             << height << " mode " << b[0] << " interpolation " << b[1] << " window " << b[2]
                             << "x" << b[3] << " at " << b[4] << "," << b[5]);
                EXPECT_EQ(RunTwice(b, f.format, in), referenceExtraction(b, in, f.max));
            }
        }
    }
}

// DegreeOfPolarization of every cell of dark, middle and saturated samples (every combination once, in a
// row the vector steps cover up to an odd tail), then random cells, against the filter's own formula:
// |(br - tl, tr - bl)| from the square root of the sum of squares, over tl + br, clamped to 1.
TEST_F(PolarizedDataExtractionTest, DegreeOfEveryExtremeCell) {
    for (auto [format, max] :
         {std::pair{ibpfMono8, 255u}, std::pair{ibpfMono12, 4095u}, std::pair{ibpfMono16, 65535u}}) {
        // The levels sit at both ends of the range and at its middle, where the clamp and the
        // division by a small sum matter. For Mono8 they are 0, 1, 2, 127, 254 and 255.
        const uint32_t levels[] = {0, 1, 2, max / 2, max - 1, max};
        constexpr int kLevels = 6;
        // Four samples with six levels each make 1296 cells, so the input is 2593 wide: 1296 pairs
        // and one spare column.
        constexpr int kCells = kLevels * kLevels * kLevels * kLevels;
        std::mt19937 rng(5);
        const MonoSamples in = makeSamples(2 * kCells + 1, 5, [&](int x, int y) {
            // The cell number is read as four base-6 digits, and place picks the digit: 0 is tl, 1
            // tr, 2 bl, 3 br. Cell 7 has the digits 1, 1, 0, 0 from the lowest up, hence tl = 1,
            // tr = 1, bl = 0, br = 0. The modulo keeps the spare column at a valid cell, number 0.
            const int cell = (x / 2) % kCells, place = 2 * (y % 2) + x % 2;
            int digit = cell;
            for (int i = 0; i < place; ++i)
                digit /= kLevels;
            // Rows 0 and 1 form the row of combinations and rows 2 and 3 the random cells. Row 4
            // is a spare odd row that the expected image, two rows high, has no place for.
            return y < 2 ? levels[digit % kLevels] : rng() % (max + 1);
        });
        const double M = max;
        const MonoSamples expect = makeSamples(kCells, 2, [&](int x, int y) -> uint32_t {
            // The samples are unsigned, so they become int before the subtractions below, which
            // can be negative.
            const int tl = int(in.at(2 * x, 2 * y)), tr = int(in.at(2 * x + 1, 2 * y));
            const int bl = int(in.at(2 * x, 2 * y + 1)), br = int(in.at(2 * x + 1, 2 * y + 1));
            const int s0 = tl + br, s1 = br - tl, s2 = tr - bl;
            // With tl and br both 0 there is nothing to divide by. A remaining difference tr - bl
            // counts as an unbounded ratio and clamps to the maximum; without one the cell is 0.
            if (s0 == 0)
                return s2 != 0 ? max : 0;
            // The products are formed in double because 65535 squared, 4294836225, does not fit an
            // int. Cell 7 gives sqrt(2) / 1, which clamps to 1 and yields the maximum. The cast to
            // int cuts the fraction instead of rounding.
            return uint32_t(int(M * std::min(std::sqrt(double(s1) * s1 + double(s2) * s2) / s0, 1.0)));
        });
        EXPECT_EQ(RunTwice(block(7), format, in), expect) << CImageLayout2D::GetPixelFormatAsString(format);
    }
}

// AngleOfPolarization of every pair of differences (br - tl, tr - bl) of 8-bit samples, and of the same grid
// scaled onto 12 and 16 bits, against the filter's formula with the library's atan2.
TEST_F(PolarizedDataExtractionTest, AngleOfEveryDifference) {
    constexpr int kSide = 511;  // -255 .. 255
    for (auto [format, max] :
         {std::pair{ibpfMono8, 255u}, std::pair{ibpfMono12, 4095u}, std::pair{ibpfMono16, 65535u}}) {
        // The integer division gives 1, 16 and 257. Differences then reach 255 * 16 = 4080 on 12
        // bits and exactly 65535 on 16 bits, so no sample leaves its range.
        const int scale = int(max / 255);
        // Cell (x, y) has the differences (x - 255, y - 255) times the scale.
        const MonoSamples in = makeSamples(2 * kSide + 1, 2 * kSide, [&](int x, int y) -> uint32_t {
            // The spare column x = 1022 would make d1 equal to 256, one step too far. It holds
            // left-hand samples, where a positive d1 is stored as 0, so the value stays within the
            // format.
            const int d1 = (x / 2 - 255) * scale, d2 = (y / 2 - 255) * scale;
            const bool right = x % 2 == 1, below = y % 2 == 1;
            // Each difference is split over two samples of which at least one is 0. For d1 = -3,
            // tl is 3 and br is 0, so br - tl is -3 again; tr and bl carry d2 in the same way.
            if (right == below)  // tl or br
                return uint32_t(right ? std::max(d1, 0) : std::max(-d1, 0));
            return uint32_t(right ? std::max(d2, 0) : std::max(-d2, 0));  // tr or bl
        });
        const double pi = 2.0 * std::acos(0.0);
        const MonoSamples expect = makeSamples(kSide, kSide, [&](int x, int y) -> uint32_t {
            const int s1 = int(in.at(2 * x + 1, 2 * y + 1)) - int(in.at(2 * x, 2 * y));
            const int s2 = int(in.at(2 * x + 1, 2 * y)) - int(in.at(2 * x, 2 * y + 1));
            // Adding pi moves the range of atan2 to 0 .. 2 pi before scaling. With s2 = 0, a
            // positive s1 lands on half the range (127 for Mono8) and a negative s1 on the full
            // maximum. The fraction is cut, so the filter has to agree even where the product lies
            // close to a whole number.
            return uint32_t(int((std::atan2(double(s2), double(s1)) + pi) / (2.0 * pi) * double(max)));
        });
        EXPECT_EQ(RunTwice(block(6), format, in), expect) << CImageLayout2D::GetPixelFormatAsString(format);
    }
}

TEST_F(PolarizedDataExtractionTest, OutputKeepsTheInputsAttributes) {
    // The one input serves all three modes below, so each run also relies on the runs before it
    // leaving the image's size and attributes alone.
    CImageLayout2D& image = MonoImage(ibpfMono12, makeSamples(10, 6, [](int x, int) { return uint32_t(x); }));
    image.SetAttribute(CImageLayout2D::attrBayerParity, 1);
    image.SetAttribute(CImageLayout2D::attrOffsetX, 32);
    // From 10 x 6, mode 0 stacks four blocks of 5 x 3 into 5 x 12, while modes 7 and 8 give one
    // pixel per 2 x 2 cell, 5 x 3.
    struct Case {
        int mode, format, width, height;
        bool parity;
    } cases[] = {
        {0, ibpfMono12, 5, 12, true},
        {7, ibpfMono12, 5, 3, true},
        {8, ibpfRGB888Planar, 5, 3, false},  // the pseudo-colour image is no mosaic
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        int status = -1;
        CImageLayout2D* out = Run(block(c.mode), image, status);
        ASSERT_EQ(status, CFltBase::statusApplied);
        EXPECT_EQ(out->GetFormat(), c.format);
        EXPECT_EQ(out->GetWidth(), c.width);
        EXPECT_EQ(out->GetHeight(), c.height);
        EXPECT_EQ(out->HasAttribute(CImageLayout2D::attrBayerParity), c.parity);
        // Starting from 0 means that 32 can come from nowhere but the output's own attribute.
        int offset = 0;
        EXPECT_TRUE(out->GetAttribute(CImageLayout2D::attrOffsetX, &offset));
        EXPECT_EQ(offset, 32);
    }
}

// Refused inputs pass on unchanged with status Failed and the reason in the log.
TEST_F(PolarizedDataExtractionTest, RefusedInputsPassUnchanged) {
    struct Case {
        const char* what;
        Block parameters;
        int width, height;
        bool bayer;
        // The text is searched for inside the log, so a case may give the whole message with the
        // raising function or just the detail. The linear checks are raised in Rearrange, the
        // window check in DoExecute.
        std::string logged;
    } cases[] = {
        {"linear 1 wide", block(0, 1), 1, 4, false,
         "'kz::CFltPolarizedDataExtraction::Rearrange' raised an internal exception (additional information: "
         "Linear interpolation needs an image of at least 2x2 pixels(1x4))"},
        {"linear 1 high", block(2, 1), 5, 1, false,
         "Linear interpolation needs an image of at least 2x2 pixels(5x1)"},
        {"linear on a mosaic", block(1, 1), 4, 4, true,
         "Linear interpolation for Bayer images is currently not supported by filter "
         "PolarizedDataExtraction"},
        {"empty window", block(3, 0, 0, 2), 4, 4, false,
         "'kz::CFltPolarizedDataExtraction::DoExecute' raised an internal exception (additional information: "
         "Invalid window size(0x2))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MonoSamples in =
            makeSamples(c.width, c.height, [](int x, int y) { return uint32_t(3 * x + y); });
        CImageLayout2D& image = MonoImage(ibpfMono8, in);
        // Parity 0 is enough for the refusal: having the attribute marks the mosaic, not its
        // value.
        if (c.bayer)
            image.SetAttribute(CImageLayout2D::attrBayerParity, 0);
        // Taking the log empties it, so a message from the setup or an earlier case cannot satisfy
        // the search below.
        takeLog();
        int status = -1;
        CImageLayout2D* out = Run(c.parameters, image, status);
        EXPECT_EQ(status, CFltBase::statusFailed);
        // The very same image object has to come back, and its samples are compared as well,
        // because a filter could return the input after writing into it.
        EXPECT_EQ(out, &image);
        EXPECT_EQ(SamplesOf(*out), in);
        EXPECT_NE(takeLog().find(c.logged), std::string::npos) << c.logged;
    }
}

// Mode 8 is used because its path converts HLS to BGR through IPP. The forced ippStsSizeErr shows
// up as -6 in the message, next to the name of the primitive.
TEST_F(PolarizedDataExtractionTest, AFailingColourConversionIsNamed) {
    CImageLayout2D& image = MonoImage(ibpfMono8, makeSamples(4, 4, [](int x, int) { return uint32_t(x); }));
    ipp_seam::failCall("ippiHLSToBGR_8u_C3P3R", 1, ippStsSizeErr);
    takeLog();
    int status = -1;
    EXPECT_EQ(Run(block(8), image, status), &image);
    EXPECT_EQ(status, CFltBase::statusFailed);
    EXPECT_NE(takeLog().find(
                  "'kz::CFltPolarizedDataExtraction::Rearrange' raised an internal exception (errorCode: "
                  "-6, additional information: (ippiHLSToBGR_8u_C3P3R))"),
              std::string::npos);
}

// The need for an output buffer is asked before activation, when it is still false. SetActive is
// expected to return true on switching on and false on switching off, so its result must not be
// read as success or failure.
TEST_F(PolarizedDataExtractionTest, ParametersAndBufferNeeds) {
    EXPECT_EQ(filter_.GetName(), "PolarizedDataExtraction");
    EXPECT_EQ(filter_.GetInputFormat(), -1);
    EXPECT_EQ(filter_.GetParameterBlock(), (Block{0, 0, 2, 2, 0, 0, 0, kAll}));
    EXPECT_EQ(filter_.GetSupportedFormats(),
              (std::set<int>{ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16}));
    EXPECT_FALSE(filter_.RequiresOutputBuffer());
    EXPECT_TRUE(filter_.SetActive(true));
    EXPECT_FALSE(filter_.SetActive(false));
}

// A single-channel format maps to itself, even a packed one such as ibpfMono12Packed_V1. The
// others map by bits per channel, not per pixel: 24-bit RGB888 becomes Mono8.
TEST(MonoFormatForBitDepth, OneChannelStaysOthersTakeTheirDepth) {
    const std::pair<int, int> cases[] = {
        {ibpfMono8, ibpfMono8},
        {ibpfMono12Packed_V1, ibpfMono12Packed_V1},
        {ibpfMono14, ibpfMono14},
        {ibpfRGB888Packed, ibpfMono8},
        {ibpfRGB101010Packed, ibpfMono10},
        {ibpfRGB121212Packed, ibpfMono12},
        {ibpfRGB141414Packed, ibpfMono14},
        {ibpfRGB161616Packed, ibpfMono16},
        {ibpfYUV422Packed, ibpfMono8},
        {ibpfRGB888Planar, ibpfMono8},
    };
    for (auto [format, mono] : cases)
        EXPECT_EQ(monoFormatForBitDepth(format), mono) << CImageLayout2D::GetPixelFormatAsString(format);
}

}  // namespace
}  // namespace kz::test
