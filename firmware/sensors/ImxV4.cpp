// The IMXv4 family driver: its member rows and exported data, the initialisation through the IMX family
// pattern, and the control operations (start-up registers, dual-ADC mode, PIV shutter and exposure, gain,
// black level, fast trigger, master pin and mode, sensor and controller update, identification, temperature).

#include "firmware/sensors/ImxV4.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxDriverSupport.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxUpdate.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"

// Geometry records.
const ImxV4SensorParams IMX530SensorParams = {5328, 4608}, IMX531SensorParams = {4512, 4512},
                        IMX532SensorParams = {5328, 3040}, IMX535SensorParams = {4128, 3008},
                        IMX536SensorParams = {2848, 2848}, IMX537SensorParams = {2464, 2064},
                        IMX540SensorParams = {5328, 4608}, IMX541SensorParams = {4512, 4512},
                        IMX542SensorParams = {5328, 3040}, IMX545SensorParams = {4128, 3008},
                        IMX546SensorParams = {2856, 2848}, IMX547SensorParams = {2472, 2064},
                        IMX548SensorParams = {2472, 2064}, IMX487SensorParams = {2848, 2848};

// The nine chip-0x08 registers the HMAX-range rows fill, in the rows' order (padded).
const std::uint8_t IMX540ChipID8Addresses[24] = {0x4C, 0x4E, 0x4F, 0x74, 0x76, 0x77, 0x9C, 0x9E, 0x9F};

namespace {
// Repeats one three-byte setting for three register groups, so the nine bytes line up with the
// nine addresses above. range(522, 569, 115, 203, 0) puts 115 in 0x4C, 0x74 and 0x9C, 203 in 0x4E,
// 0x76 and 0x9E, and 0 in 0x4F, 0x77 and 0x9F.
constexpr ImxV4HmaxRange range(std::uint16_t lowest, std::uint16_t highest, std::uint8_t a, std::uint8_t b,
                               std::uint8_t c) {
    return {lowest, highest, {a, b, c, a, b, c, a, b, c}, 0};
}
}  // namespace

// Each row starts one above the end of the row before it, so no HMAX from 0 to 9999 falls into a
// gap. Keep that when a bound is moved: raising 569 means raising 570 as well.
const ImxV4HmaxRange IMX540ChipID8Values[] = {
    range(0, 521, 0, 0, 0),         range(522, 569, 115, 203, 0),    range(570, 575, 115, 41, 1),
    range(576, 688, 115, 52, 1),    range(689, 817, 115, 22, 2),     range(818, 953, 115, 24, 3),
    range(954, 1199, 115, 40, 4),   range(1200, 1546, 115, 20, 6),   range(1547, 1841, 115, 202, 8),
    range(1842, 2147, 115, 24, 11), range(2148, 2508, 115, 124, 13), range(2509, 9999, 115, 255, 15)};

namespace fw::imxv4 {
// Covers 0 to 9999 without gaps like the IMX540 list, but in five rows instead of twelve. State
// keeps only a pointer to the chosen list, and a pointer carries no row count.
const ImxV4HmaxRange kImx530ChipId8Values[] = {range(0, 471, 0, 0, 0), range(472, 971, 115, 116, 3),
                                               range(972, 2312, 115, 209, 7), range(2313, 3645, 115, 25, 12),
                                               range(3646, 9999, 115, 255, 15)};
// The row is picked in epilogue(): 0 and 1 are monochrome, 2 and 3 colour, and the odd row of each
// pair serves a non-zero masterMode. The first two columns are not copied; the last six become
// dataOutputDelayLines, so column 4 is read back later as element 2.
const std::uint16_t kImx530DataOutputDelay[4][8] = {{0, 0, 21, 21, 4, 8, 4, 8},
                                                    {1, 0, 17, 17, 0, 0, 0, 0},
                                                    {0, 0, 21, 13, 4, 4, 4, 4},
                                                    {1, 0, 17, 13, 0, 0, 0, 0}};
}  // namespace fw::imxv4

// The IMX530's list is the IMX540's.
const std::uint8_t* const IMX531ChipID8Addresses = IMX540ChipID8Addresses;
const std::uint8_t* const IMX532ChipID8Addresses = IMX540ChipID8Addresses;
const std::uint8_t* const IMX541ChipID8Addresses = IMX540ChipID8Addresses;
const std::uint8_t* const IMX542ChipID8Addresses = IMX540ChipID8Addresses;
// These names point at the shared lists instead of copying them, so a change to a row reaches
// every sensor that uses the list.
const ImxV4HmaxRange* const IMX531ChipID8Values = fw::imxv4::kImx530ChipId8Values;
const ImxV4HmaxRange* const IMX532ChipID8Values = fw::imxv4::kImx530ChipId8Values;
const ImxV4HmaxRange* const IMX541ChipID8Values = IMX540ChipID8Values;
const ImxV4HmaxRange* const IMX542ChipID8Values = IMX540ChipID8Values;

// Chosen for the imx535Registers() types, with the same row and column layout as the IMX530 table.
const std::uint16_t IMX535TIMXv4DataOutputDelayLinesBaseValues[4][8] = {{0, 0, 29, 25, 8, 8, 8, 8},
                                                                        {1, 0, 21, 17, 0, 0, 0, 0},
                                                                        {0, 0, 25, 17, 4, 4, 4, 4},
                                                                        {1, 0, 21, 13, 0, 0, 0, 0}};
// Serves the IMX540, IMX541 and IMX542, and also the four lateMember() types, which reach it
// through the last branch in epilogue().
const std::uint16_t IMX540TIMXv4DataOutputDelayLinesBaseValues[4][8] = {{0, 0, 11, 9, 4, 4, 4, 4},
                                                                        {1, 0, 11, 9, 0, 0, 0, 0},
                                                                        {0, 0, 11, 9, 4, 4, 4, 4},
                                                                        {1, 0, 11, 7, 0, 0, 0, 0}};

namespace fw::imxv4 {
// One record is shared by the whole driver. It is built on the first call, so it does not depend
// on the order in which static objects are initialised. It holds the cached register copies, the
// chosen tables and the delay lines; setRecord() resets it.
State& state() {
    static State s;
    return s;
}
// Decides the readout mode in setRecord(), the feature defaults and capability bits in
// setCapabilities(), and the offset of 9 rows in the trigger-fall period. These are also the types
// with 64 black rows and an increment of 16 in kTypeValues.
bool dualAdcCapable(std::uint16_t t) {
    return t == kImx530 || t == kImx531 || t == kImx532 || t == kImx535 || t == kImx536 || t == kImx537 ||
           t == kImx487;
}
}  // namespace fw::imxv4

