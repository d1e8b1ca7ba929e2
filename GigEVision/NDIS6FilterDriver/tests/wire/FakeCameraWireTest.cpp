// netgrab2 and netgrab on an adapter whose wire is kzhost0, in front of Aravis's fake GigE Vision camera on
// kzcam0: the camera streams 1024 x 1024 Mono8 through the veth pair, nftables drops chosen packets on the
// camera's egress, tshark on kzhost0 decodes what arrived and every resend command the driver sent, and each
// block request is checked against tshark's reading, never against our own sender.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <type_traits>

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"
#include "GigEVision/NDIS6FilterDriver/tests/wire/WireClient.h"
#include "GigEVision/NDIS6FilterDriver/tests/wire/WireRig.h"
#include "GigEVision/ndisfilterdriver/tests/IntermediateRig.h"
#include "platform/hardware/PacketRing.h"
#include "tests/support/Eventually.h"

namespace netgrabtest {
namespace {

using namespace wiretest;

constexpr std::uint32_t kPayloadBytes = 1024 * 1024;
constexpr std::uint16_t kGvcpPort = 3956, kPacketResend = 0x0040;
constexpr std::uint32_t kIpHeader = 20, kUdpHeader = 8, kGvspHeader = 8;

// The fake camera on kzcam0 and its control helper, streaming to the simulated host.
struct FakeCamera {
    std::string folder;
    Child camera;
    std::unique_ptr<Child> control;

