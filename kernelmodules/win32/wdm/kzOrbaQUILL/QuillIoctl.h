#pragma once

// What user mode shares with the camera's kernel driver: its device interface, the device controls and the
// records they carry. Values are little-endian.

#include <cstddef>
#include <cstdint>

#include "platform/kernel/Guid.h"

namespace quill {

// Device interface of the driver; the producer and the firmware library open it for reading and writing.
inline constexpr kz::kernel::Guid kDeviceInterfaceGuid{0x9C074898, 0x878A, 0x4568,
                                                       {0xAD, 0x6F, 0x7C, 0x8A, 0x1B, 0xCD, 0x00, 0x2A}};

inline constexpr std::uint32_t kDeviceType = 0xA8CA;
inline constexpr std::uint32_t kMethodBuffered = 0, kMethodInDirect = 1, kMethodOutDirect = 2;
constexpr std::uint32_t controlCode(std::uint32_t function, std::uint32_t method) {
    return kDeviceType << 16 | function << 2 | method;  // access "any": bits 14..15 are 0
}

inline constexpr std::uint32_t IOCTL_FPGAUIO_QUEUE_BUFFER = controlCode(0x800, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_WAIT_BUFFER = controlCode(0x801, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_CANCEL_BUFFER = controlCode(0x804, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_RESERVED1 = controlCode(0x805, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_RESERVED2 = controlCode(0x806, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_RESERVED3 = controlCode(0x807, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE = controlCode(0x808, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_MAXREADREQUEST = controlCode(0x809, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_RESET_DMA = controlCode(0x80A, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_FAMILY = controlCode(0x80B, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_VERSION = controlCode(0x80C, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_SET_IO_EVENT = controlCode(0x80D, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_FPGAUIO_SET_STATISTIC_EVENT = controlCode(0x80E, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_RESERVED = controlCode(0x80F, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_SET_SC_EVENT = controlCode(0x810, kMethodBuffered);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_BANDWIDTH = controlCode(0x810, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_LINK_WIDTH = controlCode(0x811, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_BUS_SPEED = controlCode(0x812, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_USER_INFO = controlCode(0x813, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_WRITE_USER_INFO = controlCode(0x814, kMethodInDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_PCI_DEVID = controlCode(0x815, kMethodOutDirect);
inline constexpr std::uint32_t IOCTL_FPGAUIO_READ_SERIAL_NUMBER = controlCode(0x816, kMethodOutDirect);

// One DMA buffer, exchanged with QUEUE_BUFFER (in) and WAIT_BUFFER (in and out).
namespace kbr {
inline constexpr std::size_t kSize = 44;
inline constexpr std::size_t kUserAddress = 0;       // u64
inline constexpr std::size_t kLength = 8;            // u64, low 32 bits used (queue)
inline constexpr std::size_t kTimeoutMs = 16;        // i32 (wait): 0 or negative waits without limit
inline constexpr std::size_t kResultLength = 36;     // u32 out (wait): bytes spanned by the locked pages
inline constexpr std::size_t kResultSequence = 40;   // u32 out (wait): low half of the completion number
}  // namespace kbr

#pragma pack(push, 4)  // 44 bytes: the u64 fields do not pad the record to 48
struct KernelBufferRecord {
    std::uint64_t userAddress;
    std::uint64_t length;
    std::int32_t timeoutMs;
    std::uint8_t reserved[16];
    std::uint32_t resultLength;
    std::uint32_t resultSequence;
};
#pragma pack(pop)
static_assert(sizeof(KernelBufferRecord) == kbr::kSize);
static_assert(offsetof(KernelBufferRecord, timeoutMs) == kbr::kTimeoutMs);
static_assert(offsetof(KernelBufferRecord, resultLength) == kbr::kResultLength);
static_assert(offsetof(KernelBufferRecord, resultSequence) == kbr::kResultSequence);

// Per-device user information: the owning process id (0 = none) and a word passed through unchanged.
struct DriverUserInfo {
    std::uint32_t ownerProcessId;
    std::uint32_t reserved;
};
static_assert(sizeof(DriverUserInfo) == 8);

// Registers of the FPGA the driver itself uses.
inline constexpr std::uint32_t kRegDmaControl = 0x800;
inline constexpr std::uint32_t kRegMaxReadRequest = 0x804;
inline constexpr std::uint32_t kRegRingBaseHigh = 0x808;
inline constexpr std::uint32_t kRegRingBaseLow = 0x80C;
inline constexpr std::uint32_t kRegDmaReset = 0x810;
inline constexpr std::uint32_t kRegDoorbell = 0x814;
inline constexpr std::uint32_t kRegInterruptStatus = 0x820;
inline constexpr std::uint32_t kRegCompletion = 0x830;

// Size caps of register access by file offset.
inline constexpr std::uint32_t kMaxReadBytes = 4096;
inline constexpr std::uint32_t kMaxWriteBytes = 256;

// Hardware ids the driver is installed for.
inline constexpr const char* kHardwareIds[] = {"PCI\\VEN_4B5A&DEV_7014", "PCI\\VEN_4B5A&DEV_7024"};
inline constexpr const char* kServiceName = "kzOrbaQUILL";

}  // namespace quill
