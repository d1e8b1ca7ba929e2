/*
 * Checks each received Ethernet frame against the open stream channels and places the packet it
 * carries into a queued block request. InspectReceivedFrame validates the IPv4 and UDP headers,
 * finds the channel, parses the GVSP header, counts its status and may drop the packet as a
 * simulation, then runs one PacketPlacement for it. What lasts between packets sits in the
 * channel: the active request, the closing request of the block before it, and the id of the block
 * last tracked. Every read behind the UDP header goes through Frame, which refuses bytes past the
 * length the UDP header gives.
 */
#include "GigEVision/capture/ReceivePath.h"

#include <algorithm>
#include <cstring>

#include "GigEVision/capture/BlockRequests.h"
#include "GigEVision/capture/Resend.h"

namespace netgrab {

namespace kk = kz::kernel;
using kk::Irp;

namespace {

// 14 bytes of Ethernet, 20 of IPv4 without options and 8 of UDP.
constexpr std::uint32_t kUdpPayloadOffset = 42;
constexpr std::uint32_t kFrameOverUdp = 34;  // Ethernet and IPv4 headers, before the UDP length counts
// The standard header takes 8 bytes from offset 42 and the extended one 20, hence 50 and 62.
constexpr std::uint32_t kStandardHeaderEnd = 50;
constexpr std::uint32_t kExtendedHeaderEnd = 62;
// The extended header and the 8 bytes behind it that formats 6 and 7 and a range report read.
constexpr std::uint32_t kHeadLength = kExtendedHeaderEnd + 8;

// Nonzero, yet such a packet carries data and is placed like one with status 0. Only startBlock
// refuses it, so it cannot be the first packet of a request that has no block yet.
constexpr std::uint16_t kStatusResent = 0x0100;

constexpr std::uint8_t kFormatLeader = 1, kFormatTrailer = 2, kFormatPayload = 3, kFormatAllIn = 4;

// Request status flags set by placement.
constexpr std::uint32_t kFlagIdPastStatusArea = 0x80010000;
constexpr std::uint32_t kFlagPayloadPastBuffer = 0x80020000;
constexpr std::uint32_t kFlagLeaderTooLong = 0x80040000;
constexpr std::uint32_t kFlagTrailerTooLong = 0x80080000;
constexpr std::uint32_t kFlagShortCopy = 0x80400000;
constexpr std::uint32_t kFlagPayloadIdZero = 0x80800000;
constexpr std::uint32_t kFlagUnavailable = 0x85000000;
// Holds all bits of kFlagUnavailable plus one, so a test for that flag also finds an unavailable
// trailer.
constexpr std::uint32_t kFlagUnavailableTrailer = 0x8D000000;
// Seen and stored are separate flags. A leader too long for its area is seen but not stored, and
// the block can still complete.
constexpr std::uint32_t kFlagSeenBoth = kFlagLeaderSeen | kFlagTrailerSeen;

// Mode 1 copies each packet over one channel buffer, mode 2 spends one request per packet, mode 3
// assembles blocks, and mode 4 does the same but leaves out the bytes of payload packets.
constexpr std::uint16_t kModeCount = 1, kModeRaw = 2, kModeBlock = 3, kModeBlockNoPayload = 4;

std::uint16_t be16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// One received frame, read only inside its GVSP frame length (UDP length + 34), itself checked against the
// bytes the list holds. Its first bytes, every header included, were read once (or lie in place, as a frame of
// one piece does whole): reads inside them need no call of the binding's reader.
struct Frame {
    const FrameReader& reader;
    std::uint32_t length;
    // Points into the reader's own bytes or into storage on InspectReceivedFrame's stack, so a
    // Frame must not outlive that call.
    const std::uint8_t* head;
    std::uint32_t headLength;

