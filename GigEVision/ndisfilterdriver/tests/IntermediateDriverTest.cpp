// netgrab loaded by the kernel on simulated lower adapters: a GigE Vision client on "\\.\netgrab" and the
// protocols above each virtual miniport, every record read by its byte offsets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/tests/GvspFrames.h"
#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"
#include "GigEVision/ndisfilterdriver/tests/IntermediateRig.h"
#include "platform/win32/DebugOutput.h"

namespace netgrabtest {
namespace {

// Pool tag the tests pass to kk::outstandingPool to see whether binding context memory is still
// allocated. A count of zero is expected after a failed bind, after an unbind with no client
// handle open, and once the rig is gone.
constexpr std::uint32_t kContextTag = kk::poolTag("kzFD");

// Builds a well-formed stream frame sent to a port on which no channel listens, so the driver has
// to pass it on. The fill byte lets a test tell several such frames apart and check their order.
std::vector<std::uint8_t> foreignFrame(std::uint8_t fill = 0x5A) {
    Wire w;
    w.port = 4000;  // nobody's stream
    return gvspFrame({1, 1, 3, false, 0, 0, std::vector<std::uint8_t>(60, fill)}, w);
}

// A channel of block mode on the camera's stream, with the client's block request layout.
struct Channel {
    // Opens the first miniport's channel and configures it through the handle f, which its member
    // initializer has opened before this body runs. Only the result of the open is kept, in
    // status.
    explicit Channel(IntermediateRig& r, std::uint16_t mode = 3) : rig(r) {
        status = openChannel(f, rig.miniportName(0)).status;
        set<std::uint16_t>(f, SetStreamPort, kStreamPort);
        set<std::uint16_t>(f, SetChannelMode, mode);
        set<std::uint32_t>(f, SetPacketSize, 1400);
        set<std::uint32_t>(f, SetDeviceIp, kCameraIp);
        set<std::uint32_t>(f, SetHostIp, kHostIp);
        set<std::uint16_t>(f, SetResendSourcePort, 40001);
    }
    // The body runs before the members are destroyed, so requests still pending are cancelled
    // while f is open and payload still exists.
    ~Channel() { f.cancelIoEx(); }
    // Queues one block request whose layout is built over payload, so captured image bytes appear
    // in that vector. A second call rebuilds layout over the same vector, so two blocks queued
    // together would share their destination.
    std::unique_ptr<PendingBlock> queue() {
        layout = layoutFor(payload);
        return queueBlock(f, controlBuffer(layout));
    }
    // Fetches the 128-byte statistics record afresh and reads one 32-bit counter at a byte offset.
    // The offset may be at most 124, or the read would run past the reply.
    std::uint32_t adapterStat(std::uint32_t offset) {
        return get32(callNoInput(f, GetAdapterStatistics, 128).output.data() + offset);
    }

