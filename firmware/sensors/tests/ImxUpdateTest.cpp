// The IMX common update on a camera that opened as an IMX174, and the IMX25x operations on the simulated
// sensor.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxUpdate.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxTestSupport.h"

namespace {

using kz::sim::ImxSensor;
using sensortest::kController;
namespace sreg = fw::sreg;
namespace reg = fw::reg;

using Imx25xTest = imxtest::ImxCamera;

// Digitization 1, 2 and 3 ask for 8, 10 and 12 bits, and 0 leaves the depth to the pixel format:
// 0x01100003 gives 8 bits under setting 1 but 10 under setting 0. The last row uses setting 1 so
// that its 12 bits can only come from the readout mode.
TEST_F(Imx25xTest, BitDepthRules) {
    struct Case {
        std::uint32_t digitization, format, readoutMode, readoutSubMode, depth;
    } cases[] = {
        {1, 0x01100003, 0, 0, 8},  {2, 0x01080001, 0, 0, 10}, {3, 0x01080001, 0, 0, 12},
        {0, 0x01100003, 0, 0, 10}, {0, 0x0110000E, 0, 0, 10}, {0, 0x01080001, 0, 0, 10},  // no Bpp8 entry
        {0, 0x0108000A, 0, 0, 10}, {0, 0x010C0006, 0, 0, 12}, {4, 0x01080001, 0, 0, 10},
        {1, 0x01080001, 2, 1, 12},  // the doubled readout forces 12 bits
    };
    for (const Case& c : cases) {
        // The words are poked straight into the segments, so no register handler runs and the
        // function alone decides from what it finds there.
        segmentWord(ctrl.ifcRw, sreg::ifc::kSensorDigitizationBitDepth) = c.digitization;
        segmentWord(ctrl.ifcRw, reg::ifc::kPixelFormat) = c.format;
        parameter().imxTiming.readoutMode = c.readoutMode;
        parameter().imxTiming.readoutSubMode = c.readoutSubMode;
        EXPECT_EQ(c.depth, fn<decltype(IMXCommonRequestedBitDepth)>("IMXCommonRequestedBitDepth")())
            << c.digitization << "/" << std::hex << c.format;
    }
    parameter().imxTiming.readoutMode = parameter().imxTiming.readoutSubMode = 0;
}

// The sensor's gain register counts tenths of the unit that kGainScale defines: with a scale of
// 1000, a gain of 12000 becomes 12000 * 10 / 1000 = 120. The first call would come to 1000 and is
// held at the limit of 480.
TEST_F(Imx25xTest, GainAndBlackLevel) {
    segmentWord(ctrl.commonReadOnly, sreg::cro::kGainScale) = 1000;
    auto gain = fn<decltype(IMX25xSetGain)>("IMX25xSetGain");
    gain(0, 100000);  // 1000 tenths
    EXPECT_EQ(480, reg16(0x04, 0x04));
    gain(0, 12000);
    EXPECT_EQ(120, reg16(0x04, 0x04));
    auto black = fn<decltype(IMX25xSetBlackLevel)>("IMX25xSetBlackLevel");
    segmentWord(ctrl.commonReadOnly, sreg::cro::kBlackLevelMax) = 64;
    parameter().adcBitDepth = 12;
    // The maximum level of 64 maps to the 12-bit full scale of 4095, and anything above it is held
    // there. 2000000000 is still positive as a signed number, yet multiplying it by the full scale
    // in 32 bits would wrap.
    for (std::uint32_t level : {64u, 65u, 2000000000u}) {
        black(0, level, 0);
        EXPECT_EQ(4095, reg16(0x04, 0x54)) << level;
        EXPECT_EQ(240, sensor().reg(0x02, 0x22));
    }
    // As an unsigned word this is 0xFFFFFFFD, far above the maximum, but it must be taken as
    // negative and give 0 rather than 4095.
    black(0, static_cast<std::uint32_t>(-3), 1);
    EXPECT_EQ(0, reg16(0x04, 0x54));
    EXPECT_EQ(1, sensor().reg(0x02, 0x22));
}

TEST_F(Imx25xTest, IdDecodeAndTestImages) {
    // Each ID is spread over two registers: the low byte gives its upper six bits, and the next
    // register's low six bits go above them. Here 0xFC >> 2 is 0x3F and 0x03 << 6 is 0xC0,
    // together 0xFF; for the second, 0x08 >> 2 is 2 and 0x45 & 0x3F is 5.
    sensor().setReg(0x03, 0x4E, 0xFC);
    sensor().setReg(0x03, 0x4F, 0x03);
    sensor().setReg(0x03, 0x51, 0x08);
    sensor().setReg(0x03, 0x52, 0x45);  // bits above the six kept are dropped
    std::uint32_t one = 0, two = 0;
    fn<decltype(IMX25xReadIdRegisters)>("IMX25xReadIdRegisters")(&one, &two);
    EXPECT_EQ(0xFFu, one);
    EXPECT_EQ((5u << 6) | 2u, two);
    auto image = fn<decltype(IMX25xSetTestImage)>("IMX25xSetTestImage");
    // The order matters for the last row: the refused mode 3 comes straight after mode 0, whose
    // pattern 6 must still be in the register.
    struct Case {
        std::uint32_t mode, result;
        std::uint8_t pattern;
    } cases[] = {{1, 0, 53}, {2, 0, 93}, {4, 0, 29}, {5, 0, 85}, {0, 0, 6}, {3, 0xFFFFFFFF, 6}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, image(c.mode)) << c.mode;
        EXPECT_EQ(c.pattern, sensor().reg(0x04, 0x38)) << c.mode;
    }
    EXPECT_EQ(300, reg16(0x04, 0x39));
    EXPECT_EQ(512, reg16(0x04, 0x44));
}