namespace {

using namespace fw::imxv4;
using fw::imxdriver::acquisition;
using fw::imxdriver::applied;
using fw::imxdriver::capsBits;
using fw::imxdriver::parameter;
using fw::imxdriver::readOnly;
using fw::sensor::callSlot;
namespace cro = fw::sreg::cro;
namespace ifc = fw::sreg::ifc;
namespace ac = fw::sreg::ac;
namespace caps = fw::sreg::caps;

constexpr std::uint32_t kInputClockKHz = 74250, kClock54 = 54000, kClock37 = 37120;
constexpr std::int32_t kParameterDebugFlags = 8;
constexpr std::uint32_t kFactorTwo = 2;
// Both limits must agree with the 48 and 54 dB that IMXv4SetDualAdcMode publishes as the maximum
// gain, or the published range and the clamp in gainCode() drift apart.
constexpr std::uint32_t kGainMaxCode = 480, kDualAdcGainMaxCode = 540;  // 0.1 dB
constexpr std::uint32_t kBlackLevelFieldMax = 4095;
constexpr std::uint32_t kExposureTimeMaxUs = 20000000;
// Longest PIV exposure in rows. IMXv4SetShutterMode turns it into microseconds with the current
// row time.
constexpr std::uint32_t kPivRows = 248;
constexpr std::uint32_t kCapsGroup0 = 0, kCapsShutterModes = fw::sreg::caps::kShutterMode;
constexpr std::uint32_t kCapsDualAdcMode = 27, kCapsDualAdcCompression = 28;
// The dual-ADC features' words, in the order of the compression update's copy.
constexpr std::uint32_t kDualAdcWords[] = {ifc::kDualAdcCompression,
                                           ifc::kAnalogGain,
                                           ifc::kAddHighGain,
                                           ifc::kThresholdDataSelection,
                                           ifc::kGradationCompressionPoint1,
                                           ifc::kGradationCompressionPoint2,
                                           ifc::kGradationCompressionGain1,
                                           ifc::kGradationCompressionGain2};
// The compression presets 1 to 8: point 1, gain 1, point 2, gain 2.
constexpr std::uint32_t kPresets[8][4] = {{9, 1, 10, 6}, {9, 2, 11, 7}, {9, 3, 12, 8}, {9, 4, 13, 8},
                                          {9, 4, 10, 5}, {6, 1, 10, 5}, {8, 4, 13, 5}, {7, 3, 12, 5}};

constexpr std::uint32_t kMaster = imxDesc(0x0210, 0, 1), kLaneSelect = imxDesc(0x0B04, 0, 3);
// The enable bit 6 and the high-gain bits 0 to 2 lie in the same register 0x0410. Both are written
// through the one cached copy reg0410, so that writing one keeps the other.
constexpr std::uint32_t kDualAdc = imxDesc(0x0400, 0, 2), kDualAdcOn = imxDesc(0x0410, 6, 1),
                        kHighGain = imxDesc(0x0410, 0, 3), kThreshold = imxDesc(0x0412, 0, 13),
                        kPoints = imxDesc(0x0414, 0, 8), kGains = imxDesc(0x0415, 0, 8),
                        kAdcA = imxDesc(0x043C, 1, 8), kAdcB = imxDesc(0x043E, 2, 6),
                        kAnalogGainReg = imxDesc(0x0704, 0, 9), kAdcC = imxDesc(0x08E8, 0, 8);
// The trigger field has more than one writer: start-up, the shutter mode and the fast trigger mode
// all go through reg0600. The two shutter fields are bits 0 to 2 and 3 to 5 of one register.
constexpr std::uint32_t kTriggerMode = imxDesc(0x0600, 0, 3), kShutterLow = imxDesc(0x0636, 0, 3),
                        kShutterHigh = imxDesc(0x0636, 3, 3);
// Ten bits: the dual-ADC mode's 54 dB (540) does not fit the nine of the single-ADC range.
constexpr std::uint32_t kGainFirst = imxDesc(0x0714, 0, 10), kGainSecond = imxDesc(0x0716, 0, 10);
// The twelve-bit width matches kBlackLevelFieldMax, 4095; change the two together.
constexpr std::uint32_t kBlackLevel = imxDesc(0x07B4, 0, 12), kBlackMode = imxDesc(0x0720, 0, 8),
                        kBlackAuto = imxDesc(0x0740, 0, 8);
constexpr std::uint32_t kTemperatureBusy = imxDesc(0x0796, 0, 1), kTemperature = imxDesc(0x0794, 0, 8);

std::uint16_t type() {
    return parameter().sensorInfo.typeCode;
}
bool among(std::uint16_t t, std::initializer_list<std::uint16_t> types) {
    return std::find(types.begin(), types.end(), t) != types.end();
}
// Four types that need the double standby cycle, skip the 0x042B start-up write and add 5 rows to
// the trigger-fall period. This is not the same set as the local flag "late" in the start-up
// registers.
bool lateMember(std::uint16_t t) {
    return among(t, {kImx545, kImx546, kImx547, kImx548});
}
bool imx540Timing(std::uint16_t t) {
    return among(t, {kImx540, kImx541, kImx542});
}
bool imx535Registers(std::uint16_t t) {
    return among(t, {kImx535, kImx536, kImx537, kImx487});
}
// Tells what is requested in the interface words, not what the sensor has been set to. The applied
// state is readoutSubMode, which IMXv4SetDualAdcMode updates; between a request and the next
// sensor update the two can differ.
bool dualAdcOn() {
    return fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDualAdcMode) == 1;
}
std::uint32_t ifcWord(std::uint32_t offset) {
    return fw::imxdriver::get(&SensorCtrlStruct::ifcRw, offset);
}
// Packs both points into one byte, point 2 in the high four bits. The defaults 13 and 9 give 13 *
// 16 + 9 = 217. Larger words are cut to four bits so that they cannot spill into the other half.
std::uint32_t points() {
    return (ifcWord(ifc::kGradationCompressionPoint2) & 15) << 4 |
           (ifcWord(ifc::kGradationCompressionPoint1) & 15);
}
// Same packing as points(): the default gains 8 and 4 give 8 * 16 + 4 = 132.
std::uint32_t gains() {
    return (ifcWord(ifc::kGradationCompressionGain2) & 15) << 4 |
           (ifcWord(ifc::kGradationCompressionGain1) & 15);
}
// The segment is a pointer to member, so one helper can write into any block of the control
// structure.
void putWord(void* SensorCtrlStruct::*segment, std::uint32_t offset, std::uint32_t value) {
    fw::imxdriver::put(segment, offset, value);
}
void write8(std::uint32_t address, std::uint32_t value) {
    IMXRegisterWrite(imxDesc(address, 0, 8), value);
}
// Gain codes in 0.1 dB: formed in 64 bits, a negative word counts as 0.
std::uint32_t gainCode(std::uint32_t gain, std::uint32_t maximum) {
    // The scale is the number of gain units per dB. With a scale of 1000, a gain of 12500 becomes
    // 125, which is 12.5 dB, and 50000 becomes 500 and is cut to 480 in single-ADC mode. The
    // division drops the remainder, and a scale of zero or less yields code 0 instead of a
    // division by zero.
    const auto scale = static_cast<std::int64_t>(readOnly(cro::kGainScale));
    const std::int64_t tenths = scale > 0 ? std::int64_t{static_cast<std::int32_t>(gain)} * 10 / scale : 0;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(tenths, 0, maximum));
}

