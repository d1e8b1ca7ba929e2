// The IMXv4 family's read-out timing tables (frame-rate maximum, HMAX, VMAX base, GTWAIT, GMRWT, GSDLY, the
// dual-ADC HMAX and the IMX547's width formula), their loaders and getters, the black, blank and delay rows,
// and the window update that writes window, read-out mode, direction, areas, PIV windows, timing and the
// HMAX-range registers of chip 0x08 in one burst. HMAX counts cycles of the 74.25 MHz input clock.
//
// Every table has six rows, of which rows 2 and 3 are never selected, and each row ends with its row number.
// Only the dual-ADC capable types carry values; the others hold -1 (123456 for frame rates) throughout.

#include <algorithm>
#include <cstddef>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxDriverSupport.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxV4.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"

namespace {

using namespace fw::imxv4;
using fw::imxdriver::parameter;
using fw::sensor::callSlot;
namespace ifc = fw::sreg::ifc;
namespace cro = fw::sreg::cro;

constexpr std::uint32_t N = 0xFFFFFFFF;  // no value
constexpr std::uint32_t F = 123456;      // no frame-rate value
// Sign-extended by loadDelay, this becomes 0xFFFFFFFF, the same pattern as N and as the initial
// contents of a Pair.
constexpr std::int16_t G = -1;

using FpsTable = std::uint32_t[6][2];
using LineTable = std::uint32_t[6][7];
using DelayTable = std::int16_t[6][8];
using DualTable = std::uint32_t[6][4];
using WidthTable = std::uint32_t[6][13];

// The IMX530 (type 74); the IMX532 shares its frame-rate and HMAX tables.
constexpr FpsTable kImx530Fps = {{3700, 1}, {2800, 2}, {F, 3}, {F, 4}, {F, 5}, {2800, 6}};
// Rows follow lineLengthIndex(), not laneColourIndex(). Columns 0 to 2 are the normal lengths at
// 8, 10 and 12 bits, columns 3 to 5 the 2:1 ones. Four lanes in monochrome at 12 bits is row 4:
// 335 normally, 174 with 2:1.
constexpr LineTable kImx530Hmax = {{145, 151, 209, 73, 81, 105, 1},   {145, 151, 209, 145, 151, 209, 2},
                                   {145, 151, 209, 73, 81, 105, 3},   {145, 151, 209, 145, 151, 209, 4},
                                   {231, 281, 335, 124, 149, 174, 5}, {231, 281, 335, 145, 151, 209, 6}};
// Columns as in the HMAX table, but the row is the index handed to the loader. In the order of
// laneColourIndex() row 1 means four lanes monochrome, while in the HMAX order it means eight
// lanes colour, so the two indexes must not be swapped.
constexpr LineTable kImx530Vmax = {
    {4792, 4792, 4772, 2544, 2536, 2496, 1}, {4764, 4756, 4752, 2488, 2472, 2456, 2},
    {4792, 4792, 4772, 2544, 2536, 2496, 3}, {4764, 4756, 4752, 2488, 2472, 2456, 4},
    {4792, 4792, 4772, 2448, 2448, 2428, 5}, {4764, 4756, 4752, 2448, 2448, 2428, 6}};
// The delay rows have eight entries: three normal, three 2:1, the row number and a closing 0 that
// no lookup reads.
constexpr DelayTable kImx530Gtwait = {{28, 28, 20, 28, 56, 40, 1, 0}, {20, 16, 16, 28, 32, 24, 2, 0},
                                      {28, 28, 20, 28, 56, 40, 3, 0}, {20, 16, 16, 28, 32, 24, 4, 0},
                                      {28, 28, 20, 28, 28, 20, 5, 0}, {20, 16, 16, 28, 28, 20, 6, 0}};
constexpr DelayTable kImx530Gmrwt = {{8, 12, 12, 8, 24, 16, 1, 0}, {8, 8, 8, 8, 16, 16, 2, 0},
                                     {8, 12, 12, 8, 24, 16, 3, 0}, {8, 8, 8, 8, 16, 16, 4, 0},
                                     {8, 12, 12, 8, 12, 12, 5, 0}, {8, 8, 8, 8, 12, 12, 6, 0}};
constexpr DelayTable kImx530Gsdly = {{44, 44, 32, 44, 80, 64, 1, 0}, {28, 24, 20, 44, 48, 40, 2, 0},
                                     {44, 44, 32, 44, 80, 64, 3, 0}, {28, 24, 20, 44, 48, 40, 4, 0},
                                     {44, 44, 32, 44, 44, 32, 5, 0}, {28, 24, 20, 44, 44, 32, 6, 0}};
// Column 0 alone is a length, the same for every row and depth; column 1 is the row number.
constexpr DualTable kDual418 = {{418, 1, N, N}, {418, 2, N, N}, {418, 3, N, N},
                                {418, 4, N, N}, {418, 5, N, N}, {418, 6, N, N}};
constexpr DualTable kDual380 = {{380, 1, N, N}, {380, 2, N, N}, {380, 3, N, N},
                                {380, 4, N, N}, {380, 5, N, N}, {380, 6, N, N}};

// Placeholders of ours for the other populated types (README.md beside this file): the IMX530's line lengths
// and delays, a frame length of the sensor's rows plus the IMX530's margin.
constexpr std::uint32_t kMarginRows = 148;
// A function cannot return a plain array, so the table travels inside a struct and kTables points
// at its rows member.
struct VmaxRows {
    LineTable rows;
};
// Gives every row and depth the same two frame lengths. For 3040 rows these are 3040 + 148 = 3188
// normally and 1520 + 148 = 1668 with 2:1.
constexpr VmaxRows vmaxFor(std::uint32_t height) {
    VmaxRows v{};
    for (std::uint32_t r = 0; r < 6; ++r) {
        for (std::uint32_t b = 0; b < 3; ++b) {
            v.rows[r][b] = height + kMarginRows;
            v.rows[r][3 + b] = height / 2 + kMarginRows;
        }
        // Keeps the layout of the literal tables, whose seventh column is the row number counted
        // from 1.
        v.rows[r][6] = r + 1;
    }
    return v;
}
constexpr VmaxRows kImx531Vmax = vmaxFor(4512), kImx532Vmax = vmaxFor(3040), kImx535Vmax = vmaxFor(3008),
                   kImx536Vmax = vmaxFor(2848), kImx537Vmax = vmaxFor(2064);
constexpr FpsTable kImx531Fps = {{F, 1}, {3035, 2}, {3350, 3}, {F, 4}, {F, 5}, {3035, 6}};
constexpr FpsTable kImx535Fps = {{5000, 1}, {4000, 2}, {F, 3}, {F, 4}, {F, 5}, {4000, 6}};
constexpr FpsTable kImx536Fps = {{7000, 1}, {5500, 2}, {F, 3}, {F, 4}, {F, 5}, {5500, 6}};
constexpr FpsTable kImx537Fps = {{12000, 1}, {9000, 2}, {F, 3}, {F, 4}, {F, 5}, {9000, 6}};

// The types without values.
constexpr FpsTable kNoFps = {{F, 1}, {F, 2}, {F, 3}, {F, 4}, {F, 5}, {F, 6}};
constexpr LineTable kNoLine = {{N, N, N, N, N, N, 1}, {N, N, N, N, N, N, 2}, {N, N, N, N, N, N, 3},
                               {N, N, N, N, N, N, 4}, {N, N, N, N, N, N, 5}, {N, N, N, N, N, N, 6}};
constexpr DelayTable kNoDelay = {{G, G, G, G, G, G, 1, 0}, {G, G, G, G, G, G, 2, 0},
                                 {G, G, G, G, G, G, 3, 0}, {G, G, G, G, G, G, 4, 0},
                                 {G, G, G, G, G, G, 5, 0}, {G, G, G, G, G, G, 6, 0}};
// Four entries per depth: multiplier, addend, right shift and minimum; the 13th column is not
// read. While they all hold N the formula changes nothing: the shift gives 0, the minimum lifts
// that to N and the cap brings it back to the HMAX table's value.
constexpr WidthTable kImx547Width = {
    {N, N, N, N, N, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N, N, N, N},
    {N, N, N, N, N, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N, N, N, N},
    {N, N, N, N, N, N, N, N, N, N, N, N, N}, {N, N, N, N, N, N, N, N, N, N, N, N, N}};

// Binds a type code to its tables. Types may share a table, so editing one changes each type that
// points at it.
struct Tables {
    std::uint16_t type;
    const FpsTable* fps;
    const LineTable *hmax, *vmax;
    const DelayTable *gtwait, *gmrwt, *gsdly;
    const DualTable* dual;  // null: no dual-ADC mode
};
// The order of the rows has no effect, since tablesOf() searches by type code. The IMX487 borrows
// the IMX536's frame-rate and VMAX tables.
const Tables kTables[] = {
    {kImx530, &kImx530Fps, &kImx530Hmax, &kImx530Vmax, &kImx530Gtwait, &kImx530Gmrwt, &kImx530Gsdly,
     &kDual418},
    {kImx531, &kImx531Fps, &kImx530Hmax, &kImx531Vmax.rows, &kImx530Gtwait, &kImx530Gmrwt, &kImx530Gsdly,
     &kDual418},
    {kImx532, &kImx530Fps, &kImx530Hmax, &kImx532Vmax.rows, &kImx530Gtwait, &kImx530Gmrwt, &kImx530Gsdly,
     &kDual418},
    {kImx535, &kImx535Fps, &kImx530Hmax, &kImx535Vmax.rows, &kImx530Gtwait, &kImx530Gmrwt, &kImx530Gsdly,
     &kDual380},
    {kImx536, &kImx536Fps, &kImx530Hmax, &kImx536Vmax.rows, &kImx530Gtwait, &kImx530Gmrwt, &kImx530Gsdly,
     &kDual380},
    {kImx537, &kImx537Fps, &kImx530Hmax, &kImx537Vmax.rows, &kImx530Gtwait, &kImx530Gmrwt, &kImx530Gsdly,
     &kDual380},
    {kImx487, &kImx536Fps, &kImx530Hmax, &kImx536Vmax.rows, &kImx530Gtwait, &kImx530Gmrwt, &kImx530Gsdly,
     &kDual380},
    {kImx540, &kNoFps, &kNoLine, &kNoLine, &kNoDelay, &kNoDelay, &kNoDelay, nullptr},
    {kImx541, &kNoFps, &kNoLine, &kNoLine, &kNoDelay, &kNoDelay, &kNoDelay, nullptr},
    {kImx542, &kNoFps, &kNoLine, &kNoLine, &kNoDelay, &kNoDelay, &kNoDelay, nullptr},
    {kImx545, &kNoFps, &kNoLine, &kNoLine, &kNoDelay, &kNoDelay, &kNoDelay, nullptr},
    {kImx546, &kNoFps, &kNoLine, &kNoLine, &kNoDelay, &kNoDelay, &kNoDelay, nullptr},
    {kImx547, &kNoFps, &kNoLine, &kNoLine, &kNoDelay, &kNoDelay, &kNoDelay, nullptr},
    {kImx548, &kNoFps, &kNoLine, &kNoLine, &kNoDelay, &kNoDelay, &kNoDelay, nullptr},
};

// Returns null for a type that has no row; the callers test for it before they use a table.
const Tables* tablesOf(std::uint16_t type) {
    for (const Tables& t : kTables)
        if (t.type == type)
            return &t;
    return nullptr;
}

// Two enable registers with four areas each, two bits per area, set this limit.
constexpr std::uint32_t kAreas = 8;
// Address, lowest bit and width of each field. The three delay fields are 8 bits wide, so larger
// values do not fit.
constexpr std::uint32_t kHmax = imxDesc(0x02D8, 0, 16), kVmax = imxDesc(0x02D4, 0, 24),
                        kGmrwt = imxDesc(0x02E2, 0, 8), kGtwait = imxDesc(0x02E3, 0, 8),
                        kGsdly = imxDesc(0x02E6, 0, 8);
// Direction bit 0 is the vertical flip and bit 1 the horizontal one, as writeWindow() composes
// them. The read-out mode sits in bits 3 and 4 of a register whose other bits have to survive,
// hence its cached read-modify-write.
constexpr std::uint32_t kReadoutMode = imxDesc(0x023C, 3, 2), kDirection = imxDesc(0x0404, 0, 2);
constexpr std::uint32_t kOverlapped = imxDesc(0x0300, 0, 1);
constexpr std::uint32_t kEnables = imxDesc(0x0304, 0, 8), kEnablesHigh = imxDesc(0x0305, 0, 8);

// Window sizes and starts are 13-bit fields, so 8191 is the largest value they hold.
constexpr std::uint32_t field13(std::uint32_t address) {
    return imxDesc(address, 0, 13);
}
// Horizontal and vertical enables alternate, four areas to a register. Area 5, vertical, is bit 2
// x 1 + 1 = 3 of 0x0305.
constexpr std::uint32_t areaEnable(std::uint32_t k, std::uint32_t vertical) {
    return imxDesc(0x0304 + k / 4, 2 * (k % 4) + vertical, 1);
}

std::uint16_t type() {
    return parameter().sensorInfo.typeCode;
}
bool colour() {
    return parameter().sensorInfo.colorMode != 0;
}
// Column of the depth within a group of three. Any depth other than 8 or 10 selects the 12-bit
// column.
std::uint32_t depthIndex() {
    const std::uint32_t d = parameter().adcBitDepth;
    return d == 8 ? 0 : d == 10 ? 1 : 2;
}
bool sumH() {
    return parameter().binningHorizontalAtSensor == 2;
}
bool discardH() {
    return parameter().extraHorizontalFactor == 2;
}
bool sumV() {
    return parameter().binningVerticalAtSensor == 2;
}
bool discardV() {
    return parameter().extraVerticalFactor == 2;
}
// Summing and discarding both halve the columns read, so either one selects the second value of
// the HMAX pair.
bool horizontal2() {
    return sumH() || discardH();
}
// Selects the second value of the frame length and delay pairs, and the 2:1 variants of the row
// counts below.
bool vertical2() {
    return sumV() || discardV();
}
std::uint32_t ifcWord(std::uint32_t offset) {
    return fw::imxdriver::get(&SensorCtrlStruct::ifcRw, offset);
}
bool pivShutter() {
    return fw::imxdriver::acquisition(fw::reg::ac::kShutterMode) == kShutterPiv;
}
std::uint32_t choose(const Pair& pair, bool reduced) {
    return reduced ? pair.second : pair.first;
}
// A setting whose pointer is null reads as 0 instead of being dereferenced.
std::uint32_t word(std::uint32_t* const* pointers, std::size_t k) {
    return pointers[k] ? *pointers[k] : 0;
}
// Without a table or with an index outside 0 to 5 the pair keeps what it held before; it is not
// reset.
void loadDelay(Pair& pair, const DelayTable* table, std::int32_t l) {
    if (!table || l < 0 || l > 5)
        return;
    const std::uint32_t b = depthIndex();
    // Sign-extended: a -1 entry stays -1 in the pair, truncated to the register's width when written.
    pair.first = static_cast<std::uint32_t>(std::int32_t{(*table)[l][b]});
    pair.second = static_cast<std::uint32_t>(std::int32_t{(*table)[l][b + 3]});
}

}  // namespace

