/*
 * Brings up the image sensor: it reads the type code, fills the register segments and capability
 * bits with defaults, and hands over to the driver of the sensor's family. sensorInit runs the
 * sequence, from the copied control struct and a cleared parameter record, through the defaults
 * and dispatchFamily, to the frame rate and trigger mode. A code missing from the map of init
 * values takes internalSensorUnknownSensorInit instead, which sets up a small placeholder image.
 * The map starts out with no usable sensor, so SensorSetInitValueReferences has to install one
 * before sensorInit can recognise a type. Steps share state through the control struct, the
 * parameter record and the function table.
 */
#include "firmware/sensors/SensorInit.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "firmware/core/AtUnload.h"
#include "firmware/core/BoardVariant.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/I2cDevices.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/Imx183Tables.h"
#include "firmware/sensors/Imx25xTables.h"
#include "firmware/sensors/ImxV3Tables.h"
#include "firmware/sensors/ImxV4Tables.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorServices.h"

// Created by sensorInit when it is still null and kept across later calls; sensorUninit leaves it
// alone, and the unload hook below destroys it.
void* g_pAutoModeUpdateCriticalSection = nullptr;

namespace {

namespace sreg = fw::sreg;
namespace caps = fw::sreg::caps;
using fw::dbg::kFlow;
using fw::dbg::kSensor;

// The section lives as long as the library.
fw::AtUnload sectionAtUnload{[] { osCriticalSectionDestroy(&g_pAutoModeUpdateCriticalSection); }};

// Doubles as the upper limit of real codes: defaultLoader and SensorDefinedInInitValueReferences
// turn away this code and everything above it before they search the map.
constexpr std::uint32_t kErrorType = 251;
constexpr std::uint32_t kUnknownSensorSize = 256;
constexpr std::uint32_t kUnknownSensorClock = 20000;
constexpr std::uint32_t kStartClock = 74250;
// Frame rate registers hold the rate times this scale, so the minimum of 10 that registerDefaults
// writes stands for 0.1 frames per second.
constexpr std::uint32_t kFrameRateScale = 100;
constexpr std::uint32_t kValueScale = 1000;  // of Gain and BlackLevel
constexpr std::uint32_t kUnknownSensorFrameRate = 1000;
// An FPGA that reports 255 or 0 imposes no width increment of its own, and the increments already
// in the registers stay.
constexpr std::uint8_t kNoWidthIncrement = 255;
constexpr std::size_t kFpgaInfoWidthIncrement = 46;
// These are indices for GetAdditionalSystemParameter, not values.
constexpr std::int32_t kParameterSensorI2c = 9, kParameterPixelsPerBeat = 0, kParameterLvdsLanes = 1,
                       kParameterDebugFlags = 8, kParameterMaxColourWidth = 11;
// The first constant is a controller register offset; the other two are the values sensorInit may
// write there.
constexpr std::uint32_t kControllerDataWidth = 0x140, kDataWidthTenLanes = 0x200, kDataWidthFullLanes = 0x100;

// An entry without tables of its own: the family's driver brings them, or uses another entry's.
constexpr SensorInitValueEntry entry(std::uint32_t type) {
    // A null table does not hide the entry: the type still counts as known, and only
    // SensorLoadInitValue returns null for it.
    return {type, 0, nullptr, nullptr, nullptr, nullptr};
}
constexpr SensorInitValueEntry withTables(std::uint32_t type, const ImxInitEntry* common, const ImxInitEntry* t8,
                                          const ImxInitEntry* t10, const ImxInitEntry* t12) {
    return {type, 0, common, t8, t10, t12};
}
constexpr SensorInitValueEntry imx250(std::uint32_t type) {
    return withTables(type, initCommonValuesIMX250, nullptr, init10BitValuesIMX250, init12BitValuesIMX250);
}
// Codes 56 and 61 use this helper and are the only entries of the board map with an 8-bit table.
constexpr SensorInitValueEntry imx253(std::uint32_t type) {
    return withTables(type, initCommonValuesIMX253, init8BitValuesIMX253, init10BitValuesIMX253,
                      init12BitValuesIMX253);
}
// Lookup is by sensorType, so the order of entries has no meaning, but each code may appear only
// once because the search stops at the first match. Codes 64, 67 and 72 bring common values
// without any table per bit depth. Some codes that dispatchFamily handles, such as 87 to 90 and
// 100, have no entry here, so with this map installed they are set up as unknown.
constexpr SensorInitValueEntry kBoardMap[] = {
    entry(39),
    entry(45),
    imx250(46),
    entry(50),
    imx250(51),
    entry(52),
    entry(53),
    entry(54),
    entry(55),
    imx253(56),
    withTables(57, initCommonValuesIMX287, nullptr, init10BitValuesIMX287, init12BitValuesIMX287),
    withTables(58, initCommonValuesIMX273, nullptr, init10BitValuesIMX273, init12BitValuesIMX273),
    withTables(83, initCommonValuesIMX392, nullptr, init10BitValuesIMX392, init12BitValuesIMX392),
    entry(59),
    entry(60),
    imx253(61),
    entry(62),
    withTables(63, initCommonValuesIMX420, nullptr, init10BitValuesIMX420, init12BitValuesIMX420),
    withTables(64, initCommonValuesIMX428, nullptr, nullptr, nullptr),
    entry(65),
    withTables(66, initCommonValuesIMX425, nullptr, init10BitValuesIMX425, init12BitValuesIMX425),
    withTables(67, initCommonValuesIMX432, nullptr, nullptr, nullptr),
    imx250(68),
    withTables(69, initCommonValuesIMX342, nullptr, init10BitValuesIMX342, init12BitValuesIMX342),
    withTables(70, initCommonValuesIMX226, nullptr, init10BitValuesIMX226, init12BitValuesIMX226),
    withTables(71, initCommonValuesIMX183, nullptr, init10BitValuesIMX183, init12BitValuesIMX183),
    withTables(72, initCommonValuesIMX430, nullptr, nullptr, nullptr),
    withTables(74, initCommonValuesIMX530, nullptr, init10BitValuesIMX530, init12BitValuesIMX530),
    withTables(80, initCommonValuesIMX531, nullptr, init10BitValuesIMX531, init12BitValuesIMX531),
    withTables(81, initCommonValuesIMX532, nullptr, init10BitValuesIMX532, init12BitValuesIMX532),
    withTables(84, initCommonValuesIMX535, nullptr, init10BitValuesIMX535, init12BitValuesIMX535),
    withTables(85, initCommonValuesIMX536, nullptr, init10BitValuesIMX536, init12BitValuesIMX536),
    withTables(86, initCommonValuesIMX537, nullptr, init10BitValuesIMX537, init12BitValuesIMX537),
    withTables(75, initCommonValuesIMX367, nullptr, init10BitValuesIMX367, init12BitValuesIMX367),
    withTables(76, initCommonValuesIMX387, nullptr, init10BitValuesIMX387, init12BitValuesIMX387),
    withTables(77, initCommonValuesIMX540, nullptr, init10BitValuesIMX540, init12BitValuesIMX540),
    withTables(78, initCommonValuesIMX541, nullptr, init10BitValuesIMX541, init12BitValuesIMX541),
    withTables(79, initCommonValuesIMX542, nullptr, init10BitValuesIMX542, init12BitValuesIMX542),
    entry(kErrorType)};
static_assert(sizeof kBoardMap / sizeof kBoardMap[0] == 39);
// In use until SensorSetInitValueReferences is called. Its single code is rejected by the callers
// of findEntry, so until then every sensor counts as unknown.
constexpr SensorInitValueEntry kStartMap[] = {entry(kErrorType)};

// Written by the create step, read by every sensorInit of the same copy.
const SensorInitValueEntry* mapInUse = kStartMap;
std::uint32_t mapEntries = 1;

// Returns the first entry with the given code, or null when the map is missing, the count is 0 or
// above 65536, or no entry matches.
const SensorInitValueEntry* findEntry(std::uint32_t type) {
    // The map is loaded before the count, the reverse of the order in which
    // SensorSetInitValueReferences stores them, so whoever sees the new map also sees the count
    // stored before it.
    const SensorInitValueEntry* map = __atomic_load_n(&mapInUse, __ATOMIC_ACQUIRE);
    const std::uint32_t count = __atomic_load_n(&mapEntries, __ATOMIC_ACQUIRE);
    if (!map || count < 1 || count > 0x10000)
        return nullptr;
    for (std::uint32_t i = 0; i < count; ++i)
        if (map[i].sensorType == type)
            return &map[i];
    return nullptr;
}

// Picks one table of an entry: kind 0 is the common table, 1 to 3 are the 8, 10 and 12-bit ones.
// Null covers an unknown type, an unknown kind and a table the entry lacks: with the board map,
// type 56 and kind 1 give init8BitValuesIMX253, while type 57 and kind 1 give null.
const void* defaultLoader(std::uint32_t type, std::uint32_t kind) {
    if (type >= kErrorType)
        return nullptr;
    const SensorInitValueEntry* e = findEntry(type);
    if (!e)
        return nullptr;
    switch (kind) {
        case 0:
            return e->common;
        case 1:
            return e->values8Bit;
        case 2:
            return e->values10Bit;
        case 3:
            return e->values12Bit;
        default:
            return nullptr;
    }
}
// Replacing the loader changes only what SensorLoadInitValue returns; whether a type counts as
// known is still decided by the map.
SensorInitValueLoader loader = defaultLoader;

bool inRange(std::uint32_t v, std::uint32_t low, std::uint32_t high) {
    return v >= low && v <= high;
}

// The IMX codes that take the IMX common configuration.
bool imxCommonType(std::uint32_t t) {
    // Matches exactly the codes that dispatchFamily sends to an IMX driver. A new IMX code has to
    // go into both: missing here, its driver would run without IMXCommonConfig; missing there, the
    // sensor would be set up as unknown.
    return t == 39 || t == 45 || t == 46 || (inRange(t, 50, 81) && t != 73) || inRange(t, 83, 90) ||
           t == 94 || t == 95 || t == 97 || t == 98;
}

// Gives the edge length for a type code, or hands back the caller's value for codes it doesn't
// list, such as 73, 82 and 100. The ranges around 57 leave a gap on purpose, since that code gets
// 6.9 and not the 3.45 of its neighbours.
float pixelSize(std::uint32_t t, float unchanged) {
    if (t == 39 || t == 45)
        return 5.86f;
    if (t == 46 || inRange(t, 50, 56) || inRange(t, 58, 62) || t == 68 || t == 69 || t == 75 || t == 76 ||
        t == 83 || t == 97 || t == 98)
        return 3.45f;
    if (t == 57)
        return 6.9f;
    if (t == 63 || t == 64 || t == 72)
        return 4.5f;
    if (t == 65 || t == 71)
        return 2.4f;
    if (t == 66 || t == 67)
        return 9.0f;
    if (t == 70)
        return 1.85f;
    if (t == 74 || inRange(t, 77, 81) || inRange(t, 84, 91) || t == 93 || t == 94 || t == 99)
        return 2.74f;
    if (t == 95)
        return 5.0f;
    if (t == 250)
        return 1.55f;
    if (t == kErrorType)
        return -1.0f;
    return unchanged;
}

// Chooses the driver by type code. A code that is in the map but has no case here ends up with the
// unknown sensor's setup. The caller must have filled the registers and the function table with
// defaults first, because the drivers build on them.
std::uint32_t dispatchFamily(std::uint32_t t) {
    switch (t) {
        case 39:
        case 45:
            return IMX174Init();
        case 46:
        case 50:
        case 51:
        case 52:
        case 53:
        case 59:
        case 68:
            return IMX250Init();
        case 54:
        case 55:
        case 56:
        case 57:
        case 58:
        case 60:
        case 61:
        case 62:
        case 83:
            return IMX253Init();
        case 63:
        case 64:
        case 66:
        case 67:
        case 69:
        case 72:
        case 75:
        case 76:
        case 95:
        case 97:
        case 98:
            // This family needs its power sequence run after the init, and only the result of the
            // power sequence is passed on.
            IMXv3Init();
            return IMXCommonDoPowerSequence();
        case 65:
            return IMX178Init();
        case 70:
        case 71:
            return IMX183Init();
        case 74:
        case 77:
        case 78:
        case 79:
        case 80:
        case 81:
        case 84:
        case 85:
        case 86:
        case 87:
        case 88:
        case 89:
        case 90:
        case 94:
            return IMXv4Init();
        case 100:
            return GMAX3265Init();
        default:
            return internalSensorUnknownSensorInit();
    }
}

// Pointers into register memory owned by the caller of sensorInit; any of them may be null, which
// put, putFloat and get allow for.
struct Segments {
    std::uint8_t* ifc;
    std::uint8_t* cro;
    std::uint8_t* ac;
    std::uint8_t* kzw;
    CapsStore* caps;
};
// Reads the shared control struct afresh on each call, so it gives useful pointers only after
// sensorInit has copied the caller's struct there.
Segments segments() {
    const SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
    return {static_cast<std::uint8_t*>(c->ifcRw), static_cast<std::uint8_t*>(c->commonReadOnly),
            static_cast<std::uint8_t*>(c->acRw), static_cast<std::uint8_t*>(c->kzW),
            static_cast<CapsStore*>(c->capabilityStore)};
}

// Segments a test or a bare sensorInit may leave out are skipped.
void put(std::uint8_t* segment, std::uint32_t offset, std::uint32_t value) {
    // The offset counts bytes, not words. Copying with memcpy needs no alignment and breaks no
    // aliasing rule on the byte segment.
    if (segment)
        std::memcpy(segment + offset, &value, 4);
}
void putFloat(std::uint8_t* segment, std::uint32_t offset, float value) {
    if (segment)
        std::memcpy(segment + offset, &value, 4);
}
// A missing segment reads as 0, which callers then treat as a real value: a missing colour filter
// register, for instance, looks like a monochrome sensor.
std::uint32_t get(const std::uint8_t* segment, std::uint32_t offset) {
    std::uint32_t v = 0;
    if (segment)
        std::memcpy(&v, segment + offset, 4);
    return v;
}

void setBits(CapsStore* store, std::uint32_t group, std::initializer_list<std::uint32_t> bits) {
    CAPS_SetBits(store, group, bits.begin(), static_cast<std::uint32_t>(bits.size()));
}
void resetBits(CapsStore* store, std::uint32_t group, std::initializer_list<std::uint32_t> bits) {
    CAPS_ResetBits(store, group, bits.begin(), static_cast<std::uint32_t>(bits.size()));
}

std::uint32_t unknownSensorMaxFps() {
    return kUnknownSensorFrameRate;
}

// Writes start values that do not depend on the sensor. It has to run before the family driver,
// which may overwrite them, and before the unknown sensor's setup, which reads the gain scale
// written here.
void registerDefaults(const Segments& s, std::uint32_t triggerSource) {
    namespace cro = sreg::cro;
    namespace ifc = sreg::ifc;
    namespace ac = sreg::ac;
    put(s.cro, cro::kWord44, 0);
    put(s.ifc, fw::reg::ifc::kTapBalancingMode, 1);
    put(s.ifc, fw::reg::ifc::kDeviceClockPLLPhaseShift, 0);
    put(s.ifc, fw::reg::ifc::kDeviceClockNumberOfPLLPhaseShiftSteps, 0xFFFFFFFF);
    put(s.ifc, ifc::kDeviceClockFrequency, 20000);
    put(s.ifc, fw::reg::ifc::kPixelFormat, sreg::pfnc::kMono8);
    put(s.ifc, ifc::kSensorDigitizationBitDepth, 4);
    put(s.ifc, ifc::kTestImageSelector, 0);
    put(s.ac, ac::kAcquisitionMode, 1);
    put(s.cro, cro::kFrameRateScale, kFrameRateScale);
    put(s.ac, ac::kFrameCount, 1);
    put(s.cro, cro::kFrameRateMin, kFrameRateScale * 10 / 100);
    // Works out to 12345600 and serves as a ceiling; sensorInit later copies whatever this
    // register holds by then into the frame rate.
    put(s.cro, cro::kFrameRateAbsoluteMax, kFrameRateScale * 123456);
    put(s.ac, fw::reg::ac::kExposureMode, 0);
    put(s.ac, ac::kExposureTime, 20000);
    // Each selector has its own 32-bit word in these arrays, hence the step of 4 bytes.
    for (std::uint32_t i = 0; i < ac::kTriggerSelectors; ++i) {
        put(s.ac, ac::kTriggerMode + 4 * i, 0);
        put(s.ac, ac::kTriggerSource + 4 * i, triggerSource);
        put(s.ac, ac::kTriggerActivation + 4 * i, 0);
        put(s.ac, ac::kTriggerOverlap + 4 * i, 1);
        put(s.ac, ac::kTriggerDelay + 4 * i, 0);
        put(s.kzw, sreg::kzw::kSoftwareTrigger + 4 * i, 0xFFFFFFFF);
    }
    // Must follow the loop above, which sets every activation to 0 and would otherwise wipe out
    // the level setting of these four selectors.
    for (std::uint32_t i : {3u, 5u, 8u, 14u})
        put(s.ac, ac::kTriggerActivation + 4 * i, sreg::trig::kLevelHigh);
    put(s.cro, cro::kGainScale, kValueScale);
    put(s.cro, cro::kBlackLevelScale, kValueScale);
    put(s.ac, fw::reg::ac::kGain, 0);
    put(s.ac, ac::kGainAuto, 0);
    put(s.ac, ac::kBlackLevel, 0);
    put(s.ac, ac::kBlackLevelAuto, 0);
    put(s.ac, ac::kDigitalGainOffset, 0);
    put(s.ac, ac::kPreGain, 0);
}

}  // namespace

