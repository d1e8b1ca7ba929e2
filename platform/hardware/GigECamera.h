#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

// A simulated GigE Vision camera's stream side: blocks of leader, payload packets and trailer with standard
// or extended ids, built from the protocol's byte layout; it keeps its recent blocks and answers PACKETRESEND
// commands (either form) with status 0x0100 copies, or with an unavailable report for what it no longer
// holds. Knobs make loss, duplicates, reordering and truncation. Not thread-safe: one test drives it.

namespace kz::sim {

struct GigECameraConfig {
    std::uint8_t mac[6] = {0x02, 0x4B, 0x5A, 0xCA, 0x3E, 0x02};
    std::uint8_t hostMac[6] = {};
    std::uint32_t ip = 0x0A090002, hostIp = 0x0A090001;
    std::uint16_t streamPort = 50010, sourcePort = 40000;
    bool extendedIds = false;
    std::uint32_t payloadPacketBytes = 1000;  // payload bytes in each payload packet
    std::size_t keptBlocks = 4;
    // Payload packets of format 3, or with extended ids 5, 6 or 7 (the 28-byte header; 6 and 7 carry the
    // packet's payload offset in it).
    std::uint8_t payloadFormat = 3;
    bool allIn = false;  // each block one all-in packet (image leader part, then the whole payload)
};

struct ResendCommand {
    std::uint64_t block;
    std::uint32_t first, last;
    bool extended;
};

class GigECamera {
public:
    explicit GigECamera(GigECameraConfig config = {}) : config_(config) {}

    // The frames of the next block carrying `payloadBytes` of the pattern; lost, duplicated, reordered or cut
    // as the knobs say (first transmissions only).
    std::vector<std::vector<std::uint8_t>> nextBlock(std::uint32_t payloadBytes);
    std::uint64_t lastBlockId() const { return block_; }
    // The payload bytes of a block as the camera made them.
    static std::vector<std::uint8_t> pattern(std::uint64_t block, std::uint32_t bytes);

    // Answers one frame sent to the camera: a PACKETRESEND to its control port gives the requested packets
    // (status 0x0100) or, for ids it no longer holds, an unavailable report (0x800C; the range form with
    // extended ids). Other frames give nothing. Every command is logged.
    std::vector<std::vector<std::uint8_t>> answer(const std::vector<std::uint8_t>& frame);
    const std::vector<ResendCommand>& commands() const { return commands_; }

    // Knobs: packet ids of each block lost at first transmission; ids sent twice; reordering (a swap of two
    // neighbours at the given id); cutting one packet's frame to a length; ids reported unavailable (status
    // 0x800C) unasked in place of the packet; ids after which foreign traffic follows (a copy of the packet to
    // the next UDP port, and one from the next IP address).
    std::vector<std::uint32_t> lose, duplicate, unavailable, foreignAfter;
    std::uint32_t swapAt = 0;
    std::uint32_t truncateId = 0, truncateTo = 0;

private:
    std::vector<std::uint8_t> packet(std::uint64_t block, std::uint32_t id, std::uint8_t format,
                                     std::uint16_t status, const std::vector<std::uint8_t>& body,
                                     std::uint16_t flags = 0) const;
    GigECameraConfig config_;
    std::uint64_t block_ = 0;
    std::deque<std::uint64_t> kept_;
    std::map<std::uint64_t, std::vector<std::vector<std::uint8_t>>> frames_;  // by block id, packet id order
    std::vector<ResendCommand> commands_;
};

}  // namespace kz::sim
