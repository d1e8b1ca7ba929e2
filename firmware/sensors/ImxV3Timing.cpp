// The IMXv3 family's read-out timing (HMAX, VMAX bases, GSDLY, GTWAIT, black, blank and delay rows) and the
// window update that writes the window, the read-out mode, the direction, the areas and the timing registers to
// the sensor in one burst. Values are in input-clock cycles at 74.25 MHz and in lines.

#include <algorithm>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxDriverSupport.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxV3.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"

namespace {

using namespace fw::imxv3;
using fw::imxdriver::parameter;
using fw::sensor::callSlot;
namespace ifc = fw::sreg::ifc;
namespace cro = fw::sreg::cro;

// Both are in kHz. The clock word is compared with exactly 54000 to pick a table column; any other
// value, 0 included, takes the second column.
constexpr std::uint32_t kReferenceClockKHz = 74250, kSlowClockKHz = 54000;
// Two enable bits per area and four areas per register give the two registers 0x0304 and 0x0305,
// each with its own shadow in State. More areas would need a third register and shadow.
constexpr std::uint32_t kAreas = 8;
constexpr std::uint32_t kLineToCut = 0x40C;

// A descriptor holds the register address, the lowest bit and the width in bits. GTWAIT has two
// descriptors because the IMX992 and IMX993 take it at another address with ten bits.
constexpr std::uint32_t kHmax = imxDesc(0x02D8, 0, 16), kVmax = imxDesc(0x02D4, 0, 24),
                        kGtwait = imxDesc(0x02E2, 0, 8), kGtwaitWide = imxDesc(0x02E6, 0, 10),
                        kGaindly = imxDesc(0x02E5, 0, 8), kGsdly = imxDesc(0x02E3, 0, 8);
constexpr std::uint32_t kReadoutMode = imxDesc(0x023C, 0, 6), kDirection = imxDesc(0x0404, 0, 2);
constexpr std::uint32_t kHorizontalSum = imxDesc(0x0400, 3, 1), kHorizontalAverage = imxDesc(0x0400, 4, 1);
constexpr std::uint32_t kOverlapped = imxDesc(0x0300, 1, 1);
constexpr std::uint32_t kEnables = imxDesc(0x0304, 0, 8), kEnablesHigh = imxDesc(0x0305, 0, 8);

// The four fields of an area (first column, first row, width, height) lie two addresses apart and
// repeat every 8 addresses. The width of area 3 is therefore at 0x0324 + 24 = 0x033C.
constexpr std::uint32_t areaField(std::uint32_t first, std::uint32_t k, std::uint32_t width) {
    return imxDesc(first + 8 * k, 0, width);
}
// Horizontal enables sit on the even bits and vertical ones on the odd bits. Area 5 with vertical
// = 1 gives register 0x0305, bit 2 * 1 + 1 = 3.
constexpr std::uint32_t areaEnable(std::uint32_t k, std::uint32_t vertical) {
    return imxDesc(0x0304 + k / 4, 2 * (k % 4) + vertical, 1);
}

std::uint16_t type() {
    return parameter().sensorInfo.typeCode;
}
bool tenBit() {
    return parameter().adcBitDepth == 10;
}
bool slowClock() {
    return fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDeviceClockFrequency) == kSlowClockKHz;
}
// True when the columns are halved by any of the three means. The HMAX table and the column offset
// depend on this alone, while writeWindow() also distinguishes how the halving is done.
bool horizontal2() {
    const SensorParameter& p = parameter();
    return p.binningHorizontalAtSensor == 2 || p.decimationHorizontalAtSensor == 2 || p.extraHorizontalFactor == 2;
}
// Covers both binned and discarded rows. Lookups that treat the two differently test
// extraVerticalFactor or binningVerticalAtSensor themselves.
bool vertical2() {
    const SensorParameter& p = parameter();
    return p.binningVerticalAtSensor == 2 || p.extraVerticalFactor == 2;
}
bool dualAdc() {
    return parameter().imxTiming.readoutSubMode == 1;
}

