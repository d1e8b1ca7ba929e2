// The IMXv4 family driver in process: its timing tables through the loaders and getters over type, lanes,
// colour, depth and 2:1 modes, the rows they give, the chip-0x08 block, and the control operations' edge
// cases. The record is set case by case on one camera per test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxV4.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/ImxTestSupport.h"

namespace {

namespace sreg = fw::sreg;
namespace cro = sreg::cro;
// The getters return unsigned words, so the -1 of a type without timing values is compared as this
// bit pattern.
constexpr std::uint32_t kNone = 0xFFFFFFFF;

// Each test opens the camera once or more through openAs, then changes the parameter record
// directly with setRecord and factors. loadPairs must follow those two, because the getters read
// what the loaders last stored.
class ImxV4FamilyTest : public imxtest::ImxCamera {
protected:
    // The connected lane count goes back before the base class tears down, since openAs overwrites
    // it in the device record.
    void TearDown() override {
        device->generics[fw::sctrl::kConnectedLanes] = savedLanes;
        ImxCamera::TearDown();
    }
    // Opens the camera as a given sensor: the type and colour flag go into the sensor EEPROM and
    // sensorInit takes the identity from there. Only the low byte of the type is stored, so a type
    // must be below 256.
    void openAs(std::uint16_t type, bool colour) {
        const std::uint8_t record[10] = {static_cast<std::uint8_t>(type),
                                         0,
                                         static_cast<std::uint8_t>(colour ? 1 : 0),
                                         0,
                                         3,
                                         0,
                                         0,
                                         0,
                                         0,
                                         0};
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
        // Set before sensorInit, so the initialisation runs with four connected lanes whatever the
        // device reported earlier.
        device->generics[fw::sctrl::kConnectedLanes] = 4;
        ASSERT_EQ(0u, sensorInit());
        parameter().sensorController = device;
        // Drops the accesses of the initialisation, so a test that looks through the log meets
        // only those of its own calls.
        sensor().clearLog();
    }
    // Sum and discard per direction.
    void factors(std::uint32_t sumH, std::uint32_t sumV, std::uint32_t discardH, std::uint32_t discardV) {
        SensorParameter& p = parameter();
        p.binningHorizontalAtSensor = sumH;
        p.binningVerticalAtSensor = sumV;
        // Decimation stays at 1 in both directions; a reduction in these tests comes from the
        // summing factors or the extra factors alone.
        p.decimationHorizontalAtSensor = 1;
        p.decimationVerticalAtSensor = 1;
        p.extraHorizontalFactor = discardH;
        p.extraVerticalFactor = discardV;
    }
    // Turns the open camera into another type without running sensorInit again. It also puts the
    // read-out sub-mode back to 0, so a test that wants sub-mode 1 has to set it after this call.
    void setRecord(std::uint16_t type, std::uint32_t lanes, bool colour, std::uint32_t depth) {
        SensorParameter& p = parameter();
        p.sensorInfo.typeCode = type;
        p.sensorInfo.colorMode = colour ? 1 : 0;
        p.lvdsLanes = lanes;
        p.adcBitDepth = depth;
        p.imxTiming.readoutSubMode = 0;
    }
    // The pairs of index L as the standard registers load them.
    void loadPairs() {
        // All four loaders get the same index. HMAX is not among them: its getter picks the value
        // from the record itself and keeps the last one found.
        const std::int32_t l = laneColour();
        fn<decltype(IMXv4LoadVMaxValues)>("IMXv4LoadVMaxValues")(l);
        fn<decltype(IMXv4LoadGTWAITValues)>("IMXv4LoadGTWAITValues")(l);
        fn<decltype(IMXv4LoadGMRWTValues)>("IMXv4LoadGMRWTValues")(l);
        fn<decltype(IMXv4LoadGSDLYValues)>("IMXv4LoadGSDLYValues")(l);
    }
    // The index counts 8 lanes before 4 and adds 4 for colour: 8 lanes monochrome gives 0, 4 lanes
    // monochrome 1, 8 lanes colour 4 and 4 lanes colour 5. Any other lane count gives -1.
    std::int32_t laneColour() {
        const SensorParameter& p = parameter();
        if (p.lvdsLanes != 4 && p.lvdsLanes != 8)
            return -1;  // no row
        return (p.lvdsLanes == 8 ? 0 : 1) + (p.sensorInfo.colorMode != 0 ? 4 : 0);
    }
    // Read while the fixture is being constructed, before openAs can change the count; 4 stands in
    // when there is no device at that moment.
    std::uint8_t savedLanes = device ? device->generics[fw::sctrl::kConnectedLanes] : 4;
};

// The cases turn these into factors: kSum2x2 sums by 2 in both directions, kSumH by 2 horizontally
// only, and kDiscard2x2 sets both extra factors to 2.
enum Reduction { kNoReduction, kSum2x2, kDiscard2x2, kSumH };

// Each case sets the record, then the factors, then loads the pairs and reads the five getters.
// One camera serves all rows, since the tables depend on the record and not on the opened type.
TEST_F(ImxV4FamilyTest, TimingTablesByTypeLanesColourDepthAndReduction) {
    openAs(74, false);
    struct Case {
        std::uint16_t type;
        std::uint32_t lanes;
        bool colour;
        std::uint32_t depth;
        Reduction reduction;
        // Four of these are compared as they stand. vmaxBase is the table's frame length before
        // IMXCommonCalculateVMax, which is applied to it when the row is checked.
        std::uint32_t hmax, vmaxBase, gtwait, gmrwt, gsdly;
    } cases[] = {
        {74, 8, false, 10, kNoReduction, 151, 4792, 28, 12, 44},
        {74, 8, false, 10, kSum2x2, 81, 2536, 56, 24, 80},
        {74, 8, false, 8, kSumH, 73, 4792, 28, 8, 44},
        {74, 4, false, 10, kNoReduction, 281, 4756, 16, 8, 24},
        {74, 4, false, 10, kSum2x2, 149, 2472, 32, 16, 48},
        {74, 4, false, 12, kDiscard2x2, 174, 2456, 24, 16, 40},
        {74, 4, true, 12, kNoReduction, 335, 4752, 16, 8, 20},
        {74, 4, true, 10, kDiscard2x2, 151, 2448, 28, 12, 44},
        {74, 8, true, 8, kNoReduction, 145, 4792, 28, 8, 44},
        {74, 8, true, 12, kDiscard2x2, 209, 2428, 20, 12, 32},
        // The IMX532 reads the IMX530's HMAX table, its own frame lengths (placeholders of ours).
        {81, 4, false, 10, kNoReduction, 281, 3188, 16, 8, 24},
        {81, 8, false, 10, kSum2x2, 81, 1668, 56, 24, 80},
        // Types without timing values: -1 throughout.
        {77, 4, false, 10, kNoReduction, kNone, kNone, kNone, kNone, kNone},
        {79, 8, true, 12, kSum2x2, kNone, kNone, kNone, kNone, kNone},
        {89, 4, false, 10, kNoReduction, kNone, kNone, kNone, kNone, kNone},  // width formula clamped to -1
    };
    // The functions are looked up by name in the firmware copy under test; decltype of the
    // declaration supplies the signature for the call.
    auto hmax = fn<decltype(IMXv4GetHMaxSetting)>("IMXv4GetHMaxSetting");
    auto vmax = fn<decltype(IMXv4GetVMaxSetting)>("IMXv4GetVMaxSetting");
    auto calculateVMax = fn<decltype(IMXCommonCalculateVMax)>("IMXCommonCalculateVMax");
    auto gtwait = fn<decltype(IMXv4GetGTWAITSetting)>("IMXv4GetGTWAITSetting");
    auto gmrwt = fn<decltype(IMXv4GetGMRWTSetting)>("IMXv4GetGMRWTSetting");
    auto gsdly = fn<decltype(IMXv4GetGSDLYSetting)>("IMXv4GetGSDLYSetting");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.lanes << " lanes, colour " << c.colour << ", "
                                        << c.depth << " bit, reduction " << c.reduction);
        setRecord(c.type, c.lanes, c.colour, c.depth);
        // The order is sum H, sum V, discard H, discard V. kSumH gives 2, 1, 1, 1, and its row
        // keeps the 4792 frame-length base of the unreduced 8-lane row: the horizontal factor
        // alone does not select the shorter frame.
        factors(c.reduction == kSum2x2 || c.reduction == kSumH ? 2 : 1, c.reduction == kSum2x2 ? 2 : 1,
                c.reduction == kDiscard2x2 ? 2 : 1, c.reduction == kDiscard2x2 ? 2 : 1);
        loadPairs();
        EXPECT_EQ(c.hmax, hmax());
        // The expected base goes through the driver's own formula, so this checks the choice of
        // table entry and not the arithmetic. For a type without values the -1 takes the same
        // path.
        EXPECT_EQ(calculateVMax(c.vmaxBase), vmax());
        EXPECT_EQ(c.gtwait, gtwait());
        EXPECT_EQ(c.gmrwt, gmrwt());
        EXPECT_EQ(c.gsdly, gsdly());
    }
    // A lane count without a row leaves every pair as it was.
    setRecord(74, 4, false, 10);
    factors(1, 1, 1, 1);
    loadPairs();
    // Called for its effect: it stores the 281 of 4 lanes at 10 bits, which the check after the
    // lane change must find again.
    hmax();
    // Two lanes make laneColour return -1. The depth changes as well, yet all three getters still
    // have to give the values of the 4-lane, 10-bit record.
    setRecord(74, 2, false, 12);
    loadPairs();
    EXPECT_EQ(281u, hmax());
    EXPECT_EQ(16u, gtwait());
    EXPECT_EQ(24u, gsdly());
}

