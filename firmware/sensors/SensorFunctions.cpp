/*
 * Owns the static storage of the sensor layer: operation table, parameter record, segment
 * pointers, images of applied registers and message text. allocateRecords publishes the three
 * global pointers once, and fillDefaultTable gives the slots their generic operations, which a
 * family then overwrites. The query functions read the published parameter record, or a
 * default-constructed one while none is published, so they need no earlier call. Shared pointers
 * are stored with release and loaded with acquire order; the fields behind them have no lock here.
 */
#include "firmware/sensors/SensorFunctions.h"

#include <cstring>

#include "firmware/sensors/SensorSettings.h"

// Null until allocateRecords runs, which points all three at the static records below; callers
// that take them directly must expect null.
SensorFunctions* g_pSensorFunction = nullptr;
SensorParameter* g_pSensorParameter = nullptr;
SensorCtrlStruct* g_pSensorCtrlStruct = nullptr;

namespace {

namespace sensor = fw::sensor;

struct TypeName {
    std::uint32_t type;
    const char* name;
};
// Searched by code, not indexed, because the codes have gaps: 73, 82, 92 and 96, for example, have
// no entry.
constexpr TypeName kTypeNames[] = {
    {39, "IMX174"},  {45, "IMX249"},       {46, "IMX250"},           {50, "IMX252"}, {51, "IMX250_"},
    {52, "IMX264"},  {53, "IMX265"},       {54, "IMX255"},           {55, "IMX267"}, {56, "IMX253"},
    {57, "IMX287"},  {58, "IMX273"},       {59, "IMX252_"},          {60, "IMX304"}, {61, "IMX253_"},
    {62, "IMX255_"}, {63, "IMX420"},       {64, "IMX428"},           {65, "IMX178"}, {66, "IMX425"},
    {67, "IMX432"},  {68, "IMX250_POL"},   {69, "IMX342"},           {70, "IMX226"}, {71, "IMX183"},
    {72, "IMX430"},  {74, "IMX530"},       {75, "IMX367"},           {76, "IMX387"}, {77, "IMX540"},
    {78, "IMX541"},  {79, "IMX542"},       {80, "IMX531"},           {81, "IMX532"}, {83, "IMX392"},
    {84, "IMX535"},  {85, "IMX536"},       {86, "IMX537"},           {87, "IMX545"}, {88, "IMX546"},
    {89, "IMX547"},  {90, "IMX548"},       {91, "IMX565"},           {93, "IMX567"}, {94, "IMX487"},
    {95, "IMX990"},  {97, "IMX992"},       {98, "IMX993"},           {99, "IMX568"}, {100, "GMAX3265"},
    {250, "IMX477"}, {251, "!! error !!"}, {254, "LOOPBACK_ADAPTER"}};

// Valid because the struct holds nothing but function pointers, all of one size; this gives 56.
constexpr std::size_t kSlots = sizeof(SensorFunctions) / sizeof(void*);
// Indexed by slot position, so the order must match the members of SensorFunctions. The compiler
// checks neither order nor completeness: a swapped pair logs under the wrong names, and a missing
// name shifts the rest and leaves a null at the end.
constexpr const char* kSlotNames[kSlots] = {"sensorApplyCalibrationData",
                                            "sensorCalculateMaxFPS",
                                            "sensorCalculateRowTime",
                                            "sensorCtrlSetDynRegistersInternal",
                                            "sensorForceExposureEnd",
                                            "sensorForceGlobalResetToStart",
                                            "sensorForceRollingShutterBeforeStart",
                                            "sensorGetBlackOrBlankRows",
                                            "sensorGetExposureTimeIncrement",
                                            "sensorGetGAINDLYSetting",
                                            "sensorGetGSDLYSetting",
                                            "sensorGetGMRWTSetting",
                                            "sensorGetGTWAITSetting",
                                            "sensorGetHMaxSetting",
                                            "sensorGetVMaxSetting",
                                            "sensorGetReadoutDelayRows",
                                            "sensorGetSensorExposureStartDelay",
                                            "sensorInitializeConfiguration",
                                            "sensorInitializeSpecific",
                                            "sensorInitializeStandardRegisters",
                                            "sensorInitializeAdditionalRegisters",
                                            "sensorRewriteDualCtrlMachineTiming",
                                            "sensorSetAcquisitionTriggerMode",
                                            "sensorSetAcquisitionEndMode",
                                            "sensorSetAllGains",
                                            "sensorSetAutoGainInternal",
                                            "sensorSetAutoExposeInternal",
                                            "sensorSetBlackLevel",
                                            "sensorSetDualAdcMode",
                                            "sensorSetGain",
                                            "sensorSetGainMode",
                                            "sensorSetExactFPS",
                                            "sensorSetExpose",
                                            "sensorSetExposeMode",
                                            "sensorSetPixelClock",
                                            "sensorSetShutterMode",
                                            "sensorSetTestImage",
                                            "sensorReadInternalInfo",
                                            "sensorSetTriggerMode",
                                            "sensorUndoForceExposureEnd",
                                            "sensorUpdateScalingAndWindowInternal",
                                            "sensorUpdateHeightInternal",
                                            "sensorUpdateDualCtrlMachine",
                                            nullptr,
                                            "sensorUpdateSensor",
                                            "sensorUpdateTriggerFallProhibitedPeriod",
                                            "sensorUpdateBlankRows",
                                            "sensorCheckNewFrameRateInternal",
                                            "sensorReadInternalTemperatureSensor",
                                            "sensorUpdateSensorRegister",
                                            "sensorUpdateTimingSM2",
                                            "sensorSetFastTriggerMode",
                                            "sensorSetMasterbit",
                                            "sensorSetMasterMode",
                                            "sensorDoPowerSequence",
                                            "sensorSetPostResetRegisters"};
// The slots the log lists, in its order.
constexpr std::uint8_t kLoggedSlots[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                         17, 18, 19, 37, 21, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33,
                                         34, 35, 36, 38, 22, 23, 39, 40, 41, 42, 44, 45, 48, 49};
// Checks the count only: 56 slots less the twelve not listed, which are 15, 16, 20, 43, 46, 47 and
// 50 to 55. Slot 43 has to stay out, since its name is null and would be passed to %s.
static_assert(sizeof kLoggedSlots == 44);

// Static storage: the records outlive every sensorInit and are never freed.
SensorFunctions tableStorage{};
SensorParameter parameterStorage{};
SensorCtrlStruct ctrlStorage{};
// These images are zero at load and exist without allocateRecords, so their getters never return
// null, unlike those of the published pointers.
std::uint8_t actAcquisition[sensor::kAcRwSize];
std::uint8_t actImageFormat[sensor::kIfcRwSize];
std::uint8_t actCommonRw[sensor::kCommonRwSize];
// Text may fill all 256 bytes without a terminating zero, so a reader has to bound its length, as
// GetSensorMessage does.
char messageBuffer[sensor::kMessageBytes];

// Before publication this returns `none`, which carries the member defaults, not zeros: frameRate
// is 100000, updateFlags 3 and maxDefectivePixelCount 1024. Afterwards it is the live record, so
// two calls in a row may see different values.
const SensorParameter& parameter() {
    static const SensorParameter none{};
    const SensorParameter* p = __atomic_load_n(&g_pSensorParameter, __ATOMIC_ACQUIRE);
    return p ? *p : none;
}

}  // namespace

