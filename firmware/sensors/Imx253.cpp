/*
 * Supplies the sensor driver for nine related image sensor types, built around a table of constant
 * member rows and a set of functions hung into the sensor function table. IMX253Init hands five
 * hooks to the shared family initialisation; they fill the parameter record, offer capabilities,
 * derive row counts from the lanes, bind the slots and finish with the sensor's identification
 * registers. Afterwards the bound functions work from that one shared record: lane count, bit
 * depth, binning and decimation select line length, delays and blank rows. These values must
 * therefore be computed again whenever one of those settings changes.
 */
#include "firmware/sensors/Imx253.h"

#include "firmware/core/OsLayer.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/Imx250.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxUpdate.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"

namespace {

using fw::sensor::callSlot;
using namespace fw::imx25x;
namespace cro = fw::sreg::cro;
namespace ifc = fw::sreg::ifc;

constexpr std::uint16_t kImx255 = 54, kImx267 = 55, kImx253 = 56, kImx287 = 57, kImx273 = 58, kImx304 = 60,
                        kImx253Fixed = 61, kImx255Fixed = 62, kImx392 = 83;
// Two different "no value" results: an unsupported combination gives all ones as a line length,
// but 0 as a delay setting, where 0 also serves as a harmless addend in the row sums.
constexpr std::uint32_t kNoLength = 0xFFFFFFFF, kNoSetting = 0;
constexpr std::uint32_t kColourWidthLimit = 4096;
constexpr std::uint32_t kScalingHorizontalSum = 48, kScalingImx287 = 64;
// This describes the same register as kGsdly below. The two uses do not meet, because this one is
// written for types 57 and 58 and kGsdly for type 83.
constexpr std::uint32_t kMasterModeTiming = imxDesc(0x02A0, 0, 8), kMasterModeTimingValue = 6;
constexpr std::uint32_t kGtwait = imxDesc(0x029E, 0, 8), kGsdly = imxDesc(0x02A0, 0, 8),
                        kGainDelayRows = imxDesc(0x02AF, 0, 8);
constexpr std::uint32_t kImx392Setup = imxDesc(0x0411, 0, 8), kImx392SetupValue = 8;
constexpr std::uint32_t kTemperatureLatch = imxDesc(0x021D, 0, 1), kTemperature = imxDesc(0x021E, 0, 10);

// The types that share the IMX253 tables and timing; the row operations give 61 and 62 their siblings' rows.
bool imx253Tables(std::uint16_t type) {
    return type == kImx255 || type == kImx267 || type == kImx253 || type == kImx304 || type == kImx253Fixed ||
           type == kImx255Fixed;
}
// The types whose line length counts only discarding decimation as 2x.
bool fixedDepth(std::uint16_t type) {
    return type == kImx267 || type == kImx304 || type == kImx253Fixed || type == kImx255Fixed;
}
// True for vertical summing as well as vertical discarding by 2, since the delays depend on the
// reduction and not on how it is done.
bool vertical2() {
    const SensorParameter& p = parameter();
    return p.binningVerticalAtSensor == 2 || p.extraVerticalFactor == 2;
}
bool tenBit() {
    return parameter().adcBitDepth == 10;
}

// The IMX392 registers after the frame length, inside the window's burst.
void imx392Timing() {
    // The window update gets this callback for every type of the family, so the other types have
    // to leave here without a write.
    if (parameter().sensorInfo.typeCode != kImx392)
        return;
    IMXRegisterWrite(kGtwait, IMX253GetGTWAITSetting());
    IMXRegisterWrite(kGsdly, IMX253GetGSDLYSetting());
    IMXRegisterWrite(kGainDelayRows, tenBit() ? 14 : 12);
    IMXCommonSetBlackRowsToSkip(callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 1u));
}

}  // namespace

// Chosen by lanes, depth and, on 4 lanes, vertical reduction. On 4 lanes at 10 bits with a
// vertical factor of 2 the result is 8, without the factor 6; on 8 lanes the factor makes no
// difference. Other types and lane counts give 0.
std::uint32_t IMX253GetGSDLYSetting(void) {
    const SensorParameter& p = parameter();
    if (p.sensorInfo.typeCode != kImx392)
        return kNoSetting;
    switch (p.lvdsLanes) {
        case 4:
            return vertical2() ? (tenBit() ? 8 : 6) : (tenBit() ? 6 : 4);
        case 8:
            return tenBit() ? 8 : 6;
        default:
            return kNoSetting;
    }
}

