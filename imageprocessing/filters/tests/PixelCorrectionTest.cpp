/*
 * Checks the dark current and flat field filters on small images whose results can be worked out
 * by hand, and checks their pixel loops against 64-bit arithmetic. Tests fill correction_ by a
 * calibration run or directly, then run a filter on an image and compare its samples. The filter
 * is given the address of correction_, so what a calibration leaves there is both what
 * Correction() reads and what a later correction run applies. Image attributes steer the filters:
 * 0 holds the Bayer parity, 1 and 2 the x and y offsets, and 5 marks a single-line layout.
 */
#include "PixelCorrectionTestSupport.h"
#include "driver/DeviceDataBlock.h"
#include "imageprocessing/filters/CFltDarkCurrent.h"
#include "imageprocessing/filters/CFltFlatField.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class PixelCorrectionTest : public RequestFixture {
protected:
    // Runs the filter in a mode on an image and returns the status.
    int Run(CFltPixelCorrectionBase& filter, int mode, CImageLayout2D& image) {
        filter.SetMode(mode);
        filter.SetActive(true);
        int status = -1;
        // The filter has to work in place: Execute must hand back the very image it was given,
        // which is why callers go on to read the samples from their own image.
        EXPECT_EQ(filter.Execute(*driver_, *request_, &image, status), &image);
        return status;
    }
    // One calibration run over the images, first to last, then FinishCalibration.
    void Calibrate(CFltPixelCorrectionBase& filter, const std::vector<TestImage*>& images) {
        for (size_t i = 0; i < images.size(); ++i) {
            // The test for the first image comes before the one for the last, so a run of one
            // image uses modeCalibrateFirst alone. Three images give First, Next, Last.
            const int mode = i == 0                   ? CFltPixelCorrectionBase::modeCalibrateFirst
                             : i + 1 == images.size() ? CFltPixelCorrectionBase::modeCalibrateLast
                                                      : CFltPixelCorrectionBase::modeCalibrateNext;
            // A failed ASSERT leaves only this helper, so FinishCalibration is skipped but the
            // calling test goes on.
            ASSERT_EQ(Run(filter, mode, *images[i]), CFltBase::statusApplied);
        }
        // The list must not be empty, because back() needs an element. The image count passed here
        // is the number of images summed.
        filter.FinishCalibration(*driver_, *images.back(), uint32_t(images.size()));
    }
    // Reads the buffer as one run of width * height values, so it relies on rows of 32-bit values
    // that follow each other without padding.
    std::vector<int32_t> Correction() const {
        std::vector<int32_t> out;
        const auto* row = reinterpret_cast<const int32_t*>(correction_.GetBuffer()->GetAlignedPointer());
        for (int i = 0; i < correction_.GetWidth() * correction_.GetHeight(); ++i)
            out.push_back(row[i]);
        return out;
    }

    CImageLayout2D correction_{ibpfMono32};
};

// Calls the calibration modes one by one instead of through Calibrate, because FinishCalibration
// would turn the sums into offsets before they could be checked.
TEST_F(PixelCorrectionTest, RunOfThreeImagesAveragesRoundingDown) {
    CFltDarkCurrent filter(&correction_);
    auto a = MakeImage(ibpfMono8, 2, 1, {10, 200}), b = MakeImage(ibpfMono8, 2, 1, {11, 201}),
         c = MakeImage(ibpfMono8, 2, 1, {11, 202});
    EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCalibrateFirst, *a), CFltBase::statusApplied);
    EXPECT_EQ(Correction(), (std::vector<int32_t>{10, 200}));
    // The sums live from one image to the next even where the driver releases image buffers for good.
    ASSERT_TRUE(driver_->ImageBuffersDeleteWhenReleased());
    EXPECT_FALSE(correction_.GetBuffer()->IsDeleteWhenReleased());
    Run(filter, CFltPixelCorrectionBase::modeCalibrateNext, *b);
    Run(filter, CFltPixelCorrectionBase::modeCalibrateLast, *c);
    // Until they are averaged, the values are plain sums: 10 + 11 + 11 = 32 and 200 + 201 + 202 =
    // 603.
    EXPECT_EQ(Correction(), (std::vector<int32_t>{32, 603}));
    // 32 / 3 is 10.67 and becomes 10, while 603 / 3 is exactly 201.
    filter.AverageCorrectionLayout(driver_->logWriter(), 3);
    EXPECT_EQ(Correction(), (std::vector<int32_t>{10, 201}));
    // A count of 0 is logged and refused, and the averages from the call before stay as they were.
    filter.AverageCorrectionLayout(driver_->logWriter(), 0);
    EXPECT_EQ(takeLog(),
              "kz::CFltPixelCorrectionBase::AverageCorrectionLayout: Invalid parameter: Calibration end "
              "count 0.\n");
    EXPECT_EQ(Correction(), (std::vector<int32_t>{10, 201}));
}