const void* SensorGetInitValueMapReference(void) {
    return kBoardMap;
}
std::uint32_t SensorGetInitValueMapNumOfElements(void) {
    return sizeof kBoardMap / sizeof kBoardMap[0];
}
// Keeps only the pointer, so the map must outlive every later lookup. The count goes first so that
// a reader who gets the new map does not pair it with the old count.
void SensorSetInitValueReferences(const void* map, std::uint32_t count) {
    __atomic_store_n(&mapEntries, count, __ATOMIC_RELEASE);
    __atomic_store_n(&mapInUse, static_cast<const SensorInitValueEntry*>(map), __ATOMIC_RELEASE);
}
// Needs only an entry in the map, with or without tables. sensorInit bases its choice between
// family driver and unknown sensor on this.
std::uint32_t SensorDefinedInInitValueReferences(std::uint32_t type) {
    return type < kErrorType && findEntry(type) ? 1 : 0;
}
// A null loader is allowed and makes every request return null.
const void* SensorLoadInitValue(std::uint32_t type, std::uint32_t kind) {
    const SensorInitValueLoader l = __atomic_load_n(&loader, __ATOMIC_ACQUIRE);
    return l ? l(type, kind) : nullptr;
}
void SensorOverwriteInitValueLoader(SensorInitValueLoader replacement) {
    __atomic_store_n(&loader, replacement, __ATOMIC_RELEASE);
}