    explicit FakeCamera(const std::string& scratch)
        : folder(scratch),
          camera({"arv-fake-gv-camera-0.8", "-i", env("KZ_NETNS_CAMERA_IF")}, scratch, "camera") {}
    bool start(std::uint32_t packetSize, std::uint32_t periodUs) {
        // The camera is up once its control port answers: the helper retries its open until then.
        for (int attempt = 0; attempt < 50; ++attempt) {
            control = std::make_unique<Child>(
                std::vector<std::string>{KZ_FAKE_CAMERA_CONTROL, env("KZ_NETNS_CAMERA_IP"),
                                         env("KZ_NETNS_HOST_IP"), std::to_string(kStreamPort),
                                         std::to_string(packetSize), "1024", "1024",
                                         std::to_string(periodUs)},
                folder, "control");
            if (control->waitFor("streaming", std::chrono::seconds(10)))
                return true;
            control->stop(SIGTERM);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
    void stop() {
        if (control) {
            control->write("stop\n");
            control->closeInput();
            control->wait(std::chrono::seconds(10));
        }
        camera.stop(SIGTERM);
    }
};

struct BlockSeen {
    std::map<std::uint32_t, const Decoded*> packets;  // by packet id, first arrival
    std::uint32_t trailerId = 0;
};

using FakeCameraWire = WireTest<std::uint32_t>;

// The frames netgrab's lower adapter indicated through the lookahead path, by block and packet id (standard
// ids).
std::set<std::pair<std::uint64_t, std::uint32_t>> lookaheadPackets(const IntermediateRig& rig) {
    std::set<std::pair<std::uint64_t, std::uint32_t>> out;
    for (const nd::UpperFrame& f : ndis5().upper(rig.adapters[0]).received()) {
        if (f.kind != nd::UpperIndication::EthernetLookahead || f.bytes.size() < 50)
            continue;
        if ((f.bytes[36] << 8 | f.bytes[37]) != kStreamPort)
            continue;
        out.insert({std::uint64_t{f.bytes[44]} << 8 | f.bytes[45],
                    std::uint32_t{f.bytes[47]} << 16 | f.bytes[48] << 8 | f.bytes[49]});
    }
    return out;
}
std::set<std::pair<std::uint64_t, std::uint32_t>> lookaheadPackets(const NetgrabRig&) {
    return {};
}
std::size_t lookaheadFrames(const IntermediateRig& rig) {
    std::size_t n = 0;
    for (const nd::UpperFrame& f : ndis5().upper(rig.adapters[0]).received())
        n += f.kind == nd::UpperIndication::EthernetLookahead;
    return n;
}
std::size_t lookaheadFrames(const NetgrabRig&) {
    return 0;
}

// lookaheadEvery (netgrab): every n-th frame of each ring block comes through the lookahead path; those reach
// the protocol above and never a block, so they read as missing.
template <class Rig>
void checkBlocksAgainstTshark(std::uint32_t packetSize, std::uint32_t lookaheadEvery = 0) {
    const std::uint32_t payloadPacketBytes = packetSize - kIpHeader - kUdpHeader - kGvspHeader;
    const std::string folder = scratchFolder("fake-camera-" + std::to_string(packetSize));
    // Packet 17 of every block and 1 % of the payload packets, first transmissions (status 0) only.
    EgressDrops drops(
        {"udp dport " + std::to_string(kStreamPort) + " @th,64,16 0 @th,104,24 17",
         "udp dport " + std::to_string(kStreamPort) + " @th,64,16 0 @th,96,8 3 numgen random mod 100 0"});
    ASSERT_TRUE(drops.ok()) << drops.error();
    Capture capture(env("KZ_NETNS_HOST_IF"), folder);
    ASSERT_TRUE(capture.ready()) << capture.output();

    std::vector<Decoded> frames;
    std::vector<std::vector<std::uint8_t>> controls;
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::int32_t> statuses;
    std::array<std::uint8_t, 6> hostMac{};
    std::size_t framesInspected = 0, commandsStandard = 0, refused = 0, blocksLeft = 0, released = 0;
    std::size_t contextsBefore = 0, contextsAfter = 0, completeCount = 0, incompleteCount = 0;
    std::set<std::pair<std::uint64_t, std::uint32_t>> viaLookahead;
    std::size_t lookaheadCount = 0;
    {
        WireClientOn<Rig> client(0x2F, packetSize);
        if constexpr (std::is_same_v<Rig, IntermediateRig>) {
            nd::PacketIndicateOptions wire;
            wire.lookaheadEvery = lookaheadEvery;
            ndis5().setWireOptions(client.rig.adapters[0], wire);
        }
        hostMac = client.rig.adapters[0]->config().mac;
        contextsBefore = kk::outstandingPool(kk::poolTag("kzFD"));
        client.queue(6, kPayloadBytes);
        FakeCamera camera(folder);
        ASSERT_TRUE(camera.start(packetSize, 150'000)) << camera.control->output() << camera.camera.output();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (client.completed() < 4 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        camera.stop();
        ASSERT_GE(client.completed(), 4u) << camera.camera.output();
        // What the ring held when the camera stopped reaches the driver before its counts and the requests
        // are read. A frame the ring lost for want of room never reached the driver: no block of it could
        // equal what tshark saw.
        sim::PacketRing& wire = *client.rig.adapters[0]->wire();
        ASSERT_TRUE(kztest::eventually([&] { return wire.counts().drained(); }));
        ASSERT_EQ(0u, wire.counts().drops) << "frames lost in the host's ring, below the driver";
        framesInspected = client.stat(GetAdapterStatistics, 128, 20);
        commandsStandard = client.stat(GetResendStatistics, 96, 4);
        refused = client.stat(GetResendStatistics, 96, 80);
        completeCount = client.stat(GetRequestStatistics, 152, 64);
        incompleteCount = client.stat(GetRequestStatistics, 152, 68);
        // Every request carries resend commands (the client's count starts at 7): all are "after resend".
        EXPECT_EQ(incompleteCount, client.stat(GetRequestStatistics, 152, 76));
        contextsAfter = kk::outstandingPool(kk::poolTag("kzFD"));
        for (std::size_t i = 0; i < client.blocks.size(); ++i) {
            if (!client.blocks[i]->overlapped.completed())
                continue;
            controls.push_back(client.blocks[i]->output);
            statuses.push_back(client.blocks[i]->overlapped.status());
            payloads.push_back(client.payloads[i]);
        }
        sim::PacketRing::Counts ring = wire.counts();
        blocksLeft = ring.blocks;
        released = ring.released;
        viaLookahead = lookaheadPackets(client.rig);
        lookaheadCount = lookaheadFrames(client.rig);
    }
    if (lookaheadEvery != 0) {
        EXPECT_GT(viaLookahead.size(), 0u);
    }
    frames = capture.finish(kStreamPort);
    const std::vector<std::uint64_t> dropped = drops.counters();
    ASSERT_EQ(2u, dropped.size());
    EXPECT_GT(dropped[0], 0u);

    // What tshark saw, in order: the camera's packets by block, and our commands.
    const std::string hostMacText = macText(hostMac);
    std::map<std::uint64_t, BlockSeen> seen;
    std::vector<const Decoded*> commands;
    std::size_t cameraFrames = 0;
    std::string cameraMac;
    for (const Decoded& d : frames) {
        if (d.ethSource == hostMacText) {
            if (d.destinationPort == kGvcpPort && d.command == kPacketResend)
                commands.push_back(&d);
            continue;
        }
        ++cameraFrames;
        if (d.destinationPort != kStreamPort || !d.block || !d.packetId)
            continue;
        cameraMac = d.ethSource;
        BlockSeen& b = seen[*d.block];
        b.packets.emplace(*d.packetId, &d);
        if (d.format == 2u)
            b.trailerId = *d.packetId;
    }
    EXPECT_EQ(cameraFrames, framesInspected + lookaheadCount);
    EXPECT_EQ(released, blocksLeft);
    EXPECT_EQ(contextsBefore, contextsAfter);  // every resend frame went with its send completion

    // Every drop nft counted is an id tshark did not see (the last block may have lost some past its end).
    std::uint64_t missing = 0;
    for (const auto& [id, b] : seen) {
        const std::uint32_t last = b.packets.rbegin()->first;
        missing += last + 1 - b.packets.size();
    }
    EXPECT_LE(missing, dropped[0] + dropped[1]);
    EXPECT_LE(dropped[0] + dropped[1], missing + 2);
    // What came through the lookahead path never reached the driver's inspection.
    for (const auto& [block, id] : viaLookahead) {
        if (seen.count(block))
            seen[block].packets.erase(id);
    }

    // The commands: well formed, to the camera's control port, each naming ids missing when it was sent.
    std::map<std::uint64_t, std::vector<const Decoded*>> commandsOf;
    for (const Decoded* c : commands) {
        EXPECT_EQ(1, c->checksumStatus) << c->number;
        EXPECT_EQ(cameraMac, c->ethDestination) << c->number;
        EXPECT_EQ(env("KZ_NETNS_CAMERA_IP"), c->ipDestination) << c->number;
        EXPECT_EQ(env("KZ_NETNS_HOST_IP"), c->ipSource) << c->number;
        EXPECT_EQ(kResendSourcePort, c->sourcePort) << c->number;
        ASSERT_TRUE(c->resendBlock && c->resendFirst && c->resendLast) << c->number;
        commandsOf[*c->resendBlock].push_back(c);
        const BlockSeen& b = seen[*c->resendBlock];
        for (std::uint32_t id = *c->resendFirst; id <= *c->resendLast && id < kStatusArea; ++id) {
            const auto it = b.packets.find(id);
            EXPECT_TRUE(it == b.packets.end() || it->second->number > c->number)
                << "block " << *c->resendBlock << " id " << id << " arrived before command " << c->number;
        }
    }
    EXPECT_GT(commands.size(), 0u);
    EXPECT_EQ(commands.size(), commandsStandard);

    // Each completed request against its block as tshark saw it.
    const BlockLayout l;
    // Block statistics count the requests that completed with success (a refused budget makes the others time
    // out).
    std::size_t checked = 0, refusedBlocks = 0, withEnd = 0, withoutEnd = 0;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (statuses[i] != STATUS_SUCCESS) {
            EXPECT_EQ(STATUS_TIMEOUT, statuses[i]);
            EXPECT_NE(0u, get32(&controls[i][76]) & kFlagBudgetRefused);
            continue;
        }
        ++((get32(&controls[i][76]) & kFlagBlockComplete) ? withEnd : withoutEnd);
    }
    EXPECT_EQ(withEnd, completeCount);
    EXPECT_EQ(withoutEnd, incompleteCount);
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const std::vector<std::uint8_t>& c = controls[i];
        const std::uint32_t flags = get32(&c[76]);
        if (!(flags & 0x1))
            continue;  // a request that took no leader: the first block's tail
        const std::uint64_t block = std::uint64_t{c[l.leaderOffset + 2]} << 8 | c[l.leaderOffset + 3];
        SCOPED_TRACE("block " + std::to_string(block) + " request " + std::to_string(i) + " status " +
                     std::to_string(statuses[i]) + " flags " + std::to_string(flags) + " payload packets " +
                     std::to_string(get32(&c[72])));
        ASSERT_TRUE(seen.count(block));
        const BlockSeen& b = seen[block];
        if (b.trailerId == 0)
            continue;
        ++checked;
        EXPECT_EQ(payloadPacketBytes, get32(&c[68]));
        bool allSeen = true;
        // The last id that reached the driver: past it, where the trailer was lost (or went through the
        // lookahead path), the ids are unknown to the driver, which asks to the block's end instead.
        const std::uint32_t lastReached = b.packets.empty() ? 0 : b.packets.rbegin()->first;
        for (std::uint32_t id = 0; id <= b.trailerId; ++id) {
            const auto it = b.packets.find(id);
            const std::uint8_t status = c[l.statusOffset + id];
            if (it == b.packets.end()) {
                allSeen = false;
                if (id > lastReached) {
                    EXPECT_EQ(0, status) << id;
                    continue;
                }
                EXPECT_GE(status, 32) << id;
                EXPECT_LE(status, 35) << id;
                continue;
            }
            EXPECT_EQ(1, status) << id;
            const std::vector<std::uint8_t>& udp = it->second->udpPayload;
            if (id == 0) {
                ASSERT_LE(udp.size(), l.leaderSize);
                EXPECT_TRUE(std::equal(udp.begin(), udp.end(), c.begin() + l.leaderOffset)) << "leader";
            } else if (id == b.trailerId) {
                EXPECT_TRUE(std::equal(udp.begin(), udp.end(), c.begin() + l.trailerOffset)) << "trailer";
            } else {
                const std::size_t at = std::size_t{id - 1} * payloadPacketBytes;
                ASSERT_LE(at + udp.size() - kGvspHeader, payloads[i].size());
                EXPECT_TRUE(std::equal(udp.begin() + kGvspHeader, udp.end(), payloads[i].begin() + at)) << id;
            }
        }
        const std::size_t sent = commandsOf[block].size();
        EXPECT_EQ(7u + sent, get32(&c[60]));  // counted on from the client's 7
        std::uint32_t cost = 0;
        for (const Decoded* cmd : commandsOf[block])
            cost += *cmd->resendLast - *cmd->resendFirst + 1;
        EXPECT_LE(cost, kBudget);
        if (sent != 0) {
            EXPECT_NE(0u, flags & 0x1000u) << std::hex << flags;  // resend asked
        }
        // The fake camera answers no resend: a block with a gap never completes as whole.
        EXPECT_EQ(allSeen, (flags & kFlagBlockComplete) != 0) << std::hex << flags;
        if (flags & kFlagBudgetRefused)
            ++refusedBlocks;
    }
    EXPECT_GE(checked, 2u);
    EXPECT_EQ(refusedBlocks > 0, refused > 0);
}

TEST_P(FakeCameraWire, BlocksEqualWhatTsharkSawAndEveryResendNamesMissingRuns) {
    checkBlocksAgainstTshark<NetgrabRig>(GetParam());
}

TEST_P(FakeCameraWire, NetgrabBlocksEqualWhatTsharkSaw) {
    checkBlocksAgainstTshark<IntermediateRig>(GetParam());
}

TEST_P(FakeCameraWire, NetgrabLookaheadFramesReachTheProtocolAndReadAsMissing) {
    checkBlocksAgainstTshark<IntermediateRig>(GetParam(), 10);
}

// Frames of no registered stream, sent from kzcam0 through a packet socket, reach the protocol above the
// filter as they were sent and in order; the ring takes back every block.
TEST(FakeCameraWireForeign, FramesOfNoRegisteredStreamGoUpInOrder) {
    const std::string reason = unavailable();
    if (!reason.empty())
        GTEST_SKIP() << reason;
    WireClient client(0x2F, 1400);
    sim::PacketRing cameraSide(env("KZ_NETNS_CAMERA_IF"));
    const std::array<std::uint8_t, 6> host = client.rig.adapters[0]->config().mac;
    const std::uint32_t cameraIp = ipOf(env("KZ_NETNS_CAMERA_IP")), hostIp = ipOf(env("KZ_NETNS_HOST_IP"));
    auto udp = [&](std::uint32_t source, std::uint16_t port, std::size_t body, std::size_t cut) {
        std::vector<std::uint8_t> f(42 + body, 0);
        std::copy(host.begin(), host.end(), f.begin());
        std::copy(cameraSide.mac().begin(), cameraSide.mac().end(), f.begin() + 6);
        f[12] = 0x08;
        f[14] = 0x45;
        f[16] = static_cast<std::uint8_t>((28 + body) >> 8);
        f[17] = static_cast<std::uint8_t>(28 + body);
        f[22] = 64;
        f[23] = 17;
        for (int i = 0; i < 4; ++i) {
            f[26 + i] = static_cast<std::uint8_t>(source >> (24 - 8 * i));
            f[30 + i] = static_cast<std::uint8_t>(hostIp >> (24 - 8 * i));
        }
        f[34] = 0x9C;
        f[35] = 0x40;
        f[36] = static_cast<std::uint8_t>(port >> 8);
        f[37] = static_cast<std::uint8_t>(port);
        f[38] = static_cast<std::uint8_t>((8 + body) >> 8);
        f[39] = static_cast<std::uint8_t>(8 + body);
        f[44] = 0x00;
        f[45] = 0x05;  // block 5
        f[46] = 0x03;  // payload
        f[49] = 0x02;  // packet 2
        for (std::size_t i = 50; i < f.size(); ++i)
            f[i] = static_cast<std::uint8_t>(i);
        f.resize(f.size() - cut);
        return f;
    };
    std::vector<std::uint8_t> arp(42, 0);
    std::fill(arp.begin(), arp.begin() + 6, 0xFF);
    std::copy(cameraSide.mac().begin(), cameraSide.mac().end(), arp.begin() + 6);
    const std::uint8_t arpBody[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01};
    std::copy(std::begin(arpBody), std::end(arpBody), arp.begin() + 12);
    const std::vector<std::vector<std::uint8_t>> frames = {
        udp(cameraIp, kStreamPort + 10, 100, 0),  // another port
        udp(0x0A090007, kStreamPort, 100, 0),     // another source, with the device address set
        arp,                                      // not IPv4
        udp(cameraIp, kStreamPort, 100, 60),      // UDP length past the frame's end
    };
    for (const auto& f : frames)
        ASSERT_TRUE(cameraSide.send(f.data(), f.size()));
    nd::ProtocolStub& protocol = NetgrabRig::machine().protocol(client.rig.adapters[0]);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (protocol.received().size() < frames.size() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto received = protocol.received();
    ASSERT_EQ(frames.size(), received.size());
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], received[i].bytes) << i;
    EXPECT_EQ(1u, client.stat(GetAdapterStatistics, 128, 108));  // the cut frame
    // The wire releases a ring block after the indication of its frames has returned.
    EXPECT_TRUE(kztest::eventually([&] {
        const sim::PacketRing::Counts ring = client.rig.adapters[0]->wire()->counts();
        return ring.blocks == ring.released;
    }));
}

// Leaders of blocks 4k and trailers of blocks 4k + 2 are dropped. A block 4k follows one that ended whole, so
// its first payload packet meets a request without a block: with flags 0x2F the block is discarded, with 0x6F
// it is taken. A lost trailer is asked for to the end of the block once the next block begins.
using FakeCameraWireLeaders = WireTest<std::uint32_t>;

TEST_P(FakeCameraWireLeaders, LeaderlessBlocksFollowTheFlagsAndALostTrailerIsAskedToTheEnd) {
    const std::uint32_t flags = GetParam();
    const bool takeLeaderless = flags & 0x40;
    const std::string folder = scratchFolder("fake-camera-leaders-" + std::to_string(flags));
    const std::string port = "udp dport " + std::to_string(kStreamPort) + " @th,64,16 0 ";
    // Block id bits 80..95 (the lowest two at 94..95); the format at 96..103.
    EgressDrops drops({port + "@th,96,8 1 @th,94,2 0", port + "@th,96,8 2 @th,94,2 2"});
    ASSERT_TRUE(drops.ok()) << drops.error();
    Capture capture(env("KZ_NETNS_HOST_IF"), folder);
    ASSERT_TRUE(capture.ready()) << capture.output();
    std::vector<std::vector<std::uint8_t>> controls;
    std::uint32_t discarded = 0;
    std::array<std::uint8_t, 6> hostMac{};
    {
        WireClient client(flags, 8000);
        hostMac = client.rig.adapters[0]->config().mac;
        client.queue(6, kPayloadBytes);
        FakeCamera camera(folder);
        ASSERT_TRUE(camera.start(8000, 100'000)) << camera.control->output() << camera.camera.output();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (client.completed() < 5 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        camera.stop();
        ASSERT_GE(client.completed(), 5u) << camera.camera.output();
        discarded = client.stat(GetRequestStatistics, 152, 8) + client.stat(GetRequestStatistics, 152, 12) +
                    client.stat(GetRequestStatistics, 152, 16);
        for (const auto& b : client.blocks) {
            if (b->overlapped.completed())
                controls.push_back(b->output);
        }
    }
    const std::vector<Decoded> frames = capture.finish(kStreamPort);
    const std::vector<std::uint64_t> dropped = drops.counters();
    ASSERT_EQ(2u, dropped.size());
    ASSERT_GT(dropped[0], 0u);
    ASSERT_GT(dropped[1], 0u);

    // The blocks of the requests: from the stored leader, else from the stored trailer.
    const BlockLayout l;
    std::size_t leaderless = 0;
    for (const auto& c : controls) {
        const std::uint32_t f = get32(&c[76]);
        if (f & 0x4) {
            EXPECT_NE(0u, c[l.leaderOffset + 3] & 3u) << "no block 4k has its leader";
        } else if (f & 0x8) {
            EXPECT_EQ(0u, c[l.trailerOffset + 3] & 3u) << "only blocks 4k lack their leader";
            ++leaderless;
        }
    }
    if (takeLeaderless) {
        EXPECT_GT(leaderless, 0u);
    } else {
        EXPECT_EQ(0u, leaderless);
        EXPECT_GT(discarded, 0u);  // the packets of the blocks 4k
    }
    // A block 4k + 2 asks for the rest of itself once the next block begins: last id 0x00FFFFFF.
    std::set<std::uint64_t> toTheEnd;
    for (const Decoded& d : frames) {
        if (d.ethSource == macText(hostMac) && d.command == kPacketResend && d.resendLast == 0x00FFFFFFu)
            toTheEnd.insert(d.resendBlock.value_or(0));
    }
    ASSERT_FALSE(toTheEnd.empty());
    for (std::uint64_t b : toTheEnd)
        EXPECT_EQ(2u, b & 3u) << b;
}

INSTANTIATE_TEST_SUITE_P(Flags, FakeCameraWireLeaders, ::testing::Values(0x2Fu, 0x6Fu),
                         [](const ::testing::TestParamInfo<std::uint32_t>& p) {
                             return p.param == 0x2F ? std::string("Discarded") : std::string("Taken");
                         });

INSTANTIATE_TEST_SUITE_P(PacketSizes, FakeCameraWire, ::testing::Values(1400u, 8000u),
                         [](const ::testing::TestParamInfo<std::uint32_t>& p) {
                             return std::to_string(p.param) + "Bytes";
                         });

}  // namespace
}  // namespace netgrabtest
