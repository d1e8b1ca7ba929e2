/*
 * Turns a status number into a colour for the LED's PWM registers, and lets a timer callback
 * change the status as streaming starts and stops or dual-control errors appear. The entry points
 * and the callback share one state record under the peripherals' lock. Status changes go through
 * show, which records the new status before programming it. LedInit registers the callback, and
 * LedEnable calls it first if that has not happened yet.
 */
#include "firmware/core/StatusLed.h"

#include <mutex>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/PeripheralLock.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorServices.h"

namespace {

namespace led = fw::led;
using Lock = std::lock_guard<std::recursive_mutex>;

constexpr std::uint32_t kIdleColour = 0x0000FF, kYellow = 0xFFFF00, kGreenColour = 0x00FF00,
                        kRedColour = 0xFF0000;
constexpr std::uint32_t kDualControlState = 4;
constexpr unsigned kPollsUntilIdle = 3;

// All guarded by the peripherals' lock.
struct LedState {
    bool initialised = false;
    bool enabled = true;
    std::uint32_t status = led::kNoneSaved;
    std::uint32_t colour = kIdleColour;
    std::uint32_t savedStatus = led::kNoneSaved;
    bool streaming = false;
    unsigned idlePolls = 0;
    // Starts true, so an error already present at the first check is not shown; a poll must read
    // no errors before one counts as new.
    bool dualControl = true;
} state;

// A steady channel at 0xFF gets 5000 of a period of 5000; a blinking one gets 0xFF * 5100 / 255 =
// 5100 of 26150. kApply is written after the values it applies to.
void program(std::uint32_t colour) {
    const bool blink = (colour & led::kBlink) != 0;
    const std::uint32_t period = blink ? 26150 : 5000, scale = blink ? 5100 : 5000;
    const auto b = static_cast<std::int32_t>(led::kBase);
    IoWrite32(b, led::kPeriod, period);
    IoWrite32(b, led::kFullScale, scale);
    IoWrite32(b, led::kBlue, (colour & 0xFF) * scale / 255);
    IoWrite32(b, led::kGreen, ((colour >> 8) & 0xFF) * scale / 255);
    IoWrite32(b, led::kRed, ((colour >> 16) & 0xFF) * scale / 255);
    IoWrite32(b, led::kApply, 1);
}

// The colour is recorded even while the LED is disabled and dark, so that LedEnable can bring it
// back.
void show(std::uint32_t status) {
    state.status = status;
    state.colour = led::colourOf(status);
    program(state.enabled ? state.colour : 0);
}

// Several bits can be set together and the first match wins: errors = 3 gives kDualControl0. With
// none of the three set, kNoneSaved makes poll leave the LED alone.
std::uint32_t dualControlStatus(std::uint32_t errors) {
    if (errors & 4)
        return led::kDualControl2;
    if (errors & 1)
        return led::kDualControl0;
    if (errors & 2)
        return led::kDualControl1;
    return led::kNoneSaved;
}

void poll(void*, std::int32_t) {
    if (!__atomic_load_n(&g_FpgaLoaded, __ATOMIC_ACQUIRE))
        return;
    const bool postInitialised = __atomic_load_n(&g_PostInitializeDone, __ATOMIC_ACQUIRE) != 0;
    // Read outside the lock: the IO generator and the sensor layer are managers of their own.
    const bool streaming = postInitialised && ipguGetStreamingState() != 0;
    const std::uint32_t errors =
        postInitialised
            ? dualctrlmachine_read(__atomic_load_n(&g_pSensorCtrlDevice, __ATOMIC_ACQUIRE), kDualControlState)
            : 0;
    Lock lock(fw::peripheralLock());
    if (streaming) {
        state.idlePolls = 0;
        if (!state.streaming) {
            state.savedStatus = state.status;
            show(led::kStreaming);
        }
    } else if (++state.idlePolls == kPollsUntilIdle) {
        // A status set by someone else during streaming stays; only the streaming colour itself is
        // replaced.
        if (state.status == led::kStreaming)
            show(state.savedStatus);
        state.savedStatus = led::kNoneSaved;
    }
    state.streaming = streaming;
    // Here errors is 0 because nothing was read, so it must not count as the errors having
    // cleared.
    if (!postInitialised)
        return;
    if (errors == 0) {
        state.dualControl = false;
    } else if (!state.dualControl) {
        state.dualControl = true;
        const std::uint32_t status = dualControlStatus(errors);
        if (status != led::kNoneSaved)
            show(status);
    }
}

}  // namespace

std::uint32_t fw::led::colourOf(std::uint32_t status) {
    switch (status) {
        case kWhite:
            return 0xFFFFFF;
        case kIdle:
            return kIdleColour;
        case kStreaming:
            return kGreenColour;
        case kFlashBusy:
            return kBlink | kYellow;
        case kError:
        case 16:
        case 18:
        case 21:
            return kRedColour;
        case kOff:
            return 0;
        default:
            return kYellow;
    }
}

void LedInit(void) {
    if (!TimerThreadIsRunning())
        TT_CreateTimerThread();
    TimerThreadRemoveCallback(poll);
    TimerThreadAddCallback(nullptr, poll);
    Lock lock(fw::peripheralLock());
    state.initialised = true;
}

// The inner scope drops the lock before LedInit, which works on the timer thread's callbacks
// without holding it. LedInit sets initialised, so the second call takes the first branch and the
// recursion ends there.
void LedEnable(std::int8_t on) {
    {
        Lock lock(fw::peripheralLock());
        if (state.initialised) {
            state.enabled = on != 0;
            program(state.enabled ? state.colour : 0);
            return;
        }
    }
    LedInit();
    LedEnable(on);
}

std::uint32_t LedSetStatus(std::uint32_t status) {
    Lock lock(fw::peripheralLock());
    const std::uint32_t previous = state.status;
    if (status != led::kNoneSaved)
        show(status);
    return previous;
}

// Leaves the recorded state alone, so the next status change or LedEnable replaces this colour.
void LedSetColor(std::uint32_t colour) {
    Lock lock(fw::peripheralLock());
    program(colour);
}