// On 4 lanes a vertical factor of 2 gives 8 at any depth, and without it 10 bits gives 6 and other
// depths 4. On 8 lanes the result is 8, except 10 when 10 bits and the vertical factor coincide.
// The readout delay, the blank rows and the prohibited trigger period are all built on this value.
std::uint32_t IMX253GetGTWAITSetting(void) {
    const SensorParameter& p = parameter();
    if (p.sensorInfo.typeCode != kImx392)
        return kNoSetting;
    switch (p.lvdsLanes) {
        case 4:
            return vertical2() ? 8 : (tenBit() ? 6 : 4);
        case 8:
            return vertical2() ? (tenBit() ? 10 : 8) : 8;
        default:
            return kNoSetting;
    }
}

std::uint32_t IMX253GetGAINDLYSetting(void) {
    return IMX253GetGTWAITSetting();
}

// Looks the line length up by type, lanes, depth and horizontal reduction. Example: type 56 on 8
// lanes at 10 bits gives 700, and 380 once the width is halved. A combination without an entry
// gives kNoLength, which a caller has to tell apart from a real length.
std::uint32_t IMX253GetHMaxSetting(void) {
    const SensorParameter& p = parameter();
    const std::uint16_t type = p.sensorInfo.typeCode;
    const std::uint32_t depth = p.adcBitDepth;
    // Horizontal summing shortens the line just as discarding does, except for the fixed-depth
    // types, where discarding alone counts.
    const bool twice = p.extraHorizontalFactor == 2 || (!fixedDepth(type) && p.binningHorizontalAtSensor == 2);
    // Values at 8 / 10 / 12 bits, or at 10 bits / any other depth.
    const auto byDepth = [depth](std::uint32_t at8, std::uint32_t at10, std::uint32_t at12) {
        return depth == 8 ? at8 : depth == 10 ? at10 : depth == 12 ? at12 : kNoLength;
    };
    // For the types using this, 8 and 12 bits share one value.
    const auto tenOrOther = [depth](std::uint32_t at10, std::uint32_t other) { return depth == 10 ? at10 : other; };
    switch (type) {
        case kImx255:
        case kImx253:
            switch (p.lvdsLanes) {
                case 4:
                    return twice ? byDepth(576, 710, 846) : byDepth(1092, 1355, 1614);
                case 8:
                    return twice ? byDepth(356, 380, 522) : byDepth(568, 700, 831);
                // On 16 lanes the halved width brings no shorter line, so the factor is not
                // consulted.
                case 16:
                    return byDepth(355, 375, 522);
                default:
                    return kNoLength;
            }
        case kImx267:
        case kImx304:
        case kImx253Fixed:
        case kImx255Fixed:
            // Any lane count other than 4 is treated as 8 here, and the factor matters on 4 lanes
            // only.
            return p.lvdsLanes == 4 ? (twice ? 1044 : 1614) : 1041;
        case kImx287:
            return tenOrOther(290, 396);
        case kImx273:
            switch (p.lvdsLanes) {
                case 4:
                    return twice ? tenOrOther(290, 396) : tenOrOther(520, 612);
                case 8:
                    return twice ? tenOrOther(250, 396) : tenOrOther(290, 396);
                default:
                    return kNoLength;
            }
        case kImx392:
            switch (p.lvdsLanes) {
                case 4:
                    return twice ? tenOrOther(360, 444) : tenOrOther(665, 786);
                case 8:
                    return twice ? tenOrOther(290, 441) : tenOrOther(355, 441);
                default:
                    return kNoLength;
            }
        default:
            return kNoLength;
    }
}

std::uint32_t IMX253GetVMaxSetting(void) {
    return vmaxSetting();
}

// Besides returning the sum, this stores the extra rows in the record. With a base of 14 and
// GTWAIT 4, the IMX392 gets 18 rows; the other types get their base alone. The argument is not
// used.
std::uint32_t IMX253GetReadoutDelayRows(std::uint32_t) {
    ImxTiming& t = parameter().imxTiming;
    t.readoutDelayExtraRows =
        static_cast<std::uint16_t>(parameter().sensorInfo.typeCode == kImx392 ? IMX253GetGTWAITSetting() : 0);
    return std::uint32_t{t.readoutDelayBaseRows} + t.readoutDelayExtraRows;
}

