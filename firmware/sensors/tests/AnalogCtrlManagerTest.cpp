// White balance, the digital gains and their ranges, on a created camera whose colour filter the test sets
// before the analog control manager initialises again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "firmware/core/Statistics.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/AnalogCtrlManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorUserData.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace {

namespace ana = fw::ana;
namespace reg = fw::reg;
namespace cro = fw::sreg::cro;

// The white-balance multipliers in the core's register image, by channel, in 1/256.
struct Multipliers {
    // All five are 16-bit words as the core takes them: 256 stands for a factor of 1.0, and 65535
    // is the largest, just under 256.
    std::uint16_t control, r, g0, g1, b;
};

// Sets up the sensor kind, drives the ratios through registers or through a made-up statistic, and
// reads the result back as the multipliers stored for the core. Tests that need colour call
// colour() first, because the manager takes the filter into account when it initialises.
class WhiteBalance : public sensortest::CreatedCamera {
protected:
    std::uint8_t* seg(std::uint32_t address) {
        return static_cast<std::uint8_t*>(
            fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(address));
    }
    std::uint32_t& ac(std::uint32_t offset) { return segmentWord(seg(reg::kAcRw), offset); }
    // Reads the stored float straight from the segment, one 4-byte word per selector, while
    // writeRatio() goes through the camera's register write. Comparing the two shows what the
    // firmware kept of a written value.
    float& ratio(std::uint32_t selector) {
        return *reinterpret_cast<float*>(seg(reg::kAcRw) + ana::kBalanceRatio + 4 * selector);
    }
    void writeRatio(std::uint32_t selector, float value) {
        EXPECT_EQ(0u, camera.write(reg::kAcRw + ana::kBalanceRatio + 4 * selector, &value, 4));
    }
    // A Bayer sensor (parity RG); with the record's colour mode 0 the G ratio is offered too.
    void colour(std::uint16_t colorMode) {
        // Both the filter word and the record's colour mode have to be in place before the
        // initialise call below, which decides from them what is offered.
        segmentWord(seg(reg::kCommonReadOnly), cro::kColorFilterA) = 1;
        parameter().sensorInfo.colorMode = colorMode;
        ASSERT_EQ(0u, fn<decltype(AnalogCtrlManagerInitialize)>("AnalogCtrlManagerInitialize")());
    }
    bool offered(std::uint32_t group, std::uint32_t bit) {
        return fn<decltype(CAPS_ReadBit)>("CAPS_ReadBit")(&camera.fw.data<CapsStore>("g_DeviceCapsStore"),
                                                          group, bit) == 1;
    }
    // Finds the user data element that holds the white-balance words and returns them by colour
    // instead of by slot, so the tests do not depend on the Bayer parity.
    Multipliers multipliers() {
        void* found = nullptr;
        EXPECT_EQ(0, fn<decltype(SensorCtrlGetUserDataElement)>("SensorCtrlGetUserDataElement")(
                         static_cast<std::int32_t>(
                             camera.fw.data<std::uint32_t>("g_UserDataElementIndexWhiteBalance")),
                         &found));
        // Five words: the control word first, then one multiplier for each of slots 0 to 3. They
        // stay zero if no element is found.
        std::uint16_t image[5] = {};
        if (found)
            std::memcpy(image, static_cast<SensorCtrlUserDataElement*>(found)->data, sizeof image);
        auto* core = reinterpret_cast<VsWhiteBalanceDevice*>(fn<decltype(video_stream_whitebalance_open)>(
            "video_stream_whitebalance_open")("/dev/video_stream_whitebalance_0"));
        EXPECT_NE(nullptr, core);
        // The slots of R, B and the second G by the Bayer parity; the first G has the one left.
        const std::uint32_t r = core->slot[0], b = core->slot[1], g1 = core->slot[3], g0 = 6 - r - b - g1;
        // The four slots are 0 to 3 and sum to 6, which is how the first green follows from the
        // other three: with R in 0, B in 3 and the second green in 2, it is 6 - 0 - 3 - 2 = 1. The
        // added 1 steps over the control word.
        return {image[0], image[1 + r], image[1 + g0], image[1 + g1], image[1 + b]};
    }
    // Converts a multiplier in 1/10000 to the image's 1/256, cutting the fraction: 18750 gives
    // 480, 12500 gives 320, 10000 gives 256 and 16000 gives 409. The product is formed in 64 bits
    // because it would leave 32 bits from 16777216 on; the cap takes effect from 2560000, a factor
    // of 256.
    static std::uint16_t inImage(std::uint32_t multiplier) {
        return static_cast<std::uint16_t>(
            std::min<std::uint64_t>(std::uint64_t{multiplier} * 256 / 10000, 65535));
    }
    // Hands the white-balance step one statistic directly, without the statistics thread. Only the
    // four means are set; the other fields stay zero.
    void balance(float r, float g1, float g2, float b) {
        StatisticResult s{};
        s.meanR = r;
        s.meanG1 = g1;
        s.meanG2 = g2;
        s.meanB = b;
        fn<decltype(AutoWhiteBalance)>("AutoWhiteBalance")(nullptr, &s);
    }
};

