#pragma once

// The common update of the IMX drivers (what changed in the register space reaches the sensor), exposure and
// gain slots shared by the families, and the operations of the second-generation global shutter sensors.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::uint32_t IMXCommonUpdate(void);
KZ_FW_API std::uint32_t IMXCommonSetExpose(std::uint32_t exposureUs);
KZ_FW_API std::uint32_t IMXCommonSetAllGains(std::uint32_t selector, const std::uint32_t* values);
// The bit depth the requested image format asks for.
KZ_FW_API std::uint32_t IMXCommonRequestedBitDepth(void);

KZ_FW_API std::uint32_t IMX25xGetSensorExposureStartDelay(void);
KZ_FW_API std::uint32_t IMX25xInitializeStandardRegisters(void);
KZ_FW_API void IMX25xReadIdRegisters(std::uint32_t* idOne, std::uint32_t* idTwo);
KZ_FW_API std::uint32_t IMX25xSetBlackLevel(std::uint32_t selector, std::uint32_t level, std::uint32_t autoFlag);
KZ_FW_API std::uint32_t IMX25xSetGain(std::uint32_t selector, std::uint32_t gain);
KZ_FW_API std::uint32_t IMX25xSetFastTriggerMode(std::uint32_t mode);
KZ_FW_API std::uint32_t IMX25xSetMasterMode(std::uint32_t on);
KZ_FW_API std::uint32_t IMX25xSetMasterbit(std::uint32_t* pinState, std::uint32_t* pinExtra, std::uint32_t flag);
KZ_FW_API std::uint32_t IMX25xSetTestImage(std::uint32_t mode);