// The exported siblings' tables (their start; the lookups read them from there).
const std::uint32_t* const IMX532FpsMaxValues = &kImx530Fps[0][0];
// These pointers are flat, so a reader has to apply the row stride itself: two entries for frame
// rates, seven for HMAX and eight for the delays. Row 4, column 2 of the HMAX table is element 30.
const std::uint32_t* const IMX532HmaxValues = &kImx530Hmax[0][0];
const std::uint32_t* const IMX542HmaxValues = &kNoLine[0][0];
const std::int16_t* const IMX542GmrwtValues = &kNoDelay[0][0];
const std::int16_t* const IMX542GsdlyValues = &kNoDelay[0][0];

namespace fw::imxv4 {
// Eight or four lanes give 0 or 1 in monochrome and 4 or 5 in colour, which is why rows 2 and 3
// are not reached. Any other lane count gives -1, which the loaders ignore.
std::int32_t laneColourIndex() {
    const std::uint32_t lanes = parameter().lvdsLanes;
    if (lanes != 4 && lanes != 8)
        return -1;
    return (lanes == 8 ? 0 : 1) + (colour() ? 4 : 0);
}
// The lane count picks the block of rows here and colour the row inside it: eight lanes give 0 or
// 1, four lanes 4 or 5.
std::int32_t lineLengthIndex() {
    const std::uint32_t lanes = parameter().lvdsLanes;
    if (lanes != 4 && lanes != 8)
        return -1;
    return (lanes == 4 ? 4 : 0) + (colour() ? 1 : 0);
}
}  // namespace fw::imxv4

