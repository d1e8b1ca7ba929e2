#pragma once

namespace kz::sim {

// Takes a lock by spinning first: for locks whose holders' sections are short, where putting a waiter to
// sleep and waking it costs more than the wait. A holder that the host scheduler preempted ends the spin in
// the blocking lock.
template <class TryLock, class Lock>
void spinThenLock(TryLock&& tryLock, Lock&& lock) {
    constexpr int kSpins = 256;
    for (int spin = 0; spin < kSpins; ++spin) {
        if (tryLock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock();
}

}  // namespace kz::sim
