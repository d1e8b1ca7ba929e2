// The IMX178 driver's tables and operations on the simulated sensor over I2C, and cameras that open as one.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/I2cDevices.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/Imx178.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxRollingTestSupport.h"
#include "firmware/sensors/tests/ImxTestSupport.h"

namespace {

using kz::sim::ImxSensor;
namespace sreg = fw::sreg;
// The value that selects global reset in the shutter mode register; 0 selects the rolling shutter.
constexpr std::uint32_t kGlobalReset = 1;

// Puts the rolling-shutter base fixture on a type 65 sensor of 3096 x 2080 pixels at 74250 kHz.
// The last two arguments, 19 and 30, reappear as row counts in the black and blank row test. The
// I2C module is chosen only after the base is set up, since the driver's functions are reached
// through it.
class Imx178Test : public imxtest::RollingSensorCamera {
protected:
    Imx178Test() : RollingSensorCamera({kImxAccessI2c, 65, 3096, 2080, 74250, 19, 30}) {}
    void SetUp() override {
        RollingSensorCamera::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the calls below would run on a half-built camera.
        if (HasFatalFailure())
            return;
        ASSERT_EQ(0, fn<decltype(setSensorI2CModul)>("setSensorI2CModul")(0));
        // These four rows are added to the height the window test reads back: 600 rows are written
        // as 604.
        parameter().imxTiming.heightPadRows = 4;
    }
};

TEST_F(Imx178Test, LineLengthByLanesDepthAndClock) {
    // Eight bits share the twelve-bit length, and lane counts without an entry, 2 and 16, give
    // 0xFFFFFFFF. At ten lanes the clock matters too, and the two lengths last about equally long:
    // 420 clocks at 54 MHz are 7.78 µs, 580 at 74.25 MHz are 7.81 µs.
    struct Case {
        std::uint32_t lanes, depth, clock, hmax;
    } cases[] = {
        {4, 10, 74250, 1005}, {4, 12, 74250, 1209}, {4, 8, 74250, 1209}, {8, 10, 74250, 510},
        {8, 12, 74250, 600},  {10, 10, 54000, 420}, {10, 12, 54000, 495}, {10, 10, 74250, 580},
        {10, 12, 74250, 684}, {2, 10, 74250, 0xFFFFFFFF}, {16, 12, 74250, 0xFFFFFFFF},
    };
    auto hmax = fn<decltype(IMX178GetHMaxSetting)>("IMX178GetHMaxSetting");
    for (const Case& c : cases) {
        parameter().lvdsLanes = c.lanes;
        parameter().adcBitDepth = c.depth;
        // The clock is set in the register segment here, not in the parameter block as the lanes
        // and depth are.
        segmentWord(ctrl.ifcRw, sreg::ifc::kDeviceClockFrequency) = c.clock;
        EXPECT_EQ(c.hmax, hmax()) << c.lanes << " lanes, " << c.depth << " bit, " << c.clock << " kHz";
    }
}

TEST_F(Imx178Test, LanesByControllerLanes) {
    auto lanes = fn<decltype(IMXFamilyLanes)>("IMXFamilyLanes");
    // Type 65 takes ten lanes from any controller with ten or more in this table. Types 70 and 71
    // take ten only when the controller has exactly ten: 11, 15 and 16 lanes drop them back to
    // eight.
    struct Case {
        std::uint32_t type;
        std::int32_t controller;
        std::uint32_t lanes;
    } cases[] = {{65, 4, 4},  {65, 7, 4},  {65, 8, 8},  {65, 9, 8},   {65, 10, 10}, {65, 11, 10}, {65, 16, 10},
                 {70, 4, 4},  {70, 8, 8},  {70, 10, 10}, {70, 11, 8}, {70, 16, 8},  {71, 7, 4},   {71, 9, 8},
                 {71, 10, 10}, {71, 15, 8}};
    for (const Case& c : cases)
        EXPECT_EQ(c.lanes, lanes(c.type, c.controller)) << c.type << "/" << c.controller;
}

TEST_F(Imx178Test, MemberRowsOfTheRollingShutterFamilies) {
    auto member = fn<decltype(IMXFamilyMember)>("IMXFamilyMember");
    auto vmaxBase = fn<decltype(IMXFamilyVMaxBase)>("IMXFamilyVMaxBase");
    struct Case {
        std::uint32_t type;
        const char* name;
        std::uint32_t access, width, height, blank, depth, vmax;
        std::size_t commonRows;  // before the bit-depth marker
    } cases[] = {{65, "IMX178", kImxAccessI2c, 3096, 2080, 30, 10, 3062, 310},
                 {70, "IMX226", kImxAccessWide, 4072, 3044, 35, 12, kImxNoVMax, 77},
                 {71, "IMX183", kImxAccessWide, 5544, 3692, 34, 12, kImxNoVMax, 27}};
    for (const Case& c : cases) {
        const ImxMember* m = member(c.type);
        ASSERT_NE(nullptr, m) << c.type;
        EXPECT_STREQ(c.name, m->sensorName);
        EXPECT_EQ(ImxShutter::rollingGlobalReset, m->shutter);
        EXPECT_EQ(c.access, m->accessType);
        EXPECT_EQ(c.width, m->sensorWidth);
        EXPECT_EQ(c.height, m->sensorHeight);
        EXPECT_EQ(c.blank, m->blankRows);
        EXPECT_EQ(c.depth, m->adcBitDepth);
        EXPECT_EQ(c.vmax, vmaxBase(c.type));
        EXPECT_EQ(nullptr, m->table8Bit);
        // Finding the marker at index commonRows proves the table's length, because the rows
        // before it occupy the indices from 0 on.
        EXPECT_EQ(kImxBitDepthMarker, m->common[c.commonRows].reg_desc) << c.type;
        EXPECT_EQ(kImxTableEnd, m->table10Bit[5].reg_desc) << c.type;
        EXPECT_EQ(kImxTableEnd, m->table12Bit[5].reg_desc) << c.type;
    }
    // The limits by lanes; the IMX183 family has no line length for 8 lanes and leaves their rate unbounded.
    struct Limit {
        std::uint32_t type, lanes, exposureMinUs, frameRateMaxHz;
    } limits[] = {{65, 4, 140, 225},   {65, 8, 70, 350},       {65, 10, 70, 400}, {70, 4, 150, 16},
                  {70, 8, 110, 123456}, {70, 10, 110, 37},     {71, 4, 490, 22},  {71, 8, 490, 123456},
                  {71, 10, 490, 54}};
    for (const Limit& l : limits) {
        const ImxMember* m = member(l.type);
        ASSERT_NE(nullptr, m);
        // Entries are found by lane count and not by position, so their order in the member row is
        // free. The pointer stays null if the count is missing, which the ASSERT catches before it
        // is used.
        const ImxLaneLimit* found = nullptr;
        for (const ImxLaneLimit& candidate : m->laneLimits)
            if (candidate.lanes == l.lanes)
                found = &candidate;
        ASSERT_NE(nullptr, found) << l.type << "/" << l.lanes;
        EXPECT_EQ(l.exposureMinUs, found->exposureMinUs) << l.type << "/" << l.lanes;
        EXPECT_EQ(l.frameRateMaxHz, found->frameRateMaxHz) << l.type << "/" << l.lanes;
    }
}

TEST_F(Imx178Test, BlackAndBlankRowsByKindAndShutterMode) {
    auto rows = fn<decltype(IMX178GetBlackOrBlankRows)>("IMX178GetBlackOrBlankRows");
    // Columns: rolling (0), global reset (1), global shutter (2), rolling flash (4).
    const std::uint32_t modes[4] = {0, 1, 2, 4};
    // Global reset adds two rows to the rolling value for every kind but 2, for example 19 to 21
    // and 30 to 32. Kind 2 goes its own way: 32 rows rolling, 21 in global reset and none with a
    // global shutter.
    struct Case {
        std::uint32_t kind, rows[4];
    } cases[] = {
        {0, {0, 2, 0, 0}},     {1, {19, 21, 19, 19}}, {2, {32, 21, 0, 32}}, {3, {30, 32, 30, 30}},
        {4, {19, 21, 19, 19}}, {5, {30, 32, 30, 30}}, {6, {30, 32, 30, 30}}, {7, {0, 2, 0, 0}},
    };
    for (const Case& c : cases)
        for (int m = 0; m < 4; ++m) {
            ac(fw::reg::ac::kShutterMode) = modes[m];
            EXPECT_EQ(c.rows[m], rows(c.kind)) << "kind " << c.kind << ", mode " << modes[m];
        }
}

TEST_F(Imx178Test, FrameRateCheckFallsBackForLongExposures) {
    auto check = fn<decltype(IMX178CheckNewFrameRate)>("IMX178CheckNewFrameRate");
    // The switch to the fallback lies at exactly one second: 999999 µs keeps the requested 2500,
    // 1000000 µs gives 3000. Below it a rate of 50 is raised to 100.
    const std::uint32_t cases[][4] = {
        // exposure, rate, fallback, result
        {10000, 50, 3000, 100}, {2000000, 50, 3000, 3000}, {999999, 2500, 3000, 2500}, {1000000, 2500, 3000, 3000}};
    for (const auto& c : cases) {
        parameter().exposureTime = c[0];
        EXPECT_EQ(c[3], check(c[1], c[2])) << c[0];
    }
}

TEST_F(Imx178Test, ShutterStartLineFromTheFrameLength) {
    SensorParameter& p = parameter();
    p.lvdsLanes = 4;
    p.adcBitDepth = 10;
    p.heightAtSensor = 2080;
    p.imxTiming.rowTimeNs = 13535.35f;
    // The frame length is what the dynamic registers leave, as the rows to subtract.
    frameLengthByTest();
    auto expose = fn<decltype(IMX178SetExpose)>("IMX178SetExpose");
    // The start row is the frame length less the exposure in whole rows, plus 4: 10000 µs / 13.535
    // µs is 738 rows, and 2169 - 738 + 4 = 1435. A frame of 700 rows would go negative and is held
    // at 8, while 200000 - 7 + 4 is cut to the 17-bit field. In mode 4 the exposure grows by 28153
    // µs, the time 2080 rows take to read, which gives 2818 rows and a start of 2186.
    struct Case {
        std::uint32_t mode, trigger, exposure, frameLength, shs;
    } cases[] = {
        {0, 0, 10000, 2169, 1435},     // 738 rows
        {0, 0, 10000, 700, 8},         // below 8
        {0, 0, 100, 200000, 0x1FFFF},  // above the field
        {0, 1, 10000, 2169, 8},        // trigger mode 1
        {4, 0, 10000, 5000, 5000 - (10000 + 28153) * 1000 / 13535 + 4},
    };
    for (const Case& c : cases) {
        ac(fw::reg::ac::kShutterMode) = c.mode;
        p.triggerMode = c.trigger;
        setFrameLength(c.frameLength);
        EXPECT_EQ(0u, expose(c.exposure));
        EXPECT_EQ(c.shs, reg(0x3034, 3)) << c.mode << "/" << c.exposure << "/" << c.frameLength;
        // The clamped register value is also what the parameter block keeps, while the exposure
        // register keeps the requested time unchanged.
        EXPECT_EQ(c.shs, p.exposureStartDelayRows);
        EXPECT_EQ(c.exposure, ac(fw::reg::ac::kExposureTime));
    }
    // Global reset: the exposure in rows, limited to 8 and the 20-bit field.
    ac(fw::reg::ac::kShutterMode) = kGlobalReset;
    // 50 µs is only 3 rows and is raised to 8. 20000000 µs is 1477651 rows, above the field's
    // 1048575. In nanoseconds that exposure no longer fits 32 bits; a wrapped product would give a
    // smaller row count and miss the expected limit.
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {{10000, 738}, {50, 8}, {20000000, 0xFFFFF}};
    for (const auto& [exposure, expected] : rows) {
        expose(exposure);
        EXPECT_EQ(expected, reg(0x3037, 3)) << exposure;
        EXPECT_EQ(0u, p.exposureStartDelayRows);
    }
}

TEST_F(Imx178Test, TenLaneWindowAlignsToTwenty) {
    SensorParameter& p = parameter();
    table().sensorGetVMaxSetting = fn<decltype(IMX178GetVMaxSetting)>("IMX178GetVMaxSetting");
    table().sensorGetBlackOrBlankRows = fn<decltype(IMX178GetBlackOrBlankRows)>("IMX178GetBlackOrBlankRows");
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 0;
    struct Case {
        // At ten lanes the start moves down and the width up, so the window still covers what was
        // asked: 30 to 1030 becomes 20 to 1040, a width of 1020. Mirrored, it starts at 3096 -
        // 1020 - 20 = 2056. At four lanes both are rounded down instead, 1001 to 1000 and 6 to 4.
        std::uint32_t lanes, reverseX, reverseY, width, offsetX, height, offsetY;
        std::uint32_t startX, writtenWidth, startY, direction, fixed;
    } cases[] = {
        {10, 0, 0, 1000, 30, 600, 0, 20, 1020, 0, 0, 1020 * 600},
        {10, 1, 0, 1000, 30, 600, 0, 3096 - 1020 - 20, 1020, 0, 2, 1020 * 600},
        {4, 0, 0, 1001, 6, 600, 100, 4, 1000, 100, 0, 0},
        {8, 1, 1, 1000, 0, 600, 100, 3096 - 1000, 1000, 0xFA4, 3, 0},  // the mirrored start wraps
        {4, 1, 0, 3096, 2, 600, 0, 0, 3096, 0, 2, 0},                   // a negative start is 0
    };
    for (const Case& c : cases) {
        p.lvdsLanes = c.lanes;
        p.widthAtSensor = c.width;
        p.offsetXAtSensor = c.offsetX;
        p.heightAtSensor = c.height;
        p.offsetYAtSensor = c.offsetY;
        // Cleared for each case, because only the ten-lane cases expect a size, 1020 x 600, and
        // the others must read 0 and not one left from before.
        p.fixedImageSize = 0;
        segmentWord(ctrl.ifcRw, sreg::ifc::kReverseX) = c.reverseX;
        segmentWord(ctrl.ifcRw, sreg::ifc::kReverseY) = c.reverseY;
        // Empties the transfer log, so the order checked below belongs to this case alone.
        sensorLines();
        fn<decltype(IMX178UpdateScalingAndWindow)>("IMX178UpdateScalingAndWindow")();
        EXPECT_EQ(c.startX, reg(0x319C, 2)) << c.lanes << "/" << c.reverseX << "/" << c.width;
        EXPECT_EQ(c.writtenWidth, reg(0x319E, 2));
        EXPECT_EQ(c.startY, reg(0x31A0, 2));
        EXPECT_EQ(c.height + 4, reg(0x31A2, 2));
        EXPECT_EQ(c.direction, reg(0x300F) & 3);
        EXPECT_EQ(3062u, reg(0x302C, 3));
        EXPECT_EQ(c.fixed, p.fixedImageSize);
        // The window's writes are held.
        const std::vector<std::string> lines = sensorLines();
        const auto at = [&lines](const std::string& prefix) {
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (lines[i].rfind(prefix, 0) == 0)
                    return static_cast<long>(i);
            return -1L;
        };
        // The search gives -1 for a missing line, which would pass the comparison that follows, so
        // the presence of the hold is checked first. The window and frame length registers must
        // lie between 3007 = 01 and 3007 = 00 to take effect together.
        EXPECT_GE(at("W 3007 = 01"), 0);
        EXPECT_LT(at("W 3007 = 01"), at("W 319E"));
        EXPECT_LT(at("W 302C"), at("W 3007 = 00"));
    }
}

TEST_F(Imx178Test, GainAndBlackLevel) {
    auto gain = fn<decltype(IMX178SetGain)>("IMX178SetGain");
    // The register counts tenths of a decibel as on the IMX174, but its cap lies higher: 60000
    // would be 600 and is held at 510.
    const std::pair<std::int32_t, std::uint32_t> gains[] = {{12000, 120}, {48000, 480}, {60000, 510}, {-3000, 0}};
    for (const auto& [value, tenths] : gains) {
        gain(static_cast<std::uint32_t>(value));
        EXPECT_EQ(tenths, reg(0x301E, 2)) << value;
    }
    auto black = fn<decltype(IMX178SetBlackLevel)>("IMX178SetBlackLevel");
    readOnly(sreg::cro::kBlackLevelMax) = 100000;
    // The fraction is cut, not rounded: 10000 x 4095 / 100000 = 409.5 gives 409.
    const std::uint32_t levels[][3] = {{10, 100000, 1023}, {12, 100000, 4095}, {12, 10000, 409}};
    for (const auto& c : levels) {
        parameter().adcBitDepth = c[0];
        black(c[1]);
        EXPECT_EQ(c[2], reg(0x3015, 2)) << c[0] << "/" << c[1];
    }
}

TEST_F(Imx178Test, GlobalResetLowersTheExposureLimitAndBackRestoresItOnly) {
    SensorParameter& p = parameter();
    auto mode = fn<decltype(IMX178SetShutterMode)>("IMX178SetShutterMode");
    readOnly(sreg::cro::kExposureTimeMax) = 20000000;
    p.exposureTime = 10000000;
    ac(fw::reg::ac::kExposureTime) = 10000000;
    // These values must be in the sensor before the initialization reads its shadows. Entering
    // global reset then sets the low four bits of 305E, F0 to FF, and clears the low bits of 3062,
    // F3 to F0, leaving the upper bits of both as they were.
    sensor().setReg(0, 0x305E, 0xF0);
    sensor().setReg(0, 0x3062, 0xF3);
    SensorFunctions& t = table();
    t.sensorInitializeStandardRegisters = fn<decltype(IMX178InitializeStandardRegisters)>(
        "IMX178InitializeStandardRegisters");
    t.sensorInitializeStandardRegisters(10);  // loads the shadows
    mode(kGlobalReset);
    EXPECT_EQ(3u, reg(0x300C));
    EXPECT_EQ(1u, reg(0x3012));
    EXPECT_EQ(0xFFu, reg(0x305E));
    EXPECT_EQ(0xF0u, reg(0x3062));
    // The limit drops from 20 s to 6 s, so the 10 s exposure is cut to 6 s in the register and the
    // parameter block alike. The lowest frame rate follows the limit in hundredths: one frame in 6
    // s is 16, one in 20 s is 5.
    EXPECT_EQ(6000000u, readOnly(sreg::cro::kExposureTimeMax));
    EXPECT_EQ(16u, readOnly(sreg::cro::kFrameRateMin));
    EXPECT_EQ(6000000u, ac(fw::reg::ac::kExposureTime));
    EXPECT_EQ(6000000u, p.exposureTime);
    EXPECT_EQ(1u, p.globalResetActive);

    // The mode is recorded as applied before the way back, so that the next call is a change from
    // global reset to rolling.
    setAppliedShutterMode(kGlobalReset);
    mode(0);
    EXPECT_EQ(0u, reg(0x300C));
    EXPECT_EQ(0u, reg(0x3012));
    EXPECT_EQ(0xF0u, reg(0x305E));
    EXPECT_EQ(20000000u, readOnly(sreg::cro::kExposureTimeMax));
    EXPECT_EQ(5u, readOnly(sreg::cro::kFrameRateMin));
    // Going back raises the limit to 20 s again, but the exposure stays at the 6 s it was cut to;
    // the earlier 10 s is not remembered.
    EXPECT_EQ(6000000u, ac(fw::reg::ac::kExposureTime));
    EXPECT_EQ(0u, p.globalResetActive);
}

TEST_F(Imx178Test, StandardRegistersTablesThenLanesAndShadows) {
    SensorParameter& p = parameter();
    struct Case {
        std::uint32_t lanes, depth, lowLight, laneMode, lowLightValue;
    } cases[] = {{4, 10, 1, 3, 0}, {8, 12, 0, 1, 30}, {10, 12, 1, 0, 0}};
    for (const Case& c : cases) {
        p.lvdsLanes = c.lanes;
        ac(sreg::ac::kLowLight) = c.lowLight;
        // The planted bits show which ones each step replaces. The lane mode replaces the low four
        // bits of 3004, F5 becoming F3 at four lanes, and is added at bits 4 and up of 3059, 8F
        // becoming BF. In 300F the upper four bits are cleared and the low ones kept.
        sensor().setReg(0, 0x3004, 0xF5);
        sensor().setReg(0, 0x3059, 0x8F);
        sensor().setReg(0, 0x300F, 0xF3);
        fn<decltype(IMX178InitializeStandardRegisters)>("IMX178InitializeStandardRegisters")(c.depth);
        const std::vector<std::string> lines = sensorLines();
        ASSERT_GE(lines.size(), 311u + 5u);
        EXPECT_EQ("W 3000 = 07", lines[0]);  // standby first
        EXPECT_EQ(c.depth == 10 ? 0u : 5u, reg(0x300D) & 0xF);
        EXPECT_EQ(c.depth == 10 ? 50u : 200u, reg(0x3015, 2));
        // These frame lengths come from the depth tables; the 3062 of the window test is written
        // only by the window update.
        EXPECT_EQ(c.depth == 10 ? 2145u : 3640u, reg(0x302C, 3));
        EXPECT_EQ(0xF0u | c.laneMode, reg(0x3004));
        EXPECT_EQ(0x8Fu | c.laneMode << 4, reg(0x3059));
        EXPECT_EQ(0x03u, reg(0x300F));
        EXPECT_EQ(1u, reg(0x31A4) & 1);
        EXPECT_EQ(1u, reg(0x31A5) & 1);
        EXPECT_EQ(c.lowLightValue, reg(0x301B));
    }
}

}  // namespace

