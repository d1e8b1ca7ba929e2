/*
 * Exercises the way of a request through a driver: a free request is sent, handed to a test
 * device, completed through the worker thread, waited for in a result queue and unlocked. Calls go
 * through the driver's method list or straight to its methods, and the checks look at return
 * codes, request states, device counters and statistics. The device's mode decides whether a
 * request completes at once, is kept until the test pushes its completion, or is not taken. A
 * result can be fetched before its statistics are written, so tests call reset before they read
 * those values.
 */
#include "driver/CImageBuffer.h"
#include "driver/tests/RoadTestSupport.h"
#include "foundation/DebugOutput.h"
#include "platform/win32/Faults.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using Mode = RoadDevice::Mode;

// Valid request numbers are 0 to 3. The error table writes 4 out as the first invalid number, so a
// change here needs a change there.
constexpr int kRequestCount = 4;

class RoadTest : public RoadFixture {
protected:
    // Calls a method of "Methods" as an application does.
    int32_t call(TDriverMethod method, std::vector<int64_t> args) const {
        // The methods used here take integers only, so one record type is enough for all
        // arguments.
        std::vector<FeatInfoRecord> params;
        for (int64_t a : args)
            params.push_back({FEAT_TYPE_INT, 0, a});
        int32_t result = 0;
        // Two codes come back. The return value tells whether the call itself got through and must
        // be 0; the method's own answer, a request number or a negative error, arrives in result.
        EXPECT_EQ(FeatCallMethod(entryIn(driver_->GetMethodsList(), method),
                                 params.empty() ? nullptr : params.data(), int32_t(params.size()), &result,
                                 nullptr, kClient),
                  0);
        return result;
    }
    int32_t send(int control = 0) const { return call(dmImageRequestSingle, {control}); }
    int32_t waitFor(int queue = 0, int timeout_ms = kWaitLong_ms) const {
        // The method takes the time first and the queue second, the reverse of this helper's
        // parameters.
        return call(dmImageRequestWaitFor, {timeout_ms, queue});
    }
    int32_t unlock(int request) const { return call(dmImageRequestUnlock, {request}); }
    int32_t reset() const { return call(dmImageRequestReset, {0, 0}); }
    void writeControl(int position, int value, int control = 0) const {
        // The driver wants the control before the position; here the control comes last so that it
        // can default to 0.
        Property(driver_->controlEntry(control, position)).writeInt(value, 0);
    }
    // Sends, waits and gives back one request; returns its number.
    int roundTrip() const {
        // Works only while no other result is pending in queue 0, because the wait must return the
        // very request just sent.
        const int sent = send();
        EXPECT_GE(sent, 0);
        EXPECT_EQ(waitFor(), sent);
        EXPECT_EQ(unlock(sent), 0);
        return sent;
    }
    std::vector<int> states() const {
        std::vector<int> s;
        for (int i = 0; i < kRequestCount; ++i)
            s.push_back(driver_->requestState(i));
        return s;
    }
    // The parentheses matter: with braces this would be a list of two values, 4 and rsIdle,
    // instead of four idle states.
    const std::vector<int> allIdle_ = std::vector<int>(kRequestCount, rsIdle);
};

// A finished request is not yet a free one: the count stays at 4 - 1 = 3 while the result is ready
// and returns to 4 only with the unlock.
TEST_F(RoadTest, ARequestTravelsToItsResultQueueAndBack) {
    const int sent = send();
    ASSERT_EQ(sent, 0);
    ASSERT_EQ(waitFor(), 0);
    EXPECT_EQ(driver_->requestState(0), rsReady);
    EXPECT_EQ(driver_->requestResult(0), rrOK);
    EXPECT_EQ(driver_->GetFreeRequestCount(), size_t(kRequestCount - 1));
    EXPECT_EQ(device().executed, 1);
    EXPECT_EQ(unlock(0), 0);
    EXPECT_EQ(states(), allIdle_);
    EXPECT_EQ(driver_->GetFreeRequestCount(), size_t(kRequestCount));
}