// Adapts the three-word slot to IMXv4SetMasterbit: the first two words are ignored and the
// controller's global pin words are used in their place.
std::uint32_t masterbitSlot(std::uint32_t, std::uint32_t, std::uint32_t slave) {
    return IMXv4SetMasterbit(&cfg_pin_state, &g_IMXPinExtraBits, slave);
}
// The slot carries only the gain, so the current automatic setting is fetched here. IMXv4SetGain
// uses neither the selector nor that setting.
std::uint32_t gainSlot(std::uint32_t gain) {
    return IMXv4SetGain(0, gain, acquisition(ac::kGainAuto));
}
std::uint32_t autoGainSlot(std::uint32_t selector, std::uint32_t gain, std::uint32_t gainAuto, void*) {
    return IMXv4SetGain(selector, gain, gainAuto);
}
// The fetched automatic setting matters here, unlike for the gain: it selects the values of two
// mode registers in IMXv4SetBlackLevel.
std::uint32_t blackLevelSlot(std::uint32_t level) {
    return IMXv4SetBlackLevel(0, level, acquisition(ac::kBlackLevelAuto));
}

// Values that differ by type. The increment applies to width and height alike, and the exposure
// time error is in nanoseconds.
struct TypeValues {
    std::uint16_t type;
    std::uint32_t blackRows, exposureTimeErrorNs, increment;
};
// Searched twice: row() takes the geometry values and setRecord() the exposure time error. A new
// member needs an entry here as well as in kMembers, since a type that is not found raises no
// error.
constexpr TypeValues kTypeValues[] = {
    {kImx530, 64, 2460, 16}, {kImx540, 68, 2460, 8},  {kImx541, 68, 2460, 8},  {kImx542, 68, 2460, 8},
    {kImx531, 64, 2460, 16}, {kImx532, 64, 2460, 16}, {kImx535, 64, 2500, 16}, {kImx536, 64, 2500, 16},
    {kImx537, 64, 2500, 16}, {kImx545, 68, 2500, 8},  {kImx546, 68, 2500, 8},  {kImx547, 68, 2500, 8},
    {kImx548, 68, 2500, 8},  {kImx487, 64, 2470, 16}};

// Builds a member from the values common to the family plus the few that vary by type, so a
// family-wide limit such as the minimum size of 608 x 16 is changed in one place.
constexpr ImxMember row(std::uint16_t t, const char* name, const ImxV4SensorParams& size) {
    ImxMember m;
    m.typeCode = t;
    m.sensorName = name;
    m.familyInit = "IMXv4Init";
    m.accessType = kImxAccessChip;
    // The first controller bracket gets four lanes and the remaining ones eight.
    m.lanesByController[0] = 4;
    for (std::size_t b = 1; b < kImxLaneBrackets; ++b)
        m.lanesByController[b] = 8;
    m.sensorWidth = size.width;
    m.sensorHeight = size.height;
    m.widthMin = 608;
    m.heightMin = 16;
    // A type without an entry leaves the black rows and both increments at the defaults of
    // ImxMember.
    for (const TypeValues& v : kTypeValues)
        if (v.type == t) {
            m.blackRows = v.blackRows;
            m.heightIncrement = v.increment;
            m.widthIncrement = v.increment;
        }
    m.adcBitDepth = 10;
    m.inputClockKHz = kInputClockKHz;
    m.digitizationBitDepth = 0;
    m.maxAreas = 8;
    m.standbyReleaseWaitMs = 50;
    return m;
}

const ImxMember kMembers[] = {
    row(kImx530, "IMX530", IMX530SensorParams), row(kImx540, "IMX540", IMX540SensorParams),
    row(kImx541, "IMX541", IMX541SensorParams), row(kImx542, "IMX542", IMX542SensorParams),
    row(kImx531, "IMX531", IMX531SensorParams), row(kImx532, "IMX532", IMX532SensorParams),
    row(kImx535, "IMX535", IMX535SensorParams), row(kImx536, "IMX536", IMX536SensorParams),
    row(kImx537, "IMX537", IMX537SensorParams), row(kImx545, "IMX545", IMX545SensorParams),
    row(kImx546, "IMX546", IMX546SensorParams), row(kImx547, "IMX547", IMX547SensorParams),
    row(kImx548, "IMX548", IMX548SensorParams), row(kImx487, "IMX487", IMX487SensorParams),
};

// Fills the parameter record for the member. The whole state is reset first, so register copies,
// delay lines and the compression flag of an earlier initialisation do not survive; the table
// pointers and delay lines are set again in epilogue().
void setRecord(const ImxMember& m, SensorParameter& p) {
    State& s = state();
    s = State{};
    const std::uint16_t t = m.typeCode;
    // Has to come before the colour tests below. With colorMode 0 the IMX487 gets the monochrome
    // scaling masks, and epilogue() later picks a monochrome delay row for it.
    if (t == kImx487)
        p.sensorInfo.colorMode = 0;  // read out as a monochrome sensor
    if (lateMember(t))
        p.doubleStandbyCycle = 1;
    for (const TypeValues& v : kTypeValues)
        if (v.type == t)
            p.exposureTimeErrorNs = v.exposureTimeErrorNs;
    p.controlBit8 = 1;
    p.burstAsFrameStart = p.registerAccessForDebugging = p.noTriggerWidthSuspend = 1;
    p.sensorIdAccessForDebugging = p.interfaceFlag = 1;
    // Marks the type as able to use two ADCs. Whether the mode is running is kept apart, in
    // readoutSubMode.
    if (dualAdcCapable(t))
        p.imxTiming.readoutMode = 2;
    p.imxTiming.bringUpShutterMode = 2;
    // Discarding 2 x 2 on every member; the monochrome sensors also sum.
    for (std::uint32_t mask : {6u, 7u, 8u})
        p.scalingCapabilityMasks[mask] |= kFactorTwo;
    if (p.sensorInfo.colorMode == 0)
        for (std::uint32_t mask : {0u, 1u, 2u, 3u})
            p.scalingCapabilityMasks[mask] |= kFactorTwo;
    // White balance defaults make no sense for the sensor that is treated as monochrome above.
    if (t != kImx487) {
        p.defaultBalanceRatios[0] = 2120;
        p.defaultBalanceRatios[1] = 2630;
    }
    p.ipguDestination2 = 7;
    // The family offers the sequencer with scaling; this build clears both flags after the family init
    // (sensorInit), variant G keeps them.
    p.sequencerSupported = 1;
    p.sequencerScalingSupported = 1;
    if (t == kImx547)
        p.needsHmaxUpdateForWidthChanges = 1;
}

