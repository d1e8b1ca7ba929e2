/*
 * Runs the IMX174 and the IMX249 with one set of functions, turning lane count, bit depth, window,
 * gain and black level into sensor register writes and frame timing. IMX174Init passes four hooks
 * to the family initialisation; they fill the parameter record, the capabilities and the function
 * slots, then reset the sensor and start its clock. Later calls arrive through those slots, and
 * several functions here call each other through them too. The parameter record carries timing and
 * window values between calls, while file-level shadows remember what the sensor was last given,
 * so a sensor reset must also clear what they remember.
 */
#include "firmware/sensors/Imx174.h"

#include <algorithm>

#include "firmware/core/Capabilities.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/Imx174Tables.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxUpdate.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"

namespace {

using fw::sensor::callSlot;
namespace cro = fw::sreg::cro;

constexpr std::uint16_t kImx174 = 39, kImx249 = 45;
constexpr std::uint32_t kWidth = 1936, kHeight = 1216, kVMaxBase = 1254;
constexpr std::uint32_t kInputClockKHz = 74250;
constexpr std::uint32_t kGainCapTenthsDb = 480;
constexpr std::uint32_t kBlackLevelFieldMax = 4095;
constexpr std::uint32_t kAreas = 4;

// Sensor registers (chip << 8 | address).
constexpr std::uint32_t kHmax = imxDesc(0x021A, 0, 16);
constexpr std::uint32_t kLaneSelect = imxDesc(0x021C, 4, 3);
constexpr std::uint32_t kOutputSelect = imxDesc(0x0205, 4, 4);
constexpr std::uint32_t kOutputEnable = imxDesc(0x0213, 0, 1);
constexpr std::uint32_t kBlackLevelAuto = imxDesc(0x0228, 0, 1);
constexpr std::uint32_t kDirection = imxDesc(0x0216, 0, 2);
constexpr std::uint32_t kVMax = imxDesc(0x0217, 0, 12);
constexpr std::uint32_t kGain = imxDesc(0x0404, 0, 10);
constexpr std::uint32_t kBlackLevel = imxDesc(0x0458, 0, 12);
// The areas' register groups lie nine addresses apart: area 1 has its enable at 0x0309 and its
// width at 0x030E. Bit 0 enables the horizontal range and bit 1 the vertical one.
constexpr std::uint32_t areaEnable(std::uint32_t k) {
    return imxDesc(0x0300 + 9 * k, 0, 2);
}
constexpr std::uint32_t kWindowStartX = imxDesc(0x0301, 0, 11), kWindowStartY = imxDesc(0x0303, 0, 11),
                        kWindowWidth = imxDesc(0x0305, 0, 11), kWindowHeight = imxDesc(0x0307, 0, 11);

// Shadows of the cached registers: the four area enables and the black-level-auto bit.
std::uint32_t areaShadow[kAreas] = {};
std::uint32_t blackLevelAutoShadow = 0;
// No area mode equals -1, so the first pass in mode 0 after a reset restores the single area.
std::int32_t rememberedAreaMode = -1;
// The HMAX last written to the sensor, so that a width change on the IMX249 reprograms only a new one.
std::uint32_t sensorHmax = 0;

SensorParameter& parameter() {
    return *fw::sensor::allocateRecords().parameter;
}
std::uint32_t* word(void* SensorCtrlStruct::*segment, std::uint32_t offset) {
    return fw::sensor::segmentWord(segment, offset);
}
// A word that cannot be found is skipped silently, so callers need no check of their own.
void put(void* SensorCtrlStruct::*segment, std::uint32_t offset, std::uint32_t value) {
    if (std::uint32_t* w = word(segment, offset))
        *w = value;
}
std::uint32_t get(void* SensorCtrlStruct::*segment, std::uint32_t offset) {
    return fw::sensor::segmentValue(segment, offset);
}
CapsStore* caps() {
    SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
    return c ? static_cast<CapsStore*>(c->capabilityStore) : nullptr;
}
void setCaps(std::uint32_t group, std::initializer_list<std::uint32_t> bits) {
    if (CapsStore* store = caps())
        CAPS_SetBits(store, group, bits.begin(), static_cast<std::uint32_t>(bits.size()));
}

// IMX174GetHMaxSetting never returns 0, so a sensorHmax of 0 forces the write.
void writeHmaxIfChanged() {
    const std::uint32_t hmax = IMX174GetHMaxSetting();
    if (hmax != sensorHmax) {
        IMXRegisterWrite(kHmax, hmax);
        sensorHmax = hmax;
    }
}

// Area 0 gets both its enable bits and the other three lose theirs. Going through the shadows
// keeps them in step with the sensor for later cached writes.
void restoreSingleArea() {
    IMXRegisterReadModifyWriteCached(areaEnable(0), 3, &areaShadow[0], 2);
    for (std::uint32_t k = 1; k < kAreas; ++k)
        IMXRegisterReadModifyWriteCached(areaEnable(k), 0, &areaShadow[k], 2);
}

std::uint32_t dynamicRegisters(std::uint64_t) {
    return IMXCommonSCDMSetDynamicRegisters();
}
std::uint32_t autoGain(std::uint32_t, std::uint32_t gain, std::uint32_t, void*) {
    return IMX174SetGain(gain);
}

}  // namespace

