// The IMXv3 family driver: its member rows, the initialisation through the IMX family pattern, and the control
// operations (start-up registers, power sequence, master pin and mode, fast trigger, black level, gain and its
// zones, exposure zones, dual-ADC mode, sensor update, identification, temperature).

#include "firmware/sensors/ImxV3.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <span>
#include <utility>

#include "firmware/core/I2cDevices.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxDriverSupport.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxUpdate.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"

namespace fw::imxv3 {
// One instance serves the whole driver and is built on first use. setRecord resets it, so its
// shadow words are valid only after the start-up registers have been written again.
State& state() {
    static State s;
    return s;
}
}  // namespace fw::imxv3

namespace {

using namespace fw::imxv3;
using fw::imxdriver::acquisition;
using fw::imxdriver::applied;
using fw::imxdriver::capsBits;
using fw::imxdriver::parameter;
using fw::imxdriver::readOnly;
using fw::imxdriver::setApplied;
using fw::sensor::callSlot;
namespace cro = fw::sreg::cro;
namespace ifc = fw::sreg::ifc;
namespace ac = fw::sreg::ac;
namespace caps = fw::sreg::caps;

constexpr std::uint32_t kInputClockKHz = 74250, kSlowClockKHz = 54000;
constexpr std::int32_t kParameterDebugFlags = 8;
constexpr std::uint32_t kFactorTwo = 2;
constexpr std::uint32_t kGainMaxCode = 480;  // 48 dB in 0.1 dB
constexpr std::uint32_t kBlackLevelFieldMax = 4095;
// Divider values are thousandths of the maximum image height, so 500 puts the zone border in the
// middle.
constexpr std::uint32_t kZoneDividerDefault = 500;
constexpr std::uint8_t kIoExpanderAddress = 72;
constexpr std::uint32_t kPinExtraWithExpander = 6;
constexpr std::uint32_t kPinReset = 0x10, kPinPower = 0x40;
// The exposure value has to match kExposeTwoTimes of the common update, because IMXCommonSetExpose
// tests the same exposeMode field to decide whether the zone exposures count.
constexpr std::uint32_t kExposeModeMultiZone = 4, kGainModeMultiZone = 1;
constexpr std::uint32_t kCapsGroup184 = 184, kCapsGroup216 = 216, kCapsGroup476 = 476, kCapsGroup592 = 592,
                        kCapsGroup0 = 0;
constexpr std::uint32_t kCapsDualAdcMode = 27;

constexpr std::uint32_t kMasterDesc = imxDesc(0x020C, 0, 1), kMasterDescWide = imxDesc(0x0210, 0, 1);
constexpr std::uint32_t kLaneSelect = imxDesc(0x0B04, 0, 3);
constexpr std::uint32_t kPostResetA = imxDesc(0x1CD1, 3, 1), kPostResetB = imxDesc(0x1CD3, 1, 1);
constexpr std::uint32_t kBlackLevelWide = imxDesc(0x07B4, 0, 12), kBlackLevel = imxDesc(0x07C0, 0, 12);
constexpr std::uint32_t kGainZone0 = imxDesc(0x0714, 0, 9), kGainZone1 = imxDesc(0x0716, 0, 9);
constexpr std::uint32_t kBlackMode = imxDesc(0x0720, 0, 8), kBlackAuto = imxDesc(0x0740, 0, 8);
// The zone enable and the zone index share register 0x0703. Both must go through the same shadow
// word, s.reg0703, or writing one field could restore an old value of the other.
constexpr std::uint32_t kGainMultiZone = imxDesc(0x0703, 0, 1), kGainZoneIndex = imxDesc(0x0703, 4, 3);
constexpr std::uint32_t kExposureZones = imxDesc(0x0600, 1, 2), kExposureZoneDivider = imxDesc(0x0450, 0, 3);
constexpr std::uint32_t kLowLightOff = imxDesc(0x0710, 0, 1);
// Fast trigger is bit 1 and the dual-ADC value bits 2 to 9 of the same register, so these two also
// share one shadow, s.reg0430.
constexpr std::uint32_t kFastTrigger = imxDesc(0x0430, 1, 1), kDualAdcValue = imxDesc(0x0430, 2, 8);
constexpr std::uint32_t kDualAdc = imxDesc(0x0400, 0, 2), kDualAdcGain = imxDesc(0x0704, 0, 8),
                        kDualAdcBlack = imxDesc(0x07A0, 4, 3);
constexpr std::uint32_t kTemperatureLatch = imxDesc(0x0788, 0, 1), kTemperature = imxDesc(0x0690, 0, 12);

std::uint16_t type() {
    return parameter().sensorInfo.typeCode;
}
bool among(std::uint16_t t, std::initializer_list<std::uint16_t> types) {
    return std::find(types.begin(), types.end(), t) != types.end();
}
// The types whose black level and master bit sit at the wide sensors' addresses.
bool wideSensor(std::uint16_t t) {
    return among(t, {kImx342, kImx367, kImx387});
}
bool postResetPair(std::uint16_t t) {
    return t == kImx992 || t == kImx993;
}
bool multiZoneExposure(std::uint16_t t) {
    return among(t, {kImx420, kImx428, kImx425, kImx432});
}
bool multiZoneGain(std::uint16_t t) {
    return among(t, {kImx420, kImx425, kImx342, kImx367, kImx387});
}
// The gain words lie one after another, four bytes each, so selector 2 is found 8 bytes behind the
// first.
std::uint32_t gainWord(std::uint32_t selector) {
    return acquisition(ac::kGainWords + 4 * selector);
}
void putWord(void* SensorCtrlStruct::*segment, std::uint32_t offset, std::uint32_t value) {
    fw::imxdriver::put(segment, offset, value);
}
void writePins(std::uint32_t pins, std::uint32_t extra) {
    fw::imx::controllerWrite(fw::imx::kPinState, pins | extra);
}

// Slot adapters: the slots pass values where the operations take the pins themselves.
std::uint32_t powerSequenceSlot(std::uint32_t, std::uint32_t) {
    return IMXv3DoPowerSequence(&cfg_pin_state, &g_IMXPinExtraBits);
}
std::uint32_t masterbitSlot(std::uint32_t, std::uint32_t, std::uint32_t slave) {
    return IMXv3SetMasterbit(&cfg_pin_state, &g_IMXPinExtraBits, slave);
}
// The plain gain slot carries no selector. Selector 0 is used, and IMXv3SetGain sends anything but
// the zone 1 selector to the first gain register.
std::uint32_t gainSlot(std::uint32_t gain) {
    return IMXv3SetGain(0, gain, acquisition(ac::kGainAuto));
}
std::uint32_t autoGainSlot(std::uint32_t selector, std::uint32_t gain, std::uint32_t gainAuto, void*) {
    return IMXv3SetGain(selector, gain, gainAuto);
}
std::uint32_t blackLevelSlot(std::uint32_t level) {
    return IMXv3SetBlackLevel(0, level, acquisition(ac::kBlackLevelAuto));
}

// The gain-zone update of the sensor update and the gain mode.
void updateGainZones() {
    SensorParameter& p = parameter();
    State& s = state();
    const std::uint32_t areaMode = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kMultiAreaMode);
    const std::uint32_t gainMode = acquisition(ac::kGainMode);
    const bool dividerChanged = acquisition(ac::kGainHorizontalZoneDivider) != applied(ac::kGainHorizontalZoneDivider);
    const bool modeChanged = gainMode != applied(ac::kGainMode);
    const std::uint32_t gainAuto = acquisition(ac::kGainAuto);
    const auto setGain = [gainAuto](std::uint32_t selector) {
        IMXv3SetGain(selector, gainWord(selector), gainAuto);
    };
    if (areaMode == 1 || areaMode == 2) {
        // Nothing structural has changed here, but the areas may have moved. The index is
        // therefore computed again, and written only if it differs from the one last applied.
        if (!dividerChanged && !modeChanged && p.rowValues[0] == areaMode) {
            if (gainMode == kGainModeMultiZone) {
                const std::uint32_t z = IMXv3GetGainZoneIndex();
                if (z != s.appliedGainZone) {
                    IMXRegisterReadModifyWriteCached(kGainZoneIndex, z, &s.reg0703, 3);
                    s.appliedGainZone = z;
                }
            }
        } else {
            if (gainMode != kGainModeMultiZone) {
                // Index and enable are both cleared when zones are not wanted, so no old index is
                // left in the register for the next time zones are enabled.
                IMXRegisterReadModifyWriteCached(kGainZoneIndex, 0, &s.reg0703, 3);
                IMXRegisterReadModifyWriteCached(kGainMultiZone, 0, &s.reg0703, 3);
                setGain(0);
            } else {
                const std::uint32_t z = IMXv3GetGainZoneIndex();
                IMXRegisterReadModifyWriteCached(kGainMultiZone, 1, &s.reg0703, 3);
                IMXRegisterReadModifyWriteCached(kGainZoneIndex, z, &s.reg0703, 3);
                // Both zone gains are written because the zone 1 register may hold a value from an
                // earlier use.
                setGain(ac::kGainSelectorZone0);
                setGain(ac::kGainSelectorZone1);
                s.appliedGainZone = z;
            }
            setApplied(ac::kGainHorizontalZoneDivider, acquisition(ac::kGainHorizontalZoneDivider));
            setApplied(ac::kGainMode, gainMode);
        }
        // The rebuild above records the divider and the mode but not the gain words. A word that
        // changed in the same pass is therefore sent here once more and then recorded.
        if (gainMode != kGainModeMultiZone) {
            if (gainWord(0) != applied(ac::kGainWords)) {
                setGain(0);
                setApplied(ac::kGainWords, gainWord(0));
            }
        } else {
            for (std::uint32_t selector : {ac::kGainSelectorZone0, ac::kGainSelectorZone1}) {
                const std::uint32_t at = ac::kGainWords + 4 * selector;
                if (gainWord(selector) != applied(at)) {
                    setGain(selector);
                    setApplied(at, gainWord(selector));
                }
            }
        }
        return;
    }
    // Without areas there is nothing to do unless the area mode or the gain mode changed. Leaving
    // this early keeps the zone registers from being rewritten on each sensor update.
    if (p.rowValues[0] == areaMode && !modeChanged)
        return;
    IMXRegisterReadModifyWriteCached(kGainZoneIndex, 0, &s.reg0703, 3);
    IMXRegisterReadModifyWriteCached(kGainMultiZone, 0, &s.reg0703, 3);
    setGain(0);
    setApplied(ac::kGainMode, gainMode);
}

