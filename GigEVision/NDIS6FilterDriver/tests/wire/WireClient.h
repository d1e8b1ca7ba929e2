#pragma once

// The client side of the wire tests: a capture driver on an adapter whose wire is the namespace's kzhost0,
// one channel in block mode with resend at gaps, and block requests queued by device control.

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"
#include "GigEVision/NDIS6FilterDriver/tests/wire/WireRig.h"

namespace netgrabtest {

constexpr std::uint16_t kStreamPort = 50010, kResendSourcePort = 50011;
constexpr std::uint32_t kStatusArea = 1024;
constexpr std::uint32_t kBudget = 5;
constexpr std::uint32_t kFlagBlockComplete = 0x10, kFlagBudgetRefused = 0x02000000, kFlagError = 0x80000000;

inline std::uint32_t ipOf(const std::string& text) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return a << 24 | b << 16 | c << 8 | d;
}

inline std::string macText(const std::array<std::uint8_t, 6>& mac) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

inline void onHostWire(int, sim::EthernetAdapterConfig& c) {
    c.wireInterface = wiretest::env("KZ_NETNS_HOST_IF");
}

// Resend parameters: enabled, the flags, maximum gap 30, window 32, a budget of 5 per block, 3 ms interval.
// Rig: the driver on an adapter whose wire is kzhost0 (NetgrabRig for netgrab2, IntermediateRig for netgrab).
template <class Rig>
struct WireClientOn {
    Rig rig{1, &onHostWire};
    win32::DeviceFile f = rig.open();
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<std::unique_ptr<PendingBlock>> blocks;

    // packetSize: the stream channel packet size the camera is set to (GVSP header and IP and UDP headers
    // in).
    WireClientOn(std::uint32_t flags, std::uint32_t packetSize) {
        EXPECT_EQ(STATUS_SUCCESS, rig.startStatus);
        EXPECT_EQ(STATUS_SUCCESS, openChannel(f, rig.miniportName(0)).status);
        set<std::uint16_t>(f, SetStreamPort, kStreamPort);
        set<std::uint16_t>(f, SetChannelMode, 3);
        // A block whose packet 1 is lost is placed by it.
        set<std::uint32_t>(f, SetPacketSize, packetSize);
        set<std::uint32_t>(f, SetDeviceIp, ipOf(wiretest::env("KZ_NETNS_CAMERA_IP")));
        set<std::uint32_t>(f, SetHostIp, ipOf(wiretest::env("KZ_NETNS_HOST_IP")));
        set<std::uint16_t>(f, SetResendSourcePort, kResendSourcePort);
        const std::uint32_t parameters[] = {36, 1, flags, 30, 0, 32, kBudget, 3, 0};
        EXPECT_EQ(STATUS_SUCCESS, call(f, SetResendParameters, parameters, sizeof parameters, 0).status);
    }
    ~WireClientOn() { f.cancelIoEx(); }
    WireClientOn(const WireClientOn&) = delete;
    WireClientOn& operator=(const WireClientOn&) = delete;

    void queue(std::size_t count, std::uint32_t payloadBytes, std::int32_t timeoutMs = 0) {
        for (std::size_t i = 0; i < count; ++i) {
            payloads.emplace_back(payloadBytes, 0xEE);
            BlockLayout l = layoutFor(payloads.back(), timeoutMs);
            l.statusSize = kStatusArea;
            l.controlLength = l.statusOffset + l.statusSize;
            blocks.push_back(queueBlock(f, controlBuffer(l)));
        }
    }
    std::size_t completed() const {
        return static_cast<std::size_t>(std::count_if(
            blocks.begin(), blocks.end(), [](const auto& b) { return b->overlapped.completed(); }));
    }
    // Waits (up to 10 s: a loaded machine) until `count` requests completed.
    bool waitCompleted(std::size_t count) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (completed() < count && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return completed() >= count;
    }
    std::uint32_t stat(std::uint32_t fn, std::uint32_t size, std::uint32_t offset) {
        return get32(callNoInput(f, fn, size).output.data() + offset);
    }
};

using WireClient = WireClientOn<NetgrabRig>;

}  // namespace netgrabtest
