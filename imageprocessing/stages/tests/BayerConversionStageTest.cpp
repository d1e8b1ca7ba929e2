// The Bayer conversion stage over a real request: a mosaic from the device, the format Prepare announces,
// the pixels against the filter's own conversion of the same mosaic, and the white-balance calibration.
#include "imageprocessing/conversion/BayerMosaicConversion.h"
#include "imageprocessing/conversion/CFltBayer.h"
#include "imageprocessing/stages/CBayerConversionFunc.h"
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kColourBayer = 2;
// The mosaic is the same as for kColourBayer, but Auto then selects packed interpolation instead
// of the linear one.
constexpr int kColourPackedBayer = 3;
constexpr int kMonoDevice = 1;
// "ImageDestination/PixelFormat" values.
constexpr int kDestinationAuto = 0;
constexpr int kDestinationMono8 = 2;
constexpr int kDestinationRGB888Packed = 10;
// "WBResult" values.
constexpr int kWBUnknown = 0;
constexpr int kWBOK = 1;
constexpr int kWBFailed = 2;
// Expected when a channel would need a gain above the limit; the set's gains then read 1.0.
constexpr int kWBTooDark = 3;

// Bits per sample of a mosaic format. Formats not listed count as 8 bits, which also makes
// fillMosaic write one byte per sample instead of two.
int depthOf(int format) {
    switch (format) {
        case ibpfMono10:
            return 10;
        case ibpfMono12:
            return 12;
        case ibpfMono14:
            return 14;
        case ibpfMono16:
            return 16;
        default:
            return 8;
    }
}

// The site colours (red, green, blue; 8-bit scale) of a flat field; empty: a ramp that gives the
// interpolation something to do.
struct Field {
    // The default of -1 marks the field as empty. sampleAt looks at red alone to decide this, so a
    // flat field has to set all three colours.
    int red = -1, green = -1, blue = -1;
};

// Parity 2 ("Blue-green"): blue on even lines and columns, red on odd ones, green elsewhere.
uint32_t sampleAt(const Field& field, int depth, int x, int y) {
    const uint32_t maximum = (1u << depth) - 1;
    // The factor spreads the ramp over the depth and the remainder keeps it in range. At 8 bits, x
    // = 1 and y = 1 give (37 + 101 + 1) * 2 = 278, which wraps to 22; at 10 bits the factor is 5
    // and the sample is 695.
    if (field.red < 0)
        return uint32_t(x * 37 + y * 101 + (x * y) % 13) * (maximum / 255 + 1) % (maximum + 1);
    const bool evenLine = (y & 1) == 0, evenColumn = (x & 1) == 0;
    const int value = evenLine && evenColumn     ? field.blue
                      : !evenLine && !evenColumn ? field.red
                                                 : field.green;
    // Scales the 8-bit colour to the depth: 64 stays 64 at 8 bits and becomes 256 at 10 bits.
    return uint32_t(value) << (depth - 8);
}

// Installs the mosaic into a layout of the device's format, as a device captures it.
void fillMosaic(CDriver& driver, CImageLayout2D& image, int format, const Field& field) {
    driver.InstallBuffer(&image, format, kImageWidth, kImageHeight, false, 0, 0, 0, true);
    const int depth = depthOf(format);
    unsigned char* data = image.GetBuffer()->GetAlignedPointer();
    for (int y = 0; y < kImageHeight; ++y) {
        // Lines are addressed by the layout's pitch, since a line may take more bytes than its
        // samples.
        unsigned char* line = data + size_t(y) * size_t(image.GetLinePitch(0));
        for (int x = 0; x < kImageWidth; ++x) {
            const uint32_t v = sampleAt(field, depth, x, y);
            if (depth == 8) {
                line[x] = uint8_t(v);
            } else {
                // Deeper samples take two bytes each, with the value in the low bits; memcpy
                // writes them without assuming anything about the alignment of the line.
                const uint16_t s = uint16_t(v);
                std::memcpy(line + 2 * x, &s, 2);
            }
        }
    }
    // The parity has to match the site pattern of sampleAt. If the two differed, red and blue
    // would change places and the calibration gains would no longer fit the fields.
    image.SetAttribute(CImageLayout2D::attrBayerParity, kBayerParity);
}