// The member rows: geometry, lanes by controller lanes, limits by lanes.
constexpr ImxMember row(std::uint16_t t, const char* name, std::uint32_t width, std::uint32_t height,
                        std::uint32_t blackRows, std::uint32_t standbyMs, std::uint8_t lanesFrom8,
                        std::uint8_t lanesBelow8, std::uint32_t rate4, std::uint32_t rate8, std::uint32_t depth,
                        std::uint32_t areas, std::uint32_t heightIncrement) {
    ImxMember m;
    m.typeCode = t;
    m.sensorName = name;
    m.familyInit = "IMXv3Init";
    m.accessType = kImxAccessChip;
    // Bracket 0 gets the lane count for controllers with fewer than eight lanes, and the remaining
    // brackets share the other count.
    m.lanesByController[0] = lanesBelow8;
    for (std::size_t b = 1; b < kImxLaneBrackets; ++b)
        m.lanesByController[b] = lanesFrom8;
    m.sensorWidth = width;
    m.sensorHeight = height;
    m.widthMin = 264;
    // The smallest height equals one height step, for example 16 rows on the IMX432 and 4 on the
    // IMX992.
    m.heightMin = heightIncrement;
    m.heightIncrement = heightIncrement;
    m.widthIncrement = 8;
    m.blackRows = blackRows;
    m.adcBitDepth = depth;
    m.inputClockKHz = kInputClockKHz;
    // 3 is the setting that IMXCommonRequestedBitDepth turns into 12 bits. The 10-bit types get 0,
    // which leaves the choice to its later rules such as the pixel format.
    m.digitizationBitDepth = depth == 12 ? 3 : 0;
    m.maxAreas = areas;
    m.standbyReleaseWaitMs = standbyMs;
    // A type with two lane counts gets two limits: the IMX425 has 2600 at 4 lanes and 3800 at 8.
    // With equal counts there is one entry, taken from the 8-lane rate if the count is 8 and from
    // the 4-lane rate otherwise.
    m.laneLimits[0] = {lanesBelow8, 10, lanesBelow8 == 8 ? rate8 : rate4};
    if (lanesFrom8 != lanesBelow8)
        m.laneLimits[1] = {lanesFrom8, 10, rate8};
    return m;
}

