// The IMXv3 family driver in process: its read-out timing lookups over type, lanes, depth, clock and 2:1 modes,
// the row counts they give, the control operations' edge cases and the faults mended in them. One camera per
// test; the record is set case by case.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/I2cDevices.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxV3.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxTestSupport.h"

namespace {

namespace sreg = fw::sreg;
namespace cro = sreg::cro;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

class ImxV3FamilyTest : public imxtest::ImxCamera {
protected:
    void TearDown() override {
        device->generics[fw::sctrl::kConnectedLanes] = savedLanes;
        ImxCamera::TearDown();
    }
    // The sensor layer initialised afresh for a board of `type`.
    void openAs(std::uint16_t type, bool colour, std::uint8_t revisionMajor = 3, std::uint8_t controllerLanes = 4) {
        const std::uint8_t record[10] = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
                                         static_cast<std::uint8_t>(colour ? 1 : 0), 0, revisionMajor, 0, 0, 0, 0, 0};
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
        device->generics[fw::sctrl::kConnectedLanes] = controllerLanes;
        ASSERT_EQ(0u, sensorInit());
        parameter().sensorController = device;
        sensor().clearLog();
    }
    // The six factors in the order sum, average, discard per direction.
    void factors(std::uint32_t sumH, std::uint32_t sumV, std::uint32_t avgH, std::uint32_t discardH,
                 std::uint32_t discardV) {
        SensorParameter& p = parameter();
        p.binningHorizontalAtSensor = sumH;
        p.binningVerticalAtSensor = sumV;
        p.decimationHorizontalAtSensor = avgH;
        p.decimationVerticalAtSensor = 1;
        p.extraHorizontalFactor = discardH;
        p.extraVerticalFactor = discardV;
    }
    void setRecord(std::uint16_t type, std::uint32_t lanes, std::uint32_t depth, std::uint32_t clockKHz) {
        SensorParameter& p = parameter();
        p.sensorInfo.typeCode = type;
        p.lvdsLanes = lanes;
        p.adcBitDepth = depth;
        segmentWord(ctrl.ifcRw, sreg::ifc::kDeviceClockFrequency) = clockKHz;
    }
    std::uint32_t reg24(std::uint8_t chip, std::uint8_t address) {
        return reg16(chip, address) | sensor().reg(chip, address + 2) << 16;
    }
    std::uint8_t savedLanes = device ? device->generics[fw::sctrl::kConnectedLanes] : 4;
};

// Reduction of a case: none, sum, average or discard horizontally; sum or discard vertically.
enum Reduction { kNoReduction, kSumH, kAverageH, kDiscardH, kSumV, kDiscardV };

TEST_F(ImxV3FamilyTest, LineLengthsAndTheirRegister) {
    openAs(63, false);
    struct Case {
        std::uint16_t type;
        std::uint32_t lanes, depth, clock;
        Reduction reduction;
        std::uint32_t hmax;
    } cases[] = {
        {63, 4, 10, 74250, kNoReduction, 356}, {63, 4, 12, 74250, kNoReduction, 422},
        {63, 8, 10, 74250, kNoReduction, 186}, {63, 8, 12, 74250, kNoReduction, 240},
        {63, 4, 10, 74250, kDiscardH, 536},    {63, 4, 10, 54000, kDiscardH, 390},
        {63, 4, 12, 54000, kSumH, 466},        {63, 4, 12, 74250, kAverageH, 640},
        {63, 8, 10, 54000, kSumH, 208},        {63, 8, 12, 74250, kDiscardH, 338},
        {63, 8, 10, 74250, kSumV, 186},        {63, 2, 10, 74250, kNoReduction, kNone},
        {64, 4, 12, 54000, kNoReduction, 905}, {64, 4, 12, 74250, kNoReduction, 1244},
        {64, 8, 12, 74250, kNoReduction, 640}, {64, 2, 12, 54000, kNoReduction, 466},
        {64, 4, 12, 74250, kDiscardH, 640},    {64, 8, 12, 54000, kSumH, 350},
        {66, 4, 10, 74250, kNoReduction, 188}, {66, 4, 12, 74250, kDiscardH, 222},
        {66, 8, 10, 74250, kNoReduction, 102}, {66, 8, 12, 74250, kNoReduction, 122},
        {67, 4, 12, 54000, kNoReduction, 466}, {67, 2, 12, 74250, kDiscardH, 640},
        {69, 4, 10, 54000, kNoReduction, 1499}, {69, 4, 12, 74250, kNoReduction, 2466},
        {69, 8, 10, 74250, kNoReduction, 1047}, {69, 4, 12, 54000, kDiscardH, 910},
        {69, 8, 10, 54000, kSumH, 393},        {69, 8, 12, 74250, kSumH, 645},
        {72, 4, 12, 54000, kNoReduction, 472}, {72, 8, 12, 74250, kDiscardH, 416},
        {72, 10, 12, 74250, kNoReduction, kNone},
        {75, 4, 10, 74250, kNoReduction, 1035}, {75, 8, 12, 74250, kNoReduction, 630},
        {75, 4, 12, 74250, kSumH, 635},        {75, 8, 10, 74250, kDiscardH, 302},
        {76, 4, 12, 74250, kNoReduction, 1519}, {76, 8, 10, 74250, kNoReduction, 648},
        {76, 4, 10, 74250, kAverageH, 648},    {76, 8, 12, 74250, kSumH, 424},
        {95, 4, 10, 54000, kNoReduction, 404}, {95, 8, 12, 74250, kDiscardH, 972},
        {97, 4, 10, 74250, kNoReduction, 472}, {97, 8, 12, 74250, kNoReduction, 489},
        {97, 4, 10, 74250, kDiscardH, 511},    {98, 4, 10, 74250, kNoReduction, 392},
        {98, 8, 10, 74250, kSumH, 287},        {98, 16, 10, 74250, kNoReduction, kNone},
        {46, 4, 10, 74250, kNoReduction, kNone},
    };
    auto hmax = fn<decltype(IMXv3GetHMaxSetting)>("IMXv3GetHMaxSetting");
    for (const Case& c : cases) {
        setRecord(c.type, c.lanes, c.depth, c.clock);
        factors(c.reduction == kSumH ? 2 : 1, c.reduction == kSumV ? 2 : 1, c.reduction == kAverageH ? 2 : 1,
                c.reduction == kDiscardH ? 2 : 1, c.reduction == kDiscardV ? 2 : 1);
        EXPECT_EQ(c.hmax, hmax()) << c.type << ": " << c.lanes << " lanes, " << c.depth << " bit, " << c.clock
                                  << " kHz, reduction " << c.reduction;
    }
    // The register counts the actual clock: 466 at 54 MHz is 640 cycles of 74.25 MHz; a clock word of 0 (a raw
    // write the enumeration does not guard) leaves the table's value unscaled.
    auto window = fn<decltype(IMXv3UpdateScalingAndWindow)>("IMXv3UpdateScalingAndWindow");
    struct Clock {
        std::uint32_t clock, hmaxRegister;
    } clocks[] = {{54000, 640}, {74250, 640}, {37125, 1280}, {0, 640}, {1, 640u * 74250 & 0xFFFF}};
    for (const Clock& c : clocks) {
        setRecord(63, 4, 12, c.clock);
        factors(2, 1, 1, 1, 1);
        window();
        EXPECT_EQ(c.hmaxRegister, reg16(0x02, 0xD8)) << c.clock;
    }
}