// The member pointer picks one of the segments, so one function serves them all. `offset` counts
// bytes, not words: 0x10 is the fifth word. It should be a multiple of four and lie within the
// segment; neither is checked, as the segment sizes are not known here.
std::uint32_t* fw::sensor::segmentWord(void* SensorCtrlStruct::*segment, std::uint32_t offset) {
    const SensorCtrlStruct* ctrl = sensorGetSensorCtrlStruct();
    if (!ctrl || !(ctrl->*segment))
        return nullptr;
    return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(ctrl->*segment) + offset);
}

// A result of 0 can be a stored zero or a missing segment; use segmentWord where the difference
// matters.
std::uint32_t fw::sensor::segmentValue(void* SensorCtrlStruct::*segment, std::uint32_t offset) {
    const std::uint32_t* word = segmentWord(segment, offset);
    return word ? *word : 0;
}

// Rewrites the whole table, so it has to run before a family installs its operations, or they are
// lost. setDefault deduces the argument types from the slot it is given; each signature thus gets
// its own instance of the default, which is the address isDefault compares with.
void fw::sensor::fillDefaultTable(SensorFunctions& t) {
    setDefault(t.sensorApplyCalibrationData);
    setDefault(t.sensorCalculateMaxFPS);
    setDefault(t.sensorCalculateRowTime);
    setDefault(t.sensorCtrlSetDynRegistersInternal);
    setDefault(t.sensorForceExposureEnd);
    setDefault(t.sensorForceGlobalResetToStart);
    setDefault(t.sensorForceRollingShutterBeforeStart);
    setDefault(t.sensorGetBlackOrBlankRows);
    setDefault(t.sensorGetExposureTimeIncrement);
    setDefault(t.sensorGetGAINDLYSetting);
    setDefault(t.sensorGetGSDLYSetting);
    setDefault(t.sensorGetGMRWTSetting);
    setDefault(t.sensorGetGTWAITSetting);
    setDefault(t.sensorGetHMaxSetting);
    setDefault(t.sensorGetVMaxSetting);
    setDefault(t.sensorGetReadoutDelayRows);
    // Null instead of the default lets a caller test for the operation directly. callSlot answers
    // 0xFFFFFFFF in both cases, but logs nothing for a null slot.
    t.sensorGetSensorExposureStartDelay = nullptr;
    setDefault(t.sensorInitializeConfiguration);
    setDefault(t.sensorInitializeSpecific);
    setDefault(t.sensorInitializeStandardRegisters);
    setDefault(t.sensorInitializeAdditionalRegisters);
    setDefault(t.sensorRewriteDualCtrlMachineTiming);
    // This slot and the other settings-layer operations work without a family driver, and
    // isDefault reports them as implemented.
    t.sensorSetAcquisitionTriggerMode = &sensorSetAcqTrigMode;
    t.sensorSetAcquisitionEndMode = &sensorSetAcqEndMode;
    setDefault(t.sensorSetAllGains);
    setDefault(t.sensorSetAutoGainInternal);
    setDefault(t.sensorSetAutoExposeInternal);
    setDefault(t.sensorSetBlackLevel);
    setDefault(t.sensorSetDualAdcMode);
    setDefault(t.sensorSetGain);
    setDefault(t.sensorSetGainMode);
    t.sensorSetExactFPS = &sensorSetExactFramerate;
    setDefault(t.sensorSetExpose);
    // The leading :: selects the global operation, whatever fw::sensor may declare under the same
    // name.
    t.sensorSetExposeMode = &::sensorSetExposeMode;
    t.sensorSetPixelClock = &sensorSetClock;
    setDefault(t.sensorSetShutterMode);
    setDefault(t.sensorSetTestImage);
    setDefault(t.sensorReadInternalInfo);
    t.sensorSetTriggerMode = &sensorSetTrigMode;
    setDefault(t.sensorUndoForceExposureEnd);
    setDefault(t.sensorUpdateScalingAndWindowInternal);
    setDefault(t.sensorUpdateHeightInternal);
    setDefault(t.sensorUpdateDualCtrlMachine);
    t.reserved43 = nullptr;
    setDefault(t.sensorUpdateSensor);
    setDefault(t.sensorUpdateTriggerFallProhibitedPeriod);
    setDefault(t.sensorUpdateBlankRows);
    setDefault(t.sensorCheckNewFrameRateInternal);
    setDefault(t.sensorReadInternalTemperatureSensor);
    setDefault(t.sensorUpdateSensorRegister);
    // setDefault accepts only slots that return 32 bits, and this one returns a 64-bit length. It
    // therefore stays null and has to be tested before a direct call; callSlot would cut the
    // length to 32 bits.
    t.sensorUpdateTimingSM2 = nullptr;
    setDefault(t.sensorSetFastTriggerMode);
    setDefault(t.sensorSetMasterbit);
    setDefault(t.sensorSetMasterMode);
    setDefault(t.sensorDoPowerSequence);
    setDefault(t.sensorSetPostResetRegisters);
}