// One row per supported type. A new type also needs an entry in kTypeValues and a place in the
// type tests of this driver, such as the one in IMXv3UpdateTriggerFallProhibitedPeriod.
constexpr ImxMember kMembers[] = {
    row(kImx420, "IMX420", 3216, 2208, 25, 30, 8, 4, 700, 2300, 10, 8, 8),
    row(kImx428, "IMX428", 3216, 2208, 17, 30, 8, 4, 1700, 2150, 12, 1, 8),
    row(kImx425, "IMX425", 1600, 1104, 32, 30, 8, 4, 2600, 3800, 10, 8, 8),
    row(kImx432, "IMX432", 1600, 1104, 33, 30, 4, 4, 1350, 1350, 12, 1, 16),
    row(kImx342, "IMX342", 6480, 4856, 11, 50, 8, 4, 123456, 1400, 10, 8, 8),
    row(kImx430, "IMX430", 1632, 1248, 17, 30, 4, 4, 2850, 2850, 12, 1, 8),
    row(kImx367, "IMX367", 4432, 4432, 11, 50, 8, 4, 123456, 1850, 10, 8, 8),
    row(kImx387, "IMX387", 5472, 3080, 11, 50, 8, 4, 123456, 1850, 10, 8, 8),
    row(kImx990, "IMX990", 1296, 1032, 21, 50, 4, 4, 3000, 3000, 10, 8, 8),
    row(kImx992, "IMX992", 2592, 2056, 25, 50, 8, 8, 3000, 3000, 10, 8, 4),
    row(kImx993, "IMX993", 2080, 1544, 25, 50, 8, 8, 1234, 1234, 10, 8, 4),
};

struct TypeValues {
    std::uint16_t type;
    std::uint16_t readoutDelayBaseRows;
    std::uint32_t exposureTimeErrorNs;
};
// setRecord searches this table by type. A type without an entry would keep whatever delay and
// exposure error the parameter record already holds.
constexpr TypeValues kTypeValues[] = {{kImx420, 16, 4997}, {kImx428, 10, 4997}, {kImx425, 24, 4997},
                                      {kImx432, 13, 4997}, {kImx342, 7, 30060},  {kImx430, 17, 4997},
                                      {kImx367, 7, 30060}, {kImx387, 7, 30060},  {kImx990, 10, 7372},
                                      {kImx992, 45, 7372}, {kImx993, 45, 7372}};

void setRecord(const ImxMember& m, SensorParameter& p) {
    State& s = state();
    // Clears shadow words and the remembered gain zone left from an earlier initialisation. It has
    // to come before the assignments below, which would otherwise be wiped out again.
    s = State{};
    const std::uint16_t t = m.typeCode;
    for (const TypeValues& v : kTypeValues)
        if (v.type == t) {
            p.imxTiming.readoutDelayBaseRows = v.readoutDelayBaseRows;
            p.exposureTimeErrorNs = v.exposureTimeErrorNs;
        }
    // Chosen once here and used by both the start-up registers and IMXv3SetMasterMode, so the two
    // cannot address different master registers.
    s.masterModeDesc = wideSensor(t) ? kMasterDescWide : kMasterDesc;
    if (t == kImx990) {
        p.exposureOverlapsReadout = 0;
        s.heightTimesDecimation = 1;
    }
    if (postResetPair(t)) {
        p.invertReverse = 1;
        p.columnStartOffset = 96;
    }
    p.imxTiming.readoutMode = 1;
    p.burstAsFrameStart = p.noTriggerWidthSuspend = 1;
    p.registerAccessForDebugging = p.sensorIdAccessForDebugging = 1;
    // Other types keep the limit already in the record.
    if (t == kImx420 || t == kImx428)
        p.maxDefectivePixelCount = 1536;
    const bool highRatios = wideSensor(t);
    p.defaultBalanceRatios[0] = highRatios ? 1680 : 1600;
    p.defaultBalanceRatios[1] = highRatios ? 2670 : 2540;
    p.ipguDestination2 = 7;
    // Discarding decimation 2:1 (vertical only on the IMX990); the monochrome sensors also sum and average.
    if (t == kImx990) {
        p.scalingCapabilityMasks[7] |= kFactorTwo;
    } else if (t != kImx425 && t != kImx432) {
        for (std::uint32_t mask : {6u, 7u, 8u})
            p.scalingCapabilityMasks[mask] |= kFactorTwo;
        // The first four masks are opened only for monochrome sensors, and not for the IMX992 and
        // IMX993 even though those pass the outer test.
        if (p.sensorInfo.colorMode == 0 && !postResetPair(t))
            for (std::uint32_t mask : {0u, 1u, 2u, 3u})
                p.scalingCapabilityMasks[mask] |= kFactorTwo;
    }
    p.sequencerSupported = 1;
    p.sequencerScalingSupported = 0;
}