    // The result may point into the head or to wherever the reader put the bytes, not necessarily
    // into storage. Null means the range passes the frame's end or the reader failed.
    const std::uint8_t* read(std::uint32_t offset, std::uint32_t n, std::uint8_t* storage) const {
        // Added in 64 bits: in 32 bits, offset 0xFFFFFFF0 with n 0x20 would wrap to 0x10 and pass
        // the check.
        const std::uint64_t end = std::uint64_t{offset} + n;
        if (end > length)
            return nullptr;
        if (end <= headLength)
            return head + offset;
        return reader.read(reader.frame, offset, n, storage);
    }
    // Exactly one copy of the bytes into `to`, pieces of a split frame included.
    bool copy(std::uint32_t offset, std::uint32_t n, std::uint8_t* to) const {
        // An empty copy touches neither the reader nor the target, and an offset exactly at the
        // frame's end is still valid.
        if (n == 0)
            return std::uint64_t{offset} <= length;
        const std::uint8_t* p = read(offset, n, to);
        if (!p)
            return false;
        // The reader may have gathered the bytes in the target already, and memcpy of a range onto
        // itself is undefined.
        if (p != to)
            std::memcpy(to, p, n);
        return true;
    }
};

// Both header forms reduced to one set of fields, so placement looks at extendedId only where
// counters, header sizes or id arithmetic differ.
struct GvspHeader {
    std::uint16_t status;
    std::uint16_t flags;
    std::uint8_t extendedId;
    std::uint8_t format;
    std::uint32_t packetId;
    std::uint64_t blockId;
    std::uint32_t length;  // the header length placement counts from
};

// Reads the 8 bytes both forms share, then lets the top bit of the fifth byte choose. The extended
// form needs a second read of 20 bytes. Returns false when the frame ends before the header of its
// form.
bool ParseGvspHeader(const Frame& f, GvspHeader* h) {
    std::uint8_t storage[kExtendedHeaderEnd - kUdpPayloadOffset];
    const std::uint8_t* p = f.read(kUdpPayloadOffset, kStandardHeaderEnd - kUdpPayloadOffset, storage);
    if (!p)
        return false;
    h->status = be16(p);
    h->extendedId = p[4] >> 7;
    if (!h->extendedId) {
        h->flags = 0;
        h->blockId = be16(p + 2);
        h->format = p[4];
        // A 24-bit id, high byte first: the bytes 00 01 02 give 258.
        h->packetId = std::uint32_t{p[5]} << 16 | std::uint32_t{p[6]} << 8 | p[7];
        h->length = 8;
        return true;
    }
    p = f.read(kUdpPayloadOffset, kExtendedHeaderEnd - kUdpPayloadOffset, storage);
    if (!p)
        return false;
    // In the extended form these two bytes are flags; the block id moves behind them and grows to
    // 64 bits.
    h->flags = be16(p + 2);
    h->format = p[4] & 0x0F;
    h->blockId = std::uint64_t{be32(p + 8)} << 32 | be32(p + 12);
    h->packetId = be32(p + 16);
    // Formats 5 to 7 have 8 more header bytes before their data. Only 20 bytes were checked here,
    // so payload() compares the frame length with the full 28 itself.
    h->length = h->format >= 5 && h->format <= 7 ? 28 : 20;
    return true;
}

// Used for the counters alone. Placement treats every nonzero status other than kStatusResent as
// unavailable, listed here or not.
bool isUnavailableStatus(std::uint16_t s) {
    return s == 0x800C || s == 0x8010 || s == 0x8011 || s == 0x8012 || s == 0x8014;
}

std::uint32_t& formatCounter(NETGRAB_FORMAT_COUNTERS& c, std::uint8_t format) {
    switch (format) {
        case 1:
            return c.leader;
        case 2:
            return c.trailer;
        case 3:
            return c.payload;
        case 4:
            return c.allIn;
        case 5:
            return c.h264;
        case 6:
            return c.multiZone;
        case 7:
            return c.multiPart;
        default:
            return c.other;
    }
}
// Leader, trailer, payload, other: the standard-id groups of four.
std::uint32_t& groupCounter(std::uint32_t* group, std::uint8_t format) {
    // The caller passes the address of the first of four adjacent counters, so their order in the
    // structure matters. Format 3 picks index 2; format 0 and formats from 4 up share index 3.
    return group[format >= 1 && format <= 3 ? format - 1 : 3];
}

// Accepts a null request and returns null for it, so callers can test the record alone.
NETGRAB_BLOCK_REQUEST* recordOf(Irp* irp) {
    return irp ? static_cast<NETGRAB_BLOCK_REQUEST*>(irp->driverContext[0]) : nullptr;
}

// The first matching slot wins. A deviceIp of 0 matches any sender. Port and source are compared
// in network order, without conversion.
NETGRAB_CHANNEL* FindStreamChannel(NETGRAB_ADAPTER_CONTEXT* a, std::uint16_t port, std::uint32_t source) {
    const std::uint32_t end = std::min(a->highWaterMark, kChannelSlots);
    for (std::uint32_t i = 0; i < end; ++i) {
        NETGRAB_CHANNEL* c = &a->channels[i];
        if (c->owner && c->streamPort == port && (c->deviceIp == 0 || c->deviceIp == source))
            return c;
    }
    return nullptr;
}

// Whether the packet is dropped by the simulation.
bool simulatedDrop(NETGRAB_ADAPTER_CONTEXT* a, const GvspHeader& h) {
    const NETGRAB_DROP_SIMULATION& d = a->dropSimulation;
    if (!d.enable)
        return false;
    const std::uint64_t r = static_cast<std::uint64_t>(kk::queryPerformanceCounter(nullptr));
    // Folds both halves of the counter into a value from 0 to 4095, so a threshold of 41 covers 41
    // of 4096 values, about one percent if they spread evenly.
    const std::uint32_t test = static_cast<std::uint32_t>(((r >> 32) ^ r) & 0xFFF);
    // Mode 2 spares packets that carry a status, resent ones included, or one of the low three
    // flag bits. Standard headers have flags 0, so for them only the status counts.
    const bool eligible = d.mode != 2 || (h.status == 0 && (h.flags & 0x7) == 0);
    if (!eligible)
        return false;
    if (d.randomThreshold != 0 && test < d.randomThreshold) {
        ++a->statistics.randomDrops;
        return true;
    }
    // A negative packetId turns the targeted drop off. The sign is tested first because the cast
    // would turn it into a large valid id.
    if (d.packetId >= 0 && static_cast<std::uint32_t>(d.packetId) == h.packetId && test < d.packetThreshold) {
        ++a->statistics.targetedDrops;
        return true;
    }
    return false;
}

// Handles one packet and keeps references to the frame and header, so it must be used while both
// still exist.
class PacketPlacement {
public:
    PacketPlacement(NETGRAB_CHANNEL* c, const Frame& f, const GvspHeader& h, std::int64_t now)
        : c_(c), f_(f), h_(h), now_(now) {}