// The stored correction is the dark sample minus its mean, and correcting subtracts it again. For
// grey data the mean of 10, 12, 14, 16 is 13, so 10 gives -3 and an input of 20 becomes 23. Bayer
// data has a mean for each colour: in the GRBG case the greens 10 and 14 average 12 and give -2
// and 2, while the single red and blue samples equal their own means and give 0.
TEST_F(PixelCorrectionTest, DarkCurrentWorkedValues) {
    struct Case {
        const char* name;
        int parity;  // -1: grey
        std::vector<uint32_t> dark;
        std::vector<int32_t> correction;
        std::vector<uint32_t> input, corrected;
    };
    const Case cases[] = {
        {"grey mean 13", -1, {10, 12, 14, 16}, {-3, -1, 1, 3}, {20, 20, 20, 20}, {23, 21, 19, 17}},
        {"grey clamps", -1, {10, 12, 14, 16}, {-3, -1, 1, 3}, {254, 255, 0, 2}, {255, 255, 0, 0}},
        {"bayer GRBG", 0, {10, 20, 30, 14}, {-2, 0, 0, 2}, {100, 100, 100, 100}, {102, 100, 100, 98}},
        {"bayer RGGB", 1, {20, 10, 14, 30}, {0, -2, 2, 0}, {100, 100, 100, 100}, {100, 102, 98, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFltDarkCurrent filter(&correction_);
        auto dark = MakeImage(ibpfMono8, 2, 2, c.dark);
        // Grey cases leave attribute 0 unset instead of storing -1, since its presence is what
        // tells Bayer data from grey here.
        if (c.parity >= 0)
            dark->SetAttribute(0, c.parity);
        Calibrate(filter, {dark.get()});
        EXPECT_EQ(Correction(), c.correction);
        auto image = MakeImage(ibpfMono8, 2, 2, c.input);
        if (c.parity >= 0)
            image->SetAttribute(0, c.parity);
        EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *image), CFltBase::statusApplied);
        EXPECT_EQ(image->Values(), c.corrected);
    }
}

TEST_F(PixelCorrectionTest, DarkCurrentUsesCorrectionColumnsAtTheImageOffset) {
    CFltDarkCurrent filter(&correction_);
    auto dark = MakeImage(ibpfMono16, 8, 1, {0, 0, 0, 0, 10, 20, 30, 40});
    // The samples add up to 100, and 100 / 8 = 12.5 is rounded down. Columns 4 to 6 therefore hold
    // -2, 8 and 18.
    Calibrate(filter, {dark.get()});  // mean 12
    auto image = MakeImage(ibpfMono16, 3, 1, {1000, 1000, 1000});
    // An x offset of 4 makes image column 0 use correction column 4: 1000 - (-2) = 1002, then 992
    // and 982. Without the offset each sample would become 1012.
    image->SetAttribute(1, 4);
    EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *image), CFltBase::statusApplied);
    EXPECT_EQ(image->Values(), (std::vector<uint32_t>{1002, 992, 982}));
}

