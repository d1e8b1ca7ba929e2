/*
 * Queues capture blocks both as reads and as control calls and checks how they end: refused,
 * flagged, timed out or cancelled. The typed suites run each test once per driver type in
 * CaptureDrivers, so the drivers have to behave alike. Refusals are provoked by damaged layouts
 * and injected faults, and timing is checked on a frozen clock that the tests advance by hand. The
 * last test unloads the driver with a request still pending and looks for leftovers.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include "GigEVision/NDIS6FilterDriver/tests/CaptureDrivers.h"

namespace netgrabtest {
namespace {

// At this rate 5 * kMs is 50,000 ticks, or 5 ms.
constexpr std::int64_t kMs = 10'000;  // performance-counter ticks

// One handle with a channel on the first adapter.
template <class Rig>
struct Client {
    // Declared before the file because the file is opened from it; members are destroyed in
    // reverse, so the file closes while the rig still exists.
    Rig rig{2};
    win32::DeviceFile f = rig.open();
    Client() { EXPECT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status); }
};

template <class Rig>
class BlockRequests : public ::testing::Test {};
TYPED_TEST_SUITE(BlockRequests, CaptureDrivers, DriverName);

// Unchanged means the control buffer comes back byte for byte as sent. Flags means the block was
// finished with error flags and statistics written into it.
enum class Outcome { Unchanged, Flags };
// One way to spoil a valid layout, applied by shape just before the block is queued, and the
// result expected of a read. flags counts only for Outcome::Flags.
struct MatrixRow {
    const char* name;
    void (*shape)(BlockLayout& layout, std::vector<std::uint8_t>& payload);
    Outcome outcome;
    std::uint32_t flags;
};

// Maps a page and unmaps it at once, which gives a plausible address with nothing behind it. A
// later mapping could take the place again, so the address is fetched when the row runs and not
// when the table is built.
std::uint64_t unmappedAddress() {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* p = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ::munmap(p, static_cast<std::size_t>(page));
    return reinterpret_cast<std::uintptr_t>(p);
}

// Rows whose control buffer is itself malformed expect no change, since there is no trustworthy
// place to write a result. Rows with a sound control buffer but a bad payload expect flags. The
// lengths sit on the edge: the flags occupy bytes 76 to 79, so a control length of 79 cuts the
// header one byte short.
const MatrixRow kMatrix[] = {
    {"control shorter than its header", [](BlockLayout& l, auto&) { l.controlLength = 79; }, Outcome::Unchanged, 0},
    {"wrong magic", [](BlockLayout& l, auto&) { l.magic = 0x4B5A600F; }, Outcome::Unchanged, 0},
    {"leader below the header size", [](BlockLayout& l, auto&) { l.headerSize = 96; l.leaderOffset = 88; },
     Outcome::Unchanged, 0},
    {"leader beyond the control buffer", [](BlockLayout& l, auto&) { l.leaderSize = l.controlLength; },
     Outcome::Unchanged, 0},
    {"trailer beyond the control buffer", [](BlockLayout& l, auto&) { l.trailerSize = 0xFFFFFFFF; },
     Outcome::Unchanged, 0},
    {"packet status beyond the control buffer", [](BlockLayout& l, auto&) { l.statusOffset = 0xFFFFFFF0; },
     Outcome::Unchanged, 0},
    {"block statistics would land outside",
     [](BlockLayout& l, auto&) {
         l.trailerSize = 16;
         // The statistics begin 8192 bytes into the trailer. This offset leaves 8319 - 8192 = 127
         // bytes there, one fewer than the 128 that expectFlags reads from their first field.
         l.trailerOffset = l.controlLength - 8319;
     },
     Outcome::Unchanged, 0},
    {"payload address 0", [](BlockLayout& l, auto&) { l.payloadAddress = 0; }, Outcome::Flags, 0x80200000},
    {"payload size 0", [](BlockLayout& l, auto&) { l.payloadSize = 0; }, Outcome::Flags, 0x80200000},
    {"payload size 2^32", [](BlockLayout& l, auto&) { l.payloadSize = 0x100000000ull; }, Outcome::Flags, 0x80200000},
    {"unmapped payload",
     [](BlockLayout& l, auto&) {
         l.payloadAddress = unmappedAddress();
         l.payloadSize = 64;
     },
     Outcome::Flags, 0x80002000},
};

// Checks a block that was refused after its control buffer had been accepted: the flags are set,
// the block's own figures are zero and the statistics are filled in.
void expectFlags(const std::vector<std::uint8_t>& control, const BlockLayout& layout, std::uint32_t flags) {
    EXPECT_EQ(flags, get32(&control[76]));
    EXPECT_EQ(0u, get64(&control[52]));
    EXPECT_EQ(0u, get32(&control[68]));
    EXPECT_EQ(0u, get32(&control[72]));
    EXPECT_EQ(7u, get32(&control[60]));  // resend commands count on from the client's value
    EXPECT_EQ(128u, get32(&control[layout.trailerOffset + 8192]));  // block statistics written at completion
    // No packet was received, so the whole packet status area has to be zero. The ASSERT leaves
    // just this helper at the first wrong byte, which avoids a message for each one.
    for (std::uint32_t i = 0; i < layout.statusSize; ++i) ASSERT_EQ(0, control[layout.statusOffset + i]);
}

TYPED_TEST(BlockRequests, EveryRefusalByReadAndByControl) {
    Client<TypeParam> c;
    // One client serves all rows, so a refusal that left the channel in a bad state would make the
    // following rows fail.
    for (const MatrixRow& row : kMatrix) {
        for (bool byRead : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (byRead ? " (read)" : " (control)"));
            std::vector<std::uint8_t> payload(4096);
            BlockLayout layout = layoutFor(payload);
            row.shape(layout, payload);
            const std::vector<std::uint8_t> sent = controlBuffer(layout);
            // The counters run on from row to row, so the test compares differences and not
            // absolute values.
            const RequestCounts before = requestCounts(c.f);
            auto block = queueBlock(c.f, sent, byRead);
            ASSERT_TRUE(block->overlapped.wait(5000));
            EXPECT_EQ(STATUS_UNSUCCESSFUL, block->overlapped.status());
            EXPECT_EQ(0u, block->overlapped.information());
            // A control call has separate input and output. On an error nothing is copied back, so
            // the output keeps its 0xEE filling and the flags cannot be seen. A read works in the
            // caller's buffer itself, where they can.
            if (!byRead) {
                EXPECT_EQ(std::vector<std::uint8_t>(sent.size(), 0xEE), block->output);  // errors return nothing
                EXPECT_EQ(sent, block->control);
            } else if (row.outcome == Outcome::Unchanged) {
                EXPECT_EQ(sent, block->control);
            } else {
                expectFlags(block->control, layout, row.flags);
            }
            const RequestCounts after = requestCounts(c.f);
            // A refused request counts as received and as unsuccessful, but it may not stay held
            // or leave a timer running.
            EXPECT_EQ(before.received + 1, after.received);
            EXPECT_EQ(before.unsuccessful + 1, after.unsuccessful);
            EXPECT_EQ(0u, after.held);
            EXPECT_EQ(0u, kk::activeTimers());
        }
    }
}

TYPED_TEST(BlockRequests, ProbeAndMapFaultsAndADetachedAdapterAreFlagged) {
    Client<TypeParam> c;
    struct Row {
        const char* name;
        kk::FaultPoint point;
        unsigned nthByRead, nthByControl;
        std::uint32_t flags;
    } rows[] = {
        {"probe", kk::FaultPoint::ProbeAndLock, 2, 1, 0x80002000},  // a read's own buffer is probed first
        {"map", kk::FaultPoint::MdlSystemMapping, 2, 1, 0x80002000},
    };
    for (const Row& row : rows) {
        for (bool byRead : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (byRead ? " (read)" : " (control)"));
            std::vector<std::uint8_t> payload(4096);
            const BlockLayout layout = layoutFor(payload);
            // The fault has to hit the payload. A read probes and maps its own buffer first, so
            // its payload is the second use of the fault point; for a control call it is the
            // first.
            kk::injectFault(row.point, byRead ? row.nthByRead : row.nthByControl, kk::STATUS_ACCESS_VIOLATION);
            auto block = queueBlock(c.f, controlBuffer(layout), byRead);
            ASSERT_TRUE(block->overlapped.wait(5000));
            EXPECT_EQ(STATUS_UNSUCCESSFUL, block->overlapped.status());
            if (byRead) expectFlags(block->control, layout, row.flags);
            // Removed before the next pass, so a fault that was not used up cannot strike a later
            // request.
            kk::clearFaults();
        }
    }
    EXPECT_EQ(0u, kk::outstandingMdls());
    // Takes the adapter away while the channel stays open. The block is now refused for another
    // reason, which shows as 0x80004000 in place of the 0x80002000 of the faults above.
    c.rig.release(0);
    std::vector<std::uint8_t> payload(4096);
    const BlockLayout layout = layoutFor(payload);
    auto block = queueBlock(c.f, controlBuffer(layout), true);
    ASSERT_TRUE(block->overlapped.wait(5000));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, block->overlapped.status());
    expectFlags(block->control, layout, 0x80004000);
    EXPECT_EQ(0u, kk::outstandingMdls());
}

TYPED_TEST(BlockRequests, NoControlBufferOrAShortOutput) {
    Client<TypeParam> c;
    // A read without buffer, and one whose buffer cannot be mapped.
    win32::Overlapped empty;
    std::uint32_t got = 0;
    std::uint8_t none = 0;
    // A read of length 0 brings no buffer at all, so there is nowhere to put flags and the status
    // alone reports the failure.
    c.f.read(&none, 0, &got, &empty);
    ASSERT_TRUE(empty.wait(5000));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, empty.status());
    std::vector<std::uint8_t> payload(64);
    const BlockLayout layout = layoutFor(payload);
    // Here the first mapping fails, which is the read's own control buffer and not the payload;
    // the buffer must come back unchanged.
    kk::injectFault(kk::FaultPoint::MdlSystemMapping, 1, 0);
    auto unmapped = queueBlock(c.f, controlBuffer(layout), true);
    ASSERT_TRUE(unmapped->overlapped.wait(5000));
    EXPECT_EQ(STATUS_INSUFFICIENT_RESOURCES, unmapped->overlapped.status());
    EXPECT_EQ(controlBuffer(layout), unmapped->control);
    const RequestCounts before = requestCounts(c.f);
    // One byte less than the control length is too short. The answer carries the length needed,
    // and the refusal comes before the request is counted, so both counters stay equal.
    auto shortOutput = queueBlock(c.f, controlBuffer(layout), false, layout.controlLength - 1);
    ASSERT_TRUE(shortOutput->overlapped.wait(5000));
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, shortOutput->overlapped.status());
    EXPECT_EQ(layout.controlLength, shortOutput->overlapped.information());
    const RequestCounts after = requestCounts(c.f);
    EXPECT_EQ(before.received, after.received);
    EXPECT_EQ(before.unsuccessful, after.unsuccessful);
}

// ---- on the manual clock ----
template <class Rig>
class CaptureClock : public ::testing::Test {
protected:
    // The test framework calls this after the members are built, so the driver is loaded and the
    // channel open before the clock stops.
    void SetUp() override { kk::freezeClock(); }
    Client<Rig> c;
    std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(4096);
    // Queues a block of the given time-out in milliseconds and expects it to pend, so the tests
    // below begin with a request the driver really holds.
    std::unique_ptr<PendingBlock> queue(std::int32_t timeout, bool byRead = false) {
        auto p = queueBlock(c.f, controlBuffer(layoutFor(payload, timeout)), byRead);
        EXPECT_EQ(win32::error::ioPending, p->error);
        return p;
    }
};
TYPED_TEST_SUITE(CaptureClock, CaptureDrivers, DriverName);

TYPED_TEST(CaptureClock, ATimeOutEndsAtTheTickAfterItsWholeMillisecondsWithTheControlLength) {
    auto five = this->queue(5);
    // After exactly 5 ms the request is still open; the tick at 6 ms ends it. A time-out of n
    // whole milliseconds therefore ends at n + 1.
    kk::advanceClock(5 * kMs);
    EXPECT_FALSE(five->overlapped.completed());
    kk::advanceClock(1 * kMs);
    ASSERT_TRUE(five->overlapped.completed());
    EXPECT_EQ(STATUS_TIMEOUT, five->overlapped.status());
    EXPECT_EQ(five->control.size(), five->overlapped.information());
    // Unlike a refusal, a time-out returns the control buffer: the output holds the flags and the
    // magic, and the information is its full length.
    EXPECT_EQ(0x80100000u, get32(&five->output[76]));
    EXPECT_EQ(0x4B5A600Eu, get32(&five->output[0]));
    // A negative time-out ends at the first tick; 0 never.
    auto negative = this->queue(-1);
    kk::advanceClock(1 * kMs);
    ASSERT_TRUE(negative->overlapped.completed());
    EXPECT_EQ(STATUS_TIMEOUT, negative->overlapped.status());
    auto never = this->queue(0, true);
    kk::advanceClock(5000 * kMs);
    EXPECT_FALSE(never->overlapped.completed());
    this->c.f.cancelIoEx(&never->overlapped);
    // The request is active, so the cancel only takes effect at the next tick.
    kk::advanceClock(1 * kMs);
    ASSERT_TRUE(never->overlapped.completed());
    EXPECT_EQ(STATUS_CANCELLED, never->overlapped.status());
    EXPECT_EQ(0u, never->overlapped.information());
}

TYPED_TEST(CaptureClock, ASecondRequestBecomesActiveInTheCallThatCompletesTheFirst) {
    auto first = this->queue(3);
    kk::advanceClock(2 * kMs);
    auto second = this->queue(3);
    kk::advanceClock(2 * kMs);  // the first ends at 4 ms; the second starts its 3 ms then
    ASSERT_TRUE(first->overlapped.completed());
    EXPECT_FALSE(second->overlapped.completed());
    // The second became active at 4 ms, so at 7 ms its 3 ms have just passed. It ends one tick
    // later, at 8 ms, and not at 6 ms as it would if its time ran from being queued.
    kk::advanceClock(3 * kMs);
    EXPECT_FALSE(second->overlapped.completed());
    kk::advanceClock(1 * kMs);
    ASSERT_TRUE(second->overlapped.completed());
    EXPECT_EQ(STATUS_TIMEOUT, second->overlapped.status());
}

TYPED_TEST(CaptureClock, CancellingAWaitingRequestEndsItAtOnceAndCountsItOnce) {
    // The first request queued becomes active and the second waits behind it; the two are
    // cancelled in different ways.
    auto active = this->queue(0);
    auto waiting = this->queue(0);
    this->c.f.cancelIoEx(&waiting->overlapped);
    ASSERT_TRUE(waiting->overlapped.completed());
    EXPECT_EQ(STATUS_CANCELLED, waiting->overlapped.status());
    EXPECT_EQ(0u, waiting->overlapped.information());
    EXPECT_EQ(std::vector<std::uint8_t>(waiting->control.size(), 0xEE), waiting->output);
    RequestCounts counts = requestCounts(this->c.f);
    EXPECT_EQ(1u, counts.cancelled);
    EXPECT_EQ(1u, counts.held);
    // The active one is cancelled only at the next tick.
    this->c.f.cancelIoEx(&active->overlapped);
    EXPECT_FALSE(active->overlapped.completed());
    kk::advanceClock(1 * kMs);
    ASSERT_TRUE(active->overlapped.completed());
    EXPECT_EQ(STATUS_CANCELLED, active->overlapped.status());
    counts = requestCounts(this->c.f);
    EXPECT_EQ(2u, counts.cancelled);
    EXPECT_EQ(0u, counts.held);
}

TYPED_TEST(CaptureClock, CancelAllEndsEveryRequestOfTheSlotAndTheCountsFollow) {
    auto a = this->queue(0), b = this->queue(0), d = this->queue(0, true);
    EXPECT_EQ(3u, requestCounts(this->c.f).held);
    // The clock is not advanced here: in contrast to cancelling a single active request, this call
    // ends the active one and the waiting ones before it returns.
    EXPECT_EQ(STATUS_SUCCESS, callNoInput(this->c.f, CancelAllRequests, 0).status);
    for (auto* p : {a.get(), b.get(), d.get()}) {
        ASSERT_TRUE(p->overlapped.completed());
        EXPECT_EQ(STATUS_CANCELLED, p->overlapped.status());
    }
    const RequestCounts counts = requestCounts(this->c.f);
    EXPECT_EQ(3u, counts.received);
    EXPECT_EQ(3u, counts.pended);
    EXPECT_EQ(3u, counts.cancelled);
    EXPECT_EQ(0u, counts.held);
    EXPECT_EQ(3u, counts.highest);
    EXPECT_EQ(0u, counts.lowest);
    EXPECT_EQ(1u, counts.left);
}

TYPED_TEST(CaptureClock, TheTimerRunsExactlyWhileRequestsAreHeld) {
    // The finer resolution is requested once when the driver loads, independent of requests, while
    // the timer itself starts with the first held request.
    EXPECT_EQ(std::vector<std::uint32_t>{10000}, kk::timerResolutionRequests());
    EXPECT_EQ(0u, kk::activeTimers());
    auto a = this->queue(2);
    auto b = this->queue(2);
    // Two held requests share one timer.
    EXPECT_EQ(1u, kk::activeTimers());
    const std::uint32_t start = timerTicks(this->c.f);
    kk::advanceClock(10 * kMs);
    ASSERT_TRUE(b->overlapped.completed());
    EXPECT_EQ(0u, kk::activeTimers());
    const std::uint32_t ticks = timerTicks(this->c.f) - start;
    EXPECT_EQ(6u, ticks);  // a ends at 3 ms, b (started then) at 6 ms
    // With nothing held the timer has stopped, so another 10 ms add no tick.
    kk::advanceClock(10 * kMs);
    EXPECT_EQ(start + ticks, timerTicks(this->c.f));
}

TYPED_TEST(CaptureClock, CleanupTakesOnlyTheFilesWaitingRequestsAndTheSlotGoesAfterTheActiveOne) {
    win32::DeviceFile other = this->c.rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(other, this->c.rig.miniportName(0)).status);  // slot 1
    // Active on the second slot, so the test can show that closing the first file leaves requests
    // of another file alone.
    auto othersActive = queueBlock(other, controlBuffer(layoutFor(this->payload, 0)));
    auto active = this->queue(10);
    auto waiting = this->queue(10, true);
    win32::DeviceFile watcher = this->c.rig.open();
    // A third file that outlives the first and can still ask whether its channel is open.
    ASSERT_EQ(STATUS_SUCCESS, openChannel(watcher, this->c.rig.miniportName(0), OpenAdapter).status);
    this->c.f.close();
    ASSERT_TRUE(waiting->overlapped.completed());
    EXPECT_EQ(STATUS_CANCELLED, waiting->overlapped.status());
    EXPECT_FALSE(active->overlapped.completed());
    EXPECT_FALSE(othersActive->overlapped.completed());
    EXPECT_EQ(1u, get32Of(watcher, IsChannelOpen));  // close waits for the active request
    // The 10 ms time-out ends at 11 ms. The close did not shorten it, and so the status is a
    // time-out and not a cancellation.
    kk::advanceClock(11 * kMs);
    ASSERT_TRUE(active->overlapped.completed());
    EXPECT_EQ(STATUS_TIMEOUT, active->overlapped.status());
    // The end of the close is done in deferred work, which has to run before the slot reads as
    // closed.
    kk::flushIoWork();
    EXPECT_EQ(0u, get32Of(watcher, IsChannelOpen));
    EXPECT_FALSE(othersActive->overlapped.completed());
    other.cancelIoEx();
    kk::advanceClock(1 * kMs);
    EXPECT_TRUE(othersActive->overlapped.completed());
}

TEST(Netgrab2Unload, TheTimerResolutionIsReleasedAndNothingIsLeft) {
    {
        // The inner scope ends the rig's life before the checks, so they look at what remains
        // after the driver is gone.
        NetgrabRig rig;
        EXPECT_EQ(std::vector<std::uint32_t>{10000}, kk::timerResolutionRequests());
        win32::DeviceFile f = rig.open();
        ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
        std::vector<std::uint8_t> payload(64);
        // Left pending on purpose: the teardown has to deal with a request that nobody waited for
        // or cancelled.
        auto pending = queueBlock(f, controlBuffer(layoutFor(payload)));
        set<std::uint16_t>(f, SetChannelMode, 1);
    }
    EXPECT_TRUE(kk::timerResolutionRequests().empty());
    // The last two tags belong to the filter's buffer list pool and to its cloned information
    // requests.
    for (std::uint32_t tag : {kk::poolTag("kzFD"), kk::poolTag("RDAT"), kk::poolTag("kzRP"), kk::poolTag("kzFT")}) {
        EXPECT_EQ(0u, kk::outstandingPool(tag)) << std::hex << tag;
    }
    EXPECT_EQ(0u, kk::outstandingMdls());
    EXPECT_EQ(0u, kk::activeTimers());
    EXPECT_EQ(0u, kk::liveDeviceObjects());
    EXPECT_EQ(0u, kk::liveIrps());
    EXPECT_EQ(0u, nd::outstandingNetBufferListPools());
}

}  // namespace
}  // namespace netgrabtest
