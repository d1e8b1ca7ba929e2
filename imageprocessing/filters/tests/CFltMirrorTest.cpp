// The mirror filter against a naive per-channel mirror written here, at odd sizes; the Bayer parity, the
// packed YUV layouts and the kit failures.
#include "imageprocessing/filters/CFltMirror.h"

#include "imageprocessing/filters/StridedCopies.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"
#include "platform/ipp/ippTestSeam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// The low byte of i * 29 repeats after 256 bytes; the quotient breaks that period, so bytes 256
// apart differ.
uint8_t bytePattern(size_t i) {
    return uint8_t(i * 29 + i / 251);
}

// One channel's samples in an image: where the first lies, the step between two of a row, how many a row
// holds, their size and the row pitch.
struct SampleGrid {
    // Offset, stride and pitch are in bytes, count is in samples, and channel selects the mode
    // that applies.
    size_t offset;
    size_t stride;
    int count;
    size_t sampleBytes;
    size_t pitch;
    int channel;
};

// Describes where the mirrored channels lie, so that naiveMirror needs no knowledge of formats.
// Bytes in no grid, such as the fill sample of the RGBx formats or row padding, are expected to
// stay as they were.
std::vector<SampleGrid> gridsOf(const CImageLayout2D& image) {
    const int w = image.GetWidth();
    const size_t pitch = size_t(image.GetLinePitch(0));
    const int format = image.GetFormat();
    const size_t b = image.GetChannelBitDepth(0) > 8 ? 2 : 1;
    std::vector<SampleGrid> grids;
    // channelAt names the channel at each of the three memory positions; {2, 1, 0} means blue
    // comes first. elements is the number of samples per pixel, four with a fill sample, and
    // affects the stride alone.
    const auto packed = [&](int elements, std::array<int, 3> channelAt) {
        for (size_t e = 0; e < 3; ++e)
            grids.push_back({e * b, size_t(elements) * b, w, b, pitch, channelAt[e]});
    };
    switch (format) {
        case ibpfRGB888Packed:
        case ibpfRGB101010Packed:
        case ibpfRGB161616Packed:
            packed(3, {2, 1, 0});
            break;
        case ibpfRGBx888Packed:
            packed(4, {2, 1, 0});
            break;
        case ibpfBGR888Packed:
        case ibpfYUV444Packed:
        case ibpfYUV444_10Packed:
            packed(3, {0, 1, 2});
            break;
        case ibpfYUV444_UYVPacked:
        case ibpfYUV444_UYV_10Packed:
            packed(3, {1, 0, 2});
            break;
        case ibpfYUV422Packed:
        case ibpfYUV422_10Packed:
        case ibpfYUV422_UYVYPacked:
        case ibpfYUV422_UYVY_10Packed: {
            // k is 1 where luma comes first: Y then starts at sample 0, U at 1 and V at 3. With k
            // = 0, Y starts at 1, U at 0 and V at 2. Luma repeats every two samples, U and V every
            // four.
            const size_t k = format == ibpfYUV422Packed || format == ibpfYUV422_10Packed ? 1 : 0;
            grids.push_back({(1 - k) * b, 2 * b, w, b, pitch, 0});
            grids.push_back({k * b, 4 * b, w / 2, b, pitch, 1});
            grids.push_back({(k + 2) * b, 4 * b, w / 2, b, pitch, 2});
            break;
        }
        case ibpfRGB888Planar:
        case ibpfRGBx888Planar:
        case ibpfYUV422Planar:
            for (int c = 0; c < 3; ++c) {
                // Chroma is half the image width rounded up, but no more than its row holds: width
                // 5 gives 2 + 1 = 3.
                const int count =
                    format == ibpfYUV422Planar && c > 0 ? std::min(w / 2 + w % 2, image.GetLinePitch(c)) : w;
                grids.push_back(
                    {size_t(image.GetChannelOffset(c)), 1, count, 1, size_t(image.GetLinePitch(c)), c});
            }
            break;
        default:
            grids.push_back({0, b, w, b, pitch, 0});  // mono
    }
    return grids;
}

