// The IMX183 and IMX226 driver on the simulated sensor over the 16-bit SPI frames, and cameras that open as one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/Imx183.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxRollingTestSupport.h"
#include "firmware/sensors/tests/ImxTestSupport.h"
#include "platform/win32/DebugOutput.h"

namespace {

using kz::sim::ImxSensor;
namespace sreg = fw::sreg;
namespace ssim = kz::sim::sensorreg;
// These codes equal the first byte of the two opening records further down, and the driver
// functions pick their tables and limits by them.
constexpr std::uint16_t kImx226 = 70, kImx183 = 71;
constexpr std::uint32_t kGlobalReset = 1;

// The two sizes are the ones the opened cameras report as sensor width and height. The closing 34
// and 35 equal the blank rows the window test expects without binning.
constexpr imxtest::RollingSensor kImx183Sensor{kImxAccessWide, kImx183, 5544, 3692, 72000, 18, 34};
constexpr imxtest::RollingSensor kImx226Sensor{kImxAccessWide, kImx226, 4072, 3044, 72000, 18, 35};

// Fixture for calling single driver functions: fn() looks a function up by name, a test writes the
// parameters and registers it depends on, and the result is read from the return value or the
// simulated sensor's registers. No full camera configuration runs between those steps, so each
// test sets what it needs itself.
class Imx183Test : public imxtest::RollingSensorCamera {
protected:
    Imx183Test() : RollingSensorCamera(kImx183Sensor) {}
    void SetUp() override {
        RollingSensorCamera::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so without this check the
        // lines below would go on to touch a camera that is not set up.
        if (HasFatalFailure())
            return;
        // Twelve bits on four lanes is the starting point of each test. Tests that change the type
        // or the scaling rely on it, as the 12-bit cases of the additional registers show.
        parameter().adcBitDepth = 12;
        parameter().lvdsLanes = 4;
    }
    // Any other type code takes the IMX226's geometry.
    void use(std::uint32_t type) {
        // The geometry is chosen first and the type code overwritten afterwards, so use(65) gives
        // a camera of the IMX226's size with a type the driver has no table entry for. Several
        // tests use that to reach the fallback results.
        imxtest::RollingSensor s = type == kImx183 ? kImx183Sensor : kImx226Sensor;
        s.type = static_cast<std::uint16_t>(type);
        RollingSensorCamera::use(s);
    }
    // Both axes get the same factor. Binning stands for summing and averaging for decimation at
    // the sensor, and a test sets one of them to 2 while the other stays 1.
    void scaling(std::uint32_t binning, std::uint32_t averaging) {
        SensorParameter& p = parameter();
        p.binningHorizontalAtSensor = p.binningVerticalAtSensor = binning;
        p.decimationHorizontalAtSensor = p.decimationVerticalAtSensor = averaging;
    }
    // Registers 4 to 7 together select the read-out mode, so they are compared as one list; for
    // example {0, 1, 0, 0} is the unbinned 10-bit mode of the IMX183.
    std::vector<std::uint32_t> readoutMode() { return {reg(4), reg(5), reg(6), reg(7)}; }
    // Reads a variable of the firmware by its name, here the counts of the sequencer's break and
    // ready signals.
    std::uint32_t counter(const char* name) { return camera.fw.data<std::uint32_t>(name); }
};

// A line length exists for four and ten lanes. Eight lanes or an unknown type such as 65 give
// 0xFFFFFFFF instead of a usable length. Summing and averaging both select the short binned line:
// on four lanes the IMX183 falls from 1820 to 915 at 10 bits, and from 2190 to 915 at 12 bits.
TEST_F(Imx183Test, LineLengthByTypeLanesDepthAndBinning) {
    struct Case {
        std::uint32_t type, lanes, depth, binning, averaging, hmax;
    } cases[] = {
        {kImx226, 4, 10, 1, 1, 1465}, {kImx226, 4, 12, 1, 1, 1650}, {kImx226, 10, 10, 1, 1, 585},
        {kImx226, 10, 12, 1, 1, 660}, {kImx183, 4, 10, 1, 1, 1820}, {kImx183, 4, 12, 1, 1, 2190},
        {kImx183, 4, 10, 2, 1, 915},  {kImx183, 4, 12, 1, 2, 915},  {kImx183, 10, 10, 1, 1, 730},
        {kImx183, 10, 12, 1, 1, 876}, {kImx183, 10, 10, 2, 1, 365}, {kImx183, 10, 12, 2, 1, 366},
        {kImx183, 8, 12, 1, 1, 0xFFFFFFFF}, {kImx226, 8, 10, 1, 1, 0xFFFFFFFF}, {65, 4, 12, 1, 1, 0xFFFFFFFF},
    };
    auto hmax = fn<decltype(IMX183GetHMaxSetting)>("IMX183GetHMaxSetting");
    for (const Case& c : cases) {
        use(c.type);
        parameter().lvdsLanes = c.lanes;
        parameter().adcBitDepth = c.depth;
        scaling(c.binning, c.averaging);
        EXPECT_EQ(c.hmax, hmax()) << c.type << ": " << c.lanes << " lanes, " << c.depth << " bit, " << c.binning
                                  << "/" << c.averaging;
    }
}

// Kind 1 depends on the read-out: 18 rows, 16 when reversed on four lanes, 4 when also binned.
// Kinds 2, 3 and 6 return the stored blank rows, here 24, and kind 5 adds to them by shutter mode:
// 25 in modes 0 and 4, 35 in mode 1, and 0 in mode 2. Kinds 0 and 7 give 0.
TEST_F(Imx183Test, BlackAndBlankRowsByKind) {
    auto rows = fn<decltype(IMX183GetBlackOrBlankRows)>("IMX183GetBlackOrBlankRows");
    struct Case {
        std::uint32_t kind, lanes, reverseY, binning, mode, rows;
    } cases[] = {
        {1, 4, 0, 1, 0, 18}, {1, 4, 1, 1, 0, 16}, {1, 10, 1, 1, 0, 18}, {1, 4, 1, 2, 0, 4}, {2, 4, 0, 1, 0, 24},
        {3, 4, 0, 1, 0, 24}, {6, 4, 0, 1, 0, 24}, {4, 4, 1, 2, 0, 18}, {5, 4, 0, 1, 0, 25}, {5, 4, 0, 1, 4, 25},
        {5, 4, 0, 1, 1, 35}, {5, 4, 0, 1, 2, 0},  {0, 4, 0, 1, 0, 0},  {7, 4, 0, 1, 1, 0},
    };
    // A value unlike the 18, 16 and 4 of the other kinds, so a result of 24 or 25 can be traced to
    // this field.
    parameter().imxTiming.blankRows = 24;
    for (const Case& c : cases) {
        parameter().lvdsLanes = c.lanes;
        segmentWord(ctrl.ifcRw, sreg::ifc::kReverseY) = c.reverseY;
        scaling(c.binning, 1);
        ac(fw::reg::ac::kShutterMode) = c.mode;
        EXPECT_EQ(c.rows, rows(c.kind)) << "kind " << c.kind << ", " << c.lanes << " lanes, mode " << c.mode;
    }
}

// Below 500000 microseconds the floor depends on the type: 170 for the IMX226, 130 for the IMX183,
// 100 for any other. From 500000 on the floor is 100 for both, so 150 passes unchanged on the
// IMX226. From 1000000 on the second argument, 3000, is returned whatever rate was asked for. The
// cases sit on both sides of each border.
TEST_F(Imx183Test, FrameRateCheckFloorsByTypeAndExposure) {
    auto check = fn<decltype(IMX183CheckNewFrameRate)>("IMX183CheckNewFrameRate");
    struct Case {
        std::uint32_t type, exposure, rate, result;
    } cases[] = {
        {kImx226, 10000, 50, 170}, {kImx183, 10000, 50, 130},   {65, 10000, 50, 100},
        {kImx183, 499999, 120, 130}, {kImx183, 500000, 50, 100}, {kImx226, 999999, 150, 150},
        {kImx183, 1000000, 50, 3000}, {kImx226, 2000000, 500, 3000}, {kImx183, 10000, 2200, 2200},
    };
    for (const Case& c : cases) {
        use(c.type);
        parameter().exposureTime = c.exposure;
        EXPECT_EQ(c.result, check(c.rate, 3000)) << c.type << "/" << c.exposure;
    }
}

// The expected codes fit 2048 * (1 - 10^(-dB / 20)) rounded up: 12 dB gives 1533.6 and so 1534.
// Above 27 dB the code stays at 1957.
TEST_F(Imx183Test, GainCodesAndTheImx226AnalogSetting) {
    // With this scale a gain value counts thousandths of a decibel, so 12000 means 12 dB.
    readOnly(sreg::cro::kGainScale) = 1000;
    auto gain183 = fn<decltype(IMX183SetGain)>("IMX183SetGain");
    const std::pair<std::int32_t, std::uint32_t> codes[] = {{0, 0}, {12000, 1534}, {27000, 1957}, {40000, 1957},
                                                            {-3000, 0}};
    for (const auto& [value, code] : codes) {
        // The cast sends -3000 as a huge unsigned number. The expected code 0 shows that the
        // driver takes it as signed; read as unsigned it would end at the upper limit, 1957.
        gain183(static_cast<std::uint32_t>(value));
        EXPECT_EQ(code, reg(0x0009, 2)) << value;
    }
    use(kImx226);
    auto gain226 = fn<decltype(IMX226SetGain)>("IMX226SetGain");
    struct Case {
        std::uint32_t depth, gain, code, analog;
    } cases[] = {
        {10, 5820, 1001, 32}, {12, 5820, 1001, 60}, {10, 0, 0, 30}, {10, 27000, 1957, 47}, {10, 12000, 1534, 39},
    };
    // The IMX226 takes the same gain code and also an analog setting that depends on depth and
    // gain: 5820 gives 32 at 10 bits and 60 at 12 bits. Register 0x0356 must follow 0x0352, one
    // below it.
    for (const Case& c : cases) {
        parameter().adcBitDepth = c.depth;
        gain226(c.gain);
        EXPECT_EQ(c.code, reg(0x0009, 2)) << c.gain;
        EXPECT_EQ(c.analog, reg(0x0352, 2)) << c.depth << "/" << c.gain;
        EXPECT_EQ(c.analog - 1, reg(0x0356, 2));
    }
}

// The level is a share of the maximum, applied to the range of the bit depth. A tenth at 10 bits
// is 102 of 1023; at 12 bits it would be 409, which does not fit the byte and is held at 255. A
// hundredth at 12 bits is 40.95 and is cut to 40.
TEST_F(Imx183Test, BlackLevelStaysWithinTheEightBitField) {
    auto black = fn<decltype(IMX183SetBlackLevel)>("IMX183SetBlackLevel");
    // A round maximum keeps the shares easy to follow: 10000 is a tenth and 1000 a hundredth.
    readOnly(sreg::cro::kBlackLevelMax) = 100000;
    const std::uint32_t levels[][3] = {{12, 10000, 255}, {12, 1000, 40}, {10, 10000, 102}, {12, 100000, 255},
                                       {12, 0, 0}};
    for (const auto& c : levels) {
        parameter().adcBitDepth = c[0];
        black(c[1]);
        EXPECT_EQ(c[2], reg(0x0045)) << c[0] << "/" << c[1];
    }
}

// The shutter row is the frame length less the exposure in whole rows, plus 1 on the IMX183 or 2
// on the IMX226. With 30416.67 ns per row, 10000 microseconds are 328.8 rows, cut to 328, so a
// frame of 3763 rows gives 3436 on the IMX183.
TEST_F(Imx183Test, ShutterStartRowFromTheFrameLength) {
    SensorParameter& p = parameter();
    p.imxTiming.rowTimeNs = 30416.67f;
    frameLengthByTest();
    auto expose = fn<decltype(IMX183SetExpose)>("IMX183SetExpose");
    struct Case {
        std::uint32_t type, mode, trigger, exposure, frameLength, shr;
    } cases[] = {
        {kImx183, 0, 0, 10000, 3763, 3763 - 328 + 1},  // 328 rows
        {kImx226, 0, 0, 10000, 3763, 3763 - 328 + 2},
        {kImx183, 0, 0, 10000, 300, 8},                // below 8
        {kImx183, 0, 0, 100, 70000, 0xFFFC},           // above the field
        {kImx183, 0, 1, 10000, 3763, 8},               // trigger mode 1
    };
    // The limits show in the later cases. A frame of 300 rows is shorter than the 328 exposed, so
    // the row is held at 8. A frame of 70000 less 3 rows would give 69998, beyond 16 bits, and is
    // held at 0xFFFC. Trigger mode 1 takes 8 whatever the frame length.
    for (const Case& c : cases) {
        use(c.type);
        ac(fw::reg::ac::kShutterMode) = c.mode;
        p.triggerMode = c.trigger;
        setFrameLength(c.frameLength);
        EXPECT_EQ(0u, expose(c.exposure));
        EXPECT_EQ(c.shr, reg(0x000B, 2)) << c.type << "/" << c.exposure << "/" << c.frameLength;
        // The start delay is the shutter row as finally limited plus six lead rows, so it must be
        // worked out after the limits are applied.
        EXPECT_EQ(c.shr + 6, p.exposureStartDelayRows);
        // The exposure register keeps the value asked for, not the one rounded to whole rows.
        EXPECT_EQ(c.exposure, ac(fw::reg::ac::kExposureTime));
    }
    // Global reset: the shutter row is 0 and the start delay the lead rows.
    use(kImx183);
    ac(fw::reg::ac::kShutterMode) = kGlobalReset;
    expose(10000);
    EXPECT_EQ(0u, reg(0x000B, 2));
    EXPECT_EQ(6u, p.exposureStartDelayRows);
}

// Binning changes the read-out mode, the blank rows (34 to 24) and the fixed image size together.
// The size is rows times a padded line: 5544 + 96 = 5640 pixels unbinned, and half of each when
// binned, less four rows: (1846 - 4) * 2820.
TEST_F(Imx183Test, WindowReadoutModesFollowTheBinning) {
    SensorParameter& p = parameter();
    // The row query is set in the firmware's function table by hand, because the window update is
    // called here on its own and takes its blank rows from it.
    table().sensorGetBlackOrBlankRows = fn<decltype(IMX183GetBlackOrBlankRows)>("IMX183GetBlackOrBlankRows");
    auto window = fn<decltype(IMX183UpdateScalingAndWindow)>("IMX183UpdateScalingAndWindow");
    struct Case {
        std::uint32_t type, depth, binning, averaging;
        std::vector<std::uint32_t> mode;
        std::uint32_t binningRegister, blank, fixed;
    } cases[] = {
        {kImx183, 10, 1, 1, {0, 1, 0, 0}, 0, 34, 3692 * 5640},
        {kImx183, 12, 1, 1, {0, 3, 16, 0}, 0, 34, 3692 * 5640},
        {kImx183, 10, 2, 1, {25, 17, 64, 0}, 2, 24, (3692 / 2 - 4) * 2820},
        {kImx183, 12, 2, 1, {25, 17, 80, 0}, 2, 24, (3692 / 2 - 4) * 2820},
        {kImx183, 10, 1, 2, {25, 17, 64, 0}, 0, 24, (3692 / 2 - 4) * 2820},  // averaging: no sum
        {kImx226, 12, 1, 1, {0xAA, 0xAA, 0xAA, 0xAA}, 0xAA, 35, 3044 * 4168},  // the clock bring-up writes its mode
    };
    for (const Case& c : cases) {
        use(c.type);
        p.adcBitDepth = c.depth;
        scaling(c.binning, c.averaging);
        // The pattern 0xAA marks registers the call leaves alone. That is how the IMX226 case
        // shows that none of the four mode registers and not 0x0011 was written.
        for (std::uint16_t a : {4, 5, 6, 7, 0x11})
            sensor().setReg(0, a, 0xAA);
        window();
        EXPECT_EQ(c.mode, readoutMode()) << c.type << "/" << c.depth << "/" << c.binning << "/" << c.averaging;
        // Register 0x0011 tells summing from averaging: both share the mode {25, 17, 64, 0} at 10
        // bits, but only summing sets it to 2.
        EXPECT_EQ(c.binningRegister, reg(0x0011));
        EXPECT_EQ(c.blank, p.imxTiming.blankRows);
        EXPECT_EQ(c.fixed, p.fixedImageSize);
    }
    // Averaging uses the binned line length as well.
    use(kImx183);
    scaling(1, 2);
    EXPECT_EQ(915u, fn<decltype(IMX183GetHMaxSetting)>("IMX183GetHMaxSetting")());
    // The direction bit follows ReverseY, written only when it changes.
    scaling(1, 1);
    segmentWord(ctrl.ifcRw, sreg::ifc::kReverseY) = 1;
    window();
    EXPECT_EQ(1u, reg(0x001A) & 1);
    // Reading the lines also empties the log, so the next call returns just what the second window
    // update wrote.
    sensorLines();
    window();
    const std::vector<std::string> again = sensorLines();
    // Counts the logged writes to the direction register; rfind with start 0 matches a line only
    // at its beginning. The setting did not change between the two updates, so the count must be
    // 0.
    std::size_t directionWrites = 0;
    for (const std::string& line : again)
        directionWrites += line.rfind("W 001A", 0) == 0;
    EXPECT_EQ(0u, directionWrites) << ::testing::PrintToString(again);
}

// The start-up writes must come first, then the lane setting, the read-out mode for the depth
// passed in, and the starting values. Register 0x0003 gets 51 for four lanes and 0 for ten; with
// eight lanes it is not written at all.
TEST_F(Imx183Test, AdditionalRegistersByLanes) {
    auto additional = fn<decltype(IMX183InitializeAdditionalRegisters)>("IMX183InitializeAdditionalRegisters");
    struct Case {
        std::uint32_t type, lanes, depth;
        int laneValue;  // -1: not written
        std::vector<std::uint32_t> mode;
    } cases[] = {{kImx183, 4, 12, 51, {0, 3, 16, 0}},
                 {kImx183, 10, 10, 0, {0, 1, 0, 0}},
                 {kImx183, 8, 12, -1, {0, 3, 16, 0}},
                 {kImx226, 4, 12, 51, {0, 7, 0, 0}},
                 {kImx226, 4, 10, 51, {0, 1, 0, 0}}};
    for (const Case& c : cases) {
        use(c.type);
        parameter().lvdsLanes = c.lanes;
        // Both presets differ from what the driver writes: a surviving 0xAA proves that 0x0003 was
        // not written, and 0xFF makes sure the whole byte 0x0E is set, with bit 0 clear for the
        // rolling shutter.
        sensor().setReg(0, 0x0003, 0xAA);
        sensor().setReg(0, 0x0008, 0xFF);
        sensorLines();
        // The depth comes in as an argument, so the 10-bit cases expect {0, 1, 0, 0} although
        // SetUp put 12 into the parameters.
        additional(c.depth);
        const std::vector<std::string> lines = sensorLines();
        // Stops the test before the first three lines are indexed.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ("W 0001 = 11", lines[0]);  // the start-up sequence first
        EXPECT_EQ("W 0001 = 10", lines[1]);
        EXPECT_EQ("W 0002 = 00", lines[2]);
        EXPECT_EQ(c.laneValue < 0 ? 0xAAu : static_cast<std::uint32_t>(c.laneValue), reg(0x0003));
        EXPECT_EQ(c.mode, readoutMode()) << c.type << "/" << c.lanes;
        EXPECT_EQ(0x0Eu, reg(0x0008));
        // Eight is the same lowest shutter row that the exposure function holds to.
        EXPECT_EQ(8u, reg(0x000B, 2));
        EXPECT_EQ(50u, reg(0x0045));
    }
}

// Global reset raises the shortest exposure from 490 to 560, and an exposure below it, here 500,
// is raised along. Going back restores the minimum but not the exposure, which stays at 560.
TEST_F(Imx183Test, ShutterModeSwitchesTheStartSequenceAndTheExposureMinimum) {
    SensorParameter& p = parameter();
    auto mode = fn<decltype(IMX183SetShutterMode)>("IMX183SetShutterMode");
    readOnly(sreg::cro::kExposureTimeMin) = 490;
    ac(fw::reg::ac::kExposureTime) = 500;
    mode(kGlobalReset);
    EXPECT_EQ(1u, p.globalResetStartSequence);
    EXPECT_EQ(1u, p.needsUpdateForTriggerSelectionChanges);
    EXPECT_EQ(560u, readOnly(sreg::cro::kExposureTimeMin));
    EXPECT_EQ(560u, ac(fw::reg::ac::kExposureTime));

    // Makes the driver take global reset as already in force, so the call with mode 0 has to clear
    // bit 0 of 0x0008 itself.
    setAppliedShutterMode(kGlobalReset);
    sensor().setReg(0, 0x0008, 0x01);
    mode(0);
    EXPECT_EQ(0u, reg(0x0008) & 1);
    EXPECT_EQ(0u, p.globalResetStartSequence);
    EXPECT_EQ(0u, p.needsUpdateForTriggerSelectionChanges);
    EXPECT_EQ(490u, readOnly(sreg::cro::kExposureTimeMin));
    EXPECT_EQ(560u, ac(fw::reg::ac::kExposureTime));

    // The IMX226 has no global reset.
    use(kImx226);
    // The request is ignored on the IMX226: no start sequence is set and the minimum stays at 490.
    mode(kGlobalReset);
    EXPECT_EQ(0u, p.globalResetStartSequence);
    EXPECT_EQ(490u, readOnly(sreg::cro::kExposureTimeMin));
}

// The two halves of a global-reset start are called directly. The first puts the sensor back to
// rolling and raises the break; the second waits until the controller reports its machine running,
// then sets bit 0 and raises the ready.
TEST_F(Imx183Test, GlobalResetStartWaitsForTheRunningMachineWithinItsLimit) {
    SensorParameter& p = parameter();
    kz::sim::SensorControllerCore& controller = rig.camera().sensorController();
    auto rolling = fn<decltype(IMX183ForceRollingShutterBeforeStart)>("IMX183ForceRollingShutterBeforeStart");
    auto start = fn<decltype(IMX183ForceGlobalResetToStart)>("IMX183ForceGlobalResetToStart");
    // The time-out is in milliseconds and the exposure in microseconds, so 500000 counts as 500 ms
    // in the wait checked below.
    p.frameTimeoutMs = 2000;
    p.exposureTime = 500000;
    sensor().setReg(0, 0x0008, 0x01);
    // Taken before the calls, because the checks below ask only that the counts have grown.
    const std::uint32_t breaks = counter("g_IomSequencerBreaks"), readies = counter("g_IomSequencerReadies");
    rolling();
    EXPECT_EQ(0u, reg(0x0008) & 1);
    EXPECT_LT(breaks, counter("g_IomSequencerBreaks"));

    // The machine runs: the start goes on at once.
    controller.setLogicWord(ssim::kControl, ssim::kRun);
    // Time is read from the simulated machine's counter, so the limits below do not depend on the
    // speed of the computer running the test.
    const std::int64_t before = kz::sim::machineCounter().nowNs();
    start();
    EXPECT_EQ(1u, reg(0x0008) & 1);
    EXPECT_LT(readies, counter("g_IomSequencerReadies"));
    // With the machine already running, less than one simulated millisecond may pass.
    EXPECT_GT(1000000, kz::sim::machineCounter().nowNs() - before);

    // Bit 16 held clear: the start ends after the frame time-out, the exposure and a second, and says so.
    controller.holdMachineRunningClear(true);
    rolling();
    const std::uint32_t readiesBefore = counter("g_IomSequencerReadies");
    // The capture has to exist before the call, or the message of the expired wait would not be
    // recorded.
    win32::DebugOutputCapture capture;
    const std::int64_t from = kz::sim::machineCounter().nowNs();
    start();
    const std::int64_t waitedMs = (kz::sim::machineCounter().nowNs() - from) / 1000000;
    // 2000 ms time-out, 500 ms exposure and 1000 ms margin make 3500 ms; up to 2 ms more is
    // allowed for the polling.
    EXPECT_GE(waitedMs, 2000 + 500 + 1000);
    EXPECT_LE(waitedMs, 2000 + 500 + 1000 + 2);
    EXPECT_NE(std::string::npos, capture.text().find("Error * IMX183ForceGlobalResetToStart")) << capture.text();
    // Even after the expired wait bit 0 is set and the ready raised, so a missing run report
    // delays the start but does not leave the sensor in the rolling mode.
    EXPECT_EQ(1u, reg(0x0008) & 1);
    EXPECT_LT(readiesBefore, counter("g_IomSequencerReadies"));
}

}  // namespace

