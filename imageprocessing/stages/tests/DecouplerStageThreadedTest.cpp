// The decoupler between a test thread standing in for the device's completion thread and a successor that
// holds a request until the test lets it go, so that the queue's contents are known when the stage's thread
// takes the next request.
#include "driver/tests/DeliveryTestSupport.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/stages/CDecouplerFunc.h"
#include "platform/win32/DebugOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kz::test {
namespace {

using kzKESTO::acquire::iprApplied;
using kzKESTO::acquire::iprFailed;
using kzKESTO::acquire::iprSkipped;
using kzKESTO::acquire::rrError;
using kzKESTO::acquire::rrOK;
using win32::DebugOutputCapture;

// The number of requests in a burst: one that is held and three that wait behind it.
constexpr int kRequests = 4;
constexpr int kDefault = 0;
constexpr int kProcessLatestOnly = 1;
// Chain positions behind the device.
constexpr int16_t kDecouplerPosition = 0;
// The fixture reads statuses by these positions, so they must match the numbering done in the
// DecouplerDriver constructor.
constexpr int16_t kSuccessorPosition = 1;
constexpr int16_t kBufferPosition = 2;
constexpr uint16_t kImageProcessingMode = 1;

// Selects what HoldingStage raises: the library's own exception type or one from the standard
// library. The worker thread has to survive both.
enum class Throw { Nothing, Ekz, Standard };

// What the stages behind the decoupler saw, shared with the test thread.
class Record {
public:
    // Needs no notification, because no wait depends on m_processed.
    void Processed(int number) {
        std::lock_guard lock(m_lock);
        m_processed.push_back(number);
    }
    void Completed(int number, int result) {
        std::lock_guard lock(m_lock);
        m_completed.push_back({number, result});
        m_changed.notify_all();
    }
    // The count is a total since the record was made, not a number of new completions. A caller
    // that reuses a record adds what is already there, as Burst does. There is no timeout, so a
    // completion that never comes blocks the test.
    void WaitForCompletions(size_t count) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_completed.size() >= count; });
    }

    // The successor holds the request `number` until Release.
    void HoldAt(int number) {
        // Has to be called before the request is handed to the decoupler, or the request may pass
        // the successor unheld. Clearing m_held keeps WaitUntilHeld from returning on account of
        // an earlier hold.
        std::lock_guard lock(m_lock);
        m_holdAt = number;
        m_held = false;
    }
    void WaitUntilHeld() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_held; });
    }
    // Only the number is cleared. m_held stays true until the next HoldAt.
    void Release() {
        std::lock_guard lock(m_lock);
        m_holdAt = -1;
        m_changed.notify_all();
    }
    // Runs on the decoupler's thread. It reports the hold first and then sleeps until m_holdAt
    // changes; the wait gives up the lock, so the test thread can still queue requests and call
    // Release.
    void HoldIfAsked(int number) {
        std::unique_lock lock(m_lock);
        if (number != m_holdAt)
            return;
        m_held = true;
        // One condition variable serves three different conditions, so notify_all is needed:
        // waking a single waiter could pick one whose condition is still false.
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_holdAt != number; });
    }

    // Returns a copy made under the lock, so the test can compare it while the decoupler's thread
    // goes on recording.
    std::vector<int> processed() {
        std::lock_guard lock(m_lock);
        return m_processed;
    }
    std::vector<std::pair<int, int>> completed() {
        std::lock_guard lock(m_lock);
        return m_completed;
    }

private:
    // Guards all the members below, which the test thread and the decoupler's thread both use.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int> m_processed;
    std::vector<std::pair<int, int>> m_completed;  // request number, result
    // -1 means that no request is held, as request numbers start at 0.
    int m_holdAt = -1;
    bool m_held = false;
};

