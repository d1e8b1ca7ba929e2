/*
 * Brings up an IMX sensor from a table row: the sensor's type code is looked up across the family
 * tables, and the row found fills the shared parameter record and the register segments.
 * IMXFamilyInit drives this, with helpers that each write one group of values and optional hooks
 * through which a family adds its own steps. The order matters, since the lane count chosen on the
 * way decides the exposure and frame rate limits and then the width increment. The remaining
 * lookups answer questions about a type from the same tables, without running the bring-up.
 */
#include "firmware/sensors/ImxFamily.h"

#include <algorithm>

#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"

namespace {

namespace cro = fw::sreg::cro;

constexpr std::int32_t kParameterLvdsLanes = 1;
constexpr std::uint32_t kBlackLevelMaxPercent = 100;
constexpr std::uint32_t kBlackLevelAutoContinuous = 2;
// Twenty seconds, in microseconds.
constexpr std::uint32_t kExposureTimeMaxUs = 20000000;
constexpr std::uint32_t kColourModeBayer = 1, kFilterNone = 0, kFilterBayerRG = 1;
constexpr std::uint32_t kMinLineIncrement = 4, kTenLanes = 10;

// Every family, in the order the lookups search them.
std::span<const ImxMember> (*const kFamilies[])() = {imx174Members, imx178Members, imx183Members, imx250Members,
                                                     imx253Members, imxV3Members,  imxV4Members};

// Picks the column of a member's lanesByController: below 8 lanes gives 0, 8 and 9 give 1, exactly
// 10 gives 2, 11 to 15 give 3, and 16 or more gives 4. The count is signed, so a negative one
// lands in column 0.
std::size_t laneBracket(std::int32_t controllerLanes) {
    if (controllerLanes < 8)
        return 0;
    if (controllerLanes < 10)
        return 1;
    if (controllerLanes == 10)
        return 2;
    return controllerLanes < 16 ? 3 : 4;
}

// A word the segment lookup does not find is skipped silently.
void put(void* SensorCtrlStruct::*segment, std::uint32_t offset, std::uint32_t value) {
    if (std::uint32_t* w = fw::sensor::segmentWord(segment, offset))
        *w = value;
}
std::uint32_t get(void* SensorCtrlStruct::*segment, std::uint32_t offset) {
    return fw::sensor::segmentValue(segment, offset);
}

void setGeometry(const ImxMember& m, SensorParameter& p) {
    p.sensorWidth = m.sensorWidth;
    p.sensorHeight = m.sensorHeight;
    p.imxTiming.blackRows = m.blackRows;
    p.imxTiming.blankRows = m.blankRows;
    p.maxAreas = m.maxAreas;
    p.standbyReleaseWait = m.standbyReleaseWaitMs;
}

// The scale words must already stand in the read-only segment, because the limits are stored as
// multiples of them.
void setLimits(const ImxMember& m) {
    const std::uint32_t gainScale = get(&SensorCtrlStruct::commonReadOnly, cro::kGainScale);
    const std::uint32_t blackScale = get(&SensorCtrlStruct::commonReadOnly, cro::kBlackLevelScale);
    const std::uint32_t rateScale = get(&SensorCtrlStruct::commonReadOnly, cro::kFrameRateScale);
    put(&SensorCtrlStruct::commonReadOnly, cro::kGainMin, 0);
    put(&SensorCtrlStruct::commonReadOnly, cro::kGainMax, m.gainMaxDb * gainScale);
    put(&SensorCtrlStruct::commonReadOnly, cro::kBlackLevelMin, 0);
    put(&SensorCtrlStruct::commonReadOnly, cro::kBlackLevelMax, kBlackLevelMaxPercent * blackScale);
    put(&SensorCtrlStruct::acRw, fw::sreg::ac::kBlackLevelAuto, kBlackLevelAutoContinuous);
    put(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMax, kExposureTimeMaxUs);
    // Multiplying before dividing keeps the fraction: a scale of 1000 and 50 hundredths give 500,
    // while dividing 50 by 100 first would give 0. The product is 32 bits wide.
    put(&SensorCtrlStruct::commonReadOnly, cro::kFrameRateMin, rateScale * m.frameRateMinHundredths / 100);
}

void setLanes(const ImxMember& m, SensorParameter& p) {
    p.lvdsLanes = m.lanesByController[laneBracket(GetAdditionalSystemParameter(kParameterLvdsLanes))];
    // Without a limit entry for this lane count, the minimum exposure and the absolute maximum
    // frame rate keep the values they had.
    if (const ImxLaneLimit* limit = IMXFamilyLaneLimit(m, p.lvdsLanes)) {
        const std::uint32_t rateScale = get(&SensorCtrlStruct::commonReadOnly, cro::kFrameRateScale);
        put(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMin, limit->exposureMinUs);
        put(&SensorCtrlStruct::commonReadOnly, cro::kFrameRateAbsoluteMax, rateScale * limit->frameRateMaxHz);
    }
    put(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kSensorDigitizationBitDepth, m.digitizationBitDepth);
    p.adcBitDepth = m.adcBitDepth;
}

// Reads p.lvdsLanes, so the lane count must be settled first. A non-zero width increment in the
// table wins; otherwise 8 lanes give 8, 2 lanes are raised to 4, and 10 lanes give 4.
void setIncrements(const ImxMember& m, SensorParameter& p) {
    // Ten lanes do not divide the line into whole groups of four, so the increment stays at four there.
    const std::uint32_t increment = m.widthIncrement       ? m.widthIncrement
                                    : p.lvdsLanes == kTenLanes ? kMinLineIncrement
                                                               : std::max(p.lvdsLanes, kMinLineIncrement);
    put(&SensorCtrlStruct::commonReadOnly, cro::kWidthIncrement, increment);
    put(&SensorCtrlStruct::commonReadOnly, cro::kOffsetXIncrement, increment);
    put(&SensorCtrlStruct::commonReadOnly, cro::kHeightIncrement, m.heightIncrement);
    put(&SensorCtrlStruct::commonReadOnly, cro::kOffsetYIncrement, m.heightIncrement);
    p.widthMin = m.widthMin;
    p.heightMin = m.heightMin;
    p.heightIncrement = m.heightIncrement;
}

}  // namespace

