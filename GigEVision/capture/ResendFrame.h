#pragma once

#include <cstdint>

#include "GigEVision/capture/CaptureContext.h"

// The two prebuilt resend command frames of a channel (standard ids: 62 bytes, extended ids: 70 bytes): Ethernet,
// IPv4 and UDP headers towards the camera's control port and a GVCP PACKETRESEND command.

namespace netgrab {

inline constexpr std::uint16_t kGvcpPort = 3956;

// RFC 1071 one's-complement sum over the 20 bytes of an IPv4 header (its checksum field taken as zero).
std::uint16_t IpHeaderChecksum(const std::uint8_t* ipHeader);

// Rebuilds both frames from their templates with the adapter's MAC as source.
void BuildResendFrames(NETGRAB_CHANNEL* channel, const std::uint8_t adapterMac[6]);

// Which addressing fields a client has set; a frame keeps its placeholder in each field until then.
inline constexpr std::uint32_t kAddressDeviceIp = 0x01;
inline constexpr std::uint32_t kAddressHostIp = 0x02;
inline constexpr std::uint32_t kAddressSourcePort = 0x04;
inline constexpr std::uint32_t kAddressChannelIndex = 0x08;
inline constexpr std::uint32_t kAddressDeviceMac = 0x10;

// Writes the named fields of the channel's addressing (device IP, host IP, resend source port, channel index,
// device MAC) into both frames and recomputes their header checksums.
void SetResendAddressing(NETGRAB_CHANNEL* channel, std::uint32_t fields);

}  // namespace netgrab
