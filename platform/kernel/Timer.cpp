// Timers, DPCs, timer resolution and debug print.

#include "platform/kernel/Timer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/hardware/PerformanceCounter.h"
#include "platform/kernel/DebugPrint.h"

namespace kz::kernel {

void initializeDpc(Dpc* dpc, DeferredRoutine routine, void* context) {
    dpc->routine = routine;
    dpc->context = context;
}

namespace {

constexpr std::int64_t kTicksPerMs = 10'000;

struct TimerState {
    bool set = false;
    std::int64_t due = 0;     // performance-counter ticks
    std::int64_t period = 0;  // ticks, 0 = one-shot
    Dpc* dpc = nullptr;
    std::uint64_t generation = 0;  // ordering of equal due times: the earlier set fires first
};

// The timer thread: fires due timers; in manual mode only up to the target a test advanced to.
class TimerWheel {
public:
    TimerWheel() : thread_([this] { run(); }) {}
    ~TimerWheel() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void initialize(Timer* t) {
        std::lock_guard lock(mutex_);
        timers_[t] = TimerState{};
    }

    bool set(Timer* t, std::int64_t due100ns, std::int32_t periodMs, Dpc* dpc) {
        std::lock_guard lock(mutex_);
        TimerState& s = timers_[t];
        const bool was = s.set;
        const std::int64_t relative = due100ns < 0 ? -due100ns : due100ns;
        s.set = true;
        s.due = sim::machineCounter().now() + relative;
        s.period = std::int64_t{periodMs} * kTicksPerMs;
        s.dpc = dpc;
        s.generation = ++generation_;
        changed_.notify_all();
        return was;
    }

    bool cancel(Timer* t) {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(t);
        if (it == timers_.end()) return false;
        const bool was = it->second.set;
        it->second.set = false;
        return was;
    }

    void remove(Timer* t) {
        std::lock_guard lock(mutex_);
        auto it = timers_.find(t);
        if (it == timers_.end()) return;
        if (it->second.set) {
            std::fprintf(stderr, "kernel: a timer is freed while it is set\n");
            std::abort();
        }
        timers_.erase(it);
    }

    void flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return !running_; });
    }

    std::size_t active() {
        std::lock_guard lock(mutex_);
        return static_cast<std::size_t>(
            std::count_if(timers_.begin(), timers_.end(), [](const auto& e) { return e.second.set; }));
    }

    void advance(std::int64_t ticks) {
        std::unique_lock lock(mutex_);
        if (!sim::machineCounter().manual()) sim::machineCounter().setManual(true);
        target_ = sim::machineCounter().now() + ticks;
        manualPending_ = true;
        changed_.notify_all();
        idle_.wait(lock, [&] { return !manualPending_; });
    }

    void wake() { changed_.notify_all(); }

private:
    // The earliest set timer, or null.
    std::pair<Timer*, TimerState*> earliest() {
        std::pair<Timer*, TimerState*> best{nullptr, nullptr};
        for (auto& [t, s] : timers_) {
            if (!s.set) continue;
            if (!best.second || s.due < best.second->due ||
                (s.due == best.second->due && s.generation < best.second->generation)) {
                best = {t, &s};
            }
        }
        return best;
    }

    // Fires one timer (mutex_ held on entry and on return).
    void fire(std::unique_lock<std::mutex>& lock, TimerState& s) {
        Dpc* dpc = s.dpc;
        if (s.period > 0) {
            s.due += s.period;
        } else {
            s.set = false;
        }
        running_ = true;
        lock.unlock();
        const KIRQL old = raiseIrql(DISPATCH_LEVEL);
        if (dpc && dpc->routine) dpc->routine(dpc, dpc->context, nullptr, nullptr);
        lowerIrql(old);
        lock.lock();
        running_ = false;
        idle_.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            sim::PerformanceCounter& counter = sim::machineCounter();
            if (counter.manual()) {
                if (manualPending_) {
                    auto [t, s] = earliest();
                    if (s && s->due <= target_) {
                        counter.advance(std::max<std::int64_t>(0, s->due - counter.now()));
                        fire(lock, *s);
                        continue;
                    }
                    counter.advance(std::max<std::int64_t>(0, target_ - counter.now()));
                    manualPending_ = false;
                    idle_.notify_all();
                }
                changed_.wait_for(lock, std::chrono::milliseconds(50));
                continue;
            }
            auto [t, s] = earliest();
            const std::int64_t now = counter.now();
            if (s && s->due <= now) {
                fire(lock, *s);
                continue;
            }
            const auto wait = s ? std::chrono::nanoseconds((s->due - now) * 100) : std::chrono::milliseconds(50);
            changed_.wait_for(lock, std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(50)));
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_, idle_;
    std::unordered_map<Timer*, TimerState> timers_;  // guarded by mutex_
    std::uint64_t generation_ = 0;
    bool running_ = false;        // a DPC runs now
    bool manualPending_ = false;  // a test waits for advance()
    std::int64_t target_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: started once everything above exists
};

TimerWheel& wheel() {
    static TimerWheel instance;
    return instance;
}

std::mutex resolutionMutex;
std::vector<std::uint32_t> resolutionRequests;  // guarded by resolutionMutex

std::mutex sinkMutex;
DebugPrintSink printSink = nullptr;  // guarded by sinkMutex

}  // namespace

void initializeTimer(Timer* timer) { wheel().initialize(timer); }
bool setTimer(Timer* timer, std::int64_t dueTime100ns, std::int32_t periodMs, Dpc* dpc) {
    return wheel().set(timer, dueTime100ns, periodMs, dpc);
}
bool cancelTimer(Timer* timer) { return wheel().cancel(timer); }
void deleteTimer(Timer* timer) { wheel().remove(timer); }
void flushQueuedDpcs() { wheel().flush(); }
std::size_t activeTimers() { return wheel().active(); }

std::uint32_t setTimerResolution(std::uint32_t desired, bool set) {
    constexpr std::uint32_t kGranted = 10'000;
    std::lock_guard lock(resolutionMutex);
    if (set) {
        resolutionRequests.push_back(desired);
    } else {
        auto it = std::find(resolutionRequests.begin(), resolutionRequests.end(), desired);
        if (it != resolutionRequests.end()) resolutionRequests.erase(it);
    }
    return kGranted;
}

std::vector<std::uint32_t> timerResolutionRequests() {
    std::lock_guard lock(resolutionMutex);
    return resolutionRequests;
}

void freezeClock() { sim::machineCounter().setManual(true); }
void advanceClock(std::int64_t ticks100ns) { wheel().advance(ticks100ns); }
void thawClock() {
    sim::machineCounter().setManual(false);
    wheel().wake();
}

void setDebugPrintSink(DebugPrintSink sink) {
    std::lock_guard lock(sinkMutex);
    printSink = sink;
}

void debugPrint(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    DebugPrintSink sink;
    {
        std::lock_guard lock(sinkMutex);
        sink = printSink;
    }
    if (sink) {
        sink(text);
        return;
    }
    const char* target = std::getenv("KZ_DEBUG_OUTPUT");
    if (target && std::strcmp(target, "stderr") == 0) std::fputs(text, stderr);
}

}  // namespace kz::kernel