// The block starts with four 32-bit words: width, height, format and attribute count. Key and
// value pairs follow, with room for 32 pairs of 8 bytes, so the corrections begin at 16 + 256 =
// 272. Mono8 data is stored in 2 bytes per value and Mono12 data in 4, which gives 280 and 288
// bytes for four pixels.
TEST_F(PixelCorrectionTest, CalibrationBlockHoldsHeaderAttributesAndValuesInTheTagsWidth) {
    struct Case {
        int format;
        uint32_t tag;
        size_t valueBytes;
    };
    for (const Case& c :
         {Case{ibpfMono8, DeviceDataBlock::kTagDead, 2}, Case{ibpfMono12, DeviceDataBlock::kTagBeef, 4}}) {
        SCOPED_TRACE(c.format);
        CFltDarkCurrent filter(&correction_);
        auto dark = MakeImage(c.format, 2, 2, {10, 12, 14, 16});
        dark->SetAttribute(1, 6);
        dark->SetAttribute(2, 3);
        Calibrate(filter, {dark.get()});
        uint64_t size = 0;
        DeviceDataBlock reader(*driver_, c.tag);
        const uint8_t* p = reader.read(CFltDarkCurrent::kBlockNumber, size);
        // Has to stop the test here, because the reads below go through p.
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(size, 272 + 4 * c.valueBytes);
        // Puts a word together with its lowest byte first. The top byte is widened to uint32_t
        // before the shift, since a byte of 128 or more shifted by 24 would not fit a signed int.
        auto word = [&](size_t at) {
            return uint32_t(p[at] | p[at + 1] << 8 | p[at + 2] << 16 | uint32_t(p[at + 3]) << 24);
        };
        EXPECT_EQ(word(0), 2u);
        EXPECT_EQ(word(4), 2u);
        EXPECT_EQ(word(8), uint32_t(ibpfMono32));
        EXPECT_EQ(word(12), 2u);
        // The dark image's offsets 6 and 3 come back as the pairs (1, 6) and (2, 3). The 0 after
        // them is the start of an unused slot.
        EXPECT_EQ((std::vector<uint32_t>{word(16), word(20), word(24), word(28), word(32)}),
                  (std::vector<uint32_t>{1, 6, 2, 3, 0}));
        if (c.valueBytes == 2) {
            EXPECT_EQ(p[272] | p[273] << 8, 0xFFFD);  // the low 16 bits of -3
            EXPECT_EQ(p[278] | p[279] << 8, 3);
        } else {
            EXPECT_EQ(int32_t(word(272)), -3);
            EXPECT_EQ(int32_t(word(284)), 3);
        }
    }
}

TEST_F(PixelCorrectionTest, TooManyAttributesStoreNothing) {
    CFltDarkCurrent filter(&correction_);
    auto dark = MakeImage(ibpfMono8, 2, 1, {1, 2});
    // Runs the calibration step by hand because the extra attributes must be added between the
    // image and FinishCalibration.
    Run(filter, CFltPixelCorrectionBase::modeCalibrateFirst, *dark);
    for (int key = 10; key < 41; ++key)
        correction_.SetAttribute(key, key);  // 31, then 1 and 2: 33
    // Takes out earlier log text, so that the exact comparison below sees only what
    // FinishCalibration writes.
    takeLog();
    filter.FinishCalibration(*driver_, *dark, 1);
    EXPECT_EQ(takeLog(),
              "DarkCurrent: Too many attributes(33) detected while there is only storage space for 32\n");
    uint64_t size = 0;
    EXPECT_EQ(DeviceDataBlock(*driver_, DeviceDataBlock::kTagDead).read(CFltDarkCurrent::kBlockNumber, size),
              nullptr);
}

