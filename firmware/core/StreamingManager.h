#pragma once

// The streaming channel: the FPGA's stream micro-sequencer, which splits each image and its 4 KiB trailer
// page into PCIe memory writes whose headers the firmware computes; its start and stop around acquisition;
// PayloadSize and the link-throughput registers; and the bandwidth limiter. Runs on the thread that writes
// the register, under the register lock.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::stream {
// FPGA stream registers (byte offsets in the FPGA window).
inline constexpr std::uint32_t kProgram = 0, kProgramWords = 89;
inline constexpr std::uint32_t kLastPacketInfo = 592, kPacketCount = 596, kBusy = 636, kStopRequest = 640,
                               kCleared = 644, kFullHeader1 = 664, kFullHeader0 = 668, kLastHeader1 = 688,
                               kLastHeader0 = 692, kApply = 836, kInfoHeader1 = 912, kInfoHeader0 = 916,
                               kPayloadBytes = 920, kAlignedFormat = 924, kChunkMode = 928,
                               kIoInfoHeader1 = 960, kIoInfoHeader0 = 964, kControl = 2048;
inline constexpr std::uint32_t kRun = 0x1, kForcedStop = 0x200;
inline constexpr std::uint32_t kMemoryWrite64 = 0x60000000, kMemoryWrite32 = 0x40000000;
inline constexpr std::uint32_t kTrailerBytes = 4096;
inline constexpr std::uint32_t kIoInfoBytes = 28;

// The packets of one payload of S bytes with packets of P words.
struct Packets {
    std::uint32_t words;       // W: payload and trailer page, rounded up to 16 bytes
    std::uint32_t lastLength;  // L
    std::uint32_t count;       // N
};
Packets packetsFor(std::uint32_t payloadBytes, std::uint32_t packetWords);
// Header word 1: the requester id and the byte enables of a packet of `words` words.
std::uint32_t headerWord1(std::uint32_t requesterId, std::uint32_t words);
// The word count of the IO-information packet for an information block of `bytes` bytes.
std::uint32_t ioInfoWords(std::uint32_t bytes);
// The micro-sequencer's program for packets of P words and an IO-information packet of I words.
void buildProgram(std::uint32_t packetWords, std::uint32_t ioWords, std::uint32_t* program);
// (min(bandwidth, limit) x 10) / (payload x M / (M - 16)) x 10, in 64 bits in this order.
std::uint32_t maxFramesPer100s(std::uint64_t bandwidth, std::uint64_t limit, std::uint32_t payload,
                               std::uint32_t maxPayload);
}  // namespace fw::stream

KZ_FW_API std::uint32_t GetImagePayloadSize(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t pixelFormat, std::uint32_t count);
KZ_FW_API std::uint32_t GetBitsPerPixel(std::uint32_t pixelFormat);
KZ_FW_API std::uint32_t GetBytesPerPixel(std::uint32_t pixelFormat);

KZ_FW_API std::int32_t RegisterStreamingManager(void);
KZ_FW_API std::int32_t UnregisterStreamingManager(void);
KZ_FW_API std::int32_t StreamingManagerMSeq_Prepare(std::int32_t packetBytes, std::int32_t unused);
KZ_FW_API std::int32_t StreamingManagerMSeq_Start(void);
KZ_FW_API std::int32_t StreamingManagerMSeq_Stop(std::int32_t timeoutMs);
KZ_FW_API std::int32_t StreamingChannelSetPageAndPacketSize(std::int32_t bytes);
// Fills the five big-endian size words of the micro-sequencer's dynamic packet for a frame of this size.
KZ_FW_API void StreamingChannelSetDynVarPacket(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t unused, void* packet);
KZ_FW_API void StreamingChannelAbortBlockScan(std::uint32_t lines);
KZ_FW_API std::int32_t StreamingManagerMSeqForceSizeInTrailer(std::uint32_t lines);
KZ_FW_API std::int32_t StreamingChannelSetYTrailerSize(std::uint32_t lines);
// Recomputes the payload size after a write to a register that affects it.
KZ_FW_API std::uint32_t StreamingSetPayloadSize(void);
KZ_FW_API std::uint32_t StreamingGetMaxFp100s(void);
KZ_FW_API std::uint32_t GvspGetMaxFp100s(void);
KZ_FW_API std::int32_t gevsIs64BitBlockIDEnabled(void);
KZ_FW_API std::int32_t StreamingChannelGetMicroSequencerStatus(void);
