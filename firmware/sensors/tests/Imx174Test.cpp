// The IMX174/IMX249 driver's tables and operations, on the simulated sensor, and a camera that opens as one.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/Imx174.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxTestSupport.h"

namespace {

using kz::sim::ImxSensor;
namespace sreg = fw::sreg;

using Imx174Test = imxtest::ImxCamera;

TEST_F(Imx174Test, LineLengthByLanesDepthAndWidth) {
    // The two-lane rows walk the width across its steps: 1011 still gives 660 while 1012 gives
    // 780, and 1199 gives 780 while 1200 gives 960. Twelve bits cost a factor of 1.2 there, as 660
    // becomes 792 and 1260 becomes 1512. Eight bits at four lanes share the twelve-bit 924, and a
    // count of three lanes expects 1.
    struct Case {
        std::uint32_t lanes, depth, width, hmax;
    } cases[] = {
        {8, 10, 1936, 360}, {8, 12, 1936, 462}, {4, 10, 1936, 720}, {4, 12, 1936, 924}, {4, 8, 1936, 924},
        {2, 10, 1011, 660}, {2, 10, 1012, 780}, {2, 10, 1199, 780}, {2, 10, 1200, 960}, {2, 10, 1400, 1080},
        {2, 10, 1600, 1200}, {2, 10, 1800, 1260}, {2, 12, 1011, 792}, {2, 12, 1800, 1512}, {3, 10, 1936, 1},
    };
    auto hmax = fn<decltype(IMX174GetHMaxSetting)>("IMX174GetHMaxSetting");
    for (const Case& c : cases) {
        parameter().lvdsLanes = c.lanes;
        parameter().adcBitDepth = c.depth;
        parameter().widthAtSensor = c.width;
        EXPECT_EQ(c.hmax, hmax()) << c.lanes << " lanes, " << c.depth << " bit, width " << c.width;
    }
}

TEST_F(Imx174Test, LanesByControllerLanes) {
    auto lanes = fn<decltype(IMXFamilyLanes)>("IMXFamilyLanes");
    // Type 39 takes eight lanes as soon as the controller has eight and four below that, so 7
    // gives 4 and 10 gives 8. Type 45 stays at two for both 4 and 16, and type 1 yields 0.
    struct Case {
        std::uint32_t type;
        std::int32_t controller;
        std::uint32_t lanes;
    } cases[] = {{39, 4, 4}, {39, 7, 4}, {39, 8, 8}, {39, 10, 8}, {39, 16, 8}, {45, 4, 2}, {45, 16, 2}, {1, 8, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.lanes, lanes(c.type, c.controller)) << c.type << "/" << c.controller;
}

TEST_F(Imx174Test, MemberRowsOfTheImx174Family) {
    auto member = fn<decltype(IMXFamilyMember)>("IMXFamilyMember");
    auto vmaxBase = fn<decltype(IMXFamilyVMaxBase)>("IMXFamilyVMaxBase");
    for (std::uint32_t type : {39u, 45u}) {
        const ImxMember* m = member(type);
        ASSERT_NE(nullptr, m) << type;
        EXPECT_STREQ(type == 39 ? "IMX174" : "IMX249", m->sensorName);
        EXPECT_EQ(kImxAccessChip, m->accessType);
        EXPECT_EQ(ImxShutter::global, m->shutter);
        // 1254 is 1216 image rows plus 38 blank rows, the two numbers the frame rate test below
        // puts in by hand.
        EXPECT_EQ(1254u, vmaxBase(type));
        EXPECT_EQ(nullptr, m->table8Bit);
        // The common table ends with the bit-depth marker after 80 rows, the depth tables after 11.
        EXPECT_EQ(kImxBitDepthMarker, m->common[80].reg_desc);
        EXPECT_EQ(kImxTableEnd, m->table10Bit[11].reg_desc);
        EXPECT_EQ(kImxTableEnd, m->table12Bit[11].reg_desc);
    }
    EXPECT_EQ(nullptr, member(65));  // a family without its rows yet
    EXPECT_EQ(kImxNoVMax, vmaxBase(65));
}

TEST_F(Imx174Test, MaximumFrameRateAtHmax360) {
    SensorParameter& p = parameter();
    // At eight lanes and ten bits a line is 360 clocks of 74.25 MHz, or 4848.48 ns. With 1216 + 38
    // + 2 = 1256 rows a frame takes 6.0897 ms, which is 164.21 frames a second, or 16421 in
    // hundredths. The exposure of 20 is far too short to lengthen that, so the readout decides the
    // result.
    p.lvdsLanes = 8;
    p.adcBitDepth = 10;
    p.sensorClock = 74250;
    p.heightAtSensor = 1216;
    p.imxTiming.blankRows = 38;
    p.freeRunCapable = 1;
    p.exposureTime = 20;
    p.frameRate = 100000;
    table().sensorGetReadoutDelayRows = fn<decltype(IMX174GetReadoutDelayRows)>("IMX174GetReadoutDelayRows");
    segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
    // (1216 + 38) x 4.848 µs read out plus two rows.
    EXPECT_EQ(16421u, fn<decltype(IMX174CalculateMaxFPS)>("IMX174CalculateMaxFPS")());
    EXPECT_NEAR(4848.48f, p.imxTiming.rowTimeNs, 0.01f);
}

TEST_F(Imx174Test, GainInTenthsOfADecibelCappedAt48) {
    auto gain = fn<decltype(IMX174SetGain)>("IMX174SetGain");
    // The expected bytes hold only for a scale of 1000 steps to the decibel, so another scale ends
    // the test here.
    ASSERT_EQ(1000u, segmentWord(ctrl.commonReadOnly, sreg::cro::kGainScale));
    // Dividing the thousandths by 100 gives the register's tenths, sent low byte first: 12000
    // becomes 120 = 0x0078, and 50000 is held at 480 = 0x01E0.
    struct Case {
        std::int32_t value;
        std::vector<std::string> lines;
    } cases[] = {
        {12000, {"W 04:04 = 78 00"}},   // 12 dB: 120
        {50000, {"W 04:04 = E0 01"}},   // 50 dB: 480
        {48000, {"W 04:04 = E0 01"}},
        {-3000, {"W 04:04 = 00 00"}},   // below 0 counts as 0
    };
    for (const Case& c : cases) {
        // A negative value passes through the unsigned parameter as a huge number. The setter has
        // to read it as signed, or -3000 would end at the upper cap instead of 0.
        gain(static_cast<std::uint32_t>(c.value));
        // Comparing the whole list also demands exactly one write per call, even where 48000
        // repeats the bytes just written for 50000.
        EXPECT_EQ(c.lines, sensorLines()) << c.value;
    }
}

TEST_F(Imx174Test, BlackLevelScalesToTheAdcDepth) {
    auto black = fn<decltype(IMX174SetBlackLevel)>("IMX174SetBlackLevel");
    segmentWord(ctrl.commonReadOnly, sreg::cro::kBlackLevelMax) = 100000;
    segmentWord(ctrl.acRw, sreg::ac::kBlackLevelAuto) = 0;
    // The level is a share of the maximum 100000, scaled to the largest ADC code and cut to a
    // whole number: 50000 x 4095 / 100000 = 2047.5 gives 2047. Levels outside the range are
    // clamped, -5 to 0 and 2000000000 to 4095.
    struct Case {
        std::uint32_t depth;
        std::int32_t level;
        std::uint16_t reg;
    } cases[] = {{12, 100000, 4095}, {10, 100000, 1023}, {12, 50000, 2047}, {12, -5, 0}, {12, 2000000000, 4095}};
    for (const Case& c : cases) {
        parameter().adcBitDepth = c.depth;
        black(static_cast<std::uint32_t>(c.level));
        EXPECT_EQ(c.reg, reg16(0x04, 0x58)) << c.depth << "/" << c.level;
    }
    segmentWord(ctrl.acRw, sreg::ac::kBlackLevelAuto) = 2;
    // Reading the lines here drops the writes of the loop above, so the comparison below sees only
    // what the last call sends.
    sensorLines();
    black(0);
    EXPECT_EQ(std::vector<std::string>({"W 04:58 = 00 00", "W 02:28 = 01"}), sensorLines());
}

TEST_F(Imx174Test, WindowStartsAndColourFilterByDirection) {
    SensorParameter& p = parameter();
    p.sensorInfo.colorMode = 1;
    p.sensorInfo.typeCode = 39;
    p.sensorWidth = 1936;
    p.sensorHeight = 1216;
    p.maxAreas = 4;
    table().sensorGetVMaxSetting = fn<decltype(IMX174GetVMaxSetting)>("IMX174GetVMaxSetting");
    table().sensorGetBlackOrBlankRows = fn<decltype(IMXCommonGetBlackOrBlankRows)>("IMXCommonGetBlackOrBlankRows");
    segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
    segmentWord(ctrl.commonReadOnly, sreg::cro::kHeightIncrement) = 2;
    struct Case {
        // The start is rounded down with the lanes: at eight lanes an offset of 10 becomes 8, and
        // mirrored it is 1936 - 1024 - 8 = 904, written in the table as + 2 - 10. Four lanes cut a
        // width of 1001 to 1000. In the direction value, mirroring in X counts 2 and in Y counts
        // 1; only the X-mirrored case moves the filter, from 1 to 3.
        std::uint32_t lanes, reverseX, reverseY, width, offsetX, height, offsetY;
        std::uint16_t startX, writtenWidth, startY;
        std::uint32_t filter, direction;
    } cases[] = {
        {8, 1, 0, 1024, 10, 600, 0, 1936 + 2 - 1024 - 10, 1024, 0, 3, 2},
        {8, 0, 0, 1024, 10, 600, 0, 8, 1024, 0, 1, 0},
        {4, 0, 0, 1001, 0, 600, 20, 0, 1000, 20, 1, 0},
        {4, 0, 1, 1024, 0, 600, 20, 0, 1024, 1216 - 20 - 600, 1, 1},
    };
    for (const Case& c : cases) {
        p.lvdsLanes = c.lanes;
        p.widthAtSensor = c.width;
        p.offsetXAtSensor = c.offsetX;
        p.heightAtSensor = c.height;
        p.offsetYAtSensor = c.offsetY;
        segmentWord(ctrl.ifcRw, sreg::ifc::kReverseX) = c.reverseX;
        segmentWord(ctrl.ifcRw, sreg::ifc::kReverseY) = c.reverseY;
        fn<decltype(IMX174UpdateScalingAndWindow)>("IMX174UpdateScalingAndWindow")();
        EXPECT_EQ(c.startX, reg16(0x03, 0x01)) << c.lanes << "/" << c.reverseX;
        EXPECT_EQ(c.writtenWidth, reg16(0x03, 0x05));
        EXPECT_EQ(c.startY, reg16(0x03, 0x03));
        EXPECT_EQ(c.height, reg16(0x03, 0x07) - c.reverseY * 2u);  // a mirrored colour read adds a height increment
        EXPECT_EQ(c.direction, rig.camera().imxSensor().reg(0x02, 0x16));
        EXPECT_EQ(c.filter, segmentWord(ctrl.commonReadOnly, sreg::cro::kPixelColorFilter));
        // The frame length stays at 1254 although the window has only 600 rows; these are the low
        // two of its three bytes.
        EXPECT_EQ(1254u, reg16(0x02, 0x17));
    }
}

TEST_F(Imx174Test, StandardRegistersTablesThenHmaxLanesAndShadows) {
    SensorParameter& p = parameter();
    p.lvdsLanes = 4;
    p.adcBitDepth = 12;
    rig.camera().imxSensor().setReg(0x02, 0x05, 0x0F);  // bits a table left outside the field survive
    fn<decltype(IMX174InitializeStandardRegisters)>("IMX174InitializeStandardRegisters")(12);
    const std::vector<std::string> lines = sensorLines();
    ASSERT_GE(lines.size(), 90u);
    EXPECT_EQ("W 02:00 = 01", lines[0]);           // standby first
    EXPECT_EQ("W 02:17 = E6 04 00", lines[1]);     // VMAX 1254
    // Gives the index of the first matching transfer or -1, so a result of at least 0 means the
    // line was sent.
    const auto at = [&](const std::string& line) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == line)
                return static_cast<long>(i);
        return -1L;
    };
    EXPECT_GE(at("W 02:14 = 01"), 0);  // the 12-bit table
    EXPECT_GE(at("W 02:1C = 01"), 0);
    const long hmax = at("W 02:1A = 9C 03");  // 924
    // The checks below index from this position, so a missing HMAX write must stop the test.
    ASSERT_GE(hmax, 0);
    EXPECT_EQ("R 02:1C -> 01", lines[hmax + 1]);
    // The lane code is merged into what the 12-bit table left: 0x01 read back, with 3 << 4 added,
    // is 0x31. In the same way the 0x0F planted in 02:05 comes back as 0x1F.
    EXPECT_EQ("W 02:1C = 31", lines[hmax + 2]);  // 3 lanes code at bits 4..6
    EXPECT_EQ("R 02:05 -> 0F", lines[hmax + 3]);
    EXPECT_EQ("W 02:05 = 1F", lines[hmax + 4]);
    EXPECT_EQ(rig.camera().imxSensor().reg(0x03, 0x00), 3);
    EXPECT_EQ("R 02:28 -> 00", lines.back());
}

