#pragma once

// The generic half of every sensor setting: what the managers ask for is stored in the sensor records, the
// slot that must run is chosen, and what all sensors share is programmed here (the exact frame-rate timer,
// the acquisition trigger and end modes, the sensor clock, the window geometry and the control packets that
// travel with each image). Automatic exposure and gain hold g_pAutoModeUpdateCriticalSection for their whole
// run; everything else takes no lock: the register road or the statistics thread calls it, and their
// register accesses must not overlap.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Frame rate and timing; rates in hundredths of a frame per second.
KZ_FW_API std::uint32_t sensorSetFrameRate(std::uint32_t rate);
KZ_FW_API void sensorSetTemporaryFrameRate(std::uint32_t rate);
// The generic slot sensorSetExactFPS: programs the timer from frameRate (its argument is not used).
KZ_FW_API std::uint32_t sensorSetExactFramerate(std::uint32_t unused);
KZ_FW_API std::uint32_t sensorCheckNewFrameRate(std::uint32_t rate, std::uint32_t fallback);
KZ_FW_API std::uint32_t sensorGetCurrentMaxSensorFP100S(void);
KZ_FW_API std::uint32_t SENSOR_CalculateRowTime(void);
KZ_FW_API std::uint32_t SENSOR_GetExposureTimeIncrement_ns(void);
KZ_FW_API std::uint32_t SENSOR_GetExposureStartDelay_ns(void);
KZ_FW_API std::uint64_t sensorCalculateDataOutputDelay_ns(void);
KZ_FW_API std::uint32_t SENSOR_GetInternalTemperature(void);

// Trigger, acquisition and exposure modes; the generic slots first.
KZ_FW_API std::uint32_t sensorSetTrigMode(std::uint32_t mode, std::uint32_t overlap, std::uint32_t frames,
                                          std::uint32_t fourth);
KZ_FW_API std::uint32_t sensorSetAcqTrigMode(std::uint32_t mode);
KZ_FW_API std::uint32_t sensorSetAcqEndMode(std::uint32_t mode);
KZ_FW_API std::uint32_t sensorSetExposeMode(std::uint32_t mode);  // 0xFFFFFFFF: nothing more to do
KZ_FW_API std::uint32_t SENSOR_SetTriggerMode(std::uint32_t mode, std::uint32_t overlap, std::uint32_t frames,
                                              std::uint32_t fourth);
KZ_FW_API std::uint32_t sensorSetSequencerMode(std::uint32_t mode);
KZ_FW_API std::uint32_t sensorSetAcquisitionTriggerMode(std::uint32_t mode);
KZ_FW_API std::uint32_t sensorSetAcquisitionEndMode(std::uint32_t mode);
KZ_FW_API std::uint32_t SENSOR_SetExpose(std::uint32_t exposureUs);
KZ_FW_API std::uint32_t SENSOR_SetAllGains(std::uint32_t selector, const std::uint32_t* values);
KZ_FW_API std::uint32_t sensorSetTestmode(std::uint32_t selector, std::uint32_t pattern);
KZ_FW_API std::uint32_t ReadInternalSensorInfo(void);
KZ_FW_API std::uint32_t SENSOR_UpdateDynRegsInternal(void);
KZ_FW_API std::uint32_t SENSOR_UpdateSensorRegister(void);
KZ_FW_API std::uint32_t SENSOR_UpdateSensorRegisterAndDynRegsSynchronously(void);

// Automatic exposure and gain.
KZ_FW_API void SENSOR_SetRequestedFrameRateForAEC(std::uint32_t rate);
KZ_FW_API std::uint32_t SENSOR_SetAutoExpose(std::uint32_t exposureUs);
KZ_FW_API std::uint32_t SENSOR_SetAutoGain(std::uint32_t first, std::uint32_t gain, std::uint32_t third);

// Clock, in kHz. sensorSetClock is the generic slot sensorSetPixelClock.
KZ_FW_API std::uint32_t sensorSetClock(std::uint32_t kHz);
KZ_FW_API std::uint32_t set_int_pll2(std::uint32_t kHz);

// Window and geometry. The factors are those the sensor applies: summing binning (bh, bv), averaging
// (dh, dv) and discarding decimation (xh, xv).
KZ_FW_API std::uint32_t SENSOR_UpdateScalingAndWindow(std::uint32_t bh, std::uint32_t bv, std::uint32_t dh,
                                                      std::uint32_t dv, std::uint32_t xh, std::uint32_t xv,
                                                      std::uint32_t offsetX, std::uint32_t offsetY,
                                                      std::uint32_t width, std::uint32_t height);
KZ_FW_API std::uint32_t SENSOR_GetCurrentWidthAtSensor(void);
KZ_FW_API std::uint32_t SENSOR_GetCurrentHeightAtSensor(void);
// The scaling left after the sensor: width, height, horizontal and vertical factor, binning product.
KZ_FW_API void internalSensorUpdateScalingData(std::uint32_t* out);
KZ_FW_API void setControlPacketParameters_ImageSize(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t offsetX, std::uint32_t offsetY,
                                                    std::uint32_t f1, std::uint32_t f2, std::uint32_t f3,
                                                    std::uint32_t f4, std::uint32_t f5, std::uint32_t f6);
KZ_FW_API void setControlPacketParameters_Gain(const std::uint32_t* values);
KZ_FW_API std::uint32_t getSequencerSetActiveFromControlPacketParameters(void);
// Parity 1 RG, 2 GB, 3 GR, 4 BG.
KZ_FW_API std::uint32_t adaptPixelFormatToBayerParity(std::uint32_t format, std::uint32_t parity);

KZ_FW_API std::uint32_t sensorUpdate(void);

// The sensor manager's update of a temporary frame rate.
KZ_FW_API void SM_UpdateTemporaryFrameRate(void);
