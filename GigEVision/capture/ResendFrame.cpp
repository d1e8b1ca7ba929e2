/*
 * Builds and addresses a channel's two resend command frames ahead of time, so that sending one
 * only needs its ids filled in. BuildResendFrames writes the constant headers with placeholder
 * addresses, and SetResendAddressing then overwrites chosen fields from the channel in both
 * frames. Each step ends by recomputing the IP header checksum, which therefore always matches the
 * addresses in the frame.
 */
#include "GigEVision/capture/ResendFrame.h"

#include <cstring>

namespace netgrab {

namespace {

// Offsets count from the start of the Ethernet frame: 14 bytes Ethernet, 20 IP, 8 UDP and 8 GVCP
// header put the command's data at 50.
constexpr std::uint32_t kIpHeaderOffset = 14;
constexpr std::uint32_t kIpHeaderLength = 20;
constexpr std::uint32_t kIpChecksumOffset = 24;
constexpr std::uint32_t kIpSourceOffset = 26;
constexpr std::uint32_t kIpDestinationOffset = 30;
constexpr std::uint32_t kUdpSourcePortOffset = 34;
constexpr std::uint32_t kChannelIndexOffset = 50;

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, static_cast<std::uint16_t>(v >> 16));
    put16(p + 2, static_cast<std::uint16_t>(v));
}

// The headers both frames share; the lengths and the command differ.
void buildTemplate(std::uint8_t* f, const std::uint8_t adapterMac[6], std::uint16_t ipTotalLength,
                   std::uint16_t udpLength, std::uint8_t gvcpFlags, std::uint16_t commandLength) {
    std::memset(f + 0, 0, 6);             // destination: the device MAC once set or learned
    std::memcpy(f + 6, adapterMac, 6);
    put16(f + 12, 0x0800);                // IPv4
    f[14] = 0x45;                         // version 4, 20-byte header
    f[15] = 0x00;
    put16(f + 16, ipTotalLength);
    put16(f + 18, 0x3412);                // identification
    put16(f + 20, 0x4000);                // don't fragment
    f[22] = 0x40;                         // time to live 64
    f[23] = 0x11;                         // UDP
    put16(f + kIpChecksumOffset, 0);
    put32(f + kIpSourceOffset, 0);        // host IP: 0 until set
    put32(f + kIpDestinationOffset, 0x88776655);  // device IP placeholder until set
    put16(f + kUdpSourcePortOffset, 0x0123);      // resend source port placeholder until set
    put16(f + 36, kGvcpPort);
    put16(f + 38, udpLength);
    put16(f + 40, 0);                     // no UDP checksum
    f[42] = 0x42;                         // GVCP key
    f[43] = gvcpFlags;
    put16(f + 44, 0x0040);                // PACKETRESEND
    put16(f + 46, commandLength);
    put16(f + 48, 0x0001);                // request id
    put16(f + kChannelIndexOffset, 0);
    // This must come after every IP field is written, since the sum covers them all.
    put16(f + kIpChecksumOffset, IpHeaderChecksum(f + kIpHeaderOffset));
}

// The host IP is held as an integer and written high byte first, while the device IP is copied as
// stored. The MAC sits in the low 48 bits, with its first byte at bits 40 to 47. Ports and channel
// index lie outside the IP header and need no checksum work, as the UDP checksum is zero.
void address(std::uint8_t* f, const NETGRAB_CHANNEL* c, std::uint32_t fields) {
    if (fields & kAddressDeviceMac) {
        for (int i = 0; i < 6; ++i) f[i] = static_cast<std::uint8_t>(c->deviceMac >> (8 * (5 - i)));
    }
    if (fields & kAddressHostIp) put32(f + kIpSourceOffset, c->hostIp);
    if (fields & kAddressDeviceIp) std::memcpy(f + kIpDestinationOffset, &c->deviceIp, 4);  // network order already
    if (fields & kAddressSourcePort) put16(f + kUdpSourcePortOffset, c->resendSourcePort);
    if (fields & kAddressChannelIndex) put16(f + kChannelIndexOffset, c->channelIndex);
    put16(f + kIpChecksumOffset, 0);
    put16(f + kIpChecksumOffset, IpHeaderChecksum(f + kIpHeaderOffset));
}

}  // namespace

// Carries above 16 bits are folded back in before the complement: 0x2A3F5 becomes 0xA3F7, and the
// result is 0x5C08.
std::uint16_t IpHeaderChecksum(const std::uint8_t* ip) {
    std::uint32_t sum = 0;
    for (std::uint32_t i = 0; i < kIpHeaderLength; i += 2) {
        if (i == kIpChecksumOffset - kIpHeaderOffset) continue;
        sum += std::uint32_t{ip[i]} << 8 | ip[i + 1];
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// The standard command has 12 bytes of data: with the 8-byte GVCP header and 8-byte UDP header
// that is 28, and with the IP header 48. The extended one has 20, giving 36 and 56. Placeholders
// replace any earlier addressing, while addressingSet is left as it was.
void BuildResendFrames(NETGRAB_CHANNEL* channel, const std::uint8_t adapterMac[6]) {
    buildTemplate(channel->resendFrame, adapterMac, 48, 28, 0x00, 12);
    std::memset(channel->resendFrame + 52, 0, kStandardResendFrameLength - 52);
    buildTemplate(channel->resendFrameExtended, adapterMac, 56, 36, 0x10, 20);
    std::memset(channel->resendFrameExtended + 52, 0, kExtendedResendFrameLength - 52);
}

// The channel's fields must hold their new values before the call. addressingSet collects every
// field ever named, so passing it after a rebuild restores them all.
void SetResendAddressing(NETGRAB_CHANNEL* channel, std::uint32_t fields) {
    channel->addressingSet |= fields;
    address(channel->resendFrame, channel, fields);
    address(channel->resendFrameExtended, channel, fields);
}

}  // namespace netgrab