// The IMX392 follows GTWAIT: a setting of 4 gives 7 rows. A type in none of the groups keeps the
// value already in the record.
std::uint32_t IMX253UpdateTriggerFallProhibitedPeriod(void) {
    SensorParameter& p = parameter();
    const std::uint16_t type = p.sensorInfo.typeCode;
    if (imx253Tables(type))
        p.imxTiming.triggerFallProhibitedRows = 23;
    else if (type == kImx287 || type == kImx273)
        p.imxTiming.triggerFallProhibitedRows = 17;
    else if (type == kImx392)
        p.imxTiming.triggerFallProhibitedRows = IMX253GetGTWAITSetting() + 3;
    return 0;
}

// For the IMX392 on 4 lanes at 12 bits without vertical reduction this is 4 + 4 + 25 = 33 rows; on
// 8 lanes at 10 bits with it, 10 + 8 + 25 = 43. The argument is ignored, as the getters read the
// record themselves.
std::uint32_t IMX253UpdateBlankRows(std::uint32_t) {
    SensorParameter& p = parameter();
    const std::uint16_t type = p.sensorInfo.typeCode;
    if (imx253Tables(type))
        p.imxTiming.blankRows = 54;
    else if (type == kImx287 || type == kImx273)
        p.imxTiming.blankRows = 42;
    else if (type == kImx392)
        p.imxTiming.blankRows = IMX253GetGTWAITSetting() + IMX253GetGSDLYSetting() + 25;
    return 0;
}

std::uint32_t IMX253InitializeStandardRegisters(std::uint32_t bitDepth) {
    SensorParameter& p = parameter();
    const std::uint16_t type = p.sensorInfo.typeCode;
    // Six types load the initial values stored under type 56; the IMX287, IMX273 and IMX392 load
    // those under their own code.
    const std::uint32_t tables = imx253Tables(type) ? kImx253 : type;
    const auto table = [tables](std::uint32_t kind) {
        return static_cast<const ImxInitEntry*>(SensorLoadInitValue(tables, kind));
    };
    initializeStandardRegisters({table(0), table(1), table(2), table(3)}, bitDepth,
                                imx253Tables(type) ? 1 : 0);
    // Written after the initial-value tables so that no table entry can replace it.
    if ((type == kImx287 || type == kImx273) && p.masterMode == 1)
        IMXRegisterReadModifyWriteUncached(kMasterModeTiming, kMasterModeTimingValue);
    return 0;
}

std::uint32_t IMX253UpdateScalingAndWindow(void) {
    const SensorParameter& p = parameter();
    // Summing wins when both horizontal factors are set. Summing in both directions gives 48 | 2 =
    // 50, and the IMX287 adds its own bit 64 to whatever results.
    const std::uint32_t horizontal = p.binningHorizontalAtSensor == 2 ? kScalingHorizontalSum
                                     : p.extraHorizontalFactor == 2   ? kScalingHorizontalDiscard
                                                                      : 0;
    const std::uint32_t imx287 = p.sensorInfo.typeCode == kImx287 ? kScalingImx287 : 0;
    // The IMX392 delays travel as the callback, so they join the same burst as the window and
    // frame length they belong to.
    updateWindow(true, true, horizontal | verticalScaling(p) | imx287, imx392Timing);
    return fw::sensor::kNotImplemented;
}

std::uint32_t IMX253UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t flag) {
    // Refreshes the blank rows before the shared update runs, because lanes, depth or binning may
    // have changed since they were last computed.
    IMX253UpdateBlankRows(parameter().binningVerticalAtSensor);
    return IMX250UpdateDualCtrlMachine(value, flag);
}

std::uint32_t IMX253ReadInternalTemperature(void) {
    std::uint32_t raw = 0;
    double t = 0;
    // Writing 0 and then 1 produces a fresh rising edge on the latch bit for each reading. The
    // chain stops at the first failed access, and a failure or a raw value of 0 leaves the result
    // at 0.
    if (IMXRegisterWrite(kTemperatureLatch, 0) == 0 && IMXRegisterWrite(kTemperatureLatch, 1) == 0 &&
        IMXRegisterRead(kTemperature, &raw) == 0 && raw != 0)
        t = 246.312 - 0.304 * raw;
    // A raw value of 700 gives 33.512 and returns 34. The step through a signed integer lets a
    // temperature below zero survive as a bit pattern, which the caller has to read back as
    // signed.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(t + 0.5));
}

