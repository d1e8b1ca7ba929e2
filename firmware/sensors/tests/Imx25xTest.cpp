// The IMX250 and IMX253 family drivers: their lookups, the registers they write on the simulated sensor, and
// what a sensor board of each type opens with.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/Imx250.h"
#include "firmware/sensors/Imx253.h"
#include "firmware/sensors/Imx25xTables.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/tests/ImxTestSupport.h"

namespace {

namespace sreg = fw::sreg;
namespace cro = sreg::cro;
// The answer the IMX253 line lookup and both frame length lookups give for a type, lane count or
// depth they have no entry for. The IMX250 line lookup answers 1 instead, so a test has to expect
// the right one for its family.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// A camera whose sensor board can be swapped within a test. openAs writes a board record, runs the
// sensor layer's initialisation and clears the log; a test then adjusts parameter() or the
// register segments, calls a driver function by name through fn or through the function table, and
// compares the simulated sensor's registers with its case row. State carries over from one open to
// the next, so a test sets what it depends on.
class Imx25xFamilyTest : public imxtest::ImxCamera {
protected:
    // openAs overwrites the controller's lane count, so the count found at construction goes back
    // before the base class takes its own part down.
    void TearDown() override {
        device->generics[fw::sctrl::kConnectedLanes] = savedLanes;
        ImxCamera::TearDown();
    }
    // The sensor layer initialised afresh for a board of `type` on a controller of `controllerLanes`.
    void openAs(std::uint16_t type, bool colour, std::uint8_t controllerLanes = 4) {
        // The type code goes in low byte first and the colour flag follows in byte 2: type 83 in
        // colour begins 0x53, 0x00, 1.
        const std::uint8_t record[10] = {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
                                         static_cast<std::uint8_t>(colour ? 1 : 0), 0, 1, 0, 0, 0, 0, 0};
        // The record and the lane count have to be in place before sensorInit runs, since the type
        // reaches the driver through this record and not through an argument.
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
        device->generics[fw::sctrl::kConnectedLanes] = controllerLanes;
        // The store outlives an initialisation: what an earlier board set goes first, as at a fresh open.
        auto reset = fn<decltype(CAPS_ResetBits)>("CAPS_ResetBits");
        // Without these resets a loop over several types would see the bits of the type before:
        // type 46 sets image format bits 24 and 25, and type 68, opened right after it, is
        // expected to have neither. A new capability that a test expects to be absent needs its
        // bit added here.
        auto* store = static_cast<CapsStore*>(ctrl.capabilityStore);
        const std::uint32_t imageFormat[] = {15, 24, 25}, depths[] = {0, 2, 3}, clocks[] = {12, 23};
        const std::uint32_t burst = 14, width = 1;
        reset(store, sreg::caps::kImageFormat, imageFormat, 3);
        reset(store, 600, depths, 3);
        reset(store, 384, clocks, 2);
        reset(store, 328, &burst, 1);
        reset(store, 180, &width, 1);
        // A fatal assertion returns from this helper and not from the test that called it, so
        // after a failed initialisation the caller still runs on, with the log uncleared.
        ASSERT_EQ(0u, sensorInit());
        parameter().sensorController = device;
        // The writes made during the open are dropped, so a test that reads the log sees what its
        // own calls wrote, starting from the first line.
        sensor().clearLog();
    }
    // Reads one word of the common read-only segment, where the driver publishes limits,
    // increments, ids and the scales that go with them.
    std::uint32_t ro(std::uint32_t offset) { return segmentWord(ctrl.commonReadOnly, offset); }
    // True when the store answers exactly 1 for the bit; any other answer counts as not offered.
    bool cap(std::uint32_t group, std::uint32_t bit) {
        return fn<decltype(CAPS_ReadBit)>("CAPS_ReadBit")(static_cast<CapsStore*>(ctrl.capabilityStore), group,
                                                          bit) == 1;
    }
    // Sets the four reduction factors the lookups read. The binning factors stand for summing and
    // the extra factors for discarding; 1 means no reduction. They stay set until the next call or
    // open, so a test that loops over cases sets them anew.
    void factors(std::uint32_t binH, std::uint32_t binV, std::uint32_t extraH, std::uint32_t extraV) {
        SensorParameter& p = parameter();
        p.binningHorizontalAtSensor = binH;
        p.binningVerticalAtSensor = binV;
        p.extraHorizontalFactor = extraH;
        p.extraVerticalFactor = extraV;
    }
    // Reads a 20-bit value spread over three registers, lowest byte first, with the upper four
    // bits of the third masked off. A third byte of 0x01 over a zero low half gives 0x10000, or
    // 65536.
    std::uint32_t reg20(std::uint8_t chip, std::uint8_t address) {
        return reg16(chip, address) | (sensor().reg(chip, address + 2) & 0x0F) << 16;
    }
    // Taken while the fixture is constructed, before a test can call openAs. With no device yet, 4
    // is assumed.
    std::uint8_t savedLanes = device ? device->generics[fw::sctrl::kConnectedLanes] : 4;
};

// Line lengths come from a lookup on type, lanes, depth and horizontal reduction, so the rows pick
// out where the two families differ. Type 46 at 4 lanes and 10 bits drops from 835 to 450 when
// columns are discarded but stays at 835 when they are summed, while type 54 gives 710 for a sum.
// Combinations without an entry give 1 in the first family and kNone in the second.
TEST_F(Imx25xFamilyTest, LineLengthsByTypeLanesDepthAndReduction) {
    struct Case {
        std::uint16_t type;
        std::uint32_t lanes, depth, binH, extraH, hmax;
    } cases[] = {
        // IMX250 family: only discarding decimation counts.
        {46, 4, 10, 1, 1, 835}, {46, 4, 12, 1, 1, 996}, {46, 4, 10, 1, 2, 450}, {46, 4, 12, 1, 2, 534},
        {68, 8, 10, 1, 1, 440}, {68, 8, 12, 1, 2, 396}, {46, 16, 10, 1, 1, 255}, {46, 16, 12, 1, 1, 408},
        {50, 4, 10, 1, 1, 710}, {50, 8, 12, 1, 1, 444}, {50, 16, 10, 1, 2, 245}, {51, 4, 12, 1, 1, 996},
        {52, 8, 12, 1, 2, 792}, {53, 4, 12, 1, 1, 846}, {59, 4, 10, 1, 2, 456}, {46, 4, 10, 2, 1, 835},
        {46, 2, 10, 1, 1, 1},   {50, 10, 10, 1, 1, 1},  {39, 4, 10, 1, 1, 1},
        // IMX253 family: summing binning counts as well, except for the fixed-depth types.
        {56, 4, 8, 1, 1, 1092}, {56, 4, 10, 1, 1, 1355}, {56, 4, 12, 1, 1, 1614}, {54, 4, 10, 2, 1, 710},
        {54, 4, 12, 1, 2, 846}, {56, 8, 8, 1, 1, 568},   {56, 8, 10, 2, 1, 380},   {56, 16, 8, 1, 1, 355},
        {56, 16, 12, 2, 1, 522}, {56, 4, 14, 1, 1, kNone}, {56, 2, 10, 1, 1, kNone},
        {55, 4, 12, 1, 1, 1614}, {55, 4, 12, 2, 1, 1614}, {60, 4, 12, 1, 2, 1044}, {62, 8, 12, 1, 2, 1041},
        {57, 4, 10, 1, 1, 290},  {57, 4, 12, 2, 1, 396},  {58, 4, 10, 1, 1, 520},  {58, 4, 12, 2, 1, 396},
        {58, 8, 10, 1, 2, 250},  {58, 16, 10, 1, 1, kNone}, {83, 4, 10, 1, 1, 665}, {83, 4, 12, 1, 2, 444},
        {83, 8, 10, 2, 1, 290},  {83, 8, 12, 1, 1, 441},  {46, 4, 10, 1, 1, kNone},
    };
    // The declared prototype gives the call its type and the string picks the function, so the two
    // names have to agree.
    auto imx250 = fn<decltype(IMX250GetHMaxSetting)>("IMX250GetHMaxSetting");
    auto imx253 = fn<decltype(IMX253GetHMaxSetting)>("IMX253GetHMaxSetting");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // The lookups take no arguments: they read type, lanes, depth and factors from the shared
        // parameter block, so these are all set before the call.
        SensorParameter& p = parameter();
        p.sensorInfo.typeCode = c.type;
        p.lvdsLanes = c.lanes;
        p.adcBitDepth = c.depth;
        factors(c.binH, 1, c.extraH, 1);
        // The last case asks the IMX253 lookup for a type of the other family.
        const bool family250 = i + 1 < std::size(cases) && (c.type < 54 || c.type == 59 || c.type == 68 || c.type == 39);
        EXPECT_EQ(c.hmax, family250 ? imx250() : imx253())
            << c.type << ": " << c.lanes << " lanes, " << c.depth << " bit, " << c.binH << "/" << c.extraH;
    }
}

