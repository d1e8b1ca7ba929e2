/*
 * Runs each capture driver against a simulated camera whose stream is damaged on purpose, and
 * checks that resend traffic repairs the blocks or that what stayed missing is reported. A test
 * builds a Link, gives the camera its faults, queues buffers and passes the frames from nextBlock
 * to the adapter. exchange then carries the driver's commands to the camera and the answers back
 * until nothing new is sent. Results are read from the completed control block, the payload bytes,
 * the driver's statistics and the camera's command log.
 */
#include <gtest/gtest.h>

#include "GigEVision/NDIS6FilterDriver/tests/CaptureDrivers.h"
#include "platform/hardware/GigECamera.h"

namespace netgrabtest {
namespace {

constexpr std::uint16_t kPort = 50010;

// A capture driver on a simulated adapter in front of a simulated camera that answers the driver's resend
// commands.
template <class Rig>
struct Link {
    // Members are destroyed from last to first, so the file goes before the pending blocks, those
    // before the payload buffers they were laid out for, and the rig last. Keep this order when
    // adding members.
    Rig rig{1};
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::unique_ptr<PendingBlock>> blocks;
    win32::DeviceFile f = rig.open();
    sim::GigECamera camera;
    std::size_t answered = 0;

    explicit Link(sim::GigECameraConfig config) : camera(withHost(config)) {
        // The clock stops before the channel opens, so timeouts depend on advanceClock and not on
        // the speed of the machine.
        kk::freezeClock();
        EXPECT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
        set<std::uint16_t>(f, SetStreamPort, kPort);
        set<std::uint16_t>(f, SetChannelMode, 3);
        set<std::uint32_t>(f, SetDeviceIp, config.ip);
        set<std::uint32_t>(f, SetHostIp, config.hostIp);
        // Nine 32-bit words make up the 36 bytes passed below, and the first word repeats that
        // size. Against the defaults checked in ControlTest.cpp only the seventh word differs, 8
        // in place of 5.
        const std::uint32_t parameters[] = {36, 1, 0x2F, 30, 1, 32, 8, 3, 0};
        call(f, SetResendParameters, parameters, 36, 0);
    }
    ~Link() {
        // Blocks still queued are cancelled here, and the frozen clock is moved on by hand so that
        // timed work can come due before the members go.
        f.cancelIoEx();
        kk::advanceClock(2 * 10'000);
    }
    // Works on a copy, so the caller's configuration stays as it was. The stream port must equal
    // the one set in the driver, or the camera's frames would not belong to the channel.
    static sim::GigECameraConfig withHost(sim::GigECameraConfig c) {
        const std::uint8_t host[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x50};
        std::copy(host, host + 6, c.hostMac);
        c.streamPort = kPort;
        return c;
    }
    // The 0xEE fill tells bytes the driver left alone from stored data. The returned reference
    // survives later calls because the vector holds pointers, and payload bytes stay in place
    // because growing the outer vector moves the inner ones without copying their storage.
    PendingBlock& queue(std::size_t bytes, std::int32_t timeout = 0) {
        payloads.emplace_back(bytes, 0xEE);
        BlockLayout l = layoutFor(payloads.back(), timeout);
        blocks.push_back(queueBlock(f, controlBuffer(l)));
        return *blocks.back();
    }
    void indicate(const std::vector<std::vector<std::uint8_t>>& frames) {
        if (!frames.empty())
            rig.indicate(0, frames);
    }
    // Hands the commands sent since the last call to the camera and its answers to the adapter, until quiet.
    void exchange() {
        // Answers can make the driver send again, so the list is fetched anew in each round. The
        // index answered lives on between calls, which keeps a command from being answered twice.
        for (;;) {
            const auto sent = rig.adapters[0]->sent();
            if (answered == sent.size())
                return;
            std::vector<std::vector<std::uint8_t>> answers;
            for (; answered < sent.size(); ++answered) {
                for (auto& a : camera.answer(sent[answered].bytes))
                    answers.push_back(a);
            }
            indicate(answers);
        }
    }
    std::uint32_t stat(std::uint32_t fn, std::uint32_t size, std::uint32_t offset) {
        return get32(callNoInput(f, fn, size).output.data() + offset);
    }
};

template <class Rig>
class GvspCameraRecovery : public ::testing::Test {};
TYPED_TEST_SUITE(GvspCameraRecovery, CaptureDrivers, DriverName);

TYPED_TEST(GvspCameraRecovery, LostDuplicatedReorderedAndCutPacketsAreRepairedForBothIdKinds) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "standard");
        sim::GigECameraConfig config;
        config.extendedIds = extended;
        Link<TypeParam> link(config);
        link.camera.lose = {3, 7};
        link.camera.duplicate = {5};
        link.camera.swapAt = 10;
        link.camera.truncateId = 12;
        link.camera.truncateTo = 100;
        constexpr std::uint32_t kBytes = 20000;  // 20 payload packets
        // Four buffers for three blocks: the last one stays queued and is left to the destructor.
        for (int b = 0; b < 4; ++b)
            link.queue(kBytes);
        for (int b = 0; b < 3; ++b) {
            link.indicate(link.camera.nextBlock(kBytes));
            link.exchange();
        }
        for (int b = 0; b < 3; ++b) {
            PendingBlock& p = *link.blocks[b];
            ASSERT_TRUE(p.overlapped.completed()) << b;
            const std::uint32_t flags = get32(&p.output[76]);
            EXPECT_EQ(0x10u, flags & 0x10u) << std::hex << flags;
            EXPECT_EQ(0u, flags & 0x80000000u) << std::hex << flags;
            // The camera numbers its blocks from 1, so buffer b holds block b + 1. Equal bytes
            // also show that the duplicate and the swapped pair did no damage.
            EXPECT_EQ(sim::GigECamera::pattern(static_cast<std::uint64_t>(b) + 1, kBytes), link.payloads[b]);
            EXPECT_EQ(9u + 3, get32(&p.output[64]));  // resent: 3, 7 and the cut 12
        }
        // Nine is three repairs in each of three blocks; the duplicate and the swap add none.
        EXPECT_EQ(9u, link.stat(GetAdapterStatistics, 128, 116));  // status 0x0100 frames
        EXPECT_EQ(3u, link.stat(GetAdapterStatistics, 128, 108));  // the cut frames went up
        EXPECT_EQ(9u, link.stat(GetResendStatistics, 96, 12));
        EXPECT_EQ(9u, link.stat(GetResendStatistics, 96, 64));
        EXPECT_EQ(extended ? 0u : 9u, link.stat(GetResendStatistics, 96, 4));
        ASSERT_EQ(9u, link.camera.commands().size());
        for (const auto& c : link.camera.commands()) {
            // The ids 3, 7 and 12 are not adjacent, so each command names a single packet.
            EXPECT_EQ(c.first, c.last);
            EXPECT_EQ(extended, c.extended);
        }
    }
}

