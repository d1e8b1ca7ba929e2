// Recovery over the wire: the simulated camera streams through UDP sockets on kzcam0's address, nftables
// drops first transmissions of chosen packets on its egress (and the first answer of one), netgrab2 or
// netgrab on kzhost0 asks for them again, the camera answers with 0x0100 copies, and tshark shows each
// command and each answer. The camera's foreign traffic and unasked unavailable reports cross the same wire.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <set>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/tests/wire/WireClient.h"
#include "GigEVision/ndisfilterdriver/tests/IntermediateRig.h"
#include "platform/hardware/UdpGigECamera.h"
#include "tests/support/Eventually.h"

namespace netgrabtest {
namespace {

using namespace wiretest;

constexpr std::uint32_t kBlockBytes = 20000;  // 20 payload packets of 1000 bytes, ids 1..20, trailer 21
constexpr std::uint16_t kCameraSourcePort = 40000;
constexpr std::uint16_t kResent = 0x0100;
constexpr std::uint16_t kGvcpPort = 3956;

using CameraRecoveryWire = WireTest<bool>;

// The simulated camera on kzcam0's address, streaming to the client's port.
sim::GigECameraConfig cameraOnWire(bool extended) {
    sim::GigECameraConfig config;
    config.extendedIds = extended;
    config.ip = ipOf(env("KZ_NETNS_CAMERA_IP"));
    config.hostIp = ipOf(env("KZ_NETNS_HOST_IP"));
    config.streamPort = kStreamPort;
    config.sourcePort = kCameraSourcePort;
    return config;
}

template <class Rig>
void recoverDroppedFirstTransmissions(bool extended, const std::string& driver) {
    const std::string folder = scratchFolder("recovery-" + driver + (extended ? "-extended" : "-standard"));
    // Status 0 only: the camera's 0x0100 copies pass. Packet ids 3 and 7..8 of every block (one run of one
    // and one of two: a cost of 3 within the budget of 5). The first copy of the first block's packet 3 is
    // dropped too (every other one of them): it arrives after the timer's second request (a cost of 4).
    const std::string id = extended ? "@th,192,32" : "@th,104,24";
    const std::string firstBlock = extended ? "@th,160,32 1" : "@th,80,16 1";  // the block id's low bits
    const std::string fromCamera = "udp sport " + std::to_string(kCameraSourcePort);
    EgressDrops drops({fromCamera + " @th,64,16 0 " + id + " { 3, 7, 8 }",
                       fromCamera + " @th,64,16 0x0100 " + firstBlock + " " + id + " 3 numgen inc mod 2 0"});
    ASSERT_TRUE(drops.ok()) << drops.error();
    Capture capture(env("KZ_NETNS_HOST_IF"), folder);
    ASSERT_TRUE(capture.ready()) << capture.output();

    constexpr int kBlocks = 3;
    std::vector<std::uint64_t> ids;
    std::vector<std::vector<std::uint8_t>> controls, payloads;
    std::uint32_t resentFrames = 0, resentPlaced = 0, commandsSent = 0, byTimer = 0;
    std::array<std::uint32_t, 4> arrivedAfter{};  // packets that arrived after 1, 2, 3 and 4 requests
    std::array<std::uint8_t, 6> hostMac{};
    std::size_t answers = 0;
    {
        sim::GigECameraConfig defaults;
        // The timer pass (0x10) asks again for what is still missing after the resend interval.
        WireClientOn<Rig> client(0x3F, defaults.payloadPacketBytes + (extended ? 20 : 8) + 28);
        hostMac = client.rig.adapters[0]->config().mac;
        sim::UdpGigECamera camera(cameraOnWire(extended));
        client.queue(kBlocks + 1, kBlockBytes);
        for (int b = 0; b < kBlocks; ++b) {
            ids.push_back(camera.sendBlock(kBlockBytes));
            ASSERT_TRUE(client.waitCompleted(static_cast<std::size_t>(b) + 1)) << "block " << b;
        }
        resentFrames = client.stat(GetAdapterStatistics, 128, 116);
        resentPlaced = client.stat(GetResendStatistics, 96, 12);
        for (std::uint32_t n = 0; n < 4; ++n)
            arrivedAfter[n] = client.stat(GetResendStatistics, 96, 64 + 4 * n);
        commandsSent = client.stat(GetResendStatistics, 96, extended ? 92 : 4);
        byTimer = client.stat(GetResendStatistics, 96, 40);
        answers = camera.answersSent();
        for (int b = 0; b < kBlocks; ++b) {
            controls.push_back(client.blocks[b]->output);
            payloads.push_back(client.payloads[b]);
        }
    }
    const std::vector<Decoded> frames = capture.finish(kStreamPort);
    ASSERT_EQ(2u, drops.counters().size());
    EXPECT_EQ(3u * kBlocks, drops.counters()[0]);
    EXPECT_LE(1u, drops.counters()[1]);

    for (int b = 0; b < kBlocks; ++b) {
        SCOPED_TRACE("block " + std::to_string(ids[b]));
        const std::uint32_t flags = get32(&controls[b][76]);
        EXPECT_EQ(kFlagBlockComplete, flags & kFlagBlockComplete) << std::hex << flags;
        EXPECT_EQ(0u, flags & kFlagError) << std::hex << flags;
        EXPECT_EQ(sim::GigECamera::pattern(ids[b], kBlockBytes), payloads[b]);
        EXPECT_EQ(9u + 3, get32(&controls[b][64]));  // resent packets, counted on from the client's 9
        EXPECT_LE(7u + (b == 0 ? 3 : 2), get32(&controls[b][60]));  // two commands, and packet 3's again
    }
    // A request repeated on a loaded machine brings a second copy, which arrives as a resent frame too; only
    // the first of each is placed.
    EXPECT_LE(3u * kBlocks, resentFrames);
    EXPECT_EQ(3u * kBlocks, resentPlaced);
    // Each after its one request, the first block's packet 3 after the timer's second: more requests only
    // where an answer took longer than the resend interval on a loaded machine.
    EXPECT_EQ(3u * kBlocks, arrivedAfter[0] + arrivedAfter[1] + arrivedAfter[2] + arrivedAfter[3]);
    EXPECT_GE(3u * kBlocks - 1, arrivedAfter[0]);
    EXPECT_LE(1u, arrivedAfter[1] + arrivedAfter[2] + arrivedAfter[3]);
    EXPECT_LE(1u, byTimer);
    EXPECT_LE(2u * kBlocks + 1, commandsSent);

    // tshark: each command (standard ids decoded by field; the extended form by its bytes) and each answer.
    const std::string hostMacText = macText(hostMac);
    std::size_t commandsSeen = 0, answersSeen = 0;
    std::set<std::pair<std::uint64_t, std::uint32_t>> answered;
    std::vector<std::uint32_t> commandIds;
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
            commandIds.push_back(first);
            EXPECT_NE(std::find(ids.begin(), ids.end(), d.resendBlock.value_or(0)), ids.end()) << d.number;
            continue;
        }
        if (d.gvspStatus == kResent && d.packetId) {
            ++answersSeen;
            answered.insert({d.block.value_or(0), *d.packetId});
        }
    }
    EXPECT_EQ(commandsSent, commandsSeen);
    EXPECT_LE(1u * kBlocks, static_cast<std::size_t>(std::count(commandIds.begin(), commandIds.end(), 7u)));
    EXPECT_LE(1u * kBlocks + 1,
              static_cast<std::size_t>(std::count(commandIds.begin(), commandIds.end(), 3u)));
    const auto runsOfTwo = static_cast<std::size_t>(std::count(commandIds.begin(), commandIds.end(), 7u));
    EXPECT_EQ(commandsSent + runsOfTwo, answers);           // a packet per command, two for 7..8
    EXPECT_EQ(answers - drops.counters()[1], answersSeen);  // the dropped copies never reach kzhost0
}