// Sets the default feature words and publishes the capabilities. It has to run before
// storeSlots(), which reads the dual-ADC capability bit to decide whether to store that slot.
void setCapabilities(const ImxMember& m) {
    const std::uint16_t t = m.typeCode;
    putWord(&SensorCtrlStruct::acRw, ac::kLowLight, 1);
    putWord(&SensorCtrlStruct::acRw, ac::kGainHorizontalZoneDivider, 500);
    // These defaults agree with each other: compression 4 is the preset {9, 4, 13, 8}, and the
    // same points 9 and 13 and gains 4 and 8 are stored beside it. If that preset is changed,
    // change these words too.
    if (dualAdcCapable(t)) {
        for (const auto& [offset, value] :
             {std::pair<std::uint32_t, std::uint32_t>{ifc::kDualAdcCompression, 4},
              {ifc::kThresholdDataSelection, 4095},
              {ifc::kAddHighGain, 24},
              {ifc::kGradationCompressionPoint1, 9},
              {ifc::kGradationCompressionPoint2, 13},
              {ifc::kGradationCompressionGain1, 4},
              {ifc::kGradationCompressionGain2, 8},
              {ifc::kAnalogGain, 0}})
            putWord(&SensorCtrlStruct::ifcRw, offset, value);
        capsBits(caps::kImageFormat, {kCapsDualAdcMode, kCapsDualAdcCompression}, true);
    }
    capsBits(caps::kAnalogFeatures, {15}, true);
    capsBits(caps::kBlackLevelAuto, {0, 2}, true);
    capsBits(caps::kExposureMode, {1}, true);
    capsBits(kCapsGroup0, {0}, true);
    capsBits(kCapsShutterModes, {5, 2}, true);  // kzPivShutter, kzGlobalShutter
    // Value 2 is the global shutter, matching both the capability bit above and bringUpShutterMode
    // in setRecord().
    putWord(&SensorCtrlStruct::acRw, fw::reg::ac::kShutterMode, 2);
    capsBits(caps::kImageFormat, {caps::kReverseXBit, caps::kReverseYBit}, true);
    putWord(&SensorCtrlStruct::commonReadOnly, cro::kColorFilterB, 3);
    capsBits(caps::kClockFrequencies, {23}, true);  // kHz_74250
    // The two lower clocks are offered only when the debug parameter is 3.
    // IMXv4InitializeStandardRegisters holds register values for all three clocks.
    if (GetAdditionalSystemParameter(kParameterDebugFlags) == 3)
        capsBits(caps::kClockFrequencies, {12, 17}, true);  // kHz_37120, kHz_54000
    capsBits(caps::kFrameBurstActive, {fw::sreg::trig::kFrameBurstActive}, true);
    capsBits(caps::kImageFormat, {caps::kDigitizationBit}, true);
    capsBits(caps::kDigitizationBitDepth, {2, 3, 0}, true);
}

// Recomputes what depends on the lane count. It calls the family's functions directly, so it does
// not rely on the slot table being filled.
void adjustForLanes(const ImxMember&, SensorParameter& p) {
    IMXv4UpdateTriggerFallProhibitedPeriod();
    IMXv4UpdateBlankRows(0);
    const std::uint32_t rateScale = readOnly(cro::kFrameRateScale);
    putWord(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMin, 10);
    putWord(&SensorCtrlStruct::commonReadOnly, cro::kFrameRateAbsoluteMax,
            IMXv4FrameRateMax(laneColourIndex()) * rateScale);
    // Marks that no multi-area mode has been applied yet.
    state().appliedMultiAreaMode = kSensorUnset;
    (void)p;
}

// Fills the function table. Slots whose signature differs from the IMXv4 function go through the
// small adapters above, and work that is not special to this family goes to the IMXCommon
// functions.
void storeSlots(const ImxMember&, SensorFunctions& t) {
    t.sensorCalculateMaxFPS = IMXCommonCalculateMaxFPS;
    t.sensorCtrlSetDynRegistersInternal = fw::imxdriver::dynamicRegisters;
    t.sensorForceExposureEnd = IMXCommonForceExposureEnd;
    t.sensorGetBlackOrBlankRows = IMXv4GetBlackOrBlankRows;
    t.sensorGetGSDLYSetting = IMXv4GetGSDLYSetting;
    t.sensorGetGMRWTSetting = IMXv4GetGMRWTSetting;
    t.sensorGetGTWAITSetting = IMXv4GetGTWAITSetting;
    t.sensorGetHMaxSetting = IMXv4GetHMaxSetting;
    t.sensorGetVMaxSetting = IMXv4GetVMaxSetting;
    t.sensorGetReadoutDelayRows = IMXv4GetReadoutDelayRows;
    t.sensorGetSensorExposureStartDelay = IMXv4GetSensorExposureStartDelay;
    t.sensorInitializeStandardRegisters = IMXv4InitializeStandardRegisters;
    t.sensorRewriteDualCtrlMachineTiming = IMXCommonSCDMRewriteTiming;
    t.sensorSetAllGains = IMXCommonSetAllGains;
    t.sensorSetAutoGainInternal = autoGainSlot;
    t.sensorSetGain = gainSlot;
    t.sensorSetAutoExposeInternal = IMXCommonSetExpose;
    t.sensorSetExpose = IMXv4SetExpose;
    t.sensorSetBlackLevel = blackLevelSlot;
    // A missing control structure or capability store counts as no dual-ADC support, and the slot
    // is then left as it was.
    SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
    auto* store = c ? static_cast<CapsStore*>(c->capabilityStore) : nullptr;
    if (store && CAPS_ReadBit(store, caps::kImageFormat, kCapsDualAdcMode) == 1)
        t.sensorSetDualAdcMode = IMXv4SetDualAdcMode;
    t.sensorSetShutterMode = IMXv4SetShutterMode;
    t.sensorSetPixelClock = IMXCommonSetClock;
    t.sensorReadInternalInfo = IMXv4ReadIdRegisters;
    t.sensorUndoForceExposureEnd = IMXCommonUndoForceExposureEnd;
    t.sensorUpdateScalingAndWindowInternal = IMXv4UpdateScalingAndWindow;
    t.sensorUpdateHeightInternal = IMXv4UpdateHeight;
    t.sensorUpdateDualCtrlMachine = IMXv4UpdateDualCtrlMachine;
    t.sensorUpdateSensor = IMXv4UpdateSensor;
    t.sensorUpdateTriggerFallProhibitedPeriod = IMXv4UpdateTriggerFallProhibitedPeriod;
    t.sensorUpdateBlankRows = IMXv4UpdateBlankRows;
    t.sensorReadInternalTemperatureSensor = IMXv4ReadInternalTemperature;
    t.sensorUpdateTimingSM2 = IMXCommonUpdateGlobalShutterTimingSM2;
    t.sensorSetFastTriggerMode = IMXv4SetFastTriggerMode;
    t.sensorSetMasterbit = masterbitSlot;
    t.sensorSetMasterMode = IMXv4SetMasterMode;
}