// A camera whose sensor board holds an IMX174 opens as one and is clocked up at once.
TEST(Imx174Open, TheBoardsImx174IsBroughtUp) {
    const std::uint8_t record[10] = {39, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    ASSERT_EQ(0, camera.init());
    // The record's first byte is the type code 39. It has to be in the EEPROM before create(),
    // which is where the board's sensor is identified.
    std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
    ASSERT_EQ(0, camera.create());
    EXPECT_EQ("IMX174", camera.readText(fw::reg::kCommonReadOnly + sreg::cro::kSensorName, 32));
    ImxSensor& sensor = rig.camera().imxSensor();
    EXPECT_EQ(720, sensor.reg(0x02, 0x1A) | sensor.reg(0x02, 0x1B) << 8);  // 4 lanes at 10 bit
    EXPECT_EQ(0, sensor.reg(0x02, 0x00) & 1);                              // out of standby
    EXPECT_EQ(1936u, camera.read32(fw::reg::kCommonReadOnly + sreg::cro::kSensorWidth));
    EXPECT_EQ(1216u, camera.read32(fw::reg::kCommonReadOnly + sreg::cro::kSensorHeight));
    EXPECT_EQ(74250u, camera.read32(fw::reg::kIfcRw + sreg::ifc::kDeviceClockFrequency));
    EXPECT_EQ(0x200u, camera.fw.fn<decltype(IMXCommonGetSensorSpecificReg)>("IMXCommonGetSensorSpecificReg")());
    // The member row's limits on a controller of fewer than eight lanes.
    const std::uint32_t cro = fw::reg::kCommonReadOnly;
    const std::uint32_t rateScale = camera.read32(cro + sreg::cro::kFrameRateScale);
    EXPECT_EQ(20u, camera.read32(cro + sreg::cro::kExposureTimeMin));
    EXPECT_EQ(20000000u, camera.read32(cro + sreg::cro::kExposureTimeMax));
    EXPECT_EQ(2000 * rateScale, camera.read32(cro + sreg::cro::kFrameRateAbsoluteMax));
    // The lower limit is 0.04 frames a second; multiplying before dividing keeps the integer
    // result from falling to 0, so a scale of 100 gives 4.
    EXPECT_EQ(rateScale * 4 / 100, camera.read32(cro + sreg::cro::kFrameRateMin));
    EXPECT_EQ(48000u, camera.read32(cro + sreg::cro::kGainMax));
    EXPECT_EQ(100000u, camera.read32(cro + sreg::cro::kBlackLevelMax));
    EXPECT_EQ(4u, camera.read32(cro + sreg::cro::kWidthIncrement));
    EXPECT_EQ(2u, camera.read32(cro + sreg::cro::kOffsetYIncrement));
    camera.destroy();
}

}  // namespace
