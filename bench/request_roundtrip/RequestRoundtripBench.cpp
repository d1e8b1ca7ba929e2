// One image request's round trip through the driver (ImageRequestSingle, ImageRequestWaitFor,
// ImageRequestUnlock, with the worker thread in between and a device object that completes at once), next
// to a plain mutex-and-condition-variable hand-off through a worker thread that does the same hops without
// the store, and to the driver's queues alone doing those hops. The ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bench/RatioReporter.h"
#include "driver/CDeviceFuncObj.h"
#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/DeviceBase.h"
#include "driver/RequestQueues.h"
#include "foundation/Component.h"
#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"
#include "platform/featstore/featstore.h"

namespace {

constexpr int kStoreRoot = 0;
constexpr int kWait_ms = 10000;

class BenchDevice : public kz::DeviceBase {
public:
    explicit BenchDevice(int hostList)
        : DeviceBase(hostList, "VirtualDevice", "phantomcam", "VD000001", "phantomcam", "1982", 666, 0, 1, 0,
                     "", "", 4) {}
    std::string GetDeviceDriverName() const override { return "phantomcam"; }
};

// Completes every request inside Execute, on the worker's thread: the road without a device's own time.
class InstantDevice : public kz::CDeviceFuncObj {
public:
    using CDeviceFuncObj::CDeviceFuncObj;
    int Execute(kz::CProcHead& request) override { return GetDriver().PushCompletion(0, &request, true); }
    std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
    int GetOutputColorModel(int) override { return 1; }
};

// A driver started as a device starts it, as far as the road needs.
class BenchDriver : public kz::CDriver {
public:
    explicit BenchDriver(kz::DeviceBase& device) : CDriver(device) {
        SetDeviceFuncObject(std::make_unique<InstantDevice>(*this));
        CreateRecommendedLists();
        CreateDefRequest(GetSettingTemplate(), GetRequestTemplate());
        CreateSettingLists(4, -1);
        CreateBaseSetting();
        const int control = kz::Component(GetImageRequestCtrlList()).firstChild();
        kz::Property(kz::Component(kz::Component(control).firstChild()).listEntry(kz::rceSetting))
            .writeInt(GetBaseSetting(), 0);
        UpdateRequestArray();
        StartWorkerThread();
    }
    ~BenchDriver() override {
        ShutdownAllFuncObjects();
        StopWorkerThread();
    }
};

// A store of its own with one open driver; logs and stored settings go to a folder of the run's own.
struct RoadSetup {
    std::filesystem::path dataDir;
    std::unique_ptr<BenchDevice> device;
    std::unique_ptr<BenchDriver> driver;

    RoadSetup() {
        dataDir = std::filesystem::temp_directory_path() / ("kz-roundtrip-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dataDir / "Logs");
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", dataDir.c_str(), 1);
        ::setenv("KZ_REGISTRY_ROOT", (dataDir / "registry").c_str(), 1);
        FeatTestReset();
        const int hostList = kz::Component(kStoreRoot).createList("Devices", 0, 0x3, 0xFFFE);
        device = std::make_unique<BenchDevice>(hostList);
        driver = std::make_unique<BenchDriver>(*device);
    }
    ~RoadSetup() {
        driver.reset();
        device.reset();
        FeatTestReset();
        std::error_code ignored;
        std::filesystem::remove_all(dataDir, ignored);
    }
};

void DriverRoundTrip(benchmark::State& state) {
    RoadSetup setup;
    kz::CDriver& driver = *setup.driver;
    for (auto _ : state) {
        const int sent = driver.ImageRequestSingle(0);
        const int got = driver.ImageRequestWaitFor(kWait_ms, 0);
        if (sent < 0 || got != sent || driver.ImageRequestUnlock(got) != 0) {
            state.SkipWithError("the round trip failed");
            break;
        }
    }
}
BENCHMARK(DriverRoundTrip)->UseRealTime();

// The plain hand-off: a free list, a request queue to a worker thread and a result queue back, each a
// mutex with a condition variable; the worker marks the request as the driver's worker does.
class PlainRoad {
public:
    struct Request {
        std::atomic<int> state{0};
    };

    PlainRoad() : requests_(4) {
        for (Request& r : requests_)
            free_.push_back(&r);
        worker_ = std::thread([this] { run(); });
    }
    ~PlainRoad() {
        {
            std::lock_guard<std::mutex> guard(requestLock_);
            stop_ = true;
        }
        requestReady_.notify_one();
        worker_.join();
    }

