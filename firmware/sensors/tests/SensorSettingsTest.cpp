/*
 * Checks trigger, frame rate, exposure, gain, window, pixel format and clock settings by calling
 * the firmware's functions directly on a created camera. A test first puts the inputs into the
 * parameter block or the register segments, then calls a function looked up by name, and compares
 * the parameter block, the segments, the user-data packets or the simulated controller's
 * registers. The fixture initialises the sensor and removes the timer thread, so that time moves
 * only with the waits. Order matters inside a test, since later steps build on the state earlier
 * calls left, and the access log has to be cleared just before the call whose writes are compared.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/win32/DebugOutput.h"

namespace {

using sensortest::Writes;
namespace reg = fw::reg;
constexpr std::uint32_t kBase = sensortest::kController;
// The pixel format code carries the bits per pixel in bits 16 to 23, here 8, so an image's payload
// in bytes equals its width times its height.
constexpr std::uint32_t kMono8 = 0x01080001;

class SensorSettings : public sensortest::CreatedCamera {
protected:
    // The base class has to create the camera first, because sensorInit() and the lookup by name
    // work on it. If the initialisation fails, the assertion ends SetUp and GoogleTest skips the
    // test body.
    void SetUp() override {
        CreatedCamera::SetUp();
        ASSERT_EQ(0u, sensorInit());
        fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the waits move the clock
    }
    // These three return references into the segments' memory. An assignment changes only the
    // stored word and runs no register write handler, so a test can prepare inputs without side
    // effects.
    std::uint32_t& ac(std::uint32_t offset) { return segmentWord(ctrl.acRw, offset); }
    std::uint32_t& ifc(std::uint32_t offset) { return segmentWord(ctrl.ifcRw, offset); }
    std::uint32_t& cro(std::uint32_t offset) { return segmentWord(ctrl.commonReadOnly, offset); }
    // Reads ExposureTime from the block that sensorGetActAcquisitionReg returns rather than from
    // the segment behind ac(), which keeps the applied value apart from the requested one.
    std::uint32_t appliedExposureTime() {
        std::uint32_t v = 0;
        std::memcpy(
            &v,
            fn<decltype(sensorGetActAcquisitionReg)>("sensorGetActAcquisitionReg")() + reg::ac::kExposureTime,
            4);
        return v;
    }
    // Word `word` of user-data element `index`, big-endian.
    std::uint32_t elementWord(std::int32_t index, std::size_t word) {
        void* found = nullptr;
        EXPECT_EQ(0,
                  fn<decltype(SensorCtrlGetUserDataElement)>("SensorCtrlGetUserDataElement")(index, &found));
        // The index counts words of four bytes: word 19 starts at byte 76.
        const std::uint8_t* d = static_cast<SensorCtrlUserDataElement*>(found)->data + 4 * word;
        // Putting the value together byte by byte gives the same result whatever the host's byte
        // order.
        return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
    }
};

TEST_F(SensorSettings, TriggerModes) {
    auto setTrigMode = fn<decltype(sensorSetTrigMode)>("sensorSetTrigMode");
    struct Case {
        std::uint32_t freeRunCapable, mode, overlap;
        std::uint32_t triggerMode, timerActive, triggerOverlap;
    };
    // Mode 0 on a sensor capable of free run becomes trigger mode 1 with the timer active and
    // overlap set, although overlap 0 was asked. In the other three cases mode and overlap pass
    // through unchanged and the timer stays off.
    const Case cases[] = {{1, 0, 0, 1, 1, 1}, {0, 0, 0, 0, 0, 0}, {1, 1, 0, 1, 0, 0}, {0, 2, 1, 2, 0, 1}};
    for (const Case& c : cases) {
        parameter().freeRunCapable = c.freeRunCapable;
        // Cleared for each case, so that the two flags expected below can only come from this
        // call.
        parameter().updateFlags = 0;
        EXPECT_EQ(0u, setTrigMode(c.mode, c.overlap, 5, 1));
        EXPECT_EQ(c.triggerMode, parameter().triggerMode) << c.freeRunCapable << c.mode;
        EXPECT_EQ(c.timerActive, parameter().exactFrameRateActive) << c.freeRunCapable << c.mode;
        EXPECT_EQ(c.triggerOverlap, parameter().triggerOverlap) << c.freeRunCapable << c.mode;
        EXPECT_EQ(5u, parameter().numberOfFrames);
        EXPECT_EQ(1u, parameter().triggerParameter4);
        EXPECT_EQ(3u, parameter().updateFlags);
    }
}

TEST_F(SensorSettings, TheTimerUnderTriggerAndTheIncrements) {
    parameter().freeRunCapable = 1;
    fn<decltype(sensorSetTrigMode)>("sensorSetTrigMode")(0, 0, 1, 0);  // the timer is active
    ac(reg::ac::kTriggerMode) = 1;                                     // FrameStart triggered
    ac(reg::ac::kFrameRateEnable) = 1;
    parameter().frameRate = 3000;
    rig.camera().clearAccessLog();
    // The expected period does not follow from the 3000 passed in. With FrameStart triggered the
    // timer runs at 200000 per second, which is 5 us, and the period register holds one less, 4.
    EXPECT_EQ(0u, table().sensorSetExactFPS(3000));
    // 200000000 thousandths: a period of 5 us, no tenths, destination bit 0.
    EXPECT_EQ(4u, controller(0x70));
    EXPECT_EQ(0u, controller(0x74));
    EXPECT_EQ(1u, controller(0x78));
    EXPECT_EQ(0x20000000u, controller(0) & 0x20000000);
    // Without a family the increment is 1000 ns and there is no start delay.
    EXPECT_EQ(1000u,
              fn<decltype(SENSOR_GetExposureTimeIncrement_ns)>("SENSOR_GetExposureTimeIncrement_ns")());
    EXPECT_EQ(0u, fn<decltype(SENSOR_GetExposureStartDelay_ns)>("SENSOR_GetExposureStartDelay_ns")());
    EXPECT_EQ(0u, fn<decltype(SENSOR_GetInternalTemperature)>("SENSOR_GetInternalTemperature")());
}

// The rate chosen is the lower of the requested one and the exposure's limit less 1 fps. With a
// scale of 100, an exposure of 20000 us allows 5000, less 100 is 4900, which is below the 6000
// requested. An exposure of 1000 us allows 100000, so the requested 3000 stands.
TEST_F(SensorSettings, AutomaticExposureChoosesTheFrameRate) {
    auto autoExpose = fn<decltype(SENSOR_SetAutoExpose)>("SENSOR_SetAutoExpose");
    auto request = fn<decltype(SENSOR_SetRequestedFrameRateForAEC)>("SENSOR_SetRequestedFrameRateForAEC");
    ac(reg::ac::kExposureAuto) = 1;
    cro(reg::cro::kFrameRateScale) = 100;
    struct Case {
        std::uint32_t exposureUs, requested, last, rate;
    };
    // 20000 us allows 50 fps: 1 fps below it. 1000 us allows far more: the requested rate. An exposure of 0
    // counts as 1 us.
    const Case cases[] = {{20000, 6000, 6000, 4900}, {1000, 3000, 2000, 3000}, {0, 3000, 2000, 3000}};
    for (const Case& c : cases) {
        request(c.requested);
        cro(reg::cro::kResultingFrameRate) = c.last;
        // Both this value and the last resulting rate differ from the expected one, so the
        // comparisons below hold only if the call wrote both.
        parameter().frameRate = 100000;
        EXPECT_EQ(0xFFFFFFFFu, autoExpose(c.exposureUs)) << c.exposureUs;  // the slot is not implemented
        EXPECT_EQ(c.rate, parameter().frameRate) << c.exposureUs;
        EXPECT_EQ(c.rate, cro(reg::cro::kResultingFrameRate)) << c.exposureUs;
        EXPECT_EQ(0xFFFFFFFDu, appliedExposureTime()) << c.exposureUs;
    }
    // Off: nothing changes.
    ac(reg::ac::kExposureAuto) = 0;
    // The result is 0 here, not the 0xFFFFFFFF of the unimplemented slot, and the frame rate is
    // still the 3000 the last case left.
    EXPECT_EQ(0u, autoExpose(20000));
    EXPECT_EQ(3000u, parameter().frameRate);
}

// Parities 1 to 4 mean RG, GB, GR and BG, and the function swaps the Bayer order while keeping
// depth and packing: BayerGR8, 0x1080008, with parity 4 becomes BayerBG8, 0x108000B. A mono
// format, or a parity of 0 or 5, returns the format unchanged. The codes do not follow one order
// in every group, so the parity cannot serve as a plain offset.
TEST_F(SensorSettings, BayerParity) {
    auto adapt = fn<decltype(adaptPixelFormatToBayerParity)>("adaptPixelFormatToBayerParity");
    struct Case {
        std::uint32_t format, parity, result;
    };
    const Case cases[] = {{0x1080001, 1, 0x1080001}, {0x1100013, 3, 0x1100010}, {0x1080009, 5, 0x1080009},
                          {0x1080008, 4, 0x108000B}, {0x10C0053, 2, 0x10C0055}, {0x110002E, 1, 0x110002F},
                          {0x10C002B, 0, 0x10C002B}};
    for (const Case& c : cases)
        EXPECT_EQ(c.result, adapt(c.format, c.parity)) << std::hex << c.format << " " << c.parity;
}

TEST_F(SensorSettings, WindowAndRemainingScaling) {
    parameter().sensorWidth = 1936;
    parameter().sensorHeight = 1216;
    // The size at the sensor is 1936 / 2 by 1216 / 2, not the 2000 and 1000 passed last. The 2 x 2
    // binning set here also stays in effect for the scaling data checked at the end of the test.
    EXPECT_EQ(0u, fn<decltype(SENSOR_UpdateScalingAndWindow)>("SENSOR_UpdateScalingAndWindow")(
                      2, 2, 1, 1, 1, 1, 8, 4, 2000, 1000));
    EXPECT_EQ(968u, parameter().widthAtSensor);  // the sensor's width over its binning
    EXPECT_EQ(608u, parameter().heightAtSensor);
    EXPECT_EQ(8u, parameter().offsetXAtSensor);
    EXPECT_EQ(4u, parameter().offsetYAtSensor);
    EXPECT_EQ(968u, fn<decltype(SENSOR_GetCurrentWidthAtSensor)>("SENSOR_GetCurrentWidthAtSensor")());
    parameter().imxTiming.readoutMode = 1;
    parameter().imxTiming.readoutSubMode = 1;
    // In this readout mode and sub mode the current height is the full 1216 rather than the 608
    // stored above.
    EXPECT_EQ(1216u, fn<decltype(SENSOR_GetCurrentHeightAtSensor)>("SENSOR_GetCurrentHeightAtSensor")());
    // Binning 4 x 2 and decimation 2 x 1 asked, 2 x 2 binned at the sensor: 2 x 2 left horizontally, 1
    // vertically.
    ifc(reg::ifc::kBinningHorizontal) = 4;
    ifc(reg::ifc::kDecimationHorizontal) = 2;
    ifc(reg::ifc::kBinningVertical) = 2;
    ifc(reg::ifc::kDecimationVertical) = 1;
    ifc(reg::ifc::kWidth) = 400;
    ifc(reg::ifc::kHeight) = 300;
    std::uint32_t out[5] = {};
    // Horizontally 4 x 2 is asked and the sensor does 2, so a factor of 4 is left and 400 pixels
    // need 1600 at the input. Vertically nothing is left, so 300 rows stay 300.
    fn<decltype(internalSensorUpdateScalingData)>("internalSensorUpdateScalingData")(out);
    EXPECT_EQ((std::vector<std::uint32_t>{1600, 300, 4, 1, 2}), std::vector<std::uint32_t>(out, out + 5));
    // A null output has to be accepted; the test only needs the call to return.
    fn<decltype(internalSensorUpdateScalingData)>("internalSensorUpdateScalingData")(nullptr);
}

TEST_F(SensorSettings, ImageSizeAndGainPackets) {
    camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8);
    // The packets have to be set up before the image size and gain functions can fill their
    // elements.
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, 256, 256, 256 * 256);
    fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
        256, 128, 16, 8, 1, 1, 1, 1, 1, 1);
    EXPECT_EQ(16u, elementWord(0, 1));
    EXPECT_EQ(8u, elementWord(0, 2));
    EXPECT_EQ(256u, elementWord(0, 3));
    EXPECT_EQ(128u, elementWord(0, 4));
    EXPECT_EQ(256u * 128, elementWord(3, 19));  // the stream packet's payload, bytes 76 to 79
    // The dimension words: 16 beats, 128 rows; 2047 beats of 16 pixels less one.
    const std::uint32_t dimensions[] = {0, 0, 1, 0, 0, 0, 8, 0};
    for (std::uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(dimensions[i], controller(4 * (2053 + i))) << i;
    // The frame size is 256 x 128 / 16 = 2048 beats, stored less one as 0x7FF: the low byte 0xFF
    // goes into the first word and 0x07 into the word sixteen further on. The index counts words,
    // hence the factor 4 for the register's byte offset.
    const std::uint32_t frameSize = device->frameSizeIndex;
    EXPECT_EQ(0xFFu, controller(4 * frameSize));
    EXPECT_EQ(0x07u, controller(4 * (frameSize + 16)));
    EXPECT_EQ(0x100u, controller(4 * (frameSize + 32)));

    // The five gains follow the offsets and sizes in the same element, at words 5 to 9.
    const std::uint32_t gains[] = {10, 20, 30, 40, 50};
    fn<decltype(setControlPacketParameters_Gain)>("setControlPacketParameters_Gain")(gains);
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(gains[i], elementWord(0, 5 + i));
    EXPECT_EQ(0u, fn<decltype(getSequencerSetActiveFromControlPacketParameters)>(
                      "getSequencerSetActiveFromControlPacketParameters")());

    // Automatic gain: the gain register and the five gains of the packet, flagged for the rewrite.
    auto autoGain = fn<decltype(SENSOR_SetAutoGain)>("SENSOR_SetAutoGain");
    auto necessary = fn<decltype(SensorCtrlIsUpdateUserDataNecessary)>("SensorCtrlIsUpdateUserDataNecessary");
    // Carries out the pending rewrite first, so that the flag reads 0 while automatic gain is off
    // and the later 1 comes from the automatic gain alone.
    fn<decltype(SensorCtrlUpdateUserDataElements)>("SensorCtrlUpdateUserDataElements")();
    EXPECT_EQ(0u, autoGain(0, 700, 0));  // off
    EXPECT_EQ(0, necessary());
    ac(reg::ac::kGainAuto) = 1;
    // The second gain in the register differs from the 20 already in the packet. Finding 5 there
    // afterwards shows that the packet's gains are taken again from the register, not just the
    // first one replaced.
    ac(reg::ac::kGain + 4) = 5;
    EXPECT_EQ(0xFFFFFFFFu, autoGain(0, 700, 0));
    EXPECT_EQ(700u, ac(reg::ac::kGain));
    EXPECT_EQ(700u, elementWord(0, 5));
    EXPECT_EQ(5u, elementWord(0, 6));
    EXPECT_EQ(1, necessary());
}

TEST_F(SensorSettings, AClockChangeStopsAndResumesTheController) {
    ifc(reg::ifc::kDeviceClockFrequency) = 40000;
    // The count the controller holds before the change, 65546 in decimal. The stop overwrites it
    // with 0, so it has to be saved beforehand for the resume to write it back, and the resume
    // message prints it.
    rig.camera().setLogicRegister(kBase + 0x48, 0x1000A);
    // The running bit makes the clock change go through a stop; the stop request then adds 0x40 to
    // it, giving the 0x41 expected below.
    rig.camera().setLogicRegister(kBase, 0x1);  // running
    rig.camera().clearAccessLog();
    debugSensorLayer();
    win32::DebugOutputCapture debug;
    EXPECT_EQ(0xFFFFFFFFu, fn<decltype(sensorUpdate)>("sensorUpdate")());  // no family: sensorUpdateSensor
    // The stop (count 0, stop request; idle at once) and the resume with the count; the PLL writes nothing.
    const Writes expected = {{kBase + 0x48, 0}, {kBase, 0x41}, {kBase + 0x48, 0x1000A}, {kBase, 0x974217}};
    // Compares the complete list of writes in the controller's range, in order: the count goes to
    // 0 before the stop request, and is back in place before the control word that resumes.
    EXPECT_EQ(expected, writesTo(kBase, kBase + 0x4000));
    EXPECT_NE(std::string::npos, debug.text().find("+sensorSetClock clock = 40000\n"));
    EXPECT_NE(std::string::npos, debug.text().find("sensorSendResume resume sending s_actAcqiNum = 65546\n"));
    EXPECT_EQ(75000u, parameter().sensorClock);
    EXPECT_EQ(720u, ifc(reg::ifc::kDeviceClockNumberOfPLLPhaseShiftSteps));
    // The requested clock is in kHz and this register in Hz: 40000 x 1000.
    EXPECT_EQ(40000000u, cro(reg::cro::kDeviceClockFrequency));
    // Applied: a second update changes no clock.
    rig.camera().clearAccessLog();
    // The requested frequency is still 40000, so an empty list of writes shows that the controller
    // is not stopped again for a clock already applied.
    fn<decltype(sensorUpdate)>("sensorUpdate")();
    EXPECT_EQ(Writes{}, writesTo(kBase, kBase + 0x4000));
}

}  // namespace