// An unknown type or an index outside the table yields the same 123456 that the tables hold for a
// missing rate, so callers have one value to test for.
std::uint32_t IMXv4FrameRateMax(std::int32_t l) {
    const Tables* t = tablesOf(type());
    if (!t || l < 0 || l > 5)
        return F;
    return (*t->fps)[l][0];
}

// Fills the line-length pair for the current depth. An unknown type or a negative index leaves the
// earlier pair in place.
void IMXv4LoadHMaxValues(std::int32_t hl) {
    const SensorParameter& p = parameter();
    const Tables* t = tablesOf(type());
    if (!t || hl < 0 || hl > 5)
        return;
    Pair& pair = state().lineLength;
    const std::uint32_t b = depthIndex();
    pair.first = (*t->hmax)[hl][b];
    pair.second = (*t->hmax)[hl][b + 3];
    // With eight lanes at 10 bits the IMX545 gains no shorter line from 2:1, so both halves of the
    // pair are equal.
    if (type() == kImx545 && p.lvdsLanes == 8 && b == 1)
        pair.second = pair.first;
    // With few lanes the IMX547's normal line length depends on the image width. Only the first
    // half of the pair is recomputed; the 2:1 half stays as the table gave it.
    if (type() == kImx547 && p.lvdsLanes < 5) {
        // With several areas there is no single width to compute from, so the table's value
        // stands.
        if (ifcWord(ifc::kMultiAreaMode) != 0)
            return;
        const std::uint32_t* f = &kImx547Width[hl][b * 4];
        const std::uint32_t lanes = std::max<std::uint32_t>(p.lvdsLanes, 1);
        // Rounded down to whole lane groups, as writeWindow() does: 2050 columns on four lanes
        // count as 2048. The lower bound of 1 on the lanes keeps the division defined.
        std::uint64_t w = p.widthAtSensor / lanes * lanes;
        // The PIV shutter has two windows that share one line length, so the wider one decides.
        if (pivShutter())
            w = std::max(word(p.windowAndGain, 0), word(p.savedWindowAndGain, 0));
        // The mask keeps the low 32 bits, so the product wraps as 32-bit arithmetic would although
        // it is formed in 64 bits.
        const std::uint64_t product = (w * f[0] + f[1]) & 0xFFFFFFFF;
        // A shift of 32 or more would be undefined: it gives 0, which the clamp then raises to the minimum.
        const std::uint64_t shifted = f[2] < 32 ? product >> f[2] : 0;
        // The table value is applied last and therefore wins over the minimum: the formula can
        // shorten the line but never lengthen it.
        pair.first = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(shifted, f[3]), pair.first));
    }
}