// Returns the line length in sensor clocks. Halving the lanes from 8 to 4 doubles it, and on two
// lanes it also grows in steps with the window width. A depth other than 10 counts as 12 bits: a
// width of 1500 on two lanes gives 1080, or 1296 at 12 bits.
std::uint32_t IMX174GetHMaxSetting(void) {
    const SensorParameter& p = parameter();
    const bool tenBit = p.adcBitDepth == 10;
    switch (p.lvdsLanes) {
        case 8:
            return tenBit ? 360 : 462;
        case 4:
            return tenBit ? 720 : 924;
        case 2: {
            const std::uint32_t w = p.widthAtSensor;
            const std::uint32_t hmax = w < 1012 ? 660 : w < 1200 ? 780 : w < 1400 ? 960 : w < 1600 ? 1080
                                       : w < 1800                 ? 1200
                                                                  : 1260;
            return tenBit ? hmax : hmax * 12 / 10;
        }
        default:
            // A nonzero fallback keeps the row time above zero for an unexpected lane count.
            return 1;
    }
}

std::uint32_t IMX174GetVMaxSetting(void) {
    return IMXCommonCalculateVMax(IMXFamilyVMaxBase(parameter().sensorInfo.typeCode));
}

// Ignores its argument and clears the extra rows as a side effect. The base is 25 rows on the
// IMX174 and 0 on the IMX249, as setRecord stores it.
std::uint32_t IMX174GetReadoutDelayRows(std::uint32_t) {
    ImxTiming& t = parameter().imxTiming;
    t.readoutDelayExtraRows = 0;
    return t.readoutDelayBaseRows;
}

// Returns hundredths of a frame per second and refreshes the row time, readout delay, readout
// time, overhead and frame period in the record. With an HMAX of 360, a clock of 74250, 1216 rows
// and 38 blank rows, a row takes 4848 ns and the frame 6080 us, so a short exposure without the
// free-run addition gives 16447, or 164.47 frames per second.
std::uint32_t IMX174CalculateMaxFPS(void) {
    SensorParameter& p = parameter();
    ImxTiming& t = p.imxTiming;
    // Clocks times 1000000 over kilohertz gives nanoseconds. The largest HMAX, 1512, still fits 32
    // bits after the multiplication. The row time has to be set first, since everything below is
    // scaled by it.
    t.rowTimeNs = static_cast<float>(IMX174GetHMaxSetting() * 1000000u) / static_cast<float>(p.sensorClock);
    p.readoutDelayUs = static_cast<std::uint64_t>(
        static_cast<float>(callSlot(&SensorFunctions::sensorGetReadoutDelayRows, 0u)) * t.rowTimeNs / 1000.0f);
    const float blank = static_cast<float>(t.blankRows) * t.rowTimeNs;
    const float readout = static_cast<float>(SENSOR_GetCurrentHeightAtSensor()) * t.rowTimeNs;
    p.readOutTimeNs = readout;
    p.frameOverheadTimeNs = blank;
    const float row = t.rowTimeNs / 1000.0f;
    const float tRead = (readout + blank) / 1000.0f;
    const float tExpose = row * static_cast<float>(t.blankRows) + static_cast<float>(p.exposureTime);
    // The slower of readout and exposure limits the rate; the blank rows count on both sides.
    const float tt = tRead > tExpose ? tRead : tExpose;
    // Free-running sensors pay two more rows per frame.
    const float extra = p.freeRunCapable == 1 ? 2 * row : 0.0f;
    const float result = 100000000.0f / (tt + extra);
    if (tRead > tExpose)
        FW_DBG(fw::dbg::kSensor, "MAXFPS(x10)(readout = %f) = %f\n", static_cast<double>(tRead),
               static_cast<double>(result));
    else
        FW_DBG(fw::dbg::kSensor, "MAXFPS(x10)(expose = %f) = %f\n", static_cast<double>(tExpose),
               static_cast<double>(result));
    // The frame rate is in hundredths as well, so 100000000 over it is a period in microseconds.
    // The period never falls below what readout or exposure needs, and the exposure time is added
    // on top.
    p.framePeriod = std::max(100000000.0f / static_cast<float>(p.frameRate), tt) + static_cast<float>(p.exposureTime);
    return static_cast<std::uint32_t>(result);
}

