#pragma once

// The IMXv4 family driver: the fourth generation of global shutter sensors (types 74, 77 to 81, 84 to 86; 87
// to 90 and 94 with a board map that lists them). Unlike the third generation its timing is data: per-type
// tables indexed by lanes, colour and depth (ImxV4Timing.cpp), loaded into {normal, 2:1} pairs. ImxV4.cpp
// holds the initialisation and the control operations. Runs on the thread that initialises or updates the
// sensor, inside the sensor layer's locking.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// The geometry record of a member.
struct ImxV4SensorParams {
    std::uint32_t width, height;
};
// A row of an HMAX-range table: the nine chip-0x08 values for lowest <= HMAX <= highest.
struct ImxV4HmaxRange {
    std::uint16_t lowest, highest;
    std::uint8_t values[9];
    std::uint8_t pad;
};
static_assert(sizeof(ImxV4HmaxRange) == 14);

KZ_FW_API const ImxV4SensorParams IMX530SensorParams, IMX531SensorParams, IMX532SensorParams,
    IMX535SensorParams, IMX536SensorParams, IMX537SensorParams, IMX540SensorParams, IMX541SensorParams,
    IMX542SensorParams, IMX545SensorParams, IMX546SensorParams, IMX547SensorParams, IMX548SensorParams,
    IMX487SensorParams;
KZ_FW_API const std::uint8_t IMX540ChipID8Addresses[24];
KZ_FW_API const ImxV4HmaxRange IMX540ChipID8Values[];
KZ_FW_API const std::uint8_t* const IMX531ChipID8Addresses;
KZ_FW_API const std::uint8_t* const IMX532ChipID8Addresses;
KZ_FW_API const std::uint8_t* const IMX541ChipID8Addresses;
KZ_FW_API const std::uint8_t* const IMX542ChipID8Addresses;
KZ_FW_API const ImxV4HmaxRange* const IMX531ChipID8Values;
KZ_FW_API const ImxV4HmaxRange* const IMX532ChipID8Values;
KZ_FW_API const ImxV4HmaxRange* const IMX541ChipID8Values;
KZ_FW_API const ImxV4HmaxRange* const IMX542ChipID8Values;
// The siblings' tables the IMX532 and IMX542 read (the start of the IMX530's and IMX540's).
KZ_FW_API const std::uint32_t* const IMX532FpsMaxValues;
KZ_FW_API const std::uint32_t* const IMX532HmaxValues;
KZ_FW_API const std::uint32_t* const IMX542HmaxValues;
KZ_FW_API const std::int16_t* const IMX542GmrwtValues;
KZ_FW_API const std::int16_t* const IMX542GsdlyValues;
// Data-output delay tables: four rows of eight u16 by masterMode + 2 x colour.
KZ_FW_API const std::uint16_t IMX535TIMXv4DataOutputDelayLinesBaseValues[4][8];
KZ_FW_API const std::uint16_t IMX540TIMXv4DataOutputDelayLinesBaseValues[4][8];

// Timing lookups and the window (ImxV4Timing.cpp).
KZ_FW_API void IMXv4LoadHMaxValues(std::int32_t hl);
KZ_FW_API void IMXv4LoadVMaxValues(std::int32_t l);
KZ_FW_API void IMXv4LoadGTWAITValues(std::int32_t l);
KZ_FW_API void IMXv4LoadGMRWTValues(std::int32_t l);
KZ_FW_API void IMXv4LoadGSDLYValues(std::int32_t l);
KZ_FW_API std::uint32_t IMXv4GetHMaxSetting(void);
KZ_FW_API std::uint32_t IMXv4GetVMaxSetting(void);
KZ_FW_API std::uint32_t IMXv4GetGTWAITSetting(void);
KZ_FW_API std::uint32_t IMXv4GetGMRWTSetting(void);
KZ_FW_API std::uint32_t IMXv4GetGSDLYSetting(void);
KZ_FW_API std::uint32_t IMXv4GetBlackOrBlankRows(std::uint32_t kind);
KZ_FW_API std::uint32_t IMXv4GetReadoutDelayRows(std::uint32_t kind);
KZ_FW_API std::uint32_t IMXv4UpdateBlankRows(std::uint32_t unused);
KZ_FW_API std::uint32_t IMXv4UpdateScalingAndWindow(void);
KZ_FW_API std::uint32_t IMXv4UpdateHeight(std::uint32_t unused);
KZ_FW_API std::uint32_t IMXv4SetReadoutModeRegisters(std::uint32_t modeCode);
// The frame-rate maximum of the fitted type at index L.
KZ_FW_API std::uint32_t IMXv4FrameRateMax(std::int32_t l);