    void run() {
        switch (c_->mode) {
            case kModeCount:
                count();
                break;
            case kModeRaw:
                raw();
                break;
            case kModeBlock:
            case kModeBlockNoPayload:
                block();
                break;
            default:
                break;  // taken out of the stream and ignored
        }
    }

private:
    // Cannot wrap: ParseGvspHeader succeeded, so the frame has at least 50 bytes.
    std::uint32_t udpPayload() const { return f_.length - kUdpPayloadOffset; }
    NETGRAB_ADAPTER_STATISTICS& adapterStats() { return c_->adapter->statistics; }

    void count() {
        if (!c_->countBuffer)
            return;
        // Each packet starts again at the buffer's first byte, so the buffer holds the latest one,
        // cut to its size.
        const std::uint32_t n = std::min(udpPayload(), kCountBufferLength);
        if (f_.copy(kUdpPayloadOffset, n, c_->countBuffer))
            adapterStats().bytesCopied += n;
    }

    void raw() {
        Irp* active = c_->queue.active;
        if (active && active->cancel.load()) {
            // The queue moves on before the request is completed, and active is read again so that
            // the packet goes to the next request.
            TakeNextRequest(c_);
            CompleteSlotRequest(c_, active, kk::STATUS_CANCELLED);
            active = c_->queue.active;
        }
        NETGRAB_BLOCK_REQUEST* r = recordOf(active);
        if (!r || !r->controlBuffer)
            return;
        // Behind the header, which completion writes back over the buffer's first bytes.
        constexpr std::uint32_t kRawOffset = sizeof(NETGRAB_BLOCK_REQUEST_HEADER);
        // A buffer no longer than the header gives room 0 instead of a wrapped difference; the
        // request then completes with 0 bytes written.
        const std::uint32_t room = r->controlLength > kRawOffset ? r->controlLength - kRawOffset : 0;
        const std::uint32_t n = std::min(udpPayload(), room);
        if (f_.copy(kUdpPayloadOffset, n, r->controlBuffer + kRawOffset)) {
            adapterStats().bytesCopied += n;
            r->header.payloadBytesWritten = n;
        } else {
            r->header.statusFlags |= kFlagShortCopy;
        }
        // One packet uses up one request, also when the copy failed: the status is still success
        // and kFlagShortCopy tells the difference.
        TakeNextRequest(c_);
        CompleteSlotRequest(c_, active, kk::STATUS_SUCCESS);
    }