// The frame length is loaded here and not by its getter, unlike HMAX. After a change of depth,
// lanes or colour this loader and the three delay loaders must run again, or the getters return
// the values of the earlier setting.
void IMXv4LoadVMaxValues(std::int32_t l) {
    const Tables* t = tablesOf(type());
    if (!t || l < 0 || l > 5)
        return;
    const std::uint32_t b = depthIndex();
    state().frameLength = {(*t->vmax)[l][b], (*t->vmax)[l][b + 3]};
}
void IMXv4LoadGTWAITValues(std::int32_t l) {
    const Tables* t = tablesOf(type());
    // A null table tells loadDelay() to leave the pair alone, which covers a type without a row.
    loadDelay(state().gtwait, t ? t->gtwait : nullptr, l);
}
void IMXv4LoadGMRWTValues(std::int32_t l) {
    const Tables* t = tablesOf(type());
    loadDelay(state().gmrwt, t ? t->gmrwt : nullptr, l);
}
void IMXv4LoadGSDLYValues(std::int32_t l) {
    const Tables* t = tablesOf(type());
    loadDelay(state().gsdly, t ? t->gsdly : nullptr, l);
}

// Reloads the shared pair on every call, so the result follows the current depth, lanes and width
// without a separate load. An IMX530 with eight lanes in monochrome at 10 bits gives 151, or 81
// with horizontal 2:1.
std::uint32_t IMXv4GetHMaxSetting(void) {
    const std::int32_t hl = lineLengthIndex();
    if (parameter().imxTiming.readoutSubMode == 1) {
        const Tables* t = tablesOf(type());
        // Both halves get the same length, so horizontal 2:1 makes no difference in this sub-mode.
        // If the type has no dual table or the lanes have no row, the previous pair is used.
        if (t && t->dual && hl >= 0)
            state().lineLength = {(*t->dual)[hl][0], (*t->dual)[hl][0]};
    } else {
        IMXv4LoadHMaxValues(hl);
    }
    return choose(state().lineLength, horizontal2());
}

