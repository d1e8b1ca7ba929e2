#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hardware/GigECamera.h"

// The simulated GigE Vision camera on a host's network stack: its blocks leave through a UDP socket from the
// camera's address and stream source port to the host's stream port, and a UDP socket on its control port
// (3956) takes PACKETRESEND commands, answered from the same stream socket. So every packet crosses real
// interfaces (for nftables and tshark to see) while the camera stays the one GigECamera. Thread-safe: a
// thread of its own serves the control port.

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
    void serve();

    GigECameraConfig config_;
    mutable std::mutex mutex_;
    GigECamera camera_;  // guarded by mutex_
    int stream_ = -1, control_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> answers_{0};
    std::thread server_;
};

}  // namespace kz::sim