TEST_F(Imx25xTest, MasterAndFastTriggerBitsThroughTheirShadows) {
    // Planted before the initialisation so that the later 0x11 proves two things: the master mode
    // call changes bit 0 alone, and an argument of 0 sets that bit.
    sensor().setReg(0x02, 0x0A, 0x10);
    fn<decltype(IMX25xInitializeStandardRegisters)>("IMX25xInitializeStandardRegisters")();
    EXPECT_EQ(1, sensor().reg(0x02, 0x0B) & 1);
    fn<decltype(IMX25xSetMasterMode)>("IMX25xSetMasterMode")(0);
    EXPECT_EQ(0x11, sensor().reg(0x02, 0x0A));
    fn<decltype(IMX25xSetFastTriggerMode)>("IMX25xSetFastTriggerMode")(1);
    EXPECT_EQ(1, sensor().reg(0x02, 0xAE));
    // The register must stay at 1 and not take the 7 as it is.
    fn<decltype(IMX25xSetFastTriggerMode)>("IMX25xSetFastTriggerMode")(7);
    EXPECT_EQ(1, sensor().reg(0x02, 0xAE));
    // The call sets or clears bit 5 in the caller's pin word, 0x90 to 0xB0 and back, and writes
    // the controller the pin word combined with the extra bits: 0xB0 | 7 = 0xB7.
    std::uint32_t pins = 0x90, extra = 7;
    fn<decltype(IMX25xSetMasterbit)>("IMX25xSetMasterbit")(&pins, &extra, 1);
    EXPECT_EQ(0xB0u, pins);
    EXPECT_EQ(0xB7u, controller(0x008));
    fn<decltype(IMX25xSetMasterbit)>("IMX25xSetMasterbit")(&pins, &extra, 0);
    EXPECT_EQ(0x90u, pins);
}

// The exposure active shift on an IMX174's timing (HMAX 720 at 75 MHz: a row of 720 ticks, an exposure start
// delay of two rows): the update decides where the signal lies, the dynamic registers split the exposure
// around it and the reloaded program waits what the shift leaves of the 240 µs read-out delay.
class ImxShiftTest : public imxtest::ImxCamera {
protected:
    // Fixed row values replace the sensor's own slots, while exposure, frame rate, dynamic
    // registers and program building stay the firmware's functions. A row lasts 720 / 75 = 9.6 µs,
    // so the 25 delay rows make the 240 µs.
    void SetUp() override {
        ImxCamera::SetUp();
        SensorFunctions& t = table();
        t.sensorGetHMaxSetting = +[]() -> std::uint32_t { return 720; };
        t.sensorGetReadoutDelayRows = +[](std::uint32_t) -> std::uint32_t { return 25; };
        t.sensorGetSensorExposureStartDelay = +[]() -> std::uint32_t { return 2; };
        t.sensorGetBlackOrBlankRows = fn<decltype(IMXCommonGetBlackOrBlankRows)>("IMXCommonGetBlackOrBlankRows");
        t.sensorSetPixelClock = +[](std::uint32_t) -> std::uint32_t { return 0; };
        t.sensorSetExpose = fn<decltype(IMXCommonSetExpose)>("IMXCommonSetExpose");
        t.sensorCalculateMaxFPS = fn<decltype(IMXCommonCalculateMaxFPS)>("IMXCommonCalculateMaxFPS");
        // The slot takes a plain function pointer, so the lambda cannot capture; a static carries
        // the target instead. It is assigned apart from its declaration because a static's
        // initialiser runs once and would keep the first test's address.
        static decltype(IMXCommonSCDMSetDynamicRegisters)* dynamicRegisters;
        dynamicRegisters = fn<decltype(IMXCommonSCDMSetDynamicRegisters)>("IMXCommonSCDMSetDynamicRegisters");
        t.sensorCtrlSetDynRegistersInternal = +[](std::uint64_t) { return dynamicRegisters(); };
        t.sensorUpdateTimingSM2 =
            fn<decltype(IMXCommonUpdateGlobalShutterTimingSM2)>("IMXCommonUpdateGlobalShutterTimingSM2");
        SensorParameter& p = parameter();
        p.sensorInfo.typeCode = 39;
        p.imxTiming.blankRows = 38;
        p.sensorClock = 75000;
        p.heightAtSensor = 1216;
        p.frameRate = 8044;
        p.triggerMode = 0;
        p.exposeMode = 1;
        p.exposureTimeErrorNs = 0;
        p.dynamicRegisterMode = 0;
        segmentWord(ctrl.acRw, reg::ac::kShutterMode) = 2;
        segmentWord(ctrl.acRw, reg::ac::kExposureTime) = 5000;
        segmentWord(ctrl.ifcRw, reg::ifc::kMultiAreaMode) = 0;
    }
    std::uint32_t dynamic(unsigned n) { return controller(0x1BC0 + 4 * n); }
    // Looks for the word anywhere in the controller's program memory, so a match says nothing
    // about its position.
    bool programHas(std::uint32_t word) {
        for (std::uint32_t i = 0; i < kImxProgramWords; ++i)
            if (controller(0x1800 + 4 * i) == word)
                return true;
        return false;
    }
    void update() { fn<decltype(IMXCommonUpdate)>("IMXCommonUpdate")(); }
};