// The host processing behind the decoupler: records the request, may hold or raise, then hands it on.
class HoldingStage : public CFuncObj {
public:
    HoldingStage(CDriver& driver, Record& record) : CFuncObj(driver, "Holding"), m_record(record) {}
    // The request is recorded before it can be held, so a held one already counts as processed.
    // The status is set before a possible raise, and a raise leaves the call to the successor out.
    // Completing the request is then up to the decoupler.
    int Execute(CProcHead& request) override {
        const int number = request.GetRequestNr();
        m_record.Processed(number);
        m_record.HoldIfAsked(number);
        request.SetFuncObjResult(GetChainPosition(), iprApplied);
        if (number == throwAt && raise == Throw::Ekz)
            throw EInternalError("the stage's store read failed");
        if (number == throwAt && raise == Throw::Standard)
            throw std::length_error("vector too long");
        return GetSuccessor()->Execute(request);
    }
    std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }

    // Read on the decoupler's thread without a lock, hence the order demanded here.
    int throwAt = -1;  // set before the first request
    Throw raise = Throw::Nothing;

private:
    Record& m_record;
};

// The last stage and the bypass: completes the request with the result it carries.
class DeliveringStage : public CFuncObj {
public:
    explicit DeliveringStage(CDriver& driver) : CFuncObj(driver, "Buffer") {}
    // Ends the chain by passing on the result the request carries, without looking for a
    // successor. The decoupler can also call it directly as the bypass, which is how a request
    // that skips the holding stage still gets completed.
    int Execute(CProcHead& request) override {
        request.SetFuncObjResult(GetChainPosition(), iprApplied);
        return GetDriver().PushCompletion(request.GetResult(), &request, true);
    }
    std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }
};

// device -> decoupler -> holding stage -> delivering stage, the delivering stage also the bypass; the
// completions go to the record instead of a worker.
class DecouplerDriver : public CDriver {
public:
    // The delivering stage is made first because the decoupler takes its address as the bypass.
    // The raw pointers are taken before the moves, which leave the unique_ptrs empty. Each
    // insertion names the stage to follow and then its own id, so the stages have to go in from
    // front to back.
    DecouplerDriver(DeviceBase& device, Record& record) : CDriver(device), m_record(record) {
        SetDeviceFuncObject(std::make_unique<NullDevice>(*this));
        auto delivering = std::make_unique<DeliveringStage>(*this);
        auto decoupler = std::make_unique<CDecouplerFunc>(*this, delivering.get());
        auto holding = std::make_unique<HoldingStage>(*this, record);
        this->decoupler = decoupler.get();
        this->holding = holding.get();
        InsertCustomFuncObject({std::move(decoupler), foiDevice, foiDecoupler});
        InsertCustomFuncObject({std::move(holding), foiDecoupler, foiFormatConvertInternal});
        InsertCustomFuncObject({std::move(delivering), foiFormatConvertInternal, foiBuffer});
        // Numbers the stages behind the device 0, 1 and 2, as the position constants at the top
        // expect.
        int16_t position = 0;
        for (CFuncObj* o = GetDeviceFuncObject()->GetSuccessor(); o; o = o->GetSuccessor())
            o->SetChainPosition(position++);
        CreateRecommendedLists();
        CreateDefRequest(GetSettingTemplate(), GetRequestTemplate());
        CreateSettingLists(4, -1);
        UpdateRequestArray();
    }
    // The decoupler's thread calls the PushCompletion override, which uses m_record. It must be
    // stopped here, while this class still exists: once this destructor is done, the call would no
    // longer reach the override.
    ~DecouplerDriver() override { ShutdownAllFuncObjects(); }

    int PushCompletion(int result, CProcHead* request, bool) override {
        m_record.Completed(request->GetRequestNr(), result);
        return 0;
    }
    // The written value takes effect through UpdateSystemSettings, and the last check confirms
    // that the driver has taken it over. A failed ASSERT leaves only this function, not the
    // calling test.
    void SetMode(int mode) {
        const int control = entryIn(GetSystemList(), seImageProcessingControl);
        Property(entryIn(control, kImageProcessingMode)).writeInt(mode, 0);
        ASSERT_EQ(UpdateSystemSettings(), 0);
        ASSERT_EQ(GetImageProcessingMode(), mode);
    }