    // Held by reference, so the rig must be declared before the channel and outlive it.
    IntermediateRig& rig;
    // The 0xEE fill marks bytes the driver has not written; a test can compare the whole vector to
    // prove that nothing was captured.
    std::vector<std::uint8_t> payload = std::vector<std::uint8_t>(1000, 0xEE);
    BlockLayout layout;
    win32::DeviceFile f = IntermediateRig::open();
    std::int32_t status = STATUS_PENDING;
};

// The leader has packet id 0 and format 1. Payload packets follow from id 1 with format 3, and the
// trailer takes the next id with format 2.
std::vector<std::uint8_t> leader(std::uint64_t block) {
    return gvspFrame({block, 0, 1, false, 0, 0, leaderBody()});
}
// The 100 data bytes are derived from the block and packet ids, so a packet copied to the wrong
// place or from the wrong block shows up in a comparison.
std::vector<std::uint8_t> payloadPacket(std::uint64_t block, std::uint32_t id) {
    return gvspFrame({block, id, 3, false, 0, 0, pattern(block, id, 100)});
}
// The id must follow the last payload packet: a block with payload packets 1 and 2 is closed by
// trailer 3.
std::vector<std::uint8_t> trailer(std::uint64_t block, std::uint32_t id) {
    return gvspFrame({block, id, 2, false, 0, 0, std::vector<std::uint8_t>(8, 0)});
}

TEST(NetgrabBinding, OpenCodesMatchTheLowerDeviceNameExactly) {
    IntermediateRig rig;
    ASSERT_EQ(STATUS_SUCCESS, rig.startStatus);
    ASSERT_EQ(STATUS_SUCCESS, rig.bindStatus[0]);
    auto f = rig.open();
    ASSERT_TRUE(f.valid());
    const std::u16string exact = rig.miniportName(0);
    struct Row {
        std::u16string name;
        std::int32_t status;
    } rows[] = {
        {exact + u"X", STATUS_OBJECT_NAME_NOT_FOUND},  // netgrab2 takes a longer name that begins with it
        {exact.substr(0, exact.size() - 1), STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\DEVICE\\{nothing}", STATUS_OBJECT_NAME_NOT_FOUND},
        {exact, STATUS_SUCCESS},
    };
    // All rows share one handle, so the last row also shows that the refused opens leave it
    // usable. Both open codes must give the same answer for each name.
    for (const Row& r : rows) {
        EXPECT_EQ(r.status, openChannel(f, r.name).status) << std::string(r.name.begin(), r.name.end());
        EXPECT_EQ(r.status, openChannel(f, r.name, OpenAdapter).status);
    }
    EXPECT_EQ(0x005FD7FFu, get32Of(f, GetCapabilities));
    EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, callNoInput(f, GetRssParameters, 8192).status);
    // The reply starts with its own size, 24, as the record passed to SetDropSimulation does.
    const Reply drop = callNoInput(f, GetDropSimulation, 24);
    EXPECT_EQ(24u, get32(drop.output.data()));
    EXPECT_EQ(0xFFFFFFFFu, get32(drop.output.data() + 12));  // packet id -1: no targeted drop
}

TEST(NetgrabBinding, TheAdapterListIsPairsOfTerminatedNamesEndedByAZero) {
    IntermediateRig rig(2);
    auto f = rig.open();
    // Miniports go to the head of the list: the second binding comes first.
    std::u16string want;
    // Each binding contributes two strings, the lower adapter's upper-bindings name and then its
    // miniport name, each with its own terminator. One more zero after the last pair ends the
    // list.
    for (int i : {1, 0}) {
        want += utf16(ndis5().upperBindingsName(rig.adapters[i])) + u'\0';
        want += rig.miniportName(i) + u'\0';
    }
    want += u'\0';
    // The length is in bytes, two for each UTF-16 unit, and includes every terminator.
    const auto bytes = static_cast<std::uint32_t>(want.size() * 2);
    const Reply r = callNoInput(f, ListAdapters, bytes);
    ASSERT_EQ(STATUS_SUCCESS, r.status);
    EXPECT_EQ(bytes, r.information);
    EXPECT_EQ(0, std::memcmp(r.output.data(), want.data(), bytes));
    // The lengths cover no buffer, less than one character, a list lacking only its final zero,
    // and half a list. None may return a partial list or a byte count.
    for (std::uint32_t length : {0u, 1u, bytes - 2, bytes / 2}) {
        const Reply small = callNoInput(f, ListAdapters, length);
        EXPECT_EQ(STATUS_BUFFER_OVERFLOW, small.status) << length;
        EXPECT_EQ(0u, small.information) << length;
    }
}

TEST(NetgrabBinding, FramesAndSendsPassThroughWithAndWithoutStackSpace) {
    IntermediateRig rig;
    // With stack space the driver can forward the original packet; without it the packet has to be
    // repackaged into one of the driver's own. Both paths must deliver the same bytes in both
    // directions.
    for (bool stackSpace : {true, false}) {
        rig.upper().clearReceived();
        const Frames frames{foreignFrame(1), foreignFrame(2)};
        nd::PacketIndicateOptions o;
        o.stackSpace = stackSpace;
        ndis5().indicate(rig.adapters[0], frames, o);
        const auto up = rig.upper().received();
        ASSERT_EQ(2u, up.size());
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(frames[i], up[i].bytes);
            EXPECT_EQ(nd::UpperIndication::Packet, up[i].kind);
        }
        const auto sent = rig.upper().send({foreignFrame(3)}, stackSpace);
        EXPECT_EQ(std::vector<nd::NDIS_STATUS>{nd::NDIS_STATUS_SUCCESS}, sent);
        // Checked with ASSERT because back() on an empty vector is undefined behaviour.
        ASSERT_FALSE(rig.adapters[0]->sent().empty());
        EXPECT_EQ(foreignFrame(3), rig.adapters[0]->sent().back().bytes);
    }
    EXPECT_EQ(0u, ndis5().outstandingPackets());  // repackaged packets all came back
    auto f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0), OpenAdapter).status);
    // The handle is opened after the traffic, so this count was kept by the adapter without any
    // client present.
    EXPECT_EQ(2u, get32(callNoInput(f, GetAdapterStatistics, 128).output.data() + 4));
}

