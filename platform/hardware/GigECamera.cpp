/*
 * Builds complete Ethernet frames for a camera's image stream and answers requests to resend them.
 * nextBlock makes all packets of a block, stores them untouched in frames_ under the block id, and
 * only then applies the knobs to the list it returns, so a packet lost there can still be fetched
 * through answer. In a stored block a packet's index equals its packet id, which both the knobs
 * and answer rely on. kept_ holds the block ids in order of creation and decides which block is
 * dropped first.
 */
#include "platform/hardware/GigECamera.h"

#include <algorithm>

namespace kz::sim {

namespace {

// Writes the low `bytes` bytes of v, highest first, into space that must already exist: 0x0102 in
// 3 bytes becomes 00 01 02.
void putBe(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        f[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}
std::uint64_t getBe(const std::vector<std::uint8_t>& f, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | f[at + i];
    return v;
}

constexpr std::uint16_t kResent = 0x0100, kUnavailable = 0x800C;

// Needs the rest of the IPv4 header, bytes 14 to 33, to be final. The checksum field lies inside
// the summed range, so it is zeroed first.
void putIpChecksum(std::vector<std::uint8_t>& f) {
    putBe(f, 24, 0, 2);
    std::uint32_t sum = 0;
    for (int i = 14; i < 34; i += 2)
        sum += static_cast<std::uint32_t>(f[i] << 8 | f[i + 1]);
    // Carries are added back in until none is left: 0x2ABCD folds to 0xABCF, and its complement
    // 0x5430 is stored.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    putBe(f, 24, static_cast<std::uint16_t>(~sum), 2);
}

}  // namespace

std::vector<std::uint8_t> GigECamera::pattern(std::uint64_t block, std::uint32_t bytes) {
    std::vector<std::uint8_t> p(bytes);
    for (std::uint32_t i = 0; i < bytes; ++i)
        p[i] = static_cast<std::uint8_t>(block * 13 + i + (i >> 8));
    return p;
}

// Lays out Ethernet at 0, IPv4 at 14, UDP at 34 and the stream header at 42, then the body. The
// UDP checksum stays 0, which over IPv4 means none was computed, so later edits to ports or status
// need no repair.
std::vector<std::uint8_t> GigECamera::packet(std::uint64_t block, std::uint32_t id, std::uint8_t format,
                                             std::uint16_t status, const std::vector<std::uint8_t>& body,
                                             std::uint16_t flags) const {
    const bool ext = config_.extendedIds;
    const std::size_t header = ext ? 20 : 8;
    std::vector<std::uint8_t> f(42 + header + body.size(), 0);
    std::copy(config_.hostMac, config_.hostMac + 6, f.begin());
    std::copy(config_.mac, config_.mac + 6, f.begin() + 6);
    putBe(f, 12, 0x0800, 2);
    f[14] = 0x45;
    // Each length leaves out the layers before it: a standard packet with 1000 body bytes is a
    // 1050-byte frame, with 1036 here and 1016 in the UDP header.
    putBe(f, 16, f.size() - 14, 2);
    putBe(f, 20, 0x4000, 2);
    f[22] = 64;
    f[23] = 17;
    putBe(f, 26, config_.ip, 4);
    putBe(f, 30, config_.hostIp, 4);
    putIpChecksum(f);
    putBe(f, 34, config_.sourcePort, 2);
    putBe(f, 36, config_.streamPort, 2);
    putBe(f, 38, f.size() - 34, 2);
    putBe(f, 42, status, 2);
    if (ext) {
        putBe(f, 44, flags, 2);
        // The top bit of the format byte marks the extended header, where the ids move to wider
        // fields further on.
        f[46] = static_cast<std::uint8_t>(0x80 | format);
        putBe(f, 50, block, 8);
        putBe(f, 58, id, 4);
    } else {
        // The standard header has room for 16 bits of block id and 24 of packet id, and none for
        // flags, which are dropped.
        putBe(f, 44, block, 2);
        f[46] = format;
        putBe(f, 47, id, 3);
    }
    std::copy(body.begin(), body.end(), f.begin() + 42 + static_cast<std::ptrdiff_t>(header));
    return f;
}

std::vector<std::vector<std::uint8_t>> GigECamera::nextBlock(std::uint32_t payloadBytes) {
    ++block_;
    // Standard block ids run from 1 to 65535 and wrap past 0.
    if (!config_.extendedIds && block_ > 0xFFFF)
        block_ = 1;
    const std::uint32_t size = config_.payloadPacketBytes;
    // Rounds up: 2500 bytes at 1000 per packet make three packets, the last with 500. The packet
    // size must not be 0.
    const std::uint32_t count = (payloadBytes + size - 1) / size;
    const std::vector<std::uint8_t> data = pattern(block_, payloadBytes);
    std::vector<std::vector<std::uint8_t>> all;
    std::vector<std::uint8_t> leader(36, 0);
    leader[3] = 1;  // image
    if (config_.allIn) {
        // The image leader part: 52 bytes from the GVSP header's start with standard ids, 64 with extended,
        // so 44 after the header with either.
        std::vector<std::uint8_t> body(44, 0);
        body[3] = 1;
        body.insert(body.end(), data.begin(), data.end());
        all.push_back(packet(block_, 0, 4, 0, body));
    } else {
        all.push_back(packet(block_, 0, 1, 0, leader));
        const bool wide = config_.extendedIds && config_.payloadFormat >= 5 && config_.payloadFormat <= 7;
        const std::uint8_t format = wide ? config_.payloadFormat : 3;
        for (std::uint32_t id = 1; id <= count; ++id) {
            const std::uint32_t from = (id - 1) * size, n = std::min(size, payloadBytes - from);
            std::vector<std::uint8_t> body;
            if (wide) {  // the header's last 8 bytes: reserved, then the offset's high 16 and low 32 bits
                body.assign(8, 0);
                if (format != 5)
                    putBe(body, 2, from, 6);
            }
            body.insert(body.end(), data.begin() + from, data.begin() + from + n);
            all.push_back(packet(block_, id, format, 0, body));
        }
        // The trailer takes the id after the last payload packet; with no payload it is 1, right
        // behind the leader.
        all.push_back(packet(block_, count + 1, 2, 0, std::vector<std::uint8_t>(8, 0)));
    }
    frames_[block_] = all;
    kept_.push_back(block_);
    // With keptBlocks at 0 even the new block goes at once, and every resend request is answered
    // as unavailable.
    while (kept_.size() > config_.keptBlocks) {
        frames_.erase(kept_.front());
        kept_.pop_front();
    }
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint32_t id = 0; id < all.size(); ++id) {
        // Loss is tested first, so an id listed as both lost and unavailable sends nothing.
        if (std::find(lose.begin(), lose.end(), id) != lose.end())
            continue;
        if (std::find(unavailable.begin(), unavailable.end(), id) != unavailable.end()) {
            out.push_back(packet(block_, id, 3, kUnavailable, {}));
            continue;
        }
        std::vector<std::uint8_t> f = all[id];
        // A truncateTo of 0 turns cutting off. The length counts the whole frame, headers
        // included, and a duplicate is cut alike.
        if (truncateTo && id == truncateId)
            f.resize(std::min<std::size_t>(f.size(), truncateTo));
        out.push_back(f);
        if (std::find(duplicate.begin(), duplicate.end(), id) != duplicate.end())
            out.push_back(f);
        if (std::find(foreignAfter.begin(), foreignAfter.end(), id) != foreignAfter.end()) {
            std::vector<std::uint8_t> otherPort = all[id];
            putBe(otherPort, 36, config_.streamPort + 1u, 2);
            out.push_back(otherPort);
            std::vector<std::uint8_t> otherSource = all[id];
            putBe(otherSource, 26, config_.ip + 1, 4);
            // The source address is part of the IPv4 header, so its checksum must be made again;
            // the changed port above is not.
            putIpChecksum(otherSource);
            out.push_back(otherSource);
        }
    }
    // swapAt is a position in the outgoing list, with 0 meaning off. With id 1 lost, a swapAt of 2
    // exchanges ids 3 and 4.
    if (swapAt && swapAt + 1 < out.size())
        std::swap(out[swapAt], out[swapAt + 1]);
    return out;
}

std::vector<std::vector<std::uint8_t>> GigECamera::answer(const std::vector<std::uint8_t>& f) {
    // 62 bytes cover the headers and the standard command; the extended form appends an 8-byte
    // block id, hence the 70 below.
    if (f.size() < 62 || getBe(f, 12, 2) != 0x0800 || f[23] != 17 || getBe(f, 36, 2) != 3956 ||
        f[42] != 0x42 || getBe(f, 44, 2) != 0x0040) {
        return {};
    }
    const bool ext = f[43] & 0x10;
    if (ext && f.size() < 70)
        return {};
    // The packet range sits at the same place in both forms; only the block id moves.
    ResendCommand c{ext ? getBe(f, 62, 8) : getBe(f, 52, 2), static_cast<std::uint32_t>(getBe(f, 54, 4)),
                    static_cast<std::uint32_t>(getBe(f, 58, 4)), ext};
    commands_.push_back(c);
    std::vector<std::vector<std::uint8_t>> out;
    const auto held = frames_.find(c.block);
    if (held == frames_.end()) {
        // One report answers the whole request. The extended form names the range, first in the
        // header and last in the body; the standard form names the first id only.
        std::vector<std::uint8_t> last(4);
        putBe(last, 0, c.last, 4);
        out.push_back(packet(c.block, c.first, 3, kUnavailable, ext ? last : std::vector<std::uint8_t>{},
                             ext ? 0x0004 : 0));
        return out;
    }
    const auto& frames = held->second;
    // Ids past the block's end are skipped: asking a five-packet block for 3 to 9 returns 3 and 4.
    // A first above last returns nothing.
    for (std::uint64_t id = c.first; id <= c.last && id < frames.size(); ++id) {
        std::vector<std::uint8_t> copy = frames[id];
        // Only the copy gets the resent status; the stored frame stays as first built, and no knob
        // applies here.
        putBe(copy, 42, kResent, 2);
        out.push_back(copy);
    }
    return out;
}

}  // namespace kz::sim
