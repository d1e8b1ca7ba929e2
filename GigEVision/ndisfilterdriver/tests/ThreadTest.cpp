// netgrab under threads: clients on "\\.\netgrab" beside the lower adapters' indications, the protocols'
// sends and requests above the virtual miniports, the channel timer in real time, and binds and unbinds.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/tests/GvspFrames.h"
#include "GigEVision/ndisfilterdriver/tests/IntermediateRig.h"

namespace netgrabtest {
namespace {

// Frames of nobody's stream and of the camera's, with a gap that the resend passes ask for.
Frames trafficOf(std::uint64_t block) {
    Wire other;
    other.port = 4000;
    Frames frames = blockFrames(block, 12, 64);
    frames.erase(frames.begin() + 1 + static_cast<std::ptrdiff_t>(block % 11));
    frames.push_back(gvspFrame({1, 1, 3, false, 0, 0, std::vector<std::uint8_t>(60, 0x5A)}, other));
    return frames;
}

void openStream(win32::DeviceFile& f, const std::u16string& name) {
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, name).status);
    set<std::uint16_t>(f, SetStreamPort, kStreamPort);
    set<std::uint16_t>(f, SetChannelMode, 3);
    set<std::uint32_t>(f, SetDeviceIp, kCameraIp);
    set<std::uint32_t>(f, SetHostIp, kHostIp);
    const std::uint32_t parameters[] = {36, 1, 0x3F, 30, 1, 8, 50, 1, 0};
    call(f, SetResendParameters, parameters, 36, 0);
}

// Packets with and without stack space and lookahead frames come up the lower edge, the protocol above the
// other adapter sends with and without stack space and has its requests forwarded, while clients queue,
// cancel and set and the timer runs its passes.
TEST(NetgrabThreads, ClientsTimerAndBothEdgesMeetUnderTheLocks) {
    IntermediateRig rig(2);
    std::atomic<bool> stop{false};
    auto client = [&](int seed) {
        win32::DeviceFile f = rig.open();
        openStream(f, rig.miniportName(0));
        std::vector<std::uint8_t> payloads[3];
        for (auto& p : payloads)
            p.resize(2048);
        for (int round = 0; round < 60; ++round) {
            std::vector<std::unique_ptr<PendingBlock>> blocks;
            for (int i = 0; i < 3; ++i)
                blocks.push_back(queueBlock(f, controlBuffer(layoutFor(payloads[i], 1 + (round + i) % 3)),
                                            (i + seed) % 2 == 0));
            set<std::uint32_t>(f, SetPacketSize, 1400u + static_cast<std::uint32_t>(round));
            f.cancelIoEx(&blocks[1]->overlapped);
            if (round % 10 == 0)
                callNoInput(f, CancelAllRequests, 0);
            requestCounts(f);
            for (auto& b : blocks)
                ASSERT_TRUE(b->overlapped.wait(10000));
        }
        const RequestCounts counts = requestCounts(f);
        EXPECT_EQ(180u, counts.received);
        EXPECT_EQ(0u, counts.held);
        EXPECT_EQ(counts.received,
                  counts.cancelled + counts.timedOut + counts.succeeded + counts.unsuccessful);
    };
    std::thread lower([&] {
        for (std::uint64_t block = 1; !stop.load(); ++block) {
            nd::PacketIndicateOptions o;
            o.stackSpace = block % 2 == 0;
            o.lookaheadEvery = block % 3 == 0 ? 4 : 0;
            ndis5().indicate(rig.adapters[0], trafficOf(block), o);
        }
    });
    std::thread upper([&] {
        const Frames frames(3, std::vector<std::uint8_t>(128, 0x11));
        for (int round = 0; !stop.load(); ++round) {
            rig.upper(1).send(frames, round % 2 == 0);
            rig.upper(1).request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4));
            rig.upper(0).clearReceived();
        }
    });
    std::thread a(client, 0), b(client, 1), c(client, 2);
    a.join();
    b.join();
    c.join();
    stop.store(true);
    lower.join();
    upper.join();
    EXPECT_EQ(0u, kk::activeTimers());
    EXPECT_EQ(0u, ndis5().outstandingPackets());  // every repackaged and own-send packet came back
}

// The first adapter unbinds and binds again and again while the camera's packets keep coming and a client
// keeps working on it: a handle of an unbound binding gets its requests cancelled or refused and its channel
// codes refused, and a new handle serves the new binding.
TEST(NetgrabThreads, UnbindsAndBindsBesideClientsAndIndications) {
    IntermediateRig rig(2);  // the second binding keeps the control device
    std::atomic<bool> stop{false};
    std::thread lower([&] {
        for (std::uint64_t block = 1; !stop.load(); ++block)
            ndis5().indicate(rig.adapters[0], trafficOf(block));
    });
    std::atomic<int> served{0};
    std::thread client([&] {
        std::vector<std::uint8_t> payload(2048);
        while (!stop.load()) {
            win32::DeviceFile f = rig.open();
            if (openChannel(f, rig.miniportName(0)).status != STATUS_SUCCESS)
                continue;  // unbound just now
            for (int round = 0; round < 20; ++round) {
                auto block = queueBlock(f, controlBuffer(layoutFor(payload, 2)));
                ASSERT_TRUE(block->overlapped.wait(10000));
                const std::int32_t status = block->overlapped.status();
                EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_TIMEOUT ||
                            status == STATUS_CANCELLED || status == STATUS_UNSUCCESSFUL)
                    << std::hex << status;
                const std::int32_t code = set<std::uint16_t>(f, SetStreamPort, kStreamPort).status;
                EXPECT_TRUE(code == STATUS_SUCCESS || code == STATUS_INVALID_DEVICE_STATE)
                    << std::hex << code;
                if (code != STATUS_SUCCESS)
                    break;
                ++served;
            }
        }
    });
    for (int cycle = 0; cycle < 20; ++cycle) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().unbind(rig.adapters[0]));
        ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().bind(rig.adapters[0]));
    }
    while (served.load() == 0)
        std::this_thread::yield();
    stop.store(true);
    client.join();
    lower.join();
    EXPECT_EQ(0u, kk::activeTimers());
    EXPECT_EQ(0u, ndis5().outstandingPackets());
}

}  // namespace
}  // namespace netgrabtest