// A factor is the mean divided by the sample, scaled by 2 to the power of the bit depth and
// rounded down. With a mean of 150, sample 100 gives 150 * 256 / 100 = 384 and sample 200 gives
// 192. Correcting multiplies and shifts back: 200 * 384 >> 8 = 300, clamped to 255. A bright
// sample of 0 cannot be a divisor; in the zero average case it ends up with 256, a factor of 1.0.
// At 16 bits the scale is 65536, so 75 / 50 becomes 98304.
TEST_F(PixelCorrectionTest, FlatFieldWorkedValues) {
    struct Case {
        const char* name;
        int format, parity;
        std::vector<uint32_t> bright;
        std::vector<int32_t> factors;
        uint32_t minimum;  // of the grey calibration; untouched (7) for Bayer data
        std::vector<uint32_t> input, corrected;
    };
    const Case cases[] = {
        {"grey",
         ibpfMono8,
         -1,
         {100, 200, 100, 200},
         {384, 192, 384, 192},
         192,
         {100, 200, 200, 100},
         {150, 150, 255, 75}},
        {"grey zero average",
         ibpfMono8,
         -1,
         {0, 2, 0, 2},
         {256, 128, 256, 128},
         128,
         {1, 1, 1, 1},
         {1, 0, 1, 0}},
        {"bayer GRBG",
         ibpfMono8,
         0,
         {100, 50, 80, 140},
         {307, 256, 256, 219},
         7,
         {100, 50, 80, 140},
         {119, 50, 80, 119}},
        {"16-bit clamp",
         ibpfMono16,
         -1,
         {100, 100, 50, 50},
         {49152, 49152, 98304, 98304},
         49152,
         {65535, 2, 65535, 3},
         {49151, 1, 65535, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFltFlatField filter(&correction_);
        // Starts at a value that none of the grey cases produces, so a Bayer calibration that
        // wrote a minimum would show.
        uint32_t minimum = 7;
        filter.minimumFactorTarget = &minimum;
        auto bright = MakeImage(c.format, 2, 2, c.bright);
        if (c.parity >= 0)
            bright->SetAttribute(0, c.parity);
        Calibrate(filter, {bright.get()});
        EXPECT_EQ(Correction(), c.factors);
        EXPECT_EQ(minimum, c.minimum);
        auto image = MakeImage(c.format, 2, 2, c.input);
        if (c.parity >= 0)
            image->SetAttribute(0, c.parity);
        EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *image), CFltBase::statusApplied);
        EXPECT_EQ(image->Values(), c.corrected);
    }
}

// The corrections' 32-bit loops against 64-bit arithmetic written here, at an odd size and with
// correction values across the whole 32-bit range (offsets near both ends, factors of any size),
// samples with stray bits above the format's depth included; the AVX2 and the plain builds of the loops.
TEST_F(PixelCorrectionTest, CorrectionLoopsMatchWideArithmeticOverTheWholeValueRange) {
    // An odd width leaves a remainder after whole vectors: with eight 32-bit lanes, 131 = 16 * 8 +
    // 3. The last pixels of a row thus test the handling of the tail.
    constexpr int kW = 131, kH = 61;
    struct Case {
        int format;
        uint32_t sampleLimit;
    };
    // The second Mono10 entry draws samples up to 65535, which sets bits above the ten that the
    // format uses.
    const Case cases[] = {{ibpfMono8, 256}, {ibpfMono10, 1024}, {ibpfMono10, 65536}, {ibpfMono16, 65536}};
    const uint32_t edges[] = {0,          1,          255,        256,        65535,
                              65536,      65537,      0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                              0xFFFF0000, 0x00010001, 0x01000000, 0x3FF,      0x400};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.sampleLimit));
        const size_t n = size_t(kW) * kH;
        std::vector<uint32_t> corrections = Noise(n, 0xFFFFFFFFu, 3);
        // Noise shifts its state right by 8 and so stays below 2^24. These edges supply the larger
        // values, including those from 0x80000000 up, which dark current reads as negative
        // offsets.
        for (size_t i = 0; i < n; i += 3)
            corrections[i] = edges[(i / 3) % std::size(edges)];
        for (size_t i = 1; i < n; i += 7)
            corrections[i] = 240 + corrections[i] % 40;  // ordinary factors around 1.0 of 8 bits
        const std::vector<uint32_t> samples = Noise(n, c.sampleLimit, 5);
        for (const auto& [gains, avx2] : {std::pair{false, true}, std::pair{true, true},
                                          std::pair{false, false}, std::pair{true, false}}) {
            SCOPED_TRACE(std::string(gains ? "flat field" : "dark current") + (avx2 ? "" : ", plain build"));
            pixelcorrection::SetAvx2RowsAllowed(avx2);
            // Each pass installs and fills the correction image anew, so no pass depends on what
            // an earlier one left in it.
            correction_.Attributes().clear();
            driver_->InstallBuffer(&correction_, ibpfMono32, kW, kH, false, 0, 0, 0, false);
            std::memcpy(correction_.GetBuffer()->GetAlignedPointer(), corrections.data(), n * 4);
            auto image = MakeImage(c.format, kW, kH, samples);
            const int64_t max = image->GetMaxPixelValue();
            const int depth = image->GetChannelBitDepth(0);
            std::vector<uint32_t> expected(n);
            // 64 bits hold every intermediate result: a 16-bit sample times a 32-bit factor stays
            // below 2^48. Subtracting the offset 0x80000000, read as -2147483648, adds 2147483648,
            // which 32 signed bits could not hold. Clamping comes last, after the shift or the
            // subtraction.
            for (size_t i = 0; i < n; ++i) {
                const int64_t v = gains ? int64_t((uint64_t(samples[i]) * corrections[i]) >> depth)
                                        : int64_t(samples[i]) - int32_t(corrections[i]);
                expected[i] = uint32_t(std::clamp<int64_t>(v, 0, max));
            }
            std::unique_ptr<CFltPixelCorrectionBase> filter;
            if (gains)
                filter = std::make_unique<CFltFlatField>(&correction_);
            else
                filter = std::make_unique<CFltDarkCurrent>(&correction_);
            const int status = Run(*filter, CFltPixelCorrectionBase::modeCorrect, *image);
            // The switch outlives this test, so it is set back before the ASSERT, which could
            // otherwise leave the plain build selected for later tests.
            pixelcorrection::SetAvx2RowsAllowed(true);
            ASSERT_EQ(status, CFltBase::statusApplied);
            EXPECT_EQ(image->Values(), expected);
        }
    }
}