// The base depends on the vertical factors for types 58 and 83 alone among these rows. Type 58
// goes from 1130 to 586 with either kind of vertical reduction, which is 544 less, half of its
// 1088 rows. Types 68 and 61 keep their base even with a vertical sum.
TEST_F(Imx25xFamilyTest, FrameLengthBasesReduceOnlyWithVerticalReduction) {
    struct Case {
        std::uint16_t type;
        std::uint32_t binH, binV, extraV, base;
    } cases[] = {
        {46, 1, 1, 1, 2094}, {51, 1, 1, 1, 2094}, {68, 1, 2, 1, 2094}, {50, 1, 1, 1, 1582}, {59, 1, 1, 1, 1582},
        {52, 1, 1, 1, 2088}, {53, 1, 1, 1, 1576}, {54, 1, 1, 1, 2230}, {62, 1, 1, 1, 2230}, {55, 1, 1, 1, 2210},
        {56, 1, 1, 1, 3062}, {61, 2, 2, 1, 3062}, {57, 1, 1, 1, 586},  {60, 1, 1, 1, 3042},
        // A horizontal-only sum reads every row: the full frame length stays.
        {58, 1, 1, 1, 1130}, {58, 2, 1, 1, 1130}, {58, 1, 2, 1, 586},  {58, 1, 1, 2, 586},
        {83, 1, 1, 1, 1252}, {83, 2, 1, 1, 1252}, {83, 1, 2, 1, 646},  {83, 2, 1, 2, 646},
        {1, 1, 1, 1, kNone},
    };
    auto base = fn<decltype(IMXFamilyVMaxBase)>("IMXFamilyVMaxBase");
    for (const Case& c : cases) {
        factors(c.binH, c.binV, 1, c.extraV);
        EXPECT_EQ(c.base, base(c.type)) << c.type << ": " << c.binH << "/" << c.binV << "/" << c.extraV;
    }
    // For an unknown type the full settings have to hand on the base's kNone unchanged. Anything
    // added to it would wrap around and look like a real, small frame length.
    parameter().sensorInfo.typeCode = 1;
    EXPECT_EQ(kNone, fn<decltype(IMX250GetVMaxSetting)>("IMX250GetVMaxSetting")());
    EXPECT_EQ(kNone, fn<decltype(IMX253GetVMaxSetting)>("IMX253GetVMaxSetting")());
}