// Four parts share one camera: line lengths in sub-mode 1, the maximum frame rate by index, the
// blank rows and the read-out delay. The last two sum values that loadPairs has stored.
TEST_F(ImxV4FamilyTest, DualAdcLineLengthsFrameRatesAndRows) {
    openAs(74, false);
    auto hmax = fn<decltype(IMXv4GetHMaxSetting)>("IMXv4GetHMaxSetting");
    struct Dual {
        std::uint16_t type;
        std::uint32_t lanes;
        Reduction reduction;
        // In this sub-mode the length follows the type alone: type 74 gives 418 with 4 lanes
        // unreduced and with 8 lanes summed 2 x 2, and type 84 gives 380 in both of its rows.
        std::uint32_t hmax;
    } duals[] = {{74, 4, kNoReduction, 418}, {74, 8, kSum2x2, 418}, {80, 4, kDiscard2x2, 418},
                 {84, 4, kNoReduction, 380}, {84, 8, kSumH, 380},   {94, 4, kNoReduction, 380}};
    for (const Dual& d : duals) {
        setRecord(d.type, d.lanes, false, 12);
        factors(d.reduction == kSum2x2 || d.reduction == kSumH ? 2 : 1, d.reduction == kSum2x2 ? 2 : 1,
                d.reduction == kDiscard2x2 ? 2 : 1, d.reduction == kDiscard2x2 ? 2 : 1);
        // Must come after setRecord, which has just put the sub-mode back to 0.
        parameter().imxTiming.readoutSubMode = 1;
        EXPECT_EQ(d.hmax, hmax()) << d.type;
    }

    auto rate = fn<decltype(IMXv4FrameRateMax)>("IMXv4FrameRateMax");
    struct Rate {
        std::uint16_t type;
        // The same index that laneColour forms, passed directly here, so it can also take values
        // such as 2 and 6 that laneColour does not produce.
        std::int32_t l;
        std::uint32_t hz;
    } rates[] = {{74, 0, 3700}, {74, 1, 2800},   {74, 4, 123456}, {74, 5, 2800},
                 {81, 0, 3700}, {80, 0, 123456}, {80, 1, 3035},   {80, 2, 3350},
                 {80, 5, 3035}, {77, 1, 123456}, {74, 6, 123456}};
    for (const Rate& r : rates) {
        // Only the type changes between rows; lanes, factors and sub-mode stay as the last
        // line-length case left them.
        parameter().sensorInfo.typeCode = r.type;
        EXPECT_EQ(r.hz, rate(r.l)) << r.type << " L " << r.l;
    }

    // Blank rows: the type's base plus GTWAIT, GMRWT and GSDLY (here 16, 8, 24 or 28, 12, 44 for V2 colour).
    auto blank = fn<decltype(IMXv4UpdateBlankRows)>("IMXv4UpdateBlankRows");
    struct Blank {
        std::uint16_t type;
        bool colour;
        bool v2;
        // The sums are written as base, GTWAIT, GMRWT and GSDLY. Type 74 unreduced is 100 + 16 + 8
        // + 24 = 148; with a vertical factor of 2 the base drops to 72 and the three values
        // double, giving 168.
        std::uint32_t rows;
    } blanks[] = {{74, false, false, 148},
                  {74, false, true, 72 + 32 + 16 + 48},
                  {80, true, false, 100 + 16 + 8 + 24},
                  {84, false, false, 104 + 48},
                  {85, false, true, 81 + 32 + 16 + 48},
                  {86, true, true, 60 + 28 + 12 + 44}};
    for (const Blank& b : blanks) {
        setRecord(b.type, 4, b.colour, 10);
        // Only the vertical sum changes, which is enough to select the V2 values.
        factors(1, b.v2 ? 2 : 1, 1, 1);
        // The blank rows add up the stored pairs, so these must be loaded for this case before the
        // update runs.
        loadPairs();
        blank(0);
        EXPECT_EQ(b.rows, parameter().imxTiming.blankRows)
            << b.type << " colour " << b.colour << " v2 " << b.v2;
    }

    // The read-out delay: 46 for kind 0; delay lines less the offset plus GTWAIT for kind 1.
    setRecord(74, 4, false, 10);
    factors(1, 1, 1, 1);
    // The last blank-row case left a GTWAIT of 28. Loading the 4-lane monochrome pairs brings back
    // 16, which makes the delay for kind 1 equal to 21 - 4 + 16 = 33 rows.
    loadPairs();
    auto delay = fn<decltype(IMXv4GetReadoutDelayRows)>("IMXv4GetReadoutDelayRows");
    EXPECT_EQ(46u, delay(0));
    EXPECT_EQ(21u - 4u + 16u, delay(1));
    EXPECT_EQ(0u, delay(2));
}

