#pragma once

// GVSP frames as a camera puts them on the wire, built byte by byte from the protocol's layout: Ethernet, a
// 20-byte IPv4 header, UDP, then the standard (8-byte) or extended-id (20-byte) GVSP header and its body.

#include <cstdint>
#include <vector>

namespace netgrabtest {

inline constexpr std::uint8_t kCameraMac[6] = {0x02, 0x4B, 0x5A, 0xCA, 0x3E, 0x01};
inline constexpr std::uint32_t kCameraIp = 0x0A090002;  // 10.9.0.2
inline constexpr std::uint32_t kHostIp = 0x0A090001;
inline constexpr std::uint16_t kStreamPort = 50010;

struct Gvsp {
    std::uint64_t block = 1;
    std::uint32_t id = 0;
    std::uint8_t format = 1;
    bool extended = false;
    std::uint16_t status = 0;
    std::uint16_t flags = 0;  // extended ids only
    std::vector<std::uint8_t> body;
};

// What surrounds the GVSP bytes; the defaults make a well-formed frame of the camera's stream.
struct Wire {
    std::uint16_t etherType = 0x0800;
    std::uint8_t versionAndLength = 0x45;
    std::uint8_t protocol = 17;
    std::uint16_t fragment = 0x4000;
    std::uint32_t source = kCameraIp;
    std::uint16_t port = kStreamPort;
    int udpLengthExtra = 0;  // added to the UDP length the header claims
    std::size_t keep = 0;    // non-zero: the frame is cut to this many bytes
};

inline void putBe(std::vector<std::uint8_t>& f, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        f[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

inline std::vector<std::uint8_t> gvspFrame(const Gvsp& g, const Wire& w = {}) {
    const std::size_t header = g.extended ? 20 : 8;
    std::vector<std::uint8_t> f(42 + header + g.body.size(), 0);
    static constexpr std::uint8_t host[6] = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x50};
    for (int i = 0; i < 6; ++i)
        f[i] = host[i], f[6 + i] = kCameraMac[i];
    putBe(f, 12, w.etherType, 2);
    f[14] = w.versionAndLength;
    putBe(f, 16, f.size() - 14, 2);
    putBe(f, 18, 0x1D2C, 2);
    putBe(f, 20, w.fragment, 2);
    f[22] = 64;
    f[23] = w.protocol;
    putBe(f, 26, w.source, 4);
    putBe(f, 30, kHostIp, 4);
    putBe(f, 34, 40000, 2);
    putBe(f, 36, w.port, 2);
    putBe(f, 38, static_cast<std::uint64_t>(static_cast<int>(f.size() - 34) + w.udpLengthExtra), 2);
    putBe(f, 42, g.status, 2);
    if (g.extended) {
        putBe(f, 44, g.flags, 2);
        f[46] = static_cast<std::uint8_t>(0x80 | (g.format & 0x0F));
        putBe(f, 50, g.block, 8);
        putBe(f, 58, g.id, 4);
    } else {
        putBe(f, 44, g.block, 2);
        f[46] = g.format;
        putBe(f, 47, g.id, 3);
    }
    for (std::size_t i = 0; i < g.body.size(); ++i)
        f[42 + header + i] = g.body[i];
    if (w.keep)
        f.resize(w.keep);
    return f;
}

// The payload bytes of packet `id` in the tests' blocks.
inline std::vector<std::uint8_t> pattern(std::uint64_t block, std::uint32_t id, std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(block * 31 + id * 7 + i);
    return b;
}

// A leader body: reserved, payload type, timestamp, then the image fields; `n` bytes.
inline std::vector<std::uint8_t> leaderBody(std::uint16_t payloadType = 1, std::size_t n = 36) {
    std::vector<std::uint8_t> b(n, 0);
    b[2] = static_cast<std::uint8_t>(payloadType >> 8);
    b[3] = static_cast<std::uint8_t>(payloadType);
    for (std::size_t i = 4; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(0x40 + i);
    return b;
}

// The whole block: leader, payload packets 1..count of `size` bytes, trailer.
inline std::vector<std::vector<std::uint8_t>> blockFrames(std::uint64_t block, std::uint32_t count,
                                                          std::size_t size, bool extended = false) {
    std::vector<std::vector<std::uint8_t>> out;
    out.push_back(gvspFrame({block, 0, 1, extended, 0, 0, leaderBody()}));
    for (std::uint32_t id = 1; id <= count; ++id) {
        out.push_back(gvspFrame({block, id, 3, extended, 0, 0, pattern(block, id, size)}));
    }
    out.push_back(gvspFrame({block, count + 1, 2, extended, 0, 0, std::vector<std::uint8_t>(8, 0x77)}));
    return out;
}

}  // namespace netgrabtest
