/*
 * Runs seven related sensor types from one set of tables and offers its register helpers, in a
 * named namespace, to drivers of similar sensors. Initialisation fills the parameter record and
 * the function table; later changes go through the controller update, which recalculates the rate
 * limit, rewrites the window and then refreshes the timing. The window code works from the shared
 * record and remembers what it last wrote: the area enables, the area mode, the direction and the
 * line length. Those memories must be reset together with the sensor, which the epilogue and the
 * standard register step take care of.
 */
#include "firmware/sensors/Imx250.h"

#include <algorithm>

#include "firmware/core/Capabilities.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/Imx174.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxPrograms.h"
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

constexpr std::uint16_t kImx250 = 46, kImx252 = 50, kImx250Fixed = 51, kImx264 = 52, kImx265 = 53,
                        kImx252Fixed = 59, kImx250Pol = 68;
constexpr std::uint32_t kTableType = kImx250;  // every type reads the IMX250's tables
constexpr std::uint32_t kDebugInputClockKHz = 37120;
constexpr std::uint32_t kNoLength = 1;
constexpr std::uint32_t kAreas = 8, kEnableRegisters = 2;
constexpr std::uint32_t kFactorTwo = 2;  // bit 1 of a scaling capability mask
constexpr std::int32_t kParameterDebugFlags = 8;
constexpr std::uint32_t kCapsClock85000 = 25;  // kHz_85000
constexpr std::uint32_t kFrameRateFixedHz = 1750, kFrameRateFixedSlowHz = 1650;  // IMX250_ and IMX264

constexpr std::uint32_t kHmax = imxDesc(kHmaxAddress, 0, 16), kVmax = imxDesc(kVmaxAddress, 0, 20),
                        kScaling = imxDesc(kScalingAddress, 0, 8), kDirection = imxDesc(kDirectionAddress, 0, 8);
constexpr std::uint32_t kWindowStartX = imxDesc(0x0510, 0, 13), kWindowStartY = imxDesc(0x0512, 0, 12),
                        kWindowWidth = imxDesc(0x0514, 0, 13), kWindowHeight = imxDesc(0x0516, 0, 12);
// The window registers of successive areas lie 8 addresses apart: the horizontal start of area 2
// is at 0x0510 + 16 = 0x0520.
constexpr std::uint32_t areaRegister(std::uint32_t first, std::uint32_t k, std::uint32_t width) {
    return imxDesc(first + 8 * k, 0, width);
}
// An enable register covers four areas with two bits each, horizontal first and vertical second.
// The vertical bit of area 5 is bit 2 * 1 + 1 = 3 of the second register.
constexpr std::uint32_t areaEnable(std::uint32_t k, std::uint32_t vertical) {
    return imxDesc(kAreaEnableAddress + k / 4, 2 * (k % 4) + vertical, 1);
}
constexpr std::uint32_t enableRegister(std::uint32_t r) {
    return imxDesc(kAreaEnableAddress + r, 0, 8);
}

// The two area-enable shadows (chip 0x05 addresses 0x00 and 0x01).
std::uint32_t areaShadow[kEnableRegisters] = {};
// The area mode last programmed. -1 matches no mode, so the next single-area update is sure to
// restore the enable registers.
std::int32_t rememberedAreaMode = -1;
// The line length the sensor was last given; 0 until the standard registers write it.
std::uint32_t sensorHmax = 0;

// Tests the type alone; whether the sensor is monochrome is checked by the caller, setRecord.
bool monochromeWithExtraRows(std::uint16_t type) {
    return type == kImx250 || type == kImx252 || type == kImx250Pol;
}