// First the three mode registers by type, ADC mode and code, then a type that has none, then the
// chip-0x08 values that depend on the line length.
TEST_F(ImxV4FamilyTest, ReadoutModeRegistersAndTheHmaxRangeBlock) {
    openAs(74, false);
    auto modes = fn<decltype(IMXv4SetReadoutModeRegisters)>("IMXv4SetReadoutModeRegisters");
    struct Mode {
        std::uint16_t type;
        std::uint32_t dualAdc, code;
        // In the order of registers 0x0721, 0x0722 and 0x0746. The middle one is 178 with dual ADC
        // and 177 without for type 74, and 177 and 176 for the other types listed.
        std::uint8_t values[3];
    } cases[] = {{74, 1, 0, {25, 178, 134}},  {81, 0, 2, {137, 176, 34}}, {74, 0, 0, {13, 177, 67}},
                 {80, 1, 1, {145, 177, 100}}, {80, 0, 0, {201, 176, 50}}, {84, 0, 1, {85, 176, 21}},
                 {85, 0, 0, {65, 176, 16}},   {94, 1, 0, {81, 177, 84}},  {86, 0, 2, {17, 176, 4}}};
    for (const Mode& m : cases) {
        parameter().sensorInfo.typeCode = m.type;
        // The ADC mode is read from the register segment while the code is an argument, so the
        // word has to be in place before the call.
        segmentWord(ctrl.ifcRw, sreg::ifc::kDualAdcMode) = m.dualAdc;
        modes(m.code);
        EXPECT_EQ(m.values[0], sensor().reg(0x07, 0x21)) << m.type;
        EXPECT_EQ(m.values[1], sensor().reg(0x07, 0x22)) << m.type;
        EXPECT_EQ(m.values[2], sensor().reg(0x07, 0x46)) << m.type;
    }
    segmentWord(ctrl.ifcRw, sreg::ifc::kDualAdcMode) = 0;
    // The last case left 17 here. Starting from 0 makes the check after the call show that nothing
    // was written.
    sensor().setReg(0x07, 0x21, 0);
    parameter().sensorInfo.typeCode = 77;
    modes(0);
    EXPECT_EQ(0, sensor().reg(0x07, 0x21));  // the IMX540 has none

    // HMAX 1000 lies in the IMX530's third range; without discarding 0x084E and 0x0876 are then set to 255.
    parameter().sensorInfo.typeCode = 74;
    // The window update asks for the line length through this function table, so replacing the
    // entry fixes HMAX at 1000 whatever the lanes and depth are. The entry is put back at the end
    // of the test.
    SensorFunctions& t = table();
    const auto saved = t.sensorGetHMaxSetting;
    t.sensorGetHMaxSetting = [] { return 1000u; };
    sensor().clearLog();
    fn<decltype(IMXv4UpdateScalingAndWindow)>("IMXv4UpdateScalingAndWindow")();
    // Three groups of three addresses, each group 0x28 above the one before. The three values
    // repeat in every group, hence the k % 3 in the check.
    const std::uint8_t addresses[9] = {0x4C, 0x4E, 0x4F, 0x74, 0x76, 0x77, 0x9C, 0x9E, 0x9F};
    const std::uint8_t values[3] = {115, 209, 7};
    std::vector<std::uint8_t> written(256, 0);
    int writes = 0;
    // Counts bytes and not accesses, so a burst of three registers counts the same as three single
    // writes.
    for (const kz::sim::ImxSensor::Access& a : sensor().log())
        if (a.write && a.chip == 0x08)
            for (std::size_t k = 0; k < a.bytes.size(); ++k, ++writes)
                written[(a.address + k) & 0xFF] = a.bytes[k];
    // Positions 1 and 4 are 0x4E and 0x76, overwritten with 255. The third group's 0x9E at
    // position 7 keeps 209.
    for (std::size_t k = 0; k < 9; ++k)
        EXPECT_EQ(k == 1 || k == 4 ? 255 : values[k % 3], sensor().reg(0x08, addresses[k])) << k;
    // The registers show only the last value, so the count is what proves that 0x4E and 0x76 were
    // written twice.
    EXPECT_EQ(11, writes);  // nine values, then the two 255s
    t.sensorGetHMaxSetting = saved;
}