void setCapabilities(const ImxMember& m) {
    const std::uint16_t t = m.typeCode;
    // A low-light word of 1 makes IMXv3InitializeStandardRegisters write 0 to kLowLightOff,
    // because that register bit has the opposite sense.
    putWord(&SensorCtrlStruct::acRw, ac::kLowLight, 1);
    putWord(&SensorCtrlStruct::acRw, ac::kGainHorizontalZoneDivider, kZoneDividerDefault);
    if (postResetPair(t)) {
        capsBits(caps::kAnalogFeatures, {16}, true);
        capsBits(kCapsGroup592, {0, 1}, true);
    }
    capsBits(caps::kAnalogFeatures, {15}, true);
    capsBits(caps::kBlackLevelAuto, {0, 2}, true);
    capsBits(caps::kExposureMode, {1}, true);
    if (multiZoneExposure(t)) {
        capsBits(caps::kExposureMode, {2}, true);
        capsBits(kCapsGroup184, {0, 1}, true);
        capsBits(kCapsGroup0, {2, 3}, true);
        // Both zones start from the current common exposure, so switching to the multi-zone mode
        // does not change the exposure until a zone is set.
        const std::uint32_t exposure = acquisition(ac::kExposureTime);
        putWord(&SensorCtrlStruct::acRw, ac::kExposureTimeZone1, exposure);
        putWord(&SensorCtrlStruct::acRw, ac::kExposureTimeZone0, exposure);
        putWord(&SensorCtrlStruct::acRw, ac::kExposureHorizontalZoneDivider, kZoneDividerDefault);
    }
    putWord(&SensorCtrlStruct::commonReadOnly, cro::kColorFilterB, 3);
    putWord(&SensorCtrlStruct::commonReadOnly, cro::kReverseXLock, 1);
    capsBits(caps::kImageFormat, {caps::kReverseXBit, caps::kReverseYBit}, true);
    if (multiZoneGain(t)) {
        capsBits(caps::kAnalogFeatures, {14}, true);
        capsBits(kCapsGroup216, {15, 16}, true);
        capsBits(kCapsGroup476, {0}, true);
    }
    capsBits(caps::kClockFrequencies, {23}, true);  // kHz_74250
    if (GetAdditionalSystemParameter(kParameterDebugFlags) != 0)
        capsBits(caps::kClockFrequencies, {12, 23}, true);  // kHz_37120
    capsBits(caps::kFrameBurstActive, {fw::sreg::trig::kFrameBurstActive}, true);
    // Only the 10-bit types offer a choice of depth. In IMXCommonRequestedBitDepth the settings 2
    // and 3 mean 10 and 12 bits and 0 leaves the decision to the pixel format; the 8-bit setting 1
    // is not enabled here.
    if (m.adcBitDepth == 10) {
        capsBits(caps::kImageFormat, {caps::kDigitizationBit}, true);
        capsBits(caps::kDigitizationBitDepth, {0, 2, 3}, true);
    }
}

// The row operations follow the lanes and the depth.
void adjustForLanes(const ImxMember&, SensorParameter& p) {
    IMXv3UpdateTriggerFallProhibitedPeriod();
    IMXv3UpdateBlankRows(p.binningVerticalAtSensor);
    // No area mode equals the unset value, so the next updateGainZones takes its full path and
    // writes the zone registers anew.
    p.rowValues[0] = kSensorUnset;
}

void storeSlots(const ImxMember& m, SensorFunctions& t) {
    t.sensorCalculateMaxFPS = IMXCommonCalculateMaxFPS;
    t.sensorCtrlSetDynRegistersInternal = fw::imxdriver::dynamicRegisters;
    t.sensorForceExposureEnd = IMXCommonForceExposureEnd;
    t.sensorGetBlackOrBlankRows = IMXv3GetBlackOrBlankRows;
    // The gain delay slot deliberately shares the getter of the GTWAIT slot, so a change to
    // IMXv3GetGTWAITSetting affects both.
    t.sensorGetGAINDLYSetting = IMXv3GetGTWAITSetting;
    t.sensorGetGSDLYSetting = IMXv3GetGSDLYSetting;
    t.sensorGetGTWAITSetting = IMXv3GetGTWAITSetting;
    t.sensorGetHMaxSetting = IMXv3GetHMaxSetting;
    t.sensorGetVMaxSetting = IMXv3GetVMaxSetting;
    t.sensorGetReadoutDelayRows = IMXv3GetReadoutDelayRows;
    t.sensorGetSensorExposureStartDelay = IMXv3GetSensorExposureStartDelay;
    t.sensorInitializeStandardRegisters = IMXv3InitializeStandardRegisters;
    t.sensorRewriteDualCtrlMachineTiming = IMXCommonSCDMRewriteTiming;
    t.sensorSetAllGains = IMXCommonSetAllGains;
    t.sensorSetAutoGainInternal = autoGainSlot;
    t.sensorSetGain = gainSlot;
    t.sensorSetAutoExposeInternal = IMXCommonSetExpose;
    t.sensorSetExpose = IMXCommonSetExpose;
    t.sensorSetBlackLevel = blackLevelSlot;
    SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
    auto* store = c ? static_cast<CapsStore*>(c->capabilityStore) : nullptr;
    // The capability bit is tested while the slots are being stored, so it has to be set before
    // this point. Setting it later does not install the dual-ADC slot.
    if (store && CAPS_ReadBit(store, caps::kImageFormat, kCapsDualAdcMode) == 1)
        t.sensorSetDualAdcMode = IMXv3SetDualAdcMode;
    t.sensorSetGainMode = IMXv3SetGainMode;
    t.sensorSetExposeMode = IMXv3SetExposeMode;
    t.sensorSetPixelClock = IMXCommonSetClock;
    t.sensorReadInternalInfo = IMXv3ReadIdRegisters;
    t.sensorUndoForceExposureEnd = IMXCommonUndoForceExposureEnd;
    t.sensorUpdateScalingAndWindowInternal = IMXv3UpdateScalingAndWindow;
    t.sensorUpdateHeightInternal = IMXv3UpdateHeight;
    t.sensorUpdateDualCtrlMachine = IMXv3UpdateDualCtrlMachine;
    t.sensorUpdateSensor = IMXv3UpdateSensor;
    t.sensorUpdateTriggerFallProhibitedPeriod = IMXv3UpdateTriggerFallProhibitedPeriod;
    t.sensorUpdateBlankRows = IMXv3UpdateBlankRows;
    t.sensorReadInternalTemperatureSensor = IMXv3ReadInternalTemperature;
    t.sensorUpdateTimingSM2 = IMXCommonUpdateGlobalShutterTimingSM2;
    t.sensorSetFastTriggerMode = IMXv3SetFastTriggerMode;
    t.sensorSetMasterbit = masterbitSlot;
    t.sensorSetMasterMode = IMXv3SetMasterMode;
    t.sensorDoPowerSequence = powerSequenceSlot;
    if (postResetPair(m.typeCode))
        t.sensorSetPostResetRegisters = IMXv3SetPostResetRegisters;
}

}  // namespace