// Every channel mirrored with its mode (mono images with the mode of channel 0).
std::vector<uint8_t> naiveMirror(const CImageLayout2D& image, const std::vector<uint8_t>& in,
                                 std::array<int, 3> modes) {
    std::vector<uint8_t> out = in;
    const int h = image.GetHeight();
    for (const SampleGrid& g : gridsOf(image)) {
        const int mode = modes[size_t(g.channel)];
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < g.count; ++x) {
                // Bit 2 reverses the columns and bit 1 the rows, so mode 3 does both. In a row of
                // five samples, x = 0 then reads column 4.
                const int sx = (mode & 2) != 0 ? g.count - 1 - x : x;
                const int sy = (mode & 1) != 0 ? h - 1 - y : y;
                // The bytes of a 16-bit sample keep their order; mirroring single bytes would swap
                // its halves.
                for (size_t i = 0; i < g.sampleBytes; ++i) {
                    out[g.offset + size_t(y) * g.pitch + size_t(x) * g.stride + i] =
                        in[g.offset + size_t(sy) * g.pitch + size_t(sx) * g.stride + i];
                }
            }
        }
    }
    return out;
}

class FltMirrorTest : public ImageFilterFixture {
protected:
    void TearDown() override {
        ipp_seam::reset();
        ImageFilterFixture::TearDown();
    }
    CImageLayout2D* Run(CImageLayout2D& image, std::array<int, 3> modes,
                        int expectedStatus = CFltBase::statusApplied) {
        filter_.SetChannelMirrorModes(modes[0], modes[1], modes[2]);
        filter_.SetOutputFormat(image.GetFormat());
        filter_.SetActive(true);
        int status = -1;
        CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
        EXPECT_EQ(status, expectedStatus);
        return out;
    }

    // Declared ahead of filter_, which is given its address, so that it is constructed first and
    // destroyed last.
    CImageLayout2D scratch_{ibpfMono8};
    CFltMirror filter_{&scratch_};
};

struct MirrorCase {
    int format;
    int width;
    int height;
    std::array<int, 3> modes;
};

// googletest finds this by argument-dependent lookup when it prints a parameter, so it has to stay
// in the namespace of MirrorCase.
void PrintTo(const MirrorCase& c, std::ostream* out) {
    *out << CImageLayout2D::GetPixelFormatAsString(c.format) << " " << c.width << "x" << c.height << " modes "
         << c.modes[0] << c.modes[1] << c.modes[2];
}

class MirrorAgainstReference : public FltMirrorTest, public testing::WithParamInterface<MirrorCase> {};

TEST_P(MirrorAgainstReference, EveryChannelIsMirroredWithItsMode) {
    const MirrorCase& c = GetParam();
    CImageLayout2D& image = Image(c.format, c.width, c.height, bytePattern);
    const std::vector<uint8_t> before = Bytes(image);
    std::array<int, 3> effective = c.modes;
    if (CImageLayout2D::GetChannelCount(c.format) == 1)
        effective = {c.modes[0], c.modes[0], c.modes[0]};
    const std::vector<uint8_t> expected = naiveMirror(image, before, effective);
    EXPECT_EQ(Run(image, c.modes), &image);
    EXPECT_EQ(Bytes(image), expected);
    EXPECT_FALSE(filter_.RequiresOutputBuffer());
}