// The delays of type 83 are looked up by lanes, depth and vertical reduction, and the row counts
// are then built from them. Either kind of vertical reduction counts: 4 lanes at 10 bits go from 6
// and 6 to 8 and 8 with a sum, and 4 lanes at 12 bits go from 4 and 4 to 6 and 8 with discarding.
// At 16 lanes there is no entry and both are 0.
TEST_F(Imx25xFamilyTest, Imx392TimingSettingsAndTheRowsTheyGive) {
    struct Case {
        std::uint32_t lanes, depth, binV, extraV, gsdly, gtwait;
    } cases[] = {
        {4, 10, 1, 1, 6, 6}, {4, 12, 1, 1, 4, 4}, {4, 10, 2, 1, 8, 8}, {4, 12, 1, 2, 6, 8},
        {8, 10, 1, 1, 8, 8}, {8, 12, 1, 1, 6, 8}, {8, 10, 2, 1, 8, 10}, {8, 12, 1, 2, 6, 8}, {16, 10, 1, 1, 0, 0},
    };
    auto gsdly = fn<decltype(IMX253GetGSDLYSetting)>("IMX253GetGSDLYSetting");
    auto gtwait = fn<decltype(IMX253GetGTWAITSetting)>("IMX253GetGTWAITSetting");
    auto gaindly = fn<decltype(IMX253GetGAINDLYSetting)>("IMX253GetGAINDLYSetting");
    auto blank = fn<decltype(IMX253UpdateBlankRows)>("IMX253UpdateBlankRows");
    auto fall = fn<decltype(IMX253UpdateTriggerFallProhibitedPeriod)>("IMX253UpdateTriggerFallProhibitedPeriod");
    auto delay = fn<decltype(IMX253GetReadoutDelayRows)>("IMX253GetReadoutDelayRows");
    SensorParameter& p = parameter();
    p.sensorInfo.typeCode = 83;
    // The lookups are called without an open here, so the base is put in by hand; 14 is what a
    // board of type 83 opens with.
    p.imxTiming.readoutDelayBaseRows = 14;
    for (const Case& c : cases) {
        p.lvdsLanes = c.lanes;
        p.adcBitDepth = c.depth;
        factors(1, c.binV, 1, c.extraV);
        SCOPED_TRACE(testing::Message() << c.lanes << " lanes, " << c.depth << " bit, " << c.binV << "/" << c.extraV);
        EXPECT_EQ(c.gsdly, gsdly());
        EXPECT_EQ(c.gtwait, gtwait());
        EXPECT_EQ(c.gtwait, gaindly());
        // The argument carries the vertical sum only. In the rows that discard instead it is 1,
        // and the reduced delays are still expected, so they have to come from the parameter
        // block.
        blank(c.binV);
        fall();
        // On 4 lanes at 10 bits without reduction this is 6 + 6 + 25 = 37 blank rows, then 6 + 3 =
        // 9 rows in which the trigger must not fall, and a readout delay of 14 + 6 = 20 rows.
        EXPECT_EQ(c.gtwait + c.gsdly + 25, p.imxTiming.blankRows);
        EXPECT_EQ(c.gtwait + 3, p.imxTiming.triggerFallProhibitedRows);
        EXPECT_EQ(14 + c.gtwait, delay(0));
    }
    // The other types have no such settings and rows of their own.
    struct Rows {
        std::uint16_t type;
        std::uint32_t fall, blank;
    } rows[] = {{54, 23, 54}, {55, 23, 54}, {56, 23, 54}, {60, 23, 54}, {61, 23, 54},
                {62, 23, 54}, {57, 17, 42}, {58, 17, 42}};
    // With no wait setting the readout delay is the base alone, so any base would do to show it:
    // 41 goes in and 41 comes out, also for types 57 and 58, which open with 29.
    p.lvdsLanes = 8;
    p.imxTiming.readoutDelayBaseRows = 41;
    for (const Rows& r : rows) {
        p.sensorInfo.typeCode = r.type;
        blank(1);
        fall();
        EXPECT_EQ(r.blank, p.imxTiming.blankRows) << r.type;
        EXPECT_EQ(r.fall, p.imxTiming.triggerFallProhibitedRows) << r.type;
        EXPECT_EQ(0u, gtwait()) << r.type;
        EXPECT_EQ(41u, delay(0)) << r.type;
    }
}

// The lanes used are the largest of 4, 8 and 16 that both the controller and the type can drive.
// Ten controller lanes therefore give 8, and type 55 stays at 8 on a controller of 16.
TEST_F(Imx25xFamilyTest, LanesFollowTheControllersLanes) {
    auto lanes = fn<decltype(IMXFamilyLanes)>("IMXFamilyLanes");
    struct Case {
        std::uint16_t type;
        std::uint32_t at4, at8, at10, at16;
    } cases[] = {{46, 4, 8, 8, 16}, {50, 4, 8, 8, 16}, {68, 4, 8, 8, 16}, {51, 4, 4, 4, 4}, {52, 4, 4, 4, 4},
                 {53, 4, 4, 4, 4},  {59, 4, 4, 4, 4},  {54, 4, 8, 8, 16}, {56, 4, 8, 8, 16}, {55, 4, 8, 8, 8},
                 {58, 4, 8, 8, 8},  {60, 4, 8, 8, 8},  {61, 4, 8, 8, 8},  {62, 4, 8, 8, 8},  {83, 4, 8, 8, 8},
                 {57, 4, 4, 4, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.at4, lanes(c.type, 4)) << c.type;
        EXPECT_EQ(c.at8, lanes(c.type, 8)) << c.type;
        EXPECT_EQ(c.at10, lanes(c.type, 10)) << c.type;
        EXPECT_EQ(c.at16, lanes(c.type, 16)) << c.type;
    }
}