// The loaded entry is only the base; the common calculation turns it into the value for the
// register.
std::uint32_t IMXv4GetVMaxSetting(void) {
    return IMXCommonCalculateVMax(choose(state().frameLength, vertical2()));
}
std::uint32_t IMXv4GetGTWAITSetting(void) {
    return choose(state().gtwait, vertical2());
}
std::uint32_t IMXv4GetGMRWTSetting(void) {
    return choose(state().gmrwt, vertical2());
}
std::uint32_t IMXv4GetGSDLYSetting(void) {
    return choose(state().gsdly, vertical2());
}

// Corrects the common row counts for vertical 2:1. Kind 0 is added to the image height in
// writeWindow(), kind 1 is the number of black rows to skip that the window update passes on at
// its end.
std::uint32_t IMXv4GetBlackOrBlankRows(std::uint32_t kind) {
    const std::uint32_t r = IMXCommonGetBlackOrBlankRows(kind);
    if (!vertical2())
        return r;
    // Colour adds one height increment to the count; monochrome keeps it.
    if (kind == 0)
        return colour() ? r + fw::imxdriver::readOnly(cro::kHeightIncrement) : r;
    if (kind == 1)
        return colour() ? r - 31 : r - 32;
    return r;
}

// Kind 0 is a fixed count. Kind 1 is computed from the data-output delay and GTWAIT, and its two
// parts are also stored in the timing record for later readers.
std::uint32_t IMXv4GetReadoutDelayRows(std::uint32_t kind) {
    if (kind == 0)
        return 46;
    if (kind != 1)
        return 0;
    ImxTiming& t = parameter().imxTiming;
    const std::uint16_t* d = state().dataOutputDelayLines;
    // Entries 0 and 1 are the delay lines and 4 and 5 the offset taken from them, normal first and
    // vertical 2:1 second. Both must have been filled before this runs.
    t.readoutDelayBaseRows = static_cast<std::uint16_t>(vertical2() ? d[1] - d[5] : d[0] - d[4]);
    t.readoutDelayExtraRows = static_cast<std::uint16_t>(callSlot(&SensorFunctions::sensorGetGTWAITSetting));
    return std::uint32_t{t.readoutDelayBaseRows} + t.readoutDelayExtraRows;
}

// Blank rows are a base per type plus the three loaded delays, so the delay loaders have to run
// first. An IMX530 with eight lanes in monochrome at 12 bits gives 100 + 20 + 12 + 32 = 164, and
// 72 + 40 + 16 + 64 = 192 with vertical 2:1.
std::uint32_t IMXv4UpdateBlankRows(std::uint32_t) {
    SensorParameter& p = parameter();
    const bool v2 = vertical2(), c = colour();
    std::uint32_t base = 0;
    switch (type()) {
        case kImx530:
        case kImx531:
        case kImx532:
            base = v2 ? (c ? 60 : 72) : 100;
            break;
        case kImx540:
        case kImx541:
        case kImx542:
            base = v2 ? 60 : 88;
            break;
        case kImx535:
            base = v2 ? (c ? 61 : 72) : (c ? 100 : 104);
            break;
        case kImx536:
        case kImx487:
            base = v2 ? (c ? 61 : 81) : (c ? 100 : 104);
            break;
        case kImx537:
            base = v2 ? (c ? 60 : 78) : (c ? 100 : 104);
            break;
        case kImx545:
        case kImx546:
        case kImx547:
        case kImx548:
            base = 86;
            break;
        default:
            // An unknown type leaves the stored blank rows as they were.
            return 0;
    }
    // The family's own lookups, also before the initialisation has stored its slots.
    p.imxTiming.blankRows = base + IMXv4GetGTWAITSetting() + IMXv4GetGMRWTSetting() + IMXv4GetGSDLYSetting();
    return 0;
}

