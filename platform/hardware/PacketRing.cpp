#include "platform/hardware/PacketRing.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kz::sim {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

tpacket_block_desc* blockAt(std::uint8_t* ring, std::uint32_t blockBytes, std::uint32_t index) {
    return reinterpret_cast<tpacket_block_desc*>(ring + std::size_t{index} * blockBytes);
}

// The block's status word is the one field the kernel and this side hand over to each other.
std::uint32_t loadStatus(tpacket_block_desc* b) {
    return std::atomic_ref<std::uint32_t>(b->hdr.bh1.block_status).load(std::memory_order_acquire);
}
void storeStatus(tpacket_block_desc* b, std::uint32_t value) {
    std::atomic_ref<std::uint32_t>(b->hdr.bh1.block_status).store(value, std::memory_order_release);
}

// The kernel's stamp of a retired block's first frame (wall clock, ns); -1 for an empty block.
std::int64_t firstStampNs(tpacket_block_desc* b, std::uint32_t blockBytes) {
    const std::uint32_t at = b->hdr.bh1.offset_to_first_pkt;
    if (b->hdr.bh1.num_pkts == 0 || at == 0 || std::size_t{at} + sizeof(tpacket3_hdr) > blockBytes)
        return -1;
    const auto* h = reinterpret_cast<const tpacket3_hdr*>(reinterpret_cast<const std::uint8_t*>(b) + at);
    return std::int64_t{h->tp_sec} * 1'000'000'000 + h->tp_nsec;
}

}  // namespace

PacketRing::PacketRing(const std::string& interfaceName, PacketRingConfig config)
    : name_(interfaceName), config_(config) {
    fd_ = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0)
        fail("packet socket");
    try {
        ifreq request{};
        if (interfaceName.size() >= sizeof request.ifr_name) {
            errno = ENAMETOOLONG;
            fail("interface " + interfaceName);
        }
        std::memcpy(request.ifr_name, interfaceName.c_str(), interfaceName.size() + 1);
        if (::ioctl(fd_, SIOCGIFINDEX, &request) != 0)
            fail("interface " + interfaceName);
        ifIndex_ = request.ifr_ifindex;
        if (::ioctl(fd_, SIOCGIFHWADDR, &request) != 0)
            fail("MAC address of " + interfaceName);
        std::memcpy(mac_.data(), request.ifr_hwaddr.sa_data, 6);

        const int version = TPACKET_V3;
        if (::setsockopt(fd_, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0)
            fail("TPACKET_V3");
        // What this socket sends would otherwise come back as received on the same interface.
        const int ignore = 1;
        if (::setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &ignore, sizeof ignore) != 0)
            fail("PACKET_IGNORE_OUTGOING");
        tpacket_req3 ring{};
        ring.tp_block_size = config_.blockBytes;
        ring.tp_block_nr = config_.blockCount;
        ring.tp_frame_size = TPACKET_ALIGNMENT << 7;
        ring.tp_frame_nr = ring.tp_block_size / ring.tp_frame_size * ring.tp_block_nr;
        ring.tp_retire_blk_tov = config_.retireMs;
        if (::setsockopt(fd_, SOL_PACKET, PACKET_RX_RING, &ring, sizeof ring) != 0)
            fail("receive ring");
        ringBytes_ = std::size_t{ring.tp_block_size} * ring.tp_block_nr;
        void* map = ::mmap(nullptr, ringBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_LOCKED, fd_, 0);
        if (map == MAP_FAILED)  // locked memory may be limited: unlocked pages serve as well
            map = ::mmap(nullptr, ringBytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        if (map == MAP_FAILED)
            fail("ring mapping");
        ring_ = static_cast<std::uint8_t*>(map);

        sockaddr_ll address{};
        address.sll_family = AF_PACKET;
        address.sll_protocol = htons(ETH_P_ALL);
        address.sll_ifindex = ifIndex_;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            fail("bind to " + interfaceName);
    } catch (...) {
        if (ring_)
            ::munmap(ring_, ringBytes_);
        ::close(fd_);
        throw;
    }
}