// Pixels are all 10, so each result shows which factor was used: 70 means the seventh. aoiMode 1
// covers the whole image and 2 only the given region, outside which pixels keep their value. A
// region is clipped to the image and mirrored within itself: {2, 1, 9, 9} leaves columns 2 and 3
// of row 1, whose factors 7 and 8 swap places to give 80, 70.
TEST_F(PixelCorrectionTest, FlatFieldRegionsAndMirrors) {
    // Factors 1x, 2x, 3x, 4x in a row, 5x .. 8x in the next (full scale 256).
    struct Case {
        const char* name;
        int aoiMode;
        CorrectionAoi aoi;
        bool reverseX, reverseY;
        int correctionMode;
        std::vector<uint32_t> corrected;
    };
    const Case cases[] = {
        {"full", 1, {}, false, false, 0, {10, 20, 30, 40, 50, 60, 70, 80}},
        {"reverse X", 1, {}, true, false, 0, {40, 30, 20, 10, 80, 70, 60, 50}},
        {"reverse Y", 1, {}, false, true, 0, {50, 60, 70, 80, 10, 20, 30, 40}},
        {"both", 1, {}, true, true, 0, {80, 70, 60, 50, 40, 30, 20, 10}},
        {"left half", 2, {0, 0, 2, 2}, false, false, 0, {10, 20, 10, 10, 50, 60, 10, 10}},
        {"no overlap", 2, {10, 0, 2, 2}, false, false, 0, {10, 10, 10, 10, 10, 10, 10, 10}},
        {"right half mirrored", 2, {2, 1, 9, 9}, true, false, 0, {10, 10, 10, 10, 10, 10, 80, 70}},
        {"mode 1 not built", 1, {}, false, false, 1, {10, 10, 10, 10, 10, 10, 10, 10}},
        {"mode 2", 1, {}, false, false, 2, {10, 10, 10, 10, 10, 10, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        correction_.Attributes().clear();
        driver_->InstallBuffer(&correction_, ibpfMono32, 4, 2, false, 0, 0, 0, false);
        auto* f = reinterpret_cast<uint32_t*>(correction_.GetBuffer()->GetAlignedPointer());
        for (uint32_t i = 0; i < 8; ++i)
            f[i] = 256 * (i + 1);
        CFltFlatField filter(&correction_);
        filter.correctionAoiMode = c.aoiMode;
        filter.correctionAoi = c.aoi;
        filter.reverseX = c.reverseX;
        filter.reverseY = c.reverseY;
        filter.correctionMode = c.correctionMode;
        auto image = MakeImage(ibpfMono8, 4, 2, std::vector<uint32_t>(8, 10));
        // The status is statusApplied in every case, even where no pixel changes, so only the
        // values tell the cases apart.
        EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *image), CFltBase::statusApplied);
        EXPECT_EQ(image->Values(), c.corrected);
    }
}