TEST(NetgrabBinding, ABlockIsCapturedAndTruncatedAndDroppedStreamPacketsAreSwallowed) {
    IntermediateRig rig;
    Channel c(rig);
    ASSERT_EQ(STATUS_SUCCESS, c.status);
    auto block = c.queue();
    Wire cut;
    // Only 60 bytes of the frame are kept while its headers still describe 100 data bytes, so
    // copying by the claimed length would read past the end.
    cut.keep = 60;  // UDP length claims more than the frame holds
    const auto truncated = gvspFrame({7, 1, 3, false, 0, 0, pattern(7, 1, 100)}, cut);
    // The truncated copy of packet 1 arrives between the good packets 1 and 2, so the block must
    // still complete from the intact ones.
    ndis5().indicate(rig.adapters[0],
                     {leader(7), payloadPacket(7, 1), truncated, payloadPacket(7, 2), trailer(7, 3)});
    ASSERT_TRUE(block->overlapped.wait(5000));
    EXPECT_EQ(STATUS_SUCCESS, block->overlapped.status());
    // The packets land back to back: packet 1 fills bytes 0 to 99 and packet 2 fills bytes 100 to
    // 199.
    EXPECT_EQ(pattern(7, 1, 100), std::vector<std::uint8_t>(c.payload.begin(), c.payload.begin() + 100));
    EXPECT_EQ(pattern(7, 2, 100),
              std::vector<std::uint8_t>(c.payload.begin() + 100, c.payload.begin() + 200));
    EXPECT_TRUE(rig.upper().received().empty());  // netgrab2 passes the truncated frame up
    // The counter at offset 108 rises by one for the single truncated frame.
    EXPECT_EQ(1u, c.adapterStat(108));

    // Drop simulation mode 2 passes dropped packets up in netgrab2; here they are swallowed as well.
    std::uint8_t drop[24] = {};
    // The record opens with its size. Offset 16 is not set and stays zero from the initializer.
    put32(drop, 24);
    put32(drop + 4, 1);
    put32(drop + 8, 4096);  // every packet
    // The same value the driver reports by default for the packet id, meaning that no particular
    // packet is targeted.
    put32(drop + 12, 0xFFFFFFFF);
    put32(drop + 20, 2);
    ASSERT_EQ(STATUS_SUCCESS, call(c.f, SetDropSimulation, drop, 24, 0).status);
    ndis5().indicate(rig.adapters[0], {payloadPacket(8, 1)});
    EXPECT_TRUE(rig.upper().received().empty());
    // The counter at offset 24 counts the one packet dropped by the simulation.
    EXPECT_EQ(1u, c.adapterStat(24));
}

TEST(NetgrabBinding, LookaheadFramesGoUpAndAreNeverCaptured) {
    IntermediateRig rig;
    Channel c(rig);
    auto block = c.queue();
    nd::PacketIndicateOptions o;
    // Each frame is indicated as lookahead data instead of as a packet. The frames belong to the
    // channel's stream and a block is waiting, so only the way of indication keeps them from being
    // captured.
    o.lookaheadEvery = 1;
    ndis5().indicate(rig.adapters[0], {leader(3), payloadPacket(3, 1)}, o);
    auto up = rig.upper().received();
    ASSERT_EQ(2u, up.size());
    EXPECT_EQ(nd::UpperIndication::EthernetLookahead, up[0].kind);
    EXPECT_EQ(leader(3), up[0].bytes);
    EXPECT_EQ(payloadPacket(3, 1), up[1].bytes);
    // Each forwarded lookahead frame is followed by its own receive-complete, so two frames give
    // two.
    EXPECT_EQ(2u, rig.upper().receiveCompletes());
    EXPECT_EQ(2u, c.adapterStat(12));
    EXPECT_FALSE(block->overlapped.completed());
    // The fill is intact over the whole buffer, so neither frame was copied even in part.
    EXPECT_EQ(std::vector<std::uint8_t>(1000, 0xEE), c.payload);

    // Transfer data reads the rest of the frame behind the header.
    std::vector<std::uint8_t> rest;
    // The 200 bytes are an upper limit. The result is the last indicated frame without its 14-byte
    // Ethernet header, and it stops where the frame stops.
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, rig.upper().transferData(0, 200, &rest));
    const auto frame = payloadPacket(3, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 14, frame.end()), rest);

    // A packet the adapter can hand out goes up with NDIS_STATUS_RESOURCES.
    rig.upper().clearReceived();
    // The frame is still indicated as lookahead, but now the driver can fetch the whole packet
    // from the adapter and pass that up instead.
    o.fetchable = true;
    ndis5().indicate(rig.adapters[0], {foreignFrame()}, o);
    up = rig.upper().received();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ(nd::UpperIndication::Packet, up[0].kind);
    EXPECT_EQ(nd::NDIS_STATUS_RESOURCES, up[0].status);
    // clearReceived also resets this count, which stood at two before, so zero shows that the
    // packet path adds none.
    EXPECT_EQ(0u, rig.upper().receiveCompletes());  // nothing forwarded by lookahead
    EXPECT_EQ(0u, ndis5().outstandingPackets());
}

TEST(NetgrabBinding, AHandleOutlivesItsUnbindAndItsRequestsEndAtHalt) {
    IntermediateRig rig;
    Channel c(rig);
    auto block = c.queue();
    EXPECT_FALSE(block->overlapped.completed());
    // The unbind succeeds although a client handle is open and a block is pending. It must end the
    // pending request itself, because waiting for the client to close could block the halt
    // indefinitely.
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().unbind(rig.adapters[0]));
    ASSERT_TRUE(block->overlapped.wait(5000));
    EXPECT_EQ(STATUS_CANCELLED, block->overlapped.status());
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, callNoInput(c.f, GetChannelMode, 2).status);
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, set<std::uint16_t>(c.f, SetStreamPort, 1).status);
    // A block queued after the halt has no adapter to fill it, so it must be completed at once
    // with a failure instead of being left pending.
    auto late = c.queue();
    ASSERT_TRUE(late->overlapped.wait(5000));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, late->overlapped.status());
    // Both bits of the mask must be set in the result word at offset 76; other bits are ignored.
    EXPECT_EQ(0x80004000u, get32(late->output.data() + 76) & 0x80004000u);
    EXPECT_NE(0u, kk::outstandingPool(kContextTag));  // the context lives while the handle does
    // Assigning an empty DeviceFile closes the old handle, the last thing that keeps the context
    // allocated. The Channel destructor then calls cancelIoEx on the empty file.
    c.f = win32::DeviceFile();
    EXPECT_EQ(0u, kk::outstandingPool(kContextTag));
}