// What each board opens with on a controller of some lanes: lanes, limits, increments and the row values.
TEST_F(Imx25xFamilyTest, OpensWithTheLimitsOfItsLanes) {
    // The rates are in whole frames per second and are multiplied by the published scale when
    // compared. A depthWord of 0 goes with types whose depth can be chosen, and 3 is the 12-bit
    // setting that the fixed-depth types start in.
    struct Case {
        std::uint16_t type;
        bool colour;
        std::uint8_t controllerLanes;
        const char* name;
        std::uint32_t width, height, lanes, exposureMin, rateMax, heightMin, delayBase, depthWord, areas;
    } cases[] = {
        {46, false, 16, "IMX250", 2464, 2056, 16, 10, 6400, 8, 25, 0, 8},
        {46, false, 4, "IMX250", 2464, 2056, 4, 20, 3050, 8, 25, 0, 8},
        {50, false, 10, "IMX252", 2064, 1544, 8, 10, 6500, 8, 25, 0, 8},
        {68, true, 8, "IMX250_POL", 2464, 2056, 8, 10, 3700, 8, 25, 0, 8},
        {52, false, 16, "IMX264", 2464, 2056, 4, 20, 1750, 16, 24, 3, 1},
        {53, false, 16, "IMX265", 2064, 1544, 4, 20, 3500, 8, 19, 3, 1},
        {56, true, 16, "IMX253", 4096, 3008, 16, 10, 3350, 8, 41, 0, 8},
        {55, true, 16, "IMX267", 4096, 2176, 8, 10, 1150, 8, 40, 3, 1},
        {57, false, 16, "IMX287", 728, 544, 4, 20, 5050, 8, 29, 0, 1},
        {58, false, 8, "IMX273", 1456, 1088, 8, 10, 5900, 8, 29, 0, 2},
        {83, false, 4, "IMX392", 1936, 1216, 4, 20, 4300, 8, 14, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " on " << int{c.controllerLanes} << " lanes");
        openAs(c.type, c.colour, c.controllerLanes);
        const SensorParameter& p = parameter();
        // The name is read in place as a zero-terminated string and compared by content.
        EXPECT_EQ(std::string(c.name), reinterpret_cast<const char*>(
                                            static_cast<std::uint8_t*>(ctrl.commonReadOnly) + cro::kSensorName));
        EXPECT_EQ(c.width, p.sensorWidth);
        EXPECT_EQ(c.height, p.sensorHeight);
        EXPECT_EQ(c.lanes, p.lvdsLanes);
        EXPECT_EQ(c.exposureMin, ro(cro::kExposureTimeMin));
        // Limits are stored multiplied by a scale that is published beside them. Comparing against
        // the scale read back keeps the check valid if the scale changes; the same goes for gain
        // and black level below.
        EXPECT_EQ(c.rateMax * ro(cro::kFrameRateScale), ro(cro::kFrameRateAbsoluteMax));
        EXPECT_EQ(20000000u, ro(cro::kExposureTimeMax));
        EXPECT_EQ(48u * ro(cro::kGainScale), ro(cro::kGainMax));
        EXPECT_EQ(100u * ro(cro::kBlackLevelScale), ro(cro::kBlackLevelMax));
        // The width step follows the lanes in use, not those of the controller: type 52 on 16
        // controller lanes runs on 4 and steps by 4, while type 46 there steps by 16.
        EXPECT_EQ(c.lanes > 4 ? c.lanes : 4u, ro(cro::kWidthIncrement));
        EXPECT_EQ(4u, ro(cro::kOffsetYIncrement));
        EXPECT_EQ(c.heightMin, p.heightMin);
        EXPECT_EQ(c.delayBase, p.imxTiming.readoutDelayBaseRows);
        EXPECT_EQ(c.depthWord, segmentWord(ctrl.ifcRw, sreg::ifc::kSensorDigitizationBitDepth));
        // The capability to choose a depth has to agree with the depth word: types 52, 53 and 55
        // open with the word at 3 and without this bit.
        EXPECT_EQ(c.depthWord == 0, cap(sreg::caps::kImageFormat, 15));
        EXPECT_EQ(c.areas, p.maxAreas);
        EXPECT_EQ(74250u, segmentWord(ctrl.ifcRw, sreg::ifc::kDeviceClockFrequency));
        EXPECT_EQ(c.colour ? 1u : 0u, ro(cro::kPixelColorFilter));
        // Type 68 in colour reports a filter in the first word but leaves the second at 0, unlike
        // the other colour boards.
        EXPECT_EQ(c.colour && c.type != 68 ? 1u : 0u, ro(cro::kPixelColorFilter + 4));
        // This build runs no sequencer for them.
        EXPECT_EQ(0u, p.sequencerSupported);
        EXPECT_EQ(0u, p.sequencerScalingSupported);
    }
}

TEST_F(Imx25xFamilyTest, FeaturesOfTheEdgeTypes) {
    // In these masks bit 0 stands for factor 1 and bit 1 for factor 2, so 3 offers both and 1
    // means no reduction.
    constexpr std::uint32_t kBoth = 3;  // factors 1 and 2
    struct Case {
        std::uint16_t type;
        bool colour;
        // Colour takes summing away but leaves discarding: type 46 has factor 2 in its middle
        // binning mask in monochrome and in none of the three in colour, with the decimation masks
        // unchanged.
        std::uint32_t binning[3], decimation[3];
        bool reverse;
        std::uint32_t extraRows;  // extraReadoutRows
    } cases[] = {
        {46, false, {1, kBoth, 1}, {kBoth, kBoth, kBoth}, true, 2},
        {46, true, {1, 1, 1}, {kBoth, kBoth, kBoth}, true, 0},
        {68, false, {1, 1, 1}, {1, 1, 1}, false, 2},
        {51, false, {1, 1, 1}, {kBoth, kBoth, kBoth}, true, 0},
        {56, false, {kBoth, kBoth, kBoth}, {kBoth, kBoth, kBoth}, true, 2},
        {55, true, {1, 1, 1}, {kBoth, kBoth, kBoth}, true, 0},
        {57, false, {1, 1, 1}, {1, 1, 1}, true, 0},
        {83, false, {kBoth, kBoth, kBoth}, {kBoth, kBoth, kBoth}, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << (c.colour ? " colour" : ""));
        openAs(c.type, c.colour);
        const SensorParameter& p = parameter();
        for (int k = 0; k < 3; ++k) {
            // The binning masks sit at 0 to 2 and the decimation masks at 6 to 8. The entries
            // between them are not compared here.
            EXPECT_EQ(c.binning[k], p.scalingCapabilityMasks[k]) << k;
            EXPECT_EQ(c.decimation[k], p.scalingCapabilityMasks[6 + k]) << k;
        }
        // The two direction bits come and go together. Type 68 has neither, which also shows that
        // the bits of the type 46 board before it were cleared.
        EXPECT_EQ(c.reverse, cap(sreg::caps::kImageFormat, 24));
        EXPECT_EQ(c.reverse, cap(sreg::caps::kImageFormat, 25));
        EXPECT_EQ(c.extraRows, p.imxTiming.extraReadoutRows);
        EXPECT_TRUE(cap(328, 14));
        EXPECT_TRUE(cap(384, 23));
        EXPECT_TRUE(cap(180, 1));
    }
    // The loop ended on another type and opened 68 in monochrome only, so the colour board is
    // opened anew before its defaults are read.
    openAs(68, true);
    EXPECT_EQ(1u, parameter().noScalingFeatures);
    EXPECT_EQ(1u, parameter().whiteBalanceFilterMode);
    EXPECT_EQ(0u, parameter().defaultBalanceWhiteAuto);
    EXPECT_EQ(0u, parameter().maxDefectivePixelCount);
    // The forced end height equals this type's minimum height of 16 rows.
    openAs(52, false);
    EXPECT_EQ(16u, parameter().imxTiming.forcedEndHeight);
    openAs(56, false);
    EXPECT_EQ(1536u, parameter().maxDefectivePixelCount);
    EXPECT_EQ(14260u, parameter().exposureTimeErrorNs);
}