// An offset of 8 plus 100 columns needs exactly 108. With 107 the last column has no correction
// value, and although the other 99 do, the run fails. An offset of -1 fails because column 0 would
// lie before the first correction value.
TEST_F(PixelCorrectionTest, ImageMustLieInsideTheCorrectionImage) {
    struct Case {
        int correctionWidth, offsetX;
        int status;
    };
    for (const Case& c : {Case{108, 8, CFltBase::statusApplied}, Case{107, 8, CFltBase::statusFailed},
                          Case{108, -1, CFltBase::statusFailed}}) {
        SCOPED_TRACE(c.correctionWidth);
        driver_->InstallBuffer(&correction_, ibpfMono32, c.correctionWidth, 1, false, 0, 0, 0, false);
        // Corrections of 0 keep the buffer's contents defined for the case that does run.
        std::memset(correction_.GetBuffer()->GetAlignedPointer(), 0, correction_.GetSize());
        CFltDarkCurrent filter(&correction_);
        auto image = MakeImage(ibpfMono8, 100, 1, std::vector<uint32_t>(100, 5));
        image->SetAttribute(1, c.offsetX);
        takeLog();
        EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *image), c.status);
        if (c.status == CFltBase::statusFailed) {
            EXPECT_NE(takeLog().find("DarkCurrent: Cannot process data. The ROI of the input image(" +
                                     std::to_string(c.offsetX) +
                                     ", 0(100x1)) does not intersect with the ROI of "
                                     "the correction image(0, 0(" +
                                     std::to_string(c.correctionWidth) + "x1))"),
                      std::string::npos);
        }
    }
}

// The expected samples agree with a right shift by the bit depth minus 1 and a lowest bit set to
// 1: 256 >> 7 = 2 is written as 3, and 4096 >> 11 = 2 as 3 too. For -3 the shift keeps the sign
// and gives -1, whose low 8 bits are 255. The 77 already in the image plays no part.
TEST_F(PixelCorrectionTest, TransmissionWritesShiftedValues) {
    struct Case {
        int format;
        int32_t value;
        uint32_t written;
    };
    for (const Case& c : {Case{ibpfMono8, 256, 3}, Case{ibpfMono8, -3, 255}, Case{ibpfMono12, 4096, 3},
                          Case{ibpfMono12, 100, 1}}) {
        driver_->InstallBuffer(&correction_, ibpfMono32, 1, 1, false, 0, 0, 0, false);
        *reinterpret_cast<int32_t*>(correction_.GetBuffer()->GetAlignedPointer()) = c.value;
        CFltFlatField filter(&correction_);
        auto image = MakeImage(c.format, 1, 1, {77});
        EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeTransmitCorrectionData, *image),
                  CFltBase::statusApplied);
        EXPECT_EQ(image->Get(0, 0), c.written);
    }
}

// Single-line layouts: one stored row (two for Bayer data) serves every image row.
TEST_F(PixelCorrectionTest, SingleLineLayouts) {
    CFltDarkCurrent filter(&correction_);
    auto dark = MakeImage(ibpfMono8, 2, 3, {10, 20, 30, 40, 99, 99});
    dark->SetAttribute(5, 1);
    dark->SetAttribute(0, 0);
    Calibrate(filter, {dark.get()});
    EXPECT_EQ(correction_.GetHeight(), 2);
    // Only the first two rows count. The greens 10 and 40 average 25 and give -15 and 15; the 99s
    // of the third row would have moved every mean.
    EXPECT_EQ(Correction(), (std::vector<int32_t>{-15, 0, 0, 15}));  // G 10 and 40, R 20, B 30
    auto image = MakeImage(ibpfMono8, 2, 4, std::vector<uint32_t>(8, 100));
    image->SetAttribute(5, 1);
    image->SetAttribute(0, 0);
    image->SetAttribute(2, 7);  // the y offset does not move the stored rows
    EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *image), CFltBase::statusApplied);
    // Image rows 2 and 3 use stored rows 0 and 1 again, which keeps the Bayer colours aligned.
    EXPECT_EQ(image->Values(), (std::vector<uint32_t>{115, 100, 100, 85, 115, 100, 100, 85}));
    EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeTransmitCorrectionData, *image),
              CFltBase::statusApplied);

    // Differing flags fail.
    auto plain = MakeImage(ibpfMono8, 2, 2, std::vector<uint32_t>(4, 100));
    EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *plain), CFltBase::statusFailed);
    // A refused image must come back with its samples untouched.
    EXPECT_EQ(plain->Values(), std::vector<uint32_t>(4, 100));
}