TEST(NetgrabBinding, TheControlDeviceLivesFromTheFirstMiniportToTheLastHalt) {
    // The last argument keeps the rig from binding its adapters, so the test chooses each bind and
    // unbind itself.
    IntermediateRig rig(2, {}, false);
    EXPECT_FALSE(rig.open().valid());
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().bind(rig.adapters[0]));
    EXPECT_TRUE(rig.open().valid());
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().bind(rig.adapters[1]));
    // The binding that created the device goes first, which shows that the device belongs to the
    // set of miniports and not to its creator.
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().unbind(rig.adapters[0]));
    EXPECT_TRUE(rig.open().valid());
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().unbind(rig.adapters[1]));
    EXPECT_FALSE(rig.open().valid());
    // Binding again after the last halt shows that the device can be created a second time under
    // the same name.
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().bind(rig.adapters[1]));
    EXPECT_TRUE(rig.open().valid());
}

TEST(NetgrabBinding, PoolsHaveTheirCountsAndAFailedBindLeavesNothing) {
    {
        IntermediateRig rig;
        const auto pools = ndis5().packetPools();
        ASSERT_EQ(3u, pools.size());
        EXPECT_EQ(255u, pools[0].descriptors);
        // 255 descriptors and an overflow of 65280 make 65535 packets, the largest 16-bit count.
        EXPECT_EQ(65280u, pools[0].overflow);
        EXPECT_EQ(8u, pools[0].reserved);
        EXPECT_EQ(8u, pools[1].reserved);
        EXPECT_EQ(32u, pools[2].reserved);
        EXPECT_EQ(std::vector<std::uint32_t>{400}, ndis5().bufferPools());
    }
    // Each row makes one step of the bind fail, either through the adapter's options or through an
    // injected fault. FaultPoint::Count stands for no fault, and nth counts from 1, so 3 lets two
    // packet pools succeed that must then be released.
    struct Row {
        const char* what;
        void (*arrange)(nd::LowerAdapterOptions&);
        kk::FaultPoint fault;
        unsigned nth;
    } rows[] = {
        {"no UpperBindings", [](nd::LowerAdapterOptions& o) { o.upperBindings = false; },
         kk::FaultPoint::Count, 0},
        {"open fails", [](nd::LowerAdapterOptions& o) { o.openStatus = nd::NDIS_STATUS_FAILURE; },
         kk::FaultPoint::Count, 0},
        {"third packet pool", nullptr, kk::FaultPoint::PacketPool, 3},
        {"buffer pool", nullptr, kk::FaultPoint::BufferPool, 1},
        {"binding context memory", nullptr, kk::FaultPoint::PoolAllocation, 1},
    };
    for (const Row& r : rows) {
        nd::LowerAdapterOptions options;
        if (r.arrange)
            r.arrange(options);
        IntermediateRig rig(1, options, false);
        // Injected after the rig has started the driver, so that an allocation made during loading
        // cannot use up the fault meant for the bind.
        if (r.fault != kk::FaultPoint::Count)
            kk::injectFault(r.fault, r.nth, nd::NDIS_STATUS_RESOURCES);
        EXPECT_NE(nd::NDIS_STATUS_SUCCESS, ndis5().bind(rig.adapters[0])) << r.what;
        EXPECT_FALSE(ndis5().bound(rig.adapters[0])) << r.what;
        EXPECT_TRUE(ndis5().packetPools().empty()) << r.what;
        EXPECT_TRUE(ndis5().bufferPools().empty()) << r.what;
        EXPECT_EQ(0u, kk::outstandingPool(kContextTag)) << r.what;
        EXPECT_FALSE(rig.open().valid()) << r.what;
    }
    EXPECT_TRUE(ndis5().packetPools().empty());
}

