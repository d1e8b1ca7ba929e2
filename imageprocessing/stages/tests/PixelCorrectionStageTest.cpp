/*
 * Runs calibration and correction of the dark-current and flat-field stages through a whole driver
 * chain and compares the results with values computed here from the device's known pattern. A test
 * writes settings into the base setting, then sends requests through prepare, buffer setup and
 * execute; the last calibration frame leaves a data block in the device's storage. Update()
 * reloads that block into the correction image, and later frames are corrected from it. The reload
 * tests write blocks by hand to check which headers are accepted and how 16-bit values are
 * widened.
 */
#include "driver/DeviceDataBlock.h"
#include "foundation/DebugOutput.h"
#include "foundation/Property.h"
#include "imageprocessing/filters/CFltPixelCorrectionBase.h"
#include "imageprocessing/stages/CPixelCorrectionFunc.h"
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kz::test {
namespace {

// The dark-current and flat-field stages in the driver's chain, fed the device's pattern (Mono8 13 x 7,
// Bayer parity 2).
class PixelCorrectionStageTest : public PipelineFixture {
protected:
    // The cast is unchecked, so the id has to be foiDarkCurrent or foiFlatField.
    CPixelCorrectionFunc& Stage(int id) {
        return static_cast<CPixelCorrectionFunc&>(*driver_->GetFuncObject(id));
    }
    static const char* ListName(int id) {
        return id == foiDarkCurrent ? "DarkCurrentFilter" : "FlatFieldFilter";
    }
    int Entry(int id, const char* name) {
        return childOf(childOf(childOf(driver_->GetBaseSetting(), "ImageProcessing"), ListName(id)), name);
    }
    void Write(int id, const char* name, int value) { Property(Entry(id, name)).writeInt(value, 0); }
    int Read(int id, const char* name) { return Property(Entry(id, name)).readInt(0); }
    // Does only the prepare half of Run(), so a test can look at filter state, settings and
    // storage before the frame is captured. ExecutePrepared() then finishes the same request.
    int StateAfterPrepare(int id) {
        EXPECT_EQ(Prepare(), 0);
        return CPixelCorrectionFunc::FilterStateOf(Stage(id).GetData(request_->GetRequestNr()));
    }
    // Needs a successful Prepare() before it. A failing ASSERT here leaves just this helper; the
    // calling test goes on.
    void ExecutePrepared() {
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    }
    // Copies kImageBytes bytes, one per pixel, so it suits 8-bit images only.
    std::vector<uint8_t> Image() const {
        const CImageLayout2D* image = request_->GetImageLayout();
        return Bytes(image->GetBuffer()->GetAlignedPointer());
    }
    // The correction image holds 32-bit values whatever width the stored block used, hence the
    // factor 4 below. Negative offsets come back as their two's complement, for example -3 as
    // 0xFFFFFFFD.
    std::vector<uint32_t> CorrectionValues(int id) {
        CImageLayout2D& correction = Stage(id).GetCorrectionImage();
        std::vector<uint32_t> out(size_t(correction.GetWidth()) * size_t(correction.GetHeight()));
        // With a width or height of zero the buffer is not touched at all.
        if (!out.empty())
            std::memcpy(out.data(), correction.GetBuffer()->GetAlignedPointer(), out.size() * 4);
        return out;
    }
    // Stores the values as a block of the older tag (16-bit values, no header) and reloads it.
    void ReloadAsOlderTag(int id, const std::vector<uint32_t>& values) {
        std::vector<uint8_t> payload;
        // Low byte first, with the upper 16 bits dropped: -3 (0xFFFFFFFD) is stored as FD FF, and
        // the reload has to restore the sign.
        for (uint32_t v : values) {
            payload.push_back(uint8_t(v));
            payload.push_back(uint8_t(v >> 8));
        }
        DeviceDataBlock(*driver_, DeviceDataBlock::kTagPlain)
            .write(Stage(id).GetStoredDataEntry(), payload.data(), payload.size());
        Stage(id).Update();
    }
    // Colour of pixel i of the pattern: G (indices 0 and 3), R, B.
    static int Colour(size_t i) {
        // The colour follows from x and y, not from i alone, because the width of 13 is odd and
        // the parity of i flips from row to row. With parity 2, pixel (0,0) gives index 2 (B),
        // (1,0) gives 3 (G), (0,1) gives 0 (G) and (1,1) gives 1 (R).
        const int x = int(i % kImageWidth), y = int(i / kImageWidth);
        const int index = kBayerParity ^ (x & 1) ^ (2 * (y & 1));
        return index == 3 ? 0 : index;
    }
    // One mean per colour, truncated by integer division; the expected offsets and gains depend on
    // that rounding. In the 13 x 7 image G has 45 pixels, R 18 and B 28, so no count is zero.
    static std::array<uint64_t, 3> PatternMeans() {
        uint64_t sums[3] = {}, counts[3] = {};
        for (size_t i = 0; i < kImageBytes; ++i) {
            sums[Colour(i)] += pattern(i);
            ++counts[Colour(i)];
        }
        return {sums[0] / counts[0], sums[1] / counts[1], sums[2] / counts[2]};
    }
};

TEST_F(PixelCorrectionStageTest, CalibrationRunStatesAndTheBlockOfTheLastImage) {
    struct Case {
        int id, count;
        std::vector<int> states;
    };
    // The expected filter state for each frame of a run. A run of one frame shows the state of a
    // first frame (5), not that of a last one (4).
    const Case cases[] = {
        {foiDarkCurrent, 1, {5}},
        {foiDarkCurrent, 2, {5, 4}},
        {foiFlatField, 5, {5, 2, 2, 2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        const int entry = Stage(c.id).GetStoredDataEntry();
        // Empties the storage, so that the size checks below do not see the block of the preceding
        // case.
        driver_->WriteDeviceSpecificData(entry, nullptr, 0);
        Write(c.id, "CalibrationImageCount", c.count);
        Write(c.id, "Mode", 2);
        // Mode already falls back to 0 while the last frame is being prepared, yet the block
        // appears only once that frame has executed. That is why the size is still 0 after each
        // prepare.
        for (size_t k = 0; k < c.states.size(); ++k) {
            EXPECT_EQ(StateAfterPrepare(c.id), c.states[k]);
            EXPECT_TRUE(request_->GetPrepareRecord().intermediateBuffer);
            EXPECT_EQ(Read(c.id, "Mode"), k + 1 == c.states.size() ? 0 : 2);
            EXPECT_EQ(driver_->GetDeviceSpecificDataSize(entry), 0u);
            ExecutePrepared();
        }
        // Mono8: tag "DAED", 272 bytes of header, 16-bit values.
        EXPECT_EQ(driver_->GetDeviceSpecificDataSize(entry), 8 + 272 + 2 * kImageBytes);
        uint64_t size = 0;
        // Built with tag 0, so the tag checked below must have come from the stored block.
        DeviceDataBlock block(*driver_, 0);
        ASSERT_NE(block.read(entry, size), nullptr);
        EXPECT_EQ(block.tag(), DeviceDataBlock::kTagDead);
        // -1 means that no calibration is running.
        EXPECT_EQ(Stage(c.id).GetRemainingCalibrationImages(), -1);
        // Off: inactive filter, state 0.
        EXPECT_EQ(StateAfterPrepare(c.id), 0);
    }
}

TEST_F(PixelCorrectionStageTest, DarkFramesGiveOffsetsThatCorrectALaterFrame) {
    Write(foiDarkCurrent, "CalibrationImageCount", 3);
    Write(foiDarkCurrent, "Mode", 2);
    // All three frames are the same, so their average is the pattern itself. Mode returns to 0
    // after the last one, which is why correction has to be switched on explicitly below.
    for (int k = 0; k < 3; ++k)
        Run();
    const std::array<uint64_t, 3> means = PatternMeans();
    std::vector<uint32_t> offsets(kImageBytes);
    std::vector<uint8_t> corrected(kImageBytes);
    for (size_t i = 0; i < kImageBytes; ++i) {
        // Pixel 0 is B with value 3 and the B mean is 116, so its offset is -113 and the corrected
        // value is 3 + 113 = 116. Subtracting the offset brings every pixel to the mean of its
        // colour.
        const int32_t offset = int32_t(pattern(i)) - int32_t(means[size_t(Colour(i))]);
        offsets[i] = uint32_t(offset);
        corrected[i] = uint8_t(std::clamp<int32_t>(int32_t(pattern(i)) - offset, 0, 255));
    }
    EXPECT_EQ(CorrectionValues(foiDarkCurrent), offsets);
    Write(foiDarkCurrent, "Mode", 1);
    Run();
    EXPECT_EQ(Image(), corrected);

    // A reload from the stored block gives the same offsets, negative ones included.
    Stage(foiDarkCurrent).Shutdown();
    // Update() has to bring the attributes back from the stored block.
    Stage(foiDarkCurrent).GetCorrectionImage().Attributes().clear();
    Stage(foiDarkCurrent).Update();
    EXPECT_EQ(CorrectionValues(foiDarkCurrent), offsets);
    Run();
    EXPECT_EQ(Image(), corrected);

    // A block of an older tag with the same 16-bit values corrects an image of the stored size alike.
    ReloadAsOlderTag(foiDarkCurrent, offsets);
    Run();
    EXPECT_EQ(Image(), corrected);
}

TEST_F(PixelCorrectionStageTest, FlatFieldFramesGiveGainsThatCorrectALaterFrame) {
    Write(foiFlatField, "CalibrationImageCount", 2);
    Write(foiFlatField, "Mode", 2);
    Run();
    Run();
    const std::array<uint64_t, 3> means = PatternMeans();
    std::vector<uint32_t> factors(kImageBytes);
    std::vector<uint8_t> corrected(kImageBytes), mirrored(kImageBytes);
    // Gains are fixed-point with 256 as 1.0: pixel 0 gets 256 * 116 / 3 = 9898. The smallest
    // pattern value in the image is 2, so there is no division by zero and each gain fits the 16
    // bits of a stored value.
    for (size_t i = 0; i < kImageBytes; ++i)
        factors[i] = uint32_t(256 * means[size_t(Colour(i))] / pattern(i));
    // A second loop, because the mirrored case reads gains further along the row, which must
    // already be computed.
    for (size_t i = 0; i < kImageBytes; ++i) {
        // Truncating twice can land just below the mean: 3 * 9898 >> 8 is 115, not 116.
        corrected[i] = uint8_t(std::min<uint32_t>(255, (pattern(i) * factors[i]) >> 8));
        const size_t x = i % kImageWidth, y = i / kImageWidth;
        // Only the gains are mirrored within the row, not the image: pixel 0 takes the gain of
        // pixel 12.
        const size_t m = y * kImageWidth + (kImageWidth - 1 - x);
        mirrored[i] = uint8_t(std::min<uint32_t>(255, (pattern(i) * factors[m]) >> 8));
    }
    EXPECT_EQ(CorrectionValues(foiFlatField), factors);
    Write(foiFlatField, "Mode", 1);
    Run();
    EXPECT_EQ(Image(), corrected);
    ReloadAsOlderTag(foiFlatField, factors);
    Run();
    EXPECT_EQ(Image(), corrected);
    // The settings reach the filter with every request.
    Write(foiFlatField, "CorrectionModeReverseX", 1);
    Run();
    EXPECT_EQ(Image(), mirrored);
    Write(foiFlatField, "CorrectionModeReverseX", 0);
    Write(foiFlatField, "CorrectionAoiMode", 2);
    // X = 100 lies beyond the 13-pixel width, and the frame is expected to come out uncorrected.
    Property(childOf(Entry(foiFlatField, "CorrectionAOI"), "X")).writeInt(100, 0);
    Run();
    EXPECT_EQ(Image(), Expected(pattern));
}

// Both tags come back by reload: 16-bit values after 8-bit images, 32-bit values after deeper ones.
TEST_F(PixelCorrectionStageTest, ReloadRestoresTheCalibrationOfEitherTag) {
    struct Case {
        int id, format;
        uint32_t tag;
    };
    for (const Case& c : {Case{foiDarkCurrent, ibpfMono8, DeviceDataBlock::kTagDead},
                          Case{foiDarkCurrent, ibpfMono16, DeviceDataBlock::kTagBeef},
                          Case{foiFlatField, ibpfMono16, DeviceDataBlock::kTagBeef}}) {
        SCOPED_TRACE(c.format);
        driver_->patternDevice->format = c.format;
        Write(c.id, "CalibrationImageCount", 2);
        Write(c.id, "Mode", 2);
        Run();
        Run();
        uint64_t size = 0;
        DeviceDataBlock block(*driver_, 0);
        ASSERT_NE(block.read(Stage(c.id).GetStoredDataEntry(), size), nullptr);
        EXPECT_EQ(block.tag(), c.tag);
        // Compared with themselves across the reload, since PatternMeans() describes 8-bit pixels
        // and does not apply to Mono16.
        const std::vector<uint32_t> values = CorrectionValues(c.id);
        // A copy, not a reference: the stage's own attributes are cleared before the comparison.
        const auto attributes = Stage(c.id).GetCorrectionImage().Attributes();
        Stage(c.id).Shutdown();
        Stage(c.id).GetCorrectionImage().Attributes().clear();
        Stage(c.id).Update();
        EXPECT_EQ(CorrectionValues(c.id), values);
        EXPECT_EQ(Stage(c.id).GetCorrectionImage().Attributes(), attributes);
    }
}

// A stored block is outside input: a header that promises more than the block holds is refused.
TEST_F(PixelCorrectionStageTest, ReloadRefusesABlockThatDoesNotMatchItsHeader) {
    CPixelCorrectionFunc& stage = Stage(foiFlatField);
    struct Case {
        const char* name;
        uint32_t width, height, format, attributes;
        size_t blockSize;
        const char* failedCheck;  // null: accepted
    };
    // The value bytes must match width * height * 2 exactly: 2 x 2 needs 8 bytes, so both 100 x
    // 100 (20000) and 1 x 2 (4) are refused.
    const Case cases[] = {
        {"fits", 2, 2, 11, 0, 272 + 8, nullptr},
        {"shorter than the header", 2, 2, 11, 0, 271, "271 bytes, shorter than the header"},
        {"larger than the block", 100, 100, 11, 0, 272 + 8, "8 value bytes for 100x100 values"},
        {"fewer values than the block", 1, 2, 11, 0, 272 + 8, "8 value bytes for 1x2 values"},
        {"huge", 0xFFFFFFFF, 0xFFFFFFFF, 11, 0, 272 + 8, "size 4294967295x4294967295 out of range"},
        // 0x20000001 x 4 x 2 bytes is 8 modulo 2^32.
        {"wraps in 32 bits", 0x20000001, 4, 11, 0, 272 + 8, "8 value bytes for 536870913x4 values"},
        {"not Mono32", 2, 2, 1, 0, 272 + 8, "format 1 instead of Mono32"},
        {"too many attributes", 2, 2, 11, 33, 272 + 8, "33 attributes, at most 32 fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A valid calibration first: a refused block leaves it as it is.
        std::vector<uint8_t> payload(272 + 8, 0);
        // Writes a 32-bit header field, low byte first. Width is at 0, height at 4, format at 8
        // and the attribute count at 12; the values start at 272.
        auto put = [&](size_t at, uint32_t v) {
            for (int b = 0; b < 4; ++b)
                payload[at + size_t(b)] = uint8_t(v >> (8 * b));
        };
        put(0, 2);
        put(4, 2);
        put(8, 11);
        for (uint32_t i = 0; i < 4; ++i)
            payload[272 + 2 * i] = uint8_t(20 + i);
        DeviceDataBlock(*driver_, DeviceDataBlock::kTagDead)
            .write(stage.GetStoredDataEntry(), payload.data(), payload.size());
        stage.Update();
        ASSERT_EQ(CorrectionValues(foiFlatField), (std::vector<uint32_t>{20, 21, 22, 23}));

        put(0, c.width);
        put(4, c.height);
        put(8, c.format);
        put(12, c.attributes);
        // Values other than the 20 to 23 loaded before, so the correction image shows which of the
        // two blocks is in effect.
        for (uint32_t i = 0; i < 4; ++i)
            payload[272 + 2 * i] = uint8_t(10 + i);
        // Resized last, because the writes above need all 280 bytes; 271 cuts off the values and
        // the last header byte.
        payload.resize(c.blockSize);
        DeviceDataBlock(*driver_, DeviceDataBlock::kTagDead)
            .write(stage.GetStoredDataEntry(), payload.data(), payload.size());
        // Created after the valid block was loaded, so the log searched below belongs to the
        // second Update().
        DebugOutputCapture debug;
        stage.Update();
        const std::string log = debug.text();
        if (c.failedCheck == nullptr) {
            EXPECT_EQ(CorrectionValues(foiFlatField), (std::vector<uint32_t>{10, 11, 12, 13}));
            EXPECT_EQ(log.find("Invalid calibration data block"), std::string::npos);
        } else {
            EXPECT_EQ(CorrectionValues(foiFlatField), (std::vector<uint32_t>{20, 21, 22, 23}));
            // The message is matched word for word, including the template arguments in the class
            // name, so rewording the log breaks this test.
            EXPECT_NE(log.find("kz::CPixelCorrectionFunc<class kz::CFltFlatField,unsigned short,unsigned "
                               "int>::Update of FlatFieldFilter: ERROR! Invalid calibration data block(" +
                               std::string(c.failedCheck)),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("), not loaded.\n"), std::string::npos);
        }
    }
    // A block of the older tags holds 16-bit values only: sign-extended for dark current.
    const uint8_t legacy[] = {0xFD, 0xFF, 0x03, 0x00};
    // The bytes FD FF read as 0xFFFD: -3 as a signed dark-current offset, but 65533 as an unsigned
    // flat-field gain.
    for (int id : {foiDarkCurrent, foiFlatField}) {
        DeviceDataBlock(*driver_, DeviceDataBlock::kTagPlain)
            .write(Stage(id).GetStoredDataEntry(), legacy, 4);
        Stage(id).Update();
        // A block without a header brings no width and height, so the values are read straight
        // from the buffer rather than counted by CorrectionValues().
        const auto* values = reinterpret_cast<const uint32_t*>(
            Stage(id).GetCorrectionImage().GetBuffer()->GetAlignedPointer());
        EXPECT_EQ(values[0], id == foiDarkCurrent ? 0xFFFFFFFDu : 0xFFFDu);
        EXPECT_EQ(values[1], 3u);
    }
}

TEST_F(PixelCorrectionStageTest, CalibrationOfAnUnsupportedFormatFails) {
    driver_->patternDevice->format = kzKESTO::acquire::ibpfRGBx888Packed;
    Write(foiDarkCurrent, "Mode", 2);
    // The format is rejected during prepare, before any buffer is set up, and no calibration stays
    // pending.
    EXPECT_EQ(Prepare(), -2108);
    EXPECT_EQ(Stage(foiDarkCurrent).GetRemainingCalibrationImages(), -1);
}

}  // namespace
}  // namespace kz::test