// A single-line Bayer image of one row sums that row only; a Bayer image never reads a second stored row
// that a grey single-line calibration did not make.
TEST_F(PixelCorrectionTest, SingleLineBayerRowsStayInsideTheBuffers) {
    CFltDarkCurrent filter(&correction_);
    auto one = MakeImage(ibpfMono8, 2, 1, {10, 20});
    one->SetAttribute(5, 1);
    one->SetAttribute(0, 0);
    Run(filter, CFltPixelCorrectionBase::modeCalibrateFirst, *one);
    // The stored layout still has two rows for Bayer data, and the second stays 0 because the
    // image has no row to add to it. These are sums, as FinishCalibration has not run.
    EXPECT_EQ(Correction(), (std::vector<int32_t>{10, 20, 0, 0}));

    auto grey = MakeImage(ibpfMono8, 2, 1, {10, 20});
    grey->SetAttribute(5, 1);
    Calibrate(filter, {grey.get()});
    // Grey data needs just one stored row, so the Bayer image below, which would take its odd rows
    // from a second one, has to be refused.
    EXPECT_EQ(correction_.GetHeight(), 1);
    auto bayer = MakeImage(ibpfMono8, 2, 2, std::vector<uint32_t>(4, 50));
    bayer->SetAttribute(5, 1);
    bayer->SetAttribute(0, 0);
    EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *bayer), CFltBase::statusFailed);
    EXPECT_EQ(bayer->Values(), std::vector<uint32_t>(4, 50));
}

TEST_F(PixelCorrectionTest, SingleLineFlatFieldMirrorsInsideItsRow) {
    driver_->InstallBuffer(&correction_, ibpfMono32, 6, 1, false, 0, 0, 0, false);
    correction_.SetAttribute(5, 1);
    auto* f = reinterpret_cast<uint32_t*>(correction_.GetBuffer()->GetAlignedPointer());
    for (uint32_t i = 0; i < 6; ++i)
        f[i] = 256 * (i + 1);
    CFltFlatField filter(&correction_);
    filter.reverseX = true;
    filter.reverseY = true;  // no effect on a single-line layout
    // Mode 1 does correct a single-line layout, whereas FlatFieldRegionsAndMirrors expects it to
    // leave a layout of two full rows unchanged.
    filter.correctionMode = 1;
    auto image = MakeImage(ibpfMono8, 3, 2, std::vector<uint32_t>(6, 10));
    image->SetAttribute(5, 1);
    image->SetAttribute(1, 2);  // columns 2 to 4 of the stored row, mirrored
    EXPECT_EQ(Run(filter, CFltPixelCorrectionBase::modeCorrect, *image), CFltBase::statusApplied);
    // The window of columns 2 to 4 holds factors 3, 4, 5 and is mirrored within itself to 5, 4, 3.
    // Mirroring the whole stored row first would give 40, 30, 20 instead. Both image rows use the
    // same stored row.
    EXPECT_EQ(image->Values(), (std::vector<uint32_t>{50, 40, 30, 50, 40, 30}));
}

// The same filter calibrates twice. The first mean is 60001 and the second (4 + 8) / 2 = 6; any
// count left over from the 16-bit samples would pull the second mean away from 6 and change the
// offsets -2 and 2.
TEST_F(PixelCorrectionTest, ACalibrationInMono8AfterOneInMono16UsesOnlyItsOwnBins) {
    CFltDarkCurrent filter(&correction_);
    auto deep = MakeImage(ibpfMono16, 2, 1, {60000, 60002});
    Calibrate(filter, {deep.get()});
    EXPECT_EQ(Correction(), (std::vector<int32_t>{-1, 1}));
    auto flat = MakeImage(ibpfMono8, 2, 1, {4, 8});
    Calibrate(filter, {flat.get()});
    EXPECT_EQ(Correction(), (std::vector<int32_t>{-2, 2}));
}

}  // namespace
}  // namespace kz::test