// Control operations (ImxV4.cpp).
KZ_FW_API std::uint32_t IMXv4InitializeStandardRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMXv4SetDualAdcMode(std::uint32_t unused);
KZ_FW_API std::uint32_t IMXv4UpdateDualAdcCompression(void);
KZ_FW_API std::uint32_t IMXv4SetShutterMode(std::uint32_t mode);
KZ_FW_API std::uint32_t IMXv4SetExpose(std::uint32_t exposureUs);
KZ_FW_API std::uint32_t IMXv4SetGain(std::uint32_t selector, std::uint32_t gain, std::uint32_t gainAuto);
KZ_FW_API std::uint32_t IMXv4SetBlackLevel(std::uint32_t selector, std::uint32_t blackLevel,
                                           std::uint32_t blackLevelAuto);
KZ_FW_API std::uint32_t IMXv4SetFastTriggerMode(std::uint32_t flag);
KZ_FW_API std::uint32_t IMXv4SetMasterbit(std::uint32_t* pinState, std::uint32_t* pinExtra,
                                          std::uint32_t slave);
KZ_FW_API std::uint32_t IMXv4SetMasterMode(std::uint32_t master);
KZ_FW_API std::uint32_t IMXv4GetSensorExposureStartDelay(void);
KZ_FW_API std::uint32_t IMXv4UpdateTriggerFallProhibitedPeriod(void);
KZ_FW_API std::uint32_t IMXv4UpdateSensor(void);
KZ_FW_API std::uint32_t IMXv4UpdateDualCtrlMachine(std::uint32_t a, std::uint32_t b);
KZ_FW_API std::uint32_t IMXv4ReadIdRegisters(void);
KZ_FW_API std::uint32_t IMXv4ReadInternalTemperature(void);

namespace fw::imxv4 {

inline constexpr std::uint16_t kImx530 = 74, kImx540 = 77, kImx541 = 78, kImx542 = 79, kImx531 = 80,
                               kImx532 = 81, kImx535 = 84, kImx536 = 85, kImx537 = 86, kImx545 = 87,
                               kImx546 = 88, kImx547 = 89, kImx548 = 90, kImx487 = 94;
inline constexpr std::uint32_t kShutterPiv = 5;

struct Pair {
    std::uint32_t first = 0xFFFFFFFF, second = 0xFFFFFFFF;
};

// The driver state ImxV4Timing.cpp shares with ImxV4.cpp.
struct State {
    // Shadows of the cached read-modify-writes.
    std::uint32_t reg0210 = 0, reg023C = 0, reg0300 = 0, reg0304 = 0, reg0305 = 0, reg0400 = 0, reg0410 = 0,
                  reg043C = 0, reg043E = 0, reg0600 = 0;
    Pair lineLength, frameLength, gtwait, gmrwt, gsdly;
    // Delay lines, exposure start delay, delay offset; each normal then vertical 2:1.
    std::uint16_t dataOutputDelayLines[6] = {};
    const std::uint8_t* chipId8Addresses = nullptr;
    const ImxV4HmaxRange* chipId8Values = nullptr;
    std::uint32_t compressionApplied = 0;
    std::uint32_t appliedMultiAreaMode = 0xFFFFFFFF;
    std::uint32_t appliedDirection = 0;
};
State& state();
bool dualAdcCapable(std::uint16_t type);
// The lane/colour index L and the line-length index HL of the record (-1: no row for the lanes).
std::int32_t laneColourIndex();
std::int32_t lineLengthIndex();
// The IMX530's data-output delay table (types 74, 80, 81), not exported.
extern const std::uint16_t kImx530DataOutputDelay[4][8];
extern const ImxV4HmaxRange kImx530ChipId8Values[];

}  // namespace fw::imxv4
