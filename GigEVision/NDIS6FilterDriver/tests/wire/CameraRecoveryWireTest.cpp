// Recovery over the wire: the simulated camera streams through UDP sockets on kzcam0's address, nftables
// drops first transmissions of chosen packets on its egress, netgrab2 or netgrab on kzhost0 asks for them
// again, the camera answers with 0x0100 copies, and tshark shows each command and each answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "GigEVision/NDIS6FilterDriver/tests/wire/WireClient.h"
#include "GigEVision/ndisfilterdriver/tests/IntermediateRig.h"
#include "platform/hardware/UdpGigECamera.h"

namespace netgrabtest {
namespace {

using namespace wiretest;

constexpr std::uint32_t kBlockBytes = 20000;  // 20 payload packets of 1000 bytes, ids 1..20, trailer 21
constexpr std::uint16_t kCameraSourcePort = 40000;
constexpr std::uint16_t kResent = 0x0100;
constexpr std::uint16_t kGvcpPort = 3956;

using CameraRecoveryWire = WireTest<bool>;

template <class Rig>
void recoverDroppedFirstTransmissions(bool extended, const std::string& driver) {
    const std::string folder = scratchFolder("recovery-" + driver + (extended ? "-extended" : "-standard"));
    // Status 0 only: the camera's 0x0100 copies pass. Packet ids 3 and 7..8 of every block (one run of one
    // and one of two: a cost of 3 within the budget of 5).
    const std::string id = extended ? "@th,192,32" : "@th,104,24";
    EgressDrops drops(
        {"udp sport " + std::to_string(kCameraSourcePort) + " @th,64,16 0 " + id + " { 3, 7, 8 }"});
    ASSERT_TRUE(drops.ok()) << drops.error();
    Capture capture(env("KZ_NETNS_HOST_IF"), folder);
    ASSERT_TRUE(capture.ready()) << capture.output();

    constexpr int kBlocks = 3;
    std::vector<std::uint64_t> ids;
    std::vector<std::vector<std::uint8_t>> controls, payloads;
    std::uint32_t resentFrames = 0, resentPlaced = 0, commandsSent = 0, arrivedOnce = 0;
    std::array<std::uint8_t, 6> hostMac{};
    std::size_t answers = 0;
    {
        sim::GigECameraConfig defaults;
        WireClientOn<Rig> client(0x2F, defaults.payloadPacketBytes + (extended ? 20 : 8) + 28);
        hostMac = client.rig.adapters[0]->config().mac;
        sim::GigECameraConfig config;
        config.extendedIds = extended;
        config.ip = ipOf(env("KZ_NETNS_CAMERA_IP"));
        config.hostIp = ipOf(env("KZ_NETNS_HOST_IP"));
        config.streamPort = kStreamPort;
        config.sourcePort = kCameraSourcePort;
        sim::UdpGigECamera camera(config);
        client.queue(kBlocks + 1, kBlockBytes);
        for (int b = 0; b < kBlocks; ++b) {
            ids.push_back(camera.sendBlock(kBlockBytes));
            ASSERT_TRUE(client.waitCompleted(static_cast<std::size_t>(b) + 1)) << "block " << b;
        }
        resentFrames = client.stat(GetAdapterStatistics, 128, 116);
        resentPlaced = client.stat(GetResendStatistics, 96, 12);
        arrivedOnce = client.stat(GetResendStatistics, 96, 64);
        commandsSent = client.stat(GetResendStatistics, 96, extended ? 92 : 4);
        answers = camera.answersSent();
        for (int b = 0; b < kBlocks; ++b) {
            controls.push_back(client.blocks[b]->output);
            payloads.push_back(client.payloads[b]);
        }
    }
    const std::vector<Decoded> frames = capture.finish(kStreamPort);
    ASSERT_EQ(1u, drops.counters().size());
    EXPECT_EQ(3u * kBlocks, drops.counters()[0]);

    for (int b = 0; b < kBlocks; ++b) {
        SCOPED_TRACE("block " + std::to_string(ids[b]));
        const std::uint32_t flags = get32(&controls[b][76]);
        EXPECT_EQ(kFlagBlockComplete, flags & kFlagBlockComplete) << std::hex << flags;
        EXPECT_EQ(0u, flags & kFlagError) << std::hex << flags;
        EXPECT_EQ(sim::GigECamera::pattern(ids[b], kBlockBytes), payloads[b]);
        EXPECT_EQ(9u + 3, get32(&controls[b][64]));  // resent packets, counted on from the client's 9
        EXPECT_EQ(7u + 2, get32(&controls[b][60]));  // two commands
    }
    EXPECT_EQ(3u * kBlocks, resentFrames);
    EXPECT_EQ(3u * kBlocks, resentPlaced);
    EXPECT_EQ(3u * kBlocks, arrivedOnce);
    EXPECT_EQ(2u * kBlocks, commandsSent);
    EXPECT_EQ(3u * kBlocks, answers);

    // tshark: each command (standard ids decoded by field; the extended form by its bytes) and each answer.
    const std::string hostMacText = macText(hostMac);
    std::size_t commandsSeen = 0, answersSeen = 0;
    std::set<std::pair<std::uint64_t, std::uint32_t>> answered;
    for (const Decoded& d : frames) {
        if (d.ethSource == hostMacText && d.destinationPort == kGvcpPort) {
            ++commandsSeen;
            EXPECT_EQ(1, d.checksumStatus) << d.number;
            std::uint32_t first = 0, last = 0;
            if (!extended) {
                ASSERT_TRUE(d.resendFirst && d.resendLast) << d.number;
                first = *d.resendFirst;
                last = *d.resendLast;
            } else {
                // The extended form: tshark names its 64-bit block id; the ids are read from its bytes.
                ASSERT_EQ(28u, d.udpPayload.size()) << d.number;
                auto be = [&](std::size_t at, int n) {
                    std::uint64_t v = 0;
                    for (int i = 0; i < n; ++i)
                        v = v << 8 | d.udpPayload[at + i];
                    return v;
                };
                first = static_cast<std::uint32_t>(be(12, 4));
                last = static_cast<std::uint32_t>(be(16, 4));
                ASSERT_TRUE(d.resendBlock) << d.number;
                EXPECT_EQ(be(20, 8), *d.resendBlock) << d.number;
            }
            EXPECT_TRUE((first == 3 && last == 3) || (first == 7 && last == 8)) << d.number;
            EXPECT_NE(std::find(ids.begin(), ids.end(), d.resendBlock.value_or(0)), ids.end()) << d.number;
            continue;
        }
        if (d.gvspStatus == kResent && d.packetId) {
            ++answersSeen;
            answered.insert({d.block.value_or(0), *d.packetId});
        }
    }
    EXPECT_EQ(2u * kBlocks, commandsSeen);
    EXPECT_EQ(3u * kBlocks, answersSeen);
}

TEST_P(CameraRecoveryWire, DroppedFirstTransmissionsAreAskedForAndEveryBlockEndsWhole) {
    recoverDroppedFirstTransmissions<NetgrabRig>(GetParam(), "netgrab2");
}

TEST_P(CameraRecoveryWire, NetgrabRecoversDroppedFirstTransmissions) {
    recoverDroppedFirstTransmissions<IntermediateRig>(GetParam(), "netgrab");
}

INSTANTIATE_TEST_SUITE_P(IdKinds, CameraRecoveryWire, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return p.param ? "Extended" : "Standard";
                         });

}  // namespace
}  // namespace netgrabtest
