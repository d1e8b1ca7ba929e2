/*
 * Lays out the packed records that a client and the capture drivers exchange, with the flag bits,
 * defaults and limits that go with them. A block request's control buffer begins with the request
 * header, whose size and offset pairs describe the leader, trailer and packet status areas. The
 * GET and SET codes copy statistics and settings records whole, so a changed field width or order
 * changes the interface, and the asserts stop the build when a pinned size or offset moves. A
 * number in a reserved field's name is its byte offset in the record.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// The records that cross the capture drivers' control interface, byte for byte. Every record starts with its
// size; values are little-endian host integers.

namespace netgrab {

#pragma pack(push, 1)

// The first 80 bytes of every block request's control buffer.
struct NETGRAB_BLOCK_REQUEST_HEADER {
    std::uint32_t magic;
    std::uint32_t headerSize;
    std::uint64_t payloadAddress;
    std::uint64_t payloadSize;
    std::int32_t blockTimeout;
    std::uint32_t leaderAreaSize;
    std::uint32_t leaderAreaOffset;
    std::uint32_t trailerAreaSize;
    std::uint32_t trailerAreaOffset;
    std::uint32_t packetStatusAreaSize;
    std::uint32_t packetStatusAreaOffset;
    // Sits at offset 52, which is not a multiple of 8. Without the one-byte packing it would move
    // to 56 and the record would outgrow its 80 bytes.
    std::uint64_t payloadBytesWritten;
    std::uint32_t resendCommands;
    std::uint32_t resentPackets;
    std::uint32_t payloadPacketSize;
    std::uint32_t payloadPackets;
    std::uint32_t statusFlags;
};
static_assert(sizeof(NETGRAB_BLOCK_REQUEST_HEADER) == 80);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, payloadAddress) == 8);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, blockTimeout) == 24);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, trailerAreaOffset) == 40);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, packetStatusAreaOffset) == 48);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, payloadBytesWritten) == 52);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, resendCommands) == 60);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, payloadPackets) == 72);
static_assert(offsetof(NETGRAB_BLOCK_REQUEST_HEADER, statusFlags) == 76);

// Packet counts split by payload format, used as a building block of the packet and block
// statistics. It carries its own size word, so clearing an enclosing record also means writing
// this nested size again.
struct NETGRAB_FORMAT_COUNTERS {
    std::uint32_t size;
    std::uint32_t leader, trailer, payload, allIn, h264, multiZone, multiPart;
    // Eight 4-byte words end at offset 32, and these 12 bytes carry the layout on to `other` at
    // 44.
    std::uint8_t reserved[12];
    std::uint32_t other;
};
static_assert(sizeof(NETGRAB_FORMAT_COUNTERS) == 48);
static_assert(offsetof(NETGRAB_FORMAT_COUNTERS, multiPart) == 28);
static_assert(offsetof(NETGRAB_FORMAT_COUNTERS, other) == 44);

// Kept once per adapter and shared by its channels, so a reset through one handle is seen by the
// others.
struct NETGRAB_ADAPTER_STATISTICS {
    std::uint32_t size;
    std::uint32_t packetsFromUpperLayer;
    std::uint32_t reserved8;
    std::uint32_t indicationsWithoutPacket;
    std::uint32_t reserved16;
    std::uint32_t framesInspected;
    std::uint32_t randomDrops;
    std::uint32_t bytesCopied;
    std::uint32_t targetedDrops;
    std::uint32_t timerTicks;
    // Fills offsets 40 to 103, which puts the GVSP counters at 104.
    std::uint8_t reserved40[64];
    std::uint32_t malformedGvspHeaders;
    std::uint32_t shortFrames;
    std::uint32_t blockIdZero;
    std::uint32_t resentStatus;
    std::uint32_t unavailableStatus;
    std::uint32_t otherStatus;
};
static_assert(sizeof(NETGRAB_ADAPTER_STATISTICS) == 128);
static_assert(offsetof(NETGRAB_ADAPTER_STATISTICS, timerTicks) == 36);
static_assert(offsetof(NETGRAB_ADAPTER_STATISTICS, malformedGvspHeaders) == 104);

// Four groups in one record, each opened by its own size word. The discarded group starts at 4 and
// the placed group at 24, which is 20 bytes for one size word and four counters.
struct NETGRAB_REQUEST_STATISTICS {
    std::uint32_t size;
    std::uint32_t discardedGroupSize;
    std::uint32_t discardedLeader, discardedTrailer, discardedPayload, discardedOther;
    std::uint32_t placedGroupSize;
    std::uint32_t placedLeader, placedTrailer, placedPayload, placedOther;
    std::uint32_t blockGroupSize;
    std::uint32_t leaderIncomplete, trailerIncomplete, missingPayloadPackets;
    std::uint32_t completedWithError, completedComplete, completedIncomplete;
    std::uint32_t completedCompleteAfterResend, completedIncompleteAfterResend;
    std::uint32_t missedBlocks;
    std::uint32_t requestGroupSize;
    // `held` describes requests that are still there, so a reset carries it over while `received`
    // and `pended` go back to zero.
    std::uint32_t received, held, pended;
    std::uint32_t cancelled, timedOut, succeeded, otherStatus, unsuccessful;
    std::uint32_t leftWithoutRequests;
    // A reset sets the lowest to 0xFFFFFFFF and the highest to 0, so that the next count compared
    // with them can replace either.
    std::uint32_t lowestHeld, highestHeld;
    std::uint32_t reserved132;
    std::uint32_t unavailableLeader, unavailableTrailer, unavailablePayload, unavailableOther;
};
static_assert(sizeof(NETGRAB_REQUEST_STATISTICS) == 152);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, placedGroupSize) == 24);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, blockGroupSize) == 44);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, missedBlocks) == 80);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, requestGroupSize) == 84);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, held) == 92);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, cancelled) == 100);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, unsuccessful) == 116);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, lowestHeld) == 124);
static_assert(offsetof(NETGRAB_REQUEST_STATISTICS, unavailableLeader) == 136);

// Holds the per-format counters three times: discarded at 4, placed 48 bytes later at 52, and
// unavailable at 148 behind the block group.
struct NETGRAB_PACKET_STATISTICS {
    std::uint32_t size;
    NETGRAB_FORMAT_COUNTERS discarded;
    NETGRAB_FORMAT_COUNTERS placed;
    std::uint32_t blockGroupSize;
    std::uint32_t leaderIncomplete, trailerIncomplete, missingOther;
    std::uint32_t reserved116;
    std::uint32_t missingH264, missingMultiZone, missingMultiPart;
    std::uint8_t reserved132[16];
    NETGRAB_FORMAT_COUNTERS unavailable;
};
static_assert(sizeof(NETGRAB_PACKET_STATISTICS) == 196);
static_assert(offsetof(NETGRAB_PACKET_STATISTICS, placed) == 52);
static_assert(offsetof(NETGRAB_PACKET_STATISTICS, blockGroupSize) == 100);
static_assert(offsetof(NETGRAB_PACKET_STATISTICS, missingH264) == 120);
static_assert(offsetof(NETGRAB_PACKET_STATISTICS, unavailable) == 148);

struct NETGRAB_RESEND_STATISTICS {
    std::uint32_t size;
    std::uint32_t commandsStandard;
    std::uint32_t requestedAtGap;
    std::uint32_t requestedArrived;
    std::uint32_t gapsOfOne, gapsOfMore, largestGap;
    std::uint32_t blockChanges;
    std::uint32_t requestedAtBlockChange;
    std::uint32_t trailerRequestsAtBlockChange;
    std::uint32_t requestedByTimer;
    std::uint32_t reserved44;
    // Four words at offsets 48 to 63; the array after it fills 64 to 79, which leads to
    // refusedForBudget at 80.
    std::uint32_t requestedAgain[4];
    std::uint32_t arrivedByRequests[4];
    std::uint32_t refusedForBudget;
    std::uint32_t requestedByWindow;
    std::uint32_t arrivedInNotedGap;
    std::uint32_t commandsExtended;
};
static_assert(sizeof(NETGRAB_RESEND_STATISTICS) == 96);
static_assert(offsetof(NETGRAB_RESEND_STATISTICS, requestedAgain) == 48);
static_assert(offsetof(NETGRAB_RESEND_STATISTICS, refusedForBudget) == 80);
static_assert(offsetof(NETGRAB_RESEND_STATISTICS, commandsExtended) == 92);

// The reserved tail holds the record at 4 + 4 + 48 + 72 = 128 bytes, and kTrailerReach is computed
// from that size.
struct NETGRAB_BLOCK_STATISTICS {
    std::uint32_t size;
    std::uint32_t missedBlocks;
    NETGRAB_FORMAT_COUNTERS discarded;
    std::uint8_t reserved[72];
};
static_assert(sizeof(NETGRAB_BLOCK_STATISTICS) == 128);
static_assert(offsetof(NETGRAB_BLOCK_STATISTICS, discarded) == 8);

struct NETGRAB_RESEND_PARAMETERS {
    std::uint32_t size;
    std::uint32_t enable;
    std::uint32_t flags;
    std::uint32_t maximumGap;
    // Overwritten with 1 when a client sets the parameters, the same value the defaults carry.
    std::uint32_t reserved16;
    // The channel's first window threshold is one and a half times this value: the default of 32
    // gives 48.
    std::uint32_t window;
    std::uint32_t budget;
    std::uint32_t interval;
    std::uint32_t reserved32;
};
static_assert(sizeof(NETGRAB_RESEND_PARAMETERS) == 36);
static_assert(offsetof(NETGRAB_RESEND_PARAMETERS, reserved16) == 16);

// The packing matters at the end as well: the fields stop at 28, while the natural alignment of
// blockId would pad the record to 32.
struct NETGRAB_RESEND_TEST {
    std::uint32_t size;
    std::uint32_t mode;
    std::uint32_t firstPacketId;
    // Setting the test keeps -1 and the values 0 to 32, and turns anything else into 32.
    std::int32_t count;
    std::uint64_t blockId;
    std::int32_t blockOffset;
};
static_assert(sizeof(NETGRAB_RESEND_TEST) == 28);
static_assert(offsetof(NETGRAB_RESEND_TEST, blockId) == 16);

struct NETGRAB_DROP_SIMULATION {
    std::uint32_t size;
    std::uint32_t enable;
    std::uint32_t randomThreshold;
    // A new adapter starts with the packet id that its binding supplies.
    std::int32_t packetId;
    std::uint32_t packetThreshold;
    // Dropped packets are swallowed in mode 1; in the other modes that depends on the binding's
    // swallowsEveryDrop.
    std::uint32_t mode;
};
static_assert(sizeof(NETGRAB_DROP_SIMULATION) == 24);

#pragma pack(pop)

inline constexpr std::uint32_t kBlockRequestMagic = 0x4B5A600E;
inline constexpr std::uint32_t kTrailerPacketSpace = 8192;  // the block statistics follow at this area offset
// 8192 + 128 = 8320 bytes, enough for the trailer packet space and the block statistics behind it.
inline constexpr std::uint32_t kTrailerReach = kTrailerPacketSpace + sizeof(NETGRAB_BLOCK_STATISTICS);

// Status flags of the block request header.
inline constexpr std::uint32_t kFlagLeaderSeen = 0x00000001;
inline constexpr std::uint32_t kFlagTrailerSeen = 0x00000002;
inline constexpr std::uint32_t kFlagLeaderStored = 0x00000004;
inline constexpr std::uint32_t kFlagTrailerStored = 0x00000008;
inline constexpr std::uint32_t kFlagBlockComplete = 0x00000010;
inline constexpr std::uint32_t kFlagPayloadNotMapped = 0x00002000;
inline constexpr std::uint32_t kFlagAdapterDetached = 0x00004000;
inline constexpr std::uint32_t kFlagTimedOut = 0x00100000;
inline constexpr std::uint32_t kFlagBadPayload = 0x00200000;
inline constexpr std::uint32_t kFlagNoTimerPass = 0x08000000;
// Joins 0x02000000, 0x04000000 and 0x08000000. A test for the whole state has to compare with the
// full mask, because a plain nonzero test also matches kFlagNoTimerPass alone.
inline constexpr std::uint32_t kFlagClosingDone = 0x0E000000;  // budget used up, no more resends, no timer pass
inline constexpr std::uint32_t kFlagError = 0x80000000;

// Resend parameter flags.
inline constexpr std::uint32_t kResendTimerPassClosing = 0x08;
// The default flags 0x2F contain 0x08 but not 0x10, so by default the closing bit is set and this
// one is clear.
inline constexpr std::uint32_t kResendTimerPassActive = 0x10;

// Defaults of a channel's resend parameters when it is opened.
inline constexpr NETGRAB_RESEND_PARAMETERS kDefaultResendParameters{36, 1, 0x2F, 30, 1, 32, 5, 3, 0};

// Upper bound of a handle's slotIndex and length of the channel array embedded in the adapter
// context, so a larger value enlarges every adapter context.
inline constexpr std::uint32_t kChannelSlots = 256;

}  // namespace netgrab