// Crosses 19 formats with 7 sets of modes and adds 3 special sizes, 136 cases in all. Three sets
// treat the channels alike and four do not, so a channel mirrored with the mode of another one
// shows.
std::vector<MirrorCase> mirrorCases() {
    std::vector<MirrorCase> cases;
    for (int format : {ibpfMono8, ibpfMono12, ibpfMono16, ibpfRGB888Packed, ibpfBGR888Packed,
                       ibpfRGBx888Packed, ibpfRGB101010Packed, ibpfRGB161616Packed, ibpfYUV444Packed,
                       ibpfYUV444_UYVPacked, ibpfYUV444_10Packed, ibpfYUV444_UYV_10Packed, ibpfYUV422Packed,
                       ibpfYUV422_UYVYPacked, ibpfYUV422_10Packed, ibpfYUV422_UYVY_10Packed, ibpfRGB888Planar,
                       ibpfRGBx888Planar, ibpfYUV422Planar}) {
        for (std::array<int, 3> modes : {std::array<int, 3>{1, 1, 1},
                                         {2, 2, 2},
                                         {3, 3, 3},
                                         {2, 0, 0},
                                         {0, 1, 0},
                                         {1, 2, 3},
                                         {0, 0, 2}}) {
            cases.push_back({format, 130, 61, modes});
        }
    }
    // Odd widths, whose chroma planes are as wide as their rows, and a mono image whose channel modes differ.
    cases.push_back({ibpfYUV422Planar, 5, 3, {2, 2, 2}});
    cases.push_back({ibpfYUV422Planar, 131, 7, {3, 2, 1}});
    // Channel 0 decides for mono: the image is flipped top-down by mode 1, and the two left-right
    // modes have no effect.
    cases.push_back({ibpfMono12, 131, 7, {1, 2, 2}});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, MirrorAgainstReference, testing::ValuesIn(mirrorCases()));

struct ParityCase {
    int mode;
    int width;
    int height;
    int parity;
    int expected;
};

class MirrorBayerParity : public FltMirrorTest, public testing::WithParamInterface<ParityCase> {};

// Reversing an even number of columns exchanges odd and even ones, so G R / B G becomes R G / G B,
// parity 0 to 1. With an odd width, column x goes to w - 1 - x, which is odd or even as x is, and
// the parity stays. Rows behave alike.
TEST_P(MirrorBayerParity, FollowsTheFlipOfEvenSizes) {
    const ParityCase& c = GetParam();
    CImageLayout2D& image = Image(ibpfMono8, c.width, c.height, bytePattern);
    image.SetAttribute(CImageLayout2D::attrBayerParity, c.parity);
    // Mode 3 at 9x6 changes the pattern by rows alone and takes parity 2 to 0; at 8x6 both
    // directions count and 2 becomes 1. The unknown parity 7 comes out as -1.
    Run(image, {c.mode, c.mode, c.mode});
    // -2 is neither a parity nor the -1 expected for an unknown one, so an output left unwritten
    // is noticed.
    int parity = -2;
    EXPECT_TRUE(image.GetAttribute(CImageLayout2D::attrBayerParity, &parity));
    EXPECT_EQ(parity, c.expected);
}

// 0 GRBG, 1 RGGB, 2 BGGR, 3 GBRG.
INSTANTIATE_TEST_SUITE_P(Cases, MirrorBayerParity,
                         testing::Values(ParityCase{2, 640, 4, 0, 1}, ParityCase{2, 641, 4, 0, 0},
                                         ParityCase{2, 8, 4, 2, 3}, ParityCase{2, 8, 4, 3, 2},
                                         ParityCase{1, 6, 480, 1, 3}, ParityCase{1, 6, 480, 0, 2},
                                         ParityCase{1, 6, 481, 1, 1}, ParityCase{3, 8, 6, 2, 1},
                                         ParityCase{3, 9, 6, 2, 0}, ParityCase{3, 1, 1, 2, 2},
                                         ParityCase{2, 1, 6, 1, 1}, ParityCase{2, 8, 4, 7, -1}));

TEST_F(FltMirrorTest, SmallImagesStayAsTheyWere) {
    // These sizes have a single row or column in the direction of the flip, so nothing can move;
    // the status is statusApplied all the same.
    for (auto [w, h, mode] : {std::array<int, 3>{1, 6, 2}, {1, 1, 3}, {5, 1, 1}}) {
        CImageLayout2D& image = Image(ibpfMono8, w, h, bytePattern);
        const std::vector<uint8_t> before = Bytes(image);
        Run(image, {mode, mode, mode});
        EXPECT_EQ(Bytes(image), before) << w << "x" << h;
    }
}

