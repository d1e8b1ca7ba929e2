// The reinterpreter relabels mono images as packed colour over the same rows, attaches or removes the Bayer
// parity, and refuses a mode that does not fit the image with its message and the image unchanged.
#include "imageprocessing/filters/CFltFormatReinterpreter.h"

#include "foundation/Exceptions.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using R = CFltFormatReinterpreter;

// The factor 13 is odd, so the values repeat only after 256 bytes, and data moved by a byte or a
// short row no longer matches. For example, index 20 gives 265, stored as 9.
uint8_t bytePattern(size_t i) {
    return uint8_t(i * 13 + 5);
}

// Holds the filter and the one way most tests run it. Settings other than mode, output format and
// activity, such as the parity, must be made on filter_ before Run.
class FltFormatReinterpreterTest : public ImageFilterFixture {
protected:
    // Goes through Execute, not DoExecute, so a refused image is seen as a status rather than an
    // exception. The same image must come back in either case.
    CImageLayout2D* Run(CImageLayout2D& image, int32_t mode, int expectedStatus = CFltBase::statusApplied) {
        filter_.SetMode(mode);
        filter_.SetOutputFormat(image.GetFormat());
        filter_.SetActive(true);
        // Starts at -1 so that a status the filter never wrote is not taken for a result.
        int status = -1;
        CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
        EXPECT_EQ(status, expectedStatus);
        EXPECT_EQ(out, &image);
        return out;
    }

    R filter_;
};

// One mono image and the colour format it is relabelled to. The expected width is the mono width
// divided by three, rounded down.
struct ColourCase {
    int input;
    int width;
    int height;
    int output;
    int expectedWidth;
};

// GoogleTest finds this by the type's namespace and uses it to print a case by its format names
// instead of raw bytes.
void PrintTo(const ColourCase& c, std::ostream* out) {
    *out << CImageLayout2D::GetPixelFormatAsString(c.input) << " " << c.width << "x" << c.height << " to "
         << CImageLayout2D::GetPixelFormatAsString(c.output);
}

class ReinterpretToColour : public FltFormatReinterpreterTest,
                            public testing::WithParamInterface<ColourCase> {};

// A third of the width in the colour format over the same rows and bytes; the parity goes, the total
// width becomes a third.
TEST_P(ReinterpretToColour, KeepsTheRowsAndTheBytes) {
    const ColourCase& c = GetParam();
    CImageLayout2D& image = Image(c.input, c.width, c.height, bytePattern);
    const int pitch = image.GetLinePitch(0);
    // Makes sure the rows start without padding, so that the unchanged pitch checked later is
    // known to be the mono width in bytes.
    ASSERT_EQ(pitch, c.width * CImageLayout2D::GetPixelPitch(c.input, 0));
    // Both attributes are set beforehand so that their change can be seen: the parity must vanish,
    // and 900 must become 300.
    image.SetAttribute(CImageLayout2D::attrBayerParity, 1);
    image.SetAttribute(CImageLayout2D::attrTotalWidth, 900);
    const unsigned char* data = image.GetBuffer()->GetAlignedPointer();
    const std::vector<uint8_t> before = Bytes(image);
    Run(image, R::ModeOf(c.input, c.output));
    EXPECT_EQ(image.GetFormat(), c.output);
    EXPECT_EQ(image.GetWidth(), c.expectedWidth);
    EXPECT_EQ(image.GetHeight(), c.height);
    EXPECT_EQ(image.GetLinePitch(0), pitch);
    EXPECT_EQ(image.GetBuffer()->GetAlignedPointer(), data);
    // Reads through the pointer taken before the run, so the comparison does not depend on the new
    // format and width.
    EXPECT_EQ(std::vector<uint8_t>(data, data + before.size()), before);
    EXPECT_FALSE(image.HasAttribute(CImageLayout2D::attrBayerParity));
    int totalWidth = 0;
    EXPECT_TRUE(image.GetAttribute(CImageLayout2D::attrTotalWidth, &totalWidth));
    EXPECT_EQ(totalWidth, 300);
}

