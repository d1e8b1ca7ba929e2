#pragma once

// The sensor operation table and the sensor records. The generic sensor layer reaches the fitted sensor only
// through the 56 slots of `SensorFunctions`; a family initialisation overwrites the slots it implements, the
// others keep the default operation, which logs and returns 0xFFFFFFFF, or the settings layer's generic one.
// The records are allocated once, at the first `sensorInit`, and live as long as the library; the caller's
// thread of the register road and the interrupt thread read them, `sensorInit` alone rewrites them whole.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorController.h"

// The ten bytes of the sensor board's EEPROM record, little-endian.
struct SensorInfo {
    std::uint16_t typeCode;
    std::uint16_t colorMode;  // 1 colour, anything else monochrome
    std::uint16_t revisionMajor;
    std::uint16_t revisionMinor;
    std::uint8_t infoA;
    std::uint8_t infoB;
};
static_assert(sizeof(SensorInfo) == 10);

// Timing values of the IMX families, filled by their initialisations and frame-rate calculations.
struct ImxTiming {
    std::uint32_t blackRows;
    float rowTimeNs;  // HMAX x 10^6 / sensorClock
    std::uint32_t blankRows;
    std::uint32_t familyWords0[2];
    std::uint32_t triggerFallProhibitedRows;
    std::uint32_t heightPadRows;
    std::uint32_t bayerRowShift;
    std::uint32_t extraReadoutRows;
    std::uint32_t extraSkipRows;
    std::uint32_t extraSkipRowsScaled;
    std::uint32_t familyWords1[2];
    std::uint32_t readoutMode;  // with readoutSubMode: 2 and 1 double the row width, 1 and 1 the height
    std::uint32_t readoutSubMode;
    std::uint32_t forcedEndHeight;
    std::uint32_t forcedEndExtraWaitMs;
    std::uint32_t bringUpShutterMode;
    std::uint32_t globalResetTailRows;
    std::uint32_t globalResetLeadRows;
    std::uint32_t globalResetSpanRows;
    std::uint32_t frameLengthRows;
    std::uint16_t readoutDelayBaseRows;
    std::uint16_t readoutDelayExtraRows;
};
static_assert(sizeof(ImxTiming) == 22 * 4 + 2 * 2);

struct SensorArea {
    std::uint32_t inUse;
    std::uint32_t first;
    std::uint32_t last;  // first + size - 1
};

inline constexpr std::uint32_t kSensorUnset = 0xFFFFFFFF;