// IMX250_ and IMX264 run slower where the board's clock generator offers the 85 MHz entry.
TEST_F(Imx25xFamilyTest, FixedDepthTypesFollowTheClockEntry) {
    auto setBits = fn<decltype(CAPS_SetBits)>("CAPS_SetBits");
    auto resetBits = fn<decltype(CAPS_ResetBits)>("CAPS_ResetBits");
    auto* store = static_cast<CapsStore*>(ctrl.capabilityStore);
    // openAs does not touch bit 25 of the clock group, so each pass sets or clears it explicitly
    // and does not depend on the pass before.
    const std::uint32_t bit = 25;
    for (std::uint16_t type : {51, 52}) {
        for (bool offered : {false, true}) {
            openAs(type, false);
            (offered ? setBits : resetBits)(store, 384, &bit, 1);
            // The rate limit is worked out during the family's initialisation. The open has
            // already run it with the clock bit as it stood then, so it has to run again after the
            // bit changes; the limit then comes out as 1750 without the entry and 1650 with it.
            fn<decltype(IMX250Init)>("IMX250Init")();
            EXPECT_EQ((offered ? 1650u : 1750u) * ro(cro::kFrameRateScale), ro(cro::kFrameRateAbsoluteMax))
                << type << " " << offered;
        }
    }
}

// The family's own initialisation sets both sequencer flags and the sensor layer clears them
// afterwards. Calling the first directly shows them at 1; a full initialisation has to end with
// them at 0.
TEST_F(Imx25xFamilyTest, FamilyInitOffersTheSequencerThatSensorInitWithdraws) {
    for (std::uint16_t type : {46, 56}) {
        openAs(type, false);
        // Both initialisers share one signature, so the first one's type serves for either name.
        fn<decltype(IMX250Init)>(type == 46 ? "IMX250Init" : "IMX253Init")();
        EXPECT_EQ(1u, parameter().sequencerSupported) << type;
        EXPECT_EQ(1u, parameter().sequencerScalingSupported) << type;
        ASSERT_EQ(0u, sensorInit());
        EXPECT_EQ(0u, parameter().sequencerSupported) << type;
        EXPECT_EQ(0u, parameter().sequencerScalingSupported) << type;
    }
}

// Checks which function each slot of the table holds after an open. A slot pointing at the other
// family's function would still be callable and just give that family's values, so the addresses
// themselves are compared.
TEST_F(Imx25xFamilyTest, SlotsOfBothFamilies) {
    // The slots have different signatures, so both sides are reduced to plain addresses. The
    // function is looked up with a dummy type because it is not called.
    const auto same = [this](auto slot, const char* name) {
        return reinterpret_cast<void*>(slot) == reinterpret_cast<void*>(fn<void()>(name));
    };
    for (std::uint16_t type : {46, 56}) {
        SCOPED_TRACE(type);
        openAs(type, false);
        const SensorFunctions& t = table();
        const bool imx250 = type == 46;
        EXPECT_TRUE(same(t.sensorGetHMaxSetting, imx250 ? "IMX250GetHMaxSetting" : "IMX253GetHMaxSetting"));
        EXPECT_TRUE(same(t.sensorGetVMaxSetting, imx250 ? "IMX250GetVMaxSetting" : "IMX253GetVMaxSetting"));
        // The first family borrows this function from another sensor driver; the second has its
        // own, which adds the wait rows. The height update further down is shared by both
        // families.
        EXPECT_TRUE(same(t.sensorGetReadoutDelayRows,
                         imx250 ? "IMX174GetReadoutDelayRows" : "IMX253GetReadoutDelayRows"));
        EXPECT_TRUE(same(t.sensorInitializeStandardRegisters,
                         imx250 ? "IMX250InitializeStandardRegisters" : "IMX253InitializeStandardRegisters"));
        EXPECT_TRUE(same(t.sensorUpdateScalingAndWindowInternal,
                         imx250 ? "IMX250UpdateScalingAndWindow" : "IMX253UpdateScalingAndWindow"));
        EXPECT_TRUE(same(t.sensorUpdateHeightInternal, "IMX250UpdateHeight"));
        EXPECT_TRUE(same(t.sensorUpdateDualCtrlMachine,
                         imx250 ? "IMX250UpdateDualCtrlMachine" : "IMX253UpdateDualCtrlMachine"));
        // For the first family this shows only that the slot does not hold the second family's
        // function, not which one it holds. The line below works the same way.
        EXPECT_EQ(!imx250, same(t.sensorUpdateBlankRows, "IMX253UpdateBlankRows"));
        EXPECT_EQ(!imx250, same(t.sensorGetGTWAITSetting, "IMX253GetGTWAITSetting"));
        EXPECT_TRUE(same(t.sensorCalculateMaxFPS, "IMXCommonCalculateMaxFPS"));
        EXPECT_TRUE(same(t.sensorGetSensorExposureStartDelay, "IMX25xGetSensorExposureStartDelay"));
        EXPECT_TRUE(same(t.sensorSetPixelClock, "IMXCommonSetClock"));
        EXPECT_TRUE(same(t.sensorUpdateSensor, "IMXCommonUpdate"));
        EXPECT_TRUE(same(t.sensorForceExposureEnd, "IMXCommonForceExposureEnd"));
        EXPECT_TRUE(same(t.sensorUndoForceExposureEnd, "IMXCommonUndoForceExposureEnd"));
        EXPECT_TRUE(same(t.sensorUpdateTimingSM2, "IMXCommonUpdateGlobalShutterTimingSM2"));
        EXPECT_TRUE(same(t.sensorSetFastTriggerMode, "IMX25xSetFastTriggerMode"));
        EXPECT_TRUE(same(t.sensorSetMasterMode, "IMX25xSetMasterMode"));
    }
}

