/*
 * Sets the rate of the 64-bit time stamp and reads, loads, resets and adjusts it through the timer
 * core's registers. IeeeTim_Init puts the one static record into the device list and programs its
 * rate; IeeeTim_Open then finds it by name, and the other calls take that pointer and do nothing
 * on null. The record mirrors time, sub counter, preload and modulo pair, so register and record
 * change together under one recursive lock. The system switch functions at the end keep a list of
 * their own and take no lock.
 */
#include "firmware/core/Ieee1588Timer.h"

#include <cmath>
#include <mutex>

#include "firmware/core/FpgaAccess.h"
#include "firmware/core/PeripheralLock.h"

alt_llist ieee_timer_dev_list = FW_EMPTY_LIST(ieee_timer_dev_list);

namespace {

IeeeTimerDevice device0{{{nullptr, nullptr}, "/dev/ieee1588_timer_0", 0x70000}, 1, 90, 0, 0, 0, 0.0, 0, 0, 0};

// Valid because head is the record's first member; the pointer must come from an IeeeTimerDevice,
// as those in ieee_timer_dev_list do.
IeeeTimerDevice* timer(FpgaCoreDevice* device) {
    return reinterpret_cast<IeeeTimerDevice*>(device);
}
std::int32_t base(const IeeeTimerDevice* t) {
    return static_cast<std::int32_t>(t->head.base);
}
using Lock = std::lock_guard<std::recursive_mutex>;

// M and N-1 sit in adjacent registers (4 and 8), so one burst of two words sets both. The caller
// holds the lock.
void writeModulo(IeeeTimerDevice* t) {
    const std::uint32_t words[2] = {t->m, t->nMinus1};
    IoBurstWrite32(base(t), fw::ieee::kModuloM, words, 2);
}

}  // namespace

// Created on first use, so it is ready even for callers that run during static initialisation. It
// must be recursive: IeeeTim_Init and setTime call functions that lock it again.
std::recursive_mutex& fw::peripheralLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Tries each M with the two whole numbers around M * ratio. For a ratio of 90, M = 10000 gives N =
// 900000 with error 0, and no later pair can beat that. The ratio must not be negative, and M *
// ratio must fit in 32 bits.
fw::ieee::ModuloPair fw::ieee::bestModuloPair(double ratio) {
    ModuloPair best{0, 0};
    double bestError = 1e6;
    for (std::uint32_t m = 10000; m < 12000; ++m) {
        const auto n = static_cast<std::uint32_t>(std::trunc(m * ratio));
        // Truncation rounds down, so n + 1 covers the case where the nearest N lies above the
        // product.
        for (const std::uint32_t candidate : {n, n + 1}) {
            const double error = std::fabs(static_cast<double>(candidate) / m - ratio);
            if (error < bestError) {
                bestError = error;
                best = {candidate, m};
            }
        }
    }
    return best;
}

// With unitDivider 1 the ratio is clockValue itself, 90, and nanoseconds becomes 0. With another
// divider, say 10, it would be 90 / (1000 / 10) = 0.9. The rate is programmed even if the list
// insertion reports an error; that result is what the caller gets.
std::int32_t IeeeTim_Init(void) {
    const std::int32_t result = alt_dev_llist_insert(&device0.head, &ieee_timer_dev_list);
    Lock lock(fw::peripheralLock());
    device0.preload = 0;
    device0.ratio = device0.clockValue;
    if (device0.unitDivider != 1)
        device0.ratio /= 1000.0 / device0.unitDivider;
    device0.nanoseconds = device0.unitDivider != 1;
    IeeeTim_SetBestModuloValues(&device0.head, device0.ratio);
    return result;
}

FpgaCoreDevice* IeeeTim_Open(const char* name) {
    return alt_find_dev(name, &ieee_timer_dev_list);
}

std::uint32_t IeeeTim_IsTimestampInNs(FpgaCoreDevice* device) {
    return device ? timer(device)->nanoseconds : 0;
}

void IeeeTim_SetBestModuloValues(FpgaCoreDevice* device, double ratio) {
    if (!device)
        return;
    const fw::ieee::ModuloPair pair = fw::ieee::bestModuloPair(ratio);
    if (pair.m == 0)
        return;
    Lock lock(fw::peripheralLock());
    IeeeTimerDevice* t = timer(device);
    t->m = pair.m;
    // The register counts from zero, so an N of 900000 is stored as 899999.
    t->nMinus1 = pair.n - 1;
    writeModulo(t);
}

// Writes the pair kept in the record again without a new search, so IeeeTim_SetBestModuloValues
// must have found one before.
void IeeeTim_SubCounter_Calibrate(FpgaCoreDevice* device) {
    if (!device)
        return;
    Lock lock(fw::peripheralLock());
    IeeeTimerDevice* t = timer(device);
    IoWrite32(base(t), fw::ieee::kModuloM, t->m);
    IoWrite32(base(t), fw::ieee::kNMinus1, t->nMinus1);
}

void IeeeTim_SetPreloadOnResetValue(FpgaCoreDevice* device, std::uint64_t value) {
    if (!device)
        return;
    Lock lock(fw::peripheralLock());
    IeeeTimerDevice* t = timer(device);
    // Kept in the record too, since IeeeTim_Set_Time overwrites the preload registers and restores
    // them from here.
    t->preload = value;
    IoWrite32(base(t), fw::ieee::kPreloadHigh, static_cast<std::uint32_t>(value >> 32));
    IoWrite32(base(t), fw::ieee::kPreloadLow, static_cast<std::uint32_t>(value));
}