TYPED_TEST(GvspCameraRecovery, ForeignTrafficGoesUpInOrderAndAnUnaskedUnavailableReportMarksItsPacket) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "standard");
        sim::GigECameraConfig config;
        config.extendedIds = extended;
        Link<TypeParam> link(config);
        link.camera.foreignAfter = {2, 9};
        link.camera.unavailable = {6};
        constexpr std::uint32_t kBytes = 10000;  // 10 payload packets, trailer 11
        PendingBlock& p = link.queue(kBytes);
        link.queue(kBytes);
        const auto frames = link.camera.nextBlock(kBytes);
        link.indicate(frames);
        link.exchange();
        // The four foreign frames, as the camera sent them and in its order.
        std::vector<std::vector<std::uint8_t>> foreign;
        for (const auto& f : frames) {
            // Offsets into the raw frame: 14 bytes of Ethernet and 20 bytes of IPv4 header put the
            // UDP header at 34, its destination port at 36, and the IPv4 source address at 26.
            const std::uint32_t port = f[36] << 8 | f[37];
            const std::uint32_t source = f[26] << 24 | f[27] << 16 | f[28] << 8 | f[29];
            if (port != kPort || source != config.ip)
                foreign.push_back(f);
        }
        ASSERT_EQ(4u, foreign.size());
        // Comparing whole lists checks order and content, and also that no stream frame was passed
        // up.
        EXPECT_EQ(foreign, link.rig.takePassedUp(0));
        ASSERT_TRUE(p.overlapped.completed());
        const BlockLayout l;
        // Reported unavailable: not stored. (The gap that packet 7 then sees marks id 6 missing again.)
        EXPECT_NE(1, p.output[l.statusOffset + 6]);
        // At 1000 bytes a packet, id 6 covers bytes 5000 to 5999, which must still hold the fill
        // from queue.
        EXPECT_EQ(std::vector<std::uint8_t>(1000, 0xEE),
                  std::vector<std::uint8_t>(link.payloads[0].begin() + 5000, link.payloads[0].begin() + 6000));
        for (std::uint32_t id : {5u, 7u, 11u})
            EXPECT_EQ(1, p.output[l.statusOffset + id]) << id;
        EXPECT_EQ(0x85000000u, get32(&p.output[76]) & 0x85000000u) << std::hex << get32(&p.output[76]);
        EXPECT_EQ(1u, link.stat(GetAdapterStatistics, 128, 120));  // an unavailable status
    }
}