// Leaves area 0 enabled in both directions (bits 0 and 1, value 3) and switches the other seven
// off. The direct form writes whole registers, the other goes through the cached access.
void restoreSingleArea(bool direct) {
    if (direct) {
        IMXRegisterWrite(enableRegister(0), 3);
        IMXRegisterWrite(enableRegister(1), 0);
        // A plain write does not touch the shadows, so they are set by hand; otherwise later
        // cached changes would start from outdated enable bits.
        areaShadow[0] = 3;
        areaShadow[1] = 0;
        return;
    }
    IMXRegisterReadModifyWriteCached(enableRegister(0), 3, &areaShadow[0], 2);
    IMXRegisterReadModifyWriteCached(enableRegister(1), 0, &areaShadow[1], 2);
}

std::uint32_t dynamicRegisters(std::uint64_t) {
    return IMXCommonSCDMSetDynamicRegisters();
}
std::uint32_t gain(std::uint32_t value) {
    return IMX25xSetGain(0, value);
}
std::uint32_t autoGain(std::uint32_t, std::uint32_t value, std::uint32_t, void*) {
    return IMX25xSetGain(0, value);
}
// The slot passes only a level, so the automatic black-level setting is fetched from the control
// structure here.
std::uint32_t blackLevel(std::uint32_t level) {
    return IMX25xSetBlackLevel(0, level, fw::sensor::segmentValue(&SensorCtrlStruct::acRw, fw::sreg::ac::kBlackLevelAuto));
}
std::uint32_t testImage(std::uint32_t, std::uint32_t pattern) {
    return IMX25xSetTestImage(pattern);
}
std::uint32_t masterbit(std::uint32_t, std::uint32_t, std::uint32_t flag) {
    return IMX25xSetMasterbit(&cfg_pin_state, &g_IMXPinExtraBits, flag);
}

}  // namespace

namespace fw::imx25x {

SensorParameter& parameter() {
    return *fw::sensor::allocateRecords().parameter;
}
std::uint32_t readOnly(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::commonReadOnly, offset);
}
// Writes nothing when the control structure has no word at that offset.
void putReadOnly(std::uint32_t offset, std::uint32_t value) {
    if (std::uint32_t* w = fw::sensor::segmentWord(&SensorCtrlStruct::commonReadOnly, offset))
        *w = value;
}
// Does nothing while there is no control structure or capability store, so capabilities have to be
// set after both exist.
void setCaps(std::uint32_t group, std::initializer_list<std::uint32_t> bits) {
    SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
    if (auto* store = c ? static_cast<CapsStore*>(c->capabilityStore) : nullptr)
        CAPS_SetBits(store, group, bits.begin(), static_cast<std::uint32_t>(bits.size()));
}
bool colour() {
    return parameter().sensorInfo.colorMode == 1;
}

void setCommonRecord(SensorParameter& p) {
    p.burstAsFrameStart = p.interfaceFlag = p.noTriggerWidthSuspend = 1;
    p.registerAccessForDebugging = p.sensorIdAccessForDebugging = 1;
    p.ipguDestination2 = 7;
    p.defaultBalanceRatios[0] = 1680;
    p.defaultBalanceRatios[1] = 2670;
    p.defaultBalanceRatios[2] = 1000;
    p.sequencerSupported = 1;
    p.sequencerScalingSupported = 1;
}

void setCommonCapabilities() {
    namespace caps = fw::sreg::caps;
    setCaps(caps::kAnalogFeatures, {15});
    setCaps(caps::kBlackLevelAuto, {0, 2});
    setCaps(caps::kExposureMode, {1});
    setCaps(caps::kClockFrequencies, {23});  // kHz_74250
    // The 37.12 MHz clock is offered under the same condition under which adjustForLanes selects
    // it; the two tests belong together.
    if (GetAdditionalSystemParameter(kParameterDebugFlags) != 0)
        setCaps(caps::kClockFrequencies, {12});  // kHz_37120
    setCaps(caps::kFrameBurstActive, {fw::sreg::trig::kFrameBurstActive});
}

void offerBitDepths() {
    setCaps(fw::sreg::caps::kImageFormat, {fw::sreg::caps::kDigitizationBit});
    setCaps(fw::sreg::caps::kDigitizationBitDepth, {0, 2, 3});
}

