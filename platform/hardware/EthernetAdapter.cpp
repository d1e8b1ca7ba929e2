/*
 * Answers information requests from the adapter's config and records the frames handed down to it,
 * passing them to a PacketRing as well when a wire interface is configured. One mutex covers the
 * sent list, the packet filter and the request counters. Requests split by type: a method reverses
 * the caller's buffer in place, a set stores the packet filter, and a query copies a value out of
 * the config. packetFilter, sent and stateDump let a test look at the result afterwards.
 */
#include "platform/hardware/EthernetAdapter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/hardware/PacketRing.h"

namespace kz::sim {

namespace {
// The adapter's information request numbers and answers, as the network layer defines them.
constexpr std::uint32_t kOidCurrentAddress = 0x01010102;
constexpr std::uint32_t kOidPermanentAddress = 0x01010101;
constexpr std::uint32_t kOidLinkSpeed = 0x00010107;
constexpr std::uint32_t kOidMaximumFrameSize = 0x00010106;
constexpr std::uint32_t kOidCurrentPacketFilter = 0x0001010E;
constexpr std::uint32_t kOidRssCapabilities = 0x00010203;
constexpr std::uint32_t kOidRssParameters = 0x00010204;
constexpr std::uint32_t kOidMacOptions = 0x00010113;
constexpr std::uint32_t kOidPnpCapabilities = 0xFD010100;
// Copy lookahead data, receive serialised, transfers not pending, no loopback: what a plain Ethernet card
// states.
constexpr std::uint32_t kMacOptions = 0x0000000F;
constexpr std::uint32_t kDeviceStateD3 = 4;
// Failure statuses have the top bit set, so as signed values they are negative and cannot be
// mistaken for the 0 of success.
constexpr std::int32_t kNotSupported = static_cast<std::int32_t>(0xC00000BB);
constexpr std::int32_t kBufferTooShort = static_cast<std::int32_t>(0xC0010016);
constexpr std::int32_t kInvalidLength = static_cast<std::int32_t>(0xC0010014);
constexpr std::uint32_t kRssParametersHeader = 28;  // object header and fixed part the caller fills in
}  // namespace

EthernetAdapter::EthernetAdapter(EthernetAdapterConfig config) : config_(std::move(config)) {
    if (!config_.wireInterface.empty()) {
        PacketRingConfig ring;
        ring.retireMs = config_.wireRetireMs;
        wire_ = std::make_unique<PacketRing>(config_.wireInterface, ring);
        // The interface's own address replaces the configured one, so address queries agree with
        // the wire.
        config_.mac = wire_->mac();
    }
}

// Defined here because the header only declares PacketRing, and destroying the unique_ptr needs
// the complete type.
EthernetAdapter::~EthernetAdapter() = default;

bool EthernetAdapter::recordSent(SentFrame frame) {
    // The wire sends before the frame is moved into the list, which would empty its bytes, and
    // before the lock is taken, so a send does not hold up requests. A frame the wire refuses is
    // recorded too.
    const bool sent = !wire_ || wire_->send(frame.bytes.data(), frame.bytes.size());
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(frame));
    return sent;
}

std::vector<SentFrame> EthernetAdapter::sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::uint32_t EthernetAdapter::packetFilter() const {
    std::lock_guard lock(mutex_);
    return packetFilter_;
}