    // ---- modes 3 and 4 ----
    bool olderThan(std::uint64_t a) const {
        const std::uint64_t b = h_.blockId;
        // Whether this packet's block comes before block a, allowing for ids that wrap. With
        // 16-bit ids, 5 is older than 10, and 65530 is older than 5 because the distance 65525
        // exceeds 0x4000. Block 5 after 65530 is not older. Nothing is older than 0, which stands
        // for no block.
        const std::uint64_t w = h_.extendedId ? std::uint64_t{1} << 62 : 0x4000;
        return a != 0 && ((b < a && a - b < w) || (b > a && b - a > w));
    }
    void discard() {
        // Only counts the packet; the caller must still return null to keep it from being placed.
        if (h_.extendedId) {
            ++formatCounter(c_->packetStatistics.discarded, h_.format);
        } else {
            ++groupCounter(&c_->requestStatistics.discardedLeader, h_.format);
        }
        ++formatCounter(c_->blockStatistics.discarded, h_.format);
    }
    void track() {
        // Called for accepted blocks as well as dropped ones, so the id is that of the last block
        // tracked. The count restarts with each new id.
        if (c_->discardBlockId != h_.blockId) {
            c_->discardBlockId = h_.blockId;
            c_->discardPacketCount = 0;
        }
    }
    void takeBlock(NETGRAB_BLOCK_REQUEST* r) {
        // From here the request belongs to a block: a blockId of 0 marks one that is still free,
        // which is why packets with block id 0 are turned away before placement.
        r->blockId = h_.blockId;
        r->extendedId = h_.extendedId;
    }

    // The request the packet goes to, or null when it is discarded.
    Irp* target() {
        Irp* closing = c_->closing;
        Irp* active = c_->queue.active;
        // Cancelled requests are completed before the packet is matched, so it is not written into
        // their buffers.
        if (closing && closing->cancel.load()) {
            CompleteSlotRequest(c_, closing, kk::STATUS_CANCELLED);
            closing = nullptr;
        }
        if (active && active->cancel.load()) {
            TakeNextRequest(c_);
            CompleteSlotRequest(c_, active, kk::STATUS_CANCELLED);  // and the closing request with it
            closing = c_->closing;
            active = c_->queue.active;
        }
        NETGRAB_BLOCK_REQUEST* a = recordOf(active);
        NETGRAB_BLOCK_REQUEST* z = recordOf(closing);
        if (!a && !z) {
            discard();
            // No request is waiting. The block is remembered and its lost packets counted, so that
            // startBlock can refuse the rest of it if a request arrives midway.
            if (!(c_->discardBlockId != 0 && olderThan(c_->discardBlockId))) {
                track();
                ++c_->discardPacketCount;
            }
            return nullptr;
        }
        // The previous block is matched first, so its late and resent packets still reach their
        // request while the next block fills.
        if (z && z->blockId == h_.blockId)
            return closing;
        if (a && a->blockId == 0)
            return startBlock(active, a);
        if (a && a->blockId == h_.blockId) {
            track();
            return active;
        }
        // Another block.
        if (h_.status != 0 && h_.status != kStatusResent)
            return discard(), nullptr;
        // With no active request left, the closing one serves as the reference for age.
        if (olderThan(a ? a->blockId : z->blockId))
            return discard(), nullptr;
        track();
        if (a) {
            // Has to run while the old block is still the active request, before it becomes the
            // closing one below.
            if (!(a->header.statusFlags & kFlagGapTooLarge) &&
                a->nextExpectedPacketId <= a->header.packetStatusAreaSize && ResendEnabled(c_)) {
                BlockChangeRequests(c_, a);
            }
            // Only one closing request is kept. With block 7 closing and 8 active, a packet of
            // block 9 completes 7 as it stands, makes 8 the closing one and gives 9 the next
            // request.
            if (closing)
                CompleteSlotRequest(c_, closing, kk::STATUS_SUCCESS);
            ++c_->resendStatistics.blockChanges;
            c_->closing = active;
        }
        TakeNextRequest(c_);
        Irp* next = c_->queue.active;
        NETGRAB_BLOCK_REQUEST* n = recordOf(next);
        // The change of block stands even without a further request: the old block stays closing
        // and can still receive its packets.
        if (!n)
            return discard(), nullptr;
        // Unlike startBlock, this takes the new block from whichever of its packets comes first,
        // leader or not.
        takeBlock(n);
        return next;
    }