// The first match in table order wins. The result points into the family's table, and is null for
// an unknown type.
const ImxMember* IMXFamilyMember(std::uint32_t type) {
    for (auto members : kFamilies)
        for (const ImxMember& m : members())
            if (m.typeCode == type)
                return &m;
    return nullptr;
}

// Takes the controller's lane count from the caller instead of the system parameter; an unknown
// type gives 0.
std::uint32_t IMXFamilyLanes(std::uint32_t type, std::int32_t controllerLanes) {
    const ImxMember* m = IMXFamilyMember(type);
    return m ? m->lanesByController[laneBracket(controllerLanes)] : 0;
}

std::uint32_t IMXFamilyVMaxBase(std::uint32_t type) {
    const ImxMember* m = IMXFamilyMember(type);
    if (!m)
        return kImxNoVMax;
    const SensorParameter& p = *fw::sensor::allocateRecords().parameter;
    // Fewer rows are read only when the sensor reduces vertically: a horizontal-only sum still reads them all.
    const bool reduced = p.binningVerticalAtSensor == 2 || p.extraVerticalFactor == 2;
    // A reduced base of 0 in the table means the member has none, so the full base applies even
    // when rows are reduced.
    return reduced && m->vmaxBaseReduced ? m->vmaxBaseReduced : m->vmaxBase;
}

// An entry with 0 lanes ends the list early, so asking for 0 lanes finds nothing.
const ImxLaneLimit* IMXFamilyLaneLimit(const ImxMember& member, std::uint32_t lanes) {
    for (const ImxLaneLimit& l : member.laneLimits) {
        if (l.lanes == 0)
            break;
        if (l.lanes == lanes)
            return &l;
    }
    return nullptr;
}

std::uint32_t IMXFamilyInit(const char* familyInit, const ImxFamilyHooks& hooks) {
    if (hooks.logEntry)
        FW_DBG(fw::dbg::kSensor, "+%s\n", familyInit);
    SensorParameter& p = *fw::sensor::allocateRecords().parameter;
    const ImxMember* member = IMXFamilyMember(p.sensorInfo.typeCode);
    if (!member) {
        fw::dbgError("%s: no member for sensor type %u\n", familyInit, static_cast<unsigned>(p.sensorInfo.typeCode));
        // Leaves before the common initialisation, so none of the table-driven setup or hooks run
        // for an unknown type.
        return internalSensorUnknownSensorInit();
    }
    const ImxMember& m = *member;
    IMXCommonInit();
    setGeometry(m, p);
    // Runs after the geometry is stored, so what the hook writes to the record is not overwritten
    // by it.
    if (hooks.setRecord)
        hooks.setRecord(m, p);

    const std::uint32_t filter = p.sensorInfo.colorMode == kColourModeBayer ? kFilterBayerRG : kFilterNone;
    // The colour filter takes two consecutive words, both given the same value.
    put(&SensorCtrlStruct::commonReadOnly, cro::kPixelColorFilter, filter);
    put(&SensorCtrlStruct::commonReadOnly, cro::kPixelColorFilter + 4, filter);

    if (hooks.setCapabilities)
        hooks.setCapabilities(m);
    setLimits(m);
    put(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kDeviceClockFrequency, m.inputClockKHz);
    setLanes(m, p);
    // Sits between the lanes and the increments: a lane count changed here still reaches the width
    // increment, but the limits were already chosen for the count from the table.
    if (hooks.adjustForLanes)
        hooks.adjustForLanes(m, p);
    setIncrements(m, p);
    internalSensorInitWindowRegisters();

    // The slots go into the function table before it is logged, so the log includes the family's
    // own entries.
    if (hooks.storeSlots)
        hooks.storeSlots(m, *fw::sensor::allocateRecords().table);
    internalSensorLogFunctionPointer();
    IMXInitRegisterAccess(m.accessType);
    if (hooks.epilogue)
        hooks.epilogue(m);
    if (hooks.logExit)
        FW_DBG(fw::dbg::kSensor, "-%s\n", familyInit);
    return fw::sensor::kNotImplemented;
}