// a when B10, else b; a when C54, else b.
std::uint32_t depth(std::uint32_t at10, std::uint32_t other) {
    return tenBit() ? at10 : other;
}
// Picks the column for the device clock. The results still pass through the scaling in
// IMXv3UpdateScalingAndWindow().
std::uint32_t clock(std::uint32_t at54, std::uint32_t other) {
    return slowClock() ? at54 : other;
}
// The value for 4 or 8 lanes; none for other lane counts.
std::uint32_t byLanes(std::uint32_t four, std::uint32_t eight) {
    switch (parameter().lvdsLanes) {
        case 4:
            return four;
        case 8:
            return eight;
        default:
            return kNoValue;
    }
}
// The value for 4 lanes, or for any other lane count.
std::uint32_t fourOrOther(std::uint32_t four, std::uint32_t other) {
    // Unlike byLanes() this never yields kNoValue: 2 lanes, for example, get the same value as 8.
    return parameter().lvdsLanes == 4 ? four : other;
}

// Goes through the sensor's function slot with kind 0, the rows read out ahead of the image. Kind
// 1 is used at the end of the window update for the rows to skip.
std::uint32_t readoutRows() {
    return callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 0u);
}

// The height register: black rows, the read-out offset and the rows at the sensor (before vertical
// decimation where the type counts so).
std::uint32_t heightRegister() {
    // With heightTimesDecimation at 1, 540 rows at an extraVerticalFactor of 2 count as 1080, to
    // which the black rows and the offset are added. Otherwise the 540 go in as they are.
    const SensorParameter& p = parameter();
    const std::uint32_t rows =
        state().heightTimesDecimation == 1 ? p.heightAtSensor * p.extraVerticalFactor : p.heightAtSensor;
    return readoutRows() + IMXv3GetReadoutRowOffset() + rows;
}

// The value 3 sets both enable bits of area 0 and clears those of areas 1 to 3; the second write
// clears areas 4 to 7. Leftover enables would otherwise keep cutting the single window.
void restoreSingleArea() {
    State& s = state();
    IMXRegisterReadModifyWriteCached(kEnables, 3, &s.reg0304, 2);
    IMXRegisterReadModifyWriteCached(kEnablesHigh, 0, &s.reg0305, 2);
}

// The split at 4 must follow the k / 4 in areaEnable(). With the wrong shadow, a cached write
// would put the enable bits of one register into the other.
std::uint32_t* enableShadow(std::uint32_t k) {
    return k < 4 ? &state().reg0304 : &state().reg0305;
}