// Writes the type's tables first and the individual registers afterwards, so that a register
// present in both ends with the value given here. The cached writes at the end also give the
// shadow words their starting contents, on which the later mode changes build.
std::uint32_t IMXv3InitializeStandardRegisters(std::uint32_t bitDepth) {
    SensorParameter& p = parameter();
    State& s = state();
    const std::uint16_t t = type();
    const auto table = [t](std::uint32_t kind) { return static_cast<const ImxInitEntry*>(SensorLoadInitValue(t, kind)); };
    IMXRegisterInitializationLoop(table(0), table(1), table(2), table(3), bitDepth);
    IMXRegisterReadModifyWriteUncached(kLaneSelect, p.lvdsLanes == 8 ? 0 : 2);
    const std::uint32_t clockKHz = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDeviceClockFrequency);
    // The two clocks select different registers of a pair. 74250 kHz gives 0x52 and 0x20, 54000
    // kHz gives 0x50 and 0x16, and any other clock gives 0x50 and 0x20.
    const bool c74 = clockKHz == kInputClockKHz, c54 = clockKHz == kSlowClockKHz;
    const auto write8 = [](std::uint32_t address, std::uint32_t value) {
        IMXRegisterWrite(imxDesc(address, 0, 8), value);
    };
    if (wideSensor(t)) {
        write8(0x041C, c74 ? 0x52 : 0x50);
        write8(0x041D, c54 ? 0x16 : 0x20);
    }
    write8(0x0420, c74 ? 0x52 : 0x50);
    write8(0x0421, c54 ? 0x16 : 0x20);
    if (postResetPair(t)) {
        // These two types take 0x56 at any clock; only the second register depends on it, with
        // 0x58 at 54000 kHz and 0x40 otherwise.
        write8(0x0424, 0x56);
        write8(0x0425, c54 ? 0x58 : 0x40);
    } else {
        write8(0x0424, c74 ? 0x52 : 0x50);
        write8(0x0425, c54 ? 0x16 : 0x20);
    }
    IMXRegisterReadModifyWriteUncached(imxDesc(0x02DC, 0, 2), 0);
    write8(0x0426, 0x83);
    for (const auto& [address, value] : {std::pair<std::uint32_t, std::uint32_t>{0x0B34, 0xAA},
                                         {0x0B36, 0xBB},
                                         {0x0B38, 0xCC},
                                         {0x0B3A, 0xDD}}) {
        write8(address, value);
        // The register after each of the four addresses has its lowest bit cleared, for example
        // 0x0B35 after 0x0B34.
        IMXRegisterReadModifyWriteUncached(imxDesc(address + 1, 0, 1), 0);
    }
    write8(0x0B24, 0xFF);
    write8(0x0B25, 0x3D);
    write8(0x0B26, 7);
    IMXRegisterReadModifyWriteUncached(imxDesc(0x0B20, 0, 1), 0);
    IMXRegisterReadModifyWriteUncached(imxDesc(0x0B21, 0, 2), 0);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0600, 0, 1), 1, &s.reg0600, 4);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0304, 0, 8), 3, &s.reg0304, 2);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0305, 0, 8), 0, &s.reg0305, 2);
    IMXRegisterReadModifyWriteCached(kBlackMode, 0, &s.reg0720, 1);
    IMXRegisterReadModifyWriteCached(kBlackAuto, 0, &s.reg0740, 1);
    IMXRegisterReadModifyWriteCached(kDualAdc, 0, &s.reg0400, 1);
    // The ten bits cover both the fast trigger bit and the dual-ADC value, so the two features
    // start from zero with one write.
    IMXRegisterReadModifyWriteCached(imxDesc(0x0430, 0, 10), 0, &s.reg0430, 1);
    IMXRegisterReadModifyWriteCached(imxDesc(0x07A0, 0, 3), 0, &s.reg07A0, 4);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0703, 0, 8), 0, &s.reg0703, 1);
    IMXRegisterReadModifyWriteCached(imxDesc(0x0300, 1, 1), 0, &s.reg0300, 1);
    IMXRegisterReadModifyWriteCached(s.masterModeDesc, 0, &s.master, 1);
    // The register bit switches low light off, so it is the inverse of the requested word.
    // IMXv3UpdateSensor uses the same inversion for later changes.
    IMXRegisterReadModifyWriteCached(kLowLightOff, acquisition(ac::kLowLight) == 0 ? 1 : 0, &s.reg0710, 4);
    return 0;
}