// Writes three registers whose values depend on the type and the mode. Types without a set of
// values write nothing and still return 0.
std::uint32_t IMXv4SetReadoutModeRegisters(std::uint32_t modeCode) {
    struct Values {
        std::uint32_t dual[3], reduced[3], normal[3];
    };
    static constexpr Values k530 = {{25, 178, 134}, {137, 176, 34}, {13, 177, 67}};
    static constexpr Values k531 = {{145, 177, 100}, {101, 176, 25}, {201, 176, 50}};
    static constexpr Values k535 = {{81, 177, 84}, {85, 176, 21}, {169, 176, 42}};
    static constexpr Values k536 = {{81, 177, 84}, {33, 176, 8}, {65, 176, 16}};
    static constexpr Values k537 = {{81, 177, 84}, {17, 176, 4}, {33, 176, 8}};
    const Values* v = nullptr;
    switch (type()) {
        case kImx530:
        case kImx532:
            v = &k530;
            break;
        case kImx531:
            v = &k531;
            break;
        case kImx535:
            v = &k535;
            break;
        case kImx536:
        case kImx487:
            v = &k536;
            break;
        case kImx537:
            v = &k537;
            break;
        default:
            return 0;
    }
    // Dual-ADC mode 1 takes precedence over the mode code. Codes 1 and 2, discarding and summing
    // on both axes, share one set: an IMX535 then gets 85, 176 and 21.
    const std::uint32_t* w = ifcWord(ifc::kDualAdcMode) == 1  ? v->dual
                             : modeCode == 1 || modeCode == 2 ? v->reduced
                                                              : v->normal;
    IMXRegisterWrite(imxDesc(0x0721, 0, 8), w[0]);
    IMXRegisterWrite(imxDesc(0x0722, 0, 8), w[1]);
    IMXRegisterWrite(imxDesc(0x0746, 0, 8), w[2]);
    return 0;
}