// The pools the binding draws from give out no more than they were made with, and take back what returns.
TEST(NetgrabBinding, PacketAndBufferPoolsHoldTheirCounts) {
    nd::NDIS_STATUS status = nd::NDIS_STATUS_FAILURE;
    nd::NDIS_HANDLE packets = nullptr;
    // Two descriptors and an overflow of one let three packets out; the fourth request must fail
    // and give a null packet.
    nd::ndisAllocatePacketPoolEx(&status, &packets, 2, 1, 8);
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, status);
    std::vector<nd::NdisPacket*> out;
    for (int i = 0; i < 3; ++i) {  // the descriptors and then the overflow
        nd::NdisPacket* p = nullptr;
        nd::ndisAllocatePacket(&status, &p, packets);
        ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, status) << i;
        out.push_back(p);
    }
    nd::NdisPacket* over = nullptr;
    nd::ndisAllocatePacket(&status, &over, packets);
    EXPECT_EQ(nd::NDIS_STATUS_RESOURCES, status);
    EXPECT_EQ(nullptr, over);
    // Returning one packet makes room for exactly one more, so the slot in out is refilled and the
    // vector again holds three live packets.
    nd::ndisFreePacket(out.back());
    nd::ndisAllocatePacket(&status, &out.back(), packets);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, status);

    nd::NDIS_HANDLE buffers = nullptr;
    nd::ndisAllocateBufferPool(&status, &buffers, 2);
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, status);
    std::uint8_t bytes[16] = {};
    nd::NdisBuffer* b[3] = {};
    // The pool holds two buffers, so only the third call fails. The status is overwritten on each
    // pass, and the null checks on b[1] and b[2] show which call it was.
    for (nd::NdisBuffer*& buffer : b)
        nd::ndisAllocateBuffer(&status, &buffer, buffers, bytes, sizeof bytes);
    EXPECT_EQ(nd::NDIS_STATUS_RESOURCES, status);
    EXPECT_NE(nullptr, b[1]);
    EXPECT_EQ(nullptr, b[2]);
    nd::ndisFreeBuffer(b[0]);
    nd::ndisAllocateBuffer(&status, &b[0], buffers, bytes, sizeof bytes);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, status);

    EXPECT_EQ(3u, ndis5().outstandingPackets());
    EXPECT_EQ(2u, ndis5().outstandingBuffers());
    for (nd::NdisPacket* p : out)
        nd::ndisFreePacket(p);
    // b[2] is left out because its allocation failed and it is null.
    for (nd::NdisBuffer* buffer : {b[0], b[1]})
        nd::ndisFreeBuffer(buffer);
    // The pools are freed only after all their packets and buffers have been returned.
    nd::ndisFreePacketPool(packets);
    nd::ndisFreeBufferPool(buffers);
    EXPECT_EQ(0u, ndis5().outstandingPackets());
    EXPECT_EQ(0u, ndis5().outstandingBuffers());
    EXPECT_TRUE(ndis5().packetPools().empty());
    EXPECT_TRUE(ndis5().bufferPools().empty());
}

TEST(NetgrabBinding, AFailedProtocolRegistrationDeregistersTheMiniport) {
    // Injected before the rig is made, because its constructor loads the driver and the
    // registration happens there.
    kk::injectFault(kk::FaultPoint::ProtocolRegistration, 1, nd::NDIS_STATUS_RESOURCES);
    IntermediateRig rig(1, {}, false);
    EXPECT_EQ(nd::NDIS_STATUS_RESOURCES, rig.startStatus);
    EXPECT_FALSE(ndis5().miniportRegistered());
    EXPECT_FALSE(ndis5().protocolRegistered());
}

TEST(NetgrabBinding, RequestsAreForwardedOrAnsweredByTheBinding) {
    IntermediateRig rig;
    nd::UpperProtocol& up = rig.upper();
    // The first argument is false for a query and true for a set.
    auto speed = up.request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4));
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, speed.status);
    EXPECT_EQ(4u, speed.bytesDone);
    // The link speed is given in units of 100 bit/s, so 10,000,000 means 1 Gbit/s.
    EXPECT_EQ(10'000'000u, get32(speed.buffer.data()));
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, up.request(false, nd::OID_PNP_QUERY_POWER, {}).status);
    EXPECT_EQ(nd::NDIS_STATUS_NOT_SUPPORTED,
              up.request(false, nd::OID_GEN_SUPPORTED_GUIDS, std::vector<std::uint8_t>(64)).status);
    const auto options = up.request(false, nd::OID_GEN_MAC_OPTIONS, std::vector<std::uint8_t>(4));
    // The no-loopback option is bit 0x8, so 0xF becomes 0x7.
    EXPECT_EQ(0x7u, get32(options.buffer.data()));  // the adapter's 0xF without no-loopback
    // The buffer starts as 0xCC, so the zeros expected below must have been written by the driver
    // and are not left over from the caller.
    const auto capabilities =
        up.request(false, nd::OID_PNP_CAPABILITIES, std::vector<std::uint8_t>(16, 0xCC));
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, capabilities.status);
    EXPECT_EQ(std::vector<std::uint8_t>(16, 0), capabilities.buffer);  // wake-ups cleared
    // A power state takes four bytes; three must be refused before the value is read.
    EXPECT_EQ(nd::NDIS_STATUS_INVALID_LENGTH,
              up.request(true, nd::OID_PNP_SET_POWER, std::vector<std::uint8_t>(3)).status);

    // Held while the adapter sleeps and is not in standby; failed when the adapter goes to sleep.
    ndis5().holdRequests(rig.adapters[0], true);
    // The final 0 is the wait time, so the call returns while the request is still pending. The
    // request has reached the lower adapter here, which the held count of one confirms.
    const auto held = up.request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4), 0);
    EXPECT_EQ(STATUS_PENDING, held.status);
    EXPECT_EQ(1u, ndis5().heldRequests(rig.adapters[0]));
    ndis5().holdRequests(rig.adapters[0], false);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, up.pendingResult(5000).status);

    // Standby fails requests; the media change seen meanwhile goes up on the return to D0.
    std::vector<std::uint8_t> d3(4), d0(4);
    put32(d3.data(), nd::NdisDeviceStateD3);
    put32(d0.data(), nd::NdisDeviceStateD0);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, up.request(true, nd::OID_PNP_SET_POWER, d3).status);
    EXPECT_EQ(nd::NDIS_STATUS_FAILURE,
              up.request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4)).status);
    // The disconnect arrives in standby, so nothing goes up at first. It must be remembered and
    // then delivered once when the miniport returns to D0.
    ndis5().indicateStatus(rig.adapters[0], nd::NDIS_STATUS_MEDIA_DISCONNECT);
    EXPECT_TRUE(up.statusIndications().empty());
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, up.request(true, nd::OID_PNP_SET_POWER, d0).status);
    EXPECT_EQ(std::vector<nd::NDIS_STATUS>{nd::NDIS_STATUS_MEDIA_DISCONNECT}, up.statusIndications());
}