namespace {

// The two records differ only in their first byte, which equals kImx183 here and kImx226 in the
// next one.
const std::vector<std::uint8_t> kImx183Record{71, 0, 0, 0, 1, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kImx226Record{70, 0, 0, 0, 1, 0, 0, 0, 0, 0};

// A camera opened from a record and driven through its register addresses as a host would do it.
// Unlike the fixture above, a write here runs the whole update path, so one setting may change
// several registers.
struct Imx183Camera : imxtest::RollingOpenedCamera {
    using RollingOpenedCamera::RollingOpenedCamera;
    std::vector<std::uint32_t> readoutMode() { return {reg(4), reg(5), reg(6), reg(7)}; }
    // The exposure the sensor gives the frames now, in controller ticks.
    std::uint32_t sensorExposureTicks() {
        kz::sim::SensorControllerCore& controller = rig.camera().sensorController();
        // The line length is the upper half of the line timing word plus a fixed number of ticks,
        // since the controller holds it reduced by that amount.
        return sensor().exposureTicks(dynamic(1), (controller.word(ssim::kLineTiming) >> 16) + ssim::kLineTimingTicksAdded,
                                      controller.framePeriodNs());
    }
    std::uint32_t ifc(std::uint32_t offset) { return camera.read32(fw::reg::kIfcRw + offset); }
    std::uint32_t writeIfc(std::uint32_t offset, std::uint32_t value) {
        return camera.write32(fw::reg::kIfcRw + offset, value);
    }
    imxtest::Sizes stream(std::uint32_t frames) { return imxtest::streamSizes(*this, frames); }
};

// Checks what opening alone leaves behind, then the result of a 10000 microsecond exposure. Four
// lanes at 10 bits are in force, as 51 in 0x0003 and the mode {0, 1, 0, 0} show.
TEST(Imx183Open, GeometryLimitsAndTheRollingExposure) {
    Imx183Camera cam(&kImx183Record);
    fwtest::Camera& camera = cam.camera;
    EXPECT_EQ("IMX183", camera.readText(fw::reg::kCommonReadOnly + sreg::cro::kSensorName, 32));
    EXPECT_EQ(5544u, cam.readOnly(sreg::cro::kSensorWidth));
    EXPECT_EQ(3692u, cam.readOnly(sreg::cro::kSensorHeight));
    EXPECT_EQ(490u, cam.readOnly(sreg::cro::kExposureTimeMin));
    EXPECT_EQ(2200u, cam.readOnly(sreg::cro::kFrameRateAbsoluteMax));
    EXPECT_EQ(0u, cam.parameter().sequencerSupported);
    EXPECT_EQ(2u, camera.read32(fw::reg::kCommonRw + fw::sensor::debugreg::kSensorRegister));
    EXPECT_EQ(51u, cam.reg(0x0003));
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, 10000));
    // The rate is in hundredths of a frame per second: 1071 is 10.71 frames, or about 93.4 ms
    // each.
    EXPECT_EQ(1071u, cam.readOnly(sreg::cro::kResultingFrameRate));
    EXPECT_EQ(377u, cam.dynamic(0));
    // The controller's count is one below the sensor's shutter row, 3435 against 3436, and both
    // must move together.
    EXPECT_EQ(3435u, cam.dynamic(1));
    EXPECT_EQ(3436u, cam.reg(0x000B, 2));
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1, 0, 0}), cam.readoutMode());
}

