#pragma once

#include <cstdint>

#include "GigEVision/capture/CaptureContext.h"

// Packet resend: gaps in a block's packet ids become GVCP PACKETRESEND commands sent from the driver's own
// frames, within a budget per block. Everything here runs at DISPATCH_LEVEL under the adapter lock.

namespace netgrab {

// Status bytes of the packet-status area.
inline constexpr std::uint8_t kPacketMissing = 0;
inline constexpr std::uint8_t kPacketReceived = 1;
inline constexpr std::uint8_t kPacketUnavailable = 2;
inline constexpr std::uint8_t kPacketLastPlain = 30;  // 1..30: received (a later copy is a duplicate)
inline constexpr std::uint8_t kPacketNoted = 31;
inline constexpr std::uint8_t kPacketRequested = 32;
inline constexpr std::uint8_t kPacketRequestedOften = 35;

// Resend parameter flags.
inline constexpr std::uint32_t kResendMissingAtBlockChange = 0x01;
inline constexpr std::uint32_t kResendTrailerAtBlockChange = 0x02;
inline constexpr std::uint32_t kResendWindowPass = 0x04;
inline constexpr std::uint32_t kResendAtGap = 0x20;
inline constexpr std::uint32_t kResendAcceptLeaderlessWithinGap = 0x40;

// Request status flags of the resend side.
inline constexpr std::uint32_t kFlagResendAsked = 0x00001000;
inline constexpr std::uint32_t kFlagBudgetRefused = 0x02000000;
inline constexpr std::uint32_t kFlagGapTooLarge = 0x04000000;

// A count of this value asks for everything from the first id to the block's end.
inline constexpr std::int64_t kToBlockEnd = -1;

inline bool ResendEnabled(const NETGRAB_CHANNEL* channel) {
    return channel->resendParameters.enable != 0;
}

// Builds one command from the channel's frame and hands it to the binding; the result of the send.
NTSTATUS SendResendRequest(NETGRAB_CHANNEL* channel, std::uint64_t blockId, bool extendedId,
                           std::uint32_t first, std::int64_t count);
// first..first+count-1 of the request's block (or to the block's end) within its budget: whether it was sent.
bool RequestResend(NETGRAB_BLOCK_REQUEST* request, std::uint32_t first, std::int64_t count);
// The same for another block of the request's stream, without budget (resend test).
bool RequestResendForBlock(NETGRAB_BLOCK_REQUEST* request, std::uint64_t blockId, std::uint32_t first,
                           std::int64_t count);
// Every run of missing packets below `limit` and, when final, the rest of the block: the packets asked for.
std::uint32_t RequestMissingPackets(NETGRAB_BLOCK_REQUEST* request, std::int64_t limit, bool final);

// The receive path's calls, for the packet `packetId` of block `blockId` stored into `request`. Each runs for
// every stored packet, so each answers the common case (no pass due, no test armed, the id expected) inline and
// leaves the rest to its out-of-line part.
void WindowPassDue(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, bool active, std::uint32_t packetId);
inline void WindowPass(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, bool active,
                       std::uint32_t packetId) {
    if ((channel->resendParameters.flags & kResendWindowPass) && packetId >= request->nextWindowThreshold)
        WindowPassDue(channel, request, active, packetId);
}
void ResendTestArmed(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, std::uint32_t packetId,
                     std::uint64_t blockId);
inline void ResendTestPass(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, std::uint32_t packetId,
                           std::uint64_t blockId) {
    if (channel->resendTest.mode != 0)
        ResendTestArmed(channel, request, packetId, blockId);
}
// True: this arrival is the resend test's first one and is taken as lost. A count of 0 drops nothing.
bool ResendTestDropArmed(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, std::uint32_t packetId);
inline bool ResendTestDrop(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, std::uint32_t packetId) {
    return channel->resendTest.count != 0 && ResendTestDropArmed(channel, request, packetId);
}
// Gap detection and the next expected id.
void DetectGapOutOfOrder(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, std::uint32_t packetId);
inline void DetectGap(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, std::uint32_t packetId) {
    if (packetId == request->nextExpectedPacketId) {
        request->nextExpectedPacketId = packetId + 1;
        return;
    }
    DetectGapOutOfOrder(channel, request, packetId);
}
// A newer block ends the active request.
void BlockChangeRequests(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request);

}  // namespace netgrab