// Modes 1 and 2: the areas of the tables, or the combined image where the type has one area.
void writeAreas(std::uint32_t mode) {
    SensorParameter& p = parameter();
    State& s = state();
    // A lane count of 0 is raised to 1 because the widths are divided by it below.
    const std::uint32_t lanes = std::max<std::uint32_t>(p.lvdsLanes, 1);
    if (mode == 2)
        IMXRegisterReadModifyWriteCached(kOverlapped, 1, &s.reg0300, 3);
    // The area tables are used when the type has several areas and areaWords[2] is not zero.
    // Otherwise one area is programmed from areaWidth, areaHeight and the start in areaWords[0]
    // and [1].
    if (p.maxAreas > 1 && p.areaWords[2] != 0) {
        for (std::uint32_t k = 0; k < std::min(p.maxAreas, kAreas); ++k) {
            const SensorArea& h = p.horizontalAreas[k];
            // The enable is written for unused areas too, so that one left over from an earlier
            // setting is switched off. Its position and size registers can stay, as they have no
            // effect while disabled.
            IMXRegisterReadModifyWriteCached(areaEnable(k, 0), h.inUse ? 1 : 0, enableShadow(k), 3);
            if (h.inUse) {
                // first and last are both inclusive: columns 100 to 199 give a width of 100.
                IMXRegisterWrite(areaField(0x0324, k, 13), h.last - h.first + 1);
                // The sensor's first usable column is shifted by columnStartOffset, so it is added
                // to every horizontal start. Rows have no such offset.
                IMXRegisterWrite(areaField(0x0320, k, 13), h.first + p.columnStartOffset);
            }
            const SensorArea& v = p.verticalAreas[k];
            IMXRegisterReadModifyWriteCached(areaEnable(k, 1), v.inUse ? 1 : 0, enableShadow(k), 3);
            if (v.inUse) {
                IMXRegisterWrite(areaField(0x0326, k, 12), v.last - v.first + 1);
                IMXRegisterWrite(areaField(0x0322, k, 12), v.first);
            }
        }
        // The cut length counts pixels per lane: a width of 1920 on 8 lanes gives 240.
        dualctrlmachine_write(p.sensorController, kLineToCut, p.widthAtSensor / lanes);
    } else {
        if (p.maxAreas > 1)
            restoreSingleArea();
        IMXRegisterWrite(areaField(0x0324, 0, 13), p.areaWidth);
        IMXRegisterWrite(areaField(0x0326, 0, 12), p.areaHeight);
        IMXRegisterWrite(areaField(0x0320, 0, 13), p.areaWords[0] + p.columnStartOffset);
        IMXRegisterWrite(areaField(0x0322, 0, 12), p.areaWords[1]);
        sctrl_multi_set_BlockscanAndLineToCut(p.sensorController, 0, p.areaWidth / lanes);
    }
    // Remembered so that the next writeWindow() knows it has to undo the area setup.
    p.rowValues[0] = mode;
}