TEST(NetgrabBinding, LowerPowerEventsHoldAndFailRequestsAndReconfigureReEnumerates) {
    IntermediateRig rig;
    nd::UpperProtocol& up = rig.upper();
    auto f = rig.open();
    ASSERT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS,
              ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, nd::NdisDeviceStateD2));
    // The driver also passes the power event on to the protocol above it, besides acting on it.
    EXPECT_EQ(std::vector<nd::NET_PNP_EVENT_CODE>{nd::NetEventSetPower}, up.pnpEvents());
    // The client's handle stays open across the sleep. Its requests are refused meanwhile and work
    // again after D0 without a new open.
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, callNoInput(f, GetChannelMode, 2).status);
    // In standby the request fails; sends fail while the lower edge sleeps.
    EXPECT_EQ(nd::NDIS_STATUS_FAILURE,
              up.request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4)).status);
    EXPECT_EQ(std::vector<nd::NDIS_STATUS>{nd::NDIS_STATUS_FAILURE}, up.send({foreignFrame()}, true));
    EXPECT_EQ(nd::NDIS_STATUS_FAILURE, up.transferData(0, 10, nullptr));
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS,
              ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, nd::NdisDeviceStateD0));
    EXPECT_EQ(STATUS_SUCCESS, callNoInput(f, GetChannelMode, 2).status);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS,
              up.request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4)).status);
    const std::uint32_t before = ndis5().reEnumerations();
    // The null adapter makes this an event for the driver as a whole and not for one binding.
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().pnpEvent(nullptr, nd::NetEventReconfigure));
    EXPECT_EQ(before + 1, ndis5().reEnumerations());
}

TEST(NetgrabBinding, ResendFramesGoThroughTheOwnSendPoolAndNothingIsLeftAfterUnload) {
    {
        IntermediateRig rig;
        Channel c(rig);
        std::uint8_t p[36] = {};
        // The record starts with its size, 36. Offsets 16 and 32 are not set and stay zero.
        put32(p, 36);
        put32(p + 4, 1);     // enable
        put32(p + 8, 0x2F);  // flags
        put32(p + 12, 30);   // maximum gap
        put32(p + 20, 32);   // window
        put32(p + 24, 5);    // budget
        put32(p + 28, 3);    // interval
        ASSERT_EQ(STATUS_SUCCESS, call(c.f, SetResendParameters, p, 36, 0).status);
        auto block = c.queue();
        // Packet 3 arrives straight after packet 1, so packet 2 is missing and exactly one resend
        // command must go out. It is sent during the indication, since the test reads it without
        // waiting.
        ndis5().indicate(rig.adapters[0], {leader(9), payloadPacket(9, 1), payloadPacket(9, 3)});
        const auto sent = rig.adapters[0]->sent();
        ASSERT_EQ(1u, sent.size());
        const auto& command = sent[0].bytes;
        // 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP header leave 20 bytes for the resend
        // command.
        ASSERT_EQ(62u, command.size());
        EXPECT_EQ(std::vector<std::uint8_t>(kCameraMac, kCameraMac + 6),
                  std::vector<std::uint8_t>(command.begin(), command.begin() + 6));
        // The source MAC came from the binding's own address request.
        EXPECT_EQ(std::vector<std::uint8_t>(rig.adapters[0]->config().mac.begin(),
                                            rig.adapters[0]->config().mac.end()),
                  std::vector<std::uint8_t>(command.begin() + 6, command.begin() + 12));
        // The packet and buffer taken for the command must be back in their pools by now, before
        // the block itself is finished.
        EXPECT_EQ(0u, ndis5().outstandingPackets());
        EXPECT_EQ(0u, ndis5().outstandingBuffers());
        // The missing packet arrives late, after packet 3, and the trailer follows as id 4; the
        // block must then complete without an error.
        ndis5().indicate(rig.adapters[0], {payloadPacket(9, 2), trailer(9, 4)});
        ASSERT_TRUE(block->overlapped.wait(5000));
        EXPECT_EQ(STATUS_SUCCESS, block->overlapped.status());
    }
    // The block, the channel and the rig have been destroyed in that order at the end of the
    // scope, so these checks see the state after the unload.
    EXPECT_EQ(0u, kk::outstandingPool(kContextTag));
    EXPECT_EQ(0u, ndis5().outstandingPackets());
    EXPECT_EQ(0u, ndis5().outstandingBuffers());
    EXPECT_TRUE(ndis5().packetPools().empty());
    EXPECT_FALSE(ndis5().miniportRegistered());
}