namespace {

// The value 3 enables area 0 on both axes and clears areas 1 to 3; the second write clears areas 4
// to 7.
void restoreSingleArea() {
    State& s = state();
    IMXRegisterReadModifyWriteCached(kEnables, 3, &s.reg0304, 2);
    IMXRegisterReadModifyWriteCached(kEnablesHigh, 0, &s.reg0305, 2);
}

// Programs the multi-area modes. With an area list each area gets its enables and geometry,
// otherwise one area is written into the registers of area 0.
void writeAreas(std::uint32_t mode) {
    SensorParameter& p = parameter();
    State& s = state();
    if (mode == 2)
        IMXRegisterReadModifyWriteCached(kOverlapped, 1, &s.reg0300, 3);
    if (p.maxAreas > 1 && p.areaWords[2] != 0) {
        for (std::uint32_t k = 0; k < std::min(p.maxAreas, kAreas); ++k) {
            // The shadow has to belong to the register that areaEnable() picks: areas 0 to 3 use
            // 0x0304, the rest 0x0305. A mismatch would write one register's bits into the other.
            std::uint32_t* shadow = k < 4 ? &s.reg0304 : &s.reg0305;
            const SensorArea& h = p.horizontalAreas[k];
            IMXRegisterReadModifyWriteCached(areaEnable(k, 0), h.inUse ? 1 : 0, shadow, 3);
            // An area not in use is only disabled; its size and start registers keep their old
            // contents.
            if (h.inUse) {
                // First and last are both inside the area, hence the + 1: 100 to 199 is 100
                // columns. Each area's registers lie 8 addresses after the previous one's, so area
                // 2 has its size at 0x0334 and its start at 0x0330.
                IMXRegisterWrite(field13(0x0324 + 8 * k), h.last - h.first + 1);
                IMXRegisterWrite(field13(0x0320 + 8 * k), h.first);
            }
            const SensorArea& v = p.verticalAreas[k];
            IMXRegisterReadModifyWriteCached(areaEnable(k, 1), v.inUse ? 1 : 0, shadow, 3);
            if (v.inUse) {
                IMXRegisterWrite(field13(0x0326 + 8 * k), v.last - v.first + 1);
                IMXRegisterWrite(field13(0x0322 + 8 * k), v.first);
            }
        }
    } else {
        // The eight extra columns are added only on sensors limited to one area, and only when the
        // area is narrower than the array.
        std::uint32_t width = p.areaWidth;
        if (p.maxAreas > 1)
            restoreSingleArea();
        else if (p.areaWidth != p.sensorWidth)
            width = p.areaWidth + 8;
        IMXRegisterWrite(field13(0x0324), width);
        IMXRegisterWrite(field13(0x0326), p.areaHeight);
        IMXRegisterWrite(field13(0x0320), p.areaWords[0]);
        IMXRegisterWrite(field13(0x0322), p.areaWords[1]);
    }
    // Remembered so that the next writeWindow() knows it has to undo the area setup.
    s.appliedMultiAreaMode = mode;
}

// The width register: eight columns more than the image unless it is the whole array.
std::uint32_t widthRegister(std::uint32_t width) {
    return width == parameter().sensorWidth ? width : width + 8;
}

// Programs the single window, or the two PIV windows, and returns the read-out mode that the
// caller writes to the sensor.
std::uint32_t writeWindow() {
    SensorParameter& p = parameter();
    State& s = state();
    const std::uint32_t lanes = std::max<std::uint32_t>(p.lvdsLanes, 1);
    const bool isColour = colour();
    // The applied mode starts as 0xFFFFFFFF, so the first call also brings the area registers into
    // the single-area state.
    if (s.appliedMultiAreaMode != 0) {
        restoreSingleArea();
        IMXRegisterReadModifyWriteCached(kOverlapped, 0, &s.reg0300, 3);
        s.appliedMultiAreaMode = 0;
    }
    // 2 when both axes sum, 1 when both discard. A reduction on one axis only, or a mixture such
    // as summing columns and discarding rows, gives 0.
    const std::uint32_t m = sumH() && sumV() ? 2 : discardH() && discardV() ? 1 : 0;
    std::uint32_t direction = 0, vstart = 0, hstart = 0, filter = 0;
    if (ifcWord(ifc::kReverseY) != 0) {
        direction |= 1;
        // Flipped read-out counts from the opposite edge. With 3040 rows halved to 1520, an offset
        // of 40 and a height of 1000, the window starts at 1520 - 40 - 1000 = 480.
        vstart =
            p.sensorHeight / std::max<std::uint32_t>(p.extraVerticalFactor * p.binningVerticalAtSensor, 1) -
            p.offsetYAtSensor - p.heightAtSensor;
        if (isColour)
            p.imxTiming.bayerRowShift = 1;
    } else {
        p.imxTiming.bayerRowShift = 0;
        vstart = p.offsetYAtSensor;
    }
    if (ifcWord(ifc::kReverseX) != 0) {
        direction |= 2;
        // The same mirroring, with the offset first rounded down to whole lane groups. For 4096
        // columns, eight lanes, offset 10 and width 1024 this is 4096 + 2 - 1024 - 10 = 3064, that
        // is 4096 - 1024 - 8.
        hstart = p.sensorWidth /
                     std::max<std::uint32_t>(p.extraHorizontalFactor * p.binningHorizontalAtSensor, 1) +
                 p.offsetXAtSensor % lanes - p.widthAtSensor - p.offsetXAtSensor;
        filter = isColour ? 3 : 0;
    } else {
        hstart = p.offsetXAtSensor / lanes * lanes;
        filter = isColour ? 1 : 0;
    }
    if (isColour) {
        fw::imxdriver::put(&SensorCtrlStruct::commonReadOnly, cro::kPixelColorFilter, filter);
        fw::imxdriver::put(&SensorCtrlStruct::commonReadOnly, cro::kColorFilterA, filter);
    }
    // Runs only when the direction changes. The colour filter must have been stored before this
    // point, because the pixel format is adapted from the stored word.
    if (direction != s.appliedDirection) {
        if (std::uint32_t* format =
                fw::sensor::segmentWord(&SensorCtrlStruct::ifcRw, fw::reg::ifc::kPixelFormat))
            *format = adaptPixelFormatToBayerParity(*format, fw::imxdriver::readOnly(cro::kPixelColorFilter));
        s.appliedDirection = direction;
        IMXRegisterWrite(kDirection, direction);
    }
    const std::uint32_t w = p.widthAtSensor / lanes * lanes;
    const bool piv = pivShutter();
    // Each window is width, height, horizontal start and vertical start. The current window uses
    // area 0's registers, the saved one the block at 0x0360, just past the eight areas.
    if (piv) {
        IMXRegisterWrite(field13(0x0324), widthRegister(word(p.windowAndGain, 0)));
        IMXRegisterWrite(field13(0x0326), word(p.windowAndGain, 1));
        IMXRegisterWrite(field13(0x0320), word(p.windowAndGain, 2));
        IMXRegisterWrite(field13(0x0322), word(p.windowAndGain, 3));
        IMXRegisterWrite(field13(0x0364), widthRegister(word(p.savedWindowAndGain, 0)));
        IMXRegisterWrite(field13(0x0366), word(p.savedWindowAndGain, 1));
        IMXRegisterWrite(field13(0x0360), word(p.savedWindowAndGain, 2));
        IMXRegisterWrite(field13(0x0362), word(p.savedWindowAndGain, 3));
    } else {
        IMXRegisterWrite(field13(0x0324), widthRegister(w));
    }
    // Half the array width when both axes are reduced the same way, the full width otherwise.
    const std::uint32_t extent =
        m != 0 ? static_cast<std::uint32_t>(static_cast<std::int32_t>(p.sensorWidth) / 2) : p.sensorWidth;
    IMXRegisterWrite(field13(0x02D0), extent);
    IMXRegisterWrite(field13(0x02D2), extent);
    const std::uint32_t increment = std::max<std::uint32_t>(p.heightIncrement, 1);
    const std::uint32_t rows = callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 0u) + p.heightAtSensor;
    // Rounds the image plus its extra rows up to the height increment: 1041 rows with an increment
    // of 8 become 1048.
    const std::uint32_t h = (rows + increment - 1) / increment * increment;
    // The PIV branch has already written height and starts from its own window; writing them here
    // would overwrite those.
    if (!piv) {
        IMXRegisterWrite(field13(0x0326), h);
        IMXRegisterWrite(field13(0x0320), hstart);
        IMXRegisterWrite(field13(0x0322), vstart);
    }
    return m;
}

