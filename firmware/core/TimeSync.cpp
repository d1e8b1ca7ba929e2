/*
 * Steers the IEEE 1588 timer toward the host clock by changing its rate, or sets it outright when
 * the gap is too large. The timer thread calls tick, which on every 20th call samples both clocks
 * and passes the pair to adjustLocked; that applies the result of adjust to the device and stores
 * the pair as the base of the next measurement. SysTimeSync_adjustTimer takes the same path with a
 * time given by the caller. The remaining functions read the timer or pass settings on to it.
 */
#include "firmware/core/TimeSync.h"

#include <time.h>

#include <cstdlib>
#include <mutex>

#include "firmware/core/Ieee1588Timer.h"
#include "firmware/core/PeripheralLock.h"
#include "firmware/core/TimerThread.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
// Bounds the sampling error: the host is read between two timer readings less than this far apart,
// so their midpoint is off by less than half of it.
constexpr std::uint64_t kMaxReadSpread = 80000;

// All guarded by the peripherals' lock.
struct SyncState {
    bool initialised = false;
    bool enabled = true;
    double nominalRate = 90.0;
    double factor = 1.0;
    std::uint64_t lastHost = 0;
    std::uint64_t lastTimer = 0;
    unsigned ticks = 1;  // the first tick acts
} sync;
IeeeTsResetCallback resetCallback = nullptr;

FpgaCoreDevice* timerDevice() {
    return IeeeTim_Open("/dev/ieee1588_timer_0");
}

void adjustLocked(std::uint64_t t, std::uint64_t h) {
    FpgaCoreDevice* device = timerDevice();
    const fw::timesync::Step step = fw::timesync::adjust(sync.factor, t, h, sync.lastTimer, sync.lastHost);
    sync.factor = step.factor;
    if (step.set) {
        fw::ieee::setTime(device, h);
        // The stored pair must start from the new time, or the next step would count the jump as
        // elapsed time.
        t = h;
    }
    IeeeTim_SetBestModuloValues(device, sync.factor * sync.nominalRate);
    sync.lastHost = h;
    sync.lastTimer = t;
}

void tick(void*, std::int32_t) {
    Lock lock(fw::peripheralLock());
    // While disabled, the countdown is not touched, because the first test ends the expression.
    if (!sync.enabled || --sync.ticks != 0)
        return;
    sync.ticks = fw::timesync::kTicksPerSync;
    std::uint64_t before = 0, host = 0, after = 0;
    do {
        before = UTILS_IEEEGetTimestamp64_raw(0);
        host = fw::timesync::hostMicroseconds();
        after = UTILS_IEEEGetTimestamp64_raw(0);
    } while ((after > before ? after - before : before - after) >= kMaxReadSpread);
    adjustLocked(before + (after - before) / 2, host);
}

}  // namespace

// The correction is the previous offset minus twice the present one, over the elapsed time, and a
// hundredth of it is applied. With elapsed 1000000, no earlier offset and the host 100 ahead,
// drift is -200, the ratio 0.9998 and the factor is multiplied by 0.999998.
fw::timesync::Step fw::timesync::adjust(double factor, std::uint64_t t, std::uint64_t h, std::uint64_t lastT,
                                        std::uint64_t lastH) {
    // Unsigned subtraction followed by the signed cast gives the right sign when the timer is
    // ahead as well.
    const auto d = static_cast<std::int64_t>(h - t);
    if (std::llabs(d) > kMaxCorrectableUs)
        return {1.0, true};
    const auto elapsed = static_cast<std::int64_t>(t - lastT);
    // Without time passed since the last step there is nothing to measure: the factor stays.
    if (elapsed == 0)
        return {factor, false};
    const auto drift = static_cast<double>(static_cast<std::int64_t>(lastH - lastT) - 2 * d);
    return {((drift / static_cast<double>(elapsed) + 1.0) * 0.01 + 0.99) * factor, false};
}

std::uint64_t fw::timesync::hostMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

void SysTimeSyncInit(void) {
    if (!TimerThreadIsRunning())
        TT_CreateTimerThread();
    {
        Lock lock(fw::peripheralLock());
        if (auto* t = reinterpret_cast<IeeeTimerDevice*>(timerDevice()))
            sync.nominalRate = t->ratio;
        sync.initialised = true;
    }
    // Removing first keeps a repeated call from registering tick twice, which would halve the
    // interval. The thread must exist by now, as adding fails without it.
    TimerThreadRemoveCallback(tick);
    TimerThreadAddCallback(nullptr, tick);
    tick(nullptr, 0);
}

void SysTimeSyncEnable(std::uint8_t on) {
    bool initialised = false;
    {
        Lock lock(fw::peripheralLock());
        initialised = sync.initialised;
    }
    if (!initialised)
        SysTimeSyncInit();
    Lock lock(fw::peripheralLock());
    sync.enabled = on != 0;
    if (!on) {
        // Switching off returns the timer to its nominal rate. With the history at 0, the first
        // step afterwards divides by the whole timer value and hardly moves the factor.
        IeeeTim_SetBestModuloValues(timerDevice(), sync.nominalRate);
        sync.factor = 1.0;
        sync.lastHost = sync.lastTimer = 0;
    }
}

void SysTimeSync_adjustTimer(std::uint64_t target) {
    Lock lock(fw::peripheralLock());
    adjustLocked(UTILS_IEEEGetTimestamp64_raw(0), target);
}

std::uint64_t UTILS_IEEEGetTimestamp64_raw(std::uint32_t latch) {
    const std::uint64_t time = IeeeTim_ReadTimer(timerDevice(), latch);
    if (latch) {
        // Acquire pairs with the release in the setter, so the callback sees what was written
        // before it was registered.
        if (IeeeTsResetCallback callback = __atomic_load_n(&resetCallback, __ATOMIC_ACQUIRE))
            callback();
    }
    return time;
}

void UTILS_IEEEInitTsResetCallback(IeeeTsResetCallback callback) {
    __atomic_store_n(&resetCallback, callback, __ATOMIC_RELEASE);
}

std::int32_t UTILS_IEEESetResetPreloadEnableState(std::uint32_t on) {
    IeeeTim_SetPreloadOnResetMode(timerDevice(), on);
    return 0;
}

std::int32_t UTILS_IEEESetResetPreloadValue(std::uint64_t value) {
    IeeeTim_SetPreloadOnResetValue(timerDevice(), value);
    return 0;
}

std::uint64_t UTILS_HostOrder64BitGenICamTimestampRegister(const std::uint64_t* value) {
    if (!value)
        return 0;
    // Swaps the 32-bit halves and keeps the byte order inside them: 0x1111111122222222 becomes
    // 0x2222222211111111.
    return *value << 32 | *value >> 32;
}