// Runs a fixed list of controller writes and stops at the first that returns non-zero, returning
// that code. It takes the controller from the parameter record, so sensorInit must store it there
// beforehand.
std::int32_t init_dualctrlmachine(void) {
    FW_DBG(kSensor, "+%s\n", "init_dualctrlmachine");
    SensorCtrlDevice* controller = sensorGetSensorParameter()->sensorController;
    std::int32_t result = 0;
    // Offset 0 is written twice, first with 0 and later with 3, so the list can't be sorted or
    // merged by offset.
    for (const auto& [offset, value] : {std::pair<std::uint32_t, std::uint32_t>{0, 0},
                                        {4096, 0x20000000},
                                        {6144, 0x20000000},
                                        {0, 3},
                                        {256, 10000}})
        if ((result = dualctrlmachine_write(controller, offset, value)) != 0)
            break;
    FW_DBG(kSensor, "-%s %d\n", "init_dualctrlmachine", static_cast<int>(result));
    return result;
}

// Sets the window to the full sensor, in the registers, the parameter record and the controller
// alike. The caller must have stored the sensor size and the minimum width and height in the
// parameter record.
void internalSensorInitWindowRegisters(void) {
    namespace cro = sreg::cro;
    SensorParameter& p = *sensorGetSensorParameter();
    const Segments s = segments();
    const std::uint8_t inc = static_cast<std::uint8_t>(get_fpga_info()[kFpgaInfoWidthIncrement]);
    if (inc < kNoWidthIncrement && inc > 0) {
        // Moves the minimum up to the next multiple of the increment that lies above it: with an
        // increment of 8, 20 becomes 28 / 8 * 8 = 24, and 16, already a multiple, becomes 24 as
        // well.
        p.widthMin = (p.widthMin + inc) / inc * inc;
        // Replaces the increment of 1 or 2 that sensorInit chose from the colour mode; the
        // vertical increments are left as they were.
        put(s.cro, cro::kWidthIncrement, inc);
        put(s.cro, cro::kOffsetXIncrement, inc);
    }
    put(s.cro, cro::kSensorWidth, p.sensorWidth);
    put(s.cro, cro::kWidthMax, p.sensorWidth);
    put(s.cro, cro::kSensorHeight, p.sensorHeight);
    put(s.cro, cro::kHeightMax, p.sensorHeight);
    put(s.cro, cro::kWidthMin, p.widthMin);
    put(s.cro, cro::kHeightMin, p.heightMin);
    put(s.ifc, fw::reg::ifc::kOffsetX, 0);
    put(s.ifc, fw::reg::ifc::kOffsetY, 0);
    put(s.ifc, fw::reg::ifc::kWidth, p.sensorWidth);
    put(s.ifc, fw::reg::ifc::kHeight, p.sensorHeight);
    p.offsetXAtSensor = 0;
    p.offsetYAtSensor = 0;
    p.widthAtSensor = p.sensorWidth;
    p.heightAtSensor = p.sensorHeight;
    init_SensCtrlMulti_CtrlRam(p.sensorController, p.widthAtSensor, p.heightAtSensor,
                               p.widthAtSensor * p.heightAtSensor);
}