TEST(NetgrabBinding, DriverEntryPrintsItsBuildAndTimerResolutionAndUnloadReleasesIt) {
    // Counts are compared with this starting value, so requests made elsewhere in the process do
    // not matter.
    const std::size_t before = kk::timerResolutionRequests().size();
    {
        // Made before the rig so that it catches what the driver prints while its constructor
        // loads it.
        win32::DebugOutputCapture capture;
        IntermediateRig rig(1, {}, false);
        ASSERT_EQ(STATUS_SUCCESS, rig.startStatus);
        const std::string text = capture.text();
        EXPECT_EQ(0u, text.find("DriverEntry: netgrab driver, build date: ")) << text;
        // The resolution is in units of 100 ns, so 10000 is one millisecond.
        EXPECT_NE(std::string::npos,
                  text.find(", desired timer resolution: 10000, granted timer resolution: 10000\n"))
            << text;
        EXPECT_EQ(before + 1, kk::timerResolutionRequests().size());
    }
    EXPECT_EQ(before, kk::timerResolutionRequests().size());
}

TEST(NetgrabBinding, PendingOpensAndClosesAndADeferredInitialiseCancelledByUnbind) {
    nd::LowerAdapterOptions pending;
    // The adapter completes its open later instead of at once, so the bind has to wait for the
    // completion before the miniport can come up.
    pending.openPends = true;
    {
        IntermediateRig rig(1, pending);
        ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, rig.bindStatus[0]);
        EXPECT_TRUE(ndis5().miniportUp(rig.adapters[0]));
        EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().unbind(rig.adapters[0]));
        EXPECT_FALSE(ndis5().bound(rig.adapters[0]));
        EXPECT_EQ(0u, kk::outstandingPool(kContextTag));
    }
    nd::LowerAdapterOptions deferred;
    // The bind succeeds but the miniport's initialise has not run yet. The unbind must cancel it,
    // or it would later start on a binding that is gone.
    deferred.deferMiniportInitialize = true;
    IntermediateRig rig(1, deferred);
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, rig.bindStatus[0]);
    EXPECT_TRUE(ndis5().bound(rig.adapters[0]));
    EXPECT_FALSE(ndis5().miniportUp(rig.adapters[0]));
    EXPECT_FALSE(rig.open().valid());  // no miniport yet: no control device
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().unbind(rig.adapters[0]));
    EXPECT_FALSE(ndis5().startDeferredInitialize(rig.adapters[0]));  // cancelled before it started
    EXPECT_FALSE(ndis5().bound(rig.adapters[0]));
    EXPECT_EQ(0u, kk::outstandingPool(kContextTag));
    EXPECT_TRUE(ndis5().packetPools().empty());
}

TEST(NetgrabBinding, ATokenRingAdapterForwardsLookaheadByItsMedium) {
    IntermediateRig rig(1, {}, true,
                        [](int, sim::EthernetAdapterConfig& c) { c.medium = nd::NdisMedium802_5; });
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, rig.bindStatus[0]);
    nd::PacketIndicateOptions o;
    o.lookaheadEvery = 1;
    ndis5().indicate(rig.adapters[0], {foreignFrame()}, o);
    const auto up = rig.upper().received();
    ASSERT_EQ(1u, up.size());
    EXPECT_EQ(nd::UpperIndication::TokenRingLookahead, up[0].kind);
    EXPECT_EQ(1u, rig.upper().receiveCompletes());
}

TEST(NetgrabBinding, ARequestHeldForASleepingAdapterGoesOnWakeAndFailsOnDeeperSleep) {
    IntermediateRig rig;
    nd::UpperProtocol& up = rig.upper();
    std::vector<std::uint8_t> d0(4);
    put32(d0.data(), nd::NdisDeviceStateD0);
    // One pass wakes the adapter and the other sends it deeper, with the same held request each
    // time. Each pass has to end with the adapter in D0, since the next starts by putting it to
    // sleep.
    for (const nd::NDIS_DEVICE_POWER_STATE next : {nd::NdisDeviceStateD0, nd::NdisDeviceStateD3}) {
        // The adapter sleeps; the miniport back in D0 leaves standby, so requests are held, not failed.
        ASSERT_EQ(nd::NDIS_STATUS_SUCCESS,
                  ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, nd::NdisDeviceStateD2));
        // The set succeeds while the adapter below is still in D2, so the miniport's state and the
        // adapter's state are tracked separately.
        ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, up.request(true, nd::OID_PNP_SET_POWER, d0).status);
        const auto held = up.request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4), 0);
        EXPECT_EQ(STATUS_PENDING, held.status);
        EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, next));
        const auto result = up.pendingResult(5000);
        if (next == nd::NdisDeviceStateD0) {
            EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, result.status);  // sent down on the wake
            EXPECT_EQ(10'000'000u, get32(result.buffer.data()));
        } else {
            EXPECT_EQ(nd::NDIS_STATUS_FAILURE, result.status);
            // Only the D3 pass needs this wake; in the other pass the event under test has already
            // returned the adapter to D0.
            ASSERT_EQ(nd::NDIS_STATUS_SUCCESS,
                      ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, nd::NdisDeviceStateD0));
        }
    }
}