TEST_F(WhiteBalance, RatiosGiveMultipliersWithTheSmallestChannelAtExactly10000) {
    colour(1);
    EXPECT_TRUE(offered(ana::kCapsFeatures8, 26));
    EXPECT_TRUE(offered(ana::kCapsFeatures8, 28));
    EXPECT_FALSE(offered(ana::kCapsRatioSelectorEntries, 2));
    writeRatio(ana::kRatioG, 1.2f);  // not offered: the second G stays at the first's
    writeRatio(ana::kRatioB, 0.8f);
    writeRatio(ana::kRatioR, 1.5f);
    const Multipliers m = multipliers();
    EXPECT_EQ(1u, m.control);
    EXPECT_EQ(inImage(18750), m.r);
    EXPECT_EQ(inImage(12500), m.g0);
    EXPECT_EQ(inImage(12500), m.g1);
    EXPECT_EQ(inImage(10000), m.b);
}

// The same ratios as in the test before, but now the second green follows its own: 1.2 / 0.8 =
// 1.5, or 15000. The first green has no ratio and stays the reference at 1.0 / 0.8 = 1.25.
TEST_F(WhiteBalance, TheGreenRatioCountsWhereItIsOffered) {
    colour(0);
    EXPECT_TRUE(offered(ana::kCapsRatioSelectorEntries, 2));
    writeRatio(ana::kRatioG, 1.2f);
    writeRatio(ana::kRatioB, 0.8f);
    writeRatio(ana::kRatioR, 1.5f);
    const Multipliers m = multipliers();
    EXPECT_EQ(inImage(18750), m.r);
    EXPECT_EQ(inImage(12500), m.g0);
    EXPECT_EQ(inImage(15000), m.g1);
    EXPECT_EQ(inImage(10000), m.b);
}

TEST_F(WhiteBalance, RawRatiosOutsideTheRangeAreClamped) {
    colour(1);
    const float lower = *reinterpret_cast<float*>(seg(reg::kCommonReadOnly) + ana::kBalanceRatioMin);
    const float upper = *reinterpret_cast<float*>(seg(reg::kCommonReadOnly) + ana::kBalanceRatioMax);
    ASSERT_GT(upper, 1.0f);
    // The limits are reciprocal, so a channel can be lowered against the others by the same factor
    // as it can be raised.
    ASSERT_NEAR(1 / upper, lower, 1e-6);
    struct Case {
        const char* what;
        float raw;
        std::uint16_t r, others;
    };
    // At the minimum R is the smallest channel, and the others reach the core's largest factor.
    const Case cases[] = {{"0", 0.0f, inImage(10000), 65535},
                          {"-1", -1.0f, inImage(10000), 65535},
                          {"NaN", std::numeric_limits<float>::quiet_NaN(), inImage(10000), 65535},
                          {"infinity", std::numeric_limits<float>::infinity(), 65535, inImage(10000)}};
    // B equals the fixed greens at 1.0, so one expected value serves for all three channels other
    // than R.
    writeRatio(ana::kRatioB, 1.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // NaN fails every ordered comparison, so a clamp has to treat it on purpose; here it has
        // to land on the minimum, like 0 and -1, while infinity lands on the maximum.
        writeRatio(ana::kRatioR, c.raw);
        const Multipliers m = multipliers();
        EXPECT_EQ(c.r, m.r);
        EXPECT_EQ(c.others, m.g0);
        EXPECT_EQ(c.others, m.g1);
        EXPECT_EQ(c.others, m.b);
    }
}