void offerReverse() {
    setCaps(fw::sreg::caps::kImageFormat, {fw::sreg::caps::kReverseXBit, fw::sreg::caps::kReverseYBit});
    putReadOnly(cro::kReverseXLock, 1);
}

void allowDecimation(SensorParameter& p) {
    for (std::uint32_t m : {6u, 7u, 8u})
        p.scalingCapabilityMasks[m] |= kFactorTwo;
}

// Vertical-only sensors get the factor in mask 1 alone, the others in masks 0 to 2. The bits are
// added with OR, so those already set remain.
void allowSummingBinning(SensorParameter& p, bool verticalOnly) {
    if (verticalOnly) {
        p.scalingCapabilityMasks[1] |= kFactorTwo;
        return;
    }
    for (std::uint32_t m : {0u, 1u, 2u})
        p.scalingCapabilityMasks[m] |= kFactorTwo;
}

// Binds the slots that do not depend on the family. The line and frame length, standard register,
// window and controller slots are not set here and have to be supplied by each driver, as
// storeSlots does below.
void bindSharedSlots(SensorFunctions& t) {
    t.sensorCalculateMaxFPS = IMXCommonCalculateMaxFPS;
    t.sensorCtrlSetDynRegistersInternal = dynamicRegisters;
    t.sensorGetSensorExposureStartDelay = IMX25xGetSensorExposureStartDelay;
    t.sensorRewriteDualCtrlMachineTiming = IMXCommonSCDMRewriteTiming;
    t.sensorSetAllGains = IMXCommonSetAllGains;
    t.sensorSetAutoGainInternal = autoGain;
    t.sensorSetGain = gain;
    t.sensorSetAutoExposeInternal = IMXCommonSetExpose;
    t.sensorSetExpose = IMXCommonSetExpose;
    t.sensorSetBlackLevel = blackLevel;
    t.sensorSetPixelClock = IMXCommonSetClock;
    t.sensorSetTestImage = testImage;
    t.sensorUpdateHeightInternal = IMX250UpdateHeight;
    t.sensorUpdateSensor = IMXCommonUpdate;
    t.sensorSetFastTriggerMode = IMX25xSetFastTriggerMode;
    t.sensorSetMasterbit = masterbit;
    t.sensorSetMasterMode = IMX25xSetMasterMode;
    t.sensorForceExposureEnd = IMXCommonForceExposureEnd;
    t.sensorUndoForceExposureEnd = IMXCommonUndoForceExposureEnd;
    t.sensorUpdateTimingSM2 = IMXCommonUpdateGlobalShutterTimingSM2;
}

void loadAreaShadows() {
    restoreSingleArea(false);
}

// Both fields occupy bits 4 to 7, so the writes are read-modify-write to keep the lower four bits.
void writeLaneFields(std::uint32_t outputSelect, std::uint32_t laneSelect) {
    IMXRegisterReadModifyWriteUncached(imxDesc(kOutputSelectAddress, 4, 4), outputSelect);
    IMXRegisterReadModifyWriteUncached(imxDesc(kLaneSelectAddress, 4, 4), laneSelect);
}

// Clearing the line length as well keeps updateWindow from writing one before the standard
// registers have been loaded.
void forgetAreaMode() {
    rememberedAreaMode = -1;
    sensorHmax = 0;
}

// Register and memory change together here, because updateWindow compares against the memory to
// decide whether a rewrite is needed.
void writeLineLength(std::uint32_t hmax) {
    IMXRegisterWrite(kHmax, hmax);
    sensorHmax = hmax;
}

// Loads the tables and then writes what depends on the current setup: line length, lane fields and
// area enables. The tables go first, so that none of their entries can overwrite these later
// values.
void initializeStandardRegisters(const ImxInitEntry* const (&tables)[4], std::uint32_t bitDepth,
                                 std::uint32_t outputSelectOnEight) {
    IMXRegisterInitializationLoop(tables[0], tables[1], tables[2], tables[3], bitDepth);
    writeLineLength(callSlot(&SensorFunctions::sensorGetHMaxSetting));
    switch (parameter().lvdsLanes) {
        case 4:
            writeLaneFields(2, 3);
            break;
        case 8:
            writeLaneFields(outputSelectOnEight, 1);
            break;
        // Any lane count other than 4 and 8, including 16, gets the fields 0 and 9.
        default:
            writeLaneFields(0, 9);
            break;
    }
    loadAreaShadows();
    IMX25xInitializeStandardRegisters();
}