// Mode 0: one window with the read-out mode and the direction.
void writeWindow() {
    // Besides the registers this updates state others read: bayerRowShift, the colour filter
    // words, the pixel format and rowValues. It relies on the sensor-side sizes and offsets in the
    // parameter record being up to date.
    SensorParameter& p = parameter();
    State& s = state();
    const std::uint32_t lanes = std::max<std::uint32_t>(p.lvdsLanes, 1);
    const bool isColour = p.sensorInfo.colorMode == 1;
    const std::uint32_t reverseX = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kReverseX);
    const std::uint32_t reverseY = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kReverseY);
    bool rx = reverseX != 0, ry = reverseY != 0;
    std::uint32_t xbase = p.columnStartOffset;
    // After an area mode the extra enables and the overlap bit must go before a single window is
    // valid. Clearing rowValues[0] keeps later window updates from repeating this.
    if (p.rowValues[0] != 0) {
        restoreSingleArea();
        IMXRegisterReadModifyWriteCached(kOverlapped, 0, &s.reg0300, 3);
        p.rowValues[0] = 0;
    }
    // h becomes 16, bit 4 of the read-out mode, in the same cases in which horizontal2() is true.
    // Binning takes precedence over decimation when both are 2.
    std::uint32_t h = 0;
    if (p.binningHorizontalAtSensor == 2) {
        IMXRegisterReadModifyWriteCached(kHorizontalSum, 1, &s.reg0400, 3);
        h = 16;
        IMXRegisterReadModifyWriteCached(kHorizontalAverage, 0, &s.reg0400, 3);
    } else if (p.decimationHorizontalAtSensor == 2) {
        h = 16;
        IMXRegisterReadModifyWriteCached(kHorizontalAverage, 1, &s.reg0400, 3);
    } else {
        IMXRegisterReadModifyWriteCached(kHorizontalSum, 0, &s.reg0400, 3);
        h = p.extraHorizontalFactor == 2 ? 16 : 0;
        IMXRegisterReadModifyWriteCached(kHorizontalAverage, 0, &s.reg0400, 3);
    }
    const std::uint16_t t = type();
    // The vertical part uses the low bits and has its own codes on the IMX430. Binned rows there
    // with halved columns give 16 | 11 = 27.
    std::uint32_t v = 0;
    if (p.binningVerticalAtSensor == 2)
        v = t == kImx430 ? 11 : 2;
    else if (p.extraVerticalFactor == 2)
        v = t == kImx430 ? 10 : 1;
    else
        v = t == kImx430 ? 9 : t == kImx425 ? 8 : 0;
    IMXRegisterWrite(kReadoutMode, h | v);
    // On such sensors both directions are swapped against the user's settings: with reverseX at 0
    // the columns are read reversed, with 1 they are not.
    if (p.invertReverse == 1) {
        rx = reverseX == 0;
        ry = reverseY == 0;
    }
    std::uint32_t direction = 0, vstart = 0, hstart = 0, filter = 0;
    if (ry) {
        direction |= 1;
        // The offset is mirrored to count from the opposite edge, in rows after binning or
        // discarding. An extent of 1100 with offset 100 and height 400 starts at row 600. The
        // lower limit of 1 avoids dividing by zero.
        const std::uint32_t extent =
            p.sensorHeight / std::max<std::uint32_t>(p.extraVerticalFactor * p.binningVerticalAtSensor, 1);
        vstart = extent - p.offsetYAtSensor - p.heightAtSensor;
        if (isColour)
            p.imxTiming.bayerRowShift = 1;
    } else {
        p.imxTiming.bayerRowShift = 0;
        vstart = p.offsetYAtSensor;
    }
    if (rx) {
        direction |= 2;
        const std::uint32_t extent =
            p.sensorWidth / std::max<std::uint32_t>(p.extraHorizontalFactor * p.decimationHorizontalAtSensor *
                                                        p.binningHorizontalAtSensor,
                                                    1);
        // Adding the remainder rounds the offset down to whole lanes, as the forward case does.
        // With extent 1920, width 640, offset 13 and 8 lanes the start is 1920 + 5 - 640 - 13 =
        // 1272, the mirror of a forward start of 8.
        hstart = extent + p.offsetXAtSensor % lanes - p.widthAtSensor - p.offsetXAtSensor;
        filter = isColour ? 3 : 0;
    } else {
        hstart = p.offsetXAtSensor / lanes * lanes;
        filter = isColour ? 1 : 0;
    }
    // The filter words must be stored before the pixel format is adapted below, since that step
    // reads kPixelColorFilter back.
    if (isColour) {
        fw::imxdriver::put(&SensorCtrlStruct::commonReadOnly, cro::kPixelColorFilter, filter);
        fw::imxdriver::put(&SensorCtrlStruct::commonReadOnly, cro::kColorFilterA, filter);
    }
    // rowValues[1] holds the direction last written. The format word and the direction register
    // are touched on a change alone, and a format segment that is not available is passed over.
    if (direction != p.rowValues[1]) {
        if (std::uint32_t* format = fw::sensor::segmentWord(&SensorCtrlStruct::ifcRw, fw::reg::ifc::kPixelFormat))
            *format = adaptPixelFormatToBayerParity(
                *format, fw::imxdriver::readOnly(cro::kPixelColorFilter));
        p.rowValues[1] = direction;
        IMXRegisterWrite(kDirection, direction);
    }
    // The width is cut to whole lanes: 1926 columns on 8 lanes become 1920.
    IMXRegisterWrite(areaField(0x0324, 0, 13), p.widthAtSensor / lanes * lanes);
    IMXRegisterWrite(areaField(0x0326, 0, 12), heightRegister());
    // hstart already counts halved columns here, so the full-resolution column offset is halved to
    // match before the two are added.
    if (horizontal2())
        xbase /= 2;
    IMXRegisterWrite(areaField(0x0320, 0, 13), hstart + xbase);
    IMXRegisterWrite(areaField(0x0322, 0, 12), vstart);
    sctrl_multi_set_BlockscanAndLineToCut(p.sensorController, 0, p.widthAtSensor / lanes);
}

