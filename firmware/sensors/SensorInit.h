#pragma once

// Bringing the generic sensor layer up for an opened camera: the records' defaults, the sensor's identity
// from its EEPROM, the register-space defaults every sensor shares and the dispatch to one family
// initialisation. Runs on the register road's thread (the sensor manager's initialisation), like everything
// it calls.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/SensorFunctions.h"

// Serialises the automatic exposure, gain and white-balance updates with the sensor's update.
KZ_FW_API void* g_pAutoModeUpdateCriticalSection;

// The register tables of one sensor type; a missing table is null.
struct SensorInitValueEntry {
    std::uint32_t sensorType;
    std::uint32_t reserved;
    const void* common;
    const void* values8Bit;
    const void* values10Bit;
    const void* values12Bit;
};
typedef const void* (*SensorInitValueLoader)(std::uint32_t sensorType, std::uint32_t kind);

// 0, or 0xFFFFFFFF when `ctrl` or its capability store is missing. The records keep the pointers of `ctrl`.
KZ_FW_API std::uint32_t sensorInit(const SensorCtrlStruct* ctrl, void* systemSwitches,
                                   SensorCtrlDevice* sensorController);
// Releases the sensor's I2C module; the records stay.
KZ_FW_API void sensorUninit(void);
KZ_FW_API std::uint32_t sensorInitPixelFormatCaps(void);
KZ_FW_API std::uint32_t internalSensorUnknownSensorInit(void);
KZ_FW_API void internalSensorInitWindowRegisters(void);
KZ_FW_API void internalSensorInitWindowRegistersBlockScan(void);
// 0, or the first failing controller write's result.
KZ_FW_API std::int32_t init_dualctrlmachine(void);

// SensorGetInitValueMapReference and its sister operations: SensorServices.h.
// 1 when `type` is below 251 and the current map has it.
KZ_FW_API std::uint32_t SensorDefinedInInitValueReferences(std::uint32_t type);
// Kind 0 common, 1 8-bit, 2 10-bit, 3 12-bit; null when there is none.
KZ_FW_API const void* SensorLoadInitValue(std::uint32_t type, std::uint32_t kind);
KZ_FW_API void SensorOverwriteInitValueLoader(SensorInitValueLoader loader);
