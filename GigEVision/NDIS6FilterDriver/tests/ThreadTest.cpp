/*
 * Runs the capture driver under real concurrency: client threads queue, cancel and reconfigure
 * while another thread feeds adapter traffic. Since thread timing decides how any one request
 * ends, the checks rest on totals that hold for every interleaving: requests received equal the
 * sum of the four outcomes. Both tests keep the adapter thread looping on a stop flag until the
 * client work is over, then join it before the last checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/tests/CaptureDrivers.h"
#include "GigEVision/NDIS6FilterDriver/tests/GvspFrames.h"

namespace netgrabtest {
namespace {

// Clients queue, cancel and set while the channel timer ticks in real time and the adapter indicates and sends.
TEST(Netgrab2Threads, ClientsTimerAndAdapterMeetUnderTheLocks) {
    NetgrabRig rig;
    std::atomic<bool> stop{false};
    auto client = [&](int seed) {
        win32::DeviceFile f = rig.open();
        ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(seed % 2)).status);
        std::vector<std::uint8_t> payload(2048);
        // 60 rounds of 3 blocks give the 180 requests expected below. Rounds 0, 10, up to 50 also
        // cancel everything on the channel.
        for (int round = 0; round < 60; ++round) {
            std::vector<std::unique_ptr<PendingBlock>> blocks;
            for (int i = 0; i < 3; ++i) {
                blocks.push_back(queueBlock(f, controlBuffer(layoutFor(payload, 1 + (round + i) % 3)), (i + seed) % 2 == 0));
            }
            set<std::uint16_t>(f, SetStreamPort, static_cast<std::uint16_t>(50000 + round));
            set<std::uint32_t>(f, SetDeviceIp, 0x0A000000u + static_cast<std::uint32_t>(round));
            f.cancelIoEx(&blocks[1]->overlapped);
            if (round % 10 == 0) callNoInput(f, CancelAllRequests, 0);
            requestCounts(f);
            // Each block is waited for before the vector goes, because a pending request still
            // refers to its overlapped. A cancel that comes too late is fine, as any completion
            // ends the wait.
            for (auto& b : blocks) ASSERT_TRUE(b->overlapped.wait(10000));
        }
        const RequestCounts counts = requestCounts(f);
        EXPECT_EQ(180u, counts.received);
        EXPECT_EQ(0u, counts.held);
        EXPECT_EQ(counts.received, counts.cancelled + counts.timedOut + counts.succeeded + counts.unsuccessful);
    };
    std::thread adapter([&] {
        const std::vector<std::vector<std::uint8_t>> frames(4, std::vector<std::uint8_t>(128, 0x11));
        while (!stop.load()) {
            NetgrabRig::machine().indicate(rig.adapters[0], frames, {});
            NetgrabRig::machine().protocol(rig.adapters[1]).send(frames, 0, 0);
            auto& protocol = NetgrabRig::machine().protocol(rig.adapters[0]);
            protocol.result(protocol.request(nd::NdisRequestQueryInformation, nd::OID_GEN_LINK_SPEED,
                                             std::vector<std::uint8_t>(4)),
                            true);
        }
    });
    // Seeds 0 and 2 both open miniport 0 and seed 1 opens miniport 1, so two clients compete on
    // one adapter.
    std::thread a(client, 0), b(client, 1), c(client, 2);
    a.join();
    b.join();
    c.join();
    stop.store(true);
    adapter.join();
    // Each client's device file went out of scope when its thread function returned, so no channel
    // timer may be left running.
    EXPECT_EQ(0u, kk::activeTimers());
}

template <class Rig>
class CaptureThreads : public ::testing::Test {};
TYPED_TEST_SUITE(CaptureThreads, CaptureDrivers, DriverName);

// Stream packets with gaps placed and asked for from the adapter's thread while the timer runs its resend passes
// and time-outs in real time and a client queues and cancels blocks.
TYPED_TEST(CaptureThreads, StreamPacketsResendsTimerAndClientMeetUnderTheLocks) {
    TypeParam rig(1);
    win32::DeviceFile f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    // Taken after the channel is open but before any traffic, so the same count at the end means
    // that no command's memory is still held.
    const std::size_t framesBefore = kk::outstandingPool(kk::poolTag("kzFD"));  // the contexts
    set<std::uint16_t>(f, SetStreamPort, kStreamPort);
    set<std::uint16_t>(f, SetChannelMode, 3);
    std::uint8_t p[36] = {};
    const std::uint32_t parameters[] = {36, 1, 0x3F, 30, 1, 8, 50, 1, 0};
    std::memcpy(p, parameters, 36);
    call(f, SetResendParameters, p, 36, 0);
    std::atomic<bool> stop{false};
    std::thread adapter([&] {
        for (std::uint64_t block = 1; !stop.load(); ++block) {
            auto frames = blockFrames(block, 20, 64);
            // Removes one frame at index 1 to 19 and never the first: block 1 loses index 2, block
            // 18 index 19, block 19 index 1.
            frames.erase(frames.begin() + 1 + static_cast<std::ptrdiff_t>(block % 19));
            rig.indicate(0, frames);
        }
    });
    std::vector<std::uint8_t> payloads[3];
    for (auto& b : payloads) b.resize(2048);
    for (int round = 0; round < 80; ++round) {
        std::vector<std::unique_ptr<PendingBlock>> blocks;
        for (int i = 0; i < 3; ++i) blocks.push_back(queueBlock(f, controlBuffer(layoutFor(payloads[i], 2))));
        // Every fourth round, 20 of the 80, the third block's cancel races its completion.
        if (round % 4 == 0) f.cancelIoEx(&blocks[2]->overlapped);
        for (auto& b : blocks) ASSERT_TRUE(b->overlapped.wait(10000));
    }
    stop.store(true);
    // Joined before the pool is compared, since frames still coming in could set off another
    // resend command.
    adapter.join();
    const RequestCounts counts = requestCounts(f);
    EXPECT_EQ(240u, counts.received);
    EXPECT_EQ(counts.received, counts.cancelled + counts.timedOut + counts.succeeded + counts.unsuccessful);
    EXPECT_EQ(framesBefore, kk::outstandingPool(kk::poolTag("kzFD")));  // every command's send completed
    EXPECT_LT(0u, get32(callNoInput(f, GetResendStatistics, 96).output.data() + 4));  // commands were sent
}

}  // namespace
}  // namespace netgrabtest