    Irp* startBlock(Irp* active, NETGRAB_BLOCK_REQUEST* a) {
        // The active request has no block yet. Returns it once this packet's block is taken, or
        // null after counting the packet as discarded.
        if (h_.status != 0)
            return discard(), nullptr;
        if (c_->discardBlockId != 0 && olderThan(c_->discardBlockId)) {
            ++c_->discardPacketCount;
            // Lets a stream whose ids start over recover. With 500 remembered and the device back
            // at 1, block 1 is dropped up to its trailer, then 1 becomes the remembered id and
            // block 2 is no longer older.
            if (h_.format == kFormatTrailer || h_.format == kFormatAllIn) {
                c_->discardBlockId = h_.blockId;
                c_->discardPacketCount = 0;
            }
            return discard(), nullptr;
        }
        // Late copies from the block just finished would otherwise claim a fresh request.
        if (h_.blockId == c_->lastCompletedBlockId)
            return discard(), nullptr;
        if (h_.packetId != 0) {
            // The block's leader was missed.
            const NETGRAB_RESEND_PARAMETERS& p = c_->resendParameters;
            bool accept;
            if (ResendEnabled(c_) && (p.flags & kResendAtGap)) {
                // Here a maximumGap of 0 means no limit. With packet 0 expected and a gap of 5, a
                // first packet 5 is accepted and 6 refused. The comparison before the subtraction
                // keeps it from wrapping.
                accept = p.maximumGap == 0 || ((p.flags & kResendAcceptLeaderlessWithinGap) &&
                                               h_.packetId >= a->nextExpectedPacketId &&
                                               h_.packetId - a->nextExpectedPacketId <= p.maximumGap);
            } else if (c_->discardPacketCount != 0) {
                // Packets were already dropped for want of a request, so the block could not
                // become whole without resends.
                ++c_->discardPacketCount;
                accept = false;
            } else {
                // Here a maximumGap of 0 accepts no block without its leader, the reverse of its
                // meaning in the resend case above.
                accept = h_.packetId <= p.maximumGap;
            }
            if (!accept)
                return discard(), nullptr;
        }
        track();
        takeBlock(a);
        return active;
    }

    void finishBlock(Irp* irp) {
        // The closing request is no longer the queue's active one, so completing it must not
        // advance the queue.
        if (irp == c_->closing) {
            CompleteSlotRequest(c_, irp, kk::STATUS_SUCCESS);
            return;
        }
        TakeNextRequest(c_);
        CompleteSlotRequest(c_, irp, kk::STATUS_SUCCESS);
    }

    void learnDeviceMac() {
        if (c_->deviceMacLearned)
            return;
        // The sender's address at offset 6 becomes the destination, the first six bytes, of both
        // prepared resend frames. The flag is set last, so a failed read leaves the next leader to
        // try again.
        std::uint8_t mac[6];
        if (!f_.copy(6, 6, mac))
            return;
        std::memcpy(c_->resendFrame, mac, 6);
        std::memcpy(c_->resendFrameExtended, mac, 6);
        c_->deviceMacLearned = 1;
    }

    // Into the control buffer at an area of the request; the layout was checked when it was queued.
    bool copyToArea(NETGRAB_BLOCK_REQUEST* r, std::uint32_t areaOffset, std::uint32_t frameOffset,
                    std::uint32_t n) {
        if (!f_.copy(frameOffset, n, r->controlBuffer + areaOffset)) {
            r->header.statusFlags |= kFlagShortCopy;
            return false;
        }
        adapterStats().bytesCopied += n;
        return true;
    }

    static std::uint32_t allInLeaderLength(std::uint16_t type, bool extended) {
        // Lengths count from the UDP payload, so they include the GVSP header: type 1 takes 52
        // bytes with the 8-byte header and 64 with the 20-byte one. An unknown type gives 0.
        switch (type) {
            case 1:
            case 0x4001:
                return extended ? 64 : 52;
            case 2:
            case 0x4002:
                return extended ? 44 : 32;
            case 4:
                return extended ? 40 : 28;
            case 5:
                return extended ? 72 : 60;
            case 6:
            case 7:
            case 0x4006:
            case 0x4007:
                return 56;
            case 8:
            case 0x4008:
                return 64;
            default:
                return 0;
        }
    }

    void block() {
        Irp* irp = target();
        NETGRAB_BLOCK_REQUEST* r = recordOf(irp);
        if (!r)
            return;
        store(irp, r);
    }