// The tables go in first, so that the lane, line length and area settings below override whatever
// they hold.
std::uint32_t IMX174InitializeStandardRegisters(std::uint32_t bitDepth) {
    using namespace fw::imx174;
    IMXRegisterInitializationLoop(kCommon, nullptr, k10Bit, k12Bit, bitDepth);
    const std::uint32_t lanes = parameter().lvdsLanes;
    const std::uint32_t hmax = IMX174GetHMaxSetting();
    IMXRegisterWrite(kHmax, hmax);
    // Recorded so that writeHmaxIfChanged skips a value the sensor already has.
    sensorHmax = hmax;
    // Steps 4 and 5 merge as step 3 does, so that the table's other bits of those bytes survive.
    IMXRegisterReadModifyWriteUncached(kLaneSelect, lanes == 8 ? 1 : lanes == 4 ? 3 : 4);
    IMXRegisterReadModifyWriteUncached(kOutputSelect, lanes == 8 ? 0 : lanes == 4 ? 1 : 2);
    IMXRegisterReadModifyWriteUncached(kOutputEnable, 1);
    restoreSingleArea();
    IMXRegisterReadModifyWriteCached(kBlackLevelAuto, 0, &blackLevelAutoShadow, 1);
    return 0;
}

// Converts the gain to tenths of a decibel: with a scale of 100, 1250 becomes 125, and 6000
// becomes 600 and is held to 480. A scale of zero or less gives 0 instead of a division by zero.
std::uint32_t IMX174SetGain(std::uint32_t gain) {
    const auto scale = static_cast<std::int64_t>(get(&SensorCtrlStruct::commonReadOnly, cro::kGainScale));
    // A negative gain counts as 0; the product stays in 64 bits.
    const std::int64_t tenths = scale > 0 ? std::int64_t{static_cast<std::int32_t>(gain)} * 10 / scale : 0;
    IMXRegisterWrite(kGain, static_cast<std::uint32_t>(std::clamp<std::int64_t>(tenths, 0, kGainCapTenthsDb)));
    return 0;
}

// Maps the level from 0..maximum onto the range of the converter. At 12 bits with a maximum of
// 400, level 100 becomes 100 * 4095 / 400 = 1023; at 10 bits it becomes 255. A negative level, or
// a maximum of 0, writes 0.
std::uint32_t IMX174SetBlackLevel(std::uint32_t level) {
    const SensorParameter& p = parameter();
    const auto maximum = static_cast<std::int64_t>(get(&SensorCtrlStruct::commonReadOnly, cro::kBlackLevelMax));
    // Limiting the depth to 16 keeps the shift and the product well inside 64 bits.
    const std::int64_t full = (std::int64_t{1} << std::min<std::uint32_t>(p.adcBitDepth, 16)) - 1;
    const std::int64_t value =
        maximum > 0 ? std::int64_t{static_cast<std::int32_t>(level)} * full / maximum : 0;
    const auto reg = static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, kBlackLevelFieldMax));
    IMXRegisterWrite(kBlackLevel, reg);
    if (get(&SensorCtrlStruct::acRw, fw::sreg::ac::kBlackLevelAuto) != 0)
        IMXRegisterReadModifyWriteCached(kBlackLevelAuto, 1, &blackLevelAutoShadow, 3);
    FW_DBG(fw::dbg::kSensor, "-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMX174SetBlackLevel",
           static_cast<int>(level), static_cast<unsigned>(reg));
    return 0;
}