TEST_F(ImxV3FamilyTest, FrameLengthBasesDelaysAndRows) {
    openAs(63, false);
    auto vmax = fn<decltype(IMXv3GetVMaxSetting)>("IMXv3GetVMaxSetting");
    auto calculate = fn<decltype(IMXCommonCalculateVMax)>("IMXCommonCalculateVMax");
    struct Base {
        std::uint16_t type;
        std::uint32_t lanes, depth;
        Reduction reduction;
        std::uint32_t dualAdc, base;
    } bases[] = {
        {63, 4, 10, kSumV, 0, 1164},       {63, 8, 12, kSumV, 0, 1172},       {63, 4, 12, kDiscardV, 0, 1172},
        {63, 8, 10, kDiscardV, 0, 1192},   {63, 4, 10, kNoReduction, 0, 2288}, {63, 8, 12, kNoReduction, 0, 2300},
        {63, 4, 10, kSumH, 0, 2288},       {63, 4, 12, kNoReduction, 1, 4480}, {63, 8, 10, kNoReduction, 1, 4492},
        {63, 4, 12, kSumV, 1, 2280},       {63, 8, 10, kDiscardV, 1, 2300},   {63, 2, 10, kNoReduction, 0, kNone},
        {64, 4, 12, kNoReduction, 0, 2248}, {64, 2, 12, kNoReduction, 0, 2256}, {64, 4, 12, kSumV, 0, 1152},
        {64, 8, 12, kDiscardV, 0, 1156},   {66, 4, 10, kSumV, 0, 1240},       {66, 8, 12, kNoReduction, 0, 1264},
        {67, 4, 12, kNoReduction, 0, 1176}, {69, 4, 12, kNoReduction, 0, 4896}, {69, 8, 10, kSumV, 0, 2504},
        {72, 4, 12, kNoReduction, 0, 1286}, {72, 8, 12, kDiscardV, 0, 666},    {75, 8, 12, kNoReduction, 0, 4490},
        {75, 4, 10, kSumV, 0, 2278},       {76, 4, 10, kNoReduction, 0, 3122}, {76, 8, 12, kDiscardV, 0, 1612},
        {95, 4, 10, kDiscardV, 0, 552},    {95, 4, 10, kSumV, 0, 1068},       {97, 8, 10, kDiscardV, 0, 1116},
        {97, 8, 10, kNoReduction, 0, 2140}, {98, 8, 12, kDiscardV, 0, 860},   {98, 8, 12, kNoReduction, 0, 1628},
        {46, 4, 10, kNoReduction, 0, kNone},
    };
    for (const Base& c : bases) {
        setRecord(c.type, c.lanes, c.depth, 74250);
        factors(c.reduction == kSumH ? 2 : 1, c.reduction == kSumV ? 2 : 1, 1, 1, c.reduction == kDiscardV ? 2 : 1);
        parameter().imxTiming.readoutSubMode = c.dualAdc;
        EXPECT_EQ(calculate(c.base), vmax()) << c.type << ": " << c.lanes << " lanes, " << c.depth << " bit, "
                                             << c.reduction << ", dual ADC " << c.dualAdc;
    }
    parameter().imxTiming.readoutSubMode = 0;

    auto gsdly = fn<decltype(IMXv3GetGSDLYSetting)>("IMXv3GetGSDLYSetting");
    auto gtwait = fn<decltype(IMXv3GetGTWAITSetting)>("IMXv3GetGTWAITSetting");
    auto offset = fn<decltype(IMXv3GetReadoutRowOffset)>("IMXv3GetReadoutRowOffset");
    auto blank = fn<decltype(IMXv3UpdateBlankRows)>("IMXv3UpdateBlankRows");
    auto fall = fn<decltype(IMXv3UpdateTriggerFallProhibitedPeriod)>("IMXv3UpdateTriggerFallProhibitedPeriod");
    auto delay = fn<decltype(IMXv3GetReadoutDelayRows)>("IMXv3GetReadoutDelayRows");
    struct Timing {
        std::uint16_t type;
        std::uint32_t lanes, depth;
        Reduction reduction;
        std::uint32_t gsdly, gtwait, rowOffset, blankRows, fallRows;
    } timings[] = {
        {63, 4, 10, kNoReduction, 16, 20, 0, 44 + 40 + 16, 25}, {63, 8, 10, kNoReduction, 28, 40, 0, 152, 45},
        {63, 8, 12, kSumV, 16, 20, 8, 44 + 40 + 16, 25},       {63, 4, 12, kDiscardV, 12, 12, 8, 44 + 24 + 12, 17},
        {64, 4, 12, kNoReduction, 6, 6, 0, 56, 11},            {64, 8, 12, kSumV, 10, 14, 2, 68, 19},
        {64, 4, 12, kDiscardV, 8, 12, 6, 64, 17},              {66, 4, 10, kSumV, 32, 40, 0, 136, 49},
        {66, 8, 12, kNoReduction, 40, 56, 0, 160, 65},         {67, 4, 12, kDiscardV, 12, 12, 0, 72, 21},
        {69, 4, 10, kNoReduction, 8, 10, 0, 38, 15},           {69, 8, 12, kSumV, 18, 26, 12, 78, 31},
        {69, 8, 10, kDiscardV, 22, 32, 16, 88, 37},            {69, 4, 12, kSumV, 10, 14, 6, 58, 19},
        {72, 4, 12, kNoReduction, 4, 6, 0, 54, 11},            {72, 4, 12, kSumV, 6, 8, 2, 58, 13},
        {75, 8, 10, kNoReduction, 16, 24, 0, 60, 29},          {75, 4, 12, kDiscardV, 14, 20, 6, 54, 25},
        {76, 8, 12, kSumV, 20, 30, 12, 70, 35},                {76, 4, 10, kNoReduction, 8, 10, 0, 38, 15},
        {95, 4, 10, kNoReduction, 4, 6, 0, 36, 16},            {97, 8, 10, kSumV, 8, 38, 0, 65, 48},
        {98, 8, 12, kNoReduction, 8, 38, 0, 84, 48},
    };
    for (const Timing& c : timings) {
        setRecord(c.type, c.lanes, c.depth, 74250);
        factors(1, c.reduction == kSumV ? 2 : 1, 1, 1, c.reduction == kDiscardV ? 2 : 1);
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.lanes << " lanes, " << c.depth << " bit, "
                                        << c.reduction);
        EXPECT_EQ(c.gsdly, gsdly());
        EXPECT_EQ(c.gtwait, gtwait());
        EXPECT_EQ(c.gtwait, table().sensorGetGAINDLYSetting());
        EXPECT_EQ(c.rowOffset, offset());
        blank(1);
        fall();
        EXPECT_EQ(c.blankRows, parameter().imxTiming.blankRows);
        EXPECT_EQ(c.fallRows, parameter().imxTiming.triggerFallProhibitedRows);
    }
    // Lane counts the tables have no column for.
    setRecord(63, 2, 10, 74250);
    factors(1, 1, 1, 1, 1);
    EXPECT_EQ(kNone, gsdly());
    EXPECT_EQ(kNone, gtwait());
    EXPECT_EQ(kNone, offset());
    setRecord(64, 2, 12, 74250);
    EXPECT_EQ(8u, gsdly());  // any lane count but 4 takes the second column
    // The read-out delay: the base rows and GTWAIT, but fixed for kind 0 on the wide sensors.
    struct Delay {
        std::uint16_t type;
        std::uint32_t kind, rows;
    } delays[] = {{69, 0, 41}, {75, 0, 51}, {76, 0, 45}, {69, 2, 7 + 10}, {63, 0, 16 + 20}, {97, 0, 45 + 38}};
    for (const Delay& d : delays) {
        setRecord(d.type, 4, 10, 74250);
        factors(1, 1, 1, 1, 1);
        parameter().imxTiming.readoutDelayBaseRows =
            static_cast<std::uint16_t>(d.type == 63 ? 16 : d.type == 97 ? 45 : 7);
        EXPECT_EQ(d.rows, delay(d.kind)) << d.type << " kind " << d.kind;
        EXPECT_EQ(gtwait(), parameter().imxTiming.readoutDelayExtraRows) << d.type;
    }
    // Black rows of the IMX420 and IMX425 follow the dual-ADC mode and the vertical 2:1 mode.
    auto rows = fn<decltype(IMXv3GetBlackOrBlankRows)>("IMXv3GetBlackOrBlankRows");
    auto common = fn<decltype(IMXCommonGetBlackOrBlankRows)>("IMXCommonGetBlackOrBlankRows");
    struct Black {
        std::uint16_t type;
        Reduction reduction;
        std::uint32_t dualAdc;
        std::int32_t added;
    } blacks[] = {{63, kNoReduction, 1, 9}, {63, kSumV, 0, -8}, {63, kNoReduction, 0, 0}, {66, kSumV, 1, 9},
                  {66, kSumV, 0, 0},         {69, kSumV, 1, 0}};
    for (const Black& b : blacks) {
        setRecord(b.type, 4, 10, 74250);
        factors(1, b.reduction == kSumV ? 2 : 1, 1, 1, 1);
        parameter().imxTiming.readoutSubMode = b.dualAdc;
        for (std::uint32_t kind = 0; kind <= 6; ++kind)
            EXPECT_EQ(common(kind) + static_cast<std::uint32_t>(b.added), rows(kind)) << b.type << " " << kind;
    }
    parameter().imxTiming.readoutSubMode = 0;
    // The dual-ADC rows of the IMX420: 48 blank rows before the delays.
    setRecord(63, 4, 10, 74250);
    factors(1, 1, 1, 1, 1);
    parameter().imxTiming.readoutSubMode = 1;
    blank(1);
    EXPECT_EQ(48u + 40 + 16, parameter().imxTiming.blankRows);
    parameter().imxTiming.readoutSubMode = 0;
}