namespace {

// Every other row starts as a copy of this one, so a changed field here reaches all types that do
// not override it.
constexpr ImxMember kImx253Row = memberRow({.typeCode = kImx253,
                                            .sensorName = "IMX253",
                                            .familyInit = "IMX253Init",
                                            .vmaxBase = 3062,
                                            .sensorWidth = 4112,
                                            .sensorHeight = 3008,
                                            .blankRows = 54,
                                            .maxAreas = 8,
                                            .laneLimits = {{4, 20, 1000}, {8, 10, 3200}, {16, 10, 3350}}});

// Width, blank rows, areas and lane limits stay those of the IMX253 row unless the caller changes
// them afterwards.
constexpr ImxMember variant(std::uint16_t type, const char* name, std::uint32_t height, std::uint32_t vmaxBase) {
    ImxMember m = kImx253Row;
    m.typeCode = type;
    m.sensorName = name;
    m.sensorHeight = height;
    m.vmaxBase = vmaxBase;
    return m;
}
// The 12-bit types of the IMX253 tables: one area, 4 or 8 lanes.
constexpr ImxMember fixedVariant(std::uint16_t type, const char* name, std::uint32_t height,
                                 std::uint32_t vmaxBase) {
    ImxMember m = variant(type, name, height, vmaxBase);
    // The last controller bracket drops from 16 to 8 lanes, and the 16-lane limit is cleared below
    // to match.
    m.lanesByController[4] = 8;
    twelveBitsOneArea(m);
    m.laneLimits[0] = {4, 20, 1150};
    m.laneLimits[1] = {8, 10, 1150};
    m.laneLimits[2] = {};
    return m;
}
// The smaller sensors with tables of their own.
constexpr ImxMember smallVariant(std::uint16_t type, const char* name, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t vmaxBase, std::uint32_t vmaxBaseReduced, std::uint32_t areas,
                                 ImxLaneLimit four, ImxLaneLimit eight) {
    ImxMember m = variant(type, name, height, vmaxBase);
    m.sensorWidth = width;
    m.vmaxBaseReduced = vmaxBaseReduced;
    m.maxAreas = areas;
    m.blankRows = 42;
    m.lanesByController[4] = 8;
    m.laneLimits[0] = four;
    m.laneLimits[1] = eight;
    m.laneLimits[2] = {};
    return m;
}
constexpr ImxMember imx287Row() {
    ImxMember m = smallVariant(kImx287, "IMX287", 728, 544, 586, 0, 1, {4, 20, 5050}, {});
    // This sensor runs on 4 lanes with every controller, which is why its 8-lane limit is passed
    // empty.
    for (std::uint8_t& lanes : m.lanesByController)
        lanes = 4;
    return m;
}
constexpr ImxMember imx392Row() {
    ImxMember m = smallVariant(kImx392, "IMX392", 1936, 1216, 1252, 646, 2, {4, 20, 4300}, {8, 10, 4400});
    m.blankRows = 0;  // from GTWAIT and GSDLY
    return m;
}

// A new type needs more than a row: without a case in IMX253GetHMaxSetting it has no line length,
// and the trigger and blank row updates would pass it by.
constexpr ImxMember kMembers[] = {
    variant(kImx255, "IMX255", 2176, 2230),
    fixedVariant(kImx267, "IMX267", 2176, 2210),
    kImx253Row,
    imx287Row(),
    smallVariant(kImx273, "IMX273", 1456, 1088, 1130, 586, 2, {4, 20, 5100}, {8, 10, 5900}),
    fixedVariant(kImx304, "IMX304", 3008, 3042),
    fixedVariant(kImx253Fixed, "IMX253_", 3008, 3062),
    fixedVariant(kImx255Fixed, "IMX255_", 2176, 2230),
    imx392Row(),
};

bool binningType(std::uint16_t type) {
    return type == kImx255 || type == kImx253 || type == kImx273 || type == kImx392;
}

void setRecord(const ImxMember& m, SensorParameter& p) {
    const std::uint16_t type = m.typeCode;
    p.exposureStartDelayRows = 2;
    // The bases that IMX253GetReadoutDelayRows later adds its extra rows to.
    p.imxTiming.readoutDelayBaseRows = type == kImx267 || type == kImx304     ? 40
                                       : type == kImx287 || type == kImx273 ? 29
                                       : type == kImx392                    ? 14
                                                                            : 41;
    p.exposureTimeErrorNs = type == kImx392 ? 13730 : 14260;
    // Summing binning is offered on monochrome sensors alone; on a colour sensor neighbouring
    // pixels lie under different filters.
    if (binningType(type) && !colour()) {
        p.imxTiming.extraSkipRows = 1;
        p.imxTiming.extraSkipRowsScaled = 1;
        p.imxTiming.extraReadoutRows = 2;
        allowSummingBinning(p, false);
    }
    setCommonRecord(p);
    // These are the types with 3008 rows. Setting the count after the common record makes it the
    // one that holds.
    if (type == kImx253 || type == kImx304 || type == kImx253Fixed)
        p.maxDefectivePixelCount = 1536;
    // Cuts the 4112 columns of the large types to 4096 in colour; the smaller sensors are already
    // below the limit.
    if (colour() && p.sensorWidth > kColourWidthLimit)
        p.sensorWidth = kColourWidthLimit;
    // The IMX287 gets neither decimation nor binning, in line with its line length, which has no
    // halved variant.
    if (type != kImx287)
        allowDecimation(p);
}

void setCapabilities(const ImxMember& m) {
    setCommonCapabilities();
    offerReverse();
    // Types fixed at 12 bits have no depth to choose.
    if (m.adcBitDepth == 10)
        offerBitDepths();
}

// The row operations follow the lanes and the depth (the IMX392's GTWAIT and GSDLY).
void adjustForLanes(const ImxMember&, SensorParameter& p) {
    IMX253UpdateTriggerFallProhibitedPeriod();
    // For the IMX392 this replaces the 0 that its row carries.
    IMX253UpdateBlankRows(p.binningVerticalAtSensor);
}

void storeSlots(const ImxMember& m, SensorFunctions& t) {
    // The shared slots go in first so that the family's own functions below take precedence over
    // them.
    bindSharedSlots(t);
    t.sensorGetGAINDLYSetting = IMX253GetGAINDLYSetting;
    t.sensorGetGSDLYSetting = IMX253GetGSDLYSetting;
    t.sensorGetGTWAITSetting = IMX253GetGTWAITSetting;
    t.sensorGetHMaxSetting = IMX253GetHMaxSetting;
    t.sensorGetVMaxSetting = IMX253GetVMaxSetting;
    t.sensorGetReadoutDelayRows = IMX253GetReadoutDelayRows;
    t.sensorInitializeStandardRegisters = IMX253InitializeStandardRegisters;
    t.sensorUpdateScalingAndWindowInternal = IMX253UpdateScalingAndWindow;
    t.sensorUpdateDualCtrlMachine = IMX253UpdateDualCtrlMachine;
    t.sensorUpdateTriggerFallProhibitedPeriod = IMX253UpdateTriggerFallProhibitedPeriod;
    t.sensorUpdateBlankRows = IMX253UpdateBlankRows;
    if (imx253Tables(m.typeCode))
        t.sensorReadInternalTemperatureSensor = IMX253ReadInternalTemperature;
}

void epilogue(const ImxMember& m) {
    // Makes the first window update after this initialisation put the sensor back into single-area
    // operation, whatever mode was used before.
    forgetAreaMode();
    // Starting from 0 gives the read-only registers a defined value even if the read stores
    // nothing.
    std::uint32_t idOne = 0, idTwo = 0;
    IMX25xReadIdRegisters(&idOne, &idTwo);
    putReadOnly(cro::kImxSensorIdOne, idOne);
    putReadOnly(cro::kImxSensorIdTwo, idTwo);
    if (m.typeCode == kImx392)
        IMXRegisterWrite(kImx392Setup, kImx392SetupValue);
}

}  // namespace

// The span refers to a constant table with static lifetime, so callers may keep it.
std::span<const ImxMember> imx253Members() {
    return kMembers;
}

std::uint32_t IMX253Init(void) {
    return IMXFamilyInit("IMX253Init", {.setRecord = setRecord,
                                        .setCapabilities = setCapabilities,
                                        .adjustForLanes = adjustForLanes,
                                        .storeSlots = storeSlots,
                                        .epilogue = epilogue,
                                        .logExit = false});
}