TEST_F(Imx25xFamilyTest, StandardRegistersWalkTheTablesThenLengthsLanesAndAreas) {
    // An analogAddress of 0 means that the type has no such register to check. The lane select
    // depends on the lanes alone, with 3, 1 and 9 for 4, 8 and 16, but the output select also
    // depends on the type: 8 lanes give 1 on type 50 and 0 on type 58.
    struct Case {
        std::uint16_t type;
        std::uint8_t controllerLanes;
        std::uint32_t depth;
        std::uint16_t hmax;
        std::uint8_t depthRows[2], analogAddress, analog, outputSelect, laneSelect;
    } cases[] = {
        {46, 4, 12, 996, {1, 1}, 0x68, 0xD8, 2, 3},  {46, 4, 10, 835, {0, 0}, 0x68, 0x9D, 2, 3},
        {50, 8, 10, 380, {0, 0}, 0x68, 0x9D, 1, 1},  {46, 16, 10, 255, {0, 0}, 0x68, 0x9D, 0, 9},
        {56, 16, 8, 355, {2, 2}, 0x82, 1, 0, 9},     {56, 8, 10, 700, {0, 0}, 0x82, 4, 1, 1},
        {54, 4, 12, 1614, {1, 1}, 0x82, 4, 2, 3},    {58, 8, 10, 290, {0, 0}, 0, 0, 0, 1},
        {83, 4, 10, 665, {0, 0}, 0, 0, 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " at " << c.depth << " bit on " << int{c.controllerLanes});
        openAs(c.type, false, c.controllerLanes);
        // The depth is given twice: the argument goes to the register set-up, while the line
        // length lookup reads it from the parameter block. The two have to match for the row's
        // hmax to come out.
        parameter().adcBitDepth = c.depth;
        // The low four bits are filled beforehand so that a plain overwrite would show. On 4 lanes
        // the expected byte is 2 << 4 | 0x0F, or 0x2F.
        sensor().setReg(0x02, 0x05, 0x0F);  // bits beside the lane field survive
        table().sensorInitializeStandardRegisters(c.depth);
        const std::vector<std::string> lines = sensorLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ("W 02:00 = 01", lines[0]);  // standby first
        EXPECT_EQ(c.depthRows[0], sensor().reg(0x02, 0x0C));
        EXPECT_EQ(c.depthRows[1], sensor().reg(0x02, 0x16));
        if (c.analogAddress) {
            EXPECT_EQ(c.analog, sensor().reg(0x03, c.analogAddress));
        }
        EXPECT_EQ(c.hmax, reg16(0x02, 0x14));
        EXPECT_EQ(c.outputSelect << 4 | 0x0F, sensor().reg(0x02, 0x05));
        EXPECT_EQ(c.laneSelect, sensor().reg(0x02, 0x1C) >> 4);
        // Bits 0 and 1 enable area 0 horizontally and vertically; the second enable register holds
        // the later areas, which start disabled.
        EXPECT_EQ(3, sensor().reg(0x05, 0x00));
        EXPECT_EQ(0, sensor().reg(0x05, 0x01));
    }
    // IMX287 and IMX273 as timing masters set their GS delay.
    for (std::uint16_t type : {57, 58, 56}) {
        openAs(type, false);
        parameter().masterMode = 1;
        // Cleared before each type so that the value read is not left over: type 56 comes last and
        // expects 0, right after type 58 has written 6.
        sensor().setReg(0x02, 0xA0, 0);
        table().sensorInitializeStandardRegisters(10);
        EXPECT_EQ(type == 56 ? 0 : 6, sensor().reg(0x02, 0xA0)) << type;
    }
}

// The common tables have to end in the bit depth marker and the depth tables in the end value. The
// entry counts come from the shared constants, so a table that grows without its constant fails
// here.
TEST_F(Imx25xFamilyTest, TableShapes) {
    struct Case {
        const char* name;
        std::size_t entries;
        std::uint32_t last;
    } cases[] = {
        {"initCommonValuesIMX250", kImx250CommonEntries, kImxBitDepthMarker},
        {"init10BitValuesIMX250", kImx250DepthEntries, kImxTableEnd},
        {"init12BitValuesIMX250", kImx250DepthEntries, kImxTableEnd},
        {"initCommonValuesIMX253", kImx253CommonEntries, kImxBitDepthMarker},
        {"init8BitValuesIMX253", kImx253DepthEntries, kImxTableEnd},
        {"initCommonValuesIMX287", kImx287CommonEntries, kImxBitDepthMarker},
        {"init12BitValuesIMX287", kImx287DepthEntries, kImxTableEnd},
        {"initCommonValuesIMX273", kImx273CommonEntries, kImxBitDepthMarker},
        {"init10BitValuesIMX273", kImx273DepthEntries, kImxTableEnd},
        {"initCommonValuesIMX392", kImx392CommonEntries, kImxBitDepthMarker},
        {"init12BitValuesIMX392", kImx392DepthEntries, kImxTableEnd},
    };
    for (const Case& c : cases) {
        // The loaded copy's table, as the board map hands it out.
        const auto* t = &camera.fw.data<const ImxInitEntry>(c.name);
        // Stops one short of the end, since the last entry is the terminator and is compared
        // separately. A terminator value further up would cut the table short.
        for (std::size_t i = 0; i + 1 < c.entries; ++i)
            EXPECT_GT(t[i].reg_desc, kImxBitDepthMarker) << c.name << "[" << i << "]";
        EXPECT_EQ(c.last, t[c.entries - 1].reg_desc) << c.name;
    }
    // The board map's entries point at them.
    auto load = fn<decltype(SensorLoadInitValue)>("SensorLoadInitValue");
    // The second argument selects the table: 0 is the common one, and 1, 2 and 3 are those for 8,
    // 10 and 12 bits. Several types of a family share one set.
    for (std::uint32_t type : {46u, 51u, 68u})
        EXPECT_EQ(&camera.fw.data<const ImxInitEntry>("initCommonValuesIMX250"), load(type, 0)) << type;
    for (std::uint32_t type : {56u, 61u})
        EXPECT_EQ(&camera.fw.data<const ImxInitEntry>("init8BitValuesIMX253"), load(type, 1)) << type;
    EXPECT_EQ(&camera.fw.data<const ImxInitEntry>("init12BitValuesIMX392"), load(83, 3));
    EXPECT_EQ(&camera.fw.data<const ImxInitEntry>("initCommonValuesIMX287"), load(57, 0));
    EXPECT_EQ(&camera.fw.data<const ImxInitEntry>("init10BitValuesIMX273"), load(58, 2));
}