TEST_F(WhiteBalance, OnceTakesTheMeansRatiosAndEndsOffAlsoAfterADarkFrame) {
    colour(1);
    struct Case {
        const char* what;
        std::uint32_t mode;
        float r, g, b;
        float ratioR, ratioB;
        std::uint32_t modeAfter;
    };
    // The expected ratios are the green mean over the channel's mean: 100 / 62.5 = 1.6 for R and
    // 100 / 80 = 1.25 for B. In the dark frame R has a mean of only 1.0, and both ratios must stay
    // as they were, yet the once mode still ends.
    const Case cases[] = {{"once", ana::kOnce, 62.5f, 100, 80, 1.6f, 1.25f, ana::kOff},
                          {"once on a dark frame", ana::kOnce, 1.0f, 100, 80, 1.0f, 1.0f, ana::kOff},
                          {"once and save", ana::kOnceAndSave, 50, 100, 25, 2.0f, 4.0f, ana::kOff},
                          {"continuous", ana::kContinuous, 62.5f, 100, 80, 1.6f, 1.25f, ana::kContinuous},
                          {"off", ana::kOff, 62.5f, 100, 80, 1.0f, 1.0f, ana::kOff}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both ratios go back to 1.0 before each case; otherwise the dark and off cases, which
        // expect no change, would see the values of the case before.
        writeRatio(ana::kRatioR, 1.0f);
        writeRatio(ana::kRatioB, 1.0f);
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + ana::kBalanceWhiteAuto, c.mode));
        balance(c.r, c.g, c.g, c.b);
        EXPECT_FLOAT_EQ(c.ratioR, ratio(ana::kRatioR));
        EXPECT_FLOAT_EQ(c.ratioB, ratio(ana::kRatioB));
        EXPECT_EQ(c.modeAfter, camera.read32(reg::kAcRw + ana::kBalanceWhiteAuto));
        const Multipliers m = multipliers();
        // No ratio in the table is below 1.0, so green is the smallest channel and each multiplier
        // is simply its ratio times 10000.
        EXPECT_EQ(inImage(static_cast<std::uint32_t>(c.ratioR * 10000)), m.r);
        EXPECT_EQ(inImage(static_cast<std::uint32_t>(c.ratioB * 10000)), m.b);
    }
    // With the G ratio the second green mean is the reference of all three.
    parameter().sensorInfo.colorMode = 0;
    ASSERT_EQ(0u, fn<decltype(AnalogCtrlManagerInitialize)>("AnalogCtrlManagerInitialize")());
    ASSERT_EQ(0u, camera.write32(reg::kAcRw + ana::kBalanceWhiteAuto, ana::kOnce));
    // The means are R 50, first green 80, second green 100 and B 40, which gives 100 / 50 = 2, 100
    // / 80 = 1.25 and 100 / 40 = 2.5.
    balance(50, 80, 100, 40);
    EXPECT_FLOAT_EQ(2.0f, ratio(ana::kRatioR));
    EXPECT_FLOAT_EQ(1.25f, ratio(ana::kRatioG));
    EXPECT_FLOAT_EQ(2.5f, ratio(ana::kRatioB));
}