// Power-cycles the IMX992 and IMX993. For other types, or with a missing pointer, it returns 0
// without touching a pin. The reset pin goes low before the power pin and rises again after it, so
// the sensor is held in reset while its supply changes.
std::uint32_t IMXv3DoPowerSequence(std::uint32_t* pinState, std::uint32_t* pinExtra) {
    if (!postResetPair(type()) || !pinState || !pinExtra)
        return 0;
    // This pair of values equals IMXv3SetPostResetRegisters(0). The sequence ends with the
    // opposite pair, which equals a call with 1.
    IMXRegisterReadModifyWriteUncached(kPostResetA, 0);
    IMXRegisterReadModifyWriteUncached(kPostResetB, 1);
    osSleep(4);
    *pinState &= ~kPinReset;
    writePins(*pinState, *pinExtra);
    osSleep(1);
    *pinState &= ~kPinPower;
    writePins(*pinState, *pinExtra);
    // The longest wait lies between power off and power on, and the next one lets the supply
    // settle before reset is released.
    osSleep(400);
    *pinState |= kPinPower;
    writePins(*pinState, *pinExtra);
    osSleep(60);
    *pinState |= kPinReset;
    writePins(*pinState, *pinExtra);
    osSleep(1);
    osSleep(1);
    IMXRegisterReadModifyWriteUncached(kPostResetA, 1);
    IMXRegisterReadModifyWriteUncached(kPostResetB, 0);
    return 0;
}

std::uint32_t IMXv3SetPostResetRegisters(std::uint32_t flag) {
    IMXRegisterReadModifyWriteUncached(kPostResetA, flag == 1 ? 1 : 0);
    return IMXRegisterReadModifyWriteUncached(kPostResetB, flag == 1 ? 0 : 1);
}

std::uint32_t IMXv3SetMasterbit(std::uint32_t* pinState, std::uint32_t* pinExtra, std::uint32_t slave) {
    // Both words are needed: the first is changed in place and the second is merged into the
    // output.
    if (!pinState || !pinExtra)
        return fw::sensor::kNotImplemented;
    *pinState |= fw::imx::kPinMaster;
    if (slave == 0)
        *pinState &= ~fw::imx::kPinMaster;
    writePins(*pinState, *pinExtra);
    // The expander is used only when the extra bits equal 6 exactly. Any other combination ends
    // here with success after the pins have been written.
    if (*pinExtra != kPinExtraWithExpander)
        return 0;
    std::uint8_t port = 0;
    // A failed read ends the call with its status before anything is written to the expander. The
    // controller pins have already changed by then.
    if (const std::int32_t status = sensorI2cIoExpanderRead(kIoExpanderAddress, 0, &port, 1); status != 0)
        return static_cast<std::uint32_t>(status);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\ti2c port expander current port state: 0x%x\n", "IMXv3SetMasterbit", __LINE__,
           static_cast<unsigned>(port));
    // Bit 0 follows the slave flag. The port is read first so that its other seven bits go back
    // unchanged.
    port = static_cast<std::uint8_t>(slave ? port | 1 : port & ~1);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\ti2c port expander set port state to : 0x%x\n", "IMXv3SetMasterbit", __LINE__,
           static_cast<unsigned>(port));
    return static_cast<std::uint32_t>(sensorI2cIoExpanderWrite(kIoExpanderAddress, 0, &port, 1));
}

std::uint32_t IMXv3SetMasterMode(std::uint32_t master) {
    State& s = state();
    // The bit has the opposite sense of the argument: 1 writes 0, and any other value writes 1.
    return IMXRegisterReadModifyWriteCached(s.masterModeDesc, master == 1 ? 0 : 1, &s.master, 3);
}

std::uint32_t IMXv3SetFastTriggerMode(std::uint32_t flag) {
    // A flag above 1 would not fit the one-bit field. It is ignored and reported as success.
    if (flag > 1)
        return 0;
    return IMXRegisterReadModifyWriteCached(kFastTrigger, flag, &state().reg0430, 3);
}

std::uint32_t IMXv3SetBlackLevel(std::uint32_t, std::uint32_t blackLevel, std::uint32_t blackLevelAuto) {
    State& s = state();
    const std::uint32_t value = fw::imxdriver::blackLevelCode(blackLevel, kBlackLevelFieldMax);
    IMXRegisterWrite(wideSensor(type()) ? kBlackLevelWide : kBlackLevel, value);
    // The mode and automatic registers are switched together: 16 and 1 with the automatic flag, 31
    // and 0 without it. Both go through shadows that start-up has set to 0.
    IMXRegisterReadModifyWriteCached(kBlackMode, blackLevelAuto ? 16 : 31, &s.reg0720, 3);
    IMXRegisterReadModifyWriteCached(kBlackAuto, blackLevelAuto ? 1 : 0, &s.reg0740, 3);
    FW_DBG(fw::dbg::kSensor, "-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMXv3SetBlackLevel",
           static_cast<int>(blackLevel), static_cast<unsigned>(value));
    return 0;
}

