/*
 * Runs AcquisitionThreads against a fake client that records what is done to each request. A test
 * sets the client's pacing and its failing or blocking request numbers, enqueues requests and
 * waits until enough of them have come back. RenderRequest can be held open, which lets a test
 * abort at a known moment. The client's settings are plain fields read by the worker threads, so
 * each test sets them before its first Enqueue.
 */
#include "virtualdevice/AcquisitionThreads.h"

#include "foundation/Exceptions.h"
#include "foundation/StopWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace kz {
namespace {

// Stored in FakeRequest::result, which starts at -1. That is none of these values, so a request no
// callback has touched fails every comparison with them.
enum Result { rOK = 0, rTimeout = 1, rError = 2, rAborted = 3 };

struct FakeRequest {
    int number = 0;
    int result = -1;
    bool rendered = false;
    bool abortBuffer = false;
    bool released = false;
};

// Records what the threads do; a request handed back is one the fixture can wait for.
class FakeClient : public AcquisitionThreads<FakeRequest>::Client {
public:
    // The result becomes rOK before either throw, so an rError seen later can only come from
    // SetError. The rendered flag is set after the throws and before the block, so a request held
    // here already counts as rendered.
    void RenderRequest(FakeRequest& r) override {
        r.result = rOK;
        if (r.number == throwOnRender)
            throw std::runtime_error("no buffer available");
        if (r.number == ekzOnRender)
            throw EImageLayout("Unexpected pixel format(ibpfMono8)");
        r.rendered = true;
        ++renderCount;
        if (r.number == blockOn) {
            blocked = true;
            while (!release)
                sleepMs(1);
        }
    }
    FramePacing PacingOf(FakeRequest& r) override { return r.number == quickRequest ? quickPacing : pacing; }
    void SetAborted(FakeRequest& r) override {
        r.result = rAborted;
        if (onAborted)
            onAborted(r);
    }
    void InstallAbortedBuffer(FakeRequest& r) override { r.abortBuffer = true; }
    // A throw leaves before handBack, so the request enters the order list only if HandBackFailed
    // follows. A timeout overwrites the earlier result; pacing with a timeout of 0 never does,
    // which lets rAborted survive this step.
    void CompleteRequest(FakeRequest& r) override {
        if (r.number == throwOnComplete)
            throw std::runtime_error("layout error");
        if (PacingOf(r).timesOut())
            r.result = rTimeout;
        handBack(r);
    }
    void ReleaseRequestBuffer(FakeRequest& r) override { r.released = true; }
    void HandBackFailed(FakeRequest& r) override { handBack(r); }
    void SetError(FakeRequest& r, const char*, const std::string&) override { r.result = rError; }
    void Log(const std::string&) override { ++logged; }

    void handBack(FakeRequest& r) {
        // The worker threads append while the test thread polls the size, so both take the mutex.
        std::lock_guard lock(mutex);
        order.push_back(r.number);
    }
    size_t handedBack() {
        std::lock_guard lock(mutex);
        return order.size();
    }
    // Polls for up to 10000 sleeps of 1 ms, roughly ten seconds, so a lost request fails the test
    // instead of hanging it. The count is read once more at the end.
    bool waitFor(size_t count) {
        for (int i = 0; i < 10000 && handedBack() < count; ++i)
            sleepMs(1);
        return handedBack() >= count;
    }

    FramePacing pacing;
    std::function<void(FakeRequest&)> onAborted;  // runs on the generator thread
    int quickRequest = -1;                        // the one request paced by quickPacing
    FramePacing quickPacing{1000, 0};
    int throwOnRender = -1, ekzOnRender = -1, throwOnComplete = -1, blockOn = -1;
    std::atomic<bool> blocked{false}, release{false};
    std::atomic<int> renderCount{0}, logged{0};
    std::mutex mutex;
    std::vector<int> order;
};

TEST(FramePacing, WaitAndTimeOut) {
    // The wait is the delay in whole milliseconds, cut to the timeout unless that is 0, which
    // means no limit. So 999 us gives 0 ms, and 50000 us with a 10 ms timeout waits 10 ms and
    // times out. A delay equal to the timeout does not time out, and a negative delay waits 0 ms.
    struct Case {
        int delay_us, timeout_ms;
        unsigned wait;
        bool timesOut;
    } cases[] = {
        {0, 0, 0, false},       {999, 0, 0, false},     {20000, 0, 20, false}, {50000, 10, 10, true},
        {50000, 50, 50, false}, {50000, 80, 50, false}, {-5, 3, 0, false},
    };
    for (const Case& c : cases) {
        const FramePacing p{c.delay_us, c.timeout_ms};
        EXPECT_EQ(p.frameWait_ms(), c.wait) << c.delay_us << " " << c.timeout_ms;
        EXPECT_EQ(p.timesOut(), c.timesOut) << c.delay_us << " " << c.timeout_ms;
    }
}

struct Threads : ::testing::Test {
    FakeClient client;
    std::vector<FakeRequest> requests = std::vector<FakeRequest>(6);
    // Declared last so that it is destroyed first, before the client and the requests it refers
    // to.
    AcquisitionThreads<FakeRequest> threads{client};