// Picks the register list and delay table for the type, which later calls read from the shared
// state. It relies on the colour mode and master mode being settled in the parameter record.
void epilogue(const ImxMember& m) {
    SensorParameter& p = parameter();
    State& s = state();
    const std::uint16_t t = m.typeCode;
    if (t != kImx548)
        p.maxDefectivePixelCount = 1536;
    callSlot(&SensorFunctions::sensorGetHMaxSetting);
    const std::uint16_t(*delays)[8] = nullptr;
    // Only the IMX530 and IMX540 groups get an HMAX-range list. The other types take a delay table
    // alone and keep the default list pointers from the reset state.
    if (among(t, {kImx530, kImx531, kImx532})) {
        s.chipId8Values = kImx530ChipId8Values;
        s.chipId8Addresses = IMX540ChipID8Addresses;
        delays = kImx530DataOutputDelay;
    } else if (imx540Timing(t)) {
        s.chipId8Values = IMX540ChipID8Values;
        s.chipId8Addresses = IMX540ChipID8Addresses;
        delays = IMX540TIMXv4DataOutputDelayLinesBaseValues;
    } else if (imx535Registers(t)) {
        delays = IMX535TIMXv4DataOutputDelayLinesBaseValues;
    } else {
        delays = IMX540TIMXv4DataOutputDelayLinesBaseValues;
    }
    const std::uint32_t rowIndex =
        std::min<std::uint32_t>(p.masterMode, 1) + (p.sensorInfo.colorMode != 0 ? 2 : 0);
    // Starts at column 2 and copies exactly six values, so dataOutputDelayLines must have room for
    // six.
    std::copy(delays[rowIndex] + 2, delays[rowIndex] + 8, s.dataOutputDelayLines);
}

}  // namespace

// Loads the start-up tables, then writes the settings that depend on type, lanes and input clock,
// and ends with the operating modes in a known state. The single writes come after the tables so
// that they prevail where both touch the same register.
std::uint32_t IMXv4InitializeStandardRegisters(std::uint32_t bitDepth) {
    SensorParameter& p = parameter();
    State& s = state();
    const std::uint16_t t = type();
    const auto table = [t](std::uint32_t kind) {
        return static_cast<const ImxInitEntry*>(SensorLoadInitValue(t, kind));
    };
    IMXRegisterInitializationLoop(table(0), table(1), table(2), table(3), bitDepth);
    if (t == kImx540)
        write8(0x0548, 15);
    IMXRegisterReadModifyWriteUncached(imxDesc(0x0702, 0, 8), 8);
    if (!lateMember(t))
        write8(0x042B, 2);
    if (bitDepth == 10 && imx535Registers(t)) {
        write8(0x1256, 35);
        write8(0x1296, 35);
    }
    // The lane selection here and the value for 0x0810 further down follow the same test on eight
    // lanes. Any other lane count is treated as four.
    IMXRegisterReadModifyWriteUncached(kLaneSelect, p.lvdsLanes == 8 ? 0 : 2);
    const std::uint32_t clockKHz = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDeviceClockFrequency);
    // In the conditional writes to 0x0214 through 0x021B the last value serves 74.25 MHz and also
    // any clock that is not one of the two lower ones.
    const bool c37 = clockKHz == kClock37, c54 = clockKHz == kClock54, c74 = clockKHz == kInputClockKHz;
    // Relies on the numeric order of the type codes. It includes the IMX535 itself, so it cannot
    // be replaced by lateMember().
    const bool late = t >= kImx535;  // types 84 to 94
    write8(0x0214, c37 ? 5 : c54 ? 240 : 10);
    write8(0x0215, c37 ? 145 : c54 ? 210 : 34);
    write8(0x0216, c37 ? (late ? 80 : 96) : c54 ? 128 : 177);
    write8(0x0218, c37 ? (late ? 32 : 31) : c54 ? (late ? 24 : 23) : (late ? 64 : 63));
    write8(0x0219, c37 ? 2 : c54 ? 3 : 4);
    write8(0x021B, c37 ? 29 : c54 ? 42 : 58);
    write8(0x041C, c37 ? 64 : 128);
    write8(0x041D, 5);
    write8(0x041E, c54 ? 52 : 224);
    write8(0x041F, c54 ? 1 : 0);
    write8(0x0420, c37 ? 64 : 128);
    write8(0x0421, 5);
    write8(0x0422, c54 ? 52 : 224);
    write8(0x0423, c54 ? 1 : 0);
    IMXRegisterReadModifyWriteUncached(imxDesc(0x02DC, 0, 2), 0);
    write8(0x0433, 0);
    write8(0x0C0C, 24);
    // Sets eight low bits for eight lanes and four low bits otherwise.
    write8(0x0810, p.lvdsLanes == 8 ? 255 : 15);
    write8(0x0424, 16);
    write8(0x0425, 20);
    write8(0x0426, c74 ? 32 : c54 ? 44 : 64);
    write8(0x0427, 192);
    // Writes 170, 187, 204 and 221 to 0x0B34, 0x0B36, 0x0B38 and 0x0B3A, and 0 to the odd address
    // after each.
    for (std::uint32_t k = 0; k < 4; ++k) {
        write8(0x0B34 + 2 * k, 170 + 17 * k);
        write8(0x0B35 + 2 * k, 0);
    }
    write8(0x0B24, 240);
    write8(0x0B25, 61);
    write8(0x0B26, 7);
    write8(0x0C00, 193);
    // Trigger value 1, together with the shutter value 1 a few lines below, is the pair
    // IMXv4SetShutterMode writes for every mode other than PIV. The sensor therefore starts
    // outside PIV.
    IMXRegisterReadModifyWriteCached(kTriggerMode, 1, &s.reg0600, 4);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0304, 0, 8), 3, &s.reg0304, 2);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0305, 0, 8), 0, &s.reg0305, 2);
    IMXRegisterReadModifyWriteUncached(kShutterLow, 1);
    // The HMAX setting is refreshed first, then the four timing tables are loaded for the current
    // lane and colour combination.
    callSlot(&SensorFunctions::sensorGetHMaxSetting);
    const std::int32_t l = laneColourIndex();
    IMXv4LoadVMaxValues(l);
    IMXv4LoadGTWAITValues(l);
    IMXv4LoadGMRWTValues(l);
    IMXv4LoadGSDLYValues(l);
    // Start-up leaves dual-ADC mode off, and writing through the cached copies brings them in line
    // with the registers. IMXv4SetDualAdcMode later changes the same fields through the same
    // copies.
    IMXRegisterReadModifyWriteCached(kDualAdc, 0, &s.reg0400, 1);
    IMXRegisterReadModifyWriteCached(kHighGain, 0, &s.reg0410, 1);
    IMXRegisterReadModifyWriteCached(imxDesc(0x023C, 3, 2), 0, &s.reg023C, 1);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0300, 0, 1), 0, &s.reg0300, 1);
    // Zero is the value IMXv4SetMasterMode writes for master 1.
    IMXRegisterReadModifyWriteCached(kMaster, 0, &s.reg0210, 1);
    IMXRegisterReadModifyWriteCached(kAdcA, 0, &s.reg043C, 1);
    IMXRegisterReadModifyWriteCached(kAdcB, 0, &s.reg043E, 1);
    IMXRegisterReadModifyWriteUncached(imxDesc(0x07A5, 4, 1), 0);
    IMXRegisterReadModifyWriteUncached(imxDesc(0x07A9, 6, 1), 0);
    return IMXRegisterReadModifyWriteUncached(imxDesc(0x07ED, 4, 1), 0);
}