TEST_F(ImxV3FamilyTest, GainBlackLevelZonesAndTheirFaults) {
    openAs(63, false);
    const std::uint32_t gainScale = segmentWord(ctrl.commonReadOnly, cro::kGainScale);
    const std::uint32_t blackScale = segmentWord(ctrl.commonReadOnly, cro::kBlackLevelScale);
    auto gain = fn<decltype(IMXv3SetGain)>("IMXv3SetGain");
    // Formed in 64 bits: the highest raw words give the highest code, a negative gain counts as 0.
    struct Gain {
        std::uint32_t selector, gain;
        std::uint8_t address;
        std::uint32_t code;
    } gains[] = {{0, 12 * gainScale, 0x14, 120},  {15, 60 * gainScale, 0x14, 480}, {16, 24 * gainScale, 0x16, 240},
                 {0, 0x7FFFFFFF, 0x14, 480},      {0, 0x80000000u, 0x14, 0},       {16, static_cast<std::uint32_t>(-5), 0x16, 0},
                 {0, 48 * gainScale + 1, 0x14, 480}};
    for (const Gain& g : gains) {
        EXPECT_EQ(0u, gain(g.selector, g.gain, 0));
        EXPECT_EQ(g.code, reg16(0x07, g.address) & 0x1FF) << g.selector << " " << g.gain;
    }
    auto black = fn<decltype(IMXv3SetBlackLevel)>("IMXv3SetBlackLevel");
    struct Black {
        std::uint16_t type;
        std::uint32_t depth, level, autoOn;
        std::uint8_t address;
        std::uint32_t code;
    } blacks[] = {{63, 10, 100 * blackScale, 1, 0xC0, 1023}, {63, 12, 100 * blackScale, 0, 0xC0, 4095},
                  {63, 12, 0x7FFFFFFF, 0, 0xC0, 4095},        {63, 10, static_cast<std::uint32_t>(-1), 1, 0xC0, 0},
                  {69, 10, 50 * blackScale, 0, 0xB4, 511},     {75, 12, 10 * blackScale, 1, 0xB4, 409}};
    for (const Black& b : blacks) {
        parameter().sensorInfo.typeCode = b.type;
        parameter().adcBitDepth = b.depth;
        EXPECT_EQ(0u, black(0, b.level, b.autoOn));
        EXPECT_EQ(b.code, reg16(0x07, b.address) & 0xFFF) << b.type << " " << b.level;
        EXPECT_EQ(b.autoOn ? 16 : 31, sensor().reg(0x07, 0x20));
        EXPECT_EQ(b.autoOn ? 1 : 0, sensor().reg(0x07, 0x40));
    }
    parameter().sensorInfo.typeCode = 63;
    // The exposure zone divider: eighths of the height only.
    auto divider = fn<decltype(IMXv3SetExposureZoneDivider)>("IMXv3SetExposureZoneDivider");
    for (const auto& [thousandths, code] : {std::pair<std::uint32_t, std::uint8_t>{1000, 0}, {875, 1}, {500, 4}, {125, 7}}) {
        divider(thousandths);
        EXPECT_EQ(code, sensor().reg(0x04, 0x50) & 7) << thousandths;
    }
    sensor().clearLog();
    divider(600);
    divider(0);
    EXPECT_TRUE(sensorLines().empty());
    // The fast trigger takes 0 and 1 only.
    auto fast = fn<decltype(IMXv3SetFastTriggerMode)>("IMXv3SetFastTriggerMode");
    fast(1);
    EXPECT_EQ(2, sensor().reg(0x04, 0x30) & 2);
    fast(2);
    EXPECT_EQ(2, sensor().reg(0x04, 0x30) & 2);
    fast(0);
    EXPECT_EQ(0, sensor().reg(0x04, 0x30) & 2);

    // The gain zone: the area with the largest last row at or below the threshold, else the smallest above it.
    auto zone = fn<decltype(IMXv3GetGainZoneIndex)>("IMXv3GetGainZoneIndex");
    const std::uint32_t heightMax = segmentWord(ctrl.commonReadOnly, cro::kHeightMax);
    ASSERT_EQ(2208u, heightMax);
    struct Zone {
        std::uint32_t divider;
        std::vector<SensorArea> areas;
        std::uint32_t index;
    } zones[] = {
        {500, {{1, 0, 500}, {1, 600, 1000}, {1, 1100, 1500}}, 1},
        {500, {{1, 0, 1104}, {1, 0, 1104}}, 0},                        // the first of equal ones
        {500, {{1, 1200, 1500}, {1, 1105, 1200}, {1, 0, 2000}}, 1},    // none below: the smallest above
        {500, {{0, 0, 200}, {1, 300, 1800}, {1, 0, 1300}}, 2},         // entries not in use are skipped
        {500, {{0, 0, 200}}, 0},                                       // nothing qualifies
        {0x7FFFFFFF, {{1, 0, 100}, {1, 0, 2000}}, 1},                  // the product in 64 bits
    };
    for (const Zone& z : zones) {
        SensorParameter& p = parameter();
        for (SensorArea& a : p.verticalAreas)
            a = {};
        for (std::size_t k = 0; k < z.areas.size(); ++k)
            p.verticalAreas[k] = z.areas[k];
        segmentWord(ctrl.acRw, sreg::ac::kGainHorizontalZoneDivider) = z.divider;
        EXPECT_EQ(z.index, zone()) << z.divider << " " << z.areas.size();
    }
}

