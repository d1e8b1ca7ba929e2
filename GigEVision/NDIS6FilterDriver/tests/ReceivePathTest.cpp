/*
 * Drives GigE Vision stream frames through the capture drivers and checks what lands in the
 * client's requests. A test builds a stream on a fresh rig, queues requests, indicates frames as
 * the network card would, then reads the request's output, the frames passed up, the resend
 * commands sent and the driver's counters. Time stands still except where a test advances it, so
 * time-outs and timer passes fall at exact moments. The clock, the pool counts and the injected
 * faults sit outside the stream object, so tests read pool counts as differences and arm a fault
 * just before the step it should hit. Most tests run once per driver type; constants of the rig
 * type say where the drivers differ.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/tests/CaptureDrivers.h"
#include "GigEVision/NDIS6FilterDriver/tests/GvspFrames.h"
#include "tests/support/Eventually.h"

namespace netgrabtest {
namespace {

// Resend command frames are looked up in the pool under this tag. Comparing the outstanding amount
// before and after shows whether a frame was freed, whatever else the driver holds.
constexpr std::uint32_t kFrameTag = kk::poolTag("kzFD");

// Adapter, request, packet and resend statistics, by offset.
enum Stat : std::uint32_t {
    // Each value is the byte offset of a 32-bit counter in the 128-byte adapter statistics. None
    // is 0, which lets BadInput use 0 for "no counter".
    AInspected = 20,
    ARandomDrops = 24,
    ABytes = 28,
    ATargetedDrops = 32,
    AMalformed = 104,
    AShort = 108,
    ABlockIdZero = 112,
    AResent = 116,
    AUnavailable = 120,
    AOtherStatus = 124,
};

// One queued request with the memory the driver writes to. The payload buffer and the pending
// output must stay in place until the request ends, so a Block lives on the heap and is not moved
// while its request is pending.
struct Block {
    std::vector<std::uint8_t> payload;
    BlockLayout layout;
    std::unique_ptr<PendingBlock> pending;

    // Tests assert this before they read the final status or the flags, since the output header is
    // judged once the request has ended. Payload bytes can be checked earlier, as they are placed
    // on arrival.
    bool done() const { return pending->overlapped.completed(); }
    const std::uint8_t* out() const { return pending->output.data(); }
    // In whole blocks the low bits read 0x1F. Bit 0x10 is missing when packets were lost, 0x1000
    // appears once a resend was attempted, and 0x80100000 comes with a time-out.
    std::uint32_t flags() const { return get32(out() + 76); }
    std::uint32_t field(std::uint32_t offset) const { return get32(out() + offset); }
    // One byte per packet id, with the leader at 0 and the trailer after the last payload packet.
    // The tests meet 0 for untouched, 1 for arrived, 2 for reported unavailable, 32 for missing
    // and 33 for missing after a second request.
    std::uint8_t statusByte(std::uint32_t id) const { return out()[layout.statusOffset + id]; }
    std::vector<std::uint8_t> leader(std::size_t n) const {
        return {out() + layout.leaderOffset, out() + layout.leaderOffset + n};
    }
    std::vector<std::uint8_t> trailer(std::size_t n) const {
        return {out() + layout.trailerOffset, out() + layout.trailerOffset + n};
    }
};

// The defaults are tuned to the tests' numbers: a gap of 31 is over the maximum of 30, and a
// budget of 5 pays for one gap of five packets or for a gap of three but not for a second of
// three. An empty initializer takes them as they stand, while {0} turns resends off.
struct Resend {
    std::uint32_t enable = 1, flags = 0x2F, maximumGap = 30, window = 32, budget = 5, interval = 3;
};

// A channel opened and configured for one camera stream, on a rig with one adapter. The members
// are built before the constructor's body runs, so the handle is already open when the settings go
// in.
template <class Rig>
class StreamOn {
public:
    // Mode 3 places blocks into requests and is what most tests use. The others appear here as 1
    // for counting bytes, 2 for one raw packet per request and 4 for counting payload without
    // storing it.
    explicit StreamOn(std::uint16_t mode = 3) {
        kk::freezeClock();
        EXPECT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
        set<std::uint16_t>(f, SetStreamPort, kStreamPort);
        set<std::uint16_t>(f, SetChannelMode, mode);
        set<std::uint32_t>(f, SetPacketSize, 1400);
        set<std::uint32_t>(f, SetDeviceIp, kCameraIp);
        set<std::uint32_t>(f, SetHostIp, kHostIp);
        set<std::uint16_t>(f, SetResendSourcePort, 40001);
    }
    // A request the path still holds ends only when the timer sees its cancellation.
    ~StreamOn() {
        f.cancelIoEx();
        // Clock units are 100 ns, so 10'000 is one millisecond. The two milliseconds must pass in
        // this body, before the members go: closing the handle waits for requests that are still
        // pending.
        kk::advanceClock(2 * 10'000);
    }
    // The structure starts with its own size, 36. The four bytes at offset 16 stay zero because
    // nothing here sets them.
    void resend(const Resend& r) {
        std::uint8_t p[36] = {};
        put32(p, 36);
        put32(p + 4, r.enable);
        put32(p + 8, r.flags);
        put32(p + 12, r.maximumGap);
        put32(p + 20, r.window);
        put32(p + 24, r.budget);
        put32(p + 28, r.interval);
        call(f, SetResendParameters, p, 36, 0);
    }
    // The status area has one byte per packet id, so statusSize also limits the ids a block may
    // use: 64 takes ids 0 to 63. A timeout of 0 queues the request without one. The returned
    // reference survives later calls, since a growing vector moves the pointers and not the
    // Blocks.
    Block& queue(std::size_t payloadBytes = 1000, std::uint32_t statusSize = 64, std::int32_t timeout = 0) {
        auto b = std::make_unique<Block>();
        // Bytes that still read 0xEE were not written by the driver, which is how the tests tell a
        // hole from placed data.
        b->payload.assign(payloadBytes, 0xEE);
        b->layout = layoutFor(b->payload, timeout);
        b->layout.statusSize = statusSize;
        // The status area is the last one in the control buffer, so the total length follows from
        // its offset and its new size. Both must be final before the control buffer is built from
        // the layout below.
        b->layout.controlLength = b->layout.statusOffset + statusSize;
        b->pending = queueBlock(f, controlBuffer(b->layout));
        blocks.push_back(std::move(b));
        return *blocks.back();
    }
    void indicate(const Frames& frames, std::uint32_t split = 0) {
        // The choice is made at compile time because a rig that can't split frames has no indicate
        // with a split argument. The branch not taken is not instantiated for that rig.
        if constexpr (Rig::kSplitsFrames) {
            rig.indicate(0, frames, split);
        } else {
            ASSERT_EQ(0u, split);
            rig.indicate(0, frames);
        }
    }
    Frames passedUp() { return rig.takePassedUp(0); }
    // Returns the bytes of what the adapter has sent since the stream began. Reading doesn't empty
    // the list, so a test that looks twice sees the earlier commands again at the front.
    std::vector<std::vector<std::uint8_t>> commands() {
        std::vector<std::vector<std::uint8_t>> out;
        for (auto& s : rig.adapters[0]->sent())
            out.push_back(s.bytes);
        return out;
    }
    // Fetches the statistics afresh on each call. The size must be the one that belongs to the
    // function code, as in the four wrappers below, and the offset must lie within it.
    std::uint32_t stat(std::uint32_t fn, std::uint32_t size, std::uint32_t offset) {
        return get32(callNoInput(f, fn, size).output.data() + offset);
    }
    std::uint32_t adapterStat(std::uint32_t o) { return stat(GetAdapterStatistics, 128, o); }
    std::uint32_t requestStat(std::uint32_t o) { return stat(GetRequestStatistics, 152, o); }
    std::uint32_t packetStat(std::uint32_t o) { return stat(GetPacketStatistics, 196, o); }
    std::uint32_t resendStat(std::uint32_t o) { return stat(GetResendStatistics, 96, o); }

    // Declaration order matters here: the handle is opened through the rig, so the rig comes first
    // and, as members are destroyed in reverse, goes last.
    Rig rig{1};
    std::vector<std::unique_ptr<Block>> blocks;  // outlive the handle, whose close waits for their requests
    win32::DeviceFile f = rig.open();
};

using Stream = StreamOn<NetgrabRig>;

// The two suites have no fixture state of their own. They split the tests by subject, and each
// test is instantiated for every driver type in CaptureDrivers.
template <class Rig>
class GvspReceive : public ::testing::Test {};
TYPED_TEST_SUITE(GvspReceive, CaptureDrivers, DriverName);
template <class Rig>
class GvspResend : public ::testing::Test {};
TYPED_TEST_SUITE(GvspResend, CaptureDrivers, DriverName);

// Reads a big-endian field of a frame. The first byte is widened before its shift because a value
// of 0x80 or more moved up by 24 would not fit a signed int.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The payload of packets 1..count as the camera sent them, at (id - 1) x size.
void expectPayload(const Block& b, std::uint64_t block, std::uint32_t count, std::size_t size,
                   const std::vector<std::uint32_t>& missing = {}) {
    // Packet 3 of 100 bytes is looked for at bytes 200 to 299. An id listed as missing must still
    // show the 0xEE fill, which also proves that no neighbour was written over its place. The
    // caller sees to it that count x size fits the payload buffer.
    for (std::uint32_t id = 1; id <= count; ++id) {
        const auto want = std::find(missing.begin(), missing.end(), id) != missing.end()
                              ? std::vector<std::uint8_t>(size, 0xEE)
                              : pattern(block, id, size);
        const auto* at = b.payload.data() + (id - 1) * size;
        EXPECT_EQ(want, std::vector<std::uint8_t>(at, at + size)) << "packet " << id;
    }
}

TYPED_TEST(GvspReceive, AWholeBlockLandsInTheRequestForEitherIdKindAndSplitFrames) {
    for (bool extended : {false, true}) {
        // 7: even the headers span descriptors; 100: the headers lie in the first, the payload spans two.
        for (std::uint32_t split : {0u, 7u, 100u}) {
            // A split of 0 runs on both kinds of rig; the others need a rig that can spread a
            // frame over several descriptors.
            if (split && !TypeParam::kSplitsFrames)
                continue;
            SCOPED_TRACE(std::string(extended ? "extended" : "standard") + " split " + std::to_string(split));
            StreamOn<TypeParam> s;
            Block& b = s.queue();
            // Six frames: the leader, payload packets 1 to 4 and the trailer. In such a list a
            // frame's index equals its packet id, which later tests rely on when they drop or
            // repeat frames.
            const Frames frames = blockFrames(5, 4, 100, extended);
            s.indicate(frames, split);
            ASSERT_TRUE(b.done());
            EXPECT_EQ(STATUS_SUCCESS, b.pending->overlapped.status());
            EXPECT_EQ(0x1Fu, b.flags());
            expectPayload(b, 5, 4, 100);
            EXPECT_EQ(400u, get64(b.out() + 52));  // payload bytes
            EXPECT_EQ(100u, b.field(68));          // payload packet size
            EXPECT_EQ(4u, b.field(72));            // payload packets
            // The GVSP header is 8 bytes with standard ids and 20 with extended ones. It follows
            // 42 bytes of Ethernet (14), IP (20) and UDP (8) headers, and leader and trailer are
            // stored with it.
            const std::size_t hl = extended ? 20 : 8;
            EXPECT_EQ(std::vector<std::uint8_t>(frames[0].begin() + 42, frames[0].end()), b.leader(hl + 36));
            EXPECT_EQ(std::vector<std::uint8_t>(frames[5].begin() + 42, frames[5].end()), b.trailer(hl + 8));
            for (std::uint32_t id = 0; id <= 5; ++id)
                EXPECT_EQ(1, b.statusByte(id)) << id;
            // Id 6 is the first after the trailer; its byte must stay untouched.
            EXPECT_EQ(0, b.statusByte(6));
            EXPECT_TRUE(s.passedUp().empty());
            EXPECT_EQ(6u, s.adapterStat(AInspected));
            // Payload counts without its GVSP header, leader and trailer with theirs. For standard
            // ids that gives 400 + 2 x 8 + 36 + 8 = 460, for extended ids 484.
            EXPECT_EQ(400u + 2 * hl + 36 + 8, s.adapterStat(ABytes));
            // Placed packets are counted in different statistics by id kind: extended ids in the
            // packet statistics, standard ids in the request statistics.
            if (extended) {
                EXPECT_EQ(1u, s.packetStat(52 + 4));   // placed leaders
                EXPECT_EQ(4u, s.packetStat(52 + 12));  // placed payload
            } else {
                EXPECT_EQ(1u, s.requestStat(28));
                EXPECT_EQ(1u, s.requestStat(32));
                EXPECT_EQ(4u, s.requestStat(36));
            }
            EXPECT_TRUE(s.commands().empty());
        }
    }
}

TYPED_TEST(GvspReceive, AGapIsAskedForOnceAndTheResentPacketCompletesTheBlock) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "standard");
        StreamOn<TypeParam> s;
        s.resend({});
        Block& b = s.queue();
        // Taken after the request is queued and before any command exists, so the later comparison
        // covers the command's frame alone.
        const std::size_t before = kk::outstandingPool(kFrameTag);
        Frames frames = blockFrames(0x1234, 6, 100, extended);
        frames.erase(frames.begin() + 3, frames.begin() + 5);  // packets 3 and 4
        s.indicate(frames);
        EXPECT_FALSE(b.done());
        const auto sent = s.commands();
        ASSERT_EQ(1u, sent.size());
        const auto& c = sent[0];
        // A standard command is 42 bytes of network headers, 8 of command header and 12 of body,
        // 62 in all. An extended one adds a 64-bit block id at the end, which makes 70.
        ASSERT_EQ(extended ? 70u : 62u, c.size());
        EXPECT_TRUE(std::equal(kCameraMac, kCameraMac + 6, c.begin()));  // learned from the leader
        EXPECT_EQ(kCameraIp, be32(&c[30]));
        EXPECT_EQ(kHostIp, be32(&c[26]));
        // UDP destination port 3956, the control port of GigE Vision devices, followed below by
        // the packet resend command code.
        EXPECT_EQ(0x0F74, c[36] << 8 | c[37]);
        EXPECT_EQ(0x0040, c[44] << 8 | c[45]);
        EXPECT_EQ(3u, be32(&c[54]));
        EXPECT_EQ(4u, be32(&c[58]));
        // The extended block id is sent as two big-endian halves, so a small id leaves the high
        // half zero. The standard one fits the 16 bits before the packet range.
        if (extended) {
            EXPECT_EQ(0u, be32(&c[62]));
            EXPECT_EQ(0x1234u, be32(&c[66]));
        } else {
            EXPECT_EQ(0x1234, c[52] << 8 | c[53]);
        }
        EXPECT_EQ(before, kk::outstandingPool(kFrameTag));  // the send completed and freed the frame
        // The copies carry status 0x0100, which marks a resent packet, and come back in reverse
        // order. Each must find its place by id, and the block ends with whichever arrives last.
        s.indicate({gvspFrame({0x1234, 4, 3, extended, 0x0100, 0, pattern(0x1234, 4, 100)}),
                    gvspFrame({0x1234, 3, 3, extended, 0x0100, 0, pattern(0x1234, 3, 100)})});
        ASSERT_TRUE(b.done());
        // The 0x1F of a whole block plus 0x1000, which stays set after the gap has been filled.
        EXPECT_EQ(0x101Fu, b.flags());
        expectPayload(b, 0x1234, 6, 100);
        EXPECT_EQ(7u + 1, b.field(60));  // resend commands, counted on from the client's 7
        EXPECT_EQ(9u + 2, b.field(64));  // resent packets
        EXPECT_EQ(2u, s.adapterStat(AResent));
        // Sent commands are counted at offset 4 for standard ids and at 92 for extended ones.
        EXPECT_EQ(extended ? 0u : 1u, s.resendStat(4));
        EXPECT_EQ(extended ? 1u : 0u, s.resendStat(92));
        EXPECT_EQ(2u, s.resendStat(8));   // asked for at the gap
        EXPECT_EQ(2u, s.resendStat(12));  // arrived
        EXPECT_EQ(1u, s.resendStat(20));  // one gap of more than one
        EXPECT_EQ(2u, s.resendStat(24));  // largest gap
        EXPECT_EQ(2u, s.resendStat(48));
        EXPECT_EQ(2u, s.resendStat(64));
    }
}

// Without packet 1 the payload packet size comes from the channel's packet size (IP, UDP and GVSP headers
// off): a client that leaves it unset has every later packet placed at offset 0.
// A receive thread held off while the timers' due times pass: the trailer that arrived at 4 ms is handed over
// before the timer that would end its request at 6 ms for want of packets, so the block ends whole.
TYPED_TEST(GvspReceive, FramesThatArrivedBeforeATimerAreHandedOverBeforeItRuns) {
    StreamOn<TypeParam> s;
    Block& b = s.queue(1000, 64, 5);
    // One payload packet of 1000 bytes fills the buffer, so the trailer is the one frame still
    // missing after the next line.
    const Frames frames = blockFrames(1, 1, 1000);
    s.indicate({frames[0], frames[1]});
    kk::advanceClock(4 * 10'000);
    ASSERT_FALSE(b.done());
    // The hold must be on before the thread indicates the trailer. The test then waits until the
    // receive is really held, so the clock can't start ahead of it.
    s.rig.holdReceives(0, true);
    std::thread late([&] { s.indicate({frames[2]}); });
    ASSERT_TRUE(kztest::eventually([&] { return s.rig.heldReceives(0) == 1; }));
    // Sampled before the clock thread starts, so a rise can only come from a timer that meets the
    // held receive.
    const std::uint64_t holds = kk::timerHoldsForReceive();
    std::atomic<bool> advanced{false};
    std::thread clock([&] {
        // Goes from 4 ms to 14 ms, past the moment at which the request would time out. The call
        // can't return while the timer waits for the held receive.
        kk::advanceClock(10 * 10'000);
        advanced.store(true);
    });
    const bool timerWaits =
        kztest::eventually([&] { return kk::timerHoldsForReceive() > holds || advanced.load(); });
    EXPECT_TRUE(timerWaits);
    EXPECT_FALSE(advanced.load());
    EXPECT_FALSE(b.done());
    // The release must come before the joins: one thread sits in the held receive and the other
    // waits for it through the timer.
    s.rig.holdReceives(0, false);
    late.join();
    clock.join();
    ASSERT_TRUE(b.done());
    EXPECT_EQ(STATUS_SUCCESS, b.pending->overlapped.status());
    EXPECT_EQ(0x1Fu, b.flags());
}

TYPED_TEST(GvspReceive, ABlockWithoutItsFirstPayloadPacketPlacesByTheChannelPacketSize) {
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended ? "extended" : "standard");
        StreamOn<TypeParam> s;
        const std::uint32_t header = extended ? 20 : 8;
        // The channel's packet size includes 28 bytes of IP and UDP headers and the GVSP header.
        // For standard ids 136 - 28 - 8 gives back the payload size of 100.
        set<std::uint32_t>(s.f, SetPacketSize, 100 + header + 28);
        Block& b = s.queue();
        Frames frames = blockFrames(0x2345, 4, 100, extended);
        frames.erase(frames.begin() + 1);  // packet 1
        s.indicate(frames);
        // Packets 2 to 4 must already lie at 100, 200 and 300, though packet 1 hasn't shown their
        // size yet. The first 100 bytes still hold the fill.
        expectPayload(b, 0x2345, 4, 100, {1});
        s.indicate({gvspFrame({0x2345, 1, 3, extended, 0, 0, pattern(0x2345, 1, 100)})});
        ASSERT_TRUE(b.done());
        EXPECT_EQ(100u, b.field(68));
        expectPayload(b, 0x2345, 4, 100);
    }
}

TYPED_TEST(GvspResend, TheBudgetRefusesALaterGapAndAGapAboveTheMaximumStopsResends) {
    {
        StreamOn<TypeParam> s;
        s.resend({});
        Block& b = s.queue();
        Frames frames = blockFrames(7, 12, 50);
        // The later range goes first, since erasing the earlier one would shift the indexes of the
        // rest.
        frames.erase(frames.begin() + 8, frames.begin() + 11);  // 8, 9, 10
        frames.erase(frames.begin() + 2, frames.begin() + 5);   // 2, 3, 4
        s.indicate(frames);
        // The first gap costs 3 of the budget of 5. The second would need 3 and only 2 are left,
        // so it is refused whole and its three packets are counted as refused.
        EXPECT_EQ(1u, s.commands().size());
        EXPECT_EQ(3u, s.resendStat(80));
        EXPECT_FALSE(b.done());
        // Time is advanced to just short of 100 ms and then just past it, which pins the time-out
        // from both sides.
        kk::advanceClock(99 * 10'000);
        EXPECT_FALSE(b.done());
        kk::advanceClock(2 * 10'000);  // a refusal gives a block without time-out one of 100 ms
        ASSERT_TRUE(b.done());
        EXPECT_EQ(STATUS_TIMEOUT, b.pending->overlapped.status());
        EXPECT_EQ(0x8210100Fu, b.flags());
        for (std::uint32_t id : {2u, 3u, 4u, 8u, 9u, 10u})
            EXPECT_EQ(32, b.statusByte(id)) << id;
    }
    {
        StreamOn<TypeParam> s;
        s.resend({});
        Block& b = s.queue(4000);
        Frames frames = blockFrames(7, 40, 50);
        // Ids 2 to 32 go missing, one more than the maximum gap of 30.
        frames.erase(frames.begin() + 2, frames.begin() + 33);  // 31 packets from id 2
        s.indicate(frames);
        EXPECT_TRUE(s.commands().empty());
        ASSERT_TRUE(b.done());  // trailer seen with no more resends: done
        EXPECT_EQ(0x04000000u, b.flags() & 0x04000000u);
        EXPECT_EQ(0u, b.flags() & 0x10u);
    }
}

// A leader is packet id 0 with format 1; its body is 36 bytes unless a row needs another length.
std::vector<std::uint8_t> leaderOf(std::uint64_t block, bool extended = false, std::size_t n = 36) {
    return gvspFrame({block, 0, 1, extended, 0, 0, leaderBody(1, n)});
}
// A payload packet has format 3 and a body derived from block and id, so data placed under the
// wrong id doesn't compare equal.
std::vector<std::uint8_t> payloadOf(std::uint64_t block, std::uint32_t id, std::size_t n = 100,
                                    bool extended = false) {
    return gvspFrame({block, id, 3, extended, 0, 0, pattern(block, id, n)});
}

// Every row runs on a fresh stream with one request (block time-out 5 ms) and is judged by what went up, the
// adapter counter it names and the flags the request completes with.
struct BadInput {
    const char* name;
    // A plain function pointer, which a lambda without captures converts to. The offending frame
    // must be the last of the list, because the test compares that one with what went up.
    Frames (*frames)();
    bool passedUp;
    std::uint32_t counter;  // adapter statistics offset, 0: none
    std::uint32_t flags;    // that the request gets; 0: none beyond the time-out's
    std::uint32_t leaderArea = 256;
};

const BadInput kBadInput[] = {
    {"other EtherType",
     [] {
         Wire w;
         w.etherType = 0x86DD;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"IP version 6",
     [] {
         Wire w;
         // Version 6 under the IPv4 EtherType, so the version nibble itself is what turns the
         // frame away.
         w.versionAndLength = 0x65;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"protocol TCP",
     [] {
         Wire w;
         w.protocol = 6;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"other port",
     [] {
         Wire w;
         w.port = kStreamPort + 1;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"other source",
     [] {
         Wire w;
         w.source = kCameraIp + 1;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"IP options",
     [] {
         Wire w;
         // A header length of 6 words, 24 bytes, would move the UDP header 4 bytes beyond its
         // usual place.
         w.versionAndLength = 0x46;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"later fragment",
     [] {
         Wire w;
         // More fragments follow and the offset isn't zero, so the bytes after the IP header are
         // not a UDP header.
         w.fragment = 0x2010;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"shorter than the headers",
     [] {
         Wire w;
         // One byte less than the 42 bytes of Ethernet, IP and UDP headers.
         w.keep = 41;
         return Frames{gvspFrame({}, w)};
     },
     true, 0, 0},
    {"UDP length past the frame",
     [] {
         Wire w;
         w.udpLengthExtra = 1;
         return Frames{leaderOf(1), gvspFrame({}, w)};
     },
     true, AShort, 0},
    {"standard header cut short",
     [] {
         Wire w;
         // The UDP length shrinks along with the frame, so the length check passes and the GVSP
         // header check has to catch it: 49 - 42 leaves 7 bytes where 8 are needed.
         w.udpLengthExtra = -1;
         w.keep = 49;
         return Frames{gvspFrame({1, 1, 3, false, 0, 0, {}}, w)};
     },
     true, AMalformed, 0},
    {"extended header cut short",
     [] {
         Wire w;
         w.udpLengthExtra = -1;
         // Leaves 19 bytes for an extended header of 20.
         w.keep = 61;
         return Frames{gvspFrame({1, 1, 3, true, 0, 0, {}}, w)};
     },
     true, AMalformed, 0},
    {"block id 0",
     [] {
         return Frames{gvspFrame({0, 0, 1, false, 0, 0, leaderBody()})};
     },
     true, ABlockIdZero, 0},
    {"payload id 0",
     [] {
         return Frames{gvspFrame({1, 0, 3, false, 0, 0, pattern(1, 0, 10)})};
     },
     false, 0, 0x80800000},
    {"id at the status area's end",
     [] {
         // The status area holds ids 0 to 63, so 64 is the first id without a byte.
         return Frames{leaderOf(1), payloadOf(1, 64)};
     },
     false, 0, 0x80010000},
    {"payload past the buffer",
     [] {
         // Packet 1 sets the packet size to 100. Packet 11 would then start at (11 - 1) x 100 =
         // 1000, exactly the end of the buffer.
         return Frames{leaderOf(1), payloadOf(1, 1), payloadOf(1, 11)};
     },
     false, 0, 0x80020000},
    {"leader too long", [] { return Frames{leaderOf(1, false, 249)}; }, false, 0, 0x80040000},
    {"all-in leader too long",
     [] {
         // The leader part of an all-in packet of payload type 1 is 52 bytes with a standard
         // header, one more than this row's leader area of 51.
         return Frames{gvspFrame({1, 0, 4, false, 0, 0, leaderBody(1, 80)})};
     },
     false, 0, 0x80040000, 51},
    {"trailer too long",
     [] {
         // With its 8-byte header this trailer comes to 8193 bytes.
         return Frames{leaderOf(1), gvspFrame({1, 1, 2, false, 0, 0, std::vector<std::uint8_t>(8185, 1)})};
     },
     false, 0, 0x80080000},
    {"unknown format",
     [] {
         return Frames{leaderOf(1), gvspFrame({1, 1, 9, false, 0, 0, pattern(1, 1, 30)})};
     },
     false, 0, 0},
    {"extended payload format 5 shorter than its header",
     [] {
         // Format 5 with extended ids needs a 28-byte header, 8 more than the usual 20; the 7-byte
         // body leaves it one short.
         return Frames{leaderOf(1, true), gvspFrame({1, 1, 5, true, 0, 0, pattern(1, 1, 7)})};
     },
     false, 0, 0x80400000},
    {"unavailable range over every id",
     [] {
         // A report for the range from id 1 to the id in the body, here the largest 32-bit value.
         // Marking must stop at the end of the status area, and a loop over the ids must not wrap.
         Gvsp g{1, 1, 3, true, 0x800C, 0x0004, {0xFF, 0xFF, 0xFF, 0xFF}};
         return Frames{leaderOf(1, true), gvspFrame(g)};
     },
     false, AUnavailable, 0x85000000},
};

TYPED_TEST(GvspReceive, BadInputIsPassedUpOrFlaggedNeverPlacedOutsideItsBuffers) {
    for (const BadInput& row : kBadInput) {
        SCOPED_TRACE(row.name);
        StreamOn<TypeParam> s;
        // Resends are off, so a lost packet adds no command and no flag to what the row is judged
        // by.
        s.resend({0});
        // Built by hand because the leader area has to be changed before the request is queued.
        // This Block is destroyed before the stream, so its request must have ended by then.
        auto b = std::make_unique<Block>();
        b->payload.assign(1000, 0xEE);
        b->layout = layoutFor(b->payload, 5);
        b->layout.leaderSize = row.leaderArea;
        b->pending = queueBlock(s.f, controlBuffer(b->layout));
        const Frames frames = row.frames();
        s.indicate(frames);
        const auto up = s.passedUp();
        // A registered stream's cut frame or unusable header: netgrab keeps it from the protocols.
        const bool unusable = row.counter == AShort || row.counter == AMalformed;
        if (row.passedUp && !(unusable && TypeParam::kSwallowsUnusableStreamFrames)) {
            ASSERT_EQ(1u, up.size());
            // A frame that goes up must be byte for byte what came in.
            EXPECT_EQ(frames.back(), up[0]);
        } else {
            EXPECT_TRUE(up.empty());
        }
        if (row.counter) {
            EXPECT_EQ(1u, s.adapterStat(row.counter));
        }
        // Runs past the 5 ms time-out, which ends the request in rows where nothing completed it.
        kk::advanceClock(10 * 10'000);
        ASSERT_TRUE(b->done());
        const std::uint32_t flags = b->flags() & ~0x80100000u;  // the time-out's
        if (row.flags) {
            EXPECT_EQ(row.flags, b->flags() & row.flags) << std::hex << b->flags();
        } else {
            // With the time-out's bits masked off, none of the remaining high bits may be set:
            // such input leaves the request without an error flag.
            EXPECT_EQ(0u, flags & 0x7FF00000u) << std::hex << b->flags();
        }
    }
}

TYPED_TEST(GvspReceive, UnavailableReportsMarkTheirIdsAndAreNotStored) {
    {
        StreamOn<TypeParam> s;
        Block& b = s.queue(1000, 64, 5);
        // Id 3 is reported with status 0x8010 and id 5 opens a range, while ids 2 and 4 are simply
        // absent. The last frame belongs to block 2 and has an error status that isn't counted as
        // unavailable.
        s.indicate({leaderOf(1, true), payloadOf(1, 1, 100, true),
                    gvspFrame({1, 3, 3, true, 0x8010, 0, pattern(1, 3, 100)}),
                    // a range form whose last id is the largest there is: only the area's ids change
                    gvspFrame({1, 5, 3, true, 0x800C, 0x0004, {0xFF, 0xFF, 0xFF, 0xFF}}),
                    gvspFrame({2, 1, 3, true, 0x8001, 0, pattern(2, 1, 100)})});
        kk::advanceClock(10 * 10'000);
        ASSERT_TRUE(b.done());
        EXPECT_EQ(0x85000000u, b.flags() & 0x85000000u);
        EXPECT_EQ(1, b.statusByte(1));
        EXPECT_EQ(2, b.statusByte(3));
        EXPECT_EQ(0, b.statusByte(4));
        for (std::uint32_t id = 5; id < 64; ++id)
            ASSERT_EQ(2, b.statusByte(id)) << id;
        EXPECT_EQ(0xEE, b.payload[200]);  // packet 3 was not stored
        // Two reports, although the second covers many ids: reports are counted here, not ids.
        EXPECT_EQ(2u, s.adapterStat(AUnavailable));
        EXPECT_EQ(1u, s.adapterStat(AOtherStatus));
        EXPECT_EQ(2u, s.packetStat(148 + 12));  // unavailable payload packets
        EXPECT_EQ(1u, s.packetStat(4 + 12));    // the other block's packet discarded
    }
    // A report on a trailer.
    StreamOn<TypeParam> t;
    Block& c = t.queue(1000, 64, 5);
    t.indicate({leaderOf(4), gvspFrame({4, 2, 2, false, 0x8012, 0, std::vector<std::uint8_t>(8, 0)})});
    kk::advanceClock(10 * 10'000);
    ASSERT_TRUE(c.done());
    // A trailer reported unavailable adds 0x08000000 to the 0x85000000 seen for payload.
    EXPECT_EQ(0x8D000000u, c.flags() & 0x8D000000u);
    EXPECT_EQ(1u, t.requestStat(140));
}

TYPED_TEST(GvspReceive, AllInPacketsTakeTheirLeaderPartByPayloadTypeForBothIdKinds) {
    struct Row {
        // For each payload type, the bytes of an all-in packet that go to the leader area, GVSP
        // header included. Type 1 has 44 leader bytes: 8 + 44 = 52 and 20 + 44 = 64. Types 6 and 8
        // expect the same count for both id kinds, and the 0x4000 bit changes nothing. With 0, as
        // for type 3, the packet goes to the payload whole, header included.
        std::uint16_t type;
        std::uint32_t standard, extended;
    };
    const Row rows[] = {{1, 52, 64}, {0x4001, 52, 64}, {2, 32, 44}, {4, 28, 40},      {5, 60, 72},
                        {6, 56, 56}, {0x4007, 56, 56}, {8, 64, 64}, {0x4008, 64, 64}, {0x0003, 0, 0}};
    for (const Row& row : rows) {
        for (bool extended : {false, true}) {
            SCOPED_TRACE(std::to_string(row.type) + (extended ? " extended" : " standard"));
            StreamOn<TypeParam> s;
            Block& b = s.queue();
            std::vector<std::uint8_t> body = leaderBody(row.type, 200);
            const auto f = gvspFrame({9, 0, 4, extended, 0, 0, body});
            s.indicate({f});
            // A single all-in packet carries leader, payload and trailer, so it completes the
            // block by itself and gets the flags of a whole one.
            ASSERT_TRUE(b.done());
            const std::uint32_t o = extended ? row.extended : row.standard;
            EXPECT_EQ(0x1Fu, b.flags());
            EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 42, f.begin() + 42 + o), b.leader(o));
            // What follows the leader part starts at payload offset 0. For type 1 with standard
            // ids that is 208 - 52 = 156 bytes, and the byte after them must keep its fill.
            const std::size_t rest = f.size() - 42 - o;
            EXPECT_EQ(std::vector<std::uint8_t>(f.begin() + 42 + o, f.end()),
                      std::vector<std::uint8_t>(b.payload.begin(), b.payload.begin() + rest));
            EXPECT_EQ(0xEE, b.payload[rest]);
        }
    }
}

// Drops by index, which in a list from blockFrames is the packet id. The order of the rest is
// kept.
Frames without(Frames frames, std::initializer_list<std::size_t> drop) {
    Frames out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (std::find(drop.begin(), drop.end(), i) == drop.end())
            out.push_back(frames[i]);
    }
    return out;
}
// Works on a copy and overwrites the status, the first field of the GVSP header at offset 42, so
// the caller's frame stays a first arrival.
std::vector<std::uint8_t> resent(std::vector<std::uint8_t> f) {
    f[42] = 0x01;  // status 0x0100
    f[43] = 0x00;
    return f;
}
std::uint32_t firstOf(const std::vector<std::uint8_t>& c) {
    // The range starts 12 bytes into the command, after its 8-byte header, the channel and the
    // 16-bit block id. The offsets hold for both id kinds, as the extended block id comes after
    // the range.
    return be32(&c[54]);
}
std::uint32_t lastOf(const std::vector<std::uint8_t>& c) {
    return be32(&c[58]);
}

TYPED_TEST(GvspReceive, ABlockWithoutItsLeaderStartsOnlyWhereTheFlagsAllow) {
    // The two values differ in bit 0x40, which lets a block start with a packet other than its
    // leader.
    for (std::uint32_t flags : {0x2Fu, 0x6Fu}) {
        SCOPED_TRACE(flags);
        StreamOn<TypeParam> s;
        set<std::uint32_t>(s.f, SetPacketSize, 136);  // payload packets of 136 - 8 - 28 bytes
        Resend r;
        r.flags = flags;
        s.resend(r);
        Block& b = s.queue(1000, 64, 5);
        s.indicate({payloadOf(3, 5)});
        kk::advanceClock(10 * 10'000);
        ASSERT_TRUE(b.done());
        if (flags == 0x2F) {
            EXPECT_EQ(1u, s.requestStat(16));  // discarded payload
            EXPECT_EQ(0, b.statusByte(5));
        } else {
            EXPECT_EQ(1, b.statusByte(5));
            // With the size taken from the channel, packet 5 goes to bytes 400 to 499. The missing
            // ids 0 to 4 are five packets, just what the budget of 5 allows.
            expectPayload(b, 3, 5, 100, {1, 2, 3, 4});
            EXPECT_EQ(1u, s.commands().size());  // ids 0..4, from the block's start
        }
    }
}

TYPED_TEST(GvspReceive, ALeaderTwiceIsStoredOnceAndModeFourOnlyCountsPayload) {
    {
        StreamOn<TypeParam> s;
        Block& b = s.queue(1000, 64, 5);
        s.indicate({leaderOf(2), leaderOf(2)});
        kk::advanceClock(10 * 10'000);
        ASSERT_TRUE(b.done());
        // 8 header bytes and a 36-byte body, counted for the first leader only.
        EXPECT_EQ(44u, s.adapterStat(ABytes));
        EXPECT_EQ(2u, s.requestStat(28));  // placed twice: the second stops at its status byte
    }
    StreamOn<TypeParam> s(4);
    Block& b = s.queue();
    s.indicate(blockFrames(2, 3, 100));
    ASSERT_TRUE(b.done());
    // In mode 4 the trailer still ends the block and its 3 payload packets are counted, but no
    // payload byte is counted or stored.
    EXPECT_EQ(3u, b.field(72));
    EXPECT_EQ(0u, get64(b.out() + 52));
    EXPECT_EQ(std::vector<std::uint8_t>(1000, 0xEE), b.payload);
}

TYPED_TEST(GvspReceive, RawModeCompletesARequestPerPacketAndCountModeCountsBytes) {
    {
        StreamOn<TypeParam> s(2);
        // Raw mode needs no leader: each packet ends the oldest request still queued. Its UDP
        // payload, GVSP header included, is stored from output offset 80.
        Block& a = s.queue();
        Block& b = s.queue();
        const auto f1 = payloadOf(3, 1), f2 = payloadOf(3, 2, 40);
        s.indicate({f1, f2});
        ASSERT_TRUE(a.done());
        ASSERT_TRUE(b.done());
        EXPECT_EQ(std::vector<std::uint8_t>(f1.begin() + 42, f1.end()),
                  std::vector<std::uint8_t>(a.out() + 80, a.out() + 80 + f1.size() - 42));
        EXPECT_EQ(f2.size() - 42, get64(b.out() + 52));
    }
    StreamOn<TypeParam> s(1);
    s.indicate({payloadOf(3, 1), payloadOf(3, 2, 40)});
    // Counting needs no request. The GVSP headers are included: 8 + 100 and 8 + 40.
    EXPECT_EQ(108u + 48u, s.adapterStat(ABytes));
    EXPECT_TRUE(s.passedUp().empty());
}

TYPED_TEST(GvspResend, TheResendTestDropsFirstArrivalsAndAskedPacketsCompleteTheBlock) {
    StreamOn<TypeParam> s;
    std::uint8_t t[28] = {};
    put32(t, 28);
    put32(t + 4, 0);  // no command: only the drop
    // Packet 5 and a count of 2: the first arrivals of packets 5 and 6 are held back.
    put32(t + 8, 5);
    put32(t + 12, 2);
    call(s.f, SetResendTest, t, 28, 0);
    Block& b = s.queue();
    const Frames frames = blockFrames(6, 8, 100);
    s.indicate(frames);
    EXPECT_FALSE(b.done());
    // Copies marked as resent get through the drop. Resends were not set up on this stream, so no
    // command was needed for them to be accepted.
    s.indicate({resent(frames[5]), resent(frames[6])});
    ASSERT_TRUE(b.done());
    EXPECT_EQ(0x1Fu, b.flags() & 0x1Fu);
    expectPayload(b, 6, 8, 100);
}

TYPED_TEST(GvspResend, DropSimulationRandomAndTargetedWithAFrozenCounter) {
    struct Row {
        std::uint32_t mode, randomThreshold;
        std::int32_t packetId;
        bool swallowed;
        std::uint32_t counter;
    };
    // A random threshold of 0x1000 drops whatever it applies to and 0 drops nothing, so the
    // outcome is fixed. Mode 2 spares packets marked as resent. In the third row the random drop
    // is off and only packet id 1 is targeted.
    for (const Row& row : {Row{1, 0x1000, -1, true, ARandomDrops}, Row{2, 0x1000, -1, false, ARandomDrops},
                           Row{1, 0, 1, true, ATargetedDrops}}) {
        StreamOn<TypeParam> s;
        std::uint8_t d[24] = {};
        put32(d, 24);
        put32(d + 4, 1);
        put32(d + 8, row.randomThreshold);
        put32(d + 12, static_cast<std::uint32_t>(row.packetId));
        put32(d + 16, 0x1000);  // above every test value
        put32(d + 20, row.mode);
        call(s.f, SetDropSimulation, d, 24, 0);
        s.queue();
        s.indicate({leaderOf(1), payloadOf(1, 1), resent(payloadOf(1, 2))});
        // Of the three frames, mode 1 loses all, mode 2 keeps the resent one and so loses two, and
        // the targeted drop takes one.
        const std::uint32_t dropped = row.packetId < 0 ? (row.mode == 2 ? 2 : 3) : 1;
        EXPECT_EQ(dropped, s.adapterStat(row.counter));
        // Mode 1 swallows what it drops. Mode 2 hands it to the protocols, except on a driver that
        // swallows every drop.
        EXPECT_EQ(row.swallowed || TypeParam::kSwallowsEveryDrop ? 0u : dropped, s.passedUp().size());
    }
}

TYPED_TEST(GvspResend, AFailedSendIsNotCountedAndLeavesTheBudget) {
    StreamOn<TypeParam> s;
    s.resend({});
    Block& b = s.queue();
    // Armed after the setup, so the first send descriptor requested from here on is that of the
    // first resend command.
    kk::injectFault(TypeParam::kSendDescriptorFault, 1, 0);
    Frames frames = blockFrames(8, 9, 100);
    s.indicate(without(frames, {2, 4, 5, 6, 7, 8}));  // 2 missing (the send fails), then 4..8 (five)
    const auto sent = s.commands();
    // Had the failed command for packet 2 cost anything, the gap of five would not fit the budget
    // and this list would be empty.
    ASSERT_EQ(1u, sent.size());  // the budget of 5 was left whole for the second gap
    EXPECT_EQ(4u, firstOf(sent[0]));
    EXPECT_EQ(8u, lastOf(sent[0]));
    EXPECT_EQ(1u, s.resendStat(4));
    s.indicate({resent(frames[2]), resent(frames[4]), resent(frames[5]), resent(frames[6]), resent(frames[7]),
                resent(frames[8])});
    ASSERT_TRUE(b.done());
    EXPECT_EQ(0x101Fu, b.flags());
    EXPECT_EQ(7u + 1, b.field(60));
}

TEST(Netgrab2Receive, ALowResourcesIndicationGoesUpUnprocessed) {
    Stream s;
    s.queue();
    const Frames frames = blockFrames(1, 2, 100);
    nd::IndicateOptions lowResources;
    // The network card takes its buffers back as soon as such an indication returns, so a driver
    // may not hold on to them. The frames must go up and not even count as inspected.
    lowResources.lowResources = true;
    NetgrabRig::machine().indicate(s.rig.adapters[0], frames, lowResources);
    EXPECT_EQ(frames.size(), s.passedUp().size());
    EXPECT_EQ(0u, s.adapterStat(AInspected));
}

TYPED_TEST(GvspResend, ABlockChangeAsksForTheRunsAndTheTrailerAndTheClosingRequestTakesLatePackets) {
    StreamOn<TypeParam> s;
    s.resend({});
    Block& first = s.queue();
    Block& second = s.queue();
    const Frames one = blockFrames(10, 4, 100);
    s.indicate(without(one, {3, 5}));  // packet 3 and the trailer lost
    s.indicate({leaderOf(11)});
    // The first command went out at the gap, when packet 4 followed packet 2. The other two come
    // from the change to block 11.
    auto sent = s.commands();
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(3u, firstOf(sent[1]));  // the run again
    EXPECT_EQ(3u, lastOf(sent[1]));
    EXPECT_EQ(5u, firstOf(sent[2]));  // the rest of the block
    // Without its trailer the block's last id isn't known, so the range runs to the largest 24-bit
    // packet id.
    EXPECT_EQ(0x00FFFFFFu, lastOf(sent[2]));
    EXPECT_EQ(1u, s.resendStat(28));
    EXPECT_EQ(1u, s.resendStat(32));
    EXPECT_EQ(1u, s.resendStat(36));
    EXPECT_EQ(1u, s.resendStat(52));  // asked for a second time
    // Block 10 has stopped being the current block, yet its request still takes the copies and
    // completes while block 11 waits for its own packets.
    s.indicate({resent(one[3]), resent(one[5])});
    ASSERT_TRUE(first.done());
    EXPECT_EQ(0x101Fu, first.flags());
    EXPECT_EQ(1u, s.resendStat(64 + 4));  // arrived after its second request
    expectPayload(first, 10, 4, 100);
    // The leader of block 11 was indicated above, so the rest follows without it.
    s.indicate(without(blockFrames(11, 4, 100), {0}));
    ASSERT_TRUE(second.done());
    EXPECT_EQ(0x1Fu, second.flags());
}

TYPED_TEST(GvspReceive, MissedBlocksCountTheIdsBetweenCompletedBlocks) {
    struct Row {
        std::uint64_t a, b;
        std::uint32_t missed;
    };
    // Between 100 and 103 lie 101 and 102. In the second row the 16-bit id has wrapped, the new id
    // is below the old one, and the count stays 0.
    for (const Row& row : {Row{100, 103, 2}, Row{65534, 1, 0}}) {
        StreamOn<TypeParam> s;
        s.queue();
        s.queue();
        s.indicate(blockFrames(row.a, 2, 100));
        s.indicate(blockFrames(row.b, 2, 100));
        EXPECT_EQ(row.missed, s.requestStat(80)) << row.a << " then " << row.b;
    }
}

TYPED_TEST(GvspResend, TheWindowPassAndTheTimerPassAskAgain) {
    {
        StreamOn<TypeParam> s;
        s.resend({});
        // 60 payload packets and the trailer use ids up to 61, and 128 status bytes leave room for
        // them. The 5 ms time-out ends the request later, as packet 10 never comes.
        Block& b = s.queue(10000, 128, 5);
        s.indicate(without(blockFrames(12, 60, 100), {10}));
        const auto sent = s.commands();
        ASSERT_EQ(2u, sent.size());  // at the gap, then at packet 48 (the first window threshold)
        EXPECT_EQ(10u, firstOf(sent[1]));
        EXPECT_EQ(1u, s.resendStat(84));
        kk::advanceClock(10 * 10'000);
        ASSERT_TRUE(b.done());
        // One more than the 32 of a packet missing after a single request, because packet 10 was
        // asked for twice.
        EXPECT_EQ(33, b.statusByte(10));
    }
    StreamOn<TypeParam> s;
    Resend r;
    // Compared with the default 0x2F, bit 0x10 is added and 0x04 is taken away.
    r.flags = 0x3B;  // timer passes on the active request too, no window pass
    s.resend(r);
    s.queue();
    s.indicate(without(blockFrames(13, 8, 100), {4, 9}));
    ASSERT_EQ(1u, s.commands().size());
    kk::advanceClock(3 * 10'000);
    // At exactly 3 ms the interval hasn't been exceeded, so the count is still one.
    EXPECT_EQ(1u, s.commands().size());
    kk::advanceClock(2 * 10'000);  // more than the 3 ms interval since the last packet
    const auto sent = s.commands();
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(4u, firstOf(sent[1]));
    EXPECT_EQ(1u, s.resendStat(40));
}

// A command as the stub adapter saw it: standard-id block, first and last packet ids.
struct Command {
    std::uint32_t block, first, last;
    // Lets whole lists of commands be compared at once, so order and number are checked together
    // with the values.
    bool operator==(const Command&) const = default;
};
template <class Rig>
std::vector<Command> commandsOf(StreamOn<Rig>& s) {
    std::vector<Command> out;
    // Reads the 16-bit block id of standard commands; an extended command carries its id at the
    // end and would not be read correctly here.
    for (const auto& c : s.commands())
        out.push_back({std::uint32_t{c[52]} << 8 | c[53], firstOf(c), lastOf(c)});
    return out;
}

TYPED_TEST(GvspResend, ResendTestModesSendTheirCommands) {
    struct Row {
        const char* name;
        std::uint32_t mode, first;
        std::int32_t count;
        std::uint64_t block;
        std::int32_t offset;
        std::vector<Command> commands;  // after the whole block 10 arrived once: the test's, then the gap's
        std::uint32_t modeAfter;
    };
    // In mode 4 both commands name block 10, first the test's own and then the one for the gap.
    // They cost 2 + 2 of the budget of 5, so both go out.
    const Row rows[] = {
        // The test's own drop of packets first.. makes a gap, which gap detection asks for in block 10
        // itself.
        // Once, at the leader (first >= 0), for the block before.
        {"mode 1", 1, 5, 2, 0, 0, {{9, 5, 6}, {10, 5, 6}}, 0},
        {"mode 2", 2, 1, 3, 0, 0, {{9, 1, 3}, {10, 1, 3}}, 0},
        // Waits for packet 2, then asks the two blocks before.
        {"mode 3 before", 3, 2, 1, 0, -2, {{8, 2, 2}, {9, 2, 2}, {10, 2, 2}}, 0},
        // Blocks 3..5, once a block past them arrives.
        {"mode 3 range", 3, 4, 1, 3, 2, {{3, 4, 4}, {4, 4, 4}, {5, 4, 4}, {10, 4, 4}}, 0},
        // Within the budget, for the block itself, at the first arrival of packet 2; the mode stays.
        {"mode 4", 4, 2, 2, 0, 0, {{10, 2, 3}, {10, 2, 3}}, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StreamOn<TypeParam> s;
        s.resend({});
        std::uint8_t t[28] = {};
        put32(t, 28);
        put32(t + 4, row.mode);
        put32(t + 8, row.first);
        put32(t + 12, static_cast<std::uint32_t>(row.count));
        put64(t + 16, row.block);
        put32(t + 24, static_cast<std::uint32_t>(row.offset));
        // Set after resends are enabled and before any frame arrives, so the test meets block 10
        // from its leader on.
        call(s.f, SetResendTest, t, 28, 0);
        Block& b = s.queue();
        const Frames frames = blockFrames(10, 8, 100);
        s.indicate(frames);
        EXPECT_EQ(row.commands, commandsOf(s));
        // The get function returns the layout that the set function takes, with the mode at offset
        // 4. A test that has run resets it to 0; mode 4 stays on.
        EXPECT_EQ(row.modeAfter, get32(callNoInput(s.f, GetResendTest, 28).output.data() + 4));
        // The test's own drop held back packets first.. of the block: their copies complete it.
        Frames copies;
        for (std::uint32_t id = row.first; id < row.first + static_cast<std::uint32_t>(row.count); ++id)
            copies.push_back(resent(frames[id]));
        s.indicate(copies);
        ASSERT_TRUE(b.done());
        EXPECT_EQ(0x1Fu, b.flags() & 0x1Fu);
        // Commands the test sent for earlier blocks are counted in this request too, on top of the
        // client's starting value of 7.
        EXPECT_EQ(7u + row.commands.size(), b.field(60));
        EXPECT_EQ(row.commands.size(), s.resendStat(4));
    }
}

TYPED_TEST(GvspResend, AResendWhoseFrameDescriptorOrListFailsIsNotSentNotCountedAndKeepsTheBudget) {
    struct Row {
        const char* name;
        kk::FaultPoint point;
        // The rig's own allocations for the indicated frame are added, so that the fault falls on
        // the resend frame. That is also why the packet after the gap is indicated alone.
        unsigned nth;  // counted from the indication of the packet after the gap
    };
    // What the indication allocates for its one frame before the driver sees it comes first (on netgrab the
    // memory of its packet and its buffer).
    for (const Row& row :
         {Row{"frame memory", kk::FaultPoint::PoolAllocation, 1 + TypeParam::kIndicationPoolAllocations},
          Row{"memory descriptor", kk::FaultPoint::MdlAllocation, 1 + TypeParam::kIndicationMdlAllocations},
          Row{"send descriptor", TypeParam::kSendDescriptorFault, 1}}) {
        SCOPED_TRACE(row.name);
        StreamOn<TypeParam> s;
        s.resend({});
        Block& b = s.queue(1200);
        const Frames frames = blockFrames(8, 12, 100);  // payload 1..12, trailer 13
        s.indicate({frames[0], frames[1], frames[2]});
        const std::size_t framesBefore = kk::outstandingPool(kFrameTag);
        kk::injectFault(row.point, row.nth, 0);
        s.indicate({frames[4]});  // packet 3 missing: its command fails
        // Cleared at once, so a fault that is still armed can't hit an allocation of the next
        // indication.
        kk::clearFaults();
        EXPECT_TRUE(s.commands().empty());
        EXPECT_EQ(0u, s.resendStat(4));
        EXPECT_EQ(framesBefore, kk::outstandingPool(kFrameTag));  // the frame went with the failure
        // 6..10 missing: a cost of 5, sent only if the failed attempt took nothing of the budget of 5.
        s.indicate({frames[5], frames[11], frames[12], frames[13]});
        ASSERT_EQ(1u, s.commands().size());
        // The extra parentheses keep the macro from splitting the braces at their commas.
        EXPECT_EQ((Command{8, 6, 10}), commandsOf(s)[0]);
        s.indicate({resent(frames[3]), resent(frames[6]), resent(frames[7]), resent(frames[8]),
                    resent(frames[9]), resent(frames[10])});
        ASSERT_TRUE(b.done());
        EXPECT_EQ(0x101Fu, b.flags());  // 0x1000 from the failed attempt as well
        EXPECT_EQ(7u + 1, b.field(60));
    }
}

TYPED_TEST(GvspReceive, ExtendedFormatsSixAndSevenPlaceAtTheOffsetTheyCarry) {
    StreamOn<TypeParam> s;
    Block& b = s.queue(1000, 64, 5);
    // The 28-byte header: the 8 bytes after the extended header hold the offset, u16 high part at 2..3 and
    // u32 low part at 4..7.
    auto withOffset = [](std::uint32_t id, std::uint8_t format, std::uint64_t offset, std::size_t n) {
        // The offset is a 48-bit big-endian number behind two leading bytes. For 1 << 32 byte 3
        // becomes 1 and the low part is zero, so a reader that ignored the high part would place
        // the data at 0.
        std::vector<std::uint8_t> body(8 + n);
        body[2] = static_cast<std::uint8_t>(offset >> 40);
        body[3] = static_cast<std::uint8_t>(offset >> 32);
        for (int i = 0; i < 4; ++i)
            body[4 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
        const auto data = pattern(3, id, n);
        std::copy(data.begin(), data.end(), body.begin() + 8);
        return gvspFrame({3, id, format, true, 0, 0, body});
    };
    // Neither offset fits what the id would give: packet 1 goes to 600 and packet 2 to 20, so only
    // the carried offset can explain the result.
    s.indicate({leaderOf(3, true), withOffset(1, 6, 600, 50), withOffset(2, 7, 20, 50)});
    EXPECT_EQ(pattern(3, 1, 50), std::vector<std::uint8_t>(b.payload.begin() + 600, b.payload.begin() + 650));
    EXPECT_EQ(pattern(3, 2, 50), std::vector<std::uint8_t>(b.payload.begin() + 20, b.payload.begin() + 70));
    // Format 5 takes the 28-byte header too but the computed offset: (3 - 1) x 50.
    s.indicate({withOffset(3, 5, 0, 50)});
    EXPECT_EQ(pattern(3, 3, 50), std::vector<std::uint8_t>(b.payload.begin() + 100, b.payload.begin() + 150));
    // An offset whose high part puts it past the buffer.
    s.indicate({withOffset(4, 6, std::uint64_t{1} << 32, 50)});
    kk::advanceClock(10 * 10'000);
    ASSERT_TRUE(b.done());
    EXPECT_EQ(0x80020000u, b.flags() & 0x80420000u)
        << std::hex << b.flags();          // past the buffer, no short copy
    EXPECT_EQ(150u, get64(b.out() + 52));  // payload bytes: three packets of 50
    // Packet 4 was refused a place but is still counted as received, which is why there are four
    // packets and only three times 50 bytes.
    EXPECT_EQ(4u, b.field(72));
}

}  // namespace
}  // namespace netgrabtest