// The argument is ignored; the mode comes from the interface word, so the caller must have stored
// the new mode there first. Besides the registers it updates the gain limit, the applied mode and
// the window.
std::uint32_t IMXv4SetDualAdcMode(std::uint32_t) {
    SensorParameter& p = parameter();
    State& s = state();
    const bool on = dualAdcOn();
    IMXRegisterReadModifyWriteCached(kDualAdc, on ? 3 : 0, &s.reg0400, 3);
    IMXRegisterReadModifyWriteCached(kDualAdcOn, on ? 1 : 0, &s.reg0410, 3);
    if (on) {
        // The register counts in steps of 6: the default 24 becomes code 4. The field has three
        // bits, so 42 is the highest setting whose code, 7, still fits.
        IMXRegisterReadModifyWriteCached(kHighGain, ifcWord(ifc::kAddHighGain) / 6, &s.reg0410, 3);
        IMXRegisterWrite(kThreshold, ifcWord(ifc::kThresholdDataSelection));
        IMXRegisterWrite(kPoints, points());
        IMXRegisterWrite(kGains, gains());
    } else {
        IMXRegisterWrite(kPoints, 0);
    }
    IMXRegisterReadModifyWriteCached(kAdcA, on ? 12 : 24, &s.reg043C, 3);
    IMXRegisterReadModifyWriteCached(kAdcB, on ? 12 : 22, &s.reg043E, 3);
    if (on)
        IMXRegisterWrite(kAnalogGainReg, ifcWord(ifc::kAnalogGain));
    if (imx535Registers(type())) {
        write8(0x151E, on ? 22 : 2);
        write8(0x151F, on ? 22 : 2);
    }
    IMXRegisterWrite(kAdcC, on ? 9 : 45);
    // The gain limit follows the mode in the units of the gain feature. gainCode() uses the
    // matching limits 540 and 480.
    putWord(&SensorCtrlStruct::commonReadOnly, cro::kGainMax, (on ? 54 : 48) * readOnly(cro::kGainScale));
    // From here on the mode counts as applied. IMXv4UpdateDualAdcCompression and IMXv4UpdateSensor
    // test this value, not the requested one.
    p.imxTiming.readoutSubMode = on ? 1 : 0;
    IMXv4UpdateScalingAndWindow();
    // Raises update flags that IMXv4UpdateDualCtrlMachine sets back to 0.
    p.updateFlags = 3;
    return 0;
}

// Works in two stages: first the preset is turned into the four point and gain words, then the
// registers are written from those words. Preset 5 stores 9, 4, 10 and 5, which gives 10 * 16 + 9
// = 169 for the points and 5 * 16 + 4 = 84 for the gains.
std::uint32_t IMXv4UpdateDualAdcCompression(void) {
    SensorParameter& p = parameter();
    State& s = state();
    const std::uint32_t preset = ifcWord(ifc::kDualAdcCompression);
    // Only the eight presets exist: another value applies none and leaves the features as they are.
    if (preset >= 1 && preset <= 8) {
        // Remembers that the words now hold preset values. When the preset later goes to 0 they
        // are cleared once; without this flag, values the user had set by hand would be cleared
        // too.
        s.compressionApplied = 1;
        const std::uint32_t* v = kPresets[preset - 1];
        putWord(&SensorCtrlStruct::ifcRw, ifc::kGradationCompressionPoint1, v[0]);
        putWord(&SensorCtrlStruct::ifcRw, ifc::kGradationCompressionGain1, v[1]);
        putWord(&SensorCtrlStruct::ifcRw, ifc::kGradationCompressionPoint2, v[2]);
        putWord(&SensorCtrlStruct::ifcRw, ifc::kGradationCompressionGain2, v[3]);
    } else if (preset == 0 && s.compressionApplied == 1) {
        for (std::uint32_t offset : {ifc::kGradationCompressionPoint1, ifc::kGradationCompressionGain1,
                                     ifc::kGradationCompressionPoint2, ifc::kGradationCompressionGain2})
            putWord(&SensorCtrlStruct::ifcRw, offset, 0);
        s.compressionApplied = 0;
    }
    // With dual-ADC mode not applied, only the words change. The registers get them when
    // IMXv4SetDualAdcMode switches the mode on.
    if (p.imxTiming.readoutSubMode != 1)
        return 0;
    // Without a preset the user controls all the features, so high gain, threshold and, further
    // down, analog gain are written as well. Under a preset these three registers stay untouched.
    if (preset == 0) {
        IMXRegisterReadModifyWriteCached(kHighGain, ifcWord(ifc::kAddHighGain) / 6, &s.reg0410, 3);
        IMXRegisterWrite(kThreshold, ifcWord(ifc::kThresholdDataSelection));
    }
    IMXRegisterWrite(kPoints, points());
    IMXRegisterWrite(kGains, gains());
    if (preset == 0)
        IMXRegisterWrite(kAnalogGainReg, ifcWord(ifc::kAnalogGain));
    return 0;
}