TEST_F(ImxV3FamilyTest, AreasIdsMasterPinAndStartDelay) {
    sensor().setPowerOnReg(0x0A, 0x0C, 0xB4);
    sensor().setPowerOnReg(0x0A, 0x0D, 0x02);
    sensor().setPowerOnReg(0x0A, 0x0F, 0x0C);
    sensor().setPowerOnReg(0x0A, 0x10, 0x01);
    openAs(63, false, 2);
    SensorParameter& p = parameter();
    EXPECT_EQ(0u, fn<decltype(IMXv3ReadIdRegisters)>("IMXv3ReadIdRegisters")());
    EXPECT_EQ(173u, segmentWord(ctrl.commonReadOnly, cro::kImxSensorIdOne));
    EXPECT_EQ(67u, segmentWord(ctrl.commonReadOnly, cro::kImxSensorIdTwo));

    // Multi-area mode 2 with two vertical areas: both enables set, the other six cleared, the overlap bit set,
    // the controller's line-to-cut word written directly.
    ASSERT_EQ(8u, p.maxAreas);
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 2;
    for (std::uint32_t k = 0; k < 8; ++k) {
        p.horizontalAreas[k] = {k == 0 ? 1u : 0u, 0, 1023};
        p.verticalAreas[k] = {k < 2 ? 1u : 0u, 400 * k, 400 * k + 299};
    }
    p.areaWords[2] = 2;
    p.widthAtSensor = 1024;
    auto window = fn<decltype(IMXv3UpdateScalingAndWindow)>("IMXv3UpdateScalingAndWindow");
    // First all eight vertically, so that the update must clear the enables of areas 2 to 7.
    for (std::uint32_t k = 2; k < 8; ++k)
        p.verticalAreas[k].inUse = 1;
    window();
    EXPECT_EQ(0xAA, sensor().reg(0x03, 0x05));
    for (std::uint32_t k = 2; k < 8; ++k)
        p.verticalAreas[k].inUse = 0;
    window();
    EXPECT_EQ(0x0B, sensor().reg(0x03, 0x04));  // area 0 both, area 1 vertical only
    EXPECT_EQ(0x00, sensor().reg(0x03, 0x05));
    EXPECT_EQ(2, sensor().reg(0x03, 0x00) & 2);
    EXPECT_EQ(300u, reg16(0x03, 0x26));
    EXPECT_EQ(400u, reg16(0x03, 0x2A));
    EXPECT_EQ(1024u, reg16(0x03, 0x24));
    EXPECT_EQ(1024u / p.lvdsLanes, controller(0x40C));
    // Back to one window: the enables restored, the overlap bit cleared.
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 0;
    window();
    EXPECT_EQ(3, sensor().reg(0x03, 0x04));
    EXPECT_EQ(0, sensor().reg(0x03, 0x00) & 2);

    // Revision 2 of the 4-lane types switches the board's expander too; this build selects no sensor I2C
    // module, so the pin word is written and the expander's read fails.
    EXPECT_EQ(6u, camera.fw.data<std::uint32_t>("g_IMXPinExtraBits"));
    std::uint32_t pins = 0x90, extra = 6;
    EXPECT_EQ(0xFFFFFFFFu, fn<decltype(IMXv3SetMasterbit)>("IMXv3SetMasterbit")(&pins, &extra, 1));
    EXPECT_EQ(0xB0u, pins);
    EXPECT_EQ(0xB6u, controller(fw::imx::kPinState));
    extra = 7;
    EXPECT_EQ(0u, fn<decltype(IMXv3SetMasterbit)>("IMXv3SetMasterbit")(&pins, &extra, 0));
    EXPECT_EQ(0x97u, controller(fw::imx::kPinState));
    // With the sensor board's I2C module selected, the expander's bit 0 follows the slave flag, its other
    // bits kept.
    ASSERT_EQ(0, fn<decltype(setSensorI2CModul)>("setSensorI2CModul")(0));
    kz::sim::I2cPortExpander& expander = rig.camera().portExpander();
    expander.port = 0xF0;
    extra = 6;
    EXPECT_EQ(0u, fn<decltype(IMXv3SetMasterbit)>("IMXv3SetMasterbit")(&pins, &extra, 1));
    EXPECT_EQ(0xF1, expander.port);
    EXPECT_EQ(0u, fn<decltype(IMXv3SetMasterbit)>("IMXv3SetMasterbit")(&pins, &extra, 0));
    EXPECT_EQ(0xF0, expander.port);
    EXPECT_EQ(0x96u, controller(fw::imx::kPinState));
    fn<decltype(unsetSensorI2CModul)>("unsetSensorI2CModul")();

    auto startDelay = fn<decltype(IMXv3GetSensorExposureStartDelay)>("IMXv3GetSensorExposureStartDelay");
    p.masterMode = 0;
    EXPECT_EQ(4u, startDelay());
    p.masterMode = 1;
    EXPECT_EQ(0u, startDelay());
    p.masterMode = 0;
}