TEST(Imx183Open, FramesShowTheSceneAtTheRollingExposure) {
    Imx183Camera cam(&kImx183Record);
    fwtest::Camera& camera = cam.camera;
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kWidth, 512));
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kHeight, 320));
    // An offset would be part of both brightness values and spoil the ratio of 2 checked at the
    // end.
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + sreg::ac::kBlackLevel, 0));
    cam.sensor().setScene({ImxSensor::SceneKind::Flat, {40, 40, 40, 40}});
    double means[2] = {};
    const std::uint32_t exposures[2] = {5000, 10000};
    for (int k = 0; k < 2; ++k) {
        const imxtest::Brightness b = imxtest::brightnessAt(cam, exposures[k]);
        EXPECT_TRUE(b.flat) << exposures[k];
        means[k] = b.mean;
    }
    // At 5 ms the scene gives 40 * 5 = 200 counts of 1023, which is 50 after the shift by two bits
    // to Mono8. Doubling the exposure should double it.
    EXPECT_NEAR(50.0, means[0], 1.5);  // 40 counts per ms at 10 bits, shown as Mono8
    EXPECT_NEAR(2.0, means[1] / means[0], 0.06);
}

// Widths that end inside a beat of the controller's line (16 pixels) arrive row by row as the sensor reads
// them: on a gradient over x + y each row is the one before it moved one pixel left, up to its last pixel.
TEST(Imx183Open, RowsEndingInsideABeatArriveWhole) {
    Imx183Camera cam(&kImx183Record);
    fwtest::Camera& camera = cam.camera;
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + sreg::ac::kBlackLevel, 0));
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, 10000));
    cam.sensor().setScene({ImxSensor::SceneKind::Gradient, {150, 150, 150, 150}});
    const std::uint32_t rate = cam.readOnly(sreg::cro::kResultingFrameRate);
    // The rate is a divisor below, so zero has to stop the test here.
    ASSERT_LT(0u, rate);
    constexpr std::uint32_t kRows = 64;
    // The remainders by 16 are 8, 4, 8 and 0. The last width fills whole beats and serves as the
    // comparison for the others.
    for (const std::uint32_t width : {5544u, 5540u, 5528u, 5536u}) {
        ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kWidth, width));
        ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kHeight, kRows));
        // The second frame: the first may still have been under way at the last geometry.
        const std::vector<imxtest::StreamedFrame> frames =
            imxtest::streamFrames(cam, 2, static_cast<std::int64_t>(std::llround(1e11 / rate)));
        ASSERT_EQ(2u, frames.size()) << width;
        const imxtest::StreamedFrame& f = frames.back();
        EXPECT_EQ(width, f.width);
        ASSERT_EQ(std::size_t{width} * kRows, f.image.size()) << width;
        const auto at = [&](std::uint32_t x, std::uint32_t y) { return f.image[std::size_t{y} * width + x]; };
        // Both counts are needed: an evenly grey picture would pass the shift check, so rows that
        // do not rise from left to right are counted as well.
        std::size_t moved = 0, flat = 0;
        for (std::uint32_t y = 0; y + 1 < kRows; ++y) {
            flat += at(0, y) >= at(width - 1, y);
            // Each pixel is compared with the right-hand neighbour in the row above. The loop
            // stops one short of the width, so the last pixel of the upper row is still compared.
            for (std::uint32_t x = 0; x + 1 < width; ++x)
                moved += at(x, y + 1) != at(x + 1, y);
        }
        EXPECT_EQ(0u, flat) << width << ": rows that do not rise across";
        EXPECT_EQ(0u, moved) << width << ": pixels off the row above moved by one";
        EXPECT_GT(255, at(width - 1, kRows - 1)) << width;  // the gradient does not clip
    }
}

