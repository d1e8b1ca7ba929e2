#include "platform/hardware/PerformanceCounter.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kz::sim {

std::int64_t PerformanceCounter::steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t PerformanceCounter::nowNs() const {
    if (manual()) return manualNs_.load(std::memory_order_acquire);
    return steadyNs() + offsetNs_.load(std::memory_order_relaxed);
}

void PerformanceCounter::advanceNs(std::int64_t ns) {
    if (manual()) {
        manualNs_.fetch_add(ns, std::memory_order_acq_rel);
    } else {
        offsetNs_.fetch_add(ns, std::memory_order_relaxed);
    }
}

void PerformanceCounter::setManual(bool manual) {
    if (manual == this->manual()) return;
    if (manual) {
        manualNs_.store(steadyNs() + offsetNs_.load(std::memory_order_relaxed), std::memory_order_release);
        manual_.store(true, std::memory_order_release);
    } else {
        offsetNs_.store(manualNs_.load(std::memory_order_acquire) - steadyNs(), std::memory_order_relaxed);
        manual_.store(false, std::memory_order_release);
    }
}

namespace {
// A manual sleep of at least a millisecond gives up the processor for a fiftieth of its length, at most a
// millisecond: a thread that sleeps in a loop (a 50 ms timer thread) would otherwise spin through machine
// time on a core of its own, hours of it in a test, and keep the threads that do the test's work off theirs.
constexpr std::int64_t kManualPaceRatio = 50;
constexpr std::int64_t kManualPaceFromNs = 1'000'000;
constexpr std::int64_t kManualPaceMaxNs = 1'000'000;

void pace(std::int64_t sleptNs) {
    if (sleptNs < kManualPaceFromNs) return;
    const std::int64_t ns = std::min(sleptNs / kManualPaceRatio, kManualPaceMaxNs);
    timespec ts{0, static_cast<long>(ns)};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}
}  // namespace

void PerformanceCounter::sleepUntilNs(std::int64_t deadline) {
    if (manual()) {
        std::int64_t seen = manualNs_.load(std::memory_order_acquire);
        const std::int64_t start = seen;
        while (seen < deadline && !manualNs_.compare_exchange_weak(seen, deadline, std::memory_order_acq_rel)) {
        }
        pace(deadline - start);
        return;
    }
    // The steady clock is CLOCK_MONOTONIC; the offset moves the deadline onto it.
    const std::int64_t steadyDeadline = deadline - offsetNs_.load(std::memory_order_relaxed);
    if (steadyDeadline <= 0) return;
    timespec ts{static_cast<time_t>(steadyDeadline / 1'000'000'000), static_cast<long>(steadyDeadline % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

PerformanceCounter& machineCounter() {
    static PerformanceCounter counter;
    return counter;
}

std::int64_t machineNowNs() { return machineCounter().nowNs(); }
void machineSleepUntilNs(std::int64_t deadline) { machineCounter().sleepUntilNs(deadline); }

namespace {
std::atomic<std::uint64_t> stampOrder{0};
std::atomic<const std::uint32_t*> watchedCounters[2] = {nullptr, nullptr};
}  // namespace

MachineStamp machineStamp() {
    MachineStamp s;
    s.ns = machineNowNs();
    s.order = stampOrder.fetch_add(1, std::memory_order_relaxed) + 1;
    for (int i = 0; i < 2; ++i)
        if (const std::uint32_t* c = watchedCounters[i].load(std::memory_order_acquire))
            s.watched[i] = __atomic_load_n(c, __ATOMIC_RELAXED);
    return s;
}

void watchCounters(const std::uint32_t* first, const std::uint32_t* second) {
    watchedCounters[0].store(first, std::memory_order_release);
    watchedCounters[1].store(second, std::memory_order_release);
}

}  // namespace kz::sim