// On a controller of 8 lanes the lane-rule types take 8, the others keep theirs.
TEST_F(ImxV3FamilyTest, EightControllerLanes) {
    struct Case {
        std::uint16_t type;
        std::uint32_t lanes, rateMax, depth, areas, laneField;
    } cases[] = {{63, 8, 2300, 10, 8, 0}, {64, 8, 2150, 12, 1, 0}, {67, 4, 1350, 12, 1, 2}, {69, 8, 1400, 10, 8, 0},
                 {72, 4, 2850, 12, 1, 2}};
    for (const Case& c : cases) {
        openAs(c.type, false, 3, 8);
        const SensorParameter& p = parameter();
        EXPECT_EQ(c.lanes, p.lvdsLanes) << c.type;
        EXPECT_EQ(c.rateMax * segmentWord(ctrl.commonReadOnly, cro::kFrameRateScale),
                  segmentWord(ctrl.commonReadOnly, cro::kFrameRateAbsoluteMax))
            << c.type;
        EXPECT_EQ(c.depth, p.adcBitDepth) << c.type;
        EXPECT_EQ(c.areas, p.maxAreas) << c.type;
        fn<decltype(IMXv3InitializeStandardRegisters)>("IMXv3InitializeStandardRegisters")(p.adcBitDepth);
        EXPECT_EQ(c.laneField, sensor().reg(0x0B, 0x04) & 7u) << c.type;
    }
}