namespace {

// The first byte is the type code. Byte 4 separates the two records, and for the second one bytes
// 4 and 6 show up as the 1.3 in the debug text.
const std::vector<std::uint8_t> kImx178Rev2{65, 0, 0, 0, 2, 0, 0, 0, 0, 0};
const std::vector<std::uint8_t> kImx178Rev1{65, 0, 0, 0, 1, 0, 3, 0, 0, 0};

struct Imx178Camera : imxtest::RollingOpenedCamera {
    using RollingOpenedCamera::RollingOpenedCamera;
    // Reads the capability store in this camera's own firmware data, so cameras opened with
    // different records can be compared bit by bit.
    int capability(std::uint32_t group, std::uint32_t bit) {
        return fn<decltype(CAPS_ReadBit)>("CAPS_ReadBit")(&camera.fw.data<CapsStore>("g_DeviceCapsStore"), group, bit);
    }
};

TEST(Imx178Open, TheBoardsImx178IsBroughtUpOverModuleZero) {
    Imx178Camera cam(&kImx178Rev2);
    fwtest::Camera& camera = cam.camera;
    EXPECT_EQ("IMX178", camera.readText(fw::reg::kCommonReadOnly + sreg::cro::kSensorName, 32));
    EXPECT_EQ(3096u, cam.readOnly(sreg::cro::kSensorWidth));
    EXPECT_EQ(2080u, cam.readOnly(sreg::cro::kSensorHeight));
    EXPECT_EQ(140u, cam.readOnly(sreg::cro::kExposureTimeMin));
    // The four-lane limits of the member row: 225 frames a second, in hundredths, and the 140 µs
    // shortest exposure checked above it.
    EXPECT_EQ(22500u, cam.readOnly(sreg::cro::kFrameRateAbsoluteMax));
    EXPECT_EQ(5u, cam.readOnly(sreg::cro::kFrameRateMin));
    EXPECT_EQ(1, cam.capability(632, 0));
    EXPECT_EQ(1, cam.capability(632, 1));
    EXPECT_EQ(1, cam.capability(632, 4));
    EXPECT_EQ(0, cam.capability(0, 22));
    EXPECT_EQ(1, cam.capability(384, 23));
    EXPECT_EQ(1u, cam.parameter().shutterModeSupported);
    EXPECT_EQ(0u, cam.parameter().sequencerSupported);
    EXPECT_EQ(0u, cam.parameter().sequencerScalingSupported);
    EXPECT_EQ(0x30000003u, camera.read32(fw::reg::kCommonRw + fw::sensor::debugreg::kSensorRegister));
    EXPECT_EQ(0, cam.reg(0x3000) & 7);  // out of standby
    EXPECT_EQ(3u, cam.reg(0x3004) & 0xF);  // 4 lanes
    // The controller gets the line length less 26, so 979, in the upper half of the word.
    EXPECT_EQ(1005u - 26, cam.rig.camera().sensorController().word(0x410) >> 16);  // HMAX at 10 bits
}

TEST(Imx178Open, EveryAccessIsAnI2cTransferBetweenBreakAndReady) {
    Imx178Camera cam(&kImx178Rev2);
    std::size_t writeStarts = 0, readStarts = 0, reads = 0;
    // The sensor's address byte is 34 for writing and 35 for reading. A register read first sends
    // the register address as a write and then starts again to read, so each access has one S 34
    // and only reads add an S 35.
    for (const std::string& e : cam.rig.camera().i2c().log()) {
        writeStarts += e == "S 34";
        readStarts += e == "S 35";
    }
    const std::vector<ImxSensor::Access> accesses = cam.sensor().log();
    for (const ImxSensor::Access& a : accesses) {
        EXPECT_EQ(ImxSensor::Road::I2c, a.road);
        reads += !a.write;
    }
    ASSERT_GT(accesses.size(), 311u);  // the clock bring-up ran its tables
    EXPECT_EQ(accesses.size(), writeStarts);  // a read sends its address first
    EXPECT_EQ(reads, readStarts);
    // Equal counts of breaks, readies and accesses mean that no access shared a bracket with
    // another and none was left open.
    EXPECT_EQ(accesses.size(), cam.camera.fw.data<std::uint32_t>("g_IomSequencerBreaks"));
    EXPECT_EQ(accesses.size(), cam.camera.fw.data<std::uint32_t>("g_IomSequencerReadies"));
}

// Each access of the clock bring-up is one transfer at the sensor's address, begun a millisecond of machine
// time after its break and over before its ready: the k-th transfer's entries see k + 1 breaks and k readies.
TEST(Imx178Open, EachAccessWaitsAMillisecondAfterItsBreakAndEndsBeforeItsReady) {
    Imx178Camera cam(&kImx178Rev2);
    fwtest::Camera& camera = cam.camera;
    const std::uint32_t breaks = camera.fw.data<std::uint32_t>("g_IomSequencerBreaks");
    const std::uint32_t readies = camera.fw.data<std::uint32_t>("g_IomSequencerReadies");
    const std::int64_t* breakNs = &camera.fw.data<std::int64_t>("g_IomSequencerBreakNs");
    // Equal counters show that the last access is closed, so every index below breaks has a
    // complete bracket.
    ASSERT_EQ(breaks, readies);
    ASSERT_GT(breaks, 311u);
    ASSERT_LE(breaks, kIomSequencerSignalTimes);  // every break's time is still held
    constexpr std::int64_t kSettleNs = 1'000'000;

    // Entries by the bracket they lie in: bracket k (k + 1 breaks, k readies seen) holds access k.
    std::vector<std::vector<kz::sim::I2cMasterCore::LogEntry>> brackets(breaks);
    for (const kz::sim::I2cMasterCore::LogEntry& e : cam.rig.camera().i2c().stampedLog()) {
        // Each log entry carries the two counters as they stood when it was made: breaks first,
        // readies second. Equal counts mean no bracket was open; one break more than readies puts
        // the entry in the bracket numbered by the readies.
        const std::uint32_t seenBreaks = e.stamp.watched[0], seenReadies = e.stamp.watched[1];
        if (seenBreaks == seenReadies)
            continue;  // between accesses (the board's other devices)
        ASSERT_EQ(seenReadies + 1, seenBreaks) << e.text << " at " << e.stamp.order;
        ASSERT_LT(seenReadies, breaks);
        brackets[seenReadies].push_back(e);
    }
    for (std::uint32_t k = 0; k < breaks; ++k) {
        const auto& b = brackets[k];
        ASSERT_FALSE(b.empty()) << "no transfer after break " << k;
        EXPECT_EQ("S 34", b.front().text) << k;
        EXPECT_LE(breakNs[k] + kSettleNs, b.front().stamp.ns) << k;
        if (k > 0) {
            EXPECT_LE(brackets[k - 1].back().stamp.ns, breakNs[k]) << k;  // the break follows the last transfer
        }
        EXPECT_EQ("P", b.back().text) << k;  // over before the ready
        for (const auto& e : b) {
            // Other devices share this bus, so a start at any address but the sensor's inside a
            // bracket would mean that two transfers were mixed. An N entry would be a byte that
            // was not acknowledged.
            if (e.text.rfind("S ", 0) == 0) {
                EXPECT_TRUE(e.text == "S 34" || e.text == "S 35") << e.text << " in " << k;
            }
            EXPECT_NE("N", e.text) << k;
        }
    }
    const std::uint32_t transfers = breaks;

    // The sensor's own log agrees: its k-th access lies inside the k-th bracket.
    const std::vector<ImxSensor::Access> accesses = cam.sensor().log();
    ASSERT_EQ(transfers, accesses.size());
    for (std::uint32_t k = 0; k < accesses.size(); ++k) {
        EXPECT_EQ(k + 1, accesses[k].stamp.watched[0]) << k;
        EXPECT_EQ(k, accesses[k].stamp.watched[1]) << k;
        EXPECT_LE(breakNs[k] + kSettleNs, accesses[k].stamp.ns) << k;
    }
    EXPECT_EQ(0, cam.reg(0x3000) & 7);  // and it left standby
}

TEST(Imx178Open, ExposureThroughTheShutterStartLine) {
    Imx178Camera cam(&kImx178Rev2);
    fwtest::Camera& camera = cam.camera;
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, 10000));
    EXPECT_EQ(3427u, cam.readOnly(sreg::cro::kResultingFrameRate));
    EXPECT_EQ(715u, cam.dynamic(0));
    // 1431 is a frame length of 2169 rows less the 738 rows of a 10 ms exposure; with 4 added it
    // is the 1435 in the shutter start register.
    EXPECT_EQ(1431u, cam.dynamic(1));
    EXPECT_EQ(1435u, cam.reg(0x3034, 3));
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kShutterMode, 1));
    EXPECT_EQ(3u, cam.reg(0x300C));
    EXPECT_EQ(1u, cam.reg(0x3012));
    // 34.27 frames a second is a period of 29.18 ms, and 25.36 is one of 39.43 ms. The frame grows
    // by roughly the 10 ms exposure, which no longer overlaps the readout in global reset.
    EXPECT_EQ(2536u, cam.readOnly(sreg::cro::kResultingFrameRate));
    EXPECT_EQ(1u, cam.parameter().globalResetActive);
}