    void store(Irp* irp, NETGRAB_BLOCK_REQUEST* r) {
        // Handles status reports and resend passes, then marks the packet as received, places it
        // and tests for the end of the block. Completion comes last because the record must not be
        // used after it.
        NETGRAB_BLOCK_REQUEST_HEADER& hd = r->header;
        const std::uint32_t P = h_.packetId;
        const bool isClosing = irp == c_->closing;
        const std::int64_t now = now_;
        r->lastPacketTime = now;
        const std::uint32_t rf = c_->resendParameters.flags;
        // The time stays put only for the active request with kResendTimerPassActive set and
        // kResendWindowPass clear; in all other cases each packet moves it forward.
        if (isClosing || !(rf & kResendTimerPassActive) || (rf & kResendWindowPass))
            r->lastTimerPassTime = now;
        if (h_.extendedId) {
            ++formatCounter(c_->packetStatistics.placed, h_.format);
        } else {
            ++groupCounter(&c_->requestStatistics.placedLeader, h_.format);
        }
        // One byte per packet id, indexed by the id itself, so each access must stay below the
        // area's size.
        std::uint8_t* status = r->controlBuffer + hd.packetStatusAreaOffset;
        const std::uint32_t area = hd.packetStatusAreaSize;
        bool reported = false;
        if (h_.status != 0 && h_.status != kStatusResent) {
            std::uint32_t last = P;
            if (h_.extendedId && (h_.flags & 0x4)) {
                std::uint8_t b[4];
                const std::uint8_t* p = f_.read(kExtendedHeaderEnd, 4, b);
                if (p) {
                    // The range's last id sits behind the extended header. Taking the larger value
                    // keeps at least the packet's own id when the device names a smaller one.
                    last = std::max(P, be32(p));
                } else {
                    hd.statusFlags |= kFlagShortCopy;
                }
            }
            // Only ids inside the area change, so the marking stops there whatever range the device names.
            const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{last} + 1, area);
            // From packet 10 with last id 14 and an area of 12, ids 10 and 11 are marked. The
            // 64-bit end keeps a last id of 0xFFFFFFFF from wrapping to 0. Packets already
            // received keep their mark.
            for (std::uint64_t id = P; id < end; ++id) {
                if (status[id] != kPacketReceived) {
                    status[id] = kPacketUnavailable;
                    reported = true;
                }
            }
            hd.statusFlags |= h_.format == kFormatTrailer ? kFlagUnavailableTrailer : kFlagUnavailable;
        }
        if (ResendEnabled(c_)) {
            WindowPass(c_, r, irp == c_->queue.active, P);
            ResendTestPass(c_, r, P, h_.blockId);
        }
        // The test drop comes first in the condition, so it is asked about every packet, reports
        // included. A packet that marked ids unavailable brings no data to place.
        if (ResendTestDrop(c_, r, P) || reported)
            return;
        // Runs before the area check, so an id past the status area is still tested for a gap.
        DetectGap(c_, r, P);
        if (P >= area) {
            hd.statusFlags |= kFlagIdPastStatusArea;
            return;
        }
        const std::uint8_t b = status[P];
        if (b >= kPacketReceived && b <= kPacketLastPlain)
            return;  // a duplicate
        // Values above kPacketNoted belong to packets that were requested again; the low two bits
        // select one of four counters.
        if (b > kPacketNoted) {
            ++hd.resentPackets;
            ++c_->resendStatistics.requestedArrived;
            ++c_->resendStatistics.arrivedByRequests[b & 3];
        } else if (b == kPacketNoted) {
            ++c_->resendStatistics.arrivedInNotedGap;
        }
        // Set before the copy and kept if the copy fails, so a second copy of the packet counts as
        // a duplicate. The failure shows only in the status flags.
        status[P] = kPacketReceived;
        place(r);
        const std::uint32_t flags = hd.statusFlags;
        // A trailer with id 101 means payload ids 1 to 100, so 100 counted packets complete the
        // block in whatever order they came. This relies on duplicates having returned above.
        if (h_.format == kFormatAllIn ||
            ((flags & kFlagTrailerStored) && r->trailerPacketId - 1 == hd.payloadPackets)) {
            hd.statusFlags |= kFlagBlockComplete;
        }
        const std::uint32_t now2 = hd.statusFlags;
        // A block whose leader is missing stays open even with all its payload. After too large a
        // gap nothing more is waited for, and the trailer alone ends the block.
        if ((now2 & (kFlagSeenBoth | kFlagBlockComplete)) == (kFlagSeenBoth | kFlagBlockComplete) ||
            ((now2 & kFlagGapTooLarge) && (now2 & kFlagTrailerSeen))) {
            finishBlock(irp);
        }
    }

    void place(NETGRAB_BLOCK_REQUEST* r) {
        NETGRAB_BLOCK_REQUEST_HEADER& hd = r->header;
        const std::uint32_t n = udpPayload();
        switch (h_.format) {
            case kFormatLeader:
                hd.statusFlags |= kFlagLeaderSeen;
                if (n > hd.leaderAreaSize) {
                    hd.statusFlags |= kFlagLeaderTooLong;
                    return;
                }
                learnDeviceMac();
                if (copyToArea(r, hd.leaderAreaOffset, kUdpPayloadOffset, n))
                    hd.statusFlags |= kFlagLeaderStored;
                return;
            case kFormatTrailer:
                hd.statusFlags |= kFlagTrailerSeen;
                if (n > kTrailerPacketSpace) {
                    hd.statusFlags |= kFlagTrailerTooLong;
                    return;
                }
                if (copyToArea(r, hd.trailerAreaOffset, kUdpPayloadOffset, n)) {
                    hd.statusFlags |= kFlagTrailerStored;
                    // Kept only for a stored trailer; the completeness test derives the expected
                    // number of payload packets from it.
                    r->trailerPacketId = h_.packetId;
                }
                return;
            case kFormatAllIn:
                allIn(r);
                return;
            case kFormatPayload:
            case 5:
            case 6:
            case 7:
                payload(r);
                return;
            default:
                return;
        }
    }