// Switches between PIV and the normal shutter and moves the exposure limit with it. Every mode
// other than PIV takes the second path.
std::uint32_t IMXv4SetShutterMode(std::uint32_t mode) {
    SensorParameter& p = parameter();
    State& s = state();
    if (mode == kShutterPiv) {
        IMXRegisterReadModifyWriteCached(kTriggerMode, 4, &s.reg0600, 4);
        write8(0x05A4, 96);
        IMXRegisterReadModifyWriteUncached(kShutterLow, 4);
        IMXRegisterReadModifyWriteUncached(kShutterHigh, 3);
        write8(0x0306, 3);
        // Nanoseconds per row times rows, divided by 1000, gives microseconds: at 10000 ns per row
        // the limit is 2480 us. The limit is computed once here, from the row time at the moment
        // of the switch.
        const auto maximum = static_cast<std::uint32_t>(p.imxTiming.rowTimeNs * kPivRows / 1000.0f);
        putWord(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMax, maximum);
        // Lowers a stored exposure time that is too long, because IMXv4SetExpose reads that stored
        // word in PIV mode.
        if (acquisition(ac::kExposureTime) > maximum)
            putWord(&SensorCtrlStruct::acRw, ac::kExposureTime, maximum);
        return 0;
    }
    IMXRegisterReadModifyWriteCached(kTriggerMode, 1, &s.reg0600, 4);
    IMXRegisterReadModifyWriteUncached(kShutterLow, 1);
    putWord(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMax, kExposureTimeMaxUs);
    return 0;
}

// Outside PIV the common routine does the work. In PIV the argument is not used: the exposure time
// is read from the acquisition words, where IMXv4SetShutterMode has limited it.
std::uint32_t IMXv4SetExpose(std::uint32_t exposureUs) {
    if (acquisition(fw::reg::ac::kShutterMode) != kShutterPiv)
        return IMXCommonSetExpose(exposureUs);
    const SensorParameter& p = parameter();
    // Converted through a signed type so that the subtraction below can go negative and then be
    // caught by the lower bound.
    const auto g = static_cast<std::int64_t>(
        static_cast<std::int32_t>(callSlot(&SensorFunctions::sensorGetGMRWTSetting)));
    // Bits 3 and 4 of the cached register 0x023C choose the row step. Start-up clears them, which
    // gives a step of 4.
    const std::int64_t step = (state().reg023C >> 3 & 3) != 0 ? 8 : 4;
    const float row = p.imxTiming.rowTimeNs;
    const std::int64_t lines =
        row > 0 ? static_cast<std::int64_t>(
                      (static_cast<float>(acquisition(ac::kExposureTime)) * 1000.0f + row) / row)
                : 0;
    // The result is the next multiple of the step above the row count. For 100 us at 10000 ns per
    // row, lines is 11; with g = 3 that leaves 8 rows, and a step of 4 writes 12. The lower bound
    // of one step means at least two steps are written, which also covers a row time of 0.
    const std::int64_t rows = std::max(lines - g, step);
    IMXRegisterWrite(imxDesc(0x02E0, 0, 8), static_cast<std::uint32_t>((rows + step) / step * step));
    for (const auto& [address, value] :
         {std::pair<std::uint32_t, std::uint32_t>{0x05B8, 0}, {0x05BE, 0}, {0x05C0, 152}, {0x05C6, 0}})
        IMXRegisterWrite(imxDesc(address, 0, 14), value);
    // The exposure length affects the reachable frame rate, so the maximum is computed again.
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    return 0;
}

// Dual-ADC mode is tested first and wins over PIV. PIV writes a separate gain for each of its two
// registers; in the other cases only the first one is written.
std::uint32_t IMXv4SetGain(std::uint32_t, std::uint32_t gain, std::uint32_t) {
    const SensorParameter& p = parameter();
    if (dualAdcOn()) {
        IMXRegisterWrite(kGainFirst, gainCode(gain, kDualAdcGainMaxCode));
    } else if (acquisition(fw::reg::ac::kShutterMode) == kShutterPiv) {
        // Each of the two gains comes through an optional pointer; where it is null, the gain
        // passed in is used instead.
        const std::uint32_t first = p.windowAndGain[4] ? *p.windowAndGain[4] : gain;
        const std::uint32_t second = p.savedWindowAndGain[4] ? *p.savedWindowAndGain[4] : gain;
        IMXRegisterWrite(kGainFirst, gainCode(first, kGainMaxCode));
        IMXRegisterWrite(kGainSecond, gainCode(second, kGainMaxCode));
    } else {
        IMXRegisterWrite(kGainFirst, gainCode(gain, kGainMaxCode));
    }
    return 0;
}

// Writes the level first, then the two mode registers: 16 and 1 for automatic black level, 31 and
// 0 for manual.
std::uint32_t IMXv4SetBlackLevel(std::uint32_t, std::uint32_t blackLevel, std::uint32_t blackLevelAuto) {
    const std::uint32_t value = fw::imxdriver::blackLevelCode(blackLevel, kBlackLevelFieldMax);
    IMXRegisterWrite(kBlackLevel, value);
    IMXRegisterWrite(kBlackMode, blackLevelAuto ? 16 : 31);
    IMXRegisterWrite(kBlackAuto, blackLevelAuto ? 1 : 0);
    FW_DBG(fw::dbg::kSensor, "-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMXv4SetBlackLevel",
           static_cast<int>(blackLevel), static_cast<unsigned>(value));
    return 0;
}

// Flag 0 writes 1 and flag 1 writes 2. The field is the one IMXv4SetShutterMode sets, so whichever
// call comes last decides its value. A flag above 1 changes nothing and still returns 0.
std::uint32_t IMXv4SetFastTriggerMode(std::uint32_t flag) {
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tSetting Fast Trigger to: %d\n", "IMXv4SetFastTriggerMode", __LINE__,
           static_cast<int>(flag));
    if (flag > 1)
        return 0;
    return IMXRegisterReadModifyWriteCached(kTriggerMode, flag + 1, &state().reg0600, 3);
}

// The bit ends up set for a non-zero slave word and cleared for zero. The extra bits are added
// only to the value sent to the controller, so *pinState keeps the plain pin state.
std::uint32_t IMXv4SetMasterbit(std::uint32_t* pinState, std::uint32_t* pinExtra, std::uint32_t slave) {
    if (!pinState || !pinExtra)
        return fw::sensor::kNotImplemented;
    *pinState |= fw::imx::kPinMaster;
    if (slave == 0)
        *pinState &= ~fw::imx::kPinMaster;
    fw::imx::controllerWrite(fw::imx::kPinState, *pinState | *pinExtra);
    return 0;
}