    // Not owned: both objects belong to the chain and live as long as the driver.
    CDecouplerFunc* decoupler = nullptr;
    HoldingStage* holding = nullptr;

private:
    Record& m_record;
};

class DecouplerStage : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        enableDeviceLog(dataDir_);
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        Property(device_->GetEntry(dleUserControlledImageProcessingEnable)).writeInt(1, 0);
        Reopen();
    }
    void TearDown() override {
        // The driver refers to the device, so it goes first, and its destructor stops the worker
        // thread. The device follows before the store is taken down.
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }

    // A new driver with a new record.
    void Reopen() {
        // The old driver holds a reference to the old record and may still complete requests while
        // it shuts down. It has to be gone before the record is replaced.
        driver_.reset();
        record_ = std::make_unique<Record>();
        driver_ = std::make_unique<DecouplerDriver>(*device_, *record_);
        ASSERT_GE(driver_->GetRequestCount(), size_t(kRequests));
    }

    CProcHead& Request(int number) { return *driver_->GetRequest(size_t(number)); }

    // The first request is held by the successor while the others are queued behind it; then all go.
    void Burst(const std::set<int>& mustProcess = {}) {
        // The flag goes into each request's prepare record before the first one is queued, since
        // the decoupler's thread reads it from then on.
        for (int n = 0; n < kRequests; ++n)
            Request(n).GetPrepareRecord().intermediateBuffer = mustProcess.count(n) != 0;
        const size_t completions = record_->completed().size() + kRequests;
        record_->HoldAt(0);
        ASSERT_EQ(driver_->decoupler->Execute(Request(0)), 0);
        // From here on request 0 is out of the queue and the thread is stuck in the successor. The
        // next three are therefore all waiting when Release lets it continue, whatever the
        // scheduling. With request 1 flagged in kProcessLatestOnly, 1 is processed, 2 is skipped
        // because 3 is newer, and 3 is processed.
        record_->WaitUntilHeld();
        for (int n = 1; n < kRequests; ++n)
            ASSERT_EQ(driver_->decoupler->Execute(Request(n)), 0);
        record_->Release();
        record_->WaitForCompletions(completions);
    }

    // The statuses the stages reported for a request, as the application reads them: decoupler, successor,
    // last stage.
    std::vector<int> Published(int number) {
        Request(number).UpdateRequestProperties();
        std::vector<int> statuses;
        for (int16_t p : {kDecouplerPosition, kSuccessorPosition, kBufferPosition})
            statuses.push_back(publishedStatus(Request(number), p));
        return statuses;
    }

    // Declared before the driver, so that it is destroyed after it: the driver's stages write to
    // the record until they are shut down.
    std::unique_ptr<Record> record_;
    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<DecouplerDriver> driver_;
};

std::vector<std::pair<int, int>> inOrder(std::initializer_list<int> numbers, int result = rrOK) {
    std::vector<std::pair<int, int>> out;
    for (int n : numbers)
        out.push_back({n, result});
    return out;
}

// What was recorded after the first `from` entries.
template <class T>
std::vector<T> since(const std::vector<T>& all, size_t from) {
    return std::vector<T>(all.begin() + std::ptrdiff_t(from), all.end());
}