std::uint32_t IMXv3SetGain(std::uint32_t selector, std::uint32_t gain, std::uint32_t) {
    // Formed in 64 bits: a raw word near the top of the range must still give the highest code, a negative
    // one the lowest.
    const auto scale = static_cast<std::int64_t>(readOnly(cro::kGainScale));
    const std::int64_t tenths = scale > 0 ? std::int64_t{static_cast<std::int32_t>(gain)} * 10 / scale : 0;
    // The code counts tenths of a decibel. A gain of 365 at a scale of 10 gives 365, while 600 at
    // that scale is cut to 480. A scale of zero or less gives code 0.
    const auto value = static_cast<std::uint32_t>(std::clamp<std::int64_t>(tenths, 0, kGainMaxCode));
    IMXRegisterWrite(selector == ac::kGainSelectorZone1 ? kGainZone1 : kGainZone0, value);
    return 0;
}

// The argument is not used. updateGainZones reads the requested mode from the register space, so
// the new mode must be stored there before this call.
std::uint32_t IMXv3SetGainMode(std::uint32_t) {
    parameter().updateFlags = 3;
    updateGainZones();
    return fw::sensor::kNotImplemented;
}

std::uint32_t IMXv3SetExposureZoneDivider(std::uint32_t divider) {
    static constexpr std::uint32_t kDividers[] = {1000, 875, 750, 625, 500, 375, 250, 125};
    // The code is the position in the table: 1000 gives 0, 500 gives 4 and 125 gives 7. A divider
    // that is not listed writes nothing and still returns 0.
    for (std::uint32_t code = 0; code < std::size(kDividers); ++code)
        if (kDividers[code] == divider)
            return IMXRegisterWrite(kExposureZoneDivider, code);
    return 0;
}

std::uint32_t IMXv3SetExposeMode(std::uint32_t mode) {
    SensorParameter& p = parameter();
    State& s = state();
    FW_DBG(fw::dbg::kSensor, "+%s mode = %d\n", "IMXv3SetExposeMode", static_cast<int>(mode));
    // The mode is stored first because IMXCommonSetExpose chooses between the single exposure and
    // the longer zone exposure by this field. In the other order the exposure would be computed
    // for the old mode.
    p.exposeMode = mode;
    callSlot(&SensorFunctions::sensorSetExpose, acquisition(ac::kExposureTime));
    p.updateFlags = 3;
    if (mode == kExposeModeMultiZone) {
        IMXRegisterReadModifyWriteCached(kExposureZones, 2, &s.reg0600, 3);
        IMXv3SetExposureZoneDivider(acquisition(ac::kExposureHorizontalZoneDivider));
    } else {
        // The divider register keeps its value when zones are switched off; it is written again on
        // the next change to the multi-zone mode.
        IMXRegisterReadModifyWriteCached(kExposureZones, 0, &s.reg0600, 3);
    }
    FW_DBG(fw::dbg::kSensor, "-%s\n", "IMXv3SetExposeMode");
    return fw::sensor::kNotImplemented;
}

// Takes the mode from the register space and not from its argument, then switches the converter
// mode, its gain, its value field and its black setting together.
std::uint32_t IMXv3SetDualAdcMode(std::uint32_t) {
    SensorParameter& p = parameter();
    State& s = state();
    const bool on = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDualAdcMode) == 1;
    IMXRegisterReadModifyWriteCached(kDualAdc, on ? 2 : 0, &s.reg0400, 3);
    IMXRegisterWrite(kDualAdcGain, on ? 120 : 240);
    // The IMX425 uses 24 whether the mode is on or off. The other types use 12 when it is on and
    // 16 when it is off.
    IMXRegisterReadModifyWriteCached(kDualAdcValue, type() == kImx425 ? 24 : on ? 12 : 16, &s.reg0430, 3);
    IMXRegisterReadModifyWriteCached(kDualAdcBlack, on ? 7 : 0, &s.reg07A0, 3);
    p.imxTiming.readoutSubMode = on ? 1 : 0;
    if (std::uint8_t* format = sensorGetActImageFormatCtrl()) {
        const std::uint32_t unset = kSensorUnset;
        // The applied height is set to the unset value so that the next comparison sees a changed
        // height and the window is worked out again for the new readout.
        std::memcpy(format + fw::reg::ifc::kHeight, &unset, 4);
    }
    p.updateFlags = 3;
    return 0;
}

// Picks the area whose last row lies nearest to the zone border from above in the image, and if
// there is none, the first one ending beyond it. With a height of 2208 and divider 500 the border
// is row 1104, so of areas ending at 600, 1000 and 1500 the one ending at 1000 is chosen.
std::uint32_t IMXv3GetGainZoneIndex(void) {
    const SensorParameter& p = parameter();
    const auto heightMax = static_cast<std::int64_t>(readOnly(cro::kHeightMax));
    const std::int64_t threshold =
        heightMax * std::int64_t{static_cast<std::int32_t>(acquisition(ac::kGainHorizontalZoneDivider))} / 1000;
    // At most eight areas are examined, even if the type's limit were set higher.
    const std::uint32_t count = std::min<std::uint32_t>(8, p.maxAreas);
    std::int64_t below = 0;
    std::uint32_t index = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const SensorArea& a = p.verticalAreas[k];
        // The strict comparison lets the lower index win when two areas end on the same row, and
        // it skips an area whose last row is 0.
        if (a.inUse && std::int64_t{a.last} <= threshold && std::int64_t{a.last} > below) {
            below = a.last;
            index = k;
        }
    }
    if (below >= 1)
        return index;
    // The search starts one above the maximum height so that an area ending on the very last row
    // still qualifies. If no area is in use, index 0 is returned.
    std::int64_t above = heightMax + 1;
    for (std::uint32_t k = 0; k < count; ++k) {
        const SensorArea& a = p.verticalAreas[k];
        if (a.inUse && std::int64_t{a.last} > threshold && std::int64_t{a.last} < above) {
            above = a.last;
            index = k;
        }
    }
    return index;
}