// Covers the limits of the separate operations: fast trigger, PIV shutter, gain and temperature.
// They share one camera, so each part first sets the shutter mode, row time or profile it depends
// on.
TEST_F(ImxV4FamilyTest, ControlOperationsEdgeCases) {
    openAs(74, false);
    SensorParameter& p = parameter();
    // Fast trigger 1 writes 2 to 0x0600 bits 0-2; 2 writes nothing.
    auto fast = fn<decltype(IMXv4SetFastTriggerMode)>("IMXv4SetFastTriggerMode");
    fast(1);
    EXPECT_EQ(2, sensor().reg(0x06, 0x00) & 7);
    sensor().clearLog();
    // With the log cleared just before, the unwanted value is checked twice: no write appears, and
    // the 2 of the earlier call is still in the register.
    fast(2);
    for (const kz::sim::ImxSensor::Access& a : sensor().log())
        EXPECT_FALSE(a.write);
    EXPECT_EQ(2, sensor().reg(0x06, 0x00) & 7);

    // The PIV shutter at a row time of 5000 ns: maximum 1240 us, a longer exposure lowered to it.
    p.imxTiming.rowTimeNs = 5000.0f;
    segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 5;
    // Above the limit on purpose. Setting the shutter mode must publish the maximum, 248 rows of 5
    // us, and also lower this stored request from 2000 to 1240.
    segmentWord(ctrl.acRw, sreg::ac::kExposureTime) = 2000;
    fn<decltype(IMXv4SetShutterMode)>("IMXv4SetShutterMode")(5);
    EXPECT_EQ(1240u, segmentWord(ctrl.commonReadOnly, cro::kExposureTimeMax));
    EXPECT_EQ(1240u, segmentWord(ctrl.acRw, sreg::ac::kExposureTime));
    // Step 4, GMRWT 12 and 11 rows: 11 - 12 = -1, raised to 4, written as 8.
    SensorFunctions& t = table();
    const auto saved = t.sensorGetGMRWTSetting;
    // Replaces the value of the loaded row, so the subtraction goes below zero and the lower limit
    // of the exposure is reached.
    t.sensorGetGMRWTSetting = [] { return 12u; };
    segmentWord(ctrl.acRw, sreg::ac::kExposureTime) = 50;
    fn<decltype(IMXv4SetExpose)>("IMXv4SetExpose")(50);
    EXPECT_EQ(8, sensor().reg(0x02, 0xE0));
    t.sensorGetGMRWTSetting = saved;

    // Gain codes: formed in 64 bits, a negative word gives 0.
    segmentWord(ctrl.acRw, fw::reg::ac::kShutterMode) = 2;
    segmentWord(ctrl.ifcRw, sreg::ifc::kDualAdcMode) = 0;
    auto gain = fn<decltype(IMXv4SetGain)>("IMXv4SetGain");
    // The gain travels as an unsigned word, but the driver has to read it as signed: -5000 must
    // end at code 0 and not at the upper limit.
    gain(0, static_cast<std::uint32_t>(-5000), 0);
    EXPECT_EQ(0u, reg16(0x07, 0x14) & 0x3FF);
    // The largest positive word would overflow a 32-bit product; it has to stop at code 480. The
    // mask compares only the low ten bits of the register.
    gain(0, 0x7FFFFFFF, 0);
    EXPECT_EQ(480u, reg16(0x07, 0x14) & 0x3FF);

    // The temperature: (raw - 51.784) / 1.3125 rounded, at least 0; 0 when the busy bit never clears.
    sensor().setProfile(kz::sim::ImxSensor::profileOf(74), false);
    auto temperature = fn<decltype(IMXv4ReadInternalTemperature)>("IMXv4ReadInternalTemperature");
    struct Reading {
        // The number of reads for which the busy bit stays set; -1 keeps it set for good. 99 is
        // the longest wait that still ends within the 100 polls.
        std::int32_t busyReads;
        std::uint16_t raw;
        // Raw 100 gives 48.216 / 1.3125 = 36.7, rounded to 37; raw 255 gives 154.8, rounded to
        // 155; raw 40 would be negative and gives 0.
        std::uint32_t celsius;
    } readings[] = {{3, 100, 37}, {0, 40, 0}, {99, 255, 155}, {-1, 100, 0}};
    for (const Reading& r : readings) {
        sensor().setTemperatureBusyReads(r.busyReads);
        sensor().setRawTemperature(r.raw);
        sensor().setReg(0x07, 0x96, 0);
        // Time is taken from the simulated machine counter, so the wait is measured in the
        // simulation's time and not in that of the host.
        const std::int64_t before = kz::sim::machineCounter().nowNs();
        EXPECT_EQ(r.celsius, temperature()) << r.raw << " after " << r.busyReads << " busy reads";
        if (r.busyReads < 0) {
            EXPECT_GE(kz::sim::machineCounter().nowNs() - before, 100'000'000);  // 100 polls 1 ms apart
        }
    }
    sensor().setTemperatureBusyReads(3);
}