// Goes through the registers a host would write, first at full size for the geometry, then on a
// smaller image for the pixel values, with summing and averaging in turn.
TEST(Imx183Open, SummingTwoByTwoReadsOutBinned) {
    Imx183Camera cam(&kImx183Record);
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kWidth, 5120));
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kHeight, 3600));
    ASSERT_EQ(0u, cam.writeIfc(sreg::ifc::kBinningHorizontalMode, 1));
    ASSERT_EQ(0u, cam.writeIfc(sreg::ifc::kBinningVerticalMode, 1));
    ASSERT_EQ(0u, cam.writeIfc(sreg::ifc::kBinningHorizontal, 2));
    ASSERT_EQ(0u, cam.writeIfc(sreg::ifc::kBinningVertical, 2));
    EXPECT_EQ((std::vector<std::uint32_t>{25, 17, 64, 0}), cam.readoutMode());
    EXPECT_EQ(2u, cam.reg(0x0011));
    // The upper half 0x0379 is 889, which is 915 - 26; the IMX226 test finds its line length
    // stored with the same 26 taken off.
    EXPECT_EQ(0x03790018u, cam.rig.camera().sensorController().word(0x410));  // HMAX 915
    EXPECT_EQ(1840u, cam.readOnly(sreg::cro::kHeightMax));
    // The image size was set as 5120 x 3600 before the binning, and the firmware halves both by
    // itself.
    EXPECT_EQ(2560u, cam.ifc(fw::reg::ifc::kWidth));
    EXPECT_EQ(1800u, cam.ifc(fw::reg::ifc::kHeight));
    EXPECT_EQ(imxtest::Sizes(2, {2560, 1800}), cam.stream(2));

    // The pixels are the scene's, binned: each the sum (then, averaging, the mean) of the array's 2 x 2 block
    // at twice its place, at 10 bits shown as Mono8, checked on whole rows and columns (the first and last
    // among them). A smaller image keeps the frames quick.
    constexpr std::uint32_t kWidth = 1024, kHeight = 600;
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kWidth, kWidth));
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kHeight, kHeight));
    ASSERT_EQ(0u, cam.camera.write32(fw::reg::kAcRw + sreg::ac::kBlackLevel, 0));
    ASSERT_EQ(0u, cam.camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, 10000));
    cam.sensor().setScene({ImxSensor::SceneKind::Gradient, {60, 60, 60, 60}});
    const std::uint32_t rate = cam.readOnly(sreg::cro::kResultingFrameRate);
    ASSERT_LT(0u, rate);
    struct Mode {
        const char* what;
        std::uint32_t binningMode, sumRegister, divisor;
    };
    // Summing adds the four pixels and sets 0x0011 to 2; averaging divides the sum by four and
    // leaves it at 0. The read-out mode is the same for both.
    for (const Mode& m : {Mode{"sum", 1, 2, 1}, Mode{"average", 2, 0, 4}}) {
        SCOPED_TRACE(m.what);
        ASSERT_EQ(0u, cam.writeIfc(sreg::ifc::kBinningHorizontalMode, m.binningMode));
        ASSERT_EQ(0u, cam.writeIfc(sreg::ifc::kBinningVerticalMode, m.binningMode));
        EXPECT_EQ((std::vector<std::uint32_t>{25, 17, 64, 0}), cam.readoutMode());
        EXPECT_EQ(m.sumRegister, cam.reg(0x0011));
        const std::vector<imxtest::StreamedFrame> frames =
            imxtest::streamFrames(cam, 2, static_cast<std::int64_t>(std::llround(1e11 / rate)));
        ASSERT_EQ(2u, frames.size());
        const imxtest::StreamedFrame& f = frames.back();
        ASSERT_EQ(kWidth, f.width);
        ASSERT_EQ(kHeight, f.height);
        ASSERT_EQ(std::size_t{kWidth} * kHeight, f.image.size());
        // Taken after the frames have arrived, so the expected pixels use the exposure in force
        // for them.
        const std::uint32_t ticks = cam.sensorExposureTicks();
        // Works out one picture value from the scene: the 2 x 2 block at twice the place, divided,
        // limited to 1023, then cut to 8 bits. Four pixels of 100 give 400 >> 2 = 100 when summed
        // and 100 >> 2 = 25 when averaged.
        const auto expected = [&](std::uint32_t x, std::uint32_t y) {
            std::uint32_t sum = 0;
            for (std::uint32_t b = 0; b < 2; ++b)
                for (std::uint32_t a = 0; a < 2; ++a)
                    sum += cam.sensor().pixel(2 * x + a, 2 * y + b, ticks);
            return std::min(sum / m.divisor, 1023u) >> 2;
        };
        const auto at = [&](std::uint32_t x, std::uint32_t y) {
            return std::uint32_t{f.image[std::size_t{y} * kWidth + x]};
        };
        // Whole rows 0, 1, 2, 301 and 599 and columns 0, 1, 2, 513 and 1023 cover edges, even and
        // odd places and the middle without checking each pixel.
        std::size_t wrong = 0;
        for (const std::uint32_t y : {0u, 1u, 2u, kHeight / 2 + 1, kHeight - 1})
            for (std::uint32_t x = 0; x < kWidth; ++x)
                wrong += at(x, y) != expected(x, y);
        for (const std::uint32_t x : {0u, 1u, 2u, kWidth / 2 + 1, kWidth - 1})
            for (std::uint32_t y = 0; y < kHeight; ++y)
                wrong += at(x, y) != expected(x, y);
        EXPECT_EQ(0u, wrong);
        // The gradient spans the levels, not clipped at either end.
        EXPECT_GT(at(kWidth - 1, kHeight - 1), at(0, 0) + 40);
        EXPECT_GT(255u, at(kWidth - 1, kHeight - 1));
    }
}