// Handles the family's own registers first and then hands over to IMXCommonUpdate, whose result it
// returns. The dual-ADC change comes before the common part because it alters the readout submode
// and the applied height.
std::uint32_t IMXv3UpdateSensor(void) {
    State& s = state();
    const std::uint32_t lowLight = acquisition(ac::kLowLight);
    if (lowLight != applied(ac::kLowLight)) {
        IMXRegisterReadModifyWriteCached(kLowLightOff, lowLight == 0 ? 1 : 0, &s.reg0710, 3);
        setApplied(ac::kLowLight, lowLight);
    }
    const std::uint32_t dualAdc = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDualAdcMode);
    if (std::uint8_t* format = sensorGetActImageFormatCtrl()) {
        std::uint32_t before = 0;
        std::memcpy(&before, format + ifc::kDualAdcMode, 4);
        if (dualAdc != before) {
            callSlot(&SensorFunctions::sensorSetDualAdcMode, dualAdc);
            // Copied here, so updateBitDepth in the common update no longer sees the dual-ADC word
            // as changed.
            std::memcpy(format + ifc::kDualAdcMode, &dualAdc, 4);
        }
    }
    const std::uint32_t divider = acquisition(ac::kExposureHorizontalZoneDivider);
    if (divider != applied(ac::kExposureHorizontalZoneDivider)) {
        IMXv3SetExposureZoneDivider(divider);
        setApplied(ac::kExposureHorizontalZoneDivider, divider);
    }
    updateGainZones();
    return IMXCommonUpdate();
}

// The steps build on one another: blank rows first, then the frame rate limit, the window, the
// timing program and finally the controller. The update flags are cleared at the end, once the
// work they asked for is done.
std::uint32_t IMXv3UpdateDualCtrlMachine(std::uint32_t a, std::uint32_t) {
    SensorParameter& p = parameter();
    IMXv3UpdateBlankRows(p.binningVerticalAtSensor);
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    IMXv3UpdateScalingAndWindow();
    IMXCommonSCDMUpdateTiming();
    IMXCommonUpdateSensorController(a);
    p.updateFlags = 0;
    return 0;
}

std::uint32_t IMXv3UpdateTriggerFallProhibitedPeriod(void) {
    SensorParameter& p = parameter();
    const std::uint16_t t = type();
    const std::uint32_t gtwait = IMXv3GetGTWAITSetting();  // slot 12's, also before the slots are stored
    // The margin added to GTWAIT depends on the type; a value of 16 gives 21, 25 or 26 rows. The
    // three groups together cover all types in kMembers, and a type outside them would keep the
    // old value.
    if (among(t, {kImx420, kImx428, kImx342, kImx430, kImx367, kImx387}))
        p.imxTiming.triggerFallProhibitedRows = gtwait + 5;
    else if (t == kImx425 || t == kImx432)
        p.imxTiming.triggerFallProhibitedRows = gtwait + 9;
    else if (t == kImx990 || postResetPair(t))
        p.imxTiming.triggerFallProhibitedRows = gtwait + 10;
    return 0;
}

std::uint32_t IMXv3GetSensorExposureStartDelay(void) {
    SensorParameter& p = parameter();
    // The start delay is 4 rows, or 0 in master mode. The value is also stored in the record, so
    // code reading the field gets the result of the latest call.
    p.exposureStartDelayRows = p.masterMode != 0 ? 0 : 4;
    return p.exposureStartDelayRows;
}

std::uint32_t IMXv3ReadIdRegisters(void) {
    return fw::imxdriver::readGlobalShutterIds("IMXv3ReadIdRegisters", __LINE__);
}

std::uint32_t IMXv3ReadInternalTemperature(void) {
    // Only the IMX990, IMX992 and IMX993 are read. Other types return 0, which a caller cannot
    // tell apart from a measured 0 degrees.
    const std::uint16_t t = type();
    if (t != kImx990 && !postResetPair(t))
        return 0;
    // The latch bit is taken low and then high, with a pause after each step, before the value is
    // read.
    IMXRegisterReadModifyWriteUncached(kTemperatureLatch, 0);
    osSleep(1);
    IMXRegisterReadModifyWriteUncached(kTemperatureLatch, 1);
    osSleep(1);
    std::uint32_t raw = 0;
    if (IMXRegisterRead(kTemperature, &raw) != 0)
        raw = 0;
    // The field is a 12-bit two's-complement count of eighths of a degree.
    const std::int32_t eighths = static_cast<std::int32_t>(raw & 0x7FF) - static_cast<std::int32_t>(raw & 0x800);
    // Subtracting bit 11 restores the sign: 0x0CC is 204 eighths, or 25.5 degrees, and 0xFF8
    // becomes 2040 - 2048 = -8 eighths, or -1 degree.
    const double celsius = eighths / 8.0;
    // Half a degree is added before the fraction is cut off, so 25.5 becomes 26. The signed result
    // travels in an unsigned word, and a caller has to convert it back.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(celsius + 0.5));
}

// The span refers to the constant table itself, so it stays valid for the life of the program and
// nothing has to be released.
std::span<const ImxMember> imxV3Members() {
    return kMembers;
}

// Supplies the family's four steps to the shared initialisation. They depend on each other through
// common data: storeSlots reads the capability store, and adjustForLanes uses the type and binning
// held in the parameter record.
std::uint32_t IMXv3Init(void) {
    return IMXFamilyInit("IMXv3Init", {.setRecord = setRecord,
                                       .setCapabilities = setCapabilities,
                                       .adjustForLanes = adjustForLanes,
                                       .storeSlots = storeSlots,
                                       .logEntry = false,
                                       .logExit = false});
}