    void allIn(NETGRAB_BLOCK_REQUEST* r) {
        NETGRAB_BLOCK_REQUEST_HEADER& hd = r->header;
        // One packet serves as leader, payload and trailer. store() completes the block after it
        // whatever the copies gave, so failures are visible only in the flags.
        hd.statusFlags |= kFlagSeenBoth;
        learnDeviceMac();
        std::uint8_t b[2];
        // The payload type lies two bytes into the leader behind the GVSP header: frame offset 52
        // for the standard form, 64 for the extended one.
        const std::uint8_t* p = f_.read(kUdpPayloadOffset + h_.length + 2, 2, b);
        const std::uint32_t leader = p ? allInLeaderLength(be16(p), h_.extendedId) : 0;
        if (leader > hd.leaderAreaSize) {
            hd.statusFlags |= kFlagLeaderTooLong;
            return;
        }
        if (leader > udpPayload() || !copyToArea(r, hd.leaderAreaOffset, kUdpPayloadOffset, leader)) {
            hd.statusFlags |= kFlagShortCopy;
            return;
        }
        r->trailerPacketId = 0;
        hd.statusFlags |= kFlagLeaderStored | kFlagTrailerStored;
        std::uint32_t rest = udpPayload() - leader;
        // Payload longer than the buffer is cut to its size and flagged, and the part that fits is
        // still copied.
        if (rest > r->payloadByteCount) {
            hd.statusFlags |= kFlagPayloadPastBuffer;
            rest = static_cast<std::uint32_t>(r->payloadByteCount);
        }
        if (f_.copy(kUdpPayloadOffset + leader, rest, r->payloadAddress)) {
            adapterStats().bytesCopied += rest;
        } else {
            hd.statusFlags |= kFlagShortCopy;
        }
    }

    void payload(NETGRAB_BLOCK_REQUEST* r) {
        NETGRAB_BLOCK_REQUEST_HEADER& hd = r->header;
        const std::uint32_t P = h_.packetId;
        // Payload ids start at 1; with 0 the P - 1 below would wrap to a huge offset.
        if (P == 0) {
            hd.statusFlags |= kFlagPayloadIdZero;
            return;
        }
        const std::uint32_t start = kUdpPayloadOffset + h_.length;
        // A frame shorter than its header (formats 5 to 7 take 28 bytes) carries no payload to copy.
        if (f_.length < start) {
            hd.statusFlags |= kFlagShortCopy;
            return;
        }
        std::uint32_t n = f_.length - start;
        // The first packet's length becomes the stride that places all later ones, so a shorter
        // last packet must not change it.
        if (P == 1) {
            r->payloadPacketSize = n;
        } else if (r->payloadPacketSize == 0) {
            // Packet 1 has not arrived, so the stride comes from the channel's packet size less 28
            // bytes of IPv4 and UDP and the GVSP header: 1500 gives 1464 with the 8-byte header.
            const std::uint32_t over = h_.length + 28;
            r->payloadPacketSize = c_->packetSize > over ? c_->packetSize - over : 0;
        }
        hd.payloadPacketSize = r->payloadPacketSize;
        // Counted before the mode and buffer checks, so mode 4 and blocks larger than the buffer
        // still reach completion.
        ++hd.payloadPackets;
        if (c_->mode != kModeBlock)
            return;
        // With a stride of 1464, packet 3 starts at 2928. The product is taken in 64 bits because
        // large ids would overflow 32.
        std::uint64_t offset = std::uint64_t{r->payloadPacketSize} * (P - 1);
        if (h_.extendedId && (h_.format == 6 || h_.format == 7)) {
            std::uint8_t b[8];
            if (const std::uint8_t* p = f_.read(kExtendedHeaderEnd, 8, b)) {
                // Formats 6 and 7 carry their own 48-bit offset, which replaces the computed one.
                offset = std::uint64_t{be16(p + 2)} << 32 | be32(p + 4);
            } else {
                hd.statusFlags |= kFlagShortCopy;
            }
        }
        if (offset >= r->payloadByteCount) {
            hd.statusFlags |= kFlagPayloadPastBuffer;
            return;
        }
        // A 3000-byte buffer takes 72 bytes of a packet at offset 2928. The check above guarantees
        // that the subtraction cannot wrap.
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, r->payloadByteCount - offset));
        if (!f_.copy(start, n, r->payloadAddress + offset)) {
            hd.statusFlags |= kFlagShortCopy;
            return;
        }
        hd.payloadBytesWritten += n;
        adapterStats().bytesCopied += n;
    }

    NETGRAB_CHANNEL* c_;
    const Frame& f_;
    const GvspHeader& h_;
    std::int64_t now_;
};