// The widths cover each remainder of the division by three: 300, 301 and 302 all give 100 pixels,
// 31 gives 10 and 33 gives 11.
INSTANTIATE_TEST_SUITE_P(Cases, ReinterpretToColour,
                         testing::Values(ColourCase{ibpfMono8, 300, 10, ibpfRGB888Packed, 100},
                                         ColourCase{ibpfMono8, 301, 10, ibpfRGB888Packed, 100},
                                         ColourCase{ibpfMono8, 302, 3, ibpfBGR888Packed, 100},
                                         ColourCase{ibpfMono10, 30, 2, ibpfRGB101010Packed, 10},
                                         ColourCase{ibpfMono12, 31, 2, ibpfRGB121212Packed, 10},
                                         ColourCase{ibpfMono14, 33, 2, ibpfRGB141414Packed, 11},
                                         ColourCase{ibpfMono16, 96, 4, ibpfRGB161616Packed, 32}));

TEST_F(FltFormatReinterpreterTest, AWidthOf301DropsTheLastByteOfEachRow) {
    CImageLayout2D& image = Image(ibpfMono8, 301, 10, bytePattern);
    Run(image, R::ModeOf(ibpfMono8, ibpfRGB888Packed));
    // 100 pixels of 3 bytes use 300 of the 301 bytes in a row. The pitch must stay 301, or each
    // later row would start a byte too early.
    EXPECT_EQ(image.GetWidth() * CImageLayout2D::GetPixelPitch(ibpfRGB888Packed, 0), 300);
    EXPECT_EQ(image.GetLinePitch(0), 301);
}

TEST_F(FltFormatReinterpreterTest, Mono16Of96x4KeepsItsPitchOf192) {
    CImageLayout2D& image = Image(ibpfMono16, 96, 4, bytePattern);
    // 96 samples of 2 bytes make 192, the same as 32 pixels of 6 bytes, so here the colour rows
    // fill the pitch exactly.
    ASSERT_EQ(image.GetLinePitch(0), 192);
    Run(image, R::ModeOf(ibpfMono16, ibpfRGB161616Packed));
    EXPECT_EQ(image.GetFormat(), ibpfRGB161616Packed);
    EXPECT_EQ(image.GetWidth(), 32);
    EXPECT_EQ(image.GetLinePitch(0), 192);
}

// The modes that keep the format only attach (0 to 3) or remove (-1) the parity; other values leave it.
TEST_F(FltFormatReinterpreterTest, SameFormatModesSetOrRemoveTheParity) {
    // Covers attaching to an image without parity, removing, replacing 0 by 3, ignoring 7 so that
    // the old 1 stays, and removing where there is nothing to remove.
    struct Case {
        int format;
        int initial;  // -1: none
        int parity;
        int expected;  // -1: none
    } cases[] = {
        {ibpfMono8, -1, 2, 2}, {ibpfMono8, 1, -1, -1},   {ibpfMono12, 0, 3, 3},
        {ibpfMono16, 1, 7, 1}, {ibpfMono10, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.initial << " " << c.parity);
        CImageLayout2D& image = Image(c.format, 6, 4, bytePattern);
        // An initial -1 is not stored as a value; the attribute is left out, which is the state
        // the filter has to cope with.
        if (c.initial != -1)
            image.SetAttribute(CImageLayout2D::attrBayerParity, c.initial);
        const std::vector<uint8_t> before = Bytes(image);
        filter_.SetBayerParity(c.parity);
        Run(image, R::ModeOf(c.format, c.format));
        EXPECT_EQ(image.GetFormat(), c.format);
        EXPECT_EQ(image.GetWidth(), 6);
        EXPECT_EQ(image.GetHeight(), 4);
        EXPECT_EQ(Bytes(image), before);
        // The result of GetAttribute is not checked: for a missing attribute the -1 set here is
        // expected to remain, which matches the table's mark for none.
        int parity = -1;
        image.GetAttribute(CImageLayout2D::attrBayerParity, &parity);
        EXPECT_EQ(parity, c.expected);
    }
}

