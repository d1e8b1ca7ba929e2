#pragma once

// The IEEE 1588 timer kept in step with the host clock: once a second on the timer thread the timer's rate is
// corrected toward the host time, or the timer is set when it is more than 0.3 s away. The history is kept
// under the peripherals' lock.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

typedef void (*IeeeTsResetCallback)(void);

KZ_FW_API void SysTimeSyncInit(void);
KZ_FW_API void SysTimeSyncEnable(std::uint8_t on);
KZ_FW_API void SysTimeSync_adjustTimer(std::uint64_t target);
KZ_FW_API std::uint64_t UTILS_IEEEGetTimestamp64_raw(std::uint32_t latch);
KZ_FW_API void UTILS_IEEEInitTsResetCallback(IeeeTsResetCallback callback);
KZ_FW_API std::int32_t UTILS_IEEESetResetPreloadEnableState(std::uint32_t on);
KZ_FW_API std::int32_t UTILS_IEEESetResetPreloadValue(std::uint64_t value);
KZ_FW_API std::uint64_t UTILS_HostOrder64BitGenICamTimestampRegister(const std::uint64_t* value);

namespace fw::timesync {
inline constexpr std::int64_t kMaxCorrectableUs = 300000;
inline constexpr unsigned kTicksPerSync = 20;
// The rate factor after one adjustment toward host time h at timer time t; nullopt-like: `set` tells the
// timer was set to h instead.
struct Step {
    double factor;
    bool set;
};
Step adjust(double factor, std::uint64_t t, std::uint64_t h, std::uint64_t lastT, std::uint64_t lastH);
// The host's time in microseconds since 1970 (replaceable for tests).
std::uint64_t hostMicroseconds();
}  // namespace fw::timesync