// colour() is not called here, so the camera keeps the zero filter word it was created with.
// Writing a ratio still succeeds, but every word in the image, the control word included, has to
// stay zero.
TEST_F(WhiteBalance, AMonochromeSensorHasZeroMultipliersAndNoWhiteBalance) {
    ASSERT_EQ(0u, segmentWord(seg(reg::kCommonReadOnly), cro::kColorFilterA));
    writeRatio(ana::kRatioR, 1.5f);
    const Multipliers m = multipliers();
    EXPECT_EQ(0u, m.control);
    EXPECT_EQ(0u, m.r);
    EXPECT_EQ(0u, m.g0);
    EXPECT_EQ(0u, m.g1);
    EXPECT_EQ(0u, m.b);
    for (std::uint32_t bit : {26u, 27u, 28u, 33u})
        EXPECT_FALSE(offered(ana::kCapsFeatures8, bit)) << bit;
    EXPECT_FALSE(offered(ana::kCapsWhiteAutoEntries, 0));
}

// Covers the update function's two triggers one at a time: a new gain, and a changed pre-gain
// beside an equal gain, which must reach the applied copy too.
TEST_F(WhiteBalance, DigitalGainsReachTheAppliedCopyWhenTheyOrThePreGainChange) {
    std::uint8_t* applied = fn<decltype(sensorGetActAcquisitionReg)>("sensorGetActAcquisitionReg")();
    ASSERT_NE(nullptr, applied);
    const auto update = fn<decltype(ANA_UpdateAllDigitalGains)>("ANA_UpdateAllDigitalGains");
    struct Case {
        const char* what;
        std::uint32_t digital, preGain;  // registers before the call
        std::uint32_t setGain;           // the set's DigitalAll
        std::uint32_t appliedDigital, appliedPreGain;
    };
    // The applied copy starts at digital gain 5 and pre-gain 2 in every case.
    const Case cases[] = {{"equal gain, equal pre-gain", 5, 2, 5, 5, 2},
                          {"equal gain, the pre-gain changed", 5, 3, 5, 5, 3},
                          {"another gain", 5, 2, 7, 7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These four words are set directly in memory, not by register writes, so only the update
        // call below can carry anything into the applied copy.
        segmentWord(applied, ana::kGainDigitalAll) = 5;
        segmentWord(applied, fw::sreg::ac::kPreGain) = 2;
        ac(ana::kGainDigitalAll) = c.digital;
        ac(fw::sreg::ac::kPreGain) = c.preGain;
        std::uint32_t gains[17] = {};
        // The set's gains come as an array of words with DigitalAll at index 1; the others are
        // left at zero.
        gains[1] = c.setGain;
        EXPECT_EQ(0, update(gains));
        EXPECT_EQ(c.setGain, ac(ana::kGainDigitalAll));
        EXPECT_EQ(c.appliedDigital, segmentWord(applied, ana::kGainDigitalAll));
        EXPECT_EQ(c.appliedPreGain, segmentWord(applied, fw::sreg::ac::kPreGain));
    }
    // The digital ranges follow the scales.
    std::uint8_t* cr = seg(reg::kCommonReadOnly);
    const auto gainScale = static_cast<std::int32_t>(segmentWord(cr, cro::kGainScale));
    const auto blackScale = static_cast<std::int32_t>(segmentWord(cr, cro::kBlackLevelScale));
    // The minimum is stored as a negative number in an unsigned word, hence the signed casts. A
    // scale of 10 would give limits of -180 and 180.
    EXPECT_EQ(-18 * gainScale, static_cast<std::int32_t>(segmentWord(cr, ana::kGainDigitalMin)));
    EXPECT_EQ(18 * gainScale, static_cast<std::int32_t>(segmentWord(cr, ana::kGainDigitalMax)));
    EXPECT_EQ(-100 * blackScale, static_cast<std::int32_t>(segmentWord(cr, ana::kBlackLevelDigitalMin)));
    EXPECT_EQ(100 * blackScale, static_cast<std::int32_t>(segmentWord(cr, ana::kBlackLevelDigitalMax)));
    // With a scale of zero the gain limits above would match on zeros alone.
    EXPECT_NE(0, gainScale);
    // The black level reaches the applied copy on the next write.
    ASSERT_EQ(0u, camera.write32(reg::kAcRw + ana::kBlackLevelDigitalAll, 40));
    EXPECT_EQ(40u, segmentWord(applied, ana::kBlackLevelDigitalAll));
}

}  // namespace