// The gain zones of a multi-area window: the zone's index and the zone gains, rewritten only as they change.
TEST_F(ImxV3FamilyTest, GainZonesFollowTheAreasAndTheirGains) {
    openAs(63, false);
    SensorParameter& p = parameter();
    const std::uint32_t gainScale = segmentWord(ctrl.commonReadOnly, cro::kGainScale);
    auto update = fn<decltype(IMXv3UpdateSensor)>("IMXv3UpdateSensor");
    auto gainWord = [&](std::uint32_t selector) -> std::uint32_t& {
        return segmentWord(ctrl.acRw, sreg::ac::kGainWords + 4 * selector);
    };
    update();  // the applied copies as the camera stands; Gain itself stays (it is the zone 0 register)
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 1;
    p.rowValues[0] = 1;  // the window update applied mode 1
    p.verticalAreas[0] = {1, 0, 499};
    p.verticalAreas[1] = {1, 600, 1999};
    segmentWord(ctrl.acRw, sreg::ac::kGainHorizontalZoneDivider) = 500;  // threshold 1104: area 0
    segmentWord(ctrl.acRw, sreg::ac::kGainMode) = 1;
    gainWord(15) = 6 * gainScale;
    gainWord(16) = 18 * gainScale;
    update();
    EXPECT_EQ(1, sensor().reg(0x07, 0x03) & 1);
    EXPECT_EQ(0, sensor().reg(0x07, 0x03) >> 4 & 7);
    EXPECT_EQ(60u, reg16(0x07, 0x14) & 0x1FF);
    EXPECT_EQ(180u, reg16(0x07, 0x16) & 0x1FF);
    // A threshold below every area picks the smallest above it; a changed zone gain alone is rewritten.
    p.verticalAreas[0] = {1, 0, 1999};
    p.verticalAreas[1] = {1, 600, 1799};
    segmentWord(ctrl.acRw, sreg::ac::kGainHorizontalZoneDivider) = 500;
    gainWord(16) = 24 * gainScale;
    sensor().clearLog();
    update();
    EXPECT_EQ(1, sensor().reg(0x07, 0x03) >> 4 & 7);
    EXPECT_EQ(240u, reg16(0x07, 0x16) & 0x1FF);
    bool zone0Written = false;
    for (const std::string& line : sensorLines())
        zone0Written = zone0Written || line.rfind("W 07:14", 0) == 0;
    EXPECT_FALSE(zone0Written);
    // Gain mode off: one gain for the whole image.
    segmentWord(ctrl.acRw, sreg::ac::kGainMode) = 0;
    gainWord(0) = 3 * gainScale;
    update();
    EXPECT_EQ(0, sensor().reg(0x07, 0x03) & 0x71);
    EXPECT_EQ(30u, reg16(0x07, 0x14) & 0x1FF);
}

// The dual-ADC mode, installed only where the capability is set first, writes its registers by the mode.
TEST_F(ImxV3FamilyTest, DualAdcModeRegisters) {
    openAs(66, false);
    auto dual = fn<decltype(IMXv3SetDualAdcMode)>("IMXv3SetDualAdcMode");
    struct Case {
        std::uint16_t type;
        std::uint32_t mode, adc, gainValue, value0430, black, subMode;
    } cases[] = {{66, 1, 2, 120, 24, 7, 1}, {66, 0, 0, 240, 24, 0, 0}, {63, 1, 2, 120, 12, 7, 1}, {63, 0, 0, 240, 16, 0, 0}};
    for (const Case& c : cases) {
        parameter().sensorInfo.typeCode = c.type;
        segmentWord(ctrl.ifcRw, sreg::ifc::kDualAdcMode) = c.mode;
        dual(0);
        EXPECT_EQ(c.adc, sensor().reg(0x04, 0x00) & 3u) << c.type << " " << c.mode;
        EXPECT_EQ(c.gainValue, sensor().reg(0x07, 0x04)) << c.type << " " << c.mode;
        EXPECT_EQ(c.value0430, reg16(0x04, 0x30) >> 2 & 0xFF) << c.type << " " << c.mode;
        EXPECT_EQ(c.black, sensor().reg(0x07, 0xA0) >> 4 & 7u) << c.type << " " << c.mode;
        EXPECT_EQ(c.subMode, parameter().imxTiming.readoutSubMode);
        EXPECT_EQ(3u, parameter().updateFlags);
    }
}