TEST(Imx183Open, Imx226OpensWithItsGeometryAndLimits) {
    Imx183Camera cam(&kImx226Record);
    fwtest::Camera& camera = cam.camera;
    EXPECT_EQ("IMX226", camera.readText(fw::reg::kCommonReadOnly + sreg::cro::kSensorName, 32));
    EXPECT_EQ(4072u, cam.readOnly(sreg::cro::kSensorWidth));
    EXPECT_EQ(3044u, cam.readOnly(sreg::cro::kSensorHeight));
    EXPECT_EQ(150u, cam.readOnly(sreg::cro::kExposureTimeMin));
    EXPECT_EQ(1600u, cam.readOnly(sreg::cro::kFrameRateAbsoluteMax));
    EXPECT_EQ(51u, cam.reg(0x0003));
    // 1465 is the four-lane 10-bit line length from the table test above; the controller holds it
    // less 26.
    EXPECT_EQ(1465u - 26, cam.rig.camera().sensorController().word(0x410) >> 16);  // HMAX at 10 bits
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kWidth, 512));
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kHeight, 256));
    EXPECT_EQ(imxtest::Sizes(3, {512, 256}), cam.stream(3));

    // Gain and black level reach the picture through the registers it shares with the IMX183: 6.02 dB is
    // the gain code 1024 (with the analog setting 32 and 31 at 10 bits), twice the light.
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + sreg::ac::kBlackLevel, 0));
    cam.sensor().setScene({ImxSensor::SceneKind::Flat, {40, 40, 40, 40}});
    const std::uint32_t gainScale = cam.readOnly(sreg::cro::kGainScale);
    double means[2] = {};
    // The gain scale is read from the camera rather than assumed, so 6.02 dB is right whatever
    // units it counts in.
    const std::uint32_t gains[2] = {0, static_cast<std::uint32_t>(std::lround(6.02 * gainScale))};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kGain, gains[k]));
        const imxtest::Brightness b = imxtest::brightnessAt(cam, 5000);
        EXPECT_TRUE(b.flat) << gains[k];
        means[k] = b.mean;
    }
    EXPECT_EQ(1024u, cam.reg(0x0009, 2));
    EXPECT_EQ(32u, cam.reg(0x0352, 2));
    EXPECT_EQ(31u, cam.reg(0x0356, 2));
    EXPECT_NEAR(50.0, means[0], 1.5);  // 40 counts per ms at 10 bits, shown as Mono8
    EXPECT_NEAR(2.0, means[1] / means[0], 0.03);
    // In the dark the picture is the black level: 5 % of the read-out's 10-bit range.
    cam.sensor().setScene({ImxSensor::SceneKind::Flat, {0, 0, 0, 0}});
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + sreg::ac::kBlackLevel,
                                 5 * cam.readOnly(sreg::cro::kBlackLevelScale)));
    // Five percent of 1023 is 51.15, cut to 51.
    EXPECT_EQ(51u, cam.reg(0x0045));
    const imxtest::Brightness dark = imxtest::brightnessAt(cam, 5000);
    EXPECT_TRUE(dark.flat);
    // The integer division gives 12, the value 51 has after the shift from 10 bits to Mono8.
    EXPECT_NEAR(51 / 4, dark.mean, 0.5);
}

