// The programs of the sensor controller's state machine 2, their loading, and the forced exposure end that
// patches a running program; word lists derived by hand from the word classes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxTestSupport.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/win32/DebugOutput.h"

namespace {

using sensortest::kController;
namespace sreg = fw::sreg;

// Word i of a program lies at kProgram + 4 * i, which is how the expected write addresses below
// are formed.
constexpr std::uint32_t kProgram = kController + 0x1800;
constexpr std::uint32_t kHead = 0x1002A;
constexpr std::uint32_t kHs0 = 0x50010000, kHs1 = 0x51010000, kFiller = 0xFFFFFFFF;
constexpr std::uint32_t W(std::uint32_t n) { return 0x10000000 + n; }
constexpr std::uint32_t WD(std::uint32_t r) { return 0x14000000 + r; }
constexpr std::uint32_t J(std::uint32_t t) { return 0x20000000 + t; }
// The parts are added, not ORed, so the mask m must stay clear of the target's bits: JC(0x8000,
// 12) gives 0x2000800C. Targets are word indexes counted from the start of the whole program, head
// included.
constexpr std::uint32_t JC(std::uint32_t m, std::uint32_t t) { return 0x20000000 + m + t; }
constexpr std::uint32_t C1(std::uint32_t n) { return 0x31000000 + n; }
constexpr std::uint32_t CD0(std::uint32_t r) { return 0x34000000 + r; }
constexpr std::uint32_t L0(std::uint32_t t) { return 0x40000000 + t; }
constexpr std::uint32_t L1(std::uint32_t t) { return 0x41000000 + t; }
constexpr std::uint32_t P(std::uint32_t p) { return 0x60000000 + p; }

// These nine words come first in each global shutter program expected below, so the first word of
// a test's own list has index 9. The forced exposure end overwrites words 0, 1, 2 and 4, all of
// them among the five kHead words.
const std::vector<std::uint32_t> kGlobalHead = {kHead, kHead, kHead, kHead, kHead, P(0x8000), P(0), P(0x5000), P(0)};

// The left operand is taken by value, so appending changes a copy and kGlobalHead stays usable for
// the next test.
std::vector<std::uint32_t> operator+(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ImxProgramsTest : public imxtest::ImxCamera {
protected:
    // The base SetUp has to run first, since the settings below go into the camera it prepares.
    // The tests then change only what distinguishes their case, such as the trigger mode or the
    // shutter mode.
    void SetUp() override {
        ImxCamera::SetUp();
        SensorParameter& p = parameter();
        p.sensorClock = 75000;  // u = 75 ticks per microsecond
        p.readoutDelayUs = 240;
        p.masterMode = 0;
        p.sequencerMode = 0;
        p.triggerOverlap = 0;
        p.dynamicRegisterMode = 0;
        p.exposeMode = 1;
        p.blockCount = 1;
        p.numberOfFrames = 1;
        p.triggerParameter4 = 0;
        table().sensorGetHMaxSetting = +[]() -> std::uint32_t { return 720; };
        // The shutter mode picks the program: 2 gives the ordinary global shutter program, 5 the
        // PIV preparation and 0 no global shutter program at all.
        segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 2;
        segmentWord(ctrl.acRw, sreg::ac::kExposureActiveShiftEnable) = 0;
        segmentWord(ctrl.commonReadOnly, sreg::cro::kExposureTimeMin) = 10;
        // This clock differs from sensorClock on purpose of telling the two apart: 10 µs is 750
        // ticks in the programs, at 75 per microsecond, while the forced end counts 74 or 74.25
        // per microsecond.
        segmentWord(ctrl.ifcRw, sreg::ifc::kDeviceClockFrequency) = 74250;
        segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
    }
    // The firmware fills a buffer of full program size and returns the number of words used, to
    // which the vector is then cut. The call also leaves the firmware in the state that lets a
    // later forced end patch the head, so the forced-end test calls it for that effect alone.
    std::vector<std::uint32_t> globalShutter() {
        std::vector<std::uint32_t> words(kImxProgramWords);
        const std::int64_t n =
            fn<decltype(IMXCommonUpdateGlobalShutterTimingSM2)>("IMXCommonUpdateGlobalShutterTimingSM2")(words.data());
        words.resize(static_cast<std::size_t>(n));
        return words;
    }
    // The result comes from the access log, so a test clears the log before the step it wants to
    // observe.
    sensortest::Writes programWrites() { return writesTo(kProgram, kProgram + 4 * kImxProgramWords); }
};

// The free-running IMX174: its exact frame-rate timer triggers each frame.
TEST_F(ImxProgramsTest, Imx174FreeRunProgram) {
    parameter().triggerMode = 1;
    parameter().exactFrameRateActive = 1;
    // Jump targets are absolute, so one word inserted or removed shifts the targets behind it. For
    // example, L0(28) at word 26 goes round through words 28 and 29 back to 26, while the J(30) at
    // word 27 is the way out to WD(1).
    const std::vector<std::uint32_t> expected =
        kGlobalHead + std::vector<std::uint32_t>{
                          W(750),                                            // 9: 10 µs
                          JC(0x8000, 12), J(10),                             // 10: the restart point waits for a trigger
                          P(0x2000), P(0x2401), JC(0x808000, 16), J(14),     // 12
                          P(0x2400), C1(0), W(150),                          // 16: one frame of one block
                          P(0xA400), P(0x2400),                              // 19: the frame loop starts
                          kHs0, kHs1, W(7),                                  // 21
                          0x2C020,                                           // 24
                          CD0(0), L0(28), J(30), kFiller, J(26), WD(1),      // 25: exposure rows, then ticks
                          JC(0x2000, 33), J(31),                             // 31
                          0x20028, P(0xB400), P(0x2400), W(20),              // 33: block X
                          W(18000), P(0x6400), P(0x2400),                    // 37: the 240 µs delay
                          CD0(2), kHs0, kHs1, L0(41), WD(3),                 // 40: read-out rows
                          J(10)};
    // The length is checked first, so a miscounted list is reported as such before the words are
    // compared.
    ASSERT_EQ(46u, expected.size());
    EXPECT_EQ(expected, globalShutter());
}

TEST_F(ImxProgramsTest, UntriggeredProgramLoopsFromTheLineWait) {
    parameter().triggerMode = 0;
    // Without the trigger waits the body is eleven words shorter, 35 in all, and the closing J(10)
    // lands on the first kHs0 after W(750). The P words also lose the 0x2400 of the triggered
    // program: 0xB400 becomes 0x9000 and 0x6400 becomes 0x4000.
    const std::vector<std::uint32_t> expected =
        kGlobalHead + std::vector<std::uint32_t>{W(750), kHs0, kHs1, W(7), 0x2C020,
                                                 CD0(0), L0(17), J(19), kFiller, J(15), WD(1),
                                                 JC(0x2000, 22), J(20), 0x20028, P(0x9000), P(0), W(20),
                                                 W(18000), P(0x4000), P(0), CD0(2), kHs0, kHs1, L0(30), WD(3), J(10)};
    EXPECT_EQ(expected, globalShutter());
    // Two frames loop back to the frame loop start, which is word 0 untriggered.
    parameter().numberOfFrames = 2;
    std::vector<std::uint32_t> two = expected;
    // The loop word goes in front of the final J(10), at index 34, so no existing target moves.
    two.insert(two.end() - 1, L1(0));
    EXPECT_EQ(two, globalShutter());
}

TEST_F(ImxProgramsTest, PivPreparationProgram) {
    segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 5;
    // Two waits follow one another here, at words 19 and 32. JC(0x40000, 33) jumps over the second
    // pair of line pulses to word 33, whose J(32) enters the second wait. The last word, J(36),
    // jumps to itself, so the program stays there instead of restarting.
    const std::vector<std::uint32_t> expected =
        kGlobalHead + std::vector<std::uint32_t>{0x2002A, W(750), kHs0, kHs1, W(7), 0x20028, kHs0, kHs1, W(7),
                                                 0x2002A, JC(0x202000, 21), J(19), JC(0x40000, 33), JC(0x2000, 24),
                                                 J(22), kHs0, kHs1, W(7), 0x20028, kHs0, kHs1, W(7), 0x2002A,
                                                 JC(0x202000, 34), J(32), JC(0x2000, 36), J(34), J(36)};
    ASSERT_EQ(37u, expected.size());
    EXPECT_EQ(expected, globalShutter());
}

TEST_F(ImxProgramsTest, ShutterModesWithoutAProgramLeaveTheProgramMemory) {
    // The update reaches the program builder through this table slot, which lets the end of the
    // test put in a builder of its own.
    table().sensorUpdateTimingSM2 =
        fn<decltype(IMXCommonUpdateGlobalShutterTimingSM2)>("IMXCommonUpdateGlobalShutterTimingSM2");
    auto update = fn<decltype(IMXCommonSCDMUpdateTiming)>("IMXCommonSCDMUpdateTiming");
    parameter().triggerMode = 0;
    rig.camera().clearAccessLog();
    update();
    const sensortest::Writes loaded = programWrites();
    // 35 is the length of the untriggered program. The loop below also requires the words in
    // ascending order, each written once.
    ASSERT_EQ(35u, loaded.size());
    for (std::size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(kProgram + 4 * i, loaded[i].first);
    // Control: run bits cleared, program load set; then the line timing before the program.
    const sensortest::Writes control = writesTo(kController, kController + 4);
    ASSERT_FALSE(control.empty());
    // The mask 0x51 picks three bits: 0x40 must be set, 0x10 and 0x01 must be clear, and the
    // others are left open. Only the first write to the control word is judged.
    EXPECT_EQ(0x40u, control.front().second & 0x51u);
    segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 0;  // rolling: no global shutter program
    rig.camera().clearAccessLog();
    update();
    EXPECT_TRUE(programWrites().empty());
    // Word 5 still holds the value from the program loaded before, so the memory was neither
    // cleared nor overwritten.
    EXPECT_EQ(P(0x8000), controller(0x1800 + 4 * 5));

    // A program that would pass the program memory is refused.
    table().sensorUpdateTimingSM2 = +[](std::uint32_t*) -> std::int64_t { return kImxProgramWords + 1; };
    win32::DebugOutputCapture debug;
    rig.camera().clearAccessLog();
    update();
    EXPECT_TRUE(programWrites().empty());
    EXPECT_NE(std::string::npos, debug.text().find("Error * ")) << debug.text();
}

TEST_F(ImxProgramsTest, ForcedEndPatchesTheRunningProgramAndUndoRestoresIt) {
    auto force = fn<decltype(IMXCommonForceExposureEnd)>("IMXCommonForceExposureEnd");
    auto undo = fn<decltype(IMXCommonUndoForceExposureEnd)>("IMXCommonUndoForceExposureEnd");
    SensorParameter& p = parameter();
    p.heightAtSensor = 600;
    p.heightMin = 16;
    p.imxTiming.triggerFallProhibitedRows = 20;
    p.imxTiming.forcedEndHeight = 16;
    p.imxTiming.forcedEndExtraWaitMs = 1;
    // Together with the read-out time this makes 518400 ns, which counts as 0 whole milliseconds
    // in the expected wait.
    p.frameOverheadTimeNs = 364800;
    p.readOutTimeNs = 153600;
    std::uint32_t heights[2] = {};
    // A lambda that becomes a plain function pointer cannot capture, so it reaches the local array
    // through this static pointer.
    static std::uint32_t* seen;
    seen = heights;
    table().sensorUpdateHeightInternal = +[](std::uint32_t h) -> std::uint32_t {
        // The first height goes to slot 0 and later ones to slot 1. This relies on a first height
        // other than 0 and on both slots being zeroed before each round.
        seen[seen[0] ? 1 : 0] = h;
        return 0;
    };
    struct Case {
        std::uint32_t expMin, clock, exposeMode, word0;
    } cases[] = {
        {10, 74250, 1, 0x0B9A0022},  // 2970 ticks
        {20, 74250, 1, 0x0FFF0022},  // 5940 ticks: the field's maximum
        {10, 74250, 4, 0x02E40002},  // (74 x 10) & 0xFFF
    };
    for (const Case& c : cases) {
        p.exposeMode = c.exposeMode;
        segmentWord(ctrl.commonReadOnly, sreg::cro::kExposureTimeMin) = c.expMin;
        segmentWord(ctrl.ifcRw, sreg::ifc::kDeviceClockFrequency) = c.clock;
        // The program is built in expose mode 1 in each round, and the case's mode is put back
        // before the forced end. The mode therefore shows only in the patch: the low half of word
        // 0 is 0x0022 for mode 1 and 0x0002 for mode 4.
        p.exposeMode = 1;
        globalShutter();  // the global shutter program's five head words are patchable
        p.exposeMode = c.exposeMode;
        heights[0] = heights[1] = 0;
        rig.camera().clearAccessLog();
        // Simulated time makes an exact comparison possible. Whole milliseconds count: (0 + 1) x
        // (20 / 16 + 1) = 2, plus the extra one, gives 3 ms.
        const std::int64_t before = kz::sim::machineNowNs();
        force(ctrl.acRw);
        // (0.52 ms + 1) x (20 / 16 + 1) and the extra millisecond.
        EXPECT_EQ(3000000, kz::sim::machineNowNs() - before);
        // Word 3 is not written and keeps its kHead value. J(3) in word 4 jumps back to it, so the
        // program circles in words 3 and 4 until the undo.
        EXPECT_EQ(sensortest::Writes({{kProgram, c.word0},
                                      {kProgram + 4, P(0x1000)},
                                      {kProgram + 8, P(0)},
                                      {kProgram + 16, J(3)}}),
                  programWrites())
            << c.expMin << "/" << c.exposeMode;
        EXPECT_EQ(16u, heights[0]);  // the forced-end height, then the saved one back
        EXPECT_EQ(600u, heights[1]);
        EXPECT_EQ(600u, p.heightAtSensor);
        rig.camera().clearAccessLog();
        undo();
        EXPECT_EQ(sensortest::Writes({{kProgram, kHead}, {kProgram + 4, kHead}, {kProgram + 8, kHead},
                                      {kProgram + 16, kHead}}),
                  programWrites());
    }
    // A rolling shutter program has nothing to patch.
    segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 0;
    table().sensorGetBlackOrBlankRows = +[](std::uint32_t) -> std::uint32_t { return 30; };
    std::vector<std::uint32_t> words(kImxProgramWords);
    // A positive word count shows that a rolling program really was built, so the empty write list
    // below does not come from a failed build.
    EXPECT_GT(fn<decltype(IMXCommonUpdateRollingShutterTimingSM2)>("IMXCommonUpdateRollingShutterTimingSM2")(
                  words.data()),
              0);
    rig.camera().clearAccessLog();
    force(ctrl.acRw);
    undo();
    EXPECT_TRUE(programWrites().empty());
}

}  // namespace
