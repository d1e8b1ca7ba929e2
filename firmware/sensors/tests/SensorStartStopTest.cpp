/*
 * Checks how the sensor layer starts, stops, suspends and resumes the simulated camera controller.
 * The tests put the controller into a state by setting its registers directly, call a firmware
 * function looked up by name, and then compare registers, the log of writes, the captured debug
 * text or the simulated clock. Word 0 of the controller is the control word and the word at 0x48
 * holds the frame count; the firmware parameters and segments supply the rest of the input. Each
 * test relies on the fixture having created the camera and initialised the sensor layer first.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/win32/DebugOutput.h"

namespace {

using sensortest::Writes;
namespace reg = fw::reg;
namespace sim = kz::sim;
constexpr std::uint32_t kBase = sensortest::kController;

class SensorStartStop : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        // Has to come before sensorInit(), which is handed the segments and the device that this
        // call looks up.
        CreatedCamera::SetUp();
        ASSERT_EQ(0u, sensorInit());
        fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the waits move the clock
        // Sets the sensor bit of the debug mask, because several tests judge a call by the text it
        // prints or does not print.
        debugSensorLayer();
    }
    // Replaces the whole control word in the simulated camera without going through the firmware,
    // so bits left by an earlier step are gone.
    void setControl(std::uint32_t word) { rig.camera().setLogicRegister(kBase, word); }
    std::uint32_t stop() { return fn<decltype(sensorSendStop)>("sensorSendStop")(); }
    // Counts the places where `what` occurs; the search resumes one character after each hit, so
    // overlapping hits count too, and no hit gives 0.
    std::size_t count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(SensorStartStop, StopTimeOutsFollowTheFramePeriod) {
    struct Case {
        float framePeriod;
        std::int64_t waitedMs;
        const char* warning;
    };
    // The wait follows the period but does not shrink to nothing: 20000 gives 21 ms and 0.5 still
    // gives 1 ms. The 0x41 in the text is the running bit 1 plus the stop request 0x40.
    const Case cases[] = {{20000.0f, 21, "LazyBit not detected *****!!! 21 0x00000041\n"},
                          {0.5f, 1, "LazyBit not detected *****!!! 1 0x00000041\n"}};
    for (const Case& c : cases) {
        parameter().framePeriod = c.framePeriod;
        rig.camera().sensorController().setStopDelay(std::nullopt);
        setControl(1);  // running, never idle
        win32::DebugOutputCapture debug;
        const std::int64_t before = sim::machineNowNs();
        // A stop that times out reports 0xFFFFFFFF, where a completed one returns 0.
        EXPECT_EQ(0xFFFFFFFFu, stop()) << c.framePeriod;
        EXPECT_EQ(c.waitedMs * 1'000'000, sim::machineNowNs() - before) << c.framePeriod;
        EXPECT_NE(std::string::npos,
                  debug.text().find(std::string("Warning * sensorSendWaitForIdle, !!!**** ") + c.warning))
            << debug.text();
        // The exposure end is still forced: the slots are called (and not implemented).
        EXPECT_EQ(2u, count(debug.text(), "sensorFuncNotImplemented")) << c.framePeriod;
    }
}

TEST_F(SensorStartStop, IdleAtTheFirstReadAndShutterMode5) {
    // Bit 0 is running and 0x200 is idle, so the wait is already satisfied when it first looks.
    setControl(0x201);
    rig.camera().setLogicRegister(kBase + 0x48, 0x1000A);
    const std::int64_t before = sim::machineNowNs();
    EXPECT_EQ(0u, stop());
    EXPECT_EQ(before, sim::machineNowNs());  // no sleep
    EXPECT_EQ(0u, controller(0x48));
    EXPECT_EQ(0x241u, controller(0));  // the stop request
    // Shutter mode 5: neither the stop request nor the forced exposure end.
    segmentWord(ctrl.acRw, reg::ac::kShutterMode) = 5;
    setControl(0x201);
    // Cleared after the set-up and the first stop, so the log compared below holds just the writes
    // of the second stop.
    rig.camera().clearAccessLog();
    win32::DebugOutputCapture debug;
    EXPECT_EQ(0u, stop());
    EXPECT_EQ((Writes{{kBase + 0x48, 0}}), writesTo(kBase, kBase + 0x4000));
    EXPECT_EQ(0u, count(debug.text(), "sensorFuncNotImplemented"));
    EXPECT_EQ(0u, count(debug.text(), "sensorSetStopAcquisition"));
}

TEST_F(SensorStartStop, StartCounts) {
    auto start = fn<decltype(sensorSendStart)>("sensorSendStart");
    struct Case {
        std::uint32_t count, start;
        Writes writes;
        bool error;
    };
    // The count fills the low 16 bits and the start flag is bit 16: 10 with 1 gives 0x1000A.
    // Counts 1 to 65535 fit; 0 and 65536 leave 0x48 unwritten, yet the word at 4 is still cleared
    // and the call still returns 0, so only the debug text tells of the error.
    const Case cases[] = {{10, 1, {{kBase + 0x48, 0x1000A}, {kBase + 4, 0}}, false},
                          {65535, 0, {{kBase + 0x48, 0xFFFF}, {kBase + 4, 0}}, false},
                          {0, 1, {{kBase + 4, 0}}, true},
                          {65536, 0, {{kBase + 4, 0}}, true}};
    for (const Case& c : cases) {
        rig.camera().clearAccessLog();
        win32::DebugOutputCapture debug;
        EXPECT_EQ(0u, start(c.count, c.start)) << c.count;
        EXPECT_EQ(c.writes, writesTo(kBase, kBase + 0x4000)) << c.count;
        EXPECT_EQ(c.error, debug.text().find("Error * sensorSendStart * invalid count") != std::string::npos)
            << c.count;
    }
}

TEST_F(SensorStartStop, SuspendAndResumeKeepTheCount) {
    auto suspend = fn<decltype(sensorSendSuspend)>("sensorSendSuspend");
    auto resume = fn<decltype(sensorSendResume)>("sensorSendResume");
    // Resume on an old word 0 with trigger mode 7 and control bit 5 clear.
    setControl(0);
    EXPECT_EQ(0u, resume());
    // The trigger mode sits from bit 16 up: 7 gives 0x70000, which with the fixed bits 0x904017
    // makes 0x974017.
    EXPECT_EQ(0x974017u, controller(0));
    // Not running: the count is saved, nothing stopped.
    rig.camera().setLogicRegister(kBase + 0x48, 0x10005);
    // Bit 0 is clear here, and that is what makes suspend() leave the count register alone.
    setControl(0x200);
    EXPECT_EQ(0u, suspend());
    EXPECT_EQ(0x10005u, controller(0x48));
    // Running: stopped with the count saved, resumed with it.
    setControl(0x201);
    EXPECT_EQ(0u, suspend());
    EXPECT_EQ(0u, controller(0x48));
    parameter().controlBit5 = 1;
    parameter().acquisitionTriggerMode = 2;
    EXPECT_EQ(0u, resume());
    // The stop zeroed this register, so the value can only come from what suspend() saved.
    EXPECT_EQ(0x10005u, controller(0x48));
    // Running again, so no longer idle.
    EXPECT_EQ(((0x241u & ~0x3670040u) | 0x20 | 0x20000 | 0x904017) & ~0x200u, controller(0));
}

TEST_F(SensorStartStop, ABlockScanStopSizesTheTrailer) {
    segmentWord(ctrl.ifcRw, reg::ifc::kWidth) = 256;
    segmentWord(ctrl.ifcRw, reg::ifc::kPixelFormat) = 0x01080001;  // Mono8
    segmentWord(ctrl.ifcRw, reg::ifc::kDeviceScanType) = 2;
    segmentWord(ctrl.ifcRw, reg::ifc::kBlockscanBlockCount) = 4;
    segmentWord(ctrl.ifcRw, reg::ifc::kBlockscanLinesPerBlock) = 100;
    // With 1 of 4 blocks done, 3 * 100 lines * 256 pixels * 1 byte = 76800 bytes remain for the
    // sequencer word.
    rig.camera().setLogicRegister(kBase + 0x40, 1);  // one block done
    setControl(0x201);
    rig.camera().clearAccessLog();
    EXPECT_EQ(0u, stop());
    EXPECT_EQ(256u * 300, rig.camera().sequencer().word(920));  // three blocks of 100 lines of Mono8
    // The bit 0x100 is pulsed: set once and then cleared, in that order.
    EXPECT_EQ((Writes{{kBase + 0x400, 0x100}, {kBase + 0x400, 0}}), writesTo(kBase + 0x400, kBase + 0x404));
}

TEST_F(SensorStartStop, ControlBitsAndStates) {
    setControl(0x40);
    fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")();
    // Starting sets bit 0 and also drops the stop request 0x40 left in the word.
    EXPECT_EQ(1u, controller(0));
    fn<decltype(sensorInternalStart)>("sensorInternalStart")(1);
    EXPECT_EQ(0x8000001u, controller(0));
    // The reset of the frame number is a strobe: it does not stay in the word.
    rig.camera().sensorController().setFrameId(7);
    fn<decltype(sensorSendResetFrameNumber)>("sensorSendResetFrameNumber")();
    EXPECT_EQ(0x8000001u, controller(0));
    EXPECT_EQ(0u, controller(0x84));
    fn<decltype(sensorStopDualCtrlMachine)>("sensorStopDualCtrlMachine")();
    EXPECT_EQ(0x8000000u, controller(0));
    // Without a stop delay the controller never turns idle, so the request bit can be read back
    // and the idle check sees 0.
    rig.camera().sensorController().setStopDelay(std::nullopt);
    fn<decltype(sensorSetStopAcquisition)>("sensorSetStopAcquisition")(1);
    EXPECT_EQ(0x8000040u, controller(0));
    EXPECT_EQ(0u, fn<decltype(IsSensorCtrlIdle)>("IsSensorCtrlIdle")());
    setControl(0x200);
    EXPECT_EQ(1u, fn<decltype(IsSensorCtrlIdle)>("IsSensorCtrlIdle")());
    rig.camera().setLogicRegister(kBase + 0x48, 3);
    // A count other than zero is enough to be active, even though the control word still shows
    // idle.
    EXPECT_EQ(1u, fn<decltype(IsSensorAcquisitionActive)>("IsSensorAcquisitionActive")());
    // The acquisition state, also as the firmware core sees it.
    fn<void()>("SM_SetStateAcquisitionStart")();
    EXPECT_EQ(1u, fn<decltype(SENSOR_IsStateAcquisitionActive)>("SENSOR_IsStateAcquisitionActive")());
    fn<void()>("SM_SetStateAcquisitionStop")();
    EXPECT_EQ(0, fn<std::int32_t()>("SM_IsStateAcquisitionActive")());
    EXPECT_EQ(0u, fn<decltype(GetSensorPLLUnlockedCount)>("GetSensorPLLUnlockedCount")());
}

}  // namespace