PacketRing::~PacketRing() {
    ::munmap(ring_, ringBytes_);
    ::close(fd_);
}

bool PacketRing::next(Block& block, int timeoutMs) {
    if (take(block))
        return true;
    pollfd p{fd_, POLLIN | POLLERR, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && take(block);
}

bool PacketRing::take(Block& block) {
    const std::uint32_t index = current_.load(std::memory_order_relaxed);
    tpacket_block_desc* b = blockAt(ring_, config_.blockBytes, index);
    if (!(loadStatus(b) & TP_STATUS_USER))
        return false;
    block.index = index;
    block.frames.clear();
    const std::uint32_t count = b->hdr.bh1.num_pkts;
    block.frames.reserve(count);
    std::uint8_t* const base = reinterpret_cast<std::uint8_t*>(b);
    std::uint32_t at = b->hdr.bh1.offset_to_first_pkt;
    for (std::uint32_t i = 0; i < count && at < config_.blockBytes; ++i) {
        const auto* h = reinterpret_cast<const tpacket3_hdr*>(base + at);
        if (std::size_t{at} + h->tp_mac + h->tp_snaplen <= config_.blockBytes)
            block.frames.push_back({base + at + h->tp_mac, h->tp_snaplen});
        if (h->tp_next_offset == 0)
            break;
        at += h->tp_next_offset;
    }
    inHandNs_.store(firstStampNs(b, config_.blockBytes), std::memory_order_seq_cst);
    current_.store((index + 1) % config_.blockCount, std::memory_order_seq_cst);
    // The block before its frames: a reader that sees the frames sees the block taken (see counts()).
    blocks_.fetch_add(1);
    frames_.fetch_add(count);
    return true;
}

std::int64_t PacketRing::pendingSinceNs() const {
    // The ring first, then the block in hand: take() fills in the latter before it moves past the former.
    const std::uint32_t index = current_.load(std::memory_order_seq_cst);
    tpacket_block_desc* b = blockAt(ring_, config_.blockBytes, index);
    std::int64_t next = kNone;
    if (loadStatus(b) & TP_STATUS_USER)
        next = firstStampNs(b, config_.blockBytes);
    const std::int64_t inHand = inHandNs_.load(std::memory_order_seq_cst);
    if (inHand == kNone)
        return next;
    return next == kNone ? inHand : std::min(next, inHand);
}

void PacketRing::release(const Block& block) {
    storeStatus(blockAt(ring_, config_.blockBytes, block.index), TP_STATUS_KERNEL);
    released_.fetch_add(1);
}

bool PacketRing::send(const std::uint8_t* frame, std::size_t length) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_ifindex = ifIndex_;
    to.sll_halen = 6;
    std::memcpy(to.sll_addr, frame, length >= 6 ? 6 : length);
    const ssize_t n = ::sendto(fd_, frame, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n != static_cast<ssize_t>(length))
        return false;
    sent_.fetch_add(1, std::memory_order_relaxed);
    return true;
}

PacketRing::Counts PacketRing::counts() {
    tpacket_stats_v3 s{};
    socklen_t length = sizeof s;
    std::lock_guard lock(countsMutex_);
    if (::getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &s, &length) == 0) {
        packets_ += s.tp_packets;
        drops_ += s.tp_drops;
    }
    Counts c;
    c.packets = packets_;
    c.drops = drops_;
    // In this order, so that drained() is never true while a block is out: a frame the kernel counted above
    // is either not yet in `frames`, or its block is in `blocks` and, until it came back, not in `released`.
    c.released = released_.load();
    c.frames = frames_.load();
    c.blocks = blocks_.load();
    c.sent = sent_.load(std::memory_order_relaxed);
    return c;
}

}  // namespace kz::sim