TEST_F(RoadTest, FreeRequestsAreUsedInTheOrderTheyCameBack) {
    for (int i = 0; i < kRequestCount; ++i)
        ASSERT_EQ(send(), i);
    // Only success is checked, since the order of the results is not the subject here.
    for (int i = 0; i < kRequestCount; ++i)
        ASSERT_GE(waitFor(), 0);
    // This order tells the possible rules apart: first in, first out gives 2, 0, 3, 1, the lowest
    // number first would give 0, 1, 2, 3, and last in, first out 1, 3, 0, 2.
    for (int nr : {2, 0, 3, 1})
        ASSERT_EQ(unlock(nr), 0);
    std::vector<int> order;
    for (int i = 0; i < kRequestCount; ++i)
        order.push_back(send());
    EXPECT_EQ(order, (std::vector<int>{2, 0, 3, 1}));
}

// One failing call: what to do first, the call, its code and the text the store then holds.
struct ErrorCase {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    // May be null when the call fails on a fresh driver.
    std::function<void(RoadTest&, RoadTestDriver&)> before;
    TDriverMethod method;
    std::vector<int64_t> args;
    // The code the method itself returns, not the one of FeatCallMethod, which is 0 in these cases
    // too.
    int code;
    const char* text;
};

class RoadErrorTable : public RoadTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(RoadErrorTable, AnswersWithTheCodeAndTheText) {
    const ErrorCase& c = GetParam();
    // Calling an empty std::function would throw, so rows without a preparation are skipped here.
    if (c.before)
        c.before(*this, *driver_);
    EXPECT_EQ(call(c.method, c.args), c.code);
    EXPECT_EQ(Component::lastErrorText(), c.text);
    // A row may have armed a fault; it must not reach the next test. The checks above are EXPECTs
    // so that this line runs even when they fail.
    win32::clearFaults();
}

// ASSERT_EQ needs a function that returns void, and a failure leaves only this function, not the
// caller. A request of -1 takes the first free one, any other number that very request.
void configure(RoadTestDriver& driver, int request) {
    ASSERT_EQ(driver.ImageRequestConfigure(request), 0);
}