// Times are in ticks of 1/75 µs: the 5000 µs exposure is 375000 and the two start rows are 1440. A
// shift of 1000 µs puts the signal at 75000 + 1440 = 76440, leaving 375000 - 76440 = 298560 for
// register 1. At 4981 µs it lies at 375015, 15 ticks past the exposure, so register 4 holds 15 and
// register 6 drops from 120 to 105. The last row's shift is ignored because its enable is 0.
TEST_F(ImxShiftTest, SplitByWhereTheShiftedSignalLies) {
    struct Case {
        const char* where;
        std::uint32_t enable, mode;
        std::int32_t shiftUs;
        std::int32_t words[5];  // dynamic registers 1, 4, 5, 6, 7
        std::uint32_t delayTicks;
    } cases[] = {
        {"before the exposure start", 1, 0, 1000, {298560, 76440, 0, 120, 76440}, 0},
        {"after the exposure start", 1, 0, 4981, {375000, 15, 0, 105, 375015}, 0},
        {"after the exposure end", 1, 0, 6000, {375000, 76320, 0, 120, 375120}, 0},
        {"covering the delay", 1, 0, -1000, {73440, 600, 73402, 120, 301560}, 75 * 239},
        {"covering the exposure", 1, 0, -10000, {375000, 240, 372922, 120, 375120}, 75 * 239},
        {"off, dynamic register mode", 0, 1, -10000, {373560, 1440, 0, 120, 1440}, 75 * 220},
    };
    for (const Case& c : cases) {
        parameter().dynamicRegisterMode = static_cast<std::uint8_t>(c.mode);
        segmentWord(ctrl.acRw, sreg::ac::kExposureActiveShiftEnable) = c.enable;
        segmentWord(ctrl.acRw, sreg::ac::kExposureActiveShift) = static_cast<std::uint32_t>(c.shiftUs);
        // Cleared so that the write checks below see this update alone, not the setup or the
        // previous case.
        rig.camera().clearAccessLog();
        update();
        const std::uint32_t n[5] = {1, 4, 5, 6, 7};
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(static_cast<std::uint32_t>(c.words[k]), dynamic(n[k])) << c.where << ", register " << n[k];
        EXPECT_FALSE(writesTo(kController + 0x1800, kController + 0x1BC0).empty()) << c.where;
        EXPECT_TRUE(programHas(0x10000000 + c.delayTicks)) << c.where;
        // Nothing changed: nothing is rewritten.
        rig.camera().clearAccessLog();
        // The range now reaches 0x1BE0 to take in the dynamic registers 0 to 7 behind the program.
        update();
        EXPECT_TRUE(writesTo(kController + 0x1800, kController + 0x1BE0).empty()) << c.where;
    }
}

TEST_F(ImxShiftTest, GainTargetIsTheExposureTarget) {
    segmentWord(ctrl.acRw, sreg::ac::kGainAutoAverageGrey) = 77;
    update();
    EXPECT_EQ(77u, segmentWord(ctrl.acRw, sreg::ac::kExposureAutoAverageGrey));
    // The gain's target still reads 77, so an update that copied it every time would overwrite
    // this 30.
    segmentWord(ctrl.acRw, sreg::ac::kExposureAutoAverageGrey) = 30;
    update();  // only a change of the gain's target carries over
    EXPECT_EQ(30u, segmentWord(ctrl.acRw, sreg::ac::kExposureAutoAverageGrey));
}

