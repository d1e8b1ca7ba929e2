// The IMX common layer: controller configuration, pins, standby, the interface word, the LVDS phase search and
// the frame timing, on the simulated controller and sensor.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/tests/ImxTestSupport.h"
#include "platform/win32/DebugOutput.h"

namespace {

using kz::sim::ImxSensor;
using kz::sim::SensorControllerCore;
using sensortest::kController;

// This is the value compared with sensorInfo.typeCode; the other sensor types appear in the tables
// below as bare codes 65, 66, 70, 71 and 74.
constexpr std::uint16_t kImx174 = 39;

// Base of the phase search and timing fixtures, which both run its SetUp before adding their own
// state. Firmware functions are looked up by name, with decltype of the declaration supplying the
// signature, so a changed prototype reaches the call but a renamed function also needs its string
// changed.
class ImxCommonTest : public imxtest::ImxCamera {
protected:
    void controllerWrite(std::uint32_t offset, std::uint32_t value) {
        fn<decltype(dualctrlmachine_write)>("dualctrlmachine_write")(device, offset, value);
    }
    // The controller counts the steps in the two directions separately; their signed difference is
    // the net position. It is not reset between searches, so tests take a starting value and check
    // only the distance moved.
    std::int64_t phase() {
        const SensorControllerCore::PhaseSteps s = rig.camera().sensorController().phaseSteps(false);
        return static_cast<std::int64_t>(s.zeros) - static_cast<std::int64_t>(s.ones);
    }
};

TEST_F(ImxCommonTest, ConfigurationWritesPinsAndInterfaceInOrder) {
    struct Case {
        std::uint16_t type, revision;
        std::uint32_t extra;
    } cases[] = {{66, 2, 6}, {66, 3, 7}, {65, 2, 4}, {70, 1, 5}, {74, 1, 7}, {kImx174, 1, 4}};
    for (const Case& c : cases) {
        parameter().sensorInfo.typeCode = c.type;
        parameter().sensorInfo.revisionMajor = c.revision;
        // Clearing the log for each case is what lets the exact count of seven writes stand for
        // one call.
        rig.camera().clearAccessLog();
        fn<decltype(IMXCommonConfig)>("IMXCommonConfig")();
        EXPECT_EQ(c.extra, camera.fw.data<std::uint32_t>("g_IMXPinExtraBits")) << c.type;
        const std::uint32_t pins = camera.fw.data<std::uint32_t>("cfg_pin_state");
        EXPECT_EQ(0x20u, pins & 0x20u);
        const sensortest::Writes writes = writesTo(kController, kController + 0x1000);
        // This has to be an ASSERT, because the fixed indexes below would run past a shorter list.
        ASSERT_EQ(7u, writes.size()) << c.type;
        const std::uint32_t offsets[] = {0x008, 0x000, 0x014, 0x000, 0x400, 0x404, 0x408};
        for (std::size_t i = 0; i < writes.size(); ++i)
            EXPECT_EQ(kController + offsets[i], writes[i].first) << i;
        // The extra bits depend on revision as well as type: type 66 gives 6 at revision 2 but 7
        // at revision 3. The pin write must carry both globals combined.
        EXPECT_EQ(pins | c.extra, writes[0].second);
        // Bit 2 of register 0 must be low before 0x014 is written and high again afterwards; only
        // that bit is checked, so other bits of the register may vary.
        EXPECT_EQ(0u, writes[1].second & 4u);
        EXPECT_EQ(0x2000u, writes[2].second);
        EXPECT_EQ(4u, writes[3].second & 4u);
        EXPECT_EQ(2u, writes[4].second);
        EXPECT_EQ(11u, writes[5].second);
        EXPECT_EQ(0u, writes[6].second);
        EXPECT_EQ(2u, fn<decltype(IMXCommonGetSensorSpecificReg)>("IMXCommonGetSensorSpecificReg")());
    }
}

// The word depends on more than lanes and depth: types 70 and 65, both with 10 lanes and 12 bits,
// differ by 0x60. The last two rows change only the depth, and going from 10 to 12 bits sets bit
// 1.
TEST_F(ImxCommonTest, InterfaceConfigurationWord) {
    struct Case {
        std::uint16_t type;
        std::uint32_t lanes, depth, flag, word;
    } cases[] = {
        {70, 10, 12, 0, 0x66}, {70, 8, 10, 0, 0x24}, {71, 4, 8, 0, 0x34},    {65, 10, 12, 0, 0x06},
        {66, 12, 12, 0, 0x40A}, {kImx174, 4, 10, 1, 0x200}, {kImx174, 4, 12, 1, 0x202},
    };
    for (const Case& c : cases) {
        parameter().sensorInfo.typeCode = c.type;
        parameter().lvdsLanes = c.lanes;
        parameter().adcBitDepth = c.depth;
        parameter().interfaceFlag = c.flag;
        EXPECT_EQ(c.word, fn<decltype(IMXCommonInterfaceConfigWord)>("IMXCommonInterfaceConfigWord")()) << c.type;
    }
}

TEST_F(ImxCommonTest, StandbyByType) {
    auto standby = fn<decltype(IMXCommonSetSensorStandbyMode)>("IMXCommonSetSensorStandbyMode");
    auto init = fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess");
    // The access mode decides how register writes reach the sensor and is chosen apart from the
    // type code, so each must be set to match before standby is called.
    init(kImxAccessWide);
    parameter().sensorInfo.typeCode = 70;
    standby(1);
    standby(0);
    // Entering standby takes one write, leaving it takes two: 07 to 06 clears bit 0 first, then 06
    // to 04 clears bit 1. Type 71 keeps that order but ends at 00, without bit 2.
    EXPECT_EQ(std::vector<std::string>({"W 0000 = 07", "W 0000 = 06", "W 0000 = 04"}), sensorLines());
    parameter().sensorInfo.typeCode = 71;
    standby(0);
    // Only the two new writes are expected, so sensorLines must hand back just what was logged
    // since its previous call.
    EXPECT_EQ(std::vector<std::string>({"W 0000 = 02", "W 0000 = 00"}), sensorLines());
    init(kImxAccessChip);
    parameter().sensorInfo.typeCode = kImx174;
    // The preset 0x30 shows that this type changes the register by read and write back: only bit 0
    // moves, 30 to 31 and back, and the upper bits survive.
    rig.camera().imxSensor().setReg(0x02, 0x00, 0x30);
    standby(1);
    standby(0);
    EXPECT_EQ(std::vector<std::string>({"R 02:00 -> 30", "W 02:00 = 31", "R 02:00 -> 31", "W 02:00 = 30"}),
              sensorLines());
}

class ImxPhaseSearchTest : public ImxCommonTest {
protected:
    void SetUp() override {
        ImxCommonTest::SetUp();
        parameter().lvdsLanes = 4;
        controllerWrite(0x408, 0xFFFFFFF0);
        // The tests below match the search's debug text, so the sensor bit is ORed into the mask
        // while the other bits stay as they were.
        __atomic_fetch_or(&camera.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kSensor, __ATOMIC_RELAXED);
    }
    std::int32_t search(std::uint32_t maxShift, std::uint32_t range, std::uint32_t trigger) {
        return fn<decltype(IMXCommonSetLVDSPhase)>("IMXCommonSetLVDSPhase")(maxShift, range, trigger);
    }
};

TEST_F(ImxPhaseSearchTest, CentresTheCleanWindow) {
    const std::int64_t start = phase();
    // The lock limits are positions on the same scale as phase(), hence the offset from start.
    rig.camera().sensorController().setLvdsLock(SensorControllerCore::LvdsLock{start + 36, start + 126, 6, false, {}});
    win32::DebugOutputCapture debug;
    EXPECT_EQ(0, search(64, 25, 0));
    EXPECT_NE(std::string::npos,
              debug.text().find("countGoodPhaseShifts = 34 countNumberOfRuns = 47 bestPhaseShift = -54 maxShift = 64"))
        << debug.text();
    // The window's middle is (36 + 126) / 2 = 81, and the search moves in units of 3, so 84 is one
    // step from the exact centre.
    EXPECT_EQ(84, phase() - start);
    EXPECT_EQ(1u, camera.fw.data<std::uint32_t>("g_LastLvdsPhaseSearchWasSuccessful"));
}

TEST_F(ImxPhaseSearchTest, ANarrowWindowFails) {
    const std::int64_t start = phase();
    // The window is 24 units, or eight steps of 3, against 90 units and thirty steps in the test
    // above. With the same arguments the search must now report failure through both its result
    // and the global flag.
    rig.camera().sensorController().setLvdsLock(SensorControllerCore::LvdsLock{start + 36, start + 60, 6, false, {}});
    win32::DebugOutputCapture debug;
    EXPECT_EQ(-1, search(64, 25, 0));
    EXPECT_NE(std::string::npos,
              debug.text().find("Error * IMXCommonSetLVDSPhase Error!!! LVDS did not lock correctly.( bitLogger = 0x"));
    EXPECT_EQ(0u, camera.fw.data<std::uint32_t>("g_LastLvdsPhaseSearchWasSuccessful"));
}

// Every position is in lock, yet the search fails, since without an edge there is no window to
// centre. The limits are absolute here and lie far outside the 1029 units travelled.
TEST_F(ImxPhaseSearchTest, NoOutOfLockRegionEndsAfterMaxRunsAndOne) {
    const std::int64_t start = phase();
    rig.camera().sensorController().setLvdsLock(SensorControllerCore::LvdsLock{-100000, 100000, 0, false, {}});
    EXPECT_EQ(-1, search(64, 25, 0));
    // 342 runs of 3 units, then back by -(good / 2) x 3 with good still -2.
    EXPECT_EQ(342 * 3 + 3, phase() - start);
}

TEST_F(ImxPhaseSearchTest, DifferingSamplesAreNoted) {
    // The flag is cleared first so that a 1 afterwards can only come from this search. The fourth
    // lock field is what makes the samples differ; the result of the search is not checked.
    camera.fw.data<std::uint32_t>("g_IMXLVDSFoundOtherResultsAtLongerWaitTimes") = 0;
    const std::int64_t start = phase();
    rig.camera().sensorController().setLvdsLock(SensorControllerCore::LvdsLock{start + 36, start + 126, 6, true, {}});
    search(64, 25, 0);
    EXPECT_EQ(1u, camera.fw.data<std::uint32_t>("g_IMXLVDSFoundOtherResultsAtLongerWaitTimes"));
}

// With trigger set, the search also samples the output phase at eleven positions, from -50 to +50
// in steps of 10, printing a dot for lock and X for none. Positions -30 and 20 are samples 2 and 7
// counted from zero, which gives "..X....X...".
TEST_F(ImxPhaseSearchTest, TriggerPhasePattern) {
    struct Case {
        std::vector<std::int64_t> outOfLock;
        std::int32_t result;
        const char* line;
    } cases[] = {
        {{}, 0, "SearchTrgPhase: ........... => back -6"},
        {{-30, 20}, -1, "SearchTrgPhase: ..X....X... => hop 10"},
    };
    // The output phase has its own pair of step counters, chosen by the true argument, and is
    // tracked apart from phase().
    auto output = [this] {
        const SensorControllerCore::PhaseSteps s = rig.camera().sensorController().phaseSteps(true);
        return static_cast<std::int64_t>(s.zeros) - static_cast<std::int64_t>(s.ones);
    };
    for (const Case& c : cases) {
        // Both origins are read again for each case because the previous search leaves the phases
        // moved, the output by 9 units even when it fails.
        const std::int64_t start = phase(), outputStart = output();
        std::vector<std::int64_t> outOfLock;
        for (std::int64_t x : c.outOfLock)
            outOfLock.push_back(outputStart + x);
        rig.camera().sensorController().setLvdsLock(
            SensorControllerCore::LvdsLock{start + 36, start + 126, 6, false, outOfLock});
        win32::DebugOutputCapture debug;
        EXPECT_EQ(c.result, search(64, 25, 1));
        EXPECT_NE(std::string::npos, debug.text().find(c.line)) << debug.text();
        // -50, eleven times +10 after each read, -51.
        EXPECT_EQ(9, output() - outputStart);
    }
}

// Sets up a line of 720 clocks at 75 clocks per microsecond, so one row takes 9.6 us and the 25
// delay rows take 240 us. The expected values in the tests below rest on these numbers.
class ImxTimingTest : public ImxCommonTest {
protected:
    void SetUp() override {
        ImxCommonTest::SetUp();
        SensorFunctions& t = table();
        // The unary plus turns the lambda into a plain function pointer for the table, which works
        // only while it captures nothing.
        t.sensorGetHMaxSetting = +[]() -> std::uint32_t { return 720; };
        t.sensorGetReadoutDelayRows = +[](std::uint32_t) -> std::uint32_t { return 25; };
        t.sensorGetBlackOrBlankRows = fn<decltype(IMXCommonGetBlackOrBlankRows)>("IMXCommonGetBlackOrBlankRows");
        SensorParameter& p = parameter();
        p.sensorInfo.typeCode = kImx174;
        p.imxTiming.blankRows = 38;
        p.imxTiming.blackRows = 11;
        p.sensorClock = 75000;
        p.freeRunCapable = 1;
        p.triggerMode = 1;
        p.masterMode = 0;
        p.exposureOverlapsReadout = 1;
        segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 2;
        segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
    }
    std::uint32_t dynamic(unsigned n) { return controller(0x1BC0 + 4 * n); }
};

// The upper half is the line length less 26 and the lower half is fixed at 0x18: 720 - 26 = 694 =
// 0x2B6, while a length of 26 gives zero.
TEST_F(ImxTimingTest, LineTimingWord) {
    auto word = fn<decltype(IMXCommonLineTimingWord)>("IMXCommonLineTimingWord");
    EXPECT_EQ(0x00000018u, word(26));
    EXPECT_EQ(0x02B60018u, word(720));
    fn<decltype(IMXCommonSCDMUpdateTimingSM1)>("IMXCommonSCDMUpdateTimingSM1")();
    const sensortest::Writes writes = writesTo(kController + 0x410, kController + 0x414);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(0x02B60018u, writes.back().second);
}

// Register 1 holds the exposure in clocks, 5000 x 75 = 375000. Registers 2 and 3 hold the extra
// time as whole rows and leftover clocks: 707 x 720 + 660 = 509700.
TEST_F(ImxTimingTest, Imx174FrameRatesAndDynamicRegisters) {
    struct Case {
        std::uint32_t exposure, height, maximum, resulting;
        std::uint32_t registers[4];
    } cases[] = {
        {20000, 1216, 4905, 4757, {0, 1500000, 0, 0}},
        {5000, 1216, 8293, 8044, {0, 375000, 707, 660}},
        {5000, 600, 16276, 15787, {0, 375000, 91, 630}},
        {100000, 1216, 996, 960, {0, 7500000, 0, 0}},  // exposure x clock passes 2^32
    };
    for (const Case& c : cases) {
        SensorParameter& p = parameter();
        p.exposureTime = c.exposure;
        p.heightAtSensor = c.height;
        // The requested rate lies far above each expected maximum, so it is the sensor timing that
        // sets the result.
        p.frameRate = 100000;
        EXPECT_EQ(c.maximum, fn<decltype(IMXCommonCalculateMaxFPS)>("IMXCommonCalculateMaxFPS")()) << c.exposure;
        EXPECT_FLOAT_EQ(9600.0f, p.imxTiming.rowTimeNs);
        EXPECT_EQ(240u, p.readoutDelayUs);
        p.frameRate = c.resulting;
        fn<decltype(IMXCommonSCDMSetDynamicRegisters)>("IMXCommonSCDMSetDynamicRegisters")();
        for (unsigned n = 0; n < 4; ++n)
            EXPECT_EQ(c.registers[n], dynamic(n)) << c.exposure << "/" << c.height << " register " << n;
    }
}

TEST_F(ImxTimingTest, SequencerModeExtraTicks) {
    SensorParameter& p = parameter();
    p.exposureTime = 5000;
    p.heightAtSensor = 1216;
    p.frameRate = 100000;
    fn<decltype(IMXCommonCalculateMaxFPS)>("IMXCommonCalculateMaxFPS")();
    p.frameRate = 8044;
    p.sequencerMode = 1;
    // 509700 ticks less 10000.
    fn<decltype(IMXCommonSCDMSetDynamicRegisters)>("IMXCommonSCDMSetDynamicRegisters")();
    EXPECT_EQ(499700u / 720, dynamic(2));
    EXPECT_EQ(499700u % 720, dynamic(3));
    // A frame that leaves no extra time: 1024 ticks.
    p.exposureTime = 20000;
    p.frameRate = 4757;
    fn<decltype(IMXCommonSCDMSetDynamicRegisters)>("IMXCommonSCDMSetDynamicRegisters")();
    // The same exposure, height and rate give zero in both registers without sequencer mode; here
    // a floor of 1024 clocks applies, one row and 304 clocks.
    EXPECT_EQ(1024u / 720, dynamic(2));
    EXPECT_EQ(1024u % 720, dynamic(3));
    p.sequencerMode = 0;
}

TEST_F(ImxTimingTest, RollingShutterShortExposureMovesRowsIntoTheNegative) {
    SensorParameter& p = parameter();
    segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 0;
    p.exposureTime = 96;  // 10 rows, below the 38 blank rows
    p.heightAtSensor = 1216;
    p.frameRate = 100000;
    fn<decltype(IMXCommonCalculateMaxFPS)>("IMXCommonCalculateMaxFPS")();
    p.triggerMode = 0;
    // Rates count hundredths of a frame per second, so 5000 is 50 frames per second, or 20000 us.
    p.frameRate = 5000;
    fn<decltype(IMXCommonSCDMSetDynamicRegisters)>("IMXCommonSCDMSetDynamicRegisters")();
    // tFrame 20000, tRead 12038: tExtra 19904, 2073 rows, less the 28 rows that exposure lacks.
    EXPECT_EQ(0u, dynamic(0));
    // In this shutter mode register 1 carries rows, not exposure clocks as in the table test
    // above.
    EXPECT_EQ(2073u - 28u, dynamic(1));
    EXPECT_EQ(0u, dynamic(2));
}

TEST_F(ImxTimingTest, VMaxOfTheAreas) {
    SensorParameter& p = parameter();
    auto vmax = fn<decltype(IMXCommonCalculateVMax)>("IMXCommonCalculateVMax");
    // With multi-area mode off the argument comes back unchanged; 1254 is 1216 rows plus the 38
    // blank ones.
    EXPECT_EQ(1254u, vmax(1254));
    segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 1;
    p.maxAreas = 8;
    for (SensorArea& a : p.verticalAreas)
        a = {};
    p.verticalAreas[0] = {1, 100, 199};
    // The bounds are inclusive, so 100 to 199 is 100 rows. The blank rows are added and the
    // argument no longer matters.
    EXPECT_EQ(38u + 100u, vmax(1254));
    segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 3;
    // Mode 3 yields all ones rather than a row count, so callers must not use the value as a
    // length.
    EXPECT_EQ(0xFFFFFFFFu, vmax(1254));
    segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
}

}  // namespace