// Summing takes precedence over discarding when both factors are 2; without either, no vertical
// scaling bit is set.
std::uint32_t verticalScaling(const SensorParameter& p) {
    return p.binningVerticalAtSensor == 2 ? kScalingVerticalSum
           : p.extraVerticalFactor == 2   ? kScalingVerticalDiscard
                                          : 0;
}

std::uint32_t vmaxSetting() {
    const std::uint32_t base = IMXFamilyVMaxBase(parameter().sensorInfo.typeCode);
    // A type without a base length returns the marker itself, which must not enter the
    // calculation.
    return base == kImxNoVMax ? base : IMXCommonCalculateVMax(base);
}

// Writes the complete read-out window, either as several areas or as a single one, followed by
// line and frame length. An area mode other than 0, 1 or 2 leaves the window untouched and
// refreshes only the two lengths.
void updateWindow(bool burst, bool directRestore, std::uint32_t scaling, void (*afterFrameLength)()) {
    SensorParameter& p = parameter();
    const std::uint32_t lanes = p.lvdsLanes ? p.lvdsLanes : 1;
    const auto rows = [](std::uint32_t query) { return callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, query); };
    // In burst form the register writes are bracketed by burst on and off, and the flush at the
    // end has to come before burst is switched off.
    if (burst)
        IMXRegisterBurst(1);
    const std::uint32_t mode = fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, ifc::kMultiAreaMode);
    if (mode == 1 || mode == 2) {
        const auto summary = [&p] {
            IMXRegisterWrite(kWindowWidth, p.areaWidth);
            IMXRegisterWrite(kWindowHeight, p.areaHeight);
            IMXRegisterWrite(kWindowStartX, p.areaWords[0]);
            IMXRegisterWrite(kWindowStartY, p.areaWords[1]);
        };
        if (p.maxAreas < 2) {
            // A sensor with fewer than two areas has no further enable bits to handle, so the
            // overall rectangle is enough.
            summary();
        } else if (p.areaWords[2] != 0) {
            for (std::uint32_t k = 0; k < std::min<std::uint32_t>(p.maxAreas, kAreas); ++k) {
                const SensorArea& h = p.horizontalAreas[k];
                // Rows and columns are enabled separately, and a disabled entry only loses its
                // enable bit; its old start and size stay in the registers without being
                // rewritten.
                const SensorArea& v = p.verticalAreas[k];
                std::uint32_t* shadow = &areaShadow[k / 4];
                IMXRegisterReadModifyWriteCached(areaEnable(k, 0), h.inUse ? 1 : 0, shadow, 3);
                if (h.inUse) {
                    // Both ends are included, hence the + 1: columns 100 to 199 make a width of
                    // 100.
                    IMXRegisterWrite(areaRegister(0x0514, k, 13), h.last - h.first + 1);
                    IMXRegisterWrite(areaRegister(0x0510, k, 13), h.first);
                }
                IMXRegisterReadModifyWriteCached(areaEnable(k, 1), v.inUse ? 1 : 0, shadow, 3);
                if (v.inUse) {
                    IMXRegisterWrite(areaRegister(0x0516, k, 12), v.last - v.first + 1);
                    IMXRegisterWrite(areaRegister(0x0512, k, 12), v.first);
                }
            }
        } else {
            // In this case no separate areas are programmed, so the enables return to area 0
            // before its rectangle is written.
            restoreSingleArea(false);
            summary();
        }
        IMXCommonSetBlackRowsToSkip(rows(1));
        // Remembering the mode makes the next change to mode 0 restore the single area.
        rememberedAreaMode = static_cast<std::int32_t>(mode);
        p.rowValues[0] = mode;
    } else if (mode == 0) {
        // The enables are restored only when coming from another mode or after a reset of the
        // memory, not on each window change.
        if (rememberedAreaMode != 0) {
            restoreSingleArea(directRestore);
            rememberedAreaMode = 0;
            p.rowValues[0] = 0;
        }
        const bool isColour = colour();
        // The extent is the sensor size after reduction: 2056 rows with a factor of 2 become 1028.
        // The lower bound of 1 prevents a division by zero while a factor is still 0.
        const std::uint32_t verticalExtent =
            p.sensorHeight / std::max<std::uint32_t>(p.extraVerticalFactor * p.binningVerticalAtSensor, 1);
        const std::uint32_t horizontalExtent =
            p.sensorWidth / std::max<std::uint32_t>(p.extraHorizontalFactor * p.binningHorizontalAtSensor, 1);
        std::uint32_t direction = 0, startY = p.offsetYAtSensor, startX = 0, filter = 0;
        if (fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, ifc::kReverseY)) {
            direction |= 1;
            p.imxTiming.bayerRowShift = isColour ? 1 : 0;
            // Reversed read-out counts from the far edge: with 2056 rows, an offset of 100 and a
            // height of 1000, the start is row 956.
            startY = verticalExtent - p.offsetYAtSensor - p.heightAtSensor;
        } else {
            p.imxTiming.bayerRowShift = 0;
        }
        if (fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, ifc::kReverseX)) {
            direction |= 2;
            // Adding the remainder has the effect of rounding the offset down to a whole number of
            // lanes before mirroring. With 2464 columns, 8 lanes, offset 100 and width 800, this
            // is 2464 + 4 - 800 - 100 = 1568, a multiple of 8.
            startX = horizontalExtent + p.offsetXAtSensor % lanes - p.widthAtSensor - p.offsetXAtSensor;
            filter = isColour ? 3 : 0;
        } else {
            // Dividing first and multiplying afterwards rounds down to the lane count: offset 100
            // on 8 lanes starts at 96.
            startX = p.offsetXAtSensor / lanes * lanes;
            filter = isColour ? 1 : 0;
        }
        putReadOnly(cro::kPixelColorFilter, filter);
        // The second filter word stays 0 for the polarised type, even when the first one reports a
        // filter.
        putReadOnly(cro::kPixelColorFilter + 4, p.sensorInfo.typeCode == kImx250Pol ? 0 : filter);
        IMXRegisterWrite(kScaling, scaling);
        // On a change of direction the pixel format is adapted to the new colour filter, as
        // reversal can shift the first colour of the pattern. With an unchanged direction, format
        // and register are left alone.
        if (direction != p.rowValues[1]) {
            if (std::uint32_t* format = fw::sensor::segmentWord(&SensorCtrlStruct::ifcRw, fw::reg::ifc::kPixelFormat))
                *format = adaptPixelFormatToBayerParity(*format, filter);
            p.rowValues[1] = direction;
            IMXRegisterWrite(kDirection, direction);
        }
        IMXRegisterWrite(kWindowWidth, p.widthAtSensor / lanes * lanes);
        // The height covers more than the image: the rows from query 0 and the extra read-out rows
        // are added. IMX250UpdateHeight uses the same sum, so a change here is needed there too.
        IMXRegisterWrite(kWindowHeight, p.heightAtSensor + rows(0) + p.imxTiming.extraReadoutRows);
        IMXRegisterWrite(kWindowStartX, startX);
        IMXRegisterWrite(kWindowStartY, startY);
        // The number of rows to skip is chosen by vertical reduction, no matter whether that sums
        // or discards.
        const bool vertical2 = p.binningVerticalAtSensor == 2 || p.extraVerticalFactor == 2;
        IMXCommonSetBlackRowsToSkip(rows(1) +
                                    (vertical2 ? p.imxTiming.extraSkipRowsScaled : p.imxTiming.extraSkipRows));
    }
    // The controller's line timing follows the line length of the new reduction at once, so must the sensor.
    if (const std::uint32_t hmax = callSlot(&SensorFunctions::sensorGetHMaxSetting); sensorHmax && hmax != sensorHmax)
        writeLineLength(hmax);
    IMXRegisterWrite(kVmax, callSlot(&SensorFunctions::sensorGetVMaxSetting));
    if (afterFrameLength)
        afterFrameLength();
    if (burst) {
        IMXRegisterFlush();
        IMXRegisterBurst(0);
    }
}

}  // namespace fw::imx25x

