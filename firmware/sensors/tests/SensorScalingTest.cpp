// The split of binning and decimation between the sensor and the FPGA, step by step: each of the sensor's
// sixteen rules as a case of requested factors and capability masks, then the FPGA's one kind per direction.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "firmware/sensors/SensorScaling.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace {

using sensortest::OpenedCamera;

// Flattens the six factors in the order the case tables list them, so that one EXPECT_EQ compares
// the whole set and a failure prints both sides.
std::vector<std::uint32_t> asVector(const SensorScalingFactors& f) {
    return {f.sumH, f.sumV, f.averageH, f.averageV, f.discardH, f.discardV};
}

// GoogleTest builds a new fixture, and with it a new camera, for each test, so masks and factors
// do not pass from one test to the next. Within a test the cases share one camera: each case has
// to set the masks and the remaining factors again before it calls a split.
class SensorScaling : public ::testing::Test {
protected:
    // The sensor takes factor 2 for the masks named, nothing else.
    void sensorMasks(std::initializer_list<SensorScalingMask> masks) {
        // Bit n of a mask admits the factor 2^n: 1 admits factor 1 alone, 3 also admits factor 2.
        // Every mask is put back to 1 first, since one left open by the preceding case could let a
        // different rule match.
        for (std::uint32_t& m : open.parameter().scalingCapabilityMasks)
            m = 1;
        for (SensorScalingMask m : masks)
            open.parameter().scalingCapabilityMasks[m] = 3;
    }
    SensorManagerScaling& scaling() { return open.scaling(); }

    OpenedCamera open{nullptr};
};

// SM_SplitScalingSensor reads the request from scaling().remaining, puts the sensor's share in
// scaling().sensor and leaves the rest in remaining. In each case the request is the product,
// factor by factor, of the two results: average 4 x 8 gives 2 x 2 at the sensor and leaves 2 x 4.
TEST_F(SensorScaling, TheSensorsRules) {
    struct Case {
        const char* what;
        SensorScalingFactors request;  // the remaining factors the sensor is offered
        // The list only refers to an array that lives as long as `cases`. The loop therefore takes
        // each case by reference and uses its masks inside this test.
        std::initializer_list<SensorScalingMask> masks;
        // The sensor's share is at most 2 per factor, because sensorMasks() opens no larger one; a
        // request of 8 leaves 4.
        SensorScalingFactors sensor, left;
    };
    // Factors: sum H, sum V, average H, average V, discard H, discard V.
    const Case cases[] = {
        {"1: sum 2 x 2 as a pair before sum H alone",
         {2, 2, 1, 1, 1, 1},
         {kSumHV, kSumH, kSumV},
         {2, 2, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1}},
        {"2: average 2 x 2", {1, 1, 2, 2, 1, 1}, {kAverageHV}, {1, 1, 2, 2, 1, 1}, {1, 1, 1, 1, 1, 1}},
        {"3: discard 2 x 2", {1, 1, 1, 1, 2, 2}, {kDiscardHV}, {1, 1, 1, 1, 2, 2}, {1, 1, 1, 1, 1, 1}},
        {"4: sum H 2 with discard V 2",
         {2, 1, 1, 1, 1, 2},
         {kSumH, kDiscardV},
         {2, 1, 1, 1, 1, 2},
         {1, 1, 1, 1, 1, 1}},
        {"5: discard H 2 with sum V 2",
         {1, 2, 1, 1, 2, 1},
         {kDiscardH, kSumV},
         {1, 2, 1, 1, 2, 1},
         {1, 1, 1, 1, 1, 1}},
        {"6: sum H 2, then sum V of 4",
         {2, 4, 1, 1, 1, 1},
         {kSumH, kSumV, kSumHV},
         {2, 2, 1, 1, 1, 1},
         {1, 2, 1, 1, 1, 1}},
        {"6: sum H 2, then discard V of 4",
         {2, 1, 1, 1, 1, 4},
         {kSumH, kDiscardV},
         {2, 1, 1, 1, 1, 2},
         {1, 1, 1, 1, 1, 2}},
        {"7: sum V 2, then average H of 4",
         {1, 2, 4, 1, 1, 1},
         {kSumV, kAverageH},
         {1, 2, 2, 1, 1, 1},
         {1, 1, 2, 1, 1, 1}},
        {"8: average H 2, then sum V of 4",
         {1, 4, 2, 1, 1, 1},
         {kAverageH, kSumV},
         {1, 2, 2, 1, 1, 1},
         {1, 2, 1, 1, 1, 1}},
        {"9: discard H 2, then discard V of 4",
         {1, 1, 1, 1, 2, 4},
         {kDiscardH, kDiscardV, kDiscardHV},
         {1, 1, 1, 1, 2, 2},
         {1, 1, 1, 1, 1, 2}},
        {"10: discard V 2, then sum H of 4",
         {4, 1, 1, 1, 1, 2},
         {kDiscardV, kSumH},
         {2, 1, 1, 1, 1, 2},
         {2, 1, 1, 1, 1, 1}},
        {"11: sum 4 x 4 as a pair", {4, 4, 1, 1, 1, 1}, {kSumHV}, {2, 2, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1}},
        {"12: average 4 x 8 as a pair",
         {1, 1, 4, 8, 1, 1},
         {kAverageHV},
         {1, 1, 2, 2, 1, 1},
         {1, 1, 2, 4, 1, 1}},
        {"13: discard 8 x 4 as a pair",
         {1, 1, 1, 1, 8, 4},
         {kDiscardHV},
         {1, 1, 1, 1, 2, 2},
         {1, 1, 1, 1, 4, 2}},
        {"14: sum H 4 with discard V 4",
         {4, 1, 1, 1, 1, 4},
         {kSumH, kDiscardV},
         {2, 1, 1, 1, 1, 2},
         {2, 1, 1, 1, 1, 2}},
        {"15: discard H 4 with sum V 4",
         {1, 4, 1, 1, 4, 1},
         {kDiscardH, kSumV},
         {1, 2, 1, 1, 2, 1},
         {1, 2, 1, 1, 2, 1}},
        {"16: sum V 4 alone", {1, 4, 1, 1, 1, 1}, {kSumV}, {1, 2, 1, 1, 1, 1}, {1, 2, 1, 1, 1, 1}},
        {"16: sum H before discard V", {4, 1, 1, 1, 1, 4}, {kSumH}, {2, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 4}},
        {"16: average H 4 alone", {1, 1, 4, 1, 1, 1}, {kAverageH}, {1, 1, 2, 1, 1, 1}, {1, 1, 2, 1, 1, 1}},
        {"16: discard V 8 alone", {1, 1, 1, 1, 1, 8}, {kDiscardV}, {1, 1, 1, 1, 1, 2}, {1, 1, 1, 1, 1, 4}},
        {"no mask: the sensor takes nothing", {4, 4, 2, 2, 2, 2}, {}, {1, 1, 1, 1, 1, 1}, {4, 4, 2, 2, 2, 2}},
        {"average V has no rule of its own",
         {1, 1, 1, 2, 1, 1},
         {kAverageV},
         {1, 1, 1, 1, 1, 1},
         {1, 1, 1, 2, 1, 1}}};
    auto split = open.fn<decltype(SM_SplitScalingSensor)>("SM_SplitScalingSensor");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sensorMasks(c.masks);
        // Overwrites what the preceding split left. scaling().sensor is not reset here, so the
        // split has to start it from ones: the case without masks expects six ones right after a
        // case that ended with discard V at 2.
        scaling().remaining = c.request;
        split(&open.parameter());
        EXPECT_EQ(asVector(c.sensor), asVector(scaling().sensor));
        EXPECT_EQ(asVector(c.left), asVector(scaling().remaining));
    }
}

