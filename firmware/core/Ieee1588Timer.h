#pragma once

// The IEEE 1588 timer core: the camera's 64-bit time stamp, advancing by N/M per core clock. The record is
// read and changed by the timer thread, the entry points and the managers: every operation on it holds the
// peripherals' lock (innermost). And the system switches, which this FPGA build lacks.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

struct IeeeTimerDevice {
    FpgaCoreDevice head;
    std::uint32_t unitDivider;  // 1: microseconds
    std::uint32_t clockValue;   // core clock per time-stamp unit
    std::uint64_t preload;
    std::uint64_t time;  // last read, or to be set
    std::uint32_t subCounter;
    double ratio;
    std::uint32_t nMinus1;
    std::uint32_t m;
    std::uint32_t nanoseconds;
};

namespace fw::ieee {
inline constexpr std::uint32_t kControl = 0, kModuloM = 4, kNMinus1 = 8, kPreloadHigh = 12, kPreloadLow = 16,
                               kAddHigh = 20, kAddLow = 24, kAddFraction = 28, kTimeLow = 32, kTimeHigh = 36,
                               kSubCounter = 40;
inline constexpr std::uint32_t kControlReset = 0x80000000, kControlPreloadOnReset = 0x40000000;
struct ModuloPair {
    std::uint32_t n;
    std::uint32_t m;  // 0: none found
};
// The pair N/M (M in 10000..11999) nearest to the ratio, the first of equal errors.
ModuloPair bestModuloPair(double ratio);
// The record's time := time, then the core's.
void setTime(FpgaCoreDevice* device, std::uint64_t time);
}  // namespace fw::ieee

KZ_FW_API alt_llist ieee_timer_dev_list;
KZ_FW_API std::int32_t IeeeTim_Init(void);
KZ_FW_API FpgaCoreDevice* IeeeTim_Open(const char* name);
KZ_FW_API std::uint32_t IeeeTim_IsTimestampInNs(FpgaCoreDevice* device);
KZ_FW_API void IeeeTim_SetBestModuloValues(FpgaCoreDevice* device, double ratio);
KZ_FW_API void IeeeTim_SubCounter_Calibrate(FpgaCoreDevice* device);
KZ_FW_API void IeeeTim_SetPreloadOnResetValue(FpgaCoreDevice* device, std::uint64_t value);
KZ_FW_API void IeeeTim_SetPreloadOnResetMode(FpgaCoreDevice* device, std::uint32_t on);
KZ_FW_API void IeeeTim_Reset(FpgaCoreDevice* device);
KZ_FW_API void IeeeTim_Set_Time(FpgaCoreDevice* device);  // to the record's time
KZ_FW_API std::uint64_t IeeeTim_ReadTimer(FpgaCoreDevice* device, std::uint32_t latch);
KZ_FW_API void IeeeTim_Add(FpgaCoreDevice* device, std::uint64_t value, std::uint32_t fraction);

struct SystemSwitchesDevice {
    FpgaCoreDevice head;
    std::uint32_t shadow;
};
KZ_FW_API alt_llist systemswitches_dev_list;
KZ_FW_API std::int32_t SYSSW_Init(void);
KZ_FW_API FpgaCoreDevice* SYSSW_Open(const char* name);
KZ_FW_API std::int32_t SYSSW_Read(FpgaCoreDevice* device, std::uint32_t offset);
KZ_FW_API std::int32_t SYSSW_WriteMasked(FpgaCoreDevice* device, std::uint32_t offset, std::uint32_t value,
                                         std::uint32_t mask);