// Finds the row whose range contains the current HMAX and writes its nine values. It does nothing
// for a type without these tables.
void writeChipId8Registers() {
    const State& s = state();
    if (!s.chipId8Values || !s.chipId8Addresses)
        return;
    const std::uint32_t h = callSlot(&SensorFunctions::sensorGetHMaxSetting);
    // No length is passed along, so the table must end with a row whose highest is 9999.
    for (const ImxV4HmaxRange* row = s.chipId8Values;; ++row) {
        if (row->lowest <= h && h <= row->highest) {
            for (std::size_t k = 0; k < 9; ++k)
                IMXRegisterWrite(imxDesc(0x0800u | s.chipId8Addresses[k], 0, 8), row->values[k]);
            break;
        }
        // Tested after the match, so the closing row can itself supply values. An HMAX that no row
        // covers writes none of the nine.
        if (row->highest == 9999)
            break;
    }
    if (!discardH()) {
        IMXRegisterWrite(imxDesc(0x084E, 0, 8), 255);
        IMXRegisterWrite(imxDesc(0x0876, 0, 8), 255);
    }
}

}  // namespace

// The full window update, queued as one burst. The window comes first because it yields the mode
// that the read-out registers and the row values after it depend on; the multi-area modes keep
// mode 0.
std::uint32_t IMXv4UpdateScalingAndWindow(void) {
    SensorParameter& p = parameter();
    State& s = state();
    IMXRegisterBurst(1);
    p.fixedImageSize = kSensorUnset;
    std::uint32_t m = 0;
    const std::uint32_t mode = ifcWord(ifc::kMultiAreaMode);
    if (mode == 1 || mode == 2)
        writeAreas(mode);
    else if (mode == 0)
        m = writeWindow();
    // The mode lands in bits 3 and 4, so mode 2 sets the register's bit 4.
    IMXRegisterReadModifyWriteCached(kReadoutMode, m, &s.reg023C, 3);
    IMXv4SetReadoutModeRegisters(m);
    const std::uint16_t t = type();
    if (dualAdcCapable(t)) {
        // The row values double when both axes are reduced: 4 to 8 on dual-ADC capable types, 2 to
        // 4 on the others.
        const std::uint32_t v = m == 0 ? 4 : 8;
        // Under the PIV shutter 0x02E0 holds the first exposure's rows, which the exposure writes.
        for (std::uint32_t address : {0x02E5u, 0x02E0u, 0x02E1u})
            if (address != 0x02E0 || !pivShutter())
                IMXRegisterWrite(imxDesc(address, 0, 8), v);
    } else {
        IMXRegisterWrite(imxDesc(0x02E5, 0, 8), m == 0 ? 2 : 4);
    }
    // Timing is fetched through the sensor's slots, so a type that installs its own getter is
    // honoured here. The HMAX slot is asked again in writeChipId8Registers(), which needs the same
    // length to choose its range.
    IMXRegisterWrite(kVmax, callSlot(&SensorFunctions::sensorGetVMaxSetting));
    IMXRegisterWrite(kHmax, callSlot(&SensorFunctions::sensorGetHMaxSetting));
    IMXRegisterWrite(kGmrwt, callSlot(&SensorFunctions::sensorGetGMRWTSetting));
    IMXRegisterWrite(kGtwait, callSlot(&SensorFunctions::sensorGetGTWAITSetting));
    IMXRegisterWrite(kGsdly, callSlot(&SensorFunctions::sensorGetGSDLYSetting));
    writeChipId8Registers();
    // Flushed before the burst mode is switched off, so that the queued writes go out together.
    IMXRegisterFlush();
    IMXRegisterBurst(0);
    IMXCommonSetBlackRowsToSkip(callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 1u));
    return fw::sensor::kNotImplemented;
}

// The height also affects the row counts and timing, so the whole window update runs again. In the
// multi-area modes the heights come from the area settings and nothing is written.
std::uint32_t IMXv4UpdateHeight(std::uint32_t) {
    if (ifcWord(ifc::kMultiAreaMode) == 0)
        IMXv4UpdateScalingAndWindow();
    return fw::sensor::kNotImplemented;
}