// The register has the opposite sense: master 1 writes 0, and any other value writes 1.
std::uint32_t IMXv4SetMasterMode(std::uint32_t master) {
    return IMXRegisterReadModifyWriteCached(kMaster, master == 1 ? 0 : 1, &state().reg0210, 3);
}

// Takes the delay line for the vertical reduction in use and adds the GMRWT rows. For a monochrome
// IMX530 with masterMode 0 the base is 4 rows, or 8 when either vertical factor is 2. The result
// is kept in the record as well as returned.
std::uint32_t IMXv4GetSensorExposureStartDelay(void) {
    SensorParameter& p = parameter();
    const std::uint16_t* d = state().dataOutputDelayLines;
    const bool v2 = p.binningVerticalAtSensor == 2 || p.extraVerticalFactor == 2;
    p.exposureStartDelayRows = v2 ? d[3] : d[2];
    // With a non-zero master mode the delay is 0, and the record is cleared too so that no earlier
    // value remains.
    if (p.masterMode != 0) {
        p.exposureStartDelayRows = 0;
        return 0;
    }
    p.exposureStartDelayRows += callSlot(&SensorFunctions::sensorGetGMRWTSetting);
    return p.exposureStartDelayRows;
}

std::uint32_t IMXv4UpdateTriggerFallProhibitedPeriod(void) {
    SensorParameter& p = parameter();
    const std::uint16_t t = type();
    // The family's own lookups (slots 12 and 11), also before the slots are stored.
    const std::uint32_t sum = IMXv4GetGTWAITSetting() + IMXv4GetGMRWTSetting();
    // The three groups are disjoint and together cover every type in kMembers. With GTWAIT 10 and
    // GMRWT 6 the period is 25 rows for the IMX530, 35 for the IMX540 and 21 for the IMX545. A new
    // type that fits no group would keep its old value.
    if (dualAdcCapable(t))
        p.imxTiming.triggerFallProhibitedRows = sum + 9;
    else if (imx540Timing(t))
        p.imxTiming.triggerFallProhibitedRows = sum + 19;
    else if (lateMember(t))
        p.imxTiming.triggerFallProhibitedRows = sum + 5;
    return 0;
}

// Brings the sensor in line with the changed feature words: ADC mode first, then shutter mode,
// then compression, then the common update. It finds changes by comparing the current words with
// the copy in the active image format.
std::uint32_t IMXv4UpdateSensor(void) {
    const std::uint32_t dualAdc = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDualAdcMode);
    if (const std::uint8_t* format = sensorGetActImageFormatCtrl()) {
        std::uint32_t before = 0;
        // The format is a plain byte buffer, so the word is copied out instead of being read
        // through a cast pointer.
        std::memcpy(&before, format + ifc::kDualAdcMode, 4);
        if (dualAdc != before) {
            callSlot(&SensorFunctions::sensorSetDualAdcMode, dualAdc);
            callSlot(&SensorFunctions::sensorGetHMaxSetting);
        }
    }
    fw::imxdriver::applyShutterModeChange();
    // Tested after the mode switch above, so turning dual-ADC mode on and changing its features
    // can both take effect in the same update.
    if (parameter().imxTiming.readoutSubMode == 1)
        if (std::uint8_t* format = sensorGetActImageFormatCtrl()) {
            bool changed = false;
            for (std::uint32_t offset : kDualAdcWords) {
                std::uint32_t before = 0;
                std::memcpy(&before, format + offset, 4);
                changed = changed || before != ifcWord(offset);
            }
            if (changed) {
                // The compression update may itself rewrite the point and gain words. The loop
                // after it therefore reads them afresh before storing them; saving the earlier
                // values would make the next update see a change that is not there.
                IMXv4UpdateDualAdcCompression();
                for (std::uint32_t offset : kDualAdcWords) {
                    const std::uint32_t now = ifcWord(offset);
                    std::memcpy(format + offset, &now, 4);
                }
            }
        }
    return IMXCommonUpdate();
}

// Rebuilds the timing from the inside out: blank rows, maximum frame rate, window, then the
// controller's timing. The update flags are cleared last, which also drops those raised along the
// way. The second argument is unused.
std::uint32_t IMXv4UpdateDualCtrlMachine(std::uint32_t a, std::uint32_t) {
    SensorParameter& p = parameter();
    IMXv4UpdateBlankRows(0);
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    IMXv4UpdateScalingAndWindow();
    IMXCommonSCDMUpdateTiming();
    IMXCommonUpdateSensorController(a);
    p.updateFlags = 0;
    return 0;
}

std::uint32_t IMXv4ReadIdRegisters(void) {
    return fw::imxdriver::readGlobalShutterIds("IMXv4ReadIdRegisters", __LINE__);
}

// Starts a measurement by setting the busy bit, waits for the sensor to clear it, and returns
// whole degrees Celsius. Every failure returns 0, which a caller cannot tell from a real reading
// of 0 degrees or below.
std::uint32_t IMXv4ReadInternalTemperature(void) {
    if (IMXRegisterReadModifyWriteUncached(kTemperatureBusy, 1) != 0)
        return 0;
    bool clear = false;
    for (int poll = 0; poll < 100 && !clear; ++poll) {
        osSleep(1);
        std::uint32_t busy = 1;
        // A failed read counts as still busy, so one bad transfer costs a poll instead of ending
        // the wait. After 100 polls the function gives up.
        if (IMXRegisterRead(kTemperatureBusy, &busy) != 0)
            busy = 1;
        clear = (busy & 1) == 0;
    }
    if (!clear)
        return 0;
    std::uint32_t raw = 0;
    if (IMXRegisterRead(kTemperature, &raw) != 0)
        return 0;
    // A raw value of 100 gives (100 - 51.784) / 1.3125 = 36.7, returned as 37. Raw values up to 51
    // would be negative and are held at 0, which keeps the conversion to unsigned valid. Adding
    // 0.5 rounds to the nearest degree.
    const double celsius = std::max(0.0, (static_cast<double>(raw & 0xFF) - 51.784) / 1.3125);
    return static_cast<std::uint32_t>(celsius + 0.5);
}

// The view refers to the static table, so it stays valid for the life of the program and the
// caller owns nothing.
std::span<const ImxMember> imxV4Members() {
    return kMembers;
}

// Hands the family's five steps to the shared initialisation. The name must match the familyInit
// text that row() stores in each member.
std::uint32_t IMXv4Init(void) {
    return IMXFamilyInit("IMXv4Init", {.setRecord = setRecord,
                                       .setCapabilities = setCapabilities,
                                       .adjustForLanes = adjustForLanes,
                                       .storeSlots = storeSlots,
                                       .epilogue = epilogue});
}