// Every mono image reaches the filter whatever the mode: one the mode does not fit is logged and passes
// on as it was.
TEST_F(FltFormatReinterpreterTest, AModeThatDoesNotFitIsLoggedAndTheImagePassesUnchanged) {
    // The first two cases have an input format other than the mode's, the third has the right
    // input but an output of another depth, and the fourth an unknown output. That one has no
    // name, so 0x7777 appears in the message as the decimal 30583.
    struct Case {
        int format;
        int32_t mode;
        const char* text;
    } cases[] = {
        {ibpfMono12, R::ModeOf(ibpfMono8, ibpfRGB888Packed),
         "Unsupported mode(Mono8 to RGB888Packed) for filter 'FormatReinterpreter' while dealing with format "
         "'ibpfMono12'"},
        {ibpfMono16, R::ModeOf(ibpfMono8, ibpfRGB888Packed),
         "Unsupported mode(Mono8 to RGB888Packed) for filter 'FormatReinterpreter' while dealing with format "
         "'ibpfMono16'"},
        {ibpfMono8, R::ModeOf(ibpfMono8, ibpfRGB161616Packed),
         "Unsupported mode(Mono8 to RGB161616Packed) for filter 'FormatReinterpreter' while dealing with "
         "format "
         "'ibpfMono8'"},
        {ibpfMono8, R::ModeOf(ibpfMono8, 0x7777),
         "Unsupported mode(Mono8 to 30583) for filter 'FormatReinterpreter' while dealing with format "
         "'ibpfMono8'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CImageLayout2D& image = Image(c.format, 12, 3, bytePattern);
        // A parity is attached first because a successful change to colour would remove it;
        // finding it afterwards shows that the refusal came before any change.
        image.SetAttribute(CImageLayout2D::attrBayerParity, 2);
        const std::vector<uint8_t> before = Bytes(image);
        Run(image, c.mode, CFltBase::statusFailed);
        const std::string log = takeLog();
        // Searches for the message instead of comparing the whole log, which may hold other text
        // around it.
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        EXPECT_EQ(image.GetFormat(), c.format);
        EXPECT_EQ(image.GetWidth(), 12);
        EXPECT_EQ(image.GetLinePitch(0), 12 * CImageLayout2D::GetPixelPitch(c.format, 0));
        // Stops the test if the buffer is gone, before the bytes are read for the comparison.
        ASSERT_NE(image.GetBuffer(), nullptr);
        EXPECT_EQ(Bytes(image), before);
        EXPECT_TRUE(image.HasAttribute(CImageLayout2D::attrBayerParity));
    }
}

TEST_F(FltFormatReinterpreterTest, WorksInPlaceOnMonoFormatsOnly) {
    EXPECT_FALSE(filter_.RequiresOutputBuffer());
    EXPECT_FALSE(filter_.SetActive(true));
    EXPECT_EQ(filter_.GetSupportedFormats(),
              (std::set<int>{ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16}));
    // With these defaults, a filter that is only switched on turns Mono8 into RGB888Packed.
    EXPECT_EQ(filter_.GetMode(), R::ModeOf(ibpfMono8, ibpfRGB888Packed));
    EXPECT_EQ(filter_.GetBayerParity(), -1);
    CImageLayout2D& image = Image(ibpfRGB888Packed, 4, 2, bytePattern);
    // Calls DoExecute directly, without Execute in between, so the exception for a format outside
    // the supported set reaches the test.
    EXPECT_THROW(filter_.DoExecute(*driver_, *request_, &image), EInvalidInputFormat);
}

}  // namespace
}  // namespace kz::test