TEST_F(FltMirrorTest, YUV422PackedRowsKeepTheirLumaOrder) {
    // Y0 U0 Y1 V0 Y2 U1 Y3 V1 becomes Y3 U1 Y2 V1 Y1 U0 Y0 V0.
    const std::vector<uint8_t> row = {10, 20, 11, 30, 12, 21, 13, 31};
    CImageLayout2D& image = Image(ibpfYUV422Packed, 4, 1, [&](size_t i) { return row[i]; });
    // The lumas 10, 11, 12, 13 are reversed, while U and V travel as a pair with their group of
    // four: 21 and 31 now come before 20 and 30, and U stays ahead of V.
    Run(image, {2, 2, 2});
    EXPECT_EQ(Bytes(image), (std::vector<uint8_t>{13, 21, 12, 31, 11, 20, 10, 30}));
    // Two pixels are one unit: nothing to flip.
    CImageLayout2D& pair = Image(ibpfYUV422Packed, 2, 1, [&](size_t i) { return row[i]; });
    Run(pair, {2, 2, 2});
    EXPECT_EQ(Bytes(pair), (std::vector<uint8_t>{10, 20, 11, 30}));
}

// Four pixels take six bytes, so an 8x2 image has 24 bytes and a 10x1 image 15.
struct YUV411Case {
    const char* name;
    int width;
    int height;
    std::array<int, 3> modes;
    std::vector<uint8_t> input;
    std::vector<uint8_t> expected;
};

void PrintTo(const YUV411Case& c, std::ostream* out) {
    *out << c.name;
}

class MirrorYUV411 : public FltMirrorTest, public testing::WithParamInterface<YUV411Case> {};

TEST_P(MirrorYUV411, IntoADestinationOfItsOwn) {
    const YUV411Case& c = GetParam();
    CImageLayout2D& image =
        Image(ibpfYUV411_UYYVYY_Packed, c.width, c.height, [&](size_t i) { return c.input[i]; });
    ASSERT_EQ(image.GetSize(), c.input.size());
    // A recognisable value, to show that attributes are carried over to the separate destination
    // image.
    image.SetAttribute(CImageLayout2D::attrOffsetX, 5);
    filter_.SetOutputFormat(ibpfYUV411_UYYVYY_Packed);
    EXPECT_TRUE(filter_.SetActive(true));
    CImageLayout2D* out = Run(image, c.modes);
    // This format is not mirrored in place, so a different image has to come back.
    ASSERT_NE(out, &image);
    ASSERT_EQ(out->GetSize(), c.expected.size());
    EXPECT_EQ(Bytes(*out), c.expected);
    int offset = 0;
    EXPECT_TRUE(out->GetAttribute(CImageLayout2D::attrOffsetX, &offset));
    EXPECT_EQ(offset, 5);
}

const std::vector<uint8_t> k411Rows = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  // U Y0 Y1 V Y2 Y3, twice
    21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Left to right exchanges the groups of six and reverses the four lumas inside each, while U and V
// keep their places in the group: 7 8 9 10 11 12 becomes 7 12 11 10 9 8 and moves to the front.
// Trailing bytes short of a group stay where they are.
INSTANTIATE_TEST_SUITE_P(
    Cases, MirrorYUV411,
    testing::Values(
        YUV411Case{"LeftRight", 8, 2, {2, 2, 2}, k411Rows, {7,  12, 11, 10, 9,  8,  1,  6,  5,  4,  3,  2,
                                                            27, 32, 31, 30, 29, 28, 21, 26, 25, 24, 23, 22}},
        YUV411Case{"TopDown", 8, 2, {1, 1, 1}, k411Rows, {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                                          1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12}},
        // Ten pixels: one whole group... fifteen bytes, two whole groups and three trailing bytes in place.
        YUV411Case{"PartialGroup",
                   10,
                   1,
                   {2, 2, 2},
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
                   {7, 12, 11, 10, 9, 8, 1, 6, 5, 4, 3, 2, 13, 14, 15}},
        // No path writes the destination: it receives the input.
        YUV411Case{"ChannelModesDiffer", 8, 2, {2, 0, 0}, k411Rows, k411Rows},
        YUV411Case{"OnePixel", 1, 1, {3, 3, 3}, {9, 8, 7}, {9, 8, 7}}));

