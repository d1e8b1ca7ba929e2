#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include "platform/kernel/Sync.h"

// Deferred procedure calls and notification timers. Timer DPCs run at DISPATCH_LEVEL, one at a time, on the
// kernel's timer thread or on a thread that hosts the timers (TimerHost). With the machine's performance counter
// frozen, timers fire only when a test advances the clock: advanceClock runs every DPC due by then, in due
// order, on the timer thread, before it returns.

namespace kz::kernel {

struct Dpc;
using DeferredRoutine = void (*)(Dpc* dpc, void* context, void* argument1, void* argument2);
struct Dpc {
    DeferredRoutine routine = nullptr;
    void* context = nullptr;
};
void initializeDpc(Dpc* dpc, DeferredRoutine routine, void* context);

// Storage for one timer inside a driver's (zeroed) memory; the kernel keeps the timer's state by its address.
struct Timer {
    std::uint64_t reserved = 0;
};
void initializeTimer(Timer* timer);
// dueTime100ns: negative = relative in 100 ns units (positive absolute times are not used by our drivers and
// are taken as relative too). periodMs 0 = one-shot. Returns true when the timer was set already.
bool setTimer(Timer* timer, std::int64_t dueTime100ns, std::int32_t periodMs, Dpc* dpc);
// Returns true when the timer was set. Does not wait for a DPC that runs right now.
bool cancelTimer(Timer* timer);
// Forgets a timer whose memory is about to be freed (it must not be set).
void deleteTimer(Timer* timer);
// Waits until no timer DPC runs (call at PASSIVE_LEVEL).
void flushQueuedDpcs();
// Timers set right now.
std::size_t activeTimers();

// The system timer resolution: requests in 100 ns units; this machine grants 10000 (1 ms) to every request.
std::uint32_t setTimerResolution(std::uint32_t desired, bool set);
std::vector<std::uint32_t> timerResolutionRequests();  // outstanding requests, in order

// A thread that wakes up anyway (a wire's receive loop) hosts the timers: due DPCs run in its own wake-ups, so
// that a 1 ms periodic timer beside a receive ring costs one wake-up per period instead of two (each wake-up
// of a sleeping thread costs more than the work of a tick). While any host is there the timer thread only
// covers for one that fell behind. Thread-bound: made, used and destroyed on the hosting thread.
class TimerHost {
public:
    TimerHost();
    ~TimerHost();
    TimerHost(const TimerHost&) = delete;
    TimerHost& operator=(const TimerHost&) = delete;

    // Runs the DPCs due now; returns 100 ns units until the next timer is due, or -1 when none is set or the
    // clock is frozen (advanceClock serves those).
    std::int64_t serve();
    // Sleeps until `fd` (-1: none) is readable, a timer was set, or `timeout100ns` (-1: none) passed; true
    // when fd is readable.
    bool wait(int fd, std::int64_t timeout100ns);
    // Hands the timers back to the timer thread while this thread blocks on something else.
    void suspend();
    void resume();

private:
    int wakeFd_ = -1;  // an eventfd: written when a timer is set, so that a sleeping host sees it
    bool active_ = false;
};

// Receive work before the timers. Frames the network layer took in at time A are handed over to the drivers
// before a timer due at or after A runs, as a receive DPC queued before a timer DPC runs first: a timer that
// ran first could end a block request for want of packets that had long arrived (a receive thread held off
// while the timers' due times pass). Every source of receive work is seen here; a due timer waits while one
// reports work taken in no later than its due time.
inline constexpr std::int64_t kNoReceiveWork = std::numeric_limits<std::int64_t>::max();

// A source that reports its own work (a wire's ring): `pending` gives the performance-counter time of the
// earliest frame taken in and not yet handed over, or kNoReceiveWork. It is called under the timers' lock
// from any thread, so it must neither block nor take a lock. Registered while the object lives.
class ReceiveProbe {
public:
    explicit ReceiveProbe(std::function<std::int64_t()> pending);
    ~ReceiveProbe();
    ReceiveProbe(const ReceiveProbe&) = delete;
    ReceiveProbe& operator=(const ReceiveProbe&) = delete;
};

// One batch of frames taken in now (its arrival) and handed over by handedOver() or when the object goes.
class ReceiveWork {
public:
    ReceiveWork();
    ~ReceiveWork() { handedOver(); }
    ReceiveWork(const ReceiveWork&) = delete;
    ReceiveWork& operator=(const ReceiveWork&) = delete;
    void handedOver();

private:
    friend class ReceiveWorkList;
    std::int64_t arrival_ = 0;
    // Links among the work not yet handed over (guarded by the timers' lock): no allocation per batch.
    ReceiveWork* previous_ = nullptr;
    ReceiveWork* next_ = nullptr;
    bool pending_ = false;
};

// The performance-counter time of a wall-clock stamp (CLOCK_REALTIME ns, as a wire's frames carry), by its
// age.
std::int64_t counterTimeOfWallClock(std::int64_t realtimeNs);

// A probe's source handed work over: a timer waiting for it looks again.
void receiveHandedOver();
// How often a due timer was held back for receive work (for tests that wait until it is).
std::uint64_t timerHoldsForReceive();

// Manual clock for tests: freeze the performance counter, advance it (running due DPCs), thaw it.
void freezeClock();
void advanceClock(std::int64_t ticks100ns);
void thawClock();

}  // namespace kz::kernel