// The IMX425's column and row settings of its depth.
void imx425Settings(std::uint32_t hmax) {
    // Depths other than 10 and 12 bits leave all these registers as they are.
    const std::uint32_t depthBits = parameter().adcBitDepth;
    if (depthBits != 10 && depthBits != 12)
        return;
    IMXRegisterWrite(imxDesc(0x07CC, 0, 9), 19);
    IMXRegisterWrite(imxDesc(0x07CE, 0, 9), 29);
    if (depthBits == 10) {
        for (const auto& [address, value] : {std::pair<std::uint32_t, std::uint32_t>{0x0802, 0},
                                             {0x080A, 16},
                                             {0x080E, 20},
                                             {0x0812, 15},
                                             {0x0816, 6},
                                             {0x081A, 12}})
            IMXRegisterWrite(imxDesc(address, 0, 12), value);
        return;
    }
    // The 12-bit settings use registers of their own. The value at 0x083E depends on the line
    // length: 122 is the unscaled 12-bit HMAX for 8 lanes and gives 84, while the 222 of 4 lanes
    // gives 82.
    for (const auto& [address, value] : {std::pair<std::uint32_t, std::uint32_t>{0x082A, 0},
                                         {0x082E, 8},
                                         {0x0836, 20},
                                         {0x083E, hmax == 122 ? 84u : 82u},
                                         {0x0842, 12}})
        IMXRegisterWrite(imxDesc(address, 0, 12), value);
}

}  // namespace

// Picks the line length by type, halved columns, lanes, depth and, for some types, clock. An
// IMX420 at full width with 12 bits and 8 lanes gives 240. The result is the table value; the
// window update scales it.
std::uint32_t IMXv3GetHMaxSetting(void) {
    const bool h2 = horizontal2();
    switch (type()) {
        case kImx420:
            return h2 ? byLanes(depth(clock(390, 536), clock(466, 640)), depth(clock(208, 286), clock(246, 338)))
                      : byLanes(depth(356, 422), depth(186, 240));
        case kImx428:
            return h2 ? fourOrOther(clock(466, 640), clock(350, 480)) : fourOrOther(clock(905, 1244), clock(466, 640));
        case kImx425:
            return byLanes(depth(188, 222), depth(102, 122));
        case kImx432:
            return clock(466, 640);
        case kImx342:
            return h2 ? byLanes(depth(clock(762, 1047), clock(910, 1251)), depth(clock(393, 540), clock(470, 645)))
                      : byLanes(depth(clock(1499, 2061), clock(1794, 2466)), depth(clock(762, 1047), clock(910, 1251)));
        case kImx430:
            // The equal arguments are deliberate in effect: the value does not depend on the
            // lanes, yet lane counts other than 4 and 8 still give kNoValue.
            return h2 ? byLanes(clock(303, 416), clock(303, 416)) : byLanes(clock(472, 648), clock(472, 648));
        case kImx367:
            return h2 ? byLanes(depth(531, 635), depth(302, 424)) : byLanes(depth(1035, 1240), depth(528, 630));
        case kImx387:
            return h2 ? byLanes(depth(648, 773), depth(336, 424)) : byLanes(depth(1270, 1519), depth(648, 773));
        case kImx990:
            return depth(clock(404, 555), clock(707, 972));
        case kImx992:
            // The IMX992 and IMX993 share their values except at full width on 4 lanes.
            return h2 ? byLanes(depth(511, 489), depth(287, 489)) : byLanes(depth(472, 557), depth(287, 489));
        case kImx993:
            return h2 ? byLanes(depth(511, 489), depth(287, 489)) : byLanes(depth(392, 489), depth(287, 489));
        default:
            return kNoValue;
    }
}