// Texts are compared in full. Errors raised while a send is set up carry the control's number in
// front and the code in brackets behind. Control 65536 has a row of its own because its low 16
// bits are zero: a lookup that kept only those would find control 0 and succeed. The wait with a
// timeout of 0 returns at once and leaves just the general text about the failed method.
INSTANTIATE_TEST_SUITE_P(
    Methods, RoadErrorTable,
    testing::Values(
        ErrorCase{
            "UnlockNegative", nullptr, dmImageRequestUnlock, {-1}, -2116, "Request number -1 is invalid"},
        ErrorCase{
            "UnlockBeyondTheCount", nullptr, dmImageRequestUnlock, {4}, -2116, "Request number 4 is invalid"},
        ErrorCase{"UnlockAnIdleRequest",
                  nullptr,
                  dmImageRequestUnlock,
                  {0},
                  -2115,
                  "requestNr 0 was already unlocked or is in use"},
        ErrorCase{
            "RequestToUseOutOfRange",
            [](RoadTest&, RoadTestDriver& d) { Property(d.controlEntry(0, rceRequestToUse)).writeInt(4, 0); },
            dmImageRequestSingle,
            {0},
            -2116,
            "RequestControl 0. An exception occurred: Request number 4 is invalid(-2116)"},
        ErrorCase{"RequestToUseInUse",
                  [](RoadTest&, RoadTestDriver& d) {
                      // Request 1 has to be taken before the control asks for it; otherwise the
                      // send would simply get it.
                      configure(d, 1);
                      Property(d.controlEntry(0, rceRequestToUse)).writeInt(1, 0);
                  },
                  dmImageRequestSingle,
                  {0},
                  -2137,
                  "RequestControl 0. An exception occurred: Request 1 is already in use(-2137)"},
        ErrorCase{"NoFreeRequest",
                  [](RoadTest&, RoadTestDriver& d) {
                      // Four calls with -1 reserve requests 0 to 3, so the send finds nothing
                      // left.
                      for (int i = 0; i < kRequestCount; ++i)
                          configure(d, -1);
                  },
                  dmImageRequestSingle,
                  {0},
                  -2118,
                  "There is currently no free request available"},
        ErrorCase{"NoSuchRequestControl",
                  nullptr,
                  dmImageRequestSingle,
                  {5},
                  -2021,
                  "RequestControl 5. An exception occurred: Invalid component handle 0xffffffff(-2021)"},
        ErrorCase{"RequestControlBeyondAListPosition",
                  nullptr,
                  dmImageRequestSingle,
                  {0x10000},
                  -2021,
                  "RequestControl 65536. An exception occurred: Invalid component handle 0xffffffff(-2021)"},
        ErrorCase{"ConfigureInUse",
                  [](RoadTest&, RoadTestDriver& d) { configure(d, 1); },
                  dmImageRequestConfigure,
                  {1},
                  -2137,
                  "Exception caught while processing request number 1: Request 1 is already in use(-2137)"},
        ErrorCase{"WaitTimesOutWithoutAText",
                  nullptr,
                  dmImageRequestWaitFor,
                  {0, 0},
                  -2119,
                  "Method 'ImageRequestWaitFor@iii' failed with -2119"},
        ErrorCase{"WaitOnTheQueueBeyondTheCount",
                  nullptr,
                  dmImageRequestWaitFor,
                  {0, 1},
                  -2144,
                  "Queue index 1 is invalid. There are 1 queues available for this operation"},
        ErrorCase{"WaitOnANegativeQueue",
                  nullptr,
                  dmImageRequestWaitFor,
                  {0, -1},
                  -2144,
                  "Queue index -1 is invalid. There are 1 queues available for this operation"},
        ErrorCase{"CountOfTheQueueBeyondTheCount",
                  nullptr,
                  dmImageRequestResultQueueElementCount,
                  {1},
                  -2144,
                  "Queue index 1 is invalid. There are 1 queues available for this operation"},
        ErrorCase{
            "ResetWithTheWorkerStopped",
            [](RoadTest&, RoadTestDriver& d) { d.StopWorkerThread(); },
            dmImageRequestReset,
            {0, 0},
            -2122,
            "The driver main worker thread is not running thus waiting for work to get done here does not "
            "make sense"},
        ErrorCase{"ResetWithoutItsEvent",
                  [](RoadTest&, RoadTestDriver&) { win32::failCall(win32::Fault::createEvent); },
                  dmImageRequestReset,
                  {0, 0},
                  -2124,
                  "The event to wait for the reset could not be created"},
        ErrorCase{"TwoParametersNeeded",
                  nullptr,
                  dmImageRequestReset,
                  {0},
                  -2113,
                  "Invalid parameter count(got: 1, need: 2)"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

// The same code, -2115, answers an unlock that comes too early, while the device has the request,
// and one that comes too late, when it is idle again.
TEST_F(RoadTest, UnlockingARequestOnItsWayLeavesItAlone) {
    device().mode = Mode::keep;
    ASSERT_EQ(send(), 0);
    // Blocks until the device holds the request, so the state checked below is settled. The
    // pointer is what the completion must be pushed with later.
    CProcHead* kept = device().waitForKept(1).front();
    EXPECT_EQ(unlock(0), -2115);
    // The refused unlock must not have moved the request to another state.
    EXPECT_EQ(driver_->requestState(0), rsCapturing);
    // The 0 only says that the completion was queued. The worker handles it on its own thread,
    // which is why a wait follows.
    ASSERT_EQ(driver_->PushCompletion(0, kept, true), 0);
    EXPECT_EQ(waitFor(), 0);
    EXPECT_EQ(unlock(0), 0);
    EXPECT_EQ(unlock(0), -2115) << "the second unlock";
}

// A configured request has left the free ones without being sent, so the next send gets number 1
// and not 0.
TEST_F(RoadTest, ConfigureReservesTheFirstFreeRequestUntilItIsUnlocked) {
    EXPECT_EQ(call(dmImageRequestConfigure, {-1}), 0);
    EXPECT_EQ(driver_->requestState(0), rsBeingConfigured);
    EXPECT_EQ(send(), 1);
    EXPECT_EQ(unlock(0), 0);
    EXPECT_EQ(driver_->requestState(0), rsIdle);
}

// The send ends without anything to wait for: the device is set up once, executes nothing, and the
// request is idle again when the call returns.
TEST_F(RoadTest, UpdateBufferLayoutModeDescribesTheImageAndQueuesNothing) {
    writeControl(rceMode, ircmUpdateBufferLayout);
    EXPECT_EQ(send(), 0);
    EXPECT_EQ(device().setups, 1);
    EXPECT_EQ(device().executed + device().executedDirect, 0);
    EXPECT_EQ(states(), allIdle_);
    EXPECT_EQ(driver_->GetFreeRequestCount(), size_t(kRequestCount));
    EXPECT_EQ(call(dmImageRequestResultQueueElementCount, {0}), 0);
    // The request is already free, so the layout is read from the driver's info list: first the
    // entry for the current layout, then its image, then width and height.
    const int layout = entryIn(driver_->GetInfoList(), dieCurrentRequestLayout);
    const int image = entryIn(layout, reImage);
    EXPECT_EQ(Property(entryIn(image, CImageBuffer::ibWidth)).readInt(0), RoadDevice::kLayoutWidth);
    EXPECT_EQ(Property(entryIn(image, CImageBuffer::ibHeight)).readInt(0), RoadDevice::kLayoutHeight);
}

// Trial mode changes only the device call that is used; the request still completes, is waited for
// and is unlocked as usual.
TEST_F(RoadTest, TrialModeGoesThroughExecuteDirect) {
    writeControl(rceMode, ircmTrial);
    roundTrip();
    EXPECT_EQ(device().executedDirect, 1);
    EXPECT_EQ(device().executed, 0);
}

// A Prepare that fails, whether by its result or by raising, gives the request back.
struct PrepareCase {
    const char* name;
    // If true, the device raises and code is only what the send must return; if false, code is
    // also what Prepare is told to return.
    bool raises;
    int code;
};

class PrepareFailure : public RoadTest, public testing::WithParamInterface<PrepareCase> {};

// The failure shows in the send itself, so no result is queued. The device hears once that the
// request will not be executed.
TEST_P(PrepareFailure, GivesTheRequestBack) {
    if (GetParam().raises) {
        device().prepareRaises = true;
    } else {
        device().prepareResult = GetParam().code;
    }
    EXPECT_EQ(send(), GetParam().code);
    EXPECT_EQ(states(), allIdle_);
    EXPECT_EQ(driver_->GetFreeRequestCount(), size_t(kRequestCount));
    EXPECT_EQ(device().notExecuted, 1);
    EXPECT_EQ(device().executed, 0);
    // Clears both switches whichever was used, so that the next request passes Prepare.
    device().prepareRaises = false;
    device().prepareResult = 0;
    // The free requests started as 0, 1, 2, 3. Number 0 was taken and put back at the end, which
    // leaves 1, 2, 3, 0.
    EXPECT_EQ(roundTrip(), 1) << "the request given back is the last in line";
}

INSTANTIATE_TEST_SUITE_P(Road, PrepareFailure,
                         testing::Values(PrepareCase{"Result", false, -2127},
                                         PrepareCase{"Raises", true, -2124}),
                         [](const testing::TestParamInfo<PrepareCase>& p) {
                             return std::string(p.param.name);
                         });

// A request that the device does not take comes back once with an error, and a reset does not wait for it.
class HandOverFailure : public RoadTest, public testing::WithParamInterface<Mode> {};

// The send succeeds, because the hand-over happens after it has returned a number. The failure is
// therefore reported through the result queue, with the request's result set to an error.
TEST_P(HandOverFailure, CompletesTheRequestWithAnError) {
    device().mode = GetParam();
    ASSERT_EQ(send(), 0);
    EXPECT_EQ(waitFor(), 0);
    EXPECT_EQ(driver_->requestResult(0), rrUnprocessibleRequest);
    // A timeout of 0 only looks whether a second result is there; -2119 means there is none.
    EXPECT_EQ(waitFor(0, 0), -2119) << "only once";
    EXPECT_EQ(unlock(0), 0);
    // Reset waits for requests in progress, so its return shows that the failed hand-over is no
    // longer counted as one. It also lets the error count below be read.
    EXPECT_EQ(reset(), 0);
    EXPECT_EQ(driver_->statistic(steErrorCount).readInt(0), 1);
    device().mode = Mode::completeAtOnce;
    // Request 0 went to the end of the free ones when it was unlocked, so number 1 is next.
    EXPECT_EQ(roundTrip(), 1);
}

INSTANTIATE_TEST_SUITE_P(Road, HandOverFailure, testing::Values(Mode::refuse, Mode::raise));

TEST_F(RoadTest, WithoutADeviceObjectARequestComesBackWithAnError) {
    // Declared before the driver that uses it, so it is destroyed after it.
    TestDevice other(hostList_, "VD000002");
    // This factory supplies no device object, so the worker has nothing to hand the request to.
    RequestTestDriver driver(other, [](CDriver&) { return nullptr; });
    // This driver is built by the test and not by the fixture, so its worker has to be started
    // here, or the wait below would get no result.
    driver.StartWorkerThread();
    const int sent = driver.ImageRequestSingle(0);
    ASSERT_EQ(sent, 0);
    EXPECT_EQ(driver.ImageRequestWaitFor(kWaitLong_ms, 0), 0);
    EXPECT_EQ(Property(entryIn(driver.GetRequest(0)->GetListHandle(), reResult)).readInt(0),
              rrUnprocessibleRequest);
    EXPECT_EQ(driver.ImageRequestUnlock(0), 0);
    // Returns at once with 0 if the failed request is no longer counted as in progress.
    EXPECT_EQ(driver.ImageRequestReset(0, 0), 0);
}

TEST_F(RoadTest, ResetWaitsForTheLastRequestInProgressAndAbandonsBlockedWaits) {
    device().mode = Mode::keep;
    ASSERT_EQ(send(), 0);
    ASSERT_EQ(send(), 1);
    // Both requests must be with the device before the reset starts. Those still queued would be
    // taken back by the reset itself, and it would have nothing to wait for.
    std::vector<CProcHead*> kept = device().waitForKept(2);
    auto blockedWait =
        std::async(std::launch::async, [this] { return driver_->ImageRequestWaitFor(kWaitLong_ms, 0); });
    // Gives the waiting thread time to block in its wait: a wake-up before that is not meant for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto resetCall = std::async(std::launch::async, [this] { return driver_->ImageRequestReset(0, 0); });
    // The completions may come only after the reset has told the device to abort; earlier ones
    // would test an ordinary completion.
    device().waitForAbort();
    ASSERT_EQ(driver_->PushCompletion(rrRequestAborted, kept[0], true), 0);
    // One of two completions has been delivered, so the reset must still be blocked after 50 ms.
    EXPECT_EQ(resetCall.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout)
        << "one request is still in progress";
    ASSERT_EQ(driver_->PushCompletion(rrRequestAborted, kept[1], true), 0);
    EXPECT_EQ(resetCall.get(), 0);
    // The wait was ended by the reset; running out of time would have given -2119.
    EXPECT_EQ(blockedWait.get(), -2135);
    EXPECT_EQ(states(), allIdle_);
    EXPECT_EQ(driver_->GetFreeRequestCount(), size_t(kRequestCount));
    EXPECT_EQ(reset(), 0);  // the statistics of the last completion are written after the abort ends
    // Aborted requests count as frames and as aborted ones, 2 each, but not as errors.
    EXPECT_EQ(driver_->statistic(steFrameCount).readInt(0), 2);
    EXPECT_EQ(driver_->statistic(steAbortedRequestsCount).readInt(0), 2);
    EXPECT_EQ(driver_->statistic(steErrorCount).readInt(0), 0) << "requests aborted by a reset are no errors";
    device().mode = Mode::completeAtOnce;
    // Requests 0 and 1 were put back behind 2 and 3, so 2 is the next in line.
    EXPECT_EQ(roundTrip(), 2) << "requests are accepted again";
}

TEST_F(RoadTest, ResetEmptiesTheRequestAndResultQueues) {
    // Set before the reset, so that the device takes no more requests afterwards and later sends
    // stay in the request queue.
    device().acceptRequests = false;
    ASSERT_EQ(reset(), 0);  // from here on the worker leaves the request queue alone
    // A completion of a request that is not in progress is reported and still delivered.
    DebugOutputCapture log;
    // Takes request 3 out of the free ones, so the sends below get 0 and 1 and nothing else uses
    // 3.
    configure(*driver_, 3);
    ASSERT_EQ(driver_->PushCompletion(0, driver_->GetRequest(3), true), 0);
    // The worker delivers on its own thread, so the test polls for up to 1000 times 5 ms, that is
    // 5 seconds.
    for (int i = 0; i < 1000 && driver_->ImageRequestResultQueueElementCount(0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(driver_->ImageRequestResultQueueElementCount(0), 1);
    EXPECT_NE(
        log.text().find("Internal error! The internal counter for requests being processed is 0 already"),
        std::string::npos);
    ASSERT_EQ(send(), 0);
    ASSERT_EQ(send(), 1);
    // One request in each place the reset must handle: 0 and 1 in the request queue, 2 free, 3 in
    // the result queue.
    EXPECT_EQ(states(), (std::vector<int>{rsWaiting, rsWaiting, rsIdle, rsReady}));
    EXPECT_EQ(reset(), 0);
    EXPECT_EQ(states(), allIdle_);
    EXPECT_EQ(driver_->GetFreeRequestCount(), size_t(kRequestCount));
    EXPECT_EQ(driver_->ImageRequestResultQueueElementCount(0), 0);
    // The two requests that were still waiting are reported to the device as not executed; request
    // 3, taken from the result queue, is not.
    EXPECT_EQ(device().notExecuted, 2);
    EXPECT_EQ(device().executed, 0);
}

TEST_F(RoadTest, TheWorkerStartsOnceAndStopsForGood) {
    // The fixture's worker is already running, so this second start must change nothing.
    driver_->StartWorkerThread();
    EXPECT_TRUE(driver_->IsWorkerThreadRunning());
    roundTrip();
    driver_->StopWorkerThread();
    // A second stop must return without harm as well.
    driver_->StopWorkerThread();
    EXPECT_FALSE(driver_->IsWorkerThreadRunning());
    driver_->StartWorkerThread();
    EXPECT_FALSE(driver_->IsWorkerThreadRunning()) << "its completion queue is closed";
    // With the completion queue closed, a late completion is turned down with a code of its own
    // instead of being queued for a worker that is gone.
    EXPECT_EQ(driver_->PushCompletion(0, driver_->GetRequest(0), true), CQueue<CRQItem>::pushClosed);
}

// A driver whose statistics hook raises: the worker goes on, and the tree lock is free again.
class RaisingHookDriver : public RoadTestDriver {
public:
    using RoadTestDriver::RoadTestDriver;
    // The worker calls the hook below, so it must be stopped while this part of the object still
    // exists; a base destructor would come too late for that.
    ~RaisingHookDriver() override { StopWorkerThread(); }
    void OnStatisticsReset(int, CProcHead* request, bool) override {
        // Raises only when a request is passed, so calls without one go through.
        if (request)
            throw std::runtime_error("statistics hook failed");
    }
};

// The hook raises at each completion. The second round trip works only if the worker survived the
// first one.
TEST_F(RoadTest, TheWorkerFinishesTheItemInHandWhateverRaises) {
    TestDevice other(hostList_, "VD000002");
    RaisingHookDriver driver(other);
    driver.StartWorkerThread();
    DebugOutputCapture log;
    for (int expected : {0, 1}) {
        ASSERT_EQ(driver.ImageRequestSingle(0), expected);
        ASSERT_EQ(driver.ImageRequestWaitFor(kWaitLong_ms, 0), expected);
        EXPECT_EQ(driver.ImageRequestUnlock(expected), 0);
    }
    // Succeeds only if the count of requests in progress went down in spite of the exception.
    EXPECT_EQ(driver.ImageRequestReset(0, 0), 0);
    EXPECT_NE(log.text().find("statistics hook failed"), std::string::npos);
    // A writer on this thread gets the tree lock: the worker gave it back.
    Property(driver.statistic(steLostImagesCount)).writeInt(0, 0);
    // Both frames are counted although the hook raised each time.
    EXPECT_EQ(driver.statistic(steFrameCount).readInt(0), 2);
}

TEST_F(RoadTest, ResetStatisticsClearsEveryValue) {
    roundTrip();
    ASSERT_EQ(reset(), 0);
    ASSERT_EQ(driver_->statistic(steFrameCount).readInt(0), 1);
    // Puts non-zero values in by hand, one per value type, so that clearing them can be seen.
    driver_->statistic(steLostImagesCount).writeInt(3, 0);
    driver_->statistic(steRetransmitCount).writeInt64(5, 0);
    driver_->statistic(steMissingDataAverage).writeDouble(2.5, 0);
    // Starts at -1 so that a method that stores no result fails the check for 0.
    int32_t result = -1;
    ASSERT_EQ(FeatCallMethod(entryIn(driver_->GetStatisticsList(), steResetStatistics), nullptr, 0, &result,
                             nullptr, kClient),
              0);
    EXPECT_EQ(result, 0);
    // The entries are grouped by type, because each has to be read with the function for its type.
    for (TStatisticsEntry e : {steFramesPerSecond, steBandwidthConsumed, steMissingDataAverage, steQueueTime,
                               steCaptureTime, steImageProcTime, steFormatConvertTime})
        EXPECT_EQ(driver_->statistic(e).readDouble(0), 0.0) << e;
    for (TStatisticsEntry e : {steFrameCount, steErrorCount, steTimedOutRequestsCount,
                               steAbortedRequestsCount, steLostImagesCount, steFramesIncompleteCount})
        EXPECT_EQ(driver_->statistic(e).readInt(0), 0) << e;
    EXPECT_EQ(driver_->statistic(steRetransmitCount).readInt64(0), 0);
    roundTrip();
    ASSERT_EQ(reset(), 0);
    // Clearing only the visible entries would not do: a counter kept inside the driver would write
    // 2 here.
    EXPECT_EQ(driver_->statistic(steFrameCount).readInt(0), 1) << "the driver's own counters start again";
}

TEST_F(RoadTest, TheFrameRateComesFromTheSecondCompletionAndFallsBackWhenIdle) {
    // Time stamps 40,000 µs apart make 1 / 0.04 s = 25 frames per second, the rate expected after
    // the second completion.
    device().timeStampStep_us = 40'000;
    roundTrip();
    ASSERT_EQ(reset(), 0);
    EXPECT_EQ(driver_->statistic(steFramesPerSecond).readDouble(0), 0.0)
        << "the first completion after opening only takes a candidate";
    roundTrip();
    ASSERT_EQ(reset(), 0);
    EXPECT_NEAR(driver_->statistic(steFramesPerSecond).readDouble(0), 25.0, 1e-9);
    // The worker clears the rate once it has been idle and ten periods have passed on the estimator's clock.
    for (int i = 0; i < 1000 && driver_->statistic(steFramesPerSecond).readDouble(0) != 0.0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Ten periods of 40 ms are 400 ms, and the loop above allows up to 1000 times 10 ms, so a rate
    // still standing here was not cleared. The bandwidth must fall to zero with it.
    EXPECT_EQ(driver_->statistic(steFramesPerSecond).readDouble(0), 0.0);
    EXPECT_EQ(driver_->statistic(steBandwidthConsumed).readDouble(0), 0.0);
}

}  // namespace
}  // namespace kz::test