TEST(NetgrabBinding, ARequestHeldForASleepingAdapterFailsWhenTheBindingUnbinds) {
    IntermediateRig rig;
    nd::UpperProtocol& up = rig.upper();
    std::vector<std::uint8_t> d0(4);
    put32(d0.data(), nd::NdisDeviceStateD0);
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS,
              ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, nd::NdisDeviceStateD2));
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, up.request(true, nd::OID_PNP_SET_POWER, d0).status);
    EXPECT_EQ(STATUS_PENDING,
              up.request(false, nd::OID_GEN_LINK_SPEED, std::vector<std::uint8_t>(4), 0).status);
    // The unbind must finish the held request itself, as no later wake will come to send it down.
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().unbind(rig.adapters[0]));
    EXPECT_EQ(nd::NDIS_STATUS_FAILURE, up.pendingResult(5000).status);
    EXPECT_EQ(0u, ndis5().heldRequests(rig.adapters[0]));  // it never went down
    EXPECT_EQ(0u, kk::outstandingPool(kContextTag));
}

TEST(NetgrabBinding, TheAdapterGoesToSleepOnlyAfterTheSendsItStillHoldsComplete) {
    IntermediateRig rig;
    for (bool stackSpace : {true, false}) {
        SCOPED_TRACE(stackSpace ? "forwarded packet" : "repackaged packet");
        ndis5().holdSends(rig.adapters[0], true);
        std::vector<nd::NDIS_STATUS> sent;
        // The send runs on its own thread because it does not return while the adapter holds the
        // packet. The variable sent may be read only after the join.
        std::thread sender([&] { sent = rig.upper().send({foreignFrame(7)}, stackSpace); });
        // Waits until the adapter really holds the send, so that the power event cannot start
        // before there is something to wait for.
        while (ndis5().heldSends(rig.adapters[0]) == 0)
            std::this_thread::yield();
        std::atomic<bool> asleep{false};
        nd::NDIS_STATUS power = nd::NDIS_STATUS_PENDING;
        std::thread sleeper([&] {
            power = ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, nd::NdisDeviceStateD2);
            asleep = true;
        });
        // Gives the sleeper time to return too early. A slow thread cannot make the check fail
        // wrongly, because asleep is then still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(asleep);  // still waiting for the send
        // The send must be released before the joins, as both threads depend on its completion.
        ndis5().holdSends(rig.adapters[0], false);
        sleeper.join();
        sender.join();
        EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, power);
        EXPECT_EQ(std::vector<nd::NDIS_STATUS>{nd::NDIS_STATUS_SUCCESS}, sent);
        EXPECT_EQ(foreignFrame(7), rig.adapters[0]->sent().back().bytes);
        // The adapter is woken before the next pass, because sends fail while it sleeps.
        ASSERT_EQ(nd::NDIS_STATUS_SUCCESS,
                  ndis5().pnpEvent(rig.adapters[0], nd::NetEventSetPower, nd::NdisDeviceStateD0));
    }
    EXPECT_EQ(0u, ndis5().outstandingPackets());
}

TEST(NetgrabBinding, ABindWhileTheLastMiniportHaltsWaitsForTheControlDeviceToGo) {
    IntermediateRig rig(2, {}, false);
    ASSERT_EQ(nd::NDIS_STATUS_SUCCESS, ndis5().bind(rig.adapters[0]));
    // Stops the unbind in the middle of removing the control device, which holds open the window
    // in which the second bind has to arrive.
    ndis5().holdDeviceDeregistration(true);
    nd::NDIS_STATUS unbound = nd::NDIS_STATUS_PENDING, bound = nd::NDIS_STATUS_PENDING;
    std::thread unbinder([&] { unbound = ndis5().unbind(rig.adapters[0]); });
    // The binder starts only once the removal is under way; otherwise the second miniport could
    // come up first and the device would not be removed at all.
    while (ndis5().deviceDeregistrationsWaiting() == 0)
        std::this_thread::yield();
    std::atomic<bool> bindDone{false};
    std::thread binder([&] {
        bound = ndis5().bind(rig.adapters[1]);
        bindDone = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(bindDone);  // its initialise waits for the old control device to go
    // The removal is let go before the joins, since the unbinder waits for it directly and the
    // binder through the unbinder.
    ndis5().holdDeviceDeregistration(false);
    unbinder.join();
    binder.join();
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, unbound);
    EXPECT_EQ(nd::NDIS_STATUS_SUCCESS, bound);
    EXPECT_TRUE(ndis5().miniportUp(rig.adapters[1]));
    EXPECT_TRUE(rig.open().valid());  // made anew for the second binding
}

}  // namespace
}  // namespace netgrabtest