TEST_F(DecouplerStage, ProcessesWhatTheModeAndTheMustProcessFlagAsk) {
    const struct {
        const char* name;
        int mode;
        std::set<int> mustProcess;
        std::vector<int> processed;
    } cases[] = {
        {"every request in Default", kDefault, {}, {0, 1, 2, 3}},
        {"only the newest of the waiting ones", kProcessLatestOnly, {}, {0, 3}},
        {"a calibration image though newer ones wait", kProcessLatestOnly, {1}, {0, 1, 3}},
        {"every one that must be processed", kProcessLatestOnly, {1, 2}, {0, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver_->SetMode(c.mode);
        // All cases share one driver and one record, so the sizes are noted here and only what
        // came after them is compared.
        const size_t before = record_->completed().size();
        const size_t processedBefore = record_->processed().size();
        Burst(c.mustProcess);
        EXPECT_EQ(since(record_->processed(), processedBefore), c.processed);
        // Every request is delivered once, in the order it arrived, processed or not.
        EXPECT_EQ(since(record_->completed(), before), inOrder({0, 1, 2, 3}));
        for (int n = 0; n < kRequests; ++n) {
            const bool processed = std::count(c.processed.begin(), c.processed.end(), n) != 0;
            // A skipped request still passes the decoupler and the last stage, so only the middle
            // status differs.
            EXPECT_EQ(Published(n),
                      (std::vector<int>{iprApplied, processed ? iprApplied : iprSkipped, iprApplied}))
                << n;
        }
    }
}

TEST_F(DecouplerStage, ShutdownProcessesTheQueuedRequestsAndRefusesLaterOnes) {
    driver_->SetMode(kProcessLatestOnly);
    record_->HoldAt(0);
    ASSERT_EQ(driver_->decoupler->Execute(Request(0)), 0);
    record_->WaitUntilHeld();
    for (int n = 1; n < kRequests; ++n)
        ASSERT_EQ(driver_->decoupler->Execute(Request(n)), 0);
    // Shutdown waits for the worker, which is held in the successor, so it has to run on a thread
    // of its own.
    std::thread closing([&] { driver_->decoupler->Shutdown(); });
    // Release must not come before the shutdown has begun. Otherwise the worker could still drop
    // requests 1 and 2 under kProcessLatestOnly, while during a shutdown all the queued ones are
    // processed.
    while (driver_->decoupler->IsRunning())
        std::this_thread::yield();
    record_->Release();
    closing.join();

    EXPECT_EQ(record_->processed(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(record_->completed(), inOrder({0, 1, 2, 3}));
    Request(0).UpdateRequestProperties();
    // A refused request is reported by the return value and by its statuses alone. It is not
    // queued, and the completion count below stays at four.
    EXPECT_EQ(driver_->decoupler->Execute(Request(0)), EInternalError::errorCode);
    EXPECT_EQ(Published(0), (std::vector<int>{iprFailed, iprSkipped, iprSkipped}));
    EXPECT_EQ(record_->completed().size(), size_t(kRequests));
}

TEST_F(DecouplerStage, ARequestWhoseProcessingRaisesIsHandedBackOnceAndTheThreadGoesOn) {
    const struct {
        Throw raise;
        const char* text;
    } cases[] = {{Throw::Ekz, "the stage's store read failed"}, {Throw::Standard, "vector too long"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new driver for each case makes it possible to set throwAt before its first request,
        // and the record starts out empty.
        Reopen();
        DebugOutputCapture log;
        driver_->holding->throwAt = 1;
        driver_->holding->raise = c.raise;
        for (int n = 0; n < 3; ++n)
            ASSERT_EQ(driver_->decoupler->Execute(Request(n)), 0);
        // Request 1 completes with rrError although it never reached the last stage through its
        // successor. Request 2, completing with rrOK, shows that the thread outlived the
        // exception.
        record_->WaitForCompletions(3);
        // Nothing more arrives once the thread has ended.
        driver_->decoupler->Shutdown();
        EXPECT_EQ(record_->processed(), (std::vector<int>{0, 1, 2}));
        // A request handed back twice would add a fourth entry here, and the Shutdown above makes
        // sure that it could no longer arrive late.
        EXPECT_EQ(record_->completed(),
                  (std::vector<std::pair<int, int>>{{0, rrOK}, {1, rrError}, {2, rrOK}}));
        EXPECT_NE(log.text().find("kz::CDecouplerFunc::WorkerThread"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find(c.text), std::string::npos) << log.text();
    }
}

}  // namespace
}  // namespace kz::test
