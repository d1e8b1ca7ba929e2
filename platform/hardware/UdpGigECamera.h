#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hardware/GigECamera.h"

// The simulated GigE Vision camera on a host's network stack: its blocks leave through a UDP socket from the
// camera's address and stream source port to the host's stream port, and a UDP socket on its control port
// (3956) takes PACKETRESEND commands, answered from the same stream socket. Foreign traffic goes to the port
// its frame names, from a socket bound to its frame's source (an address the host must have). So every packet
// crosses real interfaces (for nftables and tshark to see) while the camera stays the one GigECamera.
// Thread-safe: a thread of its own serves the control port.

namespace kz::sim {

class UdpGigECamera {
public:
    // Binds both sockets (config.ip, config.sourcePort and 3956); throws std::system_error.
    explicit UdpGigECamera(GigECameraConfig config);
    ~UdpGigECamera();
    UdpGigECamera(const UdpGigECamera&) = delete;
    UdpGigECamera& operator=(const UdpGigECamera&) = delete;

    // Sends the next block of `payloadBytes` (first transmissions, the knobs applied); returns its id.
    std::uint64_t sendBlock(std::uint32_t payloadBytes);
    std::vector<ResendCommand> commands() const;
    std::size_t answersSent() const { return answers_.load(); }

    // The camera's knobs, under the lock.
    template <class F>
    void tune(F&& f) {
        std::lock_guard lock(mutex_);
        f(camera_);
    }

private:
    void send(const std::vector<std::uint8_t>& frame);
    int socketFrom(std::uint32_t ip, std::uint16_t port);
    void serve();

    GigECameraConfig config_;
    mutable std::mutex mutex_;
    GigECamera camera_;  // guarded by mutex_
    int stream_ = -1, control_ = -1;
    std::map<std::uint64_t, int>
        others_;  // sockets of foreign sources by address and port; guarded by mutex_
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> answers_{0};
    std::thread server_;
};

}  // namespace kz::sim