TYPED_TEST(GvspCameraRecovery, WhatTheCameraNoLongerHoldsIsReportedUnavailable) {
    sim::GigECameraConfig config;
    // The camera keeps no sent block, so the request for packet 4 cannot be met with data.
    config.keptBlocks = 0;
    Link<TypeParam> link(config);
    link.camera.lose = {4};
    PendingBlock& p = link.queue(10000, 5);
    link.indicate(link.camera.nextBlock(10000));
    link.exchange();
    // The clock stood still until here, so the block's timeout of 5 can run out only through this
    // step.
    kk::advanceClock(10 * 10'000);
    ASSERT_TRUE(p.overlapped.completed());
    const BlockLayout l;
    // Status 2 stands for unavailable, where a stored packet has 1.
    EXPECT_EQ(2, p.output[l.statusOffset + 4]);
    EXPECT_EQ(0x85000000u, get32(&p.output[76]) & 0x85000000u);
    EXPECT_EQ(1u, link.stat(GetAdapterStatistics, 128, 120));
}

TYPED_TEST(GvspCameraRecovery, WidePayloadFormatsAndAllInBlocksFromTheCamera) {
    // Extended ids with the 28-byte header: 5 placed by the computed offset, 6 and 7 by the offset they
    // carry.
    for (std::uint8_t format : {5, 6, 7}) {
        SCOPED_TRACE("format " + std::to_string(format));
        sim::GigECameraConfig config;
        config.extendedIds = true;
        config.payloadFormat = format;
        Link<TypeParam> link(config);
        link.camera.lose = {3};
        link.camera.swapAt = 6;
        constexpr std::uint32_t kBytes = 9500;  // ten packets, the last one short
        PendingBlock& p = link.queue(kBytes);
        link.indicate(link.camera.nextBlock(kBytes));
        link.exchange();
        ASSERT_TRUE(p.overlapped.completed());
        EXPECT_EQ(0x10u, get32(&p.output[76]) & 0x80000010u) << std::hex << get32(&p.output[76]);
        EXPECT_EQ(sim::GigECamera::pattern(1, kBytes), link.payloads[0]);
        // Asked for: the lost 3, and 7, which the swap brought after 8.
        ASSERT_EQ(2u, link.camera.commands().size());
        EXPECT_EQ(3u, link.camera.commands()[0].first);
        EXPECT_EQ(7u, link.camera.commands()[1].first);
    }
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "all-in, extended" : "all-in, standard");
        sim::GigECameraConfig config;
        config.extendedIds = extended;
        config.allIn = true;
        Link<TypeParam> link(config);
        PendingBlock& p = link.queue(1200);
        // No exchange follows: the block has to complete from these frames alone, without a
        // resend.
        link.indicate(link.camera.nextBlock(1200));
        ASSERT_TRUE(p.overlapped.completed());
        EXPECT_EQ(0x1Fu, get32(&p.output[76]) & 0x8000001Fu) << std::hex << get32(&p.output[76]);
        EXPECT_EQ(sim::GigECamera::pattern(1, 1200), link.payloads[0]);
    }
}

}  // namespace
}  // namespace netgrabtest