// Programs the readout window for the current area mode, then VMAX and the black rows to skip.
// Modes 1 and 2 use the area lists, mode 0 the plain window with mirroring; another mode leaves
// the window alone but still gets the final writes.
std::uint32_t IMX174UpdateScalingAndWindow(void) {
    SensorParameter& p = parameter();
    // Zero lanes would divide by zero in the rounding below.
    const std::uint32_t lanes = p.lvdsLanes ? p.lvdsLanes : 1;
    const bool colour = p.sensorInfo.colorMode == 1;
    // Every path runs down to the flush and the matching IMXRegisterBurst(0). An early return
    // added in between would leave burst mode on.
    IMXRegisterBurst(1);
    const std::uint32_t mode = get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kMultiAreaMode);
    if (mode == 1 || mode == 2) {
        // With a single area, or a zero in areaWords[2], one window is enough: areaWords[0] and
        // [1] give its start. The other areas need switching off only where more than one is
        // supported.
        if (p.maxAreas < 2 || p.areaWords[2] == 0) {
            if (p.maxAreas >= 2)
                restoreSingleArea();
            IMXRegisterWrite(kWindowWidth, p.areaWidth);
            IMXRegisterWrite(kWindowHeight, p.areaHeight);
            IMXRegisterWrite(kWindowStartX, p.areaWords[0]);
            IMXRegisterWrite(kWindowStartY, p.areaWords[1]);
        } else {
            // Each area's horizontal and vertical ranges are enabled separately, through one
            // shadow word per area, hence the cap at kAreas. Bounds are inclusive: first 100 and
            // last 299 give a size of 200. An unused range keeps its old bounds, with its enable
            // bit off.
            for (std::uint32_t k = 0; k < std::min<std::uint32_t>(p.maxAreas, kAreas); ++k) {
                const SensorArea& h = p.horizontalAreas[k];
                const SensorArea& v = p.verticalAreas[k];
                IMXRegisterReadModifyWriteCached(imxDesc(0x0300 + 9 * k, 0, 1), h.inUse ? 1 : 0, &areaShadow[k], 3);
                if (h.inUse) {
                    IMXRegisterWrite(imxDesc(0x0305 + 9 * k, 0, 11), h.last - h.first + 1);
                    IMXRegisterWrite(imxDesc(0x0301 + 9 * k, 0, 11), h.first);
                }
                IMXRegisterReadModifyWriteCached(imxDesc(0x0300 + 9 * k, 1, 1), v.inUse ? 1 : 0, &areaShadow[k], 3);
                if (v.inUse) {
                    IMXRegisterWrite(imxDesc(0x0307 + 9 * k, 0, 11), v.last - v.first + 1);
                    IMXRegisterWrite(imxDesc(0x0303 + 9 * k, 0, 11), v.first);
                }
            }
        }
        // Lets the next pass in mode 0 see that the areas have to be restored.
        rememberedAreaMode = static_cast<std::int32_t>(mode);
        p.rowValues[0] = mode;
    } else if (mode == 0) {
        if (rememberedAreaMode != 0) {
            restoreSingleArea();
            rememberedAreaMode = 0;
            p.rowValues[0] = 0;
        }
        std::uint32_t direction = 0, startY = p.offsetYAtSensor, startX = 0;
        if (get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kReverseY)) {
            direction |= 1;
            p.imxTiming.bayerRowShift = colour ? 1 : 0;
            // Mirroring measures the offset from the other edge: 1216 rows, offset 100 and height
            // 1000 start at row 116.
            startY = p.sensorHeight - p.offsetYAtSensor - p.heightAtSensor;
        } else {
            p.imxTiming.bayerRowShift = 0;
        }
        std::uint32_t filter = 0;
        if (get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kReverseX)) {
            direction |= 2;
            // Equals sensor width minus window width minus the offset rounded down to the lane
            // count. With 8 lanes, width 1600 and offset 10 that is 1936 + 2 - 1600 - 10 = 328,
            // again a multiple of 8.
            startX = p.sensorWidth + p.offsetXAtSensor % lanes - p.widthAtSensor - p.offsetXAtSensor;
            filter = colour ? 3 : 0;
        } else {
            // Rounds the start down to a multiple of the lane count: offset 10 on 8 lanes starts
            // at column 8.
            startX = p.offsetXAtSensor / lanes * lanes;
            filter = colour ? 1 : 0;
        }
        put(&SensorCtrlStruct::commonReadOnly, cro::kPixelColorFilter, filter);
        put(&SensorCtrlStruct::commonReadOnly, cro::kPixelColorFilter + 4, filter);
        // The pixel format and the direction register are touched only when a mirror setting
        // changes. The filter words above are stored on every pass.
        if (direction != p.rowValues[1]) {
            if (std::uint32_t* format = word(&SensorCtrlStruct::ifcRw, fw::reg::ifc::kPixelFormat))
                *format = adaptPixelFormatToBayerParity(*format, filter);
            p.rowValues[1] = direction;
            IMXRegisterWrite(kDirection, direction);
        }
        IMXRegisterWrite(kWindowWidth, p.widthAtSensor / lanes * lanes);
        // The sensor reads extra rows on top of the image. IMX174UpdateHeight uses the same sum,
        // and the two must stay equal.
        IMXRegisterWrite(kWindowHeight, p.heightAtSensor + IMXCommonGetBlackOrBlankRows(0));
        IMXRegisterWrite(kWindowStartX, startX);
        IMXRegisterWrite(kWindowStartY, startY);
    }
    // Goes through the slot rather than calling IMX174GetVMaxSetting, so a replaced slot takes
    // effect.
    IMXRegisterWrite(kVMax, callSlot(&SensorFunctions::sensorGetVMaxSetting));
    IMXCommonSetBlackRowsToSkip(callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 1u));
    IMXRegisterFlush();
    IMXRegisterBurst(0);
    return fw::sensor::kNotImplemented;
}