// The same camera goes from several areas to a combined image to one mirrored window. The order
// matters: each update also has to clear the bits that the one before it left set.
TEST_F(ImxV4FamilyTest, MultiAreaMirrorAndTheWindowRegisters) {
    openAs(74, false);
    SensorParameter& p = parameter();
    auto window = fn<decltype(IMXv4UpdateScalingAndWindow)>("IMXv4UpdateScalingAndWindow");
    // Multi-area mode 2 with two vertical areas: both enables set, the other six cleared, the overlap bit
    // set.
    ASSERT_EQ(8u, p.maxAreas);
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 2;
    // Area 0 alone is in use horizontally, columns 16 to 1039, while all eight vertical areas are
    // in use, 300 rows each and 400 apart.
    for (std::uint32_t k = 0; k < 8; ++k) {
        p.horizontalAreas[k] = {k == 0 ? 1u : 0u, 16, 1039};
        p.verticalAreas[k] = {1u, 400 * k, 400 * k + 299};
    }
    p.areaWords[2] = 2;
    window();
    // Each area has two enable bits, horizontal below vertical, four areas to a register. Areas 4
    // to 7 are in use vertically only, which gives 10 four times, or 0xAA.
    EXPECT_EQ(0xAA, sensor().reg(0x03, 0x05));
    for (std::uint32_t k = 2; k < 8; ++k)
        p.verticalAreas[k].inUse = 0;
    // Run again with areas 2 to 7 out of use, so the enables set by the first update have to
    // disappear.
    window();
    EXPECT_EQ(0x0B, sensor().reg(0x03, 0x04));  // area 0 both, area 1 vertical only
    EXPECT_EQ(0x00, sensor().reg(0x03, 0x05));
    EXPECT_EQ(1, sensor().reg(0x03, 0x00) & 1);
    // Both ends of an area count, so 16 to 1039 is 1024 columns and 0 to 299 is 300 rows. The
    // second area's registers lie 8 above the first's: 0x032A for its start row, 0x032E for its
    // height.
    EXPECT_EQ(1024u, reg16(0x03, 0x24));
    EXPECT_EQ(16u, reg16(0x03, 0x20));
    EXPECT_EQ(300u, reg16(0x03, 0x26));
    EXPECT_EQ(300u, reg16(0x03, 0x2E));
    EXPECT_EQ(400u, reg16(0x03, 0x2A));
    EXPECT_EQ(0, sensor().reg(0x02, 0x3C) >> 3 & 3);  // no 2 x 2 code in the area modes

    // Mode 1 without areas in use: the combined image, the enables of one window.
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 1;
    p.areaWords[0] = 32;
    p.areaWords[1] = 48;
    p.areaWords[2] = 0;
    p.areaWidth = 2000;
    p.areaHeight = 1000;
    window();
    // Vertical areas 0 and 1 still have inUse set in the record; with areaWords[2] at 0 they do
    // not count, and the enable of area 1 must be cleared.
    EXPECT_EQ(3, sensor().reg(0x03, 0x04));
    EXPECT_EQ(2000u, reg16(0x03, 0x24));
    EXPECT_EQ(1000u, reg16(0x03, 0x26));
    EXPECT_EQ(32u, reg16(0x03, 0x20));
    EXPECT_EQ(48u, reg16(0x03, 0x22));

    // Back to one window, mirrored horizontally: the overlap bit cleared, direction 2, the start from the far
    // edge, eight columns more than the image, the full extent in 0x02D0 and 0x02D2.
    segmentWord(ctrl.ifcRw, sreg::ifc::kMultiAreaMode) = 0;
    segmentWord(ctrl.ifcRw, sreg::ifc::kReverseX) = 1;
    factors(1, 1, 1, 1);
    p.widthAtSensor = 2000;
    p.offsetXAtSensor = 66;
    p.offsetYAtSensor = 20;
    p.heightAtSensor = 1000;
    window();
    EXPECT_EQ(0, sensor().reg(0x03, 0x00) & 1);
    EXPECT_EQ(2, sensor().reg(0x04, 0x04) & 3);
    // 5328 - 2000 - 66 is 3262; adding the offset's remainder 66 % 4 = 2 makes the start 3264, a
    // multiple of 4.
    EXPECT_EQ(5328u + 66 % 4 - 2000 - 66, reg16(0x03, 0x20));
    EXPECT_EQ(20u, reg16(0x03, 0x22));
    EXPECT_EQ(2008u, reg16(0x03, 0x24));
    EXPECT_EQ(5328u, reg16(0x02, 0xD0));
    EXPECT_EQ(5328u, reg16(0x02, 0xD2));
    const std::uint32_t increment = p.heightIncrement;
    // The height may be raised to the sensor's increment but never cut below the 1000 rows of the
    // image, so the test checks the multiple and the lower bound instead of one number.
    EXPECT_EQ(0u, reg16(0x03, 0x26) % increment);
    EXPECT_GE(reg16(0x03, 0x26), 1000u);
    p.widthAtSensor = 5328;
    p.offsetXAtSensor = 0;
    window();
    EXPECT_EQ(5328u, reg16(0x03, 0x24));  // the whole array: no eight more
}