// Picks the line length from type, lanes, depth and horizontal decimation. Depths other than 10
// use the second value of a pair. An IMX250 on 16 lanes gives 255 at 10 bits and 408 otherwise. An
// unknown type or lane count gives 1, not 0.
std::uint32_t IMX250GetHMaxSetting(void) {
    const SensorParameter& p = parameter();
    const bool tenBit = p.adcBitDepth == 10, decimated = p.extraHorizontalFactor == 2;
    struct Row {
        std::uint32_t plain10, plainOther, decimated10, decimatedOther;
    };
    const auto pick = [&](const Row& r) {
        return decimated ? (tenBit ? r.decimated10 : r.decimatedOther) : (tenBit ? r.plain10 : r.plainOther);
    };
    switch (p.sensorInfo.typeCode) {
        case kImx250:
        case kImx250Pol:
            switch (p.lvdsLanes) {
                case 4:
                    return pick({835, 996, 450, 534});
                case 8:
                    return pick({440, 519, 250, 396});
                case 16:
                    return pick({255, 408, 250, 396});
                default:
                    return kNoLength;
            }
        case kImx252:
            switch (p.lvdsLanes) {
                case 4:
                    return pick({710, 846, 390, 456});
                case 8:
                    return pick({380, 444, 245, 396});
                case 16:
                    return pick({245, 396, 245, 396});
                default:
                    return kNoLength;
            }
        // The fixed types are set up for 4 lanes at 12 bits by their member rows, so neither lanes
        // nor depth is looked at here.
        case kImx250Fixed:
        case kImx264:
            return decimated ? 792 : 996;
        case kImx265:
        case kImx252Fixed:
            return decimated ? 456 : 846;
        default:
            return kNoLength;
    }
}