// What the sensor layer knows of the fitted sensor. Times in microseconds unless the name ends in Ns; frame
// rates in hundredths of a frame per second; clocks in kHz. The defaults are those `sensorInit` stores
// before the family initialisation.
struct SensorParameter {
    std::uint32_t sensorWidth = kSensorUnset;
    std::uint32_t sensorHeight = kSensorUnset;
    std::uint32_t widthMin = 16;
    std::uint32_t heightMin = 16;
    std::uint32_t blockScanWidth = kSensorUnset;
    std::uint32_t scaledHeightMax = kSensorUnset;  // kSensorUnset: no bound while scaling
    std::uint32_t heightIncrement = 1;
    std::uint32_t sensorClock = 0;
    std::uint32_t lvdsLanes = 1;
    std::uint32_t tapSorterMode = 0;
    std::uint32_t controlBit5 = 0;
    std::uint32_t triggerMode = 0;
    std::uint32_t unused0 = 0;
    std::uint32_t frameTimeoutMs = 0;
    std::uint32_t exactFrameRateActive = 0;
    std::uint32_t triggerOverlap = 1;
    std::uint32_t ipguDestination2 = 0;
    std::uint32_t ipguDestination5 = 6;
    std::uint32_t numberOfFrames = 1;
    std::uint32_t blockCount = 1;
    std::uint32_t triggerParameter4 = 0;
    std::uint32_t acquisitionTriggerMode = 7;
    std::uint32_t acquisitionEndMode = 7;
    std::uint32_t ipguDestination3 = 1;
    std::uint32_t exposeMode = 0;
    std::uint32_t exposureTime = 0;
    std::uint32_t frameRate = 100000;
    float framePeriod = 20000.0f;
    std::uint32_t updateFlags = 3;  // non-zero while the sensor must be updated
    std::uint32_t freeRunCapable = 0;
    std::uint32_t pllSelect = 4;
    std::uint32_t adcBitDepth = 14;
    float readOutTimeNs = 0;
    float frameOverheadTimeNs = 0;
    SensorInfo sensorInfo{};
    ImxTiming imxTiming{};
    std::uint64_t dataOutputDelayNs = 0;
    std::uint64_t readoutDelayUs = 0;
    std::uint32_t doubleStandbyCycle = 0;
    std::uint32_t masterMode = 0;
    std::uint32_t exposureStartDelayRows = 0;
    std::uint32_t exposureTimeErrorNs = 0;
    std::uint8_t dynamicRegisterMode = 0;
    std::uint32_t columnStartOffset = 0;
    std::uint32_t sequencerSupported = 0;
    std::uint32_t sequencerScalingSupported = 0;
    std::uint32_t burstAsFrameStart = 0;
    std::uint32_t familyWord1 = 1;
    std::uint32_t interfaceFlag = 0;
    std::uint32_t noTriggerWidthSuspend = 0;
    std::uint32_t rollingShutter = 0;
    std::uint32_t globalResetStartSequence = 0;
    std::uint32_t shutterModeSupported = 0;
    std::uint32_t noScalingFeatures = 0;
    std::uint32_t needsHmaxUpdateForWidthChanges = 0;
    std::uint32_t needsUpdateForTriggerSelectionChanges = 0;
    std::uint32_t registerAccessForDebugging = 0;
    std::uint32_t sensorIdAccessForDebugging = 0;
    std::uint32_t maxAreas = 1;
    SensorArea horizontalAreas[8]{};
    SensorArea verticalAreas[8]{};
    std::uint32_t areaWidth = 0;
    std::uint32_t areaHeight = 0;
    std::uint32_t areaWords[3]{};
    std::uint32_t rowValues[2] = {kSensorUnset, kSensorUnset};
    // Bit 0: factor 1. Summing binning h, v, both; averaging binning h, v, both; decimation h, v, both.
    std::uint32_t scalingCapabilityMasks[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::uint32_t binningHorizontalAtSensor = 1;
    std::uint32_t binningVerticalAtSensor = 1;
    std::uint32_t decimationHorizontalAtSensor = 1;
    std::uint32_t decimationVerticalAtSensor = 1;
    std::uint32_t extraHorizontalFactor = 1;
    std::uint32_t extraVerticalFactor = 1;
    std::uint32_t widthAtSensor = 0;
    std::uint32_t heightAtSensor = 0;
    std::uint32_t offsetXAtSensor = 0;
    std::uint32_t offsetYAtSensor = 0;
    std::uint32_t defaultBalanceWhiteAuto = 0;
    std::uint32_t defaultBalanceRatios[3] = {1000, 1000, 1000};
    std::uint32_t whiteBalanceFilterMode = 0;
    std::uint32_t sequencerMode = 0;
    void* systemSwitches = nullptr;                // borrowed, the system-switch device
    SensorCtrlDevice* sensorController = nullptr;  // borrowed, the sensor controller device
    std::uint32_t maxDefectivePixelCount = 1024;
    std::uint32_t fixedImageSize = kSensorUnset;  // kSensorUnset: computed
    std::uint32_t standbyReleaseWait = 10;
    std::uint32_t heightDivisor = 1;
    std::uint32_t familyWord2 = 0;
    std::uint32_t globalResetActive = 0;  // the interrupt thread reads it: written with an atomic store
    std::uint32_t controlBit8 = 0;
    std::uint8_t invertReverse = 0;
    std::uint8_t exposureOverlapsReadout = 1;
    // Width, Height, OffsetX, OffsetY (IFC_RW) and Gain (AC_RW), in the register space; then the same again.
    std::uint32_t* windowAndGain[5]{};
    std::uint32_t* savedWindowAndGain[5]{};
};

// The host addresses of the register-space segments the sensor layer reads and writes, in this order.
struct SensorCtrlStruct {
    void* ifcRw;
    void* commonReadOnly;
    void* commonRw;
    void* kzRw;
    void* kzW;
    void* capabilityStore;
    void* acRw;
    void* advRw;
};

// The sensor operations. All return 0 or 0xFFFFFFFF unless they return a value.
struct SensorFunctions {
    std::uint32_t (*sensorApplyCalibrationData)();
    std::uint32_t (*sensorCalculateMaxFPS)();
    std::uint32_t (*sensorCalculateRowTime)(std::uint32_t width, std::uint32_t readWidth,
                                            std::uint32_t areaMode);
    std::uint32_t (*sensorCtrlSetDynRegistersInternal)(std::uint64_t dataOutputDelayNs);
    std::uint32_t (*sensorForceExposureEnd)(void* acRw);
    std::uint32_t (*sensorForceGlobalResetToStart)();
    std::uint32_t (*sensorForceRollingShutterBeforeStart)();
    std::uint32_t (*sensorGetBlackOrBlankRows)(std::uint32_t kind);
    std::uint32_t (*sensorGetExposureTimeIncrement)();
    std::uint32_t (*sensorGetGAINDLYSetting)();
    std::uint32_t (*sensorGetGSDLYSetting)();
    std::uint32_t (*sensorGetGMRWTSetting)();
    std::uint32_t (*sensorGetGTWAITSetting)();
    std::uint32_t (*sensorGetHMaxSetting)();
    std::uint32_t (*sensorGetVMaxSetting)();
    std::uint32_t (*sensorGetReadoutDelayRows)(std::uint32_t which);
    std::uint32_t (*sensorGetSensorExposureStartDelay)();  // null unless a family fills it
    std::uint32_t (*sensorInitializeConfiguration)();
    std::uint32_t (*sensorInitializeSpecific)();
    std::uint32_t (*sensorInitializeStandardRegisters)(std::uint32_t adcBitDepth);
    std::uint32_t (*sensorInitializeAdditionalRegisters)(std::uint32_t adcBitDepth);
    std::uint32_t (*sensorRewriteDualCtrlMachineTiming)();
    std::uint32_t (*sensorSetAcquisitionTriggerMode)(std::uint32_t mode);
    std::uint32_t (*sensorSetAcquisitionEndMode)(std::uint32_t mode);
    std::uint32_t (*sensorSetAllGains)(std::uint32_t selector, const std::uint32_t* values);
    std::uint32_t (*sensorSetAutoGainInternal)(std::uint32_t first, std::uint32_t gain, std::uint32_t third,
                                               void* acRw);
    std::uint32_t (*sensorSetAutoExposeInternal)(std::uint32_t exposureUs);
    std::uint32_t (*sensorSetBlackLevel)(std::uint32_t level);
    std::uint32_t (*sensorSetDualAdcMode)(std::uint32_t mode);
    std::uint32_t (*sensorSetGain)(std::uint32_t gain);
    std::uint32_t (*sensorSetGainMode)(std::uint32_t mode);
    std::uint32_t (*sensorSetExactFPS)(std::uint32_t frameRate);
    std::uint32_t (*sensorSetExpose)(std::uint32_t exposureUs);
    std::uint32_t (*sensorSetExposeMode)(std::uint32_t mode);
    std::uint32_t (*sensorSetPixelClock)(std::uint32_t clock);
    std::uint32_t (*sensorSetShutterMode)(std::uint32_t mode);
    std::uint32_t (*sensorSetTestImage)(std::uint32_t selector, std::uint32_t pattern);
    std::uint32_t (*sensorReadInternalInfo)();
    std::uint32_t (*sensorSetTriggerMode)(std::uint32_t mode, std::uint32_t overlap, std::uint32_t frames,
                                          std::uint32_t fourth);
    std::uint32_t (*sensorUndoForceExposureEnd)();
    std::uint32_t (*sensorUpdateScalingAndWindowInternal)();
    std::uint32_t (*sensorUpdateHeightInternal)(std::uint32_t height);
    std::uint32_t (*sensorUpdateDualCtrlMachine)(std::uint32_t first, std::uint32_t second);
    std::uint32_t (*reserved43)();  // null: nothing fills or calls it
    std::uint32_t (*sensorUpdateSensor)();
    std::uint32_t (*sensorUpdateTriggerFallProhibitedPeriod)();
    std::uint32_t (*sensorUpdateBlankRows)(std::uint32_t verticalBinning);
    std::uint32_t (*sensorCheckNewFrameRateInternal)(std::uint32_t frameRate, std::uint32_t fallback);
    std::uint32_t (*sensorReadInternalTemperatureSensor)();
    std::uint32_t (*sensorUpdateSensorRegister)();
    // The program of state machine 2 into a buffer of kImxProgramWords words; its length. Null unless a family
    // fills it.
    std::int64_t (*sensorUpdateTimingSM2)(std::uint32_t* buffer);
    std::uint32_t (*sensorSetFastTriggerMode)(std::uint32_t on);
    std::uint32_t (*sensorSetMasterbit)(std::uint32_t control, std::uint32_t io, std::uint32_t slave);
    std::uint32_t (*sensorSetMasterMode)(std::uint32_t on);
    std::uint32_t (*sensorDoPowerSequence)(std::uint32_t control, std::uint32_t io);
    std::uint32_t (*sensorSetPostResetRegisters)(std::uint32_t flag);
};
static_assert(sizeof(SensorFunctions) == 56 * sizeof(void*));

// Published by the first sensorInit; owned by the library.
KZ_FW_API SensorFunctions* g_pSensorFunction;
KZ_FW_API SensorParameter* g_pSensorParameter;
KZ_FW_API SensorCtrlStruct* g_pSensorCtrlStruct;

KZ_FW_API SensorParameter* sensorGetSensorParameter(void);
KZ_FW_API SensorCtrlStruct* sensorGetSensorCtrlStruct(void);
// Images of the AC_RW, IFC_RW and COMMON_RW segments as last applied to the sensor.
KZ_FW_API std::uint8_t* sensorGetActAcquisitionReg(void);
KZ_FW_API std::uint8_t* sensorGetActImageFormatCtrl(void);
KZ_FW_API std::uint8_t* sensorGetActCommonRWReg(void);

KZ_FW_API const char* GetSensorName(std::uint32_t type);  // never null
KZ_FW_API std::int32_t GetSensorInfo(SensorInfo* out);
// The sensor message's text, without its terminating zero.
KZ_FW_API std::int32_t GetSensorMessage(char* out);
KZ_FW_API void internalSensorLogFunctionPointer(void);

KZ_FW_API std::uint32_t DoesSensorNeedHmaxRelatedUpdateForWidthChanges(void);
KZ_FW_API std::uint32_t DoesSensorNeedUpdateForTriggerSelectionChanges(void);
KZ_FW_API std::uint32_t DoesSensorSupportRegisterAccessForDebugging(void);
KZ_FW_API std::uint32_t DoesSensorSupportSensorIdAccessForDebugging(void);
KZ_FW_API std::uint32_t DoesSensorSupportSequenceredScaling(void);
KZ_FW_API std::uint32_t SENSOR_GetMaxDefectivePixelCount(void);
KZ_FW_API std::uint32_t SENSOR_IsUpdateNecessary(void);
KZ_FW_API std::uint32_t sensorGetTemporaryFrameRate(void);

namespace fw::sensor {

inline constexpr std::uint32_t kNotImplemented = 0xFFFFFFFF;
inline constexpr std::uint32_t kAcRwSize = 0x6C8, kIfcRwSize = 0x140, kCommonRwSize = 0x72C;
inline constexpr std::uint32_t kMessageBytes = 256;

// The default operation of every slot type.
template <class... Args>
std::uint32_t sensorFuncNotImplemented(Args...) {
    FW_DBG(fw::dbg::kSensor, "********** %s for this sensor! **********\n", "sensorFuncNotImplemented");
    return kNotImplemented;
}
template <class... Args>
void setDefault(std::uint32_t (*&slot)(Args...)) {
    slot = &sensorFuncNotImplemented<Args...>;
}
// A slot at the default counts as not implemented.
template <class... Args>
bool isDefault(std::uint32_t (*slot)(Args...)) {
    return slot == &sensorFuncNotImplemented<Args...>;
}

// A slot's result; not implemented without a table or a filled slot.
template <class Slot, class... Args>
std::uint32_t callSlot(Slot SensorFunctions::*slot, Args... args) {
    SensorFunctions* t = __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE);
    if (!t || !(t->*slot))
        return kNotImplemented;
    return (t->*slot)(args...);
}

// The word at `offset` of one of the segments the sensor layer was handed; null before sensorInit or without
// the segment.
std::uint32_t* segmentWord(void* SensorCtrlStruct::*segment, std::uint32_t offset);
// Its value, 0 when it is missing.
std::uint32_t segmentValue(void* SensorCtrlStruct::*segment, std::uint32_t offset);

// Every slot at the default but 16, 43 and 50, which stay null, and the six the settings layer fills with its
// generic operations (22, 23, 31, 33, 34, 38).
void fillDefaultTable(SensorFunctions& table);

// The records, allocated once.
struct Records {
    SensorFunctions* table;
    SensorParameter* parameter;
    std::uint8_t* actAcquisition;
    std::uint8_t* actImageFormat;
    std::uint8_t* actCommonRw;
};
Records& allocateRecords();
// The sensor message buffer, kMessageBytes long.
char* message();

}  // namespace fw::sensor
