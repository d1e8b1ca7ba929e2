/*
 * Carries a simulated camera's Ethernet frames over real UDP sockets. Outgoing frames lose their
 * 42 header bytes, and their addressing fields choose the sending socket and destination port;
 * incoming commands get a minimal header put back so that the camera can parse them. Callers send
 * blocks through sendBlock() while a background thread answers resend commands, and both take
 * mutex_ before touching the camera or the socket map.
 */
#include "platform/hardware/UdpGigECamera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace kz::sim {

namespace {

constexpr std::uint16_t kControlPort = 3956;
constexpr std::size_t kHeaders = 42;  // Ethernet, IPv4 and UDP: what the socket adds and takes away
constexpr std::size_t kSourceIp = 26, kSourcePort = 34, kDestinationPort = 36;  // frame offsets

// Takes the address and port in host byte order and hands ownership of the descriptor to the
// caller.
int boundSocket(std::uint32_t ip, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "UDP socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved first, because close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "bind to port " + std::to_string(port));
    }
    return fd;
}

}  // namespace

UdpGigECamera::UdpGigECamera(GigECameraConfig config) : config_(config), camera_(config) {
    stream_ = boundSocket(config.ip, config.sourcePort);
    // The destructor does not run for an object whose constructor throws, so the first socket has
    // to be closed here.
    try {
        control_ = boundSocket(config.ip, kControlPort);
    } catch (...) {
        ::close(stream_);
        throw;
    }
    // Started last, as serve() uses control_ and the camera at once.
    server_ = std::thread([this] { serve(); });
}

UdpGigECamera::~UdpGigECamera() {
    // serve() notices the flag within one 20 ms poll timeout. Joining before the closes ensures
    // that the thread never uses a closed descriptor.
    stop_.store(true);
    server_.join();
    for (const auto& [key, fd] : others_)
        ::close(fd);
    ::close(control_);
    ::close(stream_);
}

// Under the lock.
int UdpGigECamera::socketFrom(std::uint32_t ip, std::uint16_t port) {
    if (ip == config_.ip && port == config_.sourcePort)
        return stream_;
    // The port fills the low 16 bits and the address the bits above, so different pairs cannot
    // collide.
    const std::uint64_t key = std::uint64_t{ip} << 16 | port;
    const auto known = others_.find(key);
    if (known != others_.end())
        return known->second;
    // The right side is evaluated first, so a failed bind leaves no map entry. The socket stays
    // open for reuse until the destructor closes it.
    return others_[key] = boundSocket(ip, port);
}

void UdpGigECamera::send(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < kHeaders)
        return;
    // The frame's own addressing: the camera's stream, or foreign traffic the knobs put beside it.
    const auto be = [&](std::size_t at, int n) {
        // Reads n bytes in network order: 0x0F, 0x74 gives 0x0F74 = 3956.
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | frame[at + static_cast<std::size_t>(i)];
        return v;
    };
    const int from = socketFrom(be(kSourceIp, 4), static_cast<std::uint16_t>(be(kSourcePort, 2)));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(config_.hostIp);
    to.sin_port = htons(static_cast<std::uint16_t>(be(kDestinationPort, 2)));
    // A cut frame goes out as the bytes that are left of its UDP payload.
    ::sendto(from, frame.data() + kHeaders, frame.size() - kHeaders, 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to);
}

std::uint64_t UdpGigECamera::sendBlock(std::uint32_t payloadBytes) {
    // Held for the whole block, so resend answers cannot slip in between its packets.
    std::lock_guard lock(mutex_);
    for (const auto& frame : camera_.nextBlock(payloadBytes))
        send(frame);
    return camera_.lastBlockId();
}

std::vector<ResendCommand> UdpGigECamera::commands() const {
    std::lock_guard lock(mutex_);
    return camera_.commands();
}

void UdpGigECamera::serve() {
    std::vector<std::uint8_t> frame(kHeaders + 1500);
    while (!stop_.load()) {
        pollfd p{control_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // The payload lands behind 42 spare bytes, which leaves room for the rebuilt headers.
        const ssize_t n = ::recv(control_, frame.data() + kHeaders, frame.size() - kHeaders, 0);
        if (n <= 0)
            continue;
        // The camera reads commands as frames: the headers the socket took off, as far as it looks at them.
        std::vector<std::uint8_t> command(frame.begin(), frame.begin() + kHeaders + n);
        std::fill(command.begin(), command.begin() + kHeaders, 0);
        // EtherType 0x0800 is IPv4, 0x45 means version 4 with a 20-byte header, and protocol 17 is
        // UDP.
        command[12] = 0x08;
        command[14] = 0x45;
        command[23] = 17;
        command[36] = static_cast<std::uint8_t>(kControlPort >> 8);
        command[37] = static_cast<std::uint8_t>(kControlPort);
        // Taken only once a command is in hand, so waiting in poll() does not hold up sendBlock().
        std::lock_guard lock(mutex_);
        for (const auto& answer : camera_.answer(command)) {
            send(answer);
            answers_.fetch_add(1);
        }
    }
}

}  // namespace kz::sim
