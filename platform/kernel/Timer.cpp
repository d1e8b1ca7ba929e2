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
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include <poll.h>
#include <time.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/hardware/PerformanceCounter.h"
#include "platform/kernel/DebugPrint.h"

namespace kz::kernel {

void initializeDpc(Dpc* dpc, DeferredRoutine routine, void* context) {
    dpc->routine = routine;
    dpc->context = context;
}

namespace {

constexpr std::int64_t kTicksPerMs = 10'000;
// While hosts serve the timers, the timer thread looks in this often, for a host that fell behind.
constexpr auto kHostedCheck = std::chrono::milliseconds(20);
// A timer this late (100 ns units) has a host that fell behind: the timer thread runs it.
constexpr std::int64_t kHostGrace = 50'000;
// A host that finds another thread running a DPC, or the due timer waiting for receive work, looks again this
// much later (100 ns units).
constexpr std::int64_t kHostRetry = 1'000;
// How long the timer thread waits for receive work before it looks again (a hand-over wakes it earlier).
constexpr auto kReceiveRetry = std::chrono::milliseconds(1);

struct TimerState {
    bool set = false;
    std::int64_t due = 0;     // performance-counter ticks
    std::int64_t period = 0;  // ticks, 0 = one-shot
    Dpc* dpc = nullptr;
    std::uint64_t generation = 0;  // ordering of equal due times: the earlier set fires first
};

}  // namespace

// The receive work not yet handed over, linked through the work itself.
class ReceiveWorkList {
public:
    void add(ReceiveWork* w) {
        w->previous_ = nullptr;
        w->next_ = head_;
        if (head_)
            head_->previous_ = w;
        head_ = w;
        w->pending_ = true;
    }
    void remove(ReceiveWork* w) {
        if (!w->pending_)
            return;
        (w->previous_ ? w->previous_->next_ : head_) = w->next_;
        if (w->next_)
            w->next_->previous_ = w->previous_;
        w->pending_ = false;
    }
    bool anyArrivedBy(std::int64_t due) const {
        for (const ReceiveWork* w = head_; w; w = w->next_) {
            if (w->arrival_ <= due)
                return true;
        }
        return false;
    }

private:
    ReceiveWork* head_ = nullptr;
};

namespace {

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
        std::unique_lock lock(mutex_);
        TimerState& s = timers_[t];
        const bool was = s.set;
        const std::int64_t relative = due100ns < 0 ? -due100ns : due100ns;
        s.set = true;
        s.due = sim::machineCounter().now() + relative;
        s.period = std::int64_t{periodMs} * kTicksPerMs;
        s.dpc = dpc;
        s.generation = ++generation_;
        const std::uint64_t one = 1;
        for (int fd : hostWakeFds_) {
            [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);  // a full counter wakes it too
        }
        // A timer thread that wakes up by then anyway is left asleep: a driver that cancels and sets its
        // timer for every block request would otherwise wake it (a context switch) for each.
        const bool wake = s.due < sleepsUntil_;
        lock.unlock();
        if (wake)
            changed_.notify_all();
        return was;
    }

    void addHost(int wakeFd) {
        std::lock_guard lock(mutex_);
        hostWakeFds_.push_back(wakeFd);
    }

    void removeHost(int wakeFd) {
        {
            std::lock_guard lock(mutex_);
            hostWakeFds_.erase(std::remove(hostWakeFds_.begin(), hostWakeFds_.end(), wakeFd), hostWakeFds_.end());
        }
        changed_.notify_all();  // the timer thread serves on its own again
    }

