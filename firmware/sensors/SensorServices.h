#pragma once

// What the camera firmware core uses of the sensor layer: its managers' registration, the sensor controller's
// global handle, the acquisition state, the sensor EEPROM's information and the init-value map. Until the
// sensor layer is built these keep the behaviour the core relies on and register nothing.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorUserData.h"

// SensorManager.cpp
KZ_FW_API std::int32_t RegisterSensorManager(std::uint8_t option);
KZ_FW_API std::int32_t UnregisterSensorManager(void);
KZ_FW_API std::int32_t RegisterSensCtrlIRHandler(void);
KZ_FW_API std::int32_t SensorManagerResetFrameID(void);
KZ_FW_API std::uint64_t SensorManagerGetCurrentFrameId(void);
KZ_FW_API std::int32_t sensorManagerFinishBlockScan(void);
KZ_FW_API void SM_SetStateAcquisitionStart(void);
KZ_FW_API void SM_SetStateAcquisitionStop(void);
KZ_FW_API std::int32_t SM_IsStateAcquisitionActive(void);

// AcquisitionCtrlManager.cpp, AnalogCtrlManager.cpp, SequencerCtrlManager.cpp
KZ_FW_API std::int32_t RegisterAcquisitionCtrlManager(double gainFactor);
KZ_FW_API std::int32_t UnregisterAcquisitionCtrlManager(void);
// The trigger source every selector starts with, from the FPGA info record.
KZ_FW_API std::uint32_t DefaultTriggerSource(const std::int8_t* fpgaInfo);
KZ_FW_API std::int32_t RegisterAnalogCtrlManager(void);
KZ_FW_API std::int32_t UnregisterAnalogCtrlManager(void);
KZ_FW_API std::int32_t SEQM_RegisterSequencerCtrlManager(void);
// Width, and Height (block scan: lines x blocks); the height.
KZ_FW_API std::uint32_t SEQM_CalculateBiggestDimensions(std::uint32_t* width, std::uint32_t* height);

// SensorController.cpp
KZ_FW_API SensorCtrlDevice* g_pSensorCtrlDevice;
KZ_FW_API void allocateGlobalSensorControllerHandle(void);
KZ_FW_API void SCW_InitializeAndDisableHWDescriptor(void);
KZ_FW_API std::uint32_t dualctrlmachine_read(SensorCtrlDevice* device, std::uint32_t offset);

// SensorUserData.h

// SensorEeprom.cpp: the sensor board's EEPROM record (I2C device 4, ten bytes at offset 0).
struct SensorInfo;
// 1. Makes `information` the current record (null: the layer's own).
KZ_FW_API std::int32_t SE_Initialize(SensorInfo* information);
// The EEPROM read's result; on 0 the current record holds the ten bytes read.
KZ_FW_API std::int32_t SE_ReadSensorInfo(void);
// Writes 4 bytes (`longForm`: 10), waits 20 ms and reads back; 0 when the current record equals what was
// written, else the byte comparison's result; -1 for a null `information`.
KZ_FW_API std::int32_t SE_WriteSensorInfo(const void* information, std::uint8_t longForm);
// One field (ids 17..22; 21, 22 take the low byte) of the current record replaced and all ten bytes written
// as above; 0xFFFFFFFF for another id.
KZ_FW_API std::uint32_t SE_UpdateSensorInfoFromHiddenGenICamRegisters(std::uint32_t item,
                                                                      std::uint32_t value);
KZ_FW_API std::int32_t SE_ReadDeviceInfoIntoCustomRegisters(std::int32_t item, std::uint32_t* result,
                                                            std::uint32_t* value, char* text);

// SensorInit.cpp
KZ_FW_API const void* SensorGetInitValueMapReference(void);
KZ_FW_API std::uint32_t SensorGetInitValueMapNumOfElements(void);
KZ_FW_API void SensorSetInitValueReferences(const void* map, std::uint32_t count);