// Sorts each nonzero status into one of three adapter counters; only the unavailable ones are also
// counted per channel and format.
void countStatus(NETGRAB_ADAPTER_CONTEXT* a, NETGRAB_CHANNEL* c, const GvspHeader& h) {
    if (h.status == 0)
        return;
    if (h.status == kStatusResent) {
        ++a->statistics.resentStatus;
    } else if (isUnavailableStatus(h.status)) {
        ++a->statistics.unavailableStatus;
        if (h.extendedId) {
            ++formatCounter(c->packetStatistics.unavailable, h.format);
        } else {
            ++groupCounter(&c->requestStatistics.unavailableLeader, h.format);
        }
    } else {
        ++a->statistics.otherStatus;
    }
}

}  // namespace

// True takes the frame out of the stream and false leaves it there. Until a matching channel is
// found every exit returns false, so unrelated traffic passes.
bool InspectReceivedFrame(NETGRAB_ADAPTER_CONTEXT* adapter, const FrameReader& reader,
                          std::int64_t receiveTime) {
    ++adapter->statistics.framesInspected;
    if (reader.length < kUdpPayloadOffset)
        return false;
    // Up to the end of the longest header and the fields behind it in one read; a reader that cannot give
    // that much at once is asked for the Ethernet, IPv4 and UDP headers alone, the rest piece by piece.
    std::uint8_t storage[kHeadLength];
    std::uint32_t headLength = std::min(reader.length, kHeadLength);
    const std::uint8_t* p;
    // Bytes in place are used only if they cover the whole head; the head then grows to all of
    // them, so a frame of one piece needs no further reader call.
    if (reader.inPlace && reader.inPlaceLength >= headLength) {
        p = reader.inPlace;
        headLength = std::min(reader.inPlaceLength, reader.length);
    } else {
        p = reader.read(reader.frame, 0, headLength, storage);
        if (!p) {
            headLength = kUdpPayloadOffset;
            p = reader.read(reader.frame, 0, headLength, storage);
        }
        if (!p)
            return false;
    }
    // EtherType 0x0800, IP version 4 and protocol 17, which is UDP.
    if (be16(p + 12) != 0x0800 || (p[14] >> 4) != 4 || p[23] != 17)
        return false;
    // Options move the UDP header, and a later fragment has none: what sits at offset 34 is then no UDP
    // header.
    if ((p[14] & 0x0F) != 5 || (be16(p + 20) & 0x1FFF) != 0)
        return false;
    std::uint32_t source;
    std::uint16_t port;
    // Offset 26 is the IPv4 source address and 36 the UDP destination port; memcpy avoids
    // unaligned reads.
    std::memcpy(&source, p + 26, 4);  // network order, as the channel keeps them
    std::memcpy(&port, p + 36, 2);
    NETGRAB_CHANNEL* channel = FindStreamChannel(adapter, port, source);
    if (!channel)
        return false;
    // The UDP length includes its own 8 bytes. A length of 20 gives a frame of 54, so the 6
    // padding bytes of a 60-byte Ethernet frame are not taken for payload.
    const std::uint32_t frameLength = std::uint32_t{be16(p + 38)} + kFrameOverUdp;
    if (reader.length < frameLength) {
        ++adapter->statistics.shortFrames;
        return Binding().swallowsUnusableStreamFrames;
    }
    // The head is cut to the frame length as well, so bytes behind the UDP datagram cannot be
    // served from it.
    const Frame frame{reader, frameLength, p, std::min(headLength, frameLength)};
    GvspHeader h{};
    if (!ParseGvspHeader(frame, &h)) {
        ++adapter->statistics.malformedGvspHeaders;
        return Binding().swallowsUnusableStreamFrames;
    }
    if (h.blockId == 0) {
        ++adapter->statistics.blockIdZero;
        return false;
    }
    // Counted before the simulation, so a packet dropped on purpose still appears in the status
    // counters.
    countStatus(adapter, channel, h);
    if (simulatedDrop(adapter, h))
        return adapter->dropSimulation.mode == 1 || Binding().swallowsEveryDrop;
    PacketPlacement(channel, frame, h, receiveTime).run();
    return true;
}

}  // namespace netgrab