void IeeeTim_SetPreloadOnResetMode(FpgaCoreDevice* device, std::uint32_t on) {
    if (!device)
        return;
    Lock lock(fw::peripheralLock());
    IeeeTimerDevice* t = timer(device);
    const std::uint32_t control = IoRead32(base(t), fw::ieee::kControl);
    IoWrite32(base(t), fw::ieee::kControl,
              on ? control | fw::ieee::kControlPreloadOnReset : control & ~fw::ieee::kControlPreloadOnReset);
}

void IeeeTim_Reset(FpgaCoreDevice* device) {
    if (!device)
        return;
    Lock lock(fw::peripheralLock());
    IeeeTimerDevice* t = timer(device);
    t->time = t->preload;
    t->subCounter = 0;
    IoWrite32(base(t), fw::ieee::kControl, IoRead32(base(t), fw::ieee::kControl) | fw::ieee::kControlReset);
}

// The time is loaded through the preload registers: they are filled with it, a reset with preload
// is triggered, and then control and preload get their former contents back. The order matters, as
// the reset must find the new time in place.
void IeeeTim_Set_Time(FpgaCoreDevice* device) {
    if (!device)
        return;
    Lock lock(fw::peripheralLock());
    IeeeTimerDevice* t = timer(device);
    const std::uint32_t control = IoRead32(base(t), fw::ieee::kControl);
    IoWrite32(base(t), fw::ieee::kPreloadHigh, static_cast<std::uint32_t>(t->time >> 32));
    IoWrite32(base(t), fw::ieee::kPreloadLow, static_cast<std::uint32_t>(t->time));
    IoWrite32(base(t), fw::ieee::kSubCounter, t->subCounter);
    IoWrite32(base(t), fw::ieee::kControl,
              control | fw::ieee::kControlReset | fw::ieee::kControlPreloadOnReset);
    IoWrite32(base(t), fw::ieee::kControl, control);
    // Without this, a later reset in preload mode would load the time just set instead of the
    // configured preload.
    IoWrite32(base(t), fw::ieee::kPreloadHigh, static_cast<std::uint32_t>(t->preload >> 32));
    IoWrite32(base(t), fw::ieee::kPreloadLow, static_cast<std::uint32_t>(t->preload));
}

// One burst fetches low word, high word and sub counter, which are adjacent. Low 5 and high 1 give
// 0x100000005. The record keeps the result, so a later IeeeTim_Set_Time starts from it. A nonzero
// latch also sets the reset bit, after the burst.
std::uint64_t IeeeTim_ReadTimer(FpgaCoreDevice* device, std::uint32_t latch) {
    if (!device)
        return 0;
    Lock lock(fw::peripheralLock());
    IeeeTimerDevice* t = timer(device);
    const std::uint32_t control = IoRead32(base(t), fw::ieee::kControl);
    std::uint32_t words[3] = {};
    IoBurstRead32(base(t), fw::ieee::kTimeLow, words, 3);
    IoWrite32(base(t), fw::ieee::kControl, control | (latch ? fw::ieee::kControlReset : 0));
    t->time = std::uint64_t{words[1]} << 32 | words[0];
    t->subCounter = words[2];
    return t->time;
}

void IeeeTim_Add(FpgaCoreDevice* device, std::uint64_t value, std::uint32_t fraction) {
    if (!device)
        return;
    Lock lock(fw::peripheralLock());
    const std::int32_t b = base(timer(device));
    // A value of 0 selects the negative form: fraction 0x10 is written as 0xFFFFFFEF under a time
    // of all ones. The fraction is passed as a magnitude, not already negated.
    if (value != 0) {
        IoWrite32(b, fw::ieee::kAddHigh, static_cast<std::uint32_t>(value >> 32));
        IoWrite32(b, fw::ieee::kAddLow, static_cast<std::uint32_t>(value));
        IoWrite32(b, fw::ieee::kAddFraction, fraction);
    } else {
        // A negative adjustment.
        IoWrite32(b, fw::ieee::kAddFraction, ~fraction);
        IoWrite32(b, fw::ieee::kAddHigh, 0xFFFFFFFF);
        IoWrite32(b, fw::ieee::kAddLow, 0xFFFFFFFF);
    }
}

void fw::ieee::setTime(FpgaCoreDevice* device, std::uint64_t time) {
    if (!device)
        return;
    // Held over both steps, so that no IeeeTim_ReadTimer can replace the record's time before it
    // is written. The sub counter goes out as the last read or reset left it.
    Lock lock(fw::peripheralLock());
    timer(device)->time = time;
    IeeeTim_Set_Time(device);
}

alt_llist systemswitches_dev_list = FW_EMPTY_LIST(systemswitches_dev_list);

// This FPGA build has no system switches: nothing is registered, so the open finds nothing.
std::int32_t SYSSW_Init(void) {
    return 0;
}
FpgaCoreDevice* SYSSW_Open(const char* name) {
    return alt_find_dev(name, &systemswitches_dev_list);
}

// The -1 for a null device looks the same as a register that reads 0xFFFFFFFF.
std::int32_t SYSSW_Read(FpgaCoreDevice* device, std::uint32_t offset) {
    if (!device)
        return -1;
    return static_cast<std::int32_t>(
        IoRead32(static_cast<std::int32_t>(device->base), static_cast<std::int32_t>(offset)));
}

std::int32_t SYSSW_WriteMasked(FpgaCoreDevice* device, std::uint32_t offset, std::uint32_t value,
                               std::uint32_t mask) {
    if (!device)
        return -1;
    auto* switches = reinterpret_cast<SystemSwitchesDevice*>(device);
    // Bits outside the mask come from the shadow, not from the register. Shadow 1100, mask 0110
    // and value 0010 (binary) give 1010.
    switches->shadow = (switches->shadow & ~mask) | (value & mask);
    IoWrite32(static_cast<std::int32_t>(device->base), static_cast<std::int32_t>(offset), switches->shadow);
    return 0;
}