// A camera whose board holds an IMX174, opened through the entry points.
class Imx174Opened : public ::testing::Test {
protected:
    virtual std::uint8_t type() const { return 39; }
    // The record has to be in the EEPROM before create(), which identifies the sensor from it. The
    // virtual type() works here because SetUp runs on the complete object; called from the
    // constructor it would miss a derived class's override.
    void SetUp() override {
        const std::uint8_t record[10] = {type(), 0, 0, 0, 1, 0, 0, 0, 0, 0};
        ASSERT_EQ(0, camera.init());
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
        ASSERT_EQ(0, camera.create());
        sensor().clearLog();
    }
    void TearDown() override { camera.destroy(); }
    ImxSensor& sensor() { return rig.camera().imxSensor(); }
    std::uint16_t reg16(std::uint8_t chip, std::uint8_t address) {
        return static_cast<std::uint16_t>(sensor().reg(chip, address) | sensor().reg(chip, address + 1) << 8);
    }
    // The camera refers to the rig, so it is declared after it and destroyed before it.
    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
};

// The same 12000 to 120 conversion as in the direct call, now started by a register write.
TEST_F(Imx174Opened, GainAndBitDepthReachTheSensor) {
    EXPECT_EQ(0u, camera.write32(reg::kAcRw + reg::ac::kGain, 12000));
    EXPECT_EQ(120, reg16(0x04, 0x04));
    rig.camera().clearAccessLog();
    EXPECT_EQ(0u, camera.write32(reg::kIfcRw + sreg::ifc::kSensorDigitizationBitDepth, 3));
    EXPECT_EQ(924, reg16(0x02, 0x1A));  // the bring-up at 12 bit
    bool lineTiming = false;
    // The controller's line timing must agree with the sensor's 924: the upper half is 924 - 26 =
    // 898 = 0x382, the lower half 24 = 0x18.
    for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
        lineTiming |= a.write && a.offset == 0x20410 && a.value == 0x03820018;
    EXPECT_TRUE(lineTiming);
}

// While locked, the debug writes still report success, so only the empty log and the unchanged
// 0x5A show that they had no effect.
TEST_F(Imx174Opened, DebugRegisterAccessOnlyWhileUnlocked) {
    namespace dbg = fw::sensor::debugreg;
    sensor().setReg(0x02, 0x40, 0x5A);
    const std::uint32_t desc = imxDesc(0x0240, 0, 8);
    EXPECT_EQ(0u, camera.write32(reg::kCommonRw + dbg::kSensorRegister, desc));
    EXPECT_EQ(0u, camera.write32(reg::kCommonRw + dbg::kSensorRegisterValue, 0x11));
    EXPECT_TRUE(sensor().log().empty());
    EXPECT_EQ(0x5A, sensor().reg(0x02, 0x40));

    EXPECT_EQ(0u, camera.write32(reg::kKzRw + reg::kz::kDebugCapability, reg::kDefaultDebugUnlock));
    // The descriptor is written again after unlocking, now 16 bits wide: the value then spans
    // registers 0x40 and 0x41, low byte first, so writing 0x1234 puts 0x34 into 0x40.
    EXPECT_EQ(0u, camera.write32(reg::kCommonRw + dbg::kSensorRegister, imxDesc(0x0240, 0, 16)));
    EXPECT_EQ(0x5Au | std::uint32_t{sensor().reg(0x02, 0x41)} << 8,
              camera.read32(reg::kCommonRw + dbg::kSensorRegisterValue));
    EXPECT_EQ(0u, camera.write32(reg::kCommonRw + dbg::kSensorRegisterValue, 0x1234));
    EXPECT_EQ(0x1234, reg16(0x02, 0x40));
}

class Imx249Opened : public Imx174Opened {
protected:
    std::uint8_t type() const override { return 45; }
};

// The IMX249's line length follows its width: the controller update writes it to the sensor as well.
TEST_F(Imx249Opened, WidthChangesReprogramHmax) {
    // Each width differs from the one before, so every step must cause a fresh line-timing write;
    // going back to 1008 shows that the length also shrinks again. For 780 the controller word
    // holds 780 - 26 = 754 above 24.
    struct Case {
        std::uint32_t width;
        std::uint16_t hmax;
    } cases[] = {{1008, 660}, {1024, 780}, {1008, 660}};
    for (const Case& c : cases) {
        rig.camera().clearAccessLog();
        EXPECT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, c.width));
        EXPECT_EQ(c.hmax, reg16(0x02, 0x1A)) << c.width;
        bool lineTiming = false;
        for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
            lineTiming |= a.write && a.offset == 0x20410 && a.value == ((c.hmax - 26u) << 16 | 24u);
        EXPECT_TRUE(lineTiming) << c.width;
    }
}

}  // namespace