// The image's bytes without the padding byte of RGBx888Packed, which no conversion writes.
std::vector<uint8_t> bytesOf(const CImageLayout2D& image) {
    const unsigned char* data = image.GetBuffer()->GetAlignedPointer();
    std::vector<uint8_t> bytes(data, data + image.GetSize());
    if (image.GetFormat() == ibpfRGBx888Packed) {
        for (size_t i = 3; i < bytes.size(); i += 4)
            bytes[i] = 0;
    }
    return bytes;
}

// Gives the tests short ways to the stage's settings, its filter and its published status, all for
// the one request of the fixture. A test describes the source with Device, writes settings, calls
// Prepare, and then sets up the buffer and executes through the device's function object.
class BayerStageTest : public PipelineFixture {
protected:
    void SetUp() override {
        // The base class comes first because the driver it provides is needed to look up the list.
        PipelineFixture::SetUp();
        processing_ = childOf(driver_->GetBaseSetting(), "ImageProcessing");
    }

    Property Entry(const char* name) const { return Property(childOf(processing_, name)); }
    // Set numbers are part of the list name: 2 leads to "WhiteBalanceSettings-2", the set that the
    // WhiteBalance value 7 selects.
    Property SetEntry(int set, const char* name) const {
        return Property(
            childOf(childOf(processing_, ("WhiteBalanceSettings-" + std::to_string(set)).c_str()), name));
    }
    void Destination(int value) const {
        Property(childOf(childOf(driver_->GetBaseSetting(), "ImageDestination"), "PixelFormat"))
            .writeInt(value, 0);
    }
    // Replaces what the pattern device captures from now on. The field is copied into the
    // callback, so a temporary passed as argument may go away, while the driver is held by
    // reference.
    void Device(int format, int colourModel, const Field& field = {}) {
        driver_->patternDevice->format = format;
        driver_->patternDevice->colorModel = colourModel;
        CDriver& driver = *driver_;
        driver_->patternDevice->capture = [&driver, format, field](CImageLayout2D& image) {
            fillMosaic(driver, image, format, field);
        };
    }
    CBayerConversionFunc& Stage() const {
        return static_cast<CBayerConversionFunc&>(*driver_->GetFuncObject(foiBayerConversion));
    }
    // Each request has its own filter, so what is read here is the state that preparing request_
    // left behind.
    CFltBayer& Filter() const {
        auto* data = static_cast<CBayerConversionFunc::CData*>(Stage().GetData(request_->GetRequestNr()));
        return static_cast<CFltBayer&>(*data->filter);
    }
    // The filter's own conversion of the same mosaic, by a filter of its own on an engine of its own.
    std::vector<uint8_t> Reference(int input, int output, const Field& field = {}) {
        // The engine and the work images are declared before the filter that refers to them, so
        // they are destroyed after it.
        BayerMosaicConversion engine;
        CImageLayout2D work[2] = {CImageLayout2D(ibpfMono8), CImageLayout2D(ibpfMono8)};
        CFltBayer filter(engine, work);
        filter.SetActive(true);
        filter.SetOutputFormat(output);
        // Both modes are taken over from the stage's filter, so Reference has to be called after
        // Prepare. Gains and offset are not taken over: the comparison needs a stage filter whose
        // gains equal those of a fresh one.
        filter.conversionMode = Filter().conversionMode;
        filter.rawToPlanes = Filter().rawToPlanes;
        CImageLayout2D in(input);
        fillMosaic(*driver_, in, input, field);
        // Runs on another request, so that request_ keeps the image under test.
        CProcHead* other = driver_->GetRequest(1);
        EXPECT_NE(other, nullptr);
        CImageLayout2D* out = filter.DoExecute(*driver_, *other, &in);
        EXPECT_EQ(out->GetFormat(), output);
        // The bytes are copied before the filter and its images go out of scope.
        return bytesOf(*out);
    }
    int Published() const {
        // The status has to be refreshed before it is read; otherwise it could still be that of an
        // earlier run.
        request_->UpdateRequestProperties();
        return PublishedStatus(Stage().GetChainPosition());
    }

    int processing_ = -1;
};