// The types this build's board map leaves out, with a test map that lists them.
class ImxV4MappedTest : public ImxV4FamilyTest {
protected:
    // The firmware's own map must be back before the next camera is opened, because the entries of
    // the test map belong to this fixture and end with it.
    void TearDown() override {
        fn<decltype(SensorSetInitValueReferences)>("SensorSetInitValueReferences")(
            fn<decltype(SensorGetInitValueMapReference)>("SensorGetInitValueMapReference")(),
            fn<decltype(SensorGetInitValueMapNumOfElements)>("SensorGetInitValueMapNumOfElements")());
        ImxV4FamilyTest::TearDown();
    }
    const ImxInitEntry* tableOf(const std::string& name) {
        return &camera.fw.data<const ImxInitEntry>(name.c_str());
    }
    // Builds an entry from the sensor's name: "IMX545" finds initCommonValuesIMX545,
    // init10BitValuesIMX545 and init12BitValuesIMX545 in the firmware copy. The fourth member
    // stays null.
    SensorInitValueEntry mapped(std::uint32_t type, const std::string& sensor) {
        return {type,
                0,
                tableOf("initCommonValues" + sensor),
                nullptr,
                tableOf("init10BitValues" + sensor),
                tableOf("init12BitValues" + sensor)};
    }
    // Has to run before openAs, since sensorInit looks the type up in the map that is set at that
    // time.
    void mapTypes() {
        map[0] = mapped(87, "IMX545");
        map[1] = mapped(94, "IMX487");
        map[2] = mapped(90, "IMX548");
        map[3] = {251, 0, nullptr, nullptr, nullptr, nullptr};
        fn<decltype(SensorSetInitValueReferences)>("SensorSetInitValueReferences")(map, 4);
    }
    std::string name() {
        return reinterpret_cast<const char*>(static_cast<std::uint8_t*>(ctrl.commonReadOnly) +
                                             cro::kSensorName);
    }
    SensorInitValueEntry map[4]{};
};