fw::sensor::Records& fw::sensor::allocateRecords() {
    // A function-local static: the lambda runs once even when two threads make the first call
    // together, and the second waits for it. Later calls return the same pointers and reset
    // nothing.
    static Records records = [] {
        __atomic_store_n(&g_pSensorCtrlStruct, &ctrlStorage, __ATOMIC_RELEASE);
        // The table can become visible before any slot is filled. callSlot treats a null slot as
        // not implemented, so an early caller gets 0xFFFFFFFF instead of a jump through null.
        __atomic_store_n(&g_pSensorFunction, &tableStorage, __ATOMIC_RELEASE);
        __atomic_store_n(&g_pSensorParameter, &parameterStorage, __ATOMIC_RELEASE);
        return Records{&tableStorage, &parameterStorage, actAcquisition, actImageFormat, actCommonRw};
    }();
    return records;
}

char* fw::sensor::message() {
    return messageBuffer;
}

SensorParameter* sensorGetSensorParameter(void) {
    return __atomic_load_n(&g_pSensorParameter, __ATOMIC_ACQUIRE);
}
SensorCtrlStruct* sensorGetSensorCtrlStruct(void) {
    return __atomic_load_n(&g_pSensorCtrlStruct, __ATOMIC_ACQUIRE);
}
std::uint8_t* sensorGetActAcquisitionReg(void) {
    return actAcquisition;
}
std::uint8_t* sensorGetActImageFormatCtrl(void) {
    return actImageFormat;
}
std::uint8_t* sensorGetActCommonRWReg(void) {
    return actCommonRw;
}