// Finds the base frame length in lines for the type and row reduction, then leaves the final value
// to the common calculation. A base of kNoValue is handed on as well.
std::uint32_t IMXv3GetVMaxSetting(void) {
    const SensorParameter& p = parameter();
    const bool v2 = vertical2(), discardV = p.extraVerticalFactor == 2;
    std::uint32_t base = kNoValue;
    switch (type()) {
        case kImx420:
            // The dual ADC case comes first because it overrides the others and needs about twice
            // the lines: 4480 instead of 2284 for 12 bits on 4 lanes. It treats binned and
            // discarded rows alike, while the normal read-out has separate bases for them.
            if (dualAdc())
                base = v2 ? byLanes(depth(2284, 2280), depth(2300, 2292)) : byLanes(4480, depth(4492, 4488));
            else if (p.binningVerticalAtSensor == 2)
                base = byLanes(depth(1164, 1160), depth(1180, 1172));
            else if (discardV)
                base = byLanes(depth(1176, 1172), depth(1192, 1184));
            else
                base = byLanes(depth(2288, 2284), depth(2320, 2300));
            break;
        case kImx428:
            base = v2 ? fourOrOther(1152, 1156) : fourOrOther(2248, 2256);
            break;
        case kImx425:
            base = byLanes(depth(1240, 1232), depth(1288, 1264));
            break;
        case kImx432:
            base = byLanes(1176, 1176);
            break;
        case kImx342:
            base = v2 ? byLanes(depth(2478, 2474), depth(2504, 2494)) : byLanes(depth(4898, 4896), depth(4908, 4904));
            break;
        case kImx430:
            base = byLanes(v2 ? 666 : 1286, v2 ? 666 : 1286);
            break;
        case kImx367:
            base = v2 ? byLanes(depth(2278, 2272), depth(2306, 2288)) : byLanes(depth(4478, 4474), depth(4496, 4490));
            break;
        case kImx387:
            base = v2 ? byLanes(depth(1596, 1590), depth(1622, 1612)) : byLanes(depth(3122, 3120), depth(3138, 3132));
            break;
        case kImx990:
            // From here on the shorter base applies to discarded rows alone; with binning the full
            // base stays.
            base = byLanes(discardV ? 552 : 1068, discardV ? 552 : 1068);
            break;
        case kImx992:
            base = byLanes(discardV ? 1116 : 2140, discardV ? 1116 : 2140);
            break;
        case kImx993:
            base = byLanes(discardV ? 860 : 1628, discardV ? 860 : 1628);
            break;
        default:
            break;
    }
    return IMXCommonCalculateVMax(base);
}

// Values follow the row reduction rather than the column reduction. IMXv3UpdateBlankRows() adds
// them to the blank rows, so a change here also shifts that count.
std::uint32_t IMXv3GetGSDLYSetting(void) {
    const bool v2 = vertical2();
    switch (type()) {
        case kImx420:
            return v2 ? byLanes(12, depth(20, 16)) : byLanes(16, depth(28, 20));
        case kImx428:
            return v2 ? fourOrOther(8, 10) : fourOrOther(6, 8);
        case kImx425:
            return byLanes(32, depth(48, 40));
        case kImx432:
            return 12;
        case kImx342:
            return v2 ? byLanes(depth(12, 10), depth(22, 18)) : byLanes(8, depth(12, 10));
        case kImx430:
            return v2 ? 6 : 4;
        case kImx367:
            return v2 ? byLanes(depth(16, 14), depth(26, 20)) : byLanes(depth(10, 8), depth(16, 14));
        case kImx387:
            return v2 ? byLanes(depth(14, 12), depth(24, 20)) : byLanes(8, depth(14, 12));
        case kImx990:
            return 4;
        case kImx992:
        case kImx993:
            return 8;
        default:
            return kNoValue;
    }
}