// One combination of device format and settings with the format the stage should announce. The
// colour processing numbers are those of the setting: 0 is Auto, 2 ColorBayer, 3 conversion to
// mono and 4 the split into planes.
struct FormatCase {
    const char* name;
    int input;
    int destination;
    int colourProcessing;
    int output;
};

// GoogleTest picks this up by its name and prints the case name in messages instead of the raw
// bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class BayerStageFormats : public BayerStageTest, public testing::WithParamInterface<FormatCase> {};

// Checks the format twice, as announced by Prepare and as delivered by Execute, because later
// stages are set up from the announcement before a pixel exists.
TEST_P(BayerStageFormats, DeliversTheAnnouncedFormatWithTheFiltersOwnPixels) {
    const FormatCase& c = GetParam();
    Device(c.input, kColourBayer);
    Destination(c.destination);
    Entry("ColorProcessing").writeInt(c.colourProcessing, 0);

    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(request_->GetPrepareRecord().currentFormat, c.output) << "announced";
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1) << "the filter's own destination counted";
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);

    const CImageLayout2D* image = request_->GetImageLayout();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Filter().GetOutputFormat(), c.output);
    // Applies to Mono16AskedForRGB888Packed alone. Its pixels are not compared, since the
    // delivered image is no longer the stage's own output; the format and the status are checked
    // instead.
    if (c.destination == kDestinationRGB888Packed && c.output != ibpfRGB888Packed) {
        // The destination's format conversion behind the stage turns what it announced into the one asked
        // for.
        EXPECT_EQ(image->GetFormat(), ibpfRGB888Packed);
        EXPECT_EQ(Published(), iprApplied);
        return;
    }
    EXPECT_EQ(image->GetFormat(), c.output) << "delivered as announced";
    // Planes take an even width.
    EXPECT_EQ(image->GetWidth(), c.colourProcessing == 4 ? kImageWidth + 1 : kImageWidth);
    EXPECT_EQ(image->GetHeight(), kImageHeight);
    // A converted image is no longer a mosaic; with the parity still attached it could be taken
    // for one again.
    EXPECT_FALSE(image->HasAttribute(CImageLayout2D::attrBayerParity));
    const std::vector<uint8_t> delivered = bytesOf(*image), reference = Reference(c.input, c.output);
    // Stops the test on a size mismatch, as the loop below indexes both vectors with the same
    // counter.
    ASSERT_EQ(delivered.size(), reference.size());
    // The split fills whole cells: the last line of an odd height is not one of them.
    const size_t compared = c.colourProcessing == 4
                                ? size_t(kImageHeight & ~1) * size_t(image->GetLinePitch(0))
                                : delivered.size();
    // Asserting inside the loop ends the test at the first differing byte instead of reporting
    // each one after it.
    for (size_t i = 0; i < compared; ++i)
        ASSERT_EQ(delivered[i], reference[i]) << "byte " << i << " of line pitch " << image->GetLinePitch(0);
    EXPECT_EQ(Published(), iprApplied);
}

// With the destination on Auto the output follows the input depth, from 8 to 16 bits. A request
// for RGB888Packed is met directly from 8 bits, but from 16 bits the stage keeps the depth and
// leaves the reduction to a later stage. The case names become part of the test names, which
// GoogleTest limits to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Depths, BayerStageFormats,
    testing::Values(FormatCase{"Mono8Auto", ibpfMono8, kDestinationAuto, 0, ibpfRGBx888Packed},
                    FormatCase{"Mono8IntoRGB888Packed", ibpfMono8, kDestinationRGB888Packed, 0,
                               ibpfRGB888Packed},
                    FormatCase{"Mono10", ibpfMono10, kDestinationAuto, 0, ibpfRGB101010Packed},
                    FormatCase{"Mono12", ibpfMono12, kDestinationAuto, 0, ibpfRGB121212Packed},
                    FormatCase{"Mono14", ibpfMono14, kDestinationAuto, 0, ibpfRGB141414Packed},
                    FormatCase{"Mono16", ibpfMono16, kDestinationAuto, 0, ibpfRGB161616Packed},
                    FormatCase{"Mono16AskedForRGB888Packed", ibpfMono16, kDestinationRGB888Packed, 0,
                               ibpfRGB161616Packed},
                    FormatCase{"Mono12ToMono", ibpfMono12, kDestinationAuto, 3, ibpfMono12},
                    FormatCase{"Mono8IntoAMono8Destination", ibpfMono8, kDestinationMono8, 2, ibpfMono8},
                    FormatCase{"Mono10IntoPlanes", ibpfMono10, kDestinationAuto, 4, ibpfMono10}),
    [](const testing::TestParamInfo<FormatCase>& param) { return std::string(param.param.name); });

