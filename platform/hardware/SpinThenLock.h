#pragma once

#include <sched.h>

namespace kz::sim {

// Whether a waiter can gain by spinning: only while another processor may run the holder. With the process
// bound to one processor the holder cannot run during the spin, which then only delays its release.
inline bool spinningCanHelp() {
    static const bool several = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
    }();
    return several;
}

// Takes a lock by spinning first: for locks whose holders' sections are short, where putting a waiter to
// sleep and waking it costs more than the wait. A holder that the host scheduler preempted ends the spin in
// the blocking lock.
template <class TryLock, class Lock>
void spinThenLock(TryLock&& tryLock, Lock&& lock) {
    constexpr int kSpins = 256;
    if (tryLock()) return;
    if (spinningCanHelp()) {
        for (int spin = 1; spin < kSpins; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (tryLock()) return;
        }
    }
    lock();
}

}  // namespace kz::sim