TEST_F(FltMirrorTest, AKitFailureIsNamedAndTheImagePassesOn) {
    struct Case {
        int format;
        std::array<int, 3> modes;
        const char* primitive;
        // The text names the method that made the call and the name it was called by, which is
        // pMirrorFn for the packed RGB image and not the primitive itself.
        const char* text;
    };
    for (const Case& c :
         {Case{ibpfMono8,
               {2, 2, 2},
               "ippiMirror_8u_C1IR",
               "'kz::CFltMirror::ApplyFilter' raised an internal exception (errorCode: -6, additional "
               "information: (ippiMirror_8u_C1IR))"},
          Case{ibpfRGB888Packed,
               {2, 0, 0},
               "ippiMirror_8u_C1IR",
               "'kz::CFltMirror::PackedChannelMirror' raised an internal exception (errorCode: -6, "
               "additional information: (pMirrorFn))"},
          Case{ibpfYUV422Packed,
               {2, 2, 2},
               "ippiSwapChannels_8u_C4IR",
               "'kz::CFltMirror::ProcessYUV422PackedData' raised an internal exception (errorCode: -6, "
               "additional information: (ippiSwapChannels_8u_C4IR))"}}) {
        CImageLayout2D& image = Image(c.format, 12, 5, bytePattern);
        ipp_seam::failCall(c.primitive, 1, ippStsSizeErr);
        // Execute turns the exception into statusFailed and still hands back the input image, so
        // processing can go on with it.
        EXPECT_EQ(Run(image, c.modes, CFltBase::statusFailed), &image);
        const std::string log = takeLog();
        EXPECT_NE(log.find("ERROR! An exception was raised while applying filter Mirror"), std::string::npos);
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        // Disarmed inside the loop, so a failure meant for one format cannot reach the next.
        ipp_seam::reset();
    }
}

TEST(StridedCopies, EverySecondSampleAndBack) {
    const Ipp8u src[2][6] = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}};
    Ipp8u plane[2][3] = {};
    // Starting at the second byte, three pairs a row give 2, 4, 6 and 8, 10, 12. The steps 6 and 3
    // are in bytes, the size in samples of the plane.
    EXPECT_EQ(ippiCopy_8u_C2C1R(&src[0][1], 6, &plane[0][0], 3, {3, 2}), ippStsNoErr);
    EXPECT_EQ(plane[0][0], 2);
    EXPECT_EQ(plane[1][2], 12);
    Ipp8u back[2][6] = {};
    EXPECT_EQ(copyPlaneToC2_8u(&plane[0][0], 3, &back[0][1], 6, {3, 2}), ippStsNoErr);
    EXPECT_EQ(back[0][1], 2);
    EXPECT_EQ(back[0][0], 0) << "the samples in between keep their values";
    EXPECT_EQ(back[1][5], 12);
    EXPECT_EQ(ippiCopy_8u_C2C1R(nullptr, 6, &plane[0][0], 3, {3, 2}), ippStsNullPtrErr);
    // A width of 0 is refused as a size error, while the call after it has a valid 1x1 size and
    // fails for its source step of 0.
    EXPECT_EQ(copyPlaneToC2_16u(reinterpret_cast<const Ipp16u*>(src), 6, reinterpret_cast<Ipp16u*>(back), 6,
                                {0, 2}),
              ippStsSizeErr);
    EXPECT_EQ(ippiCopy_16u_C2C1R(reinterpret_cast<const Ipp16u*>(src), 0, reinterpret_cast<Ipp16u*>(back), 6,
                                 {1, 1}),
              ippStsStepErr);
}

}  // namespace
}  // namespace kz::test