    // A host's share: the DPCs due now, then the time to the next one (or -1).
    std::int64_t serveHosted() {
        std::unique_lock lock(mutex_);
        sim::PerformanceCounter& counter = sim::machineCounter();
        while (true) {
            if (counter.manual()) return -1;
            auto [t, s] = earliest();
            if (!s) return -1;
            const std::int64_t now = counter.now();
            if (s->due > now) return s->due - now;
            if (running_) return kHostRetry;  // one DPC at a time
            if (receiveAhead(s->due)) {
                holds_.fetch_add(1, std::memory_order_relaxed);
                return kHostRetry;
            }
            fire(lock, *s);
        }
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

    void addWork(ReceiveWork* work) {
        std::lock_guard lock(mutex_);
        works_.add(work);
    }
    void removeWork(ReceiveWork* work) {
        {
            std::lock_guard lock(mutex_);
            works_.remove(work);
        }
        handedOver();
    }
    void addProbe(const ReceiveProbe* owner, std::function<std::int64_t()> pending) {
        std::lock_guard lock(mutex_);
        probes_.emplace_back(owner, std::move(pending));
    }
    void removeProbe(const ReceiveProbe* owner) {
        {
            std::lock_guard lock(mutex_);
            probes_.erase(std::remove_if(probes_.begin(), probes_.end(),
                                         [&](const auto& p) { return p.first == owner; }),
                          probes_.end());
        }
        handedOver();
    }
    void handedOver() {
        if (waitingForReceive_.load(std::memory_order_acquire))
            changed_.notify_all();
    }
    std::uint64_t holds() const { return holds_.load(std::memory_order_relaxed); }

private:
    // Some receive work was taken in no later than `due` and is not yet handed over (mutex_ held).
    bool receiveAhead(std::int64_t due) const {
        if (works_.anyArrivedBy(due))
            return true;
        for (const auto& [owner, pending] : probes_) {
            if (pending() <= due)
                return true;
        }
        return false;
    }

    // The timer thread waits for receive work ahead of a due timer (mutex_ held on entry and on return).
    void waitForReceive(std::unique_lock<std::mutex>& lock) {
        holds_.fetch_add(1, std::memory_order_relaxed);
        waitingForReceive_.store(true, std::memory_order_release);
        sleep(lock, kAlwaysWake, kReceiveRetry);
        waitingForReceive_.store(false, std::memory_order_release);
    }

    // The timer thread sleeps on changed_ (mutex_ held on entry and on return); a timer set due before
    // `until` (performance-counter ticks) wakes it.
    template <class Duration>
    void sleep(std::unique_lock<std::mutex>& lock, std::int64_t until, Duration wait) {
        sleepsUntil_ = until;
        changed_.wait_for(lock, wait);
        sleepsUntil_ = kAwake;
    }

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
                        if (running_) {  // a host's DPC from before the freeze
                            idle_.wait(lock);
                            continue;
                        }
                        if (receiveAhead(s->due)) {
                            waitForReceive(lock);
                            continue;
                        }
                        counter.advance(std::max<std::int64_t>(0, s->due - counter.now()));
                        fire(lock, *s);
                        continue;
                    }
                    counter.advance(std::max<std::int64_t>(0, target_ - counter.now()));
                    manualPending_ = false;
                    idle_.notify_all();
                }
                sleep(lock, kAlwaysWake, std::chrono::milliseconds(50));
                continue;
            }
            auto [t, s] = earliest();
            const std::int64_t now = counter.now();
            const std::int64_t grace = hostWakeFds_.empty() ? 0 : kHostGrace;
            if (s && s->due + grace <= now && !running_) {
                if (receiveAhead(s->due))
                    waitForReceive(lock);
                else
                    fire(lock, *s);
                continue;
            }
            if (grace != 0) {  // the hosts serve: only look in now and then
                sleep(lock, kAlwaysWake, kHostedCheck);
                continue;
            }
            const auto wait = s && !running_ ? std::chrono::nanoseconds((s->due - now) * 100)
                                             : std::chrono::milliseconds(50);
            if (running_) {
                idle_.wait_for(lock, wait);
            } else {
                const auto nap = std::min<std::chrono::nanoseconds>(wait, std::chrono::milliseconds(50));
                sleep(lock, now + nap.count() / sim::PerformanceCounter::kNsPerTick, nap);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_, idle_;
    std::unordered_map<Timer*, TimerState> timers_;  // guarded by mutex_
    std::vector<int> hostWakeFds_;                    // of the hosts serving now; guarded by mutex_
    ReceiveWorkList works_;                           // guarded by mutex_
    std::vector<std::pair<const ReceiveProbe*, std::function<std::int64_t()>>> probes_;  // guarded by mutex_
    // While the timer thread sleeps on changed_: the time it wakes up anyway (kAlwaysWake: any new timer
    // wakes it); kAwake while it runs, since it looks at every timer before it sleeps again. Guarded by
    // mutex_.
    static constexpr std::int64_t kAlwaysWake = std::numeric_limits<std::int64_t>::max();
    static constexpr std::int64_t kAwake = std::numeric_limits<std::int64_t>::min();
    std::int64_t sleepsUntil_ = kAwake;
    std::atomic<bool> waitingForReceive_{false};
    std::atomic<std::uint64_t> holds_{0};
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

TimerHost::TimerHost() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    resume();  // without an eventfd the timer thread keeps serving alone
}

TimerHost::~TimerHost() {
    suspend();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::int64_t TimerHost::serve() { return active_ ? wheel().serveHosted() : -1; }

bool TimerHost::wait(int fd, std::int64_t timeout100ns) {
    pollfd p[2] = {{wakeFd_, POLLIN, 0}, {fd, POLLIN | POLLERR, 0}};
    timespec t{};
    if (timeout100ns >= 0) {
        t.tv_sec = static_cast<time_t>(timeout100ns / 10'000'000);
        t.tv_nsec = static_cast<long>(timeout100ns % 10'000'000 * 100);
    }
    // A negative descriptor is ignored by ppoll.
    if (::ppoll(p, 2, timeout100ns >= 0 ? &t : nullptr, nullptr) <= 0) return false;
    if (p[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
    }
    return fd >= 0 && (p[1].revents & (POLLIN | POLLERR));
}

void TimerHost::suspend() {
    if (!active_) return;
    active_ = false;
    wheel().removeHost(wakeFd_);
}

void TimerHost::resume() {
    if (active_ || wakeFd_ < 0) return;
    active_ = true;
    wheel().addHost(wakeFd_);
}

ReceiveProbe::ReceiveProbe(std::function<std::int64_t()> pending) {
    wheel().addProbe(this, std::move(pending));
}
ReceiveProbe::~ReceiveProbe() { wheel().removeProbe(this); }

ReceiveWork::ReceiveWork() : arrival_(sim::machineCounter().now()) { wheel().addWork(this); }
void ReceiveWork::handedOver() {
    if (pending_)  // read by its owner's thread only, as it alone hands the work over
        wheel().removeWork(this);
}

std::int64_t counterTimeOfWallClock(std::int64_t realtimeNs) {
    timespec wall{};
    ::clock_gettime(CLOCK_REALTIME, &wall);
    const std::int64_t age = std::int64_t{wall.tv_sec} * 1'000'000'000 + wall.tv_nsec - realtimeNs;
    return sim::machineCounter().now() - std::max<std::int64_t>(0, age) / sim::PerformanceCounter::kNsPerTick;
}

void receiveHandedOver() { wheel().handedOver(); }
std::uint64_t timerHoldsForReceive() { return wheel().holds(); }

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
