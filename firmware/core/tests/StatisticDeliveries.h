#pragma once

// What a statistics callback registered by a test got, on the "Statistic" thread.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "firmware/core/Statistics.h"

namespace fwtest {

struct StatisticDeliveries {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<StatisticResult> results;  // guarded by lock

    static void callback(void* context, const StatisticResult* result) {
        auto* self = static_cast<StatisticDeliveries*>(context);
        {
            std::lock_guard guard(self->lock);
            self->results.push_back(*result);
        }
        self->changed.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return results.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard guard(lock);
        return results.size();
    }
    StatisticResult last() {
        std::lock_guard guard(lock);
        return results.back();
    }
};

// Ends the firmware's statistics thread where it goes out of scope, so that no callback reaches deliveries that
// are gone: declared after them, it goes first.
class StatisticThreadStop {
public:
    explicit StatisticThreadStop(void (*destroy)()) : destroy_(destroy) {}
    ~StatisticThreadStop() { destroy_(); }
    StatisticThreadStop(const StatisticThreadStop&) = delete;
    StatisticThreadStop& operator=(const StatisticThreadStop&) = delete;

private:
    void (*destroy_)();
};

}  // namespace fwtest