// The global-reset start's steps in the order they reached the sensor, the controller and the sequencer
// signals, merged by the order the simulated cores' log stamps share; the breaks and readies stand where the
// counts the stamps carry grew.
std::vector<std::string> globalResetStartSteps(Imx183Camera& cam) {
    // One logged access with the signal counts at that moment. Accesses without a text are kept
    // too, since a grown count in them narrows down when a break or ready came.
    struct Step {
        std::uint64_t order;
        std::uint32_t breaks, readies;
        std::string text;  // empty: an access no step is made of
    };
    std::vector<Step> steps;
    for (const ImxSensor::Access& a : cam.sensor().log()) {
        std::string text;
        if (a.write && a.address == 0x0008 && !a.bytes.empty())
            text = (a.bytes[0] & 1u) ? "0x0008 bit 0 = 1" : "0x0008 bit 0 = 0";
        steps.push_back({a.stamp.order, a.stamp.watched[0], a.stamp.watched[1], text});
    }
    // The control word is followed from write to write so that only changes are named. It starts
    // at 0, so a stop is seen only when an earlier write in the same log had the run bit set.
    std::uint32_t control = 0;
    bool stopRequested = false, idleSeen = false, runningSeen = false;
    for (const kz::sim::SensorControllerCore::Access& a : cam.rig.camera().sensorController().accessLog()) {
        std::string text;
        if (a.write && a.offset == ssim::kControl) {
            // The stop request is tested first, so a write that raises it is named for that alone,
            // even if its run bit changes too.
            if ((a.value & ssim::kStopRequest) && !(control & ssim::kStopRequest)) {
                text = "stop request";
                stopRequested = true;
                idleSeen = false;
            } else if (!(a.value & ssim::kRun) && (control & ssim::kRun)) {
                text = "machine stop";
            } else if ((a.value & ssim::kRun) && !(control & ssim::kRun)) {
                text = "machine start";
                runningSeen = false;
            }
            // Once the request is withdrawn, later idle reads no longer belong to it and are not
            // reported.
            if (!(a.value & ssim::kStopRequest))
                stopRequested = false;
            control = a.value;
        } else if (!a.write && a.offset == ssim::kControl && stopRequested && !idleSeen && (a.value & ssim::kIdle)) {
            text = "idle";
            idleSeen = true;
        } else if (a.write && a.offset == ssim::kAcquisitionCount) {
            text = "count";
        } else if (!a.write && a.offset == ssim::kStatus && !runningSeen && (a.value & ssim::kStatusMachineRunning)) {
            text = "bit 16 seen";
            runningSeen = true;
        }
        steps.push_back({a.stamp.order, a.stamp.watched[0], a.stamp.watched[1], text});
    }
    // The logs were appended one after the other, so the shared stamp order is what puts sensor
    // and controller accesses into one sequence.
    std::sort(steps.begin(), steps.end(), [](const Step& x, const Step& y) { return x.order < y.order; });
    std::vector<std::string> out;
    // The counts of the first access are the baseline, so signals raised before it are not listed.
    std::uint32_t breaks = steps.empty() ? 0 : steps.front().breaks;
    std::uint32_t readies = steps.empty() ? 0 : steps.front().readies;
    // Turns a grown count into one step and then moves the baseline on, so each growth is listed
    // once.
    const auto signals = [&](std::uint32_t b, std::uint32_t r) {
        // Both in one gap would leave their order open: such a gap is shown as one step.
        if (b > breaks && r > readies)
            out.push_back("break and ready");
        else if (b > breaks)
            out.push_back("break");
        else if (r > readies)
            out.push_back("ready");
        breaks = b;
        readies = r;
    };
    for (const Step& s : steps) {
        // A count that has grown by this access was raised before it, so the signal is listed
        // ahead of the access itself.
        signals(s.breaks, s.readies);
        if (!s.text.empty())
            out.push_back(s.text);
    }
    // A signal after the last access has no later stamp to show it, as with the closing ready, so
    // the firmware's present counts are compared last.
    signals(cam.camera.fw.data<std::uint32_t>("g_IomSequencerBreaks"),
            cam.camera.fw.data<std::uint32_t>("g_IomSequencerReadies"));
    return out;
}