std::string dotted(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string(ip >> 16 & 0xFF) + "." +
           std::to_string(ip >> 8 & 0xFF) + "." + std::to_string(ip & 0xFF);
}

// An address of kzcam0's beside the camera's, for the camera's traffic from the next address; gone at the
// end.
class SecondCameraAddress {
public:
    explicit SecondCameraAddress(std::uint32_t ip) {
        command_ = dotted(ip) + "/32 dev " + env("KZ_NETNS_CAMERA_IF");
        int status = 0;
        error_ = shell("ip addr add " + command_ + " 2>&1", &status);
        ok_ = status == 0;
    }
    ~SecondCameraAddress() { shell("ip addr del " + command_ + " 2>/dev/null"); }
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

private:
    std::string command_, error_;
    bool ok_ = false;
};

// Source address, destination port and UDP payload: what of a foreign frame the wire keeps.
struct Foreign {
    std::uint32_t source, port;
    std::vector<std::uint8_t> payload;
    bool operator==(const Foreign&) const = default;
};

// A mismatch shows what the frames carried: source, port and every payload byte.
void PrintTo(const Foreign& f, std::ostream* os) {
    *os << dotted(f.source) << " -> port " << f.port << ", " << f.payload.size() << " bytes:";
    char byte[4];
    for (std::uint8_t b : f.payload) {
        std::snprintf(byte, sizeof byte, " %02x", b);
        *os << byte;
    }
}