// In the area modes the height registers belong to the areas, so only mode 0 writes one here.
std::uint32_t IMX174UpdateHeight(std::uint32_t) {
    const SensorParameter& p = parameter();
    if (get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kMultiAreaMode) == 0)
        IMXRegisterWrite(kWindowHeight, p.heightAtSensor + IMXCommonGetBlackOrBlankRows(0));
    return fw::sensor::kNotImplemented;
}

std::uint32_t IMX174UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t) {
    SensorParameter& p = parameter();
    // The line length comes first, so the sensor has the new HMAX before the timing is rewritten
    // from the same width.
    if (p.needsHmaxUpdateForWidthChanges == 1)
        writeHmaxIfChanged();
    // Only when both low flags are set, and no others, is everything recomputed. The frame rate
    // call comes first because it refreshes the row time and periods in the record. Other values
    // just rewrite the timing, and the flags are cleared either way.
    if (p.updateFlags == 3) {
        callSlot(&SensorFunctions::sensorCalculateMaxFPS);
        IMX174UpdateScalingAndWindow();
        IMXCommonSCDMUpdateTiming();
        IMXCommonUpdateSensorController(value);
    }
    callSlot(&SensorFunctions::sensorRewriteDualCtrlMachineTiming);
    p.updateFlags = 0;
    return 0;
}