TEST(Imx178Open, RollingExposureSetsTheFramesBrightness) {
    Imx178Camera cam(&kImx178Rev2);
    fwtest::Camera& camera = cam.camera;
    ASSERT_EQ(0u, camera.write32(fw::reg::kIfcRw + fw::reg::ifc::kWidth, 512));
    ASSERT_EQ(0u, camera.write32(fw::reg::kIfcRw + fw::reg::ifc::kHeight, 320));
    // The offset must be 0 for the ratio below to be 2. An offset of 50 counts at ten bits would
    // turn the means 50 and 100 into 62.5 and 112.5, a ratio of only 1.8.
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + sreg::ac::kBlackLevel, 0));
    cam.sensor().setScene({ImxSensor::SceneKind::Flat, {40, 40, 40, 40}});
    double means[2] = {};
    const std::uint32_t exposures[2] = {5000, 10000};
    for (int k = 0; k < 2; ++k) {
        const imxtest::Brightness b = imxtest::brightnessAt(cam, exposures[k]);
        EXPECT_TRUE(b.flat) << exposures[k];
        means[k] = b.mean;
    }
    // 40 counts per ms at 10 bits, shown as Mono8: 50 at 5 ms.
    EXPECT_NEAR(50.0, means[0], 1.5);
    EXPECT_NEAR(2.0, means[1] / means[0], 0.06);
}