// Used in three places: the GTWAIT register, the blank rows and the read-out delay. A changed
// entry moves all three together.
std::uint32_t IMXv3GetGTWAITSetting(void) {
    const bool v2 = vertical2();
    switch (type()) {
        case kImx420:
            return v2 ? byLanes(depth(16, 12), depth(24, 20)) : byLanes(depth(20, 16), depth(40, 28));
        case kImx428:
            return v2 ? fourOrOther(12, 14) : fourOrOther(6, 12);
        case kImx425:
            return byLanes(depth(40, 32), depth(72, 56));
        case kImx432:
            return 12;
        case kImx342:
            return v2 ? byLanes(depth(16, 14), depth(32, 26)) : byLanes(depth(10, 8), depth(16, 14));
        case kImx430:
            return v2 ? 8 : 6;
        case kImx367:
            return v2 ? byLanes(depth(24, 20), depth(42, 30)) : byLanes(depth(12, 10), depth(24, 20));
        case kImx387:
            return v2 ? byLanes(depth(20, 16), depth(36, 30)) : byLanes(depth(10, 8), depth(20, 16));
        case kImx990:
            return 6;
        case kImx992:
        case kImx993:
            return 38;
        default:
            return kNoValue;
    }
}

// These rows are added to the height register. The IMX420's 8 rows match the 8 that
// IMXv3GetBlackOrBlankRows() takes off in the same row reduction without dual ADC, so the two
// cancel out in the register.
std::uint32_t IMXv3GetReadoutRowOffset(void) {
    const bool v2 = vertical2();
    switch (type()) {
        case kImx420:
            return byLanes(v2 ? 8 : 0, v2 ? 8 : 0);
        case kImx428:
            return v2 ? fourOrOther(6, 2) : 0;
        case kImx425:
        case kImx432:
        case kImx990:
        case kImx992:
        case kImx993:
            return 0;
        case kImx342:
        case kImx367:
        case kImx387:
            return v2 ? byLanes(6, depth(16, 12)) : byLanes(0, 0);
        case kImx430:
            return v2 ? 2 : 0;
        default:
            return kNoValue;
    }
}

// Corrects the common count for two types. Dual ADC is tested first, so an IMX420 with reduced
// rows and dual ADC gets r + 9 and not r - 8.
std::uint32_t IMXv3GetBlackOrBlankRows(std::uint32_t kind) {
    const std::uint32_t r = IMXCommonGetBlackOrBlankRows(kind);
    switch (type()) {
        case kImx420:
            return dualAdc() ? r + 9 : vertical2() ? r - 8 : r;
        case kImx425:
            return dualAdc() ? r + 9 : r;
        default:
            return r;
    }
}

// Also stores GTWAIT in the timing record, before the fixed values below can return, so the record
// is refreshed for every type and kind.
std::uint32_t IMXv3GetReadoutDelayRows(std::uint32_t kind) {
    ImxTiming& t = parameter().imxTiming;
    const std::uint32_t g = IMXv3GetGTWAITSetting();
    t.readoutDelayExtraRows = static_cast<std::uint16_t>(g);
    // For kind 0 these three types have a fixed delay that leaves out both the base rows and
    // GTWAIT. The others, and other kinds, get the sum: an IMX420 with 12 bits, 8 lanes and full
    // rows adds 28.
    if (kind == 0)
        switch (type()) {
            case kImx342:
                return 41;
            case kImx367:
                return 51;
            case kImx387:
                return 45;
            default:
                break;
        }
    return t.readoutDelayBaseRows + g;
}