std::int32_t EthernetAdapter::answer(int type, std::uint32_t oid, void* buffer, std::uint32_t inputLength,
                                     std::uint32_t outputLength, std::uint32_t* bytesWritten,
                                     std::uint32_t* bytesRead, std::uint32_t* bytesNeeded) {
    *bytesWritten = *bytesRead = *bytesNeeded = 0;
    // Copies a whole answer or nothing: a short buffer gets no partial data, only the size to
    // retry with in bytesNeeded.
    auto give = [&](const void* data, std::uint32_t size) -> std::int32_t {
        if (outputLength < size) {
            *bytesNeeded = size;
            return kBufferTooShort;
        }
        std::memcpy(buffer, data, size);
        *bytesWritten = size;
        return 0;
    };
    std::lock_guard lock(mutex_);
    if (type == 2) {
        // Each counter rises before its request is checked, so refused requests count too.
        ++methods_;
        // A methodOid of 0 turns methods off; without the second test, a request numbered 0 would
        // match it.
        if (oid != config_.methodOid || config_.methodOid == 0)
            return kNotSupported;
        // Input and output share one buffer, and the answer is as long as the input.
        if (outputLength < inputLength) {
            *bytesNeeded = inputLength;
            return kBufferTooShort;
        }
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        // Input 01 02 03 comes back as 03 02 01.
        std::reverse(bytes, bytes + inputLength);
        *bytesRead = inputLength;
        *bytesWritten = inputLength;
        return 0;
    }
    if (type == 1) {
        ++sets_;
        if (oid != kOidCurrentPacketFilter)
            return kNotSupported;
        // The filter is a 32-bit value; input beyond its first 4 bytes is ignored and not counted
        // in bytesRead.
        if (inputLength < 4) {
            *bytesNeeded = 4;
            return kInvalidLength;
        }
        std::memcpy(&packetFilter_, buffer, 4);
        *bytesRead = 4;
        return 0;
    }
    // Any type other than 1 or 2 is handled as a query.
    ++queries_;
    switch (oid) {
        case kOidCurrentAddress:
            // The forced failure applies to the current address only; the permanent address still
            // answers.
            if (config_.macQueryStatus)
                return config_.macQueryStatus;
            return give(config_.mac.data(), 6);
        case kOidPermanentAddress:
            return give(config_.mac.data(), 6);
        case kOidLinkSpeed: {
            // The config holds 64 bits but the answer is 4 bytes wide; the default 10,000,000
            // fits.
            const auto speed = static_cast<std::uint32_t>(config_.linkSpeed);
            return give(&speed, 4);
        }
        case kOidMaximumFrameSize: {
            const std::uint32_t size = 1500;
            return give(&size, 4);
        }
        case kOidMacOptions:
            return give(&kMacOptions, 4);
        case kOidPnpCapabilities: {
            // No flags; magic packet, pattern and link change wake the system from D3.
            const std::uint32_t capabilities[4] = {0, kDeviceStateD3, kDeviceStateD3, kDeviceStateD3};
            return give(capabilities, sizeof capabilities);
        }
        case kOidRssCapabilities: {
            if (!config_.rssSupported)
                return kNotSupported;
            std::uint8_t caps[16] = {};
            // The header has to be read before give overwrites the same buffer. The min keeps the
            // read inside a shorter buffer, which give then refuses, asking for 16 bytes.
            std::memcpy(caps, buffer, std::min<std::uint32_t>(4, outputLength));  // the caller's header
            std::memcpy(caps + 4, &config_.rssCapabilityFlags, 4);
            const std::uint32_t queues = 4;
            std::memcpy(caps + 8, &queues, 4);
            return give(caps, sizeof caps);
        }
        case kOidRssParameters: {
            if (!config_.rssSupported)
                return kNotSupported;
            std::vector<std::uint8_t> answer(kRssParametersHeader, 0);
            std::memcpy(answer.data(), buffer, std::min<std::uint32_t>(4, outputLength));
            // The parameters follow the 28 bytes, of which the first 4 are the caller's and the
            // rest zero. With 40 bytes configured the answer is 68 long, and a smaller buffer is
            // told so.
            answer.insert(answer.end(), config_.rssParameters.begin(), config_.rssParameters.end());
            return give(answer.data(), static_cast<std::uint32_t>(answer.size()));
        }
        default:
            return kNotSupported;
    }
}

std::string EthernetAdapter::stateDump() const {
    std::lock_guard lock(mutex_);
    char text[256];
    // Reads the members directly, since sent() and packetFilter() would lock mutex_ a second time.
    // Text that does not fit the array is cut but still terminated.
    std::snprintf(text, sizeof text,
                  "adapter %s mac %02x:%02x:%02x:%02x:%02x:%02x medium %u if %u sent %zu filter 0x%x "
                  "queries %llu sets %llu methods %llu\n",
                  config_.guid.c_str(), config_.mac[0], config_.mac[1], config_.mac[2], config_.mac[3],
                  config_.mac[4], config_.mac[5], config_.medium, config_.interfaceIndex, sent_.size(),
                  packetFilter_, static_cast<unsigned long long>(queries_),
                  static_cast<unsigned long long>(sets_), static_cast<unsigned long long>(methods_));
    return text;
}

}  // namespace kz::sim