TEST(Imx178Open, RevisionOneOffersNoGlobalReset) {
    Imx178Camera cam(&kImx178Rev1);
    // Bit 1 of group 632 is set for the other record and clear here, together with the shutter
    // mode flag, while bit 0 is set for both.
    EXPECT_EQ(0, cam.capability(632, 1));
    EXPECT_EQ(1, cam.capability(632, 0));
    EXPECT_EQ(0u, cam.parameter().shutterModeSupported);
    EXPECT_NE(std::string::npos, cam.debug.find("IMX178Init[")) << cam.debug;
    EXPECT_NE(std::string::npos, cam.debug.find("]\tSensor Revision: 1.3\n"));
}

TEST(Imx178Open, GlobalResetRowsFollowEveryFrame) {
    Imx178Camera cam(&kImx178Rev2);
    fwtest::Camera& camera = cam.camera;
    ASSERT_EQ(0u, camera.write32(fw::reg::kIfcRw + fw::reg::ifc::kWidth, 512));
    ASSERT_EQ(0u, camera.write32(fw::reg::kIfcRw + fw::reg::ifc::kHeight, 320));
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, 10000));
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kShutterMode, kGlobalReset));
    // Counts the writes that begin at 3037, the first byte of the reset rows; reads of it do not
    // count.
    const auto resetRowWrites = [&cam] {
        std::size_t n = 0;
        for (const ImxSensor::Access& a : cam.sensor().log())
            n += a.write && a.address == 0x3037;
        return n;
    };
    EXPECT_EQ(imxtest::Sizes(2, {512, 320}), imxtest::streamSizes(cam, 2));
    // Frame by frame: the frame callback writes the rows on the interrupt thread at every frame start.
    constexpr std::int64_t kPeriodNs = 50'000'000;
    // The register and the log are cleared after the first stream, so the value found below can
    // only have been written during the frames that follow.
    cam.sensor().setReg(0, 0x3037, 0);
    cam.sensor().clearLog();
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcquisitionCommandAddress, 1));
    for (int frame = 1; frame <= 3; ++frame) {
        const std::size_t before = resetRowWrites();
        kz::sim::machineCounter().advanceNs(kPeriodNs);
        // The machine's clock is advanced by hand, but the callback runs on another thread, so the
        // wait for it uses real time. Five seconds only bound a failure; the loop ends at the
        // first new write.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (resetRowWrites() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_LT(before, resetRowWrites()) << frame;
        EXPECT_EQ(746u, cam.reg(0x3037, 3)) << frame;
    }
    camera.write32(fw::reg::kAcquisitionCommandAddress, 0);
}