Foreign foreignOf(const std::vector<std::uint8_t>& f) {
    return {std::uint32_t{f[26]} << 24 | f[27] << 16 | f[28] << 8 | f[29], std::uint32_t{f[36]} << 8 | f[37],
            std::vector<std::uint8_t>(f.begin() + 42, f.end())};
}

// The camera's foreign traffic after packets 2 and 9 of each block (a copy to the next port, one from the
// next address) and an unasked unavailable report in place of packet 6: the foreign frames reach the protocol
// above in the camera's order, the reported packet is not stored and its report counted, and tshark sees all
// of it.
template <class Rig>
void foreignTrafficAndUnaskedReports(bool extended, const std::string& driver) {
    const std::string folder = scratchFolder("foreign-" + driver + (extended ? "-extended" : "-standard"));
    const sim::GigECameraConfig config = cameraOnWire(extended);
    SecondCameraAddress second(config.ip + 1);
    ASSERT_TRUE(second.ok()) << second.error();
    Capture capture(env("KZ_NETNS_HOST_IF"), folder);
    ASSERT_TRUE(capture.ready()) << capture.output();
    const auto tune = [](sim::GigECamera& c) {
        c.foreignAfter = {2, 9};
        c.unavailable = {6};
    };

    constexpr int kBlocks = 3;
    std::vector<Foreign> expected, passedUp;
    {
        // The same blocks from a twin of the camera give the foreign frames as the camera makes them.
        sim::GigECamera twin(config);
        tune(twin);
        for (int b = 0; b < kBlocks; ++b) {
            for (const auto& f : twin.nextBlock(kBlockBytes)) {
                const Foreign x = foreignOf(f);
                if (x.port != kStreamPort || x.source != config.ip)
                    expected.push_back(x);
            }
        }
    }
    ASSERT_EQ(4u * kBlocks, expected.size());
    std::vector<std::vector<std::uint8_t>> controls, payloads;
    std::uint32_t unavailableStatus = 0;
    {
        WireClientOn<Rig> client(0x2F, config.payloadPacketBytes + (extended ? 20 : 8) + 28);
        client.rig.takePassedUp(0);
        sim::UdpGigECamera camera(config);
        camera.tune(tune);
        client.queue(kBlocks + 1, kBlockBytes);
        for (int b = 0; b < kBlocks; ++b) {
            camera.sendBlock(kBlockBytes);
            ASSERT_TRUE(client.waitCompleted(static_cast<std::size_t>(b) + 1)) << "block " << b;
        }
        unavailableStatus = client.stat(GetAdapterStatistics, 128, 120);
        // Only the camera sends to kzhost0; its IPv4 frames are all UDP.
        for (const auto& f : client.rig.takePassedUp(0)) {
            if (f.size() >= 42 && f[12] == 0x08 && f[13] == 0x00 && f[23] == 17)
                passedUp.push_back(foreignOf(f));
        }
        for (int b = 0; b < kBlocks; ++b) {
            controls.push_back(client.blocks[b]->output);
            payloads.push_back(client.payloads[b]);
        }
    }
    const std::vector<Decoded> frames = capture.finish(kStreamPort);
    EXPECT_EQ(expected, passedUp);
    EXPECT_EQ(1u * kBlocks, unavailableStatus);
    const BlockLayout l;
    const std::uint32_t packet = config.payloadPacketBytes;
    for (int b = 0; b < kBlocks; ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const auto& out = controls[b];
        EXPECT_NE(1, out[l.statusOffset + 6]);
        EXPECT_EQ(
            std::vector<std::uint8_t>(packet, 0xEE),
            std::vector<std::uint8_t>(payloads[b].begin() + 5 * packet, payloads[b].begin() + 6 * packet));
        for (std::uint32_t id : {1u, 5u, 7u, 20u, 21u})
            EXPECT_EQ(1, out[l.statusOffset + id]) << id;
        EXPECT_EQ(0x85000000u, get32(&out[76]) & 0x85000000u) << std::hex << get32(&out[76]);
    }

    // tshark: the foreign frames by their addresses and ports, and the reports by their status and id.
    const std::string otherSource = dotted(config.ip + 1);
    std::size_t toNextPort = 0, fromNextAddress = 0, reports = 0;
    for (const Decoded& d : frames) {
        toNextPort += d.destinationPort == kStreamPort + 1u;
        fromNextAddress += d.ipSource == otherSource;
        if (d.gvspStatus == 0x800Cu && d.packetId == 6u && d.destinationPort == kStreamPort)
            ++reports;
    }
    EXPECT_EQ(2u * kBlocks, toNextPort);
    EXPECT_EQ(2u * kBlocks, fromNextAddress);
    EXPECT_EQ(1u * kBlocks, reports);
}