// The window, read-out mode and timing frames of an update reach the SPI core in one burst: one run of writes
// up its command window, nothing sent before the flush.
TEST_F(ImxV3FamilyTest, TheWindowUpdateIsOneBurst) {
    openAs(63, true);
    SensorParameter& p = parameter();
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 0;
    segmentWord(ctrl.ifcRw, sreg::ifc::kReverseX) = 1;
    factors(1, 1, 1, 2, 1);
    p.widthAtSensor = 800;
    p.heightAtSensor = 600;
    p.offsetXAtSensor = 40;
    p.rowValues[1] = kNone;  // the direction is rewritten too
    rig.camera().clearAccessLog();
    fn<decltype(IMXv3UpdateScalingAndWindow)>("IMXv3UpdateScalingAndWindow")();
    constexpr std::uint32_t kSpiWindow = 0x10000 + 16, kSpiWindowEnd = kSpiWindow + 4 * 64;
    std::vector<std::uint32_t> offsets;
    for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
        if (a.write && a.offset >= kSpiWindow && a.offset < kSpiWindowEnd)
            offsets.push_back(a.offset);
    ASSERT_GE(offsets.size(), 12u);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(kSpiWindow + 4 * i, offsets[i]) << i;
    // What the burst carried: mode, direction, window and timing.
    const std::vector<std::string> lines = sensorLines();
    for (const char* head : {"W 02:3C", "W 04:04", "W 03:24", "W 03:26", "W 03:20", "W 03:22", "W 02:D4", "W 02:D8",
                             "W 02:E2", "W 02:E5", "W 02:E3"}) {
        bool found = false;
        for (const std::string& line : lines)
            found = found || line.rfind(head, 0) == 0;
        EXPECT_TRUE(found) << head;
    }
}

// One-area types in a multi-area mode write the combined image as their window; the height update follows the
// read-out rows of the 2:1 vertical mode (an IMX428 on 4 lanes adds 6).
TEST_F(ImxV3FamilyTest, OneAreaTypesAndTheHeightUpdate) {
    openAs(64, false);
    SensorParameter& p = parameter();
    ASSERT_EQ(1u, p.maxAreas);
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 1;
    p.areaWidth = 1600;
    p.areaHeight = 900;
    p.areaWords[0] = 64;
    p.areaWords[1] = 32;
    fn<decltype(IMXv3UpdateScalingAndWindow)>("IMXv3UpdateScalingAndWindow")();
    EXPECT_EQ(1600u, reg16(0x03, 0x24));
    EXPECT_EQ(900u, reg16(0x03, 0x26));
    EXPECT_EQ(64u, reg16(0x03, 0x20));
    EXPECT_EQ(32u, reg16(0x03, 0x22));
    EXPECT_EQ(1u, p.rowValues[0]);
    // The height update leaves a multi-area window alone.
    auto height = fn<decltype(IMXv3UpdateHeight)>("IMXv3UpdateHeight");
    p.heightAtSensor = 500;
    height(0);
    EXPECT_EQ(900u, reg16(0x03, 0x26));
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 0;
    struct Case {
        std::uint32_t lanes, sumV, rows;
    } cases[] = {{4, 2, 506}, {8, 2, 502}, {4, 1, 500}};
    for (const Case& c : cases) {
        p.lvdsLanes = c.lanes;
        factors(1, c.sumV, 1, 1, 1);
        height(0);
        EXPECT_EQ(c.rows, reg16(0x03, 0x26)) << c.lanes << " " << c.sumV;
    }
}

// The types this build's board map leaves out, with a test map that lists them.
class ImxV3MappedTest : public ImxV3FamilyTest {
protected:
    void TearDown() override {
        fn<decltype(SensorSetInitValueReferences)>("SensorSetInitValueReferences")(
            fn<decltype(SensorGetInitValueMapReference)>("SensorGetInitValueMapReference")(),
            fn<decltype(SensorGetInitValueMapNumOfElements)>("SensorGetInitValueMapNumOfElements")());
        ImxV3FamilyTest::TearDown();
    }
    const ImxInitEntry* tableOf(const char* name) { return &camera.fw.data<const ImxInitEntry>(name); }
    void mapTypes() {
        map[0] = {95, 0, tableOf("initCommonValuesIMX990"), nullptr, tableOf("init10BitValuesIMX990"),
                  tableOf("init12BitValuesIMX990")};
        map[1] = {97, 0, tableOf("initCommonValuesIMX992"), nullptr, tableOf("init10BitValuesIMX992"),
                  tableOf("init12BitValuesIMX992")};
        map[2] = {63, 0, tableOf("initCommonValuesIMX420"), nullptr, tableOf("init10BitValuesIMX420"),
                  tableOf("init12BitValuesIMX420")};
        map[3] = {251, 0, nullptr, nullptr, nullptr, nullptr};
        fn<decltype(SensorSetInitValueReferences)>("SensorSetInitValueReferences")(map, 4);
    }
    SensorInitValueEntry map[4]{};
};

