#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A simulated Ethernet adapter: its identity as the network stack sees it, the frames sent through it and its
// answers to information requests. Tests inject received frames through the kernel's network layer; an
// adapter with a wire backend also receives and sends real frames on a network interface. Thread-safe.

namespace kz::sim {

struct EthernetAdapterConfig {
    std::array<std::uint8_t, 6> mac{0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F};
    std::uint32_t medium = 0;  // the network layer's medium number (0 = 802.3)
    std::uint32_t interfaceIndex = 7;
    std::string guid = "{8A0C1B11-29D3-4C2E-9F71-0D3C5E7A9B01}";
    std::string instanceName = "Simulated Gigabit Ethernet Adapter";
    std::int32_t macQueryStatus = 0;  // non-zero: the current-address query fails with it
    bool rssSupported = true;
    std::vector<std::uint8_t> rssParameters;  // answered after the caller's 28-byte header is replaced
    std::uint32_t rssCapabilityFlags = 0x0F000301;
    std::uint64_t linkSpeed = 10'000'000;  // 100 bps units (1 Gbit/s)
    std::uint32_t methodOid = 0;  // an information request answered by methods: output = input reversed
    // Non-empty: the adapter's wire is this network interface (a packet ring on it), whose MAC it takes;
    // frames received there are indicated, frames sent go out through it.
    std::string wireInterface;
    // The longest a received frame waits in the wire's ring before its block is retired. While a 1 ms timer
    // paces the receive thread, a retired block waits up to one more period. Both hold back gap detection,
    // so together they stay within the capture drivers' resend interval (3 ms by default).
    std::uint32_t wireRetireMs = 1;
};

struct SentFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t port = 0;
    std::uint32_t flags = 0;
};

class PacketRing;

class EthernetAdapter {
public:
    // Throws std::system_error when the wire interface cannot be opened.
    explicit EthernetAdapter(EthernetAdapterConfig config = {});
    ~EthernetAdapter();

    const EthernetAdapterConfig& config() const { return config_; }
    EthernetAdapterConfig& mutableConfig() { return config_; }
    // "\DEVICE\{GUID}"
    std::string baseMiniportName() const { return "\\DEVICE\\" + config_.guid; }

    // Records a frame sent down to the adapter and, with a wire, sends it: false when the wire refused it.
    bool recordSent(SentFrame frame);
    // The wire backend, or null; its blocks are taken by the network layer's receive thread only.
    PacketRing* wire() const { return wire_.get(); }
    std::vector<SentFrame> sent() const;

    // Answers one information request. type: 0 query, 1 set, 2 method. Returns 0 or the failure status.
    std::int32_t answer(int type, std::uint32_t oid, void* buffer, std::uint32_t inputLength,
                        std::uint32_t outputLength, std::uint32_t* bytesWritten, std::uint32_t* bytesRead,
                        std::uint32_t* bytesNeeded);
    std::uint32_t packetFilter() const;

    std::string stateDump() const;

private:
    EthernetAdapterConfig config_;
    std::unique_ptr<PacketRing> wire_;
    mutable std::mutex mutex_;
    std::vector<SentFrame> sent_;     // guarded by mutex_
    std::uint32_t packetFilter_ = 0;  // guarded by mutex_
    std::uint64_t queries_ = 0, sets_ = 0, methods_ = 0;
};

}  // namespace kz::sim