std::uint32_t IMX250GetVMaxSetting(void) {
    return vmaxSetting();
}

std::uint32_t IMX250InitializeStandardRegisters(std::uint32_t bitDepth) {
    const auto table = [](std::uint32_t kind) {
        return static_cast<const ImxInitEntry*>(SensorLoadInitValue(kTableType, kind));
    };
    initializeStandardRegisters({table(0), nullptr, table(2), table(3)}, bitDepth, 1);  // no 8-bit table
    return 0;
}

// Combines the horizontal and vertical scaling bits and runs the shared window update without
// burst, with cached enable access and no extra step after the frame length.
std::uint32_t IMX250UpdateScalingAndWindow(void) {
    const SensorParameter& p = parameter();
    const std::uint32_t horizontal = p.extraHorizontalFactor == 2 ? kScalingHorizontalDiscard : 0;
    updateWindow(false, false, horizontal | verticalScaling(p), nullptr);
    return fw::sensor::kNotImplemented;
}

// Updates only the height register, taking the value from the record and ignoring the argument.
// With several areas the heights belong to the areas, so nothing is written.
std::uint32_t IMX250UpdateHeight(std::uint32_t) {
    const SensorParameter& p = parameter();
    if (fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, ifc::kMultiAreaMode) == 0)
        IMXRegisterWrite(kWindowHeight, p.heightAtSensor +
                                            callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 0u) +
                                            p.imxTiming.extraReadoutRows);
    return fw::sensor::kNotImplemented;
}