// The result points to a string literal: it stays valid and must not be freed. Code 251 has an
// entry and returns "!! error !!", while 73 has none and returns "Unknown".
const char* GetSensorName(std::uint32_t type) {
    for (const TypeName& t : kTypeNames)
        if (t.type == type)
            return t.name;
    return "Unknown";
}

// Returns 0 even for a null `out`, which is skipped. Before publication the copied record is all
// zeros.
std::int32_t GetSensorInfo(SensorInfo* out) {
    if (out)
        *out = parameter().sensorInfo;
    return 0;
}

// `out` needs room for up to 256 bytes. The caller must clear it first or add the end itself: for
// a three-letter text three bytes are written and out[3] keeps its old content. The return value
// does not give the length.
std::int32_t GetSensorMessage(char* out) {
    if (out)
        std::memcpy(out, messageBuffer, strnlen(messageBuffer, sizeof messageBuffer));
    return 0;
}

void internalSensorLogFunctionPointer(void) {
    // Skips the copy and the loop when the sensor channel is off.
    if (!fw::dbgEnabled(fw::dbg::kSensor))
        return;
    dbgOutput("SensorFunctions:\n");
    // The slots have different function types, so the table is copied into plain pointers that a
    // loop can index. Without a table the array stays zero and each listed name is logged with a
    // null pointer.
    void* slots[kSlots] = {};
    if (const SensorFunctions* table = __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE))
        std::memcpy(slots, table, sizeof slots);
    for (std::uint8_t slot : kLoggedSlots)
        dbgOutput("%s: 0x%p\n", kSlotNames[slot], slots[slot]);
}

// This and the four queries after it return the stored number as it is, not reduced to 0 or 1;
// test for non-zero.
std::uint32_t DoesSensorNeedHmaxRelatedUpdateForWidthChanges(void) {
    return parameter().needsHmaxUpdateForWidthChanges;
}
std::uint32_t DoesSensorNeedUpdateForTriggerSelectionChanges(void) {
    return parameter().needsUpdateForTriggerSelectionChanges;
}
std::uint32_t DoesSensorSupportRegisterAccessForDebugging(void) {
    return parameter().registerAccessForDebugging;
}
std::uint32_t DoesSensorSupportSensorIdAccessForDebugging(void) {
    return parameter().sensorIdAccessForDebugging;
}
std::uint32_t DoesSensorSupportSequenceredScaling(void) {
    return parameter().sequencerScalingSupported;
}
std::uint32_t SENSOR_GetMaxDefectivePixelCount(void) {
    return parameter().maxDefectivePixelCount;
}
// Any set bit gives 1. The default of 3 makes the answer 1 before a sensor has been set up.
std::uint32_t SENSOR_IsUpdateNecessary(void) {
    return parameter().updateFlags != 0 ? 1 : 0;
}
// In hundredths of a frame per second: the default 100000 means 1000 frames per second.
std::uint32_t sensorGetTemporaryFrameRate(void) {
    return parameter().frameRate;
}