    Request* send() {
        Request* r = nullptr;
        {
            std::lock_guard<std::mutex> guard(freeLock_);
            if (free_.empty())
                return nullptr;
            r = free_.front();
            free_.pop_front();
        }
        r->state.store(1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> guard(requestLock_);
            requestQueue_.push_back(r);
        }
        requestReady_.notify_one();
        return r;
    }
    Request* waitFor() {
        std::unique_lock<std::mutex> guard(resultLock_);
        resultReady_.wait(guard, [this] { return !resultQueue_.empty(); });
        Request* r = resultQueue_.front();
        resultQueue_.pop_front();
        return r;
    }
    void unlock(Request* r) {
        r->state.store(0, std::memory_order_relaxed);
        std::lock_guard<std::mutex> guard(freeLock_);
        free_.push_back(r);
    }

private:
    void run() {
        std::unique_lock<std::mutex> guard(requestLock_);
        for (;;) {
            requestReady_.wait(guard, [this] { return stop_ || !requestQueue_.empty(); });
            if (stop_)
                return;
            Request* r = requestQueue_.front();
            requestQueue_.pop_front();
            guard.unlock();
            r->state.store(2, std::memory_order_relaxed);  // capturing; the device completes at once
            r->state.store(3, std::memory_order_relaxed);  // ready
            {
                std::lock_guard<std::mutex> result(resultLock_);
                resultQueue_.push_back(r);
            }
            resultReady_.notify_one();
            guard.lock();
        }
    }

    std::vector<Request> requests_;
    std::mutex freeLock_;  // guards free_
    std::deque<Request*> free_;
    std::mutex requestLock_;  // guards requestQueue_, stop_
    std::condition_variable requestReady_;
    std::deque<Request*> requestQueue_;
    bool stop_ = false;
    std::mutex resultLock_;  // guards resultQueue_
    std::condition_variable resultReady_;
    std::deque<Request*> resultQueue_;
    std::thread worker_;
};

void PlainRoundTrip(benchmark::State& state) {
    PlainRoad road;
    for (auto _ : state) {
        PlainRoad::Request* sent = road.send();
        PlainRoad::Request* got = road.waitFor();
        if (!sent || got != sent) {
            state.SkipWithError("the round trip failed");
            break;
        }
        road.unlock(got);
    }
}
BENCHMARK(PlainRoundTrip)->UseRealTime();

// The driver's own hand-off alone: the same queues, shared event and worker wait as the road, without the
// store and the requests; what the driver adds to it is its own work.
void QueueRoundTrip(benchmark::State& state) {
    kz::RequestQueues queues;
    queues.createResultQueues(1);
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        while (!stop.load(std::memory_order_relaxed)) {
            kz::CRQItem item;
            if (queues.waitForWork(true, 200, item) != kz::CQueue<kz::CRQItem>::popItem)
                continue;
            if (item.function == kz::CRQItem::rqImageRequest) {
                item.function = kz::CRQItem::rqResultReady;
                queues.resultQueue(0)->push(item);
            }
        }
    });
    for (auto _ : state) {
        kz::CRQItem item;
        item.function = kz::CRQItem::rqImageRequest;
        queues.requestQueue().push(item);
        if (queues.resultQueue(0)->pop(kWait_ms, &item) != kz::CQueue<kz::CRQItem>::popItem) {
            state.SkipWithError("the round trip failed");
            break;
        }
    }
    stop = true;
    kz::CRQItem wakeUp;
    wakeUp.function = kz::CRQItem::rqWakeUp;
    queues.completionQueue().push(wakeUp);
    worker.join();
}
BENCHMARK(QueueRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto road = reporter.times.find("DriverRoundTrip/real_time");
    const auto plain = reporter.times.find("PlainRoundTrip/real_time");
    const auto queues = reporter.times.find("QueueRoundTrip/real_time");
    if (queues != reporter.times.end() && plain != reporter.times.end()) {
        std::printf("\nhand-off alone queues/plain: %.2fx by real time, %.2fx by the caller's CPU time\n",
                    queues->second.real / plain->second.real, queues->second.cpu / plain->second.cpu);
    }
    if (road != reporter.times.end() && plain != reporter.times.end()) {
        std::printf(
            "\nround trip driver/plain: %.2fx by real time, %.2fx by the caller's CPU time (target: at most "
            "2x)\n",
            road->second.real / plain->second.real, road->second.cpu / plain->second.cpu);
    }
    benchmark::Shutdown();
    return 0;
}