// Starts block scan with two blocks, each as high as the sensor, which is why the line limit is
// twice the height: 1000 lines give a limit of 2000. sensorHeight has to be set before the call.
void internalSensorInitWindowRegistersBlockScan(void) {
    const SensorParameter& p = *sensorGetSensorParameter();
    const Segments s = segments();
    put(s.ifc, fw::reg::ifc::kBlockscanLinesPerBlock, p.sensorHeight);
    put(s.ifc, fw::reg::ifc::kBlockscanBlockCount, 2);
    put(s.cro, sreg::cro::kBlockScanLineLimit, 2 * p.sensorHeight);
    put(s.cro, sreg::cro::kScaledSensorHeight, p.sensorHeight);
}

// Gives an unrecognised sensor a 256 by 256 window and plausible limits, so that the rest of
// sensorInit has values to work with. It returns kNotImplemented, which sensorInit ignores.
std::uint32_t internalSensorUnknownSensorInit(void) {
    namespace cro = sreg::cro;
    FW_DBG(kFlow, "+%s\n", "internalSensorUnknownSensorInit");
    FW_DBG(kFlow, "***** Unknown sensor *****\n");
    SensorParameter& p = *sensorGetSensorParameter();
    // Size and minimums must be in place before internalSensorInitWindowRegisters copies them into
    // the registers.
    p.sensorWidth = p.sensorHeight = kUnknownSensorSize;
    p.widthMin = p.heightMin = 16;
    p.sensorClock = kUnknownSensorClock;
    internalSensorInitWindowRegisters();
    const Segments s = segments();
    put(s.cro, cro::kPixelColorFilter, 0);
    put(s.cro, cro::kColorFilterA, 0);
    put(s.cro, cro::kColorFilterB, 0);
    setBits(s.caps, caps::kClockFrequency, {0});
    // The limits follow the scale set by registerDefaults: with 1000 they become -3000 and 30000.
    // The signed cast makes the product negative, and the register holds it in two's complement.
    const std::uint32_t gainScale = get(s.cro, cro::kGainScale);
    put(s.cro, cro::kGainMin, static_cast<std::uint32_t>(-3 * static_cast<std::int32_t>(gainScale)));
    put(s.cro, cro::kGainMax, 30 * gainScale);
    put(s.cro, cro::kBlackLevelMin, 0);
    put(s.cro, cro::kBlackLevelMax, 15);
    put(s.cro, cro::kExposureTimeMin, 10);
    put(s.cro, cro::kExposureTimeMax, 1000000);
    put(s.ac, sreg::ac::kExposureTime, 20000);
    put(s.ifc, sreg::ifc::kDeviceClockFrequency, 10000);
    // Has to come after fillDefaultTable, which would otherwise be free to set this entry again.
    __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE)->sensorCalculateMaxFPS = unknownSensorMaxFps;
    FW_DBG(kFlow, "-%s\n", "internalSensorUnknownSensorInit");
    return fw::sensor::kNotImplemented;
}