// The window of both families: scaling register, direction, starts, height with the extra rows, frame length.
TEST_F(Imx25xFamilyTest, WindowScalingDirectionAndStarts) {
    // Scaling has the horizontal part in bits 4 and 5 and the vertical part in bits 0 and 1:
    // discarding both ways gives 16 + 1 = 17, and summing both ways on type 56 gives 48 + 2 = 50.
    // Direction has bit 0 for a vertical flip and bit 1 for a horizontal one. A mirrored start
    // counts from the far edge, as in 2464 + 2 - 1024 - 10 = 1432.
    struct Case {
        std::uint16_t type;
        bool colour;
        std::uint32_t binH, binV, extraH, extraV, reverseX, reverseY;
        std::uint8_t scaling, direction;
        std::uint16_t startX, startY, height;
    } cases[] = {
        // 1024 x 600 at offset 10, 20 on 4 lanes; a monochrome sensor reads 2 extra rows.
        {46, false, 1, 1, 1, 1, 0, 0, 0, 0, 8, 20, 602},
        {46, false, 1, 2, 1, 1, 0, 0, 2, 0, 8, 20, 602},
        {46, false, 1, 1, 2, 1, 0, 0, 16, 0, 8, 20, 602},
        {46, false, 1, 1, 2, 2, 0, 1, 17, 1, 8, 1028 - 20 - 600, 602},
        {46, true, 1, 1, 1, 1, 1, 0, 0, 2, 2464 + 2 - 1024 - 10, 20, 600},
        {56, false, 2, 2, 1, 1, 1, 1, 50, 3, 2056 + 2 - 1024 - 10, 1504 - 20 - 600, 602},
        {56, false, 1, 1, 2, 1, 0, 0, 16, 0, 8, 20, 602},
        {57, false, 1, 1, 1, 1, 0, 0, 64, 0, 8, 20, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << " " << c.binH << c.binV << c.extraH << c.extraV << " reverse "
                                        << c.reverseX << c.reverseY);
        openAs(c.type, c.colour);
        SensorParameter& p = parameter();
        factors(c.binH, c.binV, c.extraH, c.extraV);
        p.widthAtSensor = 1024;
        p.heightAtSensor = 600;
        p.offsetXAtSensor = 10;
        p.offsetYAtSensor = 20;
        // In area mode the window would come from the area list instead of from the size and
        // offset set above.
        segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
        segmentWord(ctrl.ifcRw, sreg::ifc::kReverseX) = c.reverseX;
        segmentWord(ctrl.ifcRw, sreg::ifc::kReverseY) = c.reverseY;
        table().sensorUpdateScalingAndWindowInternal();
        EXPECT_EQ(c.scaling, sensor().reg(0x02, 0x0D));
        EXPECT_EQ(c.direction, sensor().reg(0x02, 0x0E));
        EXPECT_EQ(c.startX, reg16(0x05, 0x10));
        EXPECT_EQ(c.startY, reg16(0x05, 0x12));
        EXPECT_EQ(1024, reg16(0x05, 0x14));
        EXPECT_EQ(c.height, reg16(0x05, 0x16));
        // The frame length in the registers has to be the one the family's lookup gives for this
        // window, so it is compared with the lookup and not with a fixed number.
        EXPECT_EQ(table().sensorGetVMaxSetting(), reg20(0x02, 0x10));
        // Mirroring a colour sensor horizontally swaps the colours within each row, so the
        // published filter has to change with it, here from 1 to 3.
        EXPECT_EQ(c.colour ? (c.reverseX ? 3u : 1u) : 0u, ro(cro::kPixelColorFilter));
        // The height update alone writes the same height.
        sensor().setReg(0x05, 0x16, 0);
        // The register was zeroed just before, so the height found now was written by this call,
        // extra rows included: 602 on a monochrome type 46.
        table().sensorUpdateHeightInternal(0);
        EXPECT_EQ(c.height, reg16(0x05, 0x16));
    }
}

// Areas: each area's enables through the shadows and its size and start; back in mode 0 area 0 alone.
TEST_F(Imx25xFamilyTest, AreasAndTheReturnToOneWindow) {
    for (std::uint16_t type : {46, 56}) {
        SCOPED_TRACE(type);
        openAs(type, false);
        table().sensorInitializeStandardRegisters(10);  // loads the shadows: area 0 alone
        SensorParameter& p = parameter();
        p.areaWords[2] = 1;
        // An area is an enable, a first and a last position, both inclusive: 0 to 255 is 256
        // columns and 8 to 107 is 100 rows. Area 1 has columns only and area 5 rows only, so that
        // the two enables of an area are seen to work separately.
        p.horizontalAreas[0] = {1, 0, 255};
        p.verticalAreas[0] = {1, 8, 107};
        p.horizontalAreas[1] = {1, 512, 767};
        p.verticalAreas[1] = {0, 0, 0};
        p.horizontalAreas[5] = {0, 0, 0};
        p.verticalAreas[5] = {1, 400, 499};
        segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 1;
        table().sensorUpdateScalingAndWindowInternal();
        // Each area has two enable bits, horizontal then vertical, with four areas to a register.
        // Area 0 gives 3 and area 1's horizontal bit adds 4, making 7; area 5 is the second in the
        // next register, so its vertical bit is 8.
        EXPECT_EQ(0x07, sensor().reg(0x05, 0x00));  // area 0 both, area 1 horizontal
        EXPECT_EQ(0x08, sensor().reg(0x05, 0x01));  // area 5 vertical
        // The registers of successive areas lie 8 apart, so area 1's width is at 0x1C and area 5's
        // height at 0x3E.
        EXPECT_EQ(256u, reg16(0x05, 0x14 + 8));
        EXPECT_EQ(512u, reg16(0x05, 0x10 + 8));
        EXPECT_EQ(100u, reg16(0x05, 0x16 + 8 * 5));
        EXPECT_EQ(400u, reg16(0x05, 0x12 + 8 * 5));
        EXPECT_EQ(1u, p.rowValues[0]);
        segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
        p.widthAtSensor = 512;
        p.heightAtSensor = 256;
        table().sensorUpdateScalingAndWindowInternal();
        // The area list still holds its enabled entries at this point, so going back to mode 0 has
        // to clear the bits of areas 1 and 5 itself. Left set, they would add their rows and
        // columns to the single window.
        EXPECT_EQ(3, sensor().reg(0x05, 0x00));
        EXPECT_EQ(0, sensor().reg(0x05, 0x01));
        EXPECT_EQ(512u, reg16(0x05, 0x14));
        EXPECT_EQ(0u, p.rowValues[0]);
    }
}