    void SetUp() override {
        for (size_t i = 0; i < requests.size(); ++i)
            requests[i].number = int(i);
        threads.Start();
    }
};

TEST_F(Threads, RequestsComeBackInOrderAfterTheirFrames) {
    client.pacing = {2000, 0};
    for (FakeRequest& r : requests)
        ASSERT_TRUE(threads.Enqueue(r));
    ASSERT_TRUE(client.waitFor(requests.size()));
    // The list is read without the mutex: all six requests are back by now and nothing else is
    // queued that could append to it.
    EXPECT_EQ(client.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (const FakeRequest& r : requests)
        EXPECT_EQ(r.result, rOK);
}

TEST_F(Threads, AShortTimeoutHandsBackTimeout) {
    // The frame would take 50 ms, so the 10 ms timeout ends the wait first.
    client.pacing = {50000, 10};
    ASSERT_TRUE(threads.Enqueue(requests[0]));
    ASSERT_TRUE(client.waitFor(1));
    EXPECT_EQ(requests[0].result, rTimeout);
}

TEST_F(Threads, AFailingRequestGetsAnErrorAndIsStillHandedBack) {
    // Covers a standard exception and an EImageLayout while rendering, and a standard exception
    // while completing. Request 4 must still come back as rOK, which shows that the threads
    // outlive all three.
    client.throwOnRender = 1;
    client.ekzOnRender = 2;
    client.throwOnComplete = 3;
    for (FakeRequest& r : requests)
        ASSERT_TRUE(threads.Enqueue(r));
    ASSERT_TRUE(client.waitFor(requests.size()));
    EXPECT_EQ(client.order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(requests[1].result, rError);
    EXPECT_EQ(requests[2].result, rError);
    EXPECT_EQ(requests[3].result, rError);
    EXPECT_EQ(requests[4].result, rOK);
}

TEST_F(Threads, AbortHandsBackTheRequestInHandAndEveryQueuedOne) {
    client.pacing = {10000000, 0};  // a frame wait far longer than the test
    client.blockOn = 0;
    for (FakeRequest& r : requests)
        ASSERT_TRUE(threads.Enqueue(r));
    // Once blocked is set, the generator is inside RenderRequest with request 0 and the other five
    // are still queued.
    while (!client.blocked)
        sleepMs(1);
    // Abort has to return while the generator is still held in RenderRequest. If it waited for
    // that thread, release would never be set and the test would hang.
    threads.Abort();
    client.release = true;
    ASSERT_TRUE(client.waitFor(requests.size()));
    // Request 0 was rendered before the abort, so it keeps its picture and gets no abort buffer.
    // The others never reached RenderRequest and get one instead.
    EXPECT_TRUE(requests[0].rendered);
    EXPECT_FALSE(requests[0].abortBuffer);
    for (const FakeRequest& r : requests)
        EXPECT_EQ(r.result, rAborted);
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_FALSE(requests[i].rendered);
        EXPECT_TRUE(requests[i].abortBuffer);
    }
}

// The abort that hands the last old request back lets the driver send the next one while the generator is
// still draining its queue: that one is served, not aborted with the others.
TEST_F(Threads, ARequestSentWhileAnAbortDrainsIsServed) {
    client.pacing = {10000000, 0};
    // Request 3 waits 1 ms. With the common pacing it would need ten seconds, about as long as
    // waitFor is prepared to wait.
    client.quickRequest = 3;
    client.blockOn = 0;
    // Request 3 is enqueued from inside SetAborted of request 2, the last old one, so Enqueue must
    // work when called from a client callback on the generator thread. Request 2 is not handed
    // back yet at that point but must still come before 3.
    client.onAborted = [this](FakeRequest& r) {
        if (r.number != 2)
            return;

        ASSERT_TRUE(threads.Enqueue(requests[3]));
    };
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(threads.Enqueue(requests[size_t(i)]));
    while (!client.blocked)
        sleepMs(1);
    threads.Abort();
    client.release = true;
    ASSERT_TRUE(client.waitFor(4));
    EXPECT_EQ(client.order, (std::vector<int>{0, 1, 2, 3}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(requests[size_t(i)].result, rAborted) << i;
    EXPECT_EQ(requests[3].result, rOK);
    EXPECT_TRUE(requests[3].rendered);
    EXPECT_FALSE(requests[3].abortBuffer);
}

TEST_F(Threads, AbortWithNothingQueuedChangesNothing) {
    client.pacing = {30000, 0};
    // An abort that finds nothing to do must not stay pending, or it would hit the request sent
    // next.
    threads.Abort();
    ASSERT_TRUE(threads.Enqueue(requests[0]));
    ASSERT_TRUE(client.waitFor(1));
    EXPECT_EQ(requests[0].result, rOK);
}

TEST_F(Threads, ShutdownFinishesWhatIsQueuedAndRefusesMore) {
    client.pacing = {1000, 0};
    for (FakeRequest& r : requests)
        ASSERT_TRUE(threads.Enqueue(r));
    // The results are read straight afterwards without waitFor, so Shutdown may return only when
    // every queued request is finished.
    threads.Shutdown();
    for (const FakeRequest& r : requests)
        EXPECT_TRUE(r.result == rOK);
    // Taken after Shutdown, so the difference of one belongs to the refused Enqueue alone.
    const int logged = client.logged;
    FakeRequest late;
    EXPECT_FALSE(threads.Enqueue(late));
    EXPECT_EQ(client.logged, logged + 1);
}

}  // namespace
}  // namespace kz
