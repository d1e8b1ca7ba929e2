#pragma once

#include "driver/CDeviceFuncObj.h"
#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/ImageLayout2D.h"
#include "driver/PixelFormat.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/Exceptions.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kz::test {

constexpr int kWaitLong_ms = 10000;  // a safety net only: every wait in these tests ends long before

// A device object whose answer to a request the test chooses: complete it at once (inside Execute, on
// the worker's thread), keep it for the test to complete, hand it to a thread of its own that completes
// it, refuse it, or raise.
class RoadDevice : public CDeviceFuncObj {
public:
    enum class Mode { completeAtOnce, keep, ownThread, refuse, raise };

    explicit RoadDevice(CDriver& driver) : CDeviceFuncObj(driver), layout_(kzKESTO::acquire::ibpfMono8) {}
    ~RoadDevice() override { Shutdown(); }

    std::atomic<Mode> mode{Mode::completeAtOnce};
    std::atomic<int> prepareResult{0};
    std::atomic<bool> prepareRaises{false};
    std::atomic<bool> acceptRequests{true};
    std::atomic<int> completionResult{0};
    // When not 0, each request completed at once carries the next frame number and a time stamp this
    // many microseconds after the previous one.
    std::atomic<int64_t> timeStampStep_us{0};
    std::atomic<int> executed{0};
    std::atomic<int> executedDirect{0};
    std::atomic<int> notExecuted{0};
    std::atomic<int> setups{0};

    int Prepare(CProcHead& request) override {
        if (prepareRaises)
            throw EInternalError("The device failed to prepare");
        return prepareResult != 0 ? prepareResult.load() : CDeviceFuncObj::Prepare(request);
    }
    int Execute(CProcHead& request) override {
        ++executed;
        return take(request);
    }
    int ExecuteDirect(CProcHead& request) override {
        ++executedDirect;
        return take(request);
    }
    bool CanAcceptRequest() override { return acceptRequests; }
    int DeviceControl(int code) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (code == kAbort)
            ++aborts_;
        changed_.notify_all();
        return 0;
    }
    void RequestWillNotBeExecuted(CProcHead&) override { ++notExecuted; }
    // The layout-only mode: the device describes the image it would deliver.
    int SetupRequestBuffer(CProcHead& request) override {
        ++setups;
        layout_.Allocate(kzKESTO::acquire::ibpfMono8, kLayoutWidth, kLayoutHeight);
        request.SetImageLayout(&layout_);
        return CFuncObj::SetupRequestBuffer(request);
    }
    std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
    int GetOutputColorModel(int) override { return 1; }
    void Shutdown() override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable())
            thread_.join();
    }

    // Starts the thread that completes the requests of Mode::ownThread, each marked with the next serial of
    // the device as its frame number.
    void startThread() {
        thread_ = std::thread([this] { run(); });
    }
    // Waits until count requests are kept (Mode::keep) and hands them over.
    std::vector<CProcHead*> waitForKept(size_t count) {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return kept_.size() >= count; });
        std::vector<CProcHead*> taken(kept_.begin(), kept_.end());
        kept_.clear();
        return taken;
    }
    // The request control of the request that the thread completed with that serial; -1 for none.
    int controlOfSerial(int64_t serial) {
        std::lock_guard<std::mutex> guard(lock_);
        return serial >= 0 && size_t(serial) < controls_.size() ? controls_[size_t(serial)] : -1;
    }
    void waitForAbort() {
        std::unique_lock<std::mutex> guard(lock_);
        changed_.wait(guard, [&] { return aborts_ > 0; });
    }

    static constexpr int kAbort = 4;
    static constexpr int kLayoutWidth = 64;
    static constexpr int kLayoutHeight = 48;

private:
    int take(CProcHead& request) {
        switch (mode.load()) {
            case Mode::completeAtOnce:
                if (timeStampStep_us != 0) {
                    request.GetRequestInfo().SetTimeStamp(timeStamp_us_ += timeStampStep_us);
                    request.GetRequestInfo().SetFrameNr(frameNr_++);
                }
                return GetDriver().PushCompletion(completionResult, &request, true);
            case Mode::keep:
            case Mode::ownThread: {
                std::lock_guard<std::mutex> guard(lock_);
                kept_.push_back(&request);
                changed_.notify_all();
                return 0;
            }
            case Mode::refuse:
                return errc::notSupported;
            case Mode::raise:
                throw std::runtime_error("The device is gone");
        }
        return 0;
    }
    void run() {
        int64_t serial = 0;
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return stop_ || !kept_.empty(); });
            if (kept_.empty())
                return;
            CProcHead* request = kept_.front();
            kept_.pop_front();
            controls_.push_back(request->GetRequestControl());
            guard.unlock();
            request->GetRequestInfo().SetFrameNr(serial++);
            GetDriver().PushCompletion(0, request, true);
            guard.lock();
        }
    }

    int64_t timeStamp_us_ = 1'000'000;  // the worker's thread alone
    int64_t frameNr_ = 0;
    CImageLayout2D layout_;
    std::mutex lock_;  // guards kept_, controls_, aborts_, stop_
    std::condition_variable changed_;
    std::deque<CProcHead*> kept_;
    std::vector<int> controls_;  // by serial
    int aborts_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// A driver with a RoadDevice, started up to its worker thread.
class RoadTestDriver : public RequestTestDriver {
public:
    explicit RoadTestDriver(DeviceBase& device)
        : RequestTestDriver(device, [](CDriver& d) { return std::make_unique<RoadDevice>(d); }) {}

    ~RoadTestDriver() override {
        ShutdownAllFuncObjects();
        StopWorkerThread();
    }

    RoadDevice& roadDevice() const { return static_cast<RoadDevice&>(*GetDeviceFuncObject()); }
    // A request control of its own with its result queue; returns its number.
    int addRequestControl(const std::string& name, int resultQueue) {
        const int control = CreateRequestControl(name, "");
        Property(entryIn(control, rceSetting)).writeInt(baseSetting, 0);
        Property(entryIn(control, rceResultQueue)).writeInt(resultQueue, 0);
        return int(uint32_t(control) & 0xFFFFu);
    }
    int controlEntry(int number, int position) const {
        const int control =
            Component(Component(GetImageRequestCtrlList()).firstChild()).listEntry(uint16_t(number));
        return entryIn(control, position);
    }
    int requestState(int number) const {
        return Property(entryIn(GetRequest(size_t(number))->GetListHandle(), reState)).readInt(0);
    }
    int requestResult(int number) const {
        return Property(entryIn(GetRequest(size_t(number))->GetListHandle(), reResult)).readInt(0);
    }
    int64_t requestFrameNr(int number) const {
        const int info = entryIn(GetRequest(size_t(number))->GetListHandle(), reInfo);
        return Property(entryIn(info, rieFrameNr)).readInt64(0);
    }
    Property statistic(TStatisticsEntry entry) const { return Property(entryIn(GetStatisticsList(), entry)); }
};

// A store with a device whose driver has a RoadDevice and a running worker thread.
class RoadFixture : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        enableDeviceLog(dataDir_);
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        Property(device_->GetEntry(dleResultQueueCount)).writeInt(resultQueueCount(), 0);
        driver_ = std::make_unique<RoadTestDriver>(*device_);
        driver_->StartWorkerThread();
    }
    void TearDown() override {
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }
    virtual int resultQueueCount() const { return 1; }

    RoadDevice& device() const { return driver_->roadDevice(); }

    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<RoadTestDriver> driver_;
};

}  // namespace kz::test