// Ignores its argument and takes the reduction from the parameter record. For an IMX425 with 10
// bits on 4 lanes the result is 40 + 32 + 64 = 136. Unknown types keep the stored count.
std::uint32_t IMXv3UpdateBlankRows(std::uint32_t) {
    SensorParameter& p = parameter();
    // The family's own lookups (its slots 12 and 10), also before the initialisation has stored them.
    const std::uint32_t gtwait = IMXv3GetGTWAITSetting();
    const std::uint32_t gsdly = IMXv3GetGSDLYSetting();
    std::uint32_t constant = 0;
    switch (type()) {
        case kImx428:
        case kImx430:
            constant = 44;
            break;
        case kImx425:
            constant = 64;
            break;
        case kImx432:
            constant = 48;
            break;
        case kImx342:
            constant = vertical2() ? 34 : 20;
            break;
        case kImx367:
        case kImx387:
            constant = 20;
            break;
        case kImx990:
            constant = 26;
            break;
        case kImx992:
        case kImx993:
            // Binning halves the constant; discarded rows keep 38.
            constant = p.binningVerticalAtSensor == 2 ? 19 : 38;
            break;
        case kImx420: {
            // The IMX420 counts GTWAIT twice, and GSDLY twice when either mode is active. With 12
            // bits, 8 lanes and full rows that is 44 + 56 + 20 = 120, or 140 with the second
            // GSDLY.
            const bool zones = fw::imxdriver::acquisition(fw::reg::ac::kExposureMode) == 4 ||
                               fw::imxdriver::acquisition(fw::sreg::ac::kGainMode) == 1;
            p.imxTiming.blankRows = (dualAdc() ? 48 : 44) + 2 * gtwait + (zones ? 2 : 1) * gsdly;
            return 0;
        }
        default:
            return 0;
    }
    p.imxTiming.blankRows = gtwait + gsdly + constant;
    return 0;
}

// The burst collects the window and timing writes so that they reach the sensor together. The
// window comes first, then the timing from the sensor's slots; the flush must precede the end of
// the burst.
std::uint32_t IMXv3UpdateScalingAndWindow(void) {
    SensorParameter& p = parameter();
    IMXRegisterBurst(1);
    p.fixedImageSize = kSensorUnset;
    // A mode other than 0, 1 or 2 leaves the window registers alone, but the timing below is still
    // written.
    const std::uint32_t mode = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kMultiAreaMode);
    if (mode == 1 || mode == 2)
        writeAreas(mode);
    else if (mode == 0)
        writeWindow();
    IMXRegisterWrite(kVmax, callSlot(&SensorFunctions::sensorGetVMaxSetting));
    // The table counts cycles of the 74.25 MHz clock; a clock word of 0 leaves them unscaled.
    const std::uint32_t hmax = callSlot(&SensorFunctions::sensorGetHMaxSetting);
    const std::uint32_t clockKHz = fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kDeviceClockFrequency);
    // The product is formed in 64 bits before the division and then cut to the register's 16 bits.
    // A table value of 240 at a clock word of 37125 becomes 480.
    const std::uint64_t scaled = clockKHz ? std::uint64_t{hmax} * kReferenceClockKHz / clockKHz : hmax;
    IMXRegisterWrite(kHmax, static_cast<std::uint32_t>(scaled & 0xFFFF));
    const std::uint16_t t = type();
    IMXRegisterWrite(t == kImx992 || t == kImx993 ? kGtwaitWide : kGtwait,
                     callSlot(&SensorFunctions::sensorGetGTWAITSetting));
    IMXRegisterWrite(kGaindly, callSlot(&SensorFunctions::sensorGetGAINDLYSetting));
    IMXRegisterWrite(kGsdly, callSlot(&SensorFunctions::sensorGetGSDLYSetting));
    // Takes the table value and not the scaled one, because the comparison with 122 inside refers
    // to the table.
    if (t == kImx425)
        imx425Settings(hmax);
    IMXRegisterFlush();
    IMXRegisterBurst(0);
    IMXCommonSetBlackRowsToSkip(callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 1u));
    return fw::sensor::kNotImplemented;
}

// The argument is not used: the height comes from the parameter record by the same formula as in
// writeWindow(), so both write the same value. In the area modes nothing is written, as area 0's
// height register then belongs to the area setup.
std::uint32_t IMXv3UpdateHeight(std::uint32_t) {
    if (fw::imxdriver::get(&SensorCtrlStruct::ifcRw, ifc::kMultiAreaMode) == 0)
        IMXRegisterWrite(areaField(0x0326, 0, 12), heightRegister());
    return fw::sensor::kNotImplemented;
}