TEST_F(ImxV4MappedTest, Imx487ReadsMonochromeAndTheLateMembersDoubleTheirStandby) {
    mapTypes();
    // The EEPROM record says colour, yet the type has to come out as monochrome with the scaling
    // modes of a monochrome sensor.
    openAs(94, true);
    SensorParameter& p = parameter();
    EXPECT_EQ("IMX487", name());
    EXPECT_EQ(0u, p.sensorInfo.colorMode);
    for (std::uint32_t mask : {0u, 1u, 2u, 3u, 6u, 7u, 8u})
        EXPECT_EQ(2u, p.scalingCapabilityMasks[mask] & 2u) << mask;  // sum H+V as a monochrome sensor
    EXPECT_EQ(1000u, p.defaultBalanceRatios[0]);                     // the IMX487 keeps the defaults
    EXPECT_EQ(0u, p.doubleStandbyCycle);

    // Opens the same camera again as another type; p still refers to the same record, which the
    // second initialisation fills anew.
    openAs(87, false);
    EXPECT_EQ("IMX545", name());
    EXPECT_EQ(1u, p.doubleStandbyCycle);
    EXPECT_EQ(1536u, p.maxDefectivePixelCount);
    EXPECT_EQ(68u, p.imxTiming.blackRows);
    // The type can be opened and has a name and black rows, but it has no line-length table, so
    // the getter gives -1.
    EXPECT_EQ(kNone, fn<decltype(IMXv4GetHMaxSetting)>("IMXv4GetHMaxSetting")());

    openAs(90, false);
    EXPECT_EQ("IMX548", name());
    // The type opened just before set 1536, so this also shows that its value does not survive a
    // new initialisation.
    EXPECT_NE(1536u, p.maxDefectivePixelCount);
}

}  // namespace