// The cases run one after another on the same request, so their order matters: Raw follows a
// converting case and thereby also checks that the filter is switched off again.
TEST_F(BayerStageTest, AutoConvertsOnlyWhatTheDeviceCallsBayer) {
    const struct {
        const char* what;
        int colourModel;
        int colourProcessing;
        bool converted;
        int mode;  // the filter's conversion mode when converted
    } cases[] = {
        {"Auto on a mono device", kMonoDevice, 0, false, 0},
        {"Auto on a Bayer device", kColourBayer, 0, true, CFltBayer::cmLinearInterpolation},
        {"Auto on a device for packed interpolation", kColourPackedBayer, 0, true,
         CFltBayer::cmPackedInterpolation},
        {"Raw on a Bayer device", kColourBayer, 1, false, 0},
        {"ColorBayer on a mono device", kMonoDevice, 2, true, CFltBayer::cmLinearInterpolation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Device(ibpfMono8, c.colourModel);
        Entry("ColorProcessing").writeInt(c.colourProcessing, 0);
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(Filter().IsActive(), c.converted);
        EXPECT_EQ(request_->GetPrepareRecord().currentFormat, c.converted ? ibpfRGBx888Packed : ibpfMono8);
        // Mode and output format are compared only for converting cases; the 0 in the other rows
        // is a filler.
        if (c.converted) {
            EXPECT_EQ(Filter().conversionMode, c.mode);
            EXPECT_EQ(Filter().GetOutputFormat(), ibpfRGBx888Packed);
        }
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
        // Without conversion the mosaic has to come through in its own format, and the status says
        // that the stage did not run.
        EXPECT_EQ(request_->GetImageLayout()->GetFormat(), c.converted ? ibpfRGBx888Packed : ibpfMono8);
        EXPECT_EQ(Published(), c.converted ? iprApplied : iprNotActive);
    }
}

TEST_F(BayerStageTest, APresetIsSentWhateverTheUserSetsHold) {
    Device(ibpfMono8, kColourBayer);
    // A gain that must not show up while the preset is selected: the preset's own red gain is 1.0.
    // Once the first user set is selected, the same 3.0 is expected.
    SetEntry(1, "RedGain").writeDouble(3.0, 0);
    Entry("WhiteBalance").writeInt(3, 0);  // DayLight
    ASSERT_EQ(Prepare(), 0);
    double r = 0, g = 0, b = 0;
    Filter().GetGains(&r, &g, &b);
    EXPECT_DOUBLE_EQ(r, 1.0);
    EXPECT_DOUBLE_EQ(g, 1.145);
    EXPECT_DOUBLE_EQ(b, 1.785);
    EXPECT_DOUBLE_EQ(Filter().GetTotalGain(), 1.0);
    EXPECT_DOUBLE_EQ(Filter().GetOffset(), 0.0);
    // A user set sends its own gains.
    Entry("WhiteBalance").writeInt(6, 0);
    // The selection is read at each preparation, so a second Prepare is enough to change the gains
    // of the same filter.
    ASSERT_EQ(Prepare(), 0);
    Filter().GetGains(&r, &g, &b);
    EXPECT_DOUBLE_EQ(r, 3.0);
}

TEST_F(BayerStageTest, ImageProcessingOptimizationDecidesWhetherTheOutputIsGivenBack) {
    Device(ibpfMono8, kColourBayer);
    ASSERT_EQ(Prepare(), 0);
    // Compares the filter's flag with the driver's own answer. The test writes no setting, so it
    // covers the value the fixture starts with.
    EXPECT_EQ(Filter().minimizeMemoryUsage, driver_->ImageBuffersDeleteWhenReleased());
}

// A flat field, the area to measure and what the second set should hold afterwards. The gains are
// checked for failed calibrations too.
struct CalibrationCase {
    const char* name;
    Field field;
    int aoiMode;  // 2 UseAoi with a zero-size area
    int result;
    double red, green, blue;  // the set's gains afterwards
};

void PrintTo(const CalibrationCase& c, std::ostream* out) {
    *out << c.name;
}

class BayerStageCalibration : public BayerStageTest, public testing::WithParamInterface<CalibrationCase> {};

// Calibrating with User2: the switch reads Off at once, the gains that equalise the channel means land in
// the second set and the next image comes out grey.
TEST_P(BayerStageCalibration, TheNextFrameCalibratesTheUserSet) {
    const CalibrationCase& c = GetParam();
    Device(ibpfMono8, kColourBayer, c.field);
    // The user set has to be selected before the calibration is switched on, because the
    // calibration works on the selected set.
    Entry("WhiteBalance").writeInt(7, 0);  // User2
    SetEntry(2, "WBAoiMode").writeInt(c.aoiMode, 0);
    // A width of 0 leaves nothing to average, which is the way this case makes the calibration
    // fail.
    if (c.aoiMode == CFltBayer::wbamUseAoi) {
        const int aoi = childOf(childOf(processing_, "WhiteBalanceSettings-2"), "WBAoi");
        Property(Component(Component(aoi).firstChild()).listEntry(2)).writeInt(0, 0);  // width
    }
    // A start value that tells the outcomes apart: a success replaces it with the computed gain, a
    // result of too dark resets it to 1.0, and a failure leaves it at 1.5.
    SetEntry(2, "RedGain").writeDouble(1.5, 0);
    Entry("WhiteBalanceCalibration").writeInt(1, 0);

    // Prepare consumes the switch and starts the calibration; the measuring itself waits for
    // Execute, so the stage is pending in between.
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(Entry("WhiteBalanceCalibration").readInt(0), 0) << "Off again at once";
    EXPECT_TRUE(Stage().IsCalibrationPending());
    // While pending, the set is not re-read.
    SetEntry(2, "GreenGain").writeDouble(7.0, 0);
    // Prepares the same request again with 7.0 in the store. The filter still has to report 1.0,
    // which shows that the pending calibration keeps the gains it started with.
    ASSERT_EQ(Prepare(), 0);
    double r = 0, g = 0, b = 0;
    Filter().GetGains(&r, &g, &b);
    EXPECT_DOUBLE_EQ(g, 1.0);
    // Puts the stored gain back. A failed calibration does not write the set, so the check for 1.0
    // below would otherwise find 7.0.
    SetEntry(2, "GreenGain").writeDouble(1.0, 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);

    EXPECT_FALSE(Stage().IsCalibrationPending());
    EXPECT_EQ(SetEntry(2, "WBResult").readInt(0), c.result);
    EXPECT_EQ(SetEntry(1, "WBResult").readInt(0), kWBUnknown) << "another set untouched";
    EXPECT_NEAR(SetEntry(2, "RedGain").readDouble(0), c.red, 1e-9);
    EXPECT_NEAR(SetEntry(2, "GreenGain").readDouble(0), c.green, 1e-9);
    EXPECT_NEAR(SetEntry(2, "BlueGain").readDouble(0), c.blue, 1e-9);
    // The other results leave no gains that equalise the channels, so there is no grey image to
    // look for.
    if (c.result != kWBOK)
        return;
    // The next frame with the calibrated gains: grey inside (RGBx888Packed keeps B, G, R, x).
    ASSERT_EQ(Prepare(), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    const CImageLayout2D* image = request_->GetImageLayout();
    ASSERT_EQ(image->GetFormat(), ibpfRGBx888Packed);
    const unsigned char* data = image->GetBuffer()->GetAlignedPointer();
    // The outermost lines and columns are left out, as their pixels lack neighbours on one side.
    // For GreyField, red 64 * 2.0 and blue 32 * 4.0 both give 128, the green value, so all three
    // channels are compared with green.
    for (int y = 1; y < kImageHeight - 1; ++y) {
        for (int x = 1; x < kImageWidth - 1; ++x) {
            const unsigned char* p = data + size_t(y) * size_t(image->GetLinePitch(0)) + 4 * size_t(x);
            EXPECT_EQ(p[0], c.field.green) << x << "," << y;
            EXPECT_EQ(p[1], c.field.green) << x << "," << y;
            EXPECT_EQ(p[2], c.field.green) << x << "," << y;
        }
    }
}

// Green is the reference and each gain is the green mean divided by the channel's own. GreyField
// gives 128 / 64 = 2.0 for red and 128 / 32 = 4.0 for blue; WholeImage gives 1.0 and 128 / 64 =
// 2.0.
INSTANTIATE_TEST_SUITE_P(
    Fields, BayerStageCalibration,
    testing::Values(
        CalibrationCase{"GreyField", {64, 128, 32}, CFltBayer::wbamCentered, kWBOK, 2.0, 1.0, 4.0},
        CalibrationCase{"WholeImage", {128, 128, 64}, CFltBayer::wbamFull, kWBOK, 1.0, 1.0, 2.0},
        // A red mean of 8 asks for a red gain of 16, beyond the limit of 10.
        CalibrationCase{"RedTooWeak", {8, 128, 64}, CFltBayer::wbamCentered, kWBTooDark, 1.0, 1.0, 1.0},
        CalibrationCase{"ZeroSizeArea", {64, 128, 32}, CFltBayer::wbamUseAoi, kWBFailed, 1.5, 1.0, 1.0}),
    [](const testing::TestParamInfo<CalibrationCase>& param) { return std::string(param.param.name); });

// The hidden state is the bit with value 16 in the component's flags; the other bits are ignored.
bool isHidden(int handle) {
    return (Component(handle).flags() & 16) != 0;
}

// Runs without preparing a request: writing a setting is enough to make the change handler run,
// and the flags are read right after it. The steps build on each other, so each one starts from
// the values the earlier ones left.
TEST_F(BayerStageTest, TheHandlerOffersOnlyWhatTheModesMakeMeaningful) {
    driver_->patternDevice->colorModel = kColourBayer;
    const int calibration = childOf(processing_, "WhiteBalanceCalibration");
    const int set1 = childOf(processing_, "WhiteBalanceSettings-1");
    const int set2 = childOf(processing_, "WhiteBalanceSettings-2");
    const int threshold = childOf(processing_, "AdaptiveEdgeSensingPlusSharpenThreshold");

    Entry("WhiteBalance").writeInt(3, 0);  // DayLight
    EXPECT_TRUE(isHidden(calibration)) << "a calibration only with a user set";
    EXPECT_TRUE(isHidden(set1));
    Entry("WhiteBalance").writeInt(7, 0);  // User2
    EXPECT_FALSE(isHidden(calibration));
    EXPECT_FALSE(isHidden(set2));
    EXPECT_TRUE(isHidden(set1));
    EXPECT_TRUE(isHidden(childOf(set2, "WBAoi")));
    // The area is offered only for the mode that uses it, so it appears as soon as the set's mode
    // asks for it.
    Property(childOf(set2, "WBAoiMode")).writeInt(CFltBayer::wbamUseAoi, 0);
    EXPECT_FALSE(isHidden(childOf(set2, "WBAoi")));

    EXPECT_TRUE(isHidden(threshold));
    Entry("BayerConversionMode").writeInt(CFltBayer::cmAdaptiveEdgeSensingPlus, 0);
    EXPECT_FALSE(isHidden(threshold));

    // Raw converts nothing, so even the set and the calibration settings shown a moment ago lose
    // their meaning.
    Entry("ColorProcessing").writeInt(1, 0);  // Raw
    EXPECT_TRUE(isHidden(childOf(processing_, "WhiteBalance")));
    EXPECT_TRUE(isHidden(set2));
    EXPECT_TRUE(isHidden(childOf(processing_, "Filter")));
    Entry("ColorProcessing").writeInt(0, 0);  // Auto on a Bayer device
    EXPECT_FALSE(isHidden(childOf(processing_, "WhiteBalance")));
    // Changing the device's colour model does not run the handler by itself. The next line
    // therefore writes the value the setting already has, and the check relies on the handler
    // running for that write too.
    driver_->patternDevice->colorModel = kMonoDevice;
    Entry("ColorProcessing").writeInt(0, 0);
    EXPECT_TRUE(isHidden(childOf(processing_, "WhiteBalance"))) << "Auto on a mono device converts nothing";
}

}  // namespace
}  // namespace kz::test