// Logs the family's name and falls back to the unknown sensor, so its caller gets the placeholder
// window together with kNotImplemented.
std::uint32_t fw::sensor::familyPending(const char* name) {
    FW_DBG(kSensor, "+%s\n", name);
    return internalSensorUnknownSensorInit();
}

// Works out the offered pixel formats by adding first and removing afterwards: 8 and 16-bit
// formats, then those the video stream supports, then minus whatever does not fit the colour
// filter. The colour filter registers, the colour mode and the sensor width must be final before
// the call.
std::uint32_t sensorInitPixelFormatCaps(void) {
    using namespace caps;
    namespace pf = sreg::pfnc;
    const Segments s = segments();
    CAPS_SetValues(s.caps, kPixelFormat, 2, 0);
    setBits(s.caps, kPixelFormat,
            {kBayerRG8, kBayerGR8, kBayerBG8, kBayerGB8, kBayerRG16, kBayerGR16, kBayerBG16, kBayerGB16,
             kMono16, kMono8});
    // One query on the video stream decides for the whole group: if Mono12 is available, the four
    // 12-bit Bayer formats are switched on with it.
    struct Family {
        std::uint32_t format;
        std::initializer_list<std::uint32_t> bits;
    };
    const Family families[] = {
        {pf::kMono12, {kMono12, kBayerRG12, kBayerGR12, kBayerBG12, kBayerGB12}},
        {pf::kMono10, {kMono10, kBayerRG10, kBayerGR10, kBayerBG10, kBayerGB10}},
        {pf::kMono12Packed,
         {kMono12Packed, kBayerRG12Packed, kBayerGR12Packed, kBayerBG12Packed, kBayerGB12Packed}},
        {pf::kMono12p, {kMono12p, kBayerRG12p, kBayerGR12p, kBayerBG12p, kBayerGB12p}},
        {pf::kMono14, {kMono14}}};
    for (const Family& f : families)
        if (IsVideoStreamFormatAvailable(f.format))
            CAPS_SetBits(s.caps, kPixelFormat, f.bits.begin(), static_cast<std::uint32_t>(f.bits.size()));
    // Stays only if the colour filter code is 5 or more; for smaller codes the table lookup below
    // overwrites it.
    put(s.ifc, fw::reg::ifc::kPixelFormat, pf::kBayerRG8);

    // Up to two Bayer orders survive, one per register. With a = 1 and b = 3 the RG and GR formats
    // stay while BG and GB go. With both at 0 no order matches, so all Bayer formats go and the
    // mono ones remain.
    const std::uint32_t a = get(s.cro, sreg::cro::kColorFilterA), b = get(s.cro, sreg::cro::kColorFilterB);
    struct Parity {
        std::uint32_t code;
        std::initializer_list<std::uint32_t> bits;
    };
    const Parity parities[] = {
        {1, {kBayerRG8, kBayerRG10, kBayerRG12, kBayerRG16, kBayerRG12Packed, kBayerRG12p}},
        {3, {kBayerGR8, kBayerGR10, kBayerGR12, kBayerGR16, kBayerGR12Packed, kBayerGR12p}},
        {4, {kBayerBG8, kBayerBG10, kBayerBG12, kBayerBG16, kBayerBG12Packed, kBayerBG12p}},
        {2, {kBayerGB8, kBayerGB10, kBayerGB12, kBayerGB16, kBayerGB12Packed, kBayerGB12p}}};
    for (const Parity& p : parities)
        if (p.code != a && p.code != b)
            CAPS_ResetBits(s.caps, kPixelFormat, p.bits.begin(), static_cast<std::uint32_t>(p.bits.size()));
    // A sensor with a colour filter offers no mono formats, not even those switched on above.
    if (a != 0)
        resetBits(s.caps, kPixelFormat,
                  {kMono8, kMono10, kMono12, kMono14, kMono16, kMono12Packed, kMono12p});
    // Indexed by the filter code, so the order must agree with the codes in parities: 1 is RG, 2
    // GB, 3 GR and 4 BG, with 0 for mono.
    constexpr std::uint32_t byFilter[] = {pf::kMono8, pf::kBayerRG8, pf::kBayerGB8, pf::kBayerGR8,
                                          pf::kBayerBG8};
    if (a < 5)
        put(s.ifc, fw::reg::ifc::kPixelFormat, byFilter[a]);

    const SensorParameter& p = *sensorGetSensorParameter();
    // Converted colour formats need all three: a colour sensor, a width within the system's limit
    // and a filter code other than 0.
    if (p.sensorInfo.colorMode == 1 &&
        p.sensorWidth <= static_cast<std::uint32_t>(GetAdditionalSystemParameter(kParameterMaxColourWidth)) &&
        a != 0) {
        const Family colour[] = {{pf::kRGB8, {kRGB8, kBGR8}},
                                 {pf::kBGRa8, {kBGRa8}},
                                 {pf::kRGB10p32, {kRGB10p32}},
                                 {pf::kYUV422_8_UYVY, {kYUV422_8_UYVY, kYUV422_8}},
                                 {pf::kYUV8_UYV, {kYUV8_UYV}}};
        for (const Family& f : colour)
            if (IsVideoStreamFormatAvailable(f.format))
                CAPS_SetBits(s.caps, kPixelFormat, f.bits.begin(), static_cast<std::uint32_t>(f.bits.size()));
        // RGB8 becomes the start format only where the video path offers it: the Bayer format chosen above
        // stays otherwise, so that PixelFormat never holds an entry the description hides.
        if (IsVideoStreamFormatAvailable(pf::kRGB8))
            put(s.ifc, fw::reg::ifc::kPixelFormat, pf::kRGB8);
        put(s.ifc, sreg::ifc::kWord57, 0);
    }
    return 0;
}