// The host's receive thread held off (as in a process frozen for a while) until the block's time-out has long
// passed: the timers due after its frames reached the ring wait for them, so the block ends whole.
template <class Rig>
void heldReceiveThread(bool extended) {
    constexpr std::int32_t kTimeoutMs = 100;
    const sim::GigECameraConfig config = cameraOnWire(extended);
    WireClientOn<Rig> client(0x2F, config.payloadPacketBytes + (extended ? 20 : 8) + 28);
    sim::UdpGigECamera camera(config);
    client.queue(1, kBlockBytes, kTimeoutMs);
    client.rig.holdReceives(0, true);
    const std::uint64_t id = camera.sendBlock(kBlockBytes);
    kztest::eventually([&] { return client.rig.heldReceives(0) != 0; });
    ASSERT_EQ(1u, client.rig.heldReceives(0));
    const std::uint64_t holds = kk::timerHoldsForReceive();
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kTimeoutMs));
    EXPECT_FALSE(client.blocks[0]->overlapped.completed());
    EXPECT_LT(holds, kk::timerHoldsForReceive());
    client.rig.holdReceives(0, false);
    ASSERT_TRUE(client.waitCompleted(1));
    EXPECT_EQ(STATUS_SUCCESS, client.blocks[0]->overlapped.status());
    const std::uint32_t flags = get32(&client.blocks[0]->output[76]);
    EXPECT_EQ(0x1Fu, flags) << std::hex << flags;
    EXPECT_EQ(sim::GigECamera::pattern(id, kBlockBytes), client.payloads[0]);
}

TEST_P(CameraRecoveryWire, TimersWaitForTheFramesAHeldReceiveThreadHasNotHandedOver) {
    heldReceiveThread<NetgrabRig>(GetParam());
}

TEST_P(CameraRecoveryWire, NetgrabTimersWaitForTheFramesAHeldReceiveThreadHasNotHandedOver) {
    heldReceiveThread<IntermediateRig>(GetParam());
}

TEST_P(CameraRecoveryWire, ForeignTrafficGoesUpInOrderAndAnUnaskedUnavailableReportMarksItsPacket) {
    foreignTrafficAndUnaskedReports<NetgrabRig>(GetParam(), "netgrab2");
}

TEST_P(CameraRecoveryWire, NetgrabPassesForeignTrafficUpAndTakesUnaskedUnavailableReports) {
    foreignTrafficAndUnaskedReports<IntermediateRig>(GetParam(), "netgrab");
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