// The delays of type 83 depend on the vertical reduction, so a window update has to write them
// again, and after the frame length. With 8 lanes, 10 bits and a vertical sum the lookup gives 10
// and 8.
TEST_F(Imx25xFamilyTest, Imx392WindowWritesItsTimingAfterTheFrameLength) {
    openAs(83, false, 8);
    SensorParameter& p = parameter();
    factors(1, 2, 1, 1);
    p.adcBitDepth = 10;
    p.widthAtSensor = 1024;
    p.heightAtSensor = 600;
    segmentWord(ctrl.ifcRw, fw::reg::ifc::kMultiAreaMode) = 0;
    table().sensorUpdateScalingAndWindowInternal();
    EXPECT_EQ(10, sensor().reg(0x02, 0x9E));  // GTWAIT
    EXPECT_EQ(8, sensor().reg(0x02, 0xA0));   // GSDLY
    EXPECT_EQ(14, sensor().reg(0x02, 0xAF));
    // Taken before the second update so that the order is judged on the writes of one update
    // alone.
    std::vector<std::string> lines = sensorLines();
    std::size_t vmax = 0, gtwait = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A match at position 0 means that the line starts with this text. The index is
        // overwritten on each match, so the last write of each register is the one compared.
        if (lines[i].rfind("W 02:10 =", 0) == 0)
            vmax = i;
        if (lines[i].rfind("W 02:9E =", 0) == 0)
            gtwait = i;
    }
    EXPECT_LT(vmax, gtwait);
    p.adcBitDepth = 12;
    // The window is the same, but the depth is now 12 bits, which has to bring 02:AF from 14 down
    // to 12.
    table().sensorUpdateScalingAndWindowInternal();
    EXPECT_EQ(12, sensor().reg(0x02, 0xAF));
}

TEST_F(Imx25xFamilyTest, IdsAndTheImx392SetupAtOpen) {
    // Filled before the open, which reads the ids. Each pair is a 16-bit value, low byte first,
    // with the lowest two bits dropped: 0x02B4 is 692, giving 173, and 0x010C is 268, giving 67.
    for (auto [address, value] : {std::pair{0x4E, 0xB4}, {0x4F, 0x02}, {0x51, 0x0C}, {0x52, 0x01}})
        sensor().setReg(0x03, static_cast<std::uint16_t>(address), static_cast<std::uint8_t>(value));
    openAs(83, false);
    EXPECT_EQ(173u, ro(cro::kImxSensorIdOne));
    EXPECT_EQ(67u, ro(cro::kImxSensorIdTwo));
    EXPECT_EQ(8, sensor().reg(0x04, 0x11));
}

// The result falls as the raw value rises: 1 gives 246, 500 gives 94 and 810 gives 0. A raw 0 does
// not follow that line and gives 0 instead of the highest temperature.
TEST_F(Imx25xFamilyTest, InternalTemperature) {
    auto temperature = fn<decltype(IMX253ReadInternalTemperature)>("IMX253ReadInternalTemperature");
    struct Case {
        std::uint16_t raw;
        std::uint32_t celsius;
    } cases[] = {{500, 94}, {0, 0}, {810, 0}, {1, 246}};
    openAs(56, false);
    sensor().setProfile(kz::sim::ImxSensor::profileOf(56), false);  // as the clock bring-up would leave it
    for (const Case& c : cases) {
        // Reading the log also empties it, so the check after the loop sees the accesses of the
        // last case alone. Its raw value of 1 is read back as the bytes 01 00.
        sensorLines();
        sensor().setRawTemperature(c.raw);  // what the sensor's latch takes in
        EXPECT_EQ(c.celsius, temperature()) << c.raw;
    }
    // The latch goes 0 then 1 before the read.
    EXPECT_EQ(std::vector<std::string>({"W 02:1D = 00", "W 02:1D = 01", "R 02:1E -> 01 00"}), sensorLines());
    // A sensor that does not answer gives 0.
    fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(kImxAccessI2c);
    // Access was switched to I2C just before, because a missing acknowledge can only occur on that
    // bus. The shift turns the 7-bit address into the form it has on the wire, above the
    // read/write bit.
    rig.camera().i2c().setNoAcknowledgeAddress(kz::sim::ImxSensor::kI2cAddress << 1);
    EXPECT_EQ(0u, temperature());
    // Both the bus and the access path are put back before the next check, so that its 0 cannot
    // come from a sensor that fails to answer.
    rig.camera().i2c().setNoAcknowledgeAddress(std::nullopt);
    fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(kImxAccessChip);
    // Slot 48 stays the default after the open, as every family's: the generic read reports 0.
    sensor().setRawTemperature(500);
    // The raw value of 500 would give 94 through the IMX253 function, so a 0 here shows that the
    // generic read does not go through it.
    EXPECT_EQ(0u, fn<decltype(SENSOR_GetInternalTemperature)>("SENSOR_GetInternalTemperature")());
    EXPECT_NE(reinterpret_cast<void*>(temperature), reinterpret_cast<void*>(table().sensorReadInternalTemperatureSensor));
}

}  // namespace