namespace {

// The VMAX base of 1254 is the 1216 sensor rows plus the 38 blank rows.
constexpr ImxMember kImx174Row = {.typeCode = kImx174,
                                  .sensorName = "IMX174",
                                  .familyInit = "IMX174Init",
                                  .common = fw::imx174::kCommon,
                                  .table10Bit = fw::imx174::k10Bit,
                                  .table12Bit = fw::imx174::k12Bit,
                                  .lanesByController = {4, 8, 8, 8, 8},
                                  .vmaxBase = kVMaxBase,
                                  .sensorWidth = kWidth,
                                  .sensorHeight = kHeight,
                                  .widthMin = 256,
                                  .heightMin = 8,
                                  .heightIncrement = 2,
                                  .blackRows = 11,
                                  .blankRows = 38,
                                  .inputClockKHz = kInputClockKHz,
                                  .maxAreas = kAreas,
                                  .laneLimits = {{4, 20, 2000}, {8, 10, 4400}}};

// The IMX249 is the IMX174 on two lanes.
constexpr ImxMember imx249Row() {
    ImxMember m = kImx174Row;
    m.typeCode = kImx249;
    m.sensorName = "IMX249";
    // With two lanes on every controller, the limits for four and eight lanes no longer apply: the
    // first entry is replaced and the second emptied.
    for (std::uint8_t& lanes : m.lanesByController)
        lanes = 2;
    m.laneLimits[0] = {2, 10, 2400};
    m.laneLimits[1] = {};
    return m;
}

constexpr ImxMember kMembers[] = {kImx174Row, imx249Row()};

void setRecord(const ImxMember& m, SensorParameter& p) {
    p.imxTiming.triggerFallProhibitedRows = 15;
    p.imxTiming.readoutDelayBaseRows = m.typeCode == kImx174 ? 25 : 0;
    p.exposureStartDelayRows = 2;
    p.exposureTimeErrorNs = 13730;
    p.burstAsFrameStart = p.interfaceFlag = p.noTriggerWidthSuspend = p.registerAccessForDebugging = 1;
    // Only the two-lane HMAX depends on the width; with four or eight lanes a width change leaves
    // it alone.
    p.needsHmaxUpdateForWidthChanges = m.typeCode == kImx249 ? 1 : 0;
    p.ipguDestination2 = 7;
    p.defaultBalanceRatios[0] = 1940;
    p.defaultBalanceRatios[1] = 2290;
    p.sequencerSupported = 1;
    p.sequencerScalingSupported = 1;
}

void setCapabilities(const ImxMember&) {
    namespace caps = fw::sreg::caps;
    setCaps(caps::kAnalogFeatures, {15});
    setCaps(caps::kBlackLevelAuto, {0, 2});
    setCaps(caps::kExposureMode, {1});
    setCaps(caps::kImageFormat, {caps::kDigitizationBit, caps::kReverseXBit, caps::kReverseYBit});
    put(&SensorCtrlStruct::commonReadOnly, fw::sreg::cro::kReverseXLock, 1);
    setCaps(caps::kClockFrequencies, {23});  // kHz_74250
    // The second clock is offered only where system parameter 8 is nonzero.
    if (GetAdditionalSystemParameter(8) != 0)
        setCaps(caps::kClockFrequencies, {12});  // kHz_37120
    setCaps(caps::kDigitizationBitDepth, {0, 2, 3});
    setCaps(caps::kFrameBurstActive, {fw::sreg::trig::kFrameBurstActive});
}

// These slots have to be filled before the epilogue, which sets the clock through
// sensorSetPixelClock, and before IMX174CalculateMaxFPS, which asks for the readout delay through
// its slot.
void storeSlots(const ImxMember&, SensorFunctions& t) {
    t.sensorCalculateMaxFPS = IMX174CalculateMaxFPS;
    t.sensorCtrlSetDynRegistersInternal = dynamicRegisters;
    t.sensorGetHMaxSetting = IMX174GetHMaxSetting;
    t.sensorGetVMaxSetting = IMX174GetVMaxSetting;
    t.sensorGetReadoutDelayRows = IMX174GetReadoutDelayRows;
    t.sensorGetSensorExposureStartDelay = IMXCommonGetSensorExposureStartDelay;
    t.sensorInitializeStandardRegisters = IMX174InitializeStandardRegisters;
    t.sensorRewriteDualCtrlMachineTiming = IMXCommonSCDMRewriteTiming;
    t.sensorSetAutoGainInternal = autoGain;
    t.sensorSetGain = IMX174SetGain;
    t.sensorSetAllGains = IMXCommonSetAllGains;
    t.sensorSetExpose = IMXCommonSetExpose;
    t.sensorSetAutoExposeInternal = IMXCommonSetExpose;
    t.sensorUpdateSensor = IMXCommonUpdate;
    t.sensorSetBlackLevel = IMX174SetBlackLevel;
    t.sensorSetPixelClock = IMXCommonSetClock;
    t.sensorUpdateScalingAndWindowInternal = IMX174UpdateScalingAndWindow;
    t.sensorUpdateHeightInternal = IMX174UpdateHeight;
    t.sensorUpdateDualCtrlMachine = IMX174UpdateDualCtrlMachine;
    t.sensorForceExposureEnd = IMXCommonForceExposureEnd;
    t.sensorUndoForceExposureEnd = IMXCommonUndoForceExposureEnd;
    t.sensorUpdateTimingSM2 = IMXCommonUpdateGlobalShutterTimingSM2;
}

// The only family that brings its clock up inside its initialisation.
void epilogue(const ImxMember&) {
    // The reset below takes the sensor's settings with it, so the remembered mode and HMAX are
    // dropped; otherwise a later update could skip a write the sensor needs.
    rememberedAreaMode = -1;
    sensorHmax = 0;
    IMXCommonSensorResetAndDisableXHS();
    osSleep(1);
    callSlot(&SensorFunctions::sensorSetPixelClock, get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kDeviceClockFrequency));
}

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run.
std::span<const ImxMember> imx174Members() {
    return kMembers;
}

std::uint32_t IMX174Init(void) {
    return IMXFamilyInit("IMX174Init", {.setRecord = setRecord,
                                        .setCapabilities = setCapabilities,
                                        .storeSlots = storeSlots,
                                        .epilogue = epilogue});
}