// The order matters: the window update changes the rows to skip and both lengths, so it runs
// before the controller timing is recalculated. The update flags are cleared last, once the steps
// they may have asked for have been carried out.
std::uint32_t IMX250UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t) {
    SensorParameter& p = parameter();
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    callSlot(&SensorFunctions::sensorUpdateScalingAndWindowInternal);
    IMXCommonSCDMUpdateTiming();
    IMXCommonUpdateSensorController(value);
    p.updateFlags = 0;
    return 0;
}

namespace {

constexpr ImxMember kImx250Row = memberRow({.typeCode = kImx250,
                                            .sensorName = "IMX250",
                                            .familyInit = "IMX250Init",
                                            .vmaxBase = 2094,
                                            .sensorWidth = 2464,
                                            .sensorHeight = 2056,
                                            .blankRows = 38,
                                            .maxAreas = kAreas,
                                            .laneLimits = {{4, 20, 3050}, {8, 10, 6400}, {16, 10, 6400}}});

// The types of one row, with what sets them apart.
constexpr ImxMember variant(std::uint16_t type, const char* name, std::uint32_t width, std::uint32_t height,
                            std::uint32_t vmaxBase, ImxLaneLimit four, ImxLaneLimit eight, ImxLaneLimit sixteen) {
    // What the parameters do not replace stays as on the IMX250, such as 38 blanking rows and
    // eight areas.
    ImxMember m = kImx250Row;
    m.typeCode = type;
    m.sensorName = name;
    m.sensorWidth = width;
    m.sensorHeight = height;
    m.vmaxBase = vmaxBase;
    m.laneLimits[0] = four;
    m.laneLimits[1] = eight;
    m.laneLimits[2] = sixteen;
    return m;
}
// The types that run on 4 lanes at 12 bits with one area.
constexpr ImxMember fixedVariant(std::uint16_t type, const char* name, std::uint32_t width, std::uint32_t height,
                                 std::uint32_t vmaxBase, std::uint32_t frameRateMaxHz) {
    // The limits for 8 and 16 lanes are left empty; the loop below gives every controller 4 lanes,
    // so the first entry is the one that applies.
    ImxMember m = variant(type, name, width, height, vmaxBase, {4, 20, frameRateMaxHz}, {}, {});
    for (std::uint8_t& lanes : m.lanesByController)
        lanes = 4;
    twelveBitsOneArea(m);
    return m;
}
constexpr ImxMember imx264Row() {
    ImxMember m = fixedVariant(kImx264, "IMX264", 2464, 2056, 2088, kFrameRateFixedHz);
    // Equal to the forced-end height that setRecord stores for this type.
    m.heightMin = 16;
    return m;
}

constexpr ImxMember kMembers[] = {
    kImx250Row,
    variant(kImx252, "IMX252", 2064, 1544, 1582, {4, 20, 3050}, {8, 10, 6500}, {16, 10, 6400}),
    fixedVariant(kImx250Fixed, "IMX250_", 2464, 2056, 2094, kFrameRateFixedHz),
    imx264Row(),
    fixedVariant(kImx265, "IMX265", 2064, 1544, 1576, 3500),
    fixedVariant(kImx252Fixed, "IMX252_", 2064, 1544, 1582, 3500),
    variant(kImx250Pol, "IMX250_POL", 2464, 2056, 2094, {4, 20, 2000}, {8, 10, 3700}, {16, 10, 6400}),
};

void setRecord(const ImxMember& m, SensorParameter& p) {
    const std::uint16_t type = m.typeCode;
    const bool pol = type == kImx250Pol;
    p.imxTiming.triggerFallProhibitedRows = 15;
    setCommonRecord(p);
    p.exposureTimeErrorNs = 13730;
    // The base of the read-out delay is 24 rows on the IMX264, 19 on the IMX265 and 25 on the
    // remaining types.
    p.imxTiming.readoutDelayBaseRows = type == kImx264 ? 24 : type == kImx265 ? 19 : 25;
    if (monochromeWithExtraRows(type) && !colour()) {
        ImxTiming& t = p.imxTiming;
        t.extraSkipRows = 1;
        t.extraSkipRowsScaled = 1;
        // Rounds up to an even number of rows: the larger of 1 and 2 * 1 is 2, and (2 + 1) / 2 * 2
        // gives 2. With 3 rows needed the result would be 4.
        t.extraReadoutRows = (std::max(t.extraSkipRows, 2 * t.extraSkipRowsScaled) + 1) / 2 * 2;
    }
    // The polarised type has its scaling features switched off, so it is the one type that
    // receives no decimation factors.
    if (pol) {
        p.maxDefectivePixelCount = 0;
        p.noScalingFeatures = 1;
        p.whiteBalanceFilterMode = 1;
        p.defaultBalanceWhiteAuto = 0;
    } else {
        allowDecimation(p);
    }
    // Vertical summing is reserved for the monochrome versions of these two types; colour versions
    // can still decimate.
    if ((type == kImx250 || type == kImx252) && !colour())
        allowSummingBinning(p, true);
    if (type == kImx264) {
        p.imxTiming.forcedEndHeight = 16;
        p.imxTiming.forcedEndExtraWaitMs = 0;
    }
}

void setCapabilities(const ImxMember& m) {
    setCommonCapabilities();
    if (m.typeCode == kImx250Pol)
        putReadOnly(cro::kPixelColorFilter + 4, 0);  // the polarised sensor's own filter is none
    else
        offerReverse();
    // A depth choice is offered where the member row starts at 10 bits; the fixed types run at 12
    // bits and offer none.
    if (m.adcBitDepth == 10)
        offerBitDepths();
}

void adjustForLanes(const ImxMember& m, SensorParameter&) {
    if (GetAdditionalSystemParameter(kParameterDebugFlags) != 0)
        if (std::uint32_t* w = fw::sensor::segmentWord(&SensorCtrlStruct::ifcRw, ifc::kDeviceClockFrequency))
            *w = kDebugInputClockKHz;
    if (m.typeCode == kImx250Fixed || m.typeCode == kImx264) {
        // Slower where the board offers the 85 MHz clock entry.
        SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
        auto* store = c ? static_cast<CapsStore*>(c->capabilityStore) : nullptr;
        // The rate limit is stored multiplied by the rate scale, so the new limit of 1650 is
        // scaled in the same way before it replaces the one from the member row.
        if (store && CAPS_ReadBit(store, fw::sreg::caps::kClockFrequencies, kCapsClock85000) == 1)
            putReadOnly(cro::kFrameRateAbsoluteMax, readOnly(cro::kFrameRateScale) * kFrameRateFixedSlowHz);
    }
}

void storeSlots(const ImxMember&, SensorFunctions& t) {
    // The shared slots come first and the family's own follow, so an entry below wins if a slot is
    // ever bound in both places.
    bindSharedSlots(t);
    t.sensorGetHMaxSetting = IMX250GetHMaxSetting;
    t.sensorGetVMaxSetting = IMX250GetVMaxSetting;
    t.sensorGetReadoutDelayRows = IMX174GetReadoutDelayRows;
    t.sensorInitializeStandardRegisters = IMX250InitializeStandardRegisters;
    t.sensorUpdateScalingAndWindowInternal = IMX250UpdateScalingAndWindow;
    t.sensorUpdateDualCtrlMachine = IMX250UpdateDualCtrlMachine;
}

void epilogue(const ImxMember&) {
    // A new initialisation must not trust what was remembered from an earlier one; after this the
    // first single-area window update restores the enables.
    forgetAreaMode();
}

}  // namespace

std::span<const ImxMember> imx250Members() {
    return kMembers;
}

// Like the IMX253's, the initialisation writes no exit line.
std::uint32_t IMX250Init(void) {
    return IMXFamilyInit("IMX250Init", {.setRecord = setRecord,
                                        .setCapabilities = setCapabilities,
                                        .adjustForLanes = adjustForLanes,
                                        .storeSlots = storeSlots,
                                        .epilogue = epilogue,
                                        .logExit = false});
}