TEST(Imx178Open, ASensorThatNeverAcknowledgesLeavesTheCameraOpen) {
    // The second argument is the address left without an acknowledge, here the sensor's own.
    Imx178Camera cam(&kImx178Rev2, ImxSensor::kI2cAddress);
    fwtest::Camera& camera = cam.camera;
    EXPECT_EQ("IMX178", camera.readText(fw::reg::kCommonReadOnly + sreg::cro::kSensorName, 32));
    EXPECT_TRUE(cam.sensor().log().empty());
    EXPECT_NE(std::string::npos, cam.debug.find("Error * IMXset_I2C_reg")) << cam.debug;
    EXPECT_NE(std::string::npos, cam.debug.find("Error * IMXget_I2C_reg"));
    // Each write is tried twice, each try reported.
    std::vector<std::string> failedWrites;
    for (std::size_t at = cam.debug.find("IMXset_I2C_reg"); at != std::string::npos;
         at = cam.debug.find("IMXset_I2C_reg", at + 1))
        failedWrites.push_back(cam.debug.substr(at, cam.debug.find('\n', at) - at));
    ASSERT_LT(0u, failedWrites.size());
    // An even count keeps the i + 1 below inside the list. Both tries of a write report the same
    // text, so neighbours must match in pairs.
    ASSERT_EQ(0u, failedWrites.size() % 2);
    for (std::size_t i = 0; i < failedWrites.size(); i += 2)
        EXPECT_EQ(failedWrites[i], failedWrites[i + 1]) << i;
    std::size_t writeStarts = 0;
    for (const std::string& e : cam.rig.camera().i2c().log())
        writeStarts += e == "S 34";
    // This can only be an upper bound, since failed reads also begin with an S 34.
    EXPECT_LE(failedWrites.size(), writeStarts);
    // Nothing reached the sensor: it stays in standby, and the acquisition yields no frame.
    EXPECT_EQ(7u, cam.reg(0x3000) & 7);
    // 29.18 ms is the frame period at 34.27 frames a second, the rate of the 10 ms rolling
    // exposure tested above.
    EXPECT_TRUE(imxtest::streamFrames(cam, 1, 29'180'000, std::chrono::milliseconds(500)).empty());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (cam.sensor().counters().framesHeld == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LT(0u, cam.sensor().counters().framesHeld);  // the frame started, and the sensor sent nothing
}

TEST(Imx178Open, FrameUpdatesRaceNoRegisterWrites) {
    Imx178Camera cam(&kImx178Rev2);
    fwtest::Camera& camera = cam.camera;
    ASSERT_EQ(0u, camera.write32(fw::reg::kIfcRw + fw::reg::ifc::kWidth, 512));
    ASSERT_EQ(0u, camera.write32(fw::reg::kIfcRw + fw::reg::ifc::kHeight, 320));
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kShutterMode, kGlobalReset));
    cam.rig.camera().sensorController().setFreeRunPeriod(5'000'000);
    ASSERT_EQ(0u, camera.write32(fw::reg::kAcquisitionCommandAddress, 1));
    std::atomic<bool> done{false};
    // Frames keep coming on the machine's clock while the register thread writes.
    std::thread frames([&done] {
        // Each pass moves the clock by exactly one free-run period of 5 ms, so frame starts keep
        // falling among the register writes below.
        while (!done.load(std::memory_order_relaxed)) {
            kz::sim::machineCounter().advanceNs(5'000'000);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // The loop uses EXPECT and not ASSERT: an early return would destroy the running thread before
    // its join and end the whole program.
    for (std::uint32_t i = 0; i < 40; ++i) {
        EXPECT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, 2000 + 500 * i));
        // The shutter is switched to rolling and back after every tenth exposure, at i = 9, 19, 29
        // and 39. The last pass therefore ends in global reset, with an exposure of 2000 + 500 x
        // 39 = 21500, which are the two values checked at the end.
        if (i % 10 == 9) {
            EXPECT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kShutterMode, 0));
            EXPECT_EQ(0u, camera.write32(fw::reg::kAcRw + fw::reg::ac::kShutterMode, kGlobalReset));
        }
    }
    // The flag must be set before the join, or the clock thread would never leave its loop.
    done = true;
    frames.join();
    camera.write32(fw::reg::kAcquisitionCommandAddress, 0);
    EXPECT_EQ(1u, cam.parameter().globalResetActive);
    EXPECT_EQ(21500u, camera.read32(fw::reg::kAcRw + fw::reg::ac::kExposureTime));
}

}  // namespace