// The masks would let the first rule take this 2 x 2 sum whole, as the first case of
// TheSensorsRules shows. Only the readout mode and sub mode can therefore be the reason that the
// sensor's share stays at ones and the request stays untouched.
TEST_F(SensorScaling, AReadoutModeThatScalesItselfTakesNothing) {
    sensorMasks({kSumH, kSumV, kSumHV});
    SensorParameter& p = open.parameter();
    p.imxTiming.readoutMode = 2;
    p.imxTiming.readoutSubMode = 1;
    scaling().remaining = {2, 2, 1, 1, 1, 1};
    open.fn<decltype(SM_SplitScalingSensor)>("SM_SplitScalingSensor")(&p);
    EXPECT_EQ((std::vector<std::uint32_t>{1, 1, 1, 1, 1, 1}), asVector(scaling().sensor));
    EXPECT_EQ((std::vector<std::uint32_t>{2, 2, 1, 1, 1, 1}), asVector(scaling().remaining));
    p.imxTiming.readoutMode = 0;
    p.imxTiming.readoutSubMode = 0;
}

// In each direction the first kind with a factor above 1 is the one the FPGA tries, sum before
// average. If its mask lacks that factor, the direction gets nothing and no later kind is tried:
// sum H 32 with average H 2 leaves both in place.
TEST_F(SensorScaling, TheFpgaTakesOneKindPerDirection) {
    struct Case {
        const char* what;
        SensorScalingFactors left;  // what the sensor left
        // With one bit per power of two, 0x1F admits 1, 2, 4, 8 and 16, so 32 is refused; 0x0B
        // admits 1, 2 and 8, so 4 is refused.
        std::uint32_t mask;         // every FPGA mask
        SensorScalingFactors fpga, after;
    };
    const Case cases[] = {
        {"sum H 8, discard V 16", {8, 1, 1, 1, 1, 16}, 0x1F, {8, 1, 1, 1, 1, 16}, {1, 1, 1, 1, 1, 1}},
        {"sum decides before average", {2, 1, 4, 1, 1, 1}, 0x1F, {2, 1, 1, 1, 1, 1}, {1, 1, 4, 1, 1, 1}},
        {"a sum it cannot take stops the direction",
         {32, 1, 2, 1, 1, 1},
         0x1F,
         {1, 1, 1, 1, 1, 1},
         {32, 1, 2, 1, 1, 1}},
        {"a factor missing from the mask", {1, 4, 1, 1, 1, 1}, 0x0B, {1, 1, 1, 1, 1, 1}, {1, 4, 1, 1, 1, 1}},
        {"average V after a sum V of 1", {1, 1, 1, 2, 1, 1}, 0x1F, {1, 1, 1, 2, 1, 1}, {1, 1, 1, 1, 1, 1}}};
    auto split = open.fn<decltype(SM_SplitScalingFpga)>("SM_SplitScalingFpga");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (std::uint32_t& m : scaling().fpgaMasks)
            m = c.mask;
        // The factors go straight to where the sensor's split would have left them, so the
        // sensor's masks play no part here.
        scaling().remaining = c.left;
        split();
        EXPECT_EQ(asVector(c.fpga), asVector(scaling().fpga));
        // A factor the FPGA took becomes 1 here, while one it passed over keeps its value for the
        // caller to see.
        EXPECT_EQ(asVector(c.after), asVector(scaling().remaining));
    }
}

}  // namespace
