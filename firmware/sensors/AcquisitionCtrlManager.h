#pragma once

// The acquisition control manager: automatic exposure and gain from the statistics core's brightness (an
// incremental PI law for the exposure, a PID controller for the gain, shared by the prioritization), and the
// three auto-function areas (exposure, gain, white balance) kept equal and programmed into the statistics
// core.
//
// Threads: the Update runs on the register road (register lock held); the statistics callback runs on the
// statistics thread and takes the register lock first, then the record's lock; the sensor layer's auto-mode
// lock comes after both. The record's fields below the lock are guarded by it.

#include <cstdint>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FirmwareExport.h"
#include "firmware/core/Statistics.h"

struct PIDController {
    double Ts;  // sample time, s
    double Ki, Kp, Kd;
    double max, min;  // output limits
    double integrator;
    double lastError;
    double antiWindUp;  // the last output's excess over the limits
    double feedForward;
    std::uint32_t saturated;
};

struct ExposureController {
    double Ki, Kp, T;
    double previousError;  // normalised
    double exposure;       // µs
    double spare;
    double upper, lower;
};

struct AutoControlRecord {
    void* lock;  // a critical section
    std::uint32_t exposureAuto, gainAuto;
    std::int32_t target;
    std::int32_t exposureLower, exposureUpper;
    std::int32_t sensitivity;
    std::int32_t gainLower, gainUpper;
    std::int32_t gainControllerGain;
    std::uint32_t inTolerance;
    std::int32_t lastError;
    std::uint32_t shortExposureFirst;
    std::int32_t tolerance;
    std::uint32_t limitLatch;
    ExposureController* exposure;  // borrowed, the manager's one controller
    PIDController pid;
    std::int32_t currentGain, currentExposure;
};

// The registers the manager serves, as offsets of their segments.
namespace fw::acm {
// AC_RW.
inline constexpr std::uint32_t kExposureAutoLowerLimit = 0x28, kExposureAutoUpperLimit = 0x2C,
                               kExposureAutoAverageGrey = 0x38, kExposureAutoHighlightAoi = 0x3C,
                               kExposureAutoAoiMode = 0x40, kExposureAutoPrioritization = 0x44,
                               kExposureAutoSensitivity = 0x48, kExposureAutoOffsetX = 0x4C,
                               kExposureAutoOffsetY = 0x50, kExposureAutoWidth = 0x54,
                               kExposureAutoHeight = 0x58, kExposureAutoMode = 0x5C,
                               kExposureActiveShift = 0x60, kExposureActiveShiftEnable = 0x64,
                               kGainAutoUpperLimit = 0x2B8, kGainAutoLowerLimit = 0x2FC,
                               kGainAutoAverageGrey = 0x384, kGainAutoHighlightAoi = 0x3C8,
                               kGainAutoAoiMode = 0x40C, kGainAutoSensitivity = 0x450,
                               kGainAutoOffsetX = 0x494, kGainAutoOffsetY = 0x4D8, kGainAutoWidth = 0x51C,
                               kGainAutoHeight = 0x560, kGainAutoMode = 0x5A4,
                               kBalanceWhiteAutoAoiMode = 0x69C, kBalanceWhiteAutoOffsetX = 0x6A0,
                               kBalanceWhiteAutoOffsetY = 0x6A4, kBalanceWhiteAutoWidth = 0x6A8,
                               kBalanceWhiteAutoHeight = 0x6AC;
// IAC_RW.
inline constexpr std::uint32_t kIacRw = 0x1190000, kBrightnessCalculation = 0x0, kBrightnessTolerance = 0x4;
// COMMONREADONLY.
inline constexpr std::uint32_t kExposureLimitRanges = 0x44, kGainLimitRanges = 0x6C;
// IFC_RW: the taps and the dual ADC mode the statistics core needs.
inline constexpr std::uint32_t kSensorTaps = 0x18, kDualAdcMode = 0x11C, kFourTaps = 3;
// Values.
inline constexpr std::uint32_t kAoiFull = 0, kAoiCenter = 1, kAoiUser = 2;
inline constexpr std::uint32_t kLowGain = 0, kShortExposure = 1;
inline constexpr std::uint32_t kOff = 0, kContinuous = 1, kSequenced = 2, kDevice = 1;
inline constexpr std::uint32_t kSingleFrame = 3, kGlobalShutter = 2;
// Capability groups.
inline constexpr std::uint32_t kCapsFeatures0 = 0, kCapsFeatures8 = 8, kCapsExposureAutoEntries = 176,
                               kCapsGainAutoEntries = 212, kCapsMemoryModeEntries = 348,
                               kCapsCalculationEntries = 356, kCapsBrightnessFeatures = 360,
                               kCapsExposureAoiModes = 416, kCapsExposureHighlightEntries = 420,
                               kCapsPrioritizationEntries = 428, kCapsGainAoiModes = 460,
                               kCapsGainHighlightEntries = 464;
}  // namespace fw::acm

KZ_FW_API std::int32_t PIDControllerInit(PIDController* pid, double Ts, double Kp, double Ki, double Kd,
                                         double max, double min);
KZ_FW_API std::int32_t PIDControllerChangeBoundaries(PIDController* pid, double max, double min);
KZ_FW_API std::int32_t PIDControllerChangeSampleTime(PIDController* pid, double Ts);
KZ_FW_API double PIDControllerConvertTnToKi(double Kp, double Tn);
KZ_FW_API double PIDControllerConvertTvToKd(double Kp, double Tv);
KZ_FW_API double PIDControllerGetAntiWindUpFeedback(const PIDController* pid);
KZ_FW_API double PIDControllerGetFeedforward(const PIDController* pid);
KZ_FW_API void PIDControllerResetIntegrator(PIDController* pid);
KZ_FW_API void PIDControllerSetFeedforward(PIDController* pid, double value);
KZ_FW_API double PIDControllerStep(PIDController* pid, double e);

KZ_FW_API std::uint32_t AcquisitionCtrlManagerInitialize(void);
KZ_FW_API std::uint32_t AcquisitionCtrlManagerUpdate(std::uint32_t reason, std::uint32_t address,
                                                     std::uint32_t length, DmUpdateContext* context);
// `record` is the AutoControlRecord.
KZ_FW_API void AcquisitionCtrlStatisticsCallback(void* record, const StatisticResult* result);
// One step of the controllers; the caller holds the record's lock.
KZ_FW_API void AcquisitionCtrlAutoStep(AutoControlRecord* record, std::int32_t measured, std::int32_t target);
// The manager's one record, for its tests.
KZ_FW_API AutoControlRecord* ACM_GetAutoControlRecord(void);
