/*
 * Computes the device control codes a client sends to the capture drivers, one function number per
 * operation, with device type, buffering method and access fixed. DispatchDeviceControl answers
 * five of them itself, for listing, opening, queueing and cancelling, and finds the rest in its
 * table of channel codes. The buffered method gives input and output one shared system buffer, so
 * a handler has to read its input before it writes an answer. The values are an interface to
 * clients, and the asserts at the end pin three of them.
 */
#pragma once

#include <cstdint>

#include "platform/kernel/Wdm.h"

// The control codes of the capture drivers: FILE_DEVICE_NETWORK, METHOD_BUFFERED, FILE_ANY_ACCESS.

namespace netgrab {

// The Windows layout puts the device type at bit 16, the access at bit 14, the function at bit 2
// and the method in the low two bits. Function 0x201 shifts to 0x804, and with device type 0x12
// the code becomes 0x120804.
constexpr std::uint32_t netgrabCode(std::uint32_t function) {
    return kz::kernel::ctlCode(kz::kernel::FILE_DEVICE_NETWORK, function, kz::kernel::METHOD_BUFFERED,
                               kz::kernel::FILE_ANY_ACCESS);
}

inline constexpr std::uint32_t IOCTL_NETGRAB_LIST_ADAPTERS = netgrabCode(0x201);
inline constexpr std::uint32_t IOCTL_NETGRAB_OPEN_CHANNEL = netgrabCode(0x202);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_ADAPTER_STATISTICS = netgrabCode(0x205);
inline constexpr std::uint32_t IOCTL_NETGRAB_RESET_ADAPTER_STATISTICS = netgrabCode(0x206);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_STREAM_PORT = netgrabCode(0x210);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_CHANNEL_MODE = netgrabCode(0x211);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_DEVICE_IP = netgrabCode(0x212);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_ADAPTER_OPTION = netgrabCode(0x213);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_PACKET_SIZE = netgrabCode(0x214);
// Binds the handle to an adapter without claiming a slot, whereas OPEN_CHANNEL also takes the
// first free one.
inline constexpr std::uint32_t IOCTL_NETGRAB_OPEN_ADAPTER = netgrabCode(0x215);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_CHANNEL_COUNT = netgrabCode(0x216);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_PACKET_SIZE = netgrabCode(0x217);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_DEVICE_IP = netgrabCode(0x218);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_STREAM_PORT = netgrabCode(0x219);
// Changes the slot that later channel codes of the same handle act on.
inline constexpr std::uint32_t IOCTL_NETGRAB_SELECT_CHANNEL = netgrabCode(0x21A);
inline constexpr std::uint32_t IOCTL_NETGRAB_IS_CHANNEL_OPEN = netgrabCode(0x21B);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_REQUEST_STATISTICS = netgrabCode(0x21C);
inline constexpr std::uint32_t IOCTL_NETGRAB_RESET_REQUEST_STATISTICS = netgrabCode(0x21D);
// Needs an output buffer at least as long as its input, or ends with STATUS_BUFFER_TOO_SMALL.
inline constexpr std::uint32_t IOCTL_NETGRAB_QUEUE_BLOCK_REQUEST = netgrabCode(0x21E);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_CAPABILITIES = netgrabCode(0x21F);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_RESEND_SOURCE_PORT = netgrabCode(0x221);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_RESEND_SOURCE_PORT = netgrabCode(0x222);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_HOST_IP = netgrabCode(0x223);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_HOST_IP = netgrabCode(0x224);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_RESEND_PARAMETERS = netgrabCode(0x225);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_RESEND_PARAMETERS = netgrabCode(0x226);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_RESEND_TEST = netgrabCode(0x227);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_CHANNEL_INDEX = netgrabCode(0x228);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_CHANNEL_INDEX = netgrabCode(0x229);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_ADAPTER_OPTION = netgrabCode(0x22A);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_RESEND_STATISTICS = netgrabCode(0x22B);
inline constexpr std::uint32_t IOCTL_NETGRAB_RESET_RESEND_STATISTICS = netgrabCode(0x22C);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_DROP_SIMULATION = netgrabCode(0x22D);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_DROP_SIMULATION = netgrabCode(0x22E);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_RESEND_TEST = netgrabCode(0x22F);
inline constexpr std::uint32_t IOCTL_NETGRAB_CANCEL_ALL_REQUESTS = netgrabCode(0x230);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_PACKET_STATISTICS = netgrabCode(0x231);
inline constexpr std::uint32_t IOCTL_NETGRAB_RESET_PACKET_STATISTICS = netgrabCode(0x232);
inline constexpr std::uint32_t IOCTL_NETGRAB_SET_DEVICE_MAC = netgrabCode(0x233);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_DEVICE_MAC = netgrabCode(0x234);
// Has no GET partner in this list; the block statistics have their place behind the trailer packet
// space, at kTrailerPacketSpace.
inline constexpr std::uint32_t IOCTL_NETGRAB_RESET_BLOCK_STATISTICS = netgrabCode(0x235);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_CHANNEL_MODE = netgrabCode(0x236);
inline constexpr std::uint32_t IOCTL_NETGRAB_GET_RSS_PARAMETERS = netgrabCode(0x237);

static_assert(IOCTL_NETGRAB_LIST_ADAPTERS == 0x120804);
// 0x237 shifted left by two is 0x8DC; this is the highest function number in the list.
static_assert(IOCTL_NETGRAB_GET_RSS_PARAMETERS == 0x1208DC);
static_assert(IOCTL_NETGRAB_GET_CAPABILITIES == 0x12087C);

}  // namespace netgrab