// Checks global reset on an opened camera in three stages: one streamed frame, the exact order of
// steps in two starts, and a start whose machine never reports running.
TEST(Imx183Open, GlobalResetBracketsEveryStart) {
    Imx183Camera cam(&kImx183Record);
    fwtest::Camera& camera = cam.camera;
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kWidth, 512));
    ASSERT_EQ(0u, cam.writeIfc(fw::reg::ifc::kHeight, 256));
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, 500));
    // The exposure of 500 is below the global-reset minimum, so this write raises it to 560, as
    // the checks below expect.
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kShutterMode, kGlobalReset));
    EXPECT_EQ(560u, cam.readOnly(sreg::cro::kExposureTimeMin));
    EXPECT_EQ(560u, camera.read32(fw::reg::kAcRw + fw::reg::ac::kExposureTime));
    EXPECT_EQ(1u, cam.parameter().globalResetStartSequence);

    // Collects the values of bit 0 in the order they were written to 0x0008: 0 is rolling, 1 is
    // global reset.
    const auto startOrders = [&cam] {
        std::vector<std::uint32_t> values;
        for (const ImxSensor::Access& a : cam.sensor().log())
            if (a.write && a.address == 0x0008 && !a.bytes.empty())
                values.push_back(a.bytes[0] & 1u);
        return values;
    };
    cam.sensor().clearLog();
    const std::uint32_t breaks = camera.fw.data<std::uint32_t>("g_IomSequencerBreaks");
    const std::uint32_t readies = camera.fw.data<std::uint32_t>("g_IomSequencerReadies");
    EXPECT_EQ(1u, cam.stream(1).size());
    // Rolling before the start, the global reset once the machine runs.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 1}), startOrders());
    EXPECT_LT(breaks, camera.fw.data<std::uint32_t>("g_IomSequencerBreaks"));
    EXPECT_LT(readies, camera.fw.data<std::uint32_t>("g_IomSequencerReadies"));

    // Each start from the rolling order to the ready, in the sensor's, the controller's and the sequencer
    // signals' logs together.
    const std::vector<std::string> kStart{"0x0008 bit 0 = 0", "break",         "stop request",
                                          "idle",             "machine stop",  "count",
                                          "machine start",    "bit 16 seen",   "0x0008 bit 0 = 1",
                                          "ready"};
    // The second round starts from the state the first stop left, which must lead to the same
    // steps.
    for (int start = 0; start < 2; ++start) {
        // Both logs are emptied right before the start; entries from settings or the previous stop
        // would otherwise appear as extra steps.
        cam.sensor().clearLog();
        cam.rig.camera().sensorController().clearAccessLog();
        ASSERT_EQ(0u, camera.write32(fw::reg::kAcquisitionCommandAddress, 1));
        const std::vector<std::string> steps = globalResetStartSteps(cam);
        std::string shown;
        for (const std::string& s : steps)
            shown += s + "; ";
        EXPECT_EQ(kStart, steps) << start << ": " << shown;
        ASSERT_EQ(0u, camera.write32(fw::reg::kAcquisitionCommandAddress, 0));
    }

    // A machine that never reports running: the start ends after its bounded wait and says so.
    cam.rig.camera().sensorController().holdMachineRunningClear(true);
    cam.sensor().clearLog();
    win32::DebugOutputCapture capture;
    // The command itself still succeeds with 0; the expired wait shows in the debug output alone,
    // and bit 0 is set all the same.
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcquisitionCommandAddress, 1));
    EXPECT_NE(std::string::npos, capture.text().find("Error * IMX183ForceGlobalResetToStart")) << capture.text();
    EXPECT_EQ(1u, cam.reg(0x0008) & 1);
    camera.write32(fw::reg::kAcquisitionCommandAddress, 0);
}

}  // namespace
