/*
 * Drives the netgrab2 filter on simulated adapters and checks that other traffic crosses it
 * unharmed: receives upward, sends and their completions, and requests with their answers. The
 * tests build a NetgrabRig, which plugs in the adapters and starts the driver, then act through
 * the shared machine as the network stack and, where channels matter, through a device handle as a
 * client. The later tests move a module through detach, attach, pause and restart and check what
 * survives. The machine, the clock and the faults are process-wide, so the rig's destructor clears
 * faults, stops the driver and thaws the clock for the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"

namespace netgrabtest {
namespace {

// One millisecond in units of 100 nanoseconds, as the kernel clock counts.
constexpr std::int64_t kMs = 10'000;
// The attach test counts the pool blocks under this tag before and after each refused attach.
constexpr std::uint32_t kContextTag = kk::poolTag("kzFD");

// Byte i is seed + 7 * i modulo 256, so frame(60, 1) starts 1, 8, 15. Different seeds keep the
// frames of one test distinguishable, which lets a swapped order show up.
std::vector<std::uint8_t> frame(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> f(size);
    for (std::size_t i = 0; i < size; ++i) f[i] = static_cast<std::uint8_t>(seed + i * 7);
    return f;
}

// A GVSP-looking frame: IPv4, UDP to port 50000; it goes up until the receive path takes such packets.
std::vector<std::uint8_t> streamFrame() {
    std::vector<std::uint8_t> f(64, 0);
    // With the zero byte after it this is EtherType 0x0800. The 0x45 below gives a 20-byte IPv4
    // header, so UDP starts at 14 + 20 = 34.
    f[12] = 0x08;
    f[14] = 0x45;
    f[23] = 17;
    // Destination port, high byte first: 0xC350 is 50000. The UDP length below is 30, the 64 bytes
    // less the 34 in front of UDP.
    f[36] = 0xC3;
    f[37] = 0x50;
    f[39] = 30;
    return f;
}

TEST(Netgrab2Filter, IndicationsPassUpUnchangedAndInOrderAlsoWithLowResources) {
    NetgrabRig rig;
    auto& protocol = NetgrabRig::machine().protocol(rig.adapters[0]);
    const std::vector<std::vector<std::uint8_t>> frames = {frame(60, 1), streamFrame(), frame(1514, 3)};
    for (bool lowResources : {false, true}) {
        for (std::uint32_t split : {0u, 7u}) {
            // Each of the four combinations starts empty, otherwise the size check would also
            // count the frames of earlier rounds.
            protocol.clearReceived();
            nd::IndicateOptions options;
            options.lowResources = lowResources;
            // A split of 7 spreads the 60-byte frame over nine buffers, eight of 7 bytes and one
            // of 4, and cuts through the IPv4 header; 0 leaves each frame in one piece.
            options.mdlSplit = split;
            options.port = 2;
            NetgrabRig::machine().indicate(rig.adapters[0], frames, options);
            const auto received = protocol.received();
            ASSERT_EQ(frames.size(), received.size());
            for (std::size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i], received[i].bytes) << i;
                EXPECT_EQ(2u, received[i].port);
                // Low resources adds the 0x2 flag to the 0x1 that is there in both cases; the
                // filter has to hand both on as they came.
                EXPECT_EQ(lowResources ? 0x3u : 0x1u, received[i].receiveFlags);
            }
        }
    }
    // Every buffer list indicated above must have been returned by now, in the low-resource rounds
    // too.
    EXPECT_EQ(0u, nd::outstandingNetBufferLists());
}

TEST(Netgrab2Filter, UpperSendsPassDownWithTheirPortAndFlagsAndTheirCompletionsComeBack) {
    NetgrabRig rig;
    auto& protocol = NetgrabRig::machine().protocol(rig.adapters[1]);
    const std::vector<std::vector<std::uint8_t>> frames = {frame(42, 9), frame(900, 4)};
    protocol.send(frames, 5, 0x40);
    const auto sent = rig.adapters[1]->sent();
    ASSERT_EQ(2u, sent.size());
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(frames[i], sent[i].bytes);
        EXPECT_EQ(5u, sent[i].port);
        EXPECT_EQ(0x40u, sent[i].flags);
    }
    const auto completions = protocol.sendCompletions();
    ASSERT_EQ(2u, completions.size());
    EXPECT_EQ(frames[1], completions[1].bytes);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, completions[0].status);
    // The send went through the second adapter's module and must not show up on the first.
    EXPECT_TRUE(rig.adapters[0]->sent().empty());
}

TEST(Netgrab2Filter, RequestsComeBackWithTheLowerAnswerAndItsCounters) {
    constexpr nd::NDIS_OID kMethodOid = 0xFF0100AA;
    // The adapter answers this method OID, so the literal must equal kMethodOid.
    NetgrabRig rig(1, [](int, sim::EthernetAdapterConfig& c) { c.methodOid = 0xFF0100AA; });
    auto& protocol = NetgrabRig::machine().protocol(rig.adapters[0]);
    auto query = protocol.result(protocol.request(nd::NdisRequestQueryInformation, nd::OID_802_3_CURRENT_ADDRESS,
                                                  std::vector<std::uint8_t>(8, 0)), true);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, query.status);
    // The address takes 6 of the 8 bytes offered. With only 4 offered, the next query fails and
    // reports the 6 it needs.
    EXPECT_EQ(6u, query.bytesWritten);
    EXPECT_EQ(0u, query.bytesNeeded);
    EXPECT_EQ(rig.adapters[0]->config().mac[5], query.buffer[5]);
    auto tooShort = protocol.result(protocol.request(nd::NdisRequestQueryInformation, nd::OID_802_3_CURRENT_ADDRESS,
                                                     std::vector<std::uint8_t>(4, 0)), true);
    EXPECT_EQ(nd::NDIS_STATUS_BUFFER_TOO_SHORT, tooShort.status);
    EXPECT_EQ(6u, tooShort.bytesNeeded);
    auto set = protocol.result(
        protocol.request(nd::NdisRequestSetInformation, nd::OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0, 0}), true);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, set.status);
    EXPECT_EQ(4u, set.bytesRead);
    // The set value is little-endian, 0B 00 00 00, and is read back from the adapter to show that
    // it got below the filter.
    EXPECT_EQ(0x0Bu, rig.adapters[0]->packetFilter());
    auto method = protocol.result(protocol.request(nd::NdisRequestMethod, kMethodOid, {1, 2, 3, 0}, 3), true);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, method.status);
    EXPECT_EQ(3u, method.bytesRead);
    EXPECT_EQ(3u, method.bytesWritten);
    // The adapter reverses the 3 bytes it was given, 1 2 3 to 3 2 1; the fourth byte lies outside
    // that length and keeps its 0.
    EXPECT_EQ((std::vector<std::uint8_t>{3, 2, 1, 0}), method.buffer);
    // A clone that cannot be made: the caller's counters are zeroed.
    kk::injectFault(kk::FaultPoint::CloneOidRequest, 1, 0);
    auto refused = protocol.result(protocol.request(nd::NdisRequestMethod, kMethodOid, {1, 2}, 2), true);
    EXPECT_EQ(nd::NDIS_STATUS_RESOURCES, refused.status);
    EXPECT_EQ(0u, refused.bytesWritten);
    EXPECT_EQ(0u, refused.bytesRead);
    EXPECT_EQ(0u, refused.bytesNeeded);
    // Pending below: completed later, or cancelled by its id through the clone.
    NetgrabRig::machine().holdRequests(rig.adapters[0], true);
    void* later = protocol.request(nd::NdisRequestQueryInformation, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4));
    void* cancelled = protocol.request(nd::NdisRequestQueryInformation, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4));
    EXPECT_EQ(2u, NetgrabRig::machine().heldRequests(rig.adapters[0]));
    // Looks without waiting: the hold is lifted only further down, so a wait here would not end.
    EXPECT_EQ(nd::NDIS_STATUS_PENDING, protocol.result(later, false).status);
    protocol.cancelRequest(cancelled);
    EXPECT_EQ(nd::NDIS_STATUS_REQUEST_ABORTED, protocol.result(cancelled, false).status);
    EXPECT_EQ(1u, NetgrabRig::machine().heldRequests(rig.adapters[0]));
    NetgrabRig::machine().holdRequests(rig.adapters[0], false);
    auto completed = protocol.result(later, true);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, completed.status);
    EXPECT_EQ(4u, completed.bytesWritten);
    // After success, failure, refusal and cancellation alike, no pool block with this tag may
    // remain.
    EXPECT_EQ(0u, kk::outstandingPool(kk::poolTag("kzFT")));
}

TEST(Netgrab2Filter, DetachAndReattachKeepHandlesWithTheirChannelsSettingsAndStatistics) {
    NetgrabRig rig;
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    set<std::uint16_t>(f, SetStreamPort, 51000);
    set<std::uint32_t>(f, SetAdapterOption, 9);
    std::vector<std::uint8_t> payload(256);
    auto held = queueBlock(f, controlBuffer(layoutFor(payload)));
    ASSERT_EQ(win32::error::ioPending, held->error);
    NetgrabRig::machine().detach(rig.adapters[0]);
    // Checked without a wait, so the detach itself must have completed the queued block before it
    // returned.
    ASSERT_TRUE(held->overlapped.completed());
    EXPECT_EQ(STATUS_CANCELLED, held->overlapped.status());
    // Only the second adapter's module is still listed: two bytes for each UTF-16 character and
    // two more for the terminator.
    EXPECT_EQ(rig.moduleName(1).size() * 2 + 2, callNoInput(f, ListAdapters, 512).information);
    auto between = queueBlock(f, controlBuffer(layoutFor(payload)), true);
    ASSERT_TRUE(between->overlapped.wait(5000));
    // controlBuffer put 0x44444444 at offset 76, so this value shows that the request's result was
    // written back into the buffer that was read into.
    EXPECT_EQ(0x80004000u, get32(&between->control[76]));
    EXPECT_EQ(STATUS_SUCCESS, NetgrabRig::machine().attach(rig.adapters[0]));
    EXPECT_EQ(nd::ModuleState::Running, NetgrabRig::machine().moduleState(rig.adapters[0]));
    EXPECT_EQ(1u, get32Of(f, IsChannelOpen));
    EXPECT_EQ(51000, get16(callNoInput(f, GetStreamPort, 2).output.data()));
    EXPECT_EQ(9u, get32Of(f, GetAdapterOption));
    const RequestCounts counts = requestCounts(f);
    // The two are the block cancelled by the detach and the one queued while detached, which
    // counts as unsuccessful. Both counts outlive the module; the block queued below comes after
    // this snapshot.
    EXPECT_EQ(2u, counts.received);
    EXPECT_EQ(1u, counts.cancelled);
    EXPECT_EQ(1u, counts.unsuccessful);
    auto after = queueBlock(f, controlBuffer(layoutFor(payload)));
    EXPECT_EQ(win32::error::ioPending, after->error);
}

TEST(Netgrab2Filter, PauseStopsTheChannelTimerAndRestartStartsItAgain) {
    NetgrabRig rig;
    // Time now moves only through advanceClock, so the timeout cannot run out on its own between
    // the steps.
    kk::freezeClock();
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    std::vector<std::uint8_t> payload(256);
    auto block = queueBlock(f, controlBuffer(layoutFor(payload, 2)));
    NetgrabRig::machine().pause(rig.adapters[0]);
    EXPECT_EQ(nd::ModuleState::Paused, NetgrabRig::machine().moduleState(rig.adapters[0]));
    EXPECT_EQ(0u, kk::activeTimers());
    // Far more than the block's timeout of 2 goes by, yet with no active timer nothing completes
    // it.
    kk::advanceClock(50 * kMs);
    EXPECT_FALSE(block->overlapped.completed());
    NetgrabRig::machine().restart(rig.adapters[0]);
    EXPECT_EQ(128u, NetgrabRig::machine().lastLookahead(rig.adapters[0]));
    EXPECT_EQ(1u, kk::activeTimers());
    // The first millisecond after the restart is enough, 51 ms after the block was queued on the
    // frozen clock.
    kk::advanceClock(1 * kMs);
    ASSERT_TRUE(block->overlapped.completed());
    EXPECT_EQ(STATUS_TIMEOUT, block->overlapped.status());
}

TEST(Netgrab2Filter, AttachIsRefusedForOtherMediaForeignContextsAndFaultsLeavingNothing) {
    NetgrabRig rig(2, [](int i, sim::EthernetAdapterConfig& c) {
        if (i == 1) c.medium = nd::NdisMedium802_5;
    });
    // This attach took place inside the rig's constructor, when the driver started, so only its
    // recorded status can be checked.
    EXPECT_EQ(nd::NDIS_STATUS_INVALID_PARAMETER, NetgrabRig::machine().lastAttachStatus(rig.adapters[1]));
    EXPECT_EQ(nd::ModuleState::Detached, NetgrabRig::machine().moduleState(rig.adapters[1]));
    auto& adapter = rig.adapters[0];
    NetgrabRig::machine().detach(adapter);
    // Baselines taken with neither adapter attached; each refused attach below has to come back to
    // exactly these counts.
    const std::size_t blocks = kk::outstandingPool(kContextTag);
    const std::size_t pools = nd::outstandingNetBufferListPools();
    struct Row {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get the adapter as their
        // argument.
        void (*arm)(sim::EthernetAdapter&);
        nd::NDIS_STATUS status;
    } rows[] = {
        {"foreign context", [](sim::EthernetAdapter&) { NetgrabRig::machine().passForeignContextOnce(); },
         nd::NDIS_STATUS_INVALID_PARAMETER},
        {"memory", [](sim::EthernetAdapter&) { kk::injectFault(kk::FaultPoint::PoolAllocation, 1, 0); },
         nd::NDIS_STATUS_RESOURCES},
        {"buffer-list pool", [](sim::EthernetAdapter&) { kk::injectFault(kk::FaultPoint::NetBufferListPool, 1, 0); },
         nd::NDIS_STATUS_RESOURCES},
        {"address query", [](sim::EthernetAdapter& a) { a.mutableConfig().macQueryStatus = nd::NDIS_STATUS_FAILURE; },
         nd::NDIS_STATUS_FAILURE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.arm(*adapter);
        EXPECT_EQ(row.status, NetgrabRig::machine().attach(adapter));
        EXPECT_EQ(nd::ModuleState::Detached, NetgrabRig::machine().moduleState(adapter));
        EXPECT_EQ(blocks, kk::outstandingPool(kContextTag));
        EXPECT_EQ(pools, nd::outstandingNetBufferListPools());
        // The query status is a setting that stays until it is reset; left in place it would also
        // fail the successful attach at the end.
        adapter->mutableConfig().macQueryStatus = 0;
        kk::clearFaults();
    }
    win32::DeviceFile f = rig.open();
    EXPECT_EQ(0u, callNoInput(f, ListAdapters, 512).information);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, NetgrabRig::machine().attach(adapter));
    EXPECT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
}

}  // namespace
}  // namespace netgrabtest

namespace netgrabtest {
namespace {

// An open's own receive-scaling query may still run below when the module detaches: the module waits for it.
TEST(Netgrab2Filter, ADetachWaitsForAnOpensOwnRequestOnTheModule) {
    NetgrabRig rig;
    // Must come before the open, so that the open's own query is caught below and stays
    // outstanding.
    NetgrabRig::machine().holdRequests(rig.adapters[0], true);
    win32::DeviceFile f = rig.open();
    // The open waits for its held query, so it needs a thread of its own while this one starts the
    // detach and later lifts the hold.
    std::thread opener([&] { EXPECT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status); });
    while (NetgrabRig::machine().heldRequests(rig.adapters[0]) == 0) std::this_thread::yield();
    std::atomic<bool> detached{false};
    std::thread detacher([&] {
        NetgrabRig::machine().detach(rig.adapters[0]);
        detached.store(true);
    });
    // Gives a detach that does not wait time to finish and be noticed. A slow detacher thread
    // cannot fail the check, as the flag is then still false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(detached.load());
    // Has to precede the joins: both threads are waiting on the held request and would not end
    // without this.
    NetgrabRig::machine().holdRequests(rig.adapters[0], false);
    opener.join();
    detacher.join();
    EXPECT_TRUE(detached.load());
    EXPECT_EQ(nd::ModuleState::Detached, NetgrabRig::machine().moduleState(rig.adapters[0]));
}

}  // namespace
}  // namespace netgrabtest
