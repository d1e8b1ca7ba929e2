/*
 * Turns gaps in a block's packet ids into resend commands. DetectGapOutOfOrder marks skipped ids
 * in the request's packet status area and may ask for them at once; the window, timer and block
 * change passes later rescan those marks through RequestMissingPackets. Requests within a block go
 * through RequestResend, which charges the block's budget, and SendResendRequest then patches a
 * copy of the channel's prebuilt frame. The resend test calls at the end can ask for older blocks
 * without a budget or drop first arrivals. Marks, scan start, next expected id and budget live in
 * the request, so every pass shares them.
 */
#include "GigEVision/capture/Resend.h"

#include <algorithm>
#include <cstring>

#include "GigEVision/capture/BlockRequests.h"
#include "platform/kernel/Ndis.h"

namespace netgrab {

namespace kk = kz::kernel;
namespace nd = kz::kernel::ndis;

namespace {

// Upper limit for a block's timeout once its budget has refused a request.
constexpr std::int64_t kRefusedBlockTimeoutMs = 100;
// A resend test over a range of blocks sends one command per block: bounded, it runs inside the receive path.
constexpr std::uint64_t kResendTestBlockLimit = 256;

// Most significant byte first, the order the command carries on the wire.
void put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

std::uint8_t* statusArea(NETGRAB_BLOCK_REQUEST* r) {
    return r->controlBuffer + r->header.packetStatusAreaOffset;
}

}  // namespace

// The command names an inclusive id range: first 5 and count 3 give last 7. To the block's end,
// last is the largest id the format holds, 32 bits for extended ids and 24 for standard ones. The
// caller must pass a count of at least 1 or kToBlockEnd; nothing is checked here.
NTSTATUS SendResendRequest(NETGRAB_CHANNEL* channel, std::uint64_t blockId, bool extendedId,
                           std::uint32_t first, std::int64_t count) {
    const std::uint32_t last = count == kToBlockEnd ? (extendedId ? 0xFFFFFFFFu : 0x00FFFFFFu)
                                                    : static_cast<std::uint32_t>(first + count - 1);
    const std::uint32_t length = extendedId ? kExtendedResendFrameLength : kStandardResendFrameLength;
    // Each send needs its own copy, because a successful send hands the buffer to the binding
    // while the channel's template must stay for the next command.
    auto* frame = static_cast<std::uint8_t*>(nd::ndisAllocateMemoryWithTagPriority(
        nullptr, length, kContextTag, nd::EX_POOL_PRIORITY::HighPoolPriority));
    if (!frame)
        return kk::STATUS_INSUFFICIENT_RESOURCES;
    if (extendedId) {
        // Only bytes from 52 on are patched, behind the IP header, so the template's header
        // checksum stays valid, and the UDP checksum is zero.
        std::memcpy(frame, channel->resendFrameExtended, length);
        put32(frame + 54, first);
        put32(frame + 58, last);
        put32(frame + 62, static_cast<std::uint32_t>(blockId >> 32));
        put32(frame + 66, static_cast<std::uint32_t>(blockId));
    } else {
        std::memcpy(frame, channel->resendFrame, length);
        // Standard ids carry the low 16 bits of the block id here; the extended frame leaves these
        // two bytes zero and puts all 64 bits behind the packet range.
        frame[52] = static_cast<std::uint8_t>(blockId >> 8);
        frame[53] = static_cast<std::uint8_t>(blockId);
        put32(frame + 54, first & 0x00FFFFFF);
        put32(frame + 58, last & 0x00FFFFFF);
    }
    const NTSTATUS status = Binding().sendOwnFrame(channel->adapter, frame, length);
    if (kk::ntSuccess(status)) {
        ++(extendedId ? channel->resendStatistics.commandsExtended
                      : channel->resendStatistics.commandsStandard);
    } else {
        // The binding takes the frame only with a send that succeeded.
        nd::ndisFreeMemory(frame, length, 0);
    }
    return status;
}

// Charges the budget only when the send succeeded, but sets kFlagResendAsked before it, so the
// flag can be set with resendCommands still zero. A failed send returns false without touching the
// block timeout; only a refusal for budget does that.
bool RequestResend(NETGRAB_BLOCK_REQUEST* r, std::uint32_t first, std::int64_t count) {
    if (count == 0 || count < kToBlockEnd)
        return false;
    // The number of packets up to the block's end is unknown, so that request costs a flat 2. A
    // range from id 0 costs at most 2, and any other range costs one per packet: first 10 and
    // count 6 cost 6.
    const std::uint64_t cost = count == kToBlockEnd ? 2
                               : first == 0         ? std::min<std::uint64_t>(count, 2)
                                                    : static_cast<std::uint64_t>(count);
    if (r->remainingBudget != 0 && r->remainingBudget >= cost) {
        r->header.statusFlags |= kFlagResendAsked;
        if (!kk::ntSuccess(SendResendRequest(r->channel, r->blockId, r->extendedId, first, count)))
            return false;
        r->remainingBudget -= static_cast<std::uint32_t>(cost);
        ++r->header.resendCommands;
        return true;
    }
    // With the budget short, the block is given at most 100 ms. A timeout of zero or below is
    // replaced too, while a shorter positive one is kept.
    if (r->blockTimeout <= 0 || r->blockTimeout > kRefusedBlockTimeoutMs)
        r->blockTimeout = kRefusedBlockTimeoutMs;
    r->header.statusFlags |= kFlagBudgetRefused;
    r->channel->resendStatistics.refusedForBudget += static_cast<std::uint32_t>(cost);
    return false;
}

bool RequestResendForBlock(NETGRAB_BLOCK_REQUEST* r, std::uint64_t blockId, std::uint32_t first,
                           std::int64_t count) {
    if (count == 0 || count < kToBlockEnd)
        return false;
    if (!kk::ntSuccess(SendResendRequest(r->channel, blockId, r->extendedId, first, count)))
        return false;
    ++r->header.resendCommands;
    return true;
}

// Scans status bytes from missingScanStart up to limit and sends one command per run of marked
// ids. Bytes of 30 and below end a run, including 0, so an id that was never marked is not asked
// for. The result counts the ids of each run whether or not its command was sent, plus one for the
// final request to the block's end.
std::uint32_t RequestMissingPackets(NETGRAB_BLOCK_REQUEST* r, std::int64_t limit, bool final) {
    NETGRAB_RESEND_STATISTICS& stats = r->channel->resendStatistics;
    std::uint8_t* status = statusArea(r);
    // A negative limit, as the window pass gives early in a block, leaves nothing to scan.
    const std::int64_t end = std::min<std::int64_t>(r->header.packetStatusAreaSize, limit);
    std::uint32_t result = 0;
    if (end > 0) {
        // Below the scan start no byte is above 30: the marks come only at and beyond the next expected id,
        // which every scan limit stays below.
        const auto stop = static_cast<std::uint32_t>(end);
        // If the scan start is already beyond this limit, the loop does not run and the start
        // moves back to the limit: start 50 and limit 40 give 40.
        std::uint32_t i = std::min(r->missingScanStart, stop);
        std::uint32_t firstMissing = stop;
        std::uint32_t runStart = 0, runLength = 0;
        for (; i < stop; ++i) {
            std::uint8_t b = status[i];
            if (b > kPacketLastPlain) {
                if (runLength == 0)
                    runStart = i;
                ++runLength;
                // Each pass raises the mark by one, 31 to 32 and so on, and holds it at 35. A
                // packet at 35 is still asked for; only the count stops.
                if (b < kPacketRequestedOften)
                    status[i] = ++b;
                firstMissing = std::min(firstMissing, i);
            } else if (runLength != 0) {
                if (RequestResend(r, runStart, runLength)) {
                    // The raised marks 32 to 35 give indexes 0 to 3, so index 0 counts packets
                    // asked for the first time.
                    for (std::uint32_t j = runStart; j < runStart + runLength; ++j)
                        ++stats.requestedAgain[status[j] & 3];
                }
                result += runLength;
                runLength = 0;
            }
        }
        if (runLength != 0) {
            RequestResend(r, runStart, runLength);
            result += runLength;
        }
        // Everything below the lowest id still marked is skipped by the next pass, which keeps
        // repeated scans of a long block short.
        r->missingScanStart = firstMissing;
    }
    if (final && !(r->header.statusFlags & kFlagTrailerSeen)) {
        RequestResend(r, r->nextExpectedPacketId, kToBlockEnd);
        ++result;
    }
    return result;
}

// Ids up to window behind the newest packet are left alone, since they may still arrive out of
// order. With a window of 64, packet 100 scans ids below 36 and sets the next pass at packet 132.
void WindowPassDue(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* r, bool active, std::uint32_t packetId) {
    const std::uint32_t window = channel->resendParameters.window;
    // The threshold still has its first value only until the active block's first pass, so the
    // block still closing gets its final request here once per new block.
    if (active && channel->closing && r->nextWindowThreshold == channel->firstWindowThreshold) {
        if (auto* closing = static_cast<NETGRAB_BLOCK_REQUEST*>(channel->closing->driverContext[0])) {
            channel->resendStatistics.requestedByWindow +=
                RequestMissingPackets(closing, closing->nextExpectedPacketId, true);
        }
    }
    channel->resendStatistics.requestedByWindow +=
        RequestMissingPackets(r, std::int64_t{packetId} - window, false);
    r->nextWindowThreshold = packetId + window / 2;
}

void ResendTestArmed(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* r, std::uint32_t packetId,
                     std::uint64_t blockId) {
    NETGRAB_RESEND_TEST& t = channel->resendTest;
    // Modes 1 to 3 clear the mode after firing, so they run once, while mode 4 stays armed. Modes
    // 1 and 2 ask for packets of the previous block; mode 1 gives up if the current packet is
    // already past firstPacketId.
    switch (t.mode) {
        case 1:
            if (t.firstPacketId >= packetId && t.count != 0)
                RequestResendForBlock(r, blockId - 1, t.firstPacketId, t.count);
            t.mode = 0;
            break;
        case 2:
            if (t.count != 0)
                RequestResendForBlock(r, blockId - 1, t.firstPacketId, t.count);
            t.mode = 0;
            break;
        case 3: {
            if (t.count == 0)
                break;
            std::uint64_t from, to;
            // Negating in unsigned arithmetic keeps the most negative offset well defined.
            const std::uint64_t offset =
                t.blockOffset < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(std::int64_t{t.blockOffset})
                                  : static_cast<std::uint64_t>(t.blockOffset);
            // Without a block id the range counts back from the current block, once firstPacketId
            // is reached: block 10 and offset 3 ask for 7, 8 and 9.
            if (t.blockId == 0) {
                if (t.firstPacketId > packetId)
                    break;
                from = blockId - offset;
                to = blockId - 1;
                if (offset == 0) {
                    t.mode = 0;
                    break;
                }
            } else {
                // With a block id the range runs forward or back from it, and waits until the
                // stream is past its end: block 20 and offset -2 ask for 18 to 20 once block 21
                // arrives.
                from = t.blockOffset > 0 ? t.blockId : t.blockId - offset;
                to = t.blockOffset > 0 ? t.blockId + offset : t.blockId;
                if (blockId <= to)
                    break;
            }
            const std::uint64_t blocks = std::min(to - from, kResendTestBlockLimit - 1);
            for (std::uint64_t k = 0; k <= blocks; ++k)
                RequestResendForBlock(r, from + k, t.firstPacketId, t.count);
            t.mode = 0;
            break;
        }
        case 4:
            // This asks within the current block and so uses its budget. A nonzero first counter
            // means ResendTestDropArmed has already counted a copy of this packet.
            if (packetId == t.firstPacketId && t.count != 0 && r->resendTestCounters[0] == 0) {
                RequestResend(r, t.firstPacketId, t.count);
            }
            break;
        default:
            break;
    }
}

bool ResendTestDropArmed(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* r, std::uint32_t packetId) {
    const NETGRAB_RESEND_TEST& t = channel->resendTest;
    std::uint8_t* counter = nullptr;
    if (t.count == -1) {
        if (packetId == t.firstPacketId)
            counter = &r->resendTestCounters[0];
    } else if (t.count >= 1 && t.count <= 32) {
        // The limit of 32 keeps the counter index at 31 or below, and the 64-bit sum cannot wrap
        // for ids near the top of the range.
        if (packetId >= t.firstPacketId &&
            std::uint64_t{packetId} < std::uint64_t{t.firstPacketId} + t.count) {
            counter = &r->resendTestCounters[packetId - t.firstPacketId];
        }
    }
    if (!counter)
        return false;
    if (*counter != 0xFF)
        ++*counter;  // held, so that a 256th copy is not taken as a first one
    // Only the first copy is dropped, so the copy a resend brings is kept.
    return *counter == 1;
}

// Reached when the id is not the expected one. With 5 expected, packet 9 is a gap of 4, ids 5 to
// 8. A lower id is a late or repeated packet and leaves the expected id alone.
void DetectGapOutOfOrder(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* r, std::uint32_t packetId) {
    const std::uint32_t next = r->nextExpectedPacketId;
    const std::uint32_t area = r->header.packetStatusAreaSize;
    if (packetId > next) {
        const std::uint32_t gap = packetId - next;
        NETGRAB_RESEND_STATISTICS& s = channel->resendStatistics;
        ++(gap == 1 ? s.gapsOfOne : s.gapsOfMore);
        s.largestGap = std::max(s.largestGap, gap);
        const NETGRAB_RESEND_PARAMETERS& p = channel->resendParameters;
        if (ResendEnabled(channel)) {
            const bool inArea = packetId <= area;
            // A maximumGap of 0 sets no limit. A larger gap is left unmarked, so no pass asks for
            // it, and the flag stops immediate requests for the block's later gaps, which are only
            // noted for the passes.
            if (p.maximumGap != 0 && p.maximumGap < gap) {
                r->header.statusFlags |= kFlagGapTooLarge;
            } else if ((p.flags & kResendAtGap) && !(r->header.statusFlags & kFlagGapTooLarge)) {
                // The marks are written before the request, so a refused or failed one is still
                // found by later passes. Ids beyond the status area can be asked for but not
                // marked.
                if (inArea)
                    std::memset(statusArea(r) + next, kPacketRequested, gap);
                if (RequestResend(r, next, gap) && inArea)
                    s.requestedAgain[0] += gap;
                s.requestedAtGap += gap;
            } else if (inArea) {
                std::memset(statusArea(r) + next, kPacketNoted, gap);
            }
        }
    }
    if (packetId >= next)
        r->nextExpectedPacketId = packetId + 1;
}

void BlockChangeRequests(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* r) {
    const std::uint32_t flags = channel->resendParameters.flags;
    if (flags & kResendMissingAtBlockChange) {
        // Not final, because the rest of the block has its own flag and counter below.
        channel->resendStatistics.requestedAtBlockChange +=
            RequestMissingPackets(r, r->nextExpectedPacketId, false);
    }
    if ((flags & kResendTrailerAtBlockChange) && !(r->header.statusFlags & kFlagTrailerSeen)) {
        if (RequestResend(r, r->nextExpectedPacketId, kToBlockEnd))
            ++channel->resendStatistics.trailerRequestsAtBlockChange;
    }
}

void TimerResendPass(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* r, bool closing, std::int64_t now,
                     std::int64_t frequency) {
    if (!ResendEnabled(channel) || r->header.payloadPackets == 0 || r->resendInterval == 0)
        return;
    // The elapsed time must exceed the interval: at 10,000,000 ticks per second, 250,000 ticks are
    // 25 ms, which does not yet pass an interval of 25.
    if ((now - r->lastTimerPassTime) * 1000 / frequency <= r->resendInterval)
        return;
    r->lastTimerPassTime = now;
    channel->resendStatistics.requestedByTimer += RequestMissingPackets(r, r->nextExpectedPacketId, closing);
}

}  // namespace netgrab