TEST_F(ImxV3MappedTest, Imx992PowerSequenceMirrorAndTemperature) {
    mapTypes();
    const std::int64_t before = kz::sim::machineCounter().nowNs();
    openAs(97, true);
    EXPECT_GE(kz::sim::machineCounter().nowNs() - before, 467'000'000);
    SensorParameter& p = parameter();
    EXPECT_EQ(std::string("IMX992"), reinterpret_cast<const char*>(static_cast<std::uint8_t*>(ctrl.commonReadOnly) +
                                                                     cro::kSensorName));
    EXPECT_EQ(1u, p.invertReverse);
    EXPECT_EQ(96u, p.columnStartOffset);
    EXPECT_EQ(8u, p.lvdsLanes);
    ASSERT_NE(nullptr, table().sensorSetPostResetRegisters);

    // The power sequence on the pin word, with the post-reset pair before and after it.
    sensor().clearLog();
    rig.camera().clearAccessLog();
    std::uint32_t pins = 0xD0, extra = 0;
    fn<decltype(IMXv3DoPowerSequence)>("IMXv3DoPowerSequence")(&pins, &extra);
    // Reset held, power off, power on, reset released: the pin word after each change.
    std::vector<std::uint64_t> pinWords;
    for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
        if (a.write && a.offset == sensortest::kController + fw::imx::kPinState)
            pinWords.push_back(a.value);
    EXPECT_EQ((std::vector<std::uint64_t>{0xC0, 0x80, 0xC0, 0xD0}), pinWords);
    // The post-reset pair before the pins and after them; the reset restored 0x1CD3's power-on 0, which the
    // last read-modify-write then leaves as it is.
    std::vector<std::string> writes;
    for (const std::string& line : sensorLines())
        if (line.rfind("W 1C:", 0) == 0)
            writes.push_back(line.substr(0, 7));
    EXPECT_EQ((std::vector<std::string>{"W 1C:D1", "W 1C:D3", "W 1C:D1"}), writes);
    EXPECT_EQ(0, sensor().reg(0x1C, 0xD3) & 2);
    EXPECT_EQ(8, sensor().reg(0x1C, 0xD1) & 8);
    EXPECT_EQ(0xD0u, pins);
    EXPECT_EQ(0xD0u, controller(fw::imx::kPinState));
    EXPECT_EQ(0u, fn<decltype(IMXv3SetPostResetRegisters)>("IMXv3SetPostResetRegisters")(0));
    EXPECT_EQ(0, sensor().reg(0x1C, 0xD1) & 8);
    EXPECT_EQ(2, sensor().reg(0x1C, 0xD3) & 2);

    // ReverseX 0 reads the sensor mirrored; the horizontal start carries the column offset, GTWAIT its wide
    // register.
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 0;
    segmentWord(ctrl.ifcRw, sreg::ifc::kReverseX) = 0;
    segmentWord(ctrl.ifcRw, sreg::ifc::kReverseY) = 1;
    factors(1, 1, 1, 1, 1);
    p.widthAtSensor = 1024;
    p.heightAtSensor = 512;
    p.offsetXAtSensor = 64;
    p.offsetYAtSensor = 32;
    fn<decltype(IMXv3UpdateScalingAndWindow)>("IMXv3UpdateScalingAndWindow")();
    EXPECT_EQ(2, sensor().reg(0x04, 0x04) & 3);
    EXPECT_EQ(3u, segmentWord(ctrl.commonReadOnly, cro::kPixelColorFilter));  // BayerGR
    EXPECT_EQ(2592u - 1024 - 64 + 96, reg16(0x03, 0x20));
    EXPECT_EQ(32u, reg16(0x03, 0x22));
    EXPECT_EQ(38u, reg16(0x02, 0xE6) & 0x3FF);

    // The temperature: a 12-bit count of eighths of a degree, rounded half up toward zero.
    auto temperature = fn<decltype(IMXv3ReadInternalTemperature)>("IMXv3ReadInternalTemperature");
    for (const auto& [raw, celsius] : {std::pair<std::uint16_t, std::int32_t>{0x190, 50}, {0xE70, -49}, {0, 0}}) {
        sensor().setRawTemperature(raw);
        EXPECT_EQ(celsius, static_cast<std::int32_t>(temperature())) << raw;
    }
}

TEST_F(ImxV3MappedTest, Imx990DiscardsRowsAndImx420SkipsThePowerSequence) {
    mapTypes();
    openAs(95, false);
    SensorParameter& p = parameter();
    EXPECT_EQ(0u, p.exposureOverlapsReadout);
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 0;
    factors(1, 1, 1, 1, 2);
    p.heightAtSensor = 300;
    fn<decltype(IMXv3UpdateHeight)>("IMXv3UpdateHeight")(0);
    EXPECT_EQ(600u, reg16(0x03, 0x26));
    EXPECT_EQ(6u + 4 + 26, p.imxTiming.blankRows);  // GTWAIT, GSDLY and the type's rows

    openAs(63, false);
    sensor().clearLog();
    std::uint32_t pins = 0xD0, extra = 7;
    const std::int64_t before = kz::sim::machineCounter().nowNs();
    fn<decltype(IMXv3DoPowerSequence)>("IMXv3DoPowerSequence")(&pins, &extra);
    EXPECT_EQ(before, kz::sim::machineCounter().nowNs());
    EXPECT_TRUE(sensorLines().empty());
    EXPECT_EQ(0xD0u, pins);
}

}  // namespace
