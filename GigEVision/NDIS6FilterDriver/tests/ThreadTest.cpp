#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"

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
    std::thread a(client, 0), b(client, 1), c(client, 2);
    a.join();
    b.join();
    c.join();
    stop.store(true);
    adapter.join();
    EXPECT_EQ(0u, kk::activeTimers());
}

}  // namespace
}  // namespace netgrabtest