// Undoes only the choice of I2C module; the records and the critical section remain for the next
// sensorInit.
void sensorUninit(void) {
    unsetSensorI2CModul();
}

// Returns kNotImplemented if the control struct or its capability store is missing, and otherwise
// 0, even when the sensor is unknown or a controller write fails. The order of steps matters
// throughout, since later ones read what earlier ones left in the registers and the parameter
// record.
std::uint32_t sensorInit(const SensorCtrlStruct* ctrl, void* systemSwitches,
                         SensorCtrlDevice* sensorController) {
    namespace cro = sreg::cro;
    const std::uint32_t triggerSource = DefaultTriggerSource(get_fpga_info());
    FW_DBG(kSensor, "+%s\n", "sensorInit");
    if (!__atomic_load_n(&g_pAutoModeUpdateCriticalSection, __ATOMIC_ACQUIRE))
        __atomic_store_n(&g_pAutoModeUpdateCriticalSection, osCriticalSectionCreate(), __ATOMIC_RELEASE);
    if (!ctrl || !ctrl->capabilityStore) {
        fw::dbgError("%s invalid input\n", "sensorInit");
        return fw::sensor::kNotImplemented;
    }
    fw::sensor::Records& records = fw::sensor::allocateRecords();
    *sensorGetSensorCtrlStruct() = *ctrl;
    // The three act records start with all bits set. The function table starts zeroed and is not
    // called until fillDefaultTable has filled it further down.
    std::memset(records.actAcquisition, 0xFF, fw::sensor::kAcRwSize);
    std::memset(records.actImageFormat, 0xFF, fw::sensor::kIfcRwSize);
    std::memset(records.actCommonRw, 0xFF, fw::sensor::kCommonRwSize);
    std::memset(static_cast<void*>(records.table), 0, sizeof *records.table);
    std::snprintf(fw::sensor::message(), fw::sensor::kMessageBytes, "%s", "No Message\n");

    SensorParameter& p = *records.parameter;
    // Clears what an earlier run left behind, including the sensor info, so the switches and the
    // controller can only be stored afterwards.
    p = SensorParameter{};
    p.systemSwitches = systemSwitches;
    p.sensorController = sensorController;
    auto* ifc = static_cast<std::uint8_t*>(ctrl->ifcRw);
    auto* ac = static_cast<std::uint8_t*>(ctrl->acRw);
    const auto at = [](std::uint8_t* segment, std::uint32_t offset) {
        return segment ? reinterpret_cast<std::uint32_t*>(segment + offset) : nullptr;
    };
    // Holds addresses of the registers, not their values, in the order width, height, X offset, Y
    // offset, gain. An address is null where its segment is missing.
    std::uint32_t* const window[5] = {at(ifc, fw::reg::ifc::kWidth), at(ifc, fw::reg::ifc::kHeight),
                                      at(ifc, fw::reg::ifc::kOffsetX), at(ifc, fw::reg::ifc::kOffsetY),
                                      at(ac, fw::reg::ac::kGain)};
    std::memcpy(p.windowAndGain, window, sizeof window);
    std::memcpy(p.savedWindowAndGain, window, sizeof window);

    setSensorI2CModul(static_cast<std::uint32_t>(GetAdditionalSystemParameter(kParameterSensorI2c)));
    SE_Initialize(&p.sensorInfo);
    SE_ReadSensorInfo();  // a failed read leaves the zeroes: the sensor is unknown
    init_dualctrlmachine();

    const Segments s = segments();
    const std::uint32_t type = p.sensorInfo.typeCode;
    // After a failed read the code is 0, which the board map does not contain, so the sensor takes
    // the unknown path.
    const bool known = SensorDefinedInInitValueReferences(type) != 0;
    const auto putName = [&s](const char* name) {
        // strncpy fills the rest of the field with zeros, so "Unknown" leaves nothing behind of a
        // longer name written before it.
        if (s.cro)
            std::strncpy(reinterpret_cast<char*>(s.cro + cro::kSensorName), name, cro::kSensorNameBytes);
    };
    putName(GetSensorName(type));
    if (known) {
        if (imxCommonType(type)) {
            IMXCommonConfig();
        } else if (type == 100) {
            GPixelCommonConfig();
        } else {
            // Not fatal: the message is kept and initialisation goes on, with dispatchFamily
            // falling back to the unknown sensor.
            std::snprintf(fw::sensor::message(), fw::sensor::kMessageBytes,
                          "Unknown sensor type (%i) in sensor eeprom!!!\n", static_cast<int>(type));
            FW_DBG(kFlow, "%s\n", fw::sensor::message());
        }
    } else {
        putName("Unknown");
    }

    // A Bayer pattern repeats every two pixels, so a colour sensor's window may move and grow only
    // in steps of 2; otherwise the colour order would shift.
    const bool colour = p.sensorInfo.colorMode == 1;
    put(s.cro, cro::kSensorColorMode, p.sensorInfo.colorMode);
    for (std::uint32_t offset :
         {cro::kOffsetXIncrement, cro::kOffsetYIncrement, cro::kWidthIncrement, cro::kHeightIncrement})
        put(s.cro, offset, colour ? 2 : 1);
    setBits(s.caps, caps::kSensorColorMode, {colour ? 1u : 0u});
    put(s.cro, cro::kWord71, 0);
    put(s.ifc, sreg::ifc::kReverseX, 0);
    put(s.ifc, sreg::ifc::kReverseY, 0);

    namespace trig = sreg::trig;
    setBits(s.caps, caps::kTriggerSelector,
            {trig::kFrameStart, trig::kAcquisitionStart, trig::kAcquisitionActive, trig::kAcquisitionEnd,
             trig::kFrameBurstStart});
    if (ipguGetDstNr(1) >= 0)
        setBits(s.caps, caps::kTriggerSelector, {trig::kTimestampReset});
    // The codes left out are those that dispatchFamily sends to IMX174Init, IMX178Init and
    // IMX183Init.
    if (type != 39 && type != 45 && type != 65 && type != 70 && type != 71)
        setBits(s.caps, caps::kTriggerMode, {2});
    setBits(s.caps, caps::kGainSelector, {0});
    setBits(s.caps, caps::kBlackLevelSelector, {0});
    if (GetAdditionalSystemParameter(kParameterDebugFlags) != 0)
        setBits(s.caps, caps::kClockPll, {0, 1});

    // Defaults first, then the function table, then the start clock set through that table, and
    // only then the driver, whose settings therefore win.
    registerDefaults(s, triggerSource);
    fw::sensor::fillDefaultTable(*records.table);
    SensorFunctions& t = *records.table;
    t.sensorSetPixelClock(kStartClock);
    FW_DBG(kFlow, "Sensor type = %i\n", static_cast<int>(type));

    if (known)
        dispatchFamily(type);
    else
        internalSensorUnknownSensorInit();

    fw::sensor::setDefault(t.sensorReadInternalTemperatureSensor);
    // Comes after the driver so that a variant without sequencer support overrides whatever the
    // driver set.
    if (!fw::VARIANT_KEEP_SEQUENCER_SUPPORT) {
        p.sequencerSupported = 0;
        p.sequencerScalingSupported = 0;
    }

    // Starts as the pixels per beat and is halved if that equals the system's LVDS lanes: 8 and 8
    // give 4, so a sensor with four lanes gets the full-lanes value. Ten lanes are checked first,
    // and a sensor that matches neither leaves the controller register untouched.
    std::uint32_t lanes = static_cast<std::uint32_t>(GetAdditionalSystemParameter(kParameterPixelsPerBeat));
    if (lanes == static_cast<std::uint32_t>(GetAdditionalSystemParameter(kParameterLvdsLanes)))
        lanes /= 2;
    if (p.lvdsLanes == 10)
        dualctrlmachine_write(sensorController, kControllerDataWidth, kDataWidthTenLanes);
    else if (p.lvdsLanes == lanes)
        dualctrlmachine_write(sensorController, kControllerDataWidth, kDataWidthFullLanes);

    // Reads back the size that earlier steps may have stored, because pixelSize returns it
    // unchanged for codes it does not list. The result goes into both width and height, so pixels
    // are treated as square.
    float size = 0.0f;
    if (s.cro)
        std::memcpy(&size, s.cro + cro::kSensorPixelWidth, 4);
    size = pixelSize(type, size);
    putFloat(s.cro, cro::kSensorPixelWidth, size);
    putFloat(s.cro, cro::kSensorPixelHeight, size);

    put(s.cro, cro::kSensorRevisionMajor, p.sensorInfo.revisionMajor);
    put(s.cro, cro::kSensorRevisionMinor, p.sensorInfo.revisionMinor);
    p.updateFlags = 0;
    put(s.ac, sreg::ac::kFrameRate, get(s.cro, cro::kFrameRateAbsoluteMax));

    const std::uint32_t maxFps = t.sensorCalculateMaxFPS();
    FW_DBG(kSensor, "+%s(%d)\n", "sensorSetFrameRate", static_cast<int>(maxFps));
    // The comparison needs the old rate and so must precede the assignment. A changed rate
    // overwrites the recorded exposure time with a marker value.
    if (p.frameRate != maxFps)
        put(records.actAcquisition, sreg::ac::kExposureTime, 0xFFFFFFFD);
    p.frameRate = maxFps;
    t.sensorSetExactFPS(maxFps);
    FW_DBG(kSensor, "-%s\n", "sensorSetFrameRate");

    put(s.cro, cro::kIpguDestination2, p.ipguDestination2);
    t.sensorSetTriggerMode(0, 0, 1, 0);
    FW_DBG(kSensor, "-%s (ret=%d)\n", "sensorInit", 0);
    return 0;
}
