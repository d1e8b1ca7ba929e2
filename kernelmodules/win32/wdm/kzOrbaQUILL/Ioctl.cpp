// Device controls: dispatch, device facts and the per-device user information.

#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/DeviceContext.h"

using namespace kz::kernel;

namespace quill {

namespace {

constexpr std::uint32_t kMaxReadRequestCap = 1024;
constexpr std::uint32_t kLinkSpeedMask = 0xF;
constexpr std::uint32_t kLinkWidthShift = 4, kLinkWidthMask = 0x3F;

// Joins two bytes of the capability copy held in the context, low byte first, so no configuration
// space is read here. Both at and at + 1 must lie inside the array.
std::uint16_t capabilityWord(const DEVICE_EXTENSION* ctx, std::uint32_t at) {
    return static_cast<std::uint16_t>(ctx->pciExpressCapability[at] | ctx->pciExpressCapability[at + 1] << 8);
}

// Bits 5..7 of the device control word hold a power of two above 128 bytes: 0x5030 has code 1
// there, which gives 256.
std::uint32_t maxPayloadSize(const DEVICE_EXTENSION* ctx) {
    return 128u << ((capabilityWord(ctx, kDeviceControlOffset) >> 5) & 7);
}
std::uint32_t maxReadRequest(const DEVICE_EXTENSION* ctx) {
    // Same coding in bits 12..14. The word 0x5030 has code 5 there, which is 4096 bytes and is
    // reported as the cap of 1024.
    const std::uint32_t size = 128u << ((capabilityWord(ctx, kDeviceControlOffset) >> 12) & 7);
    return size > kMaxReadRequestCap ? kMaxReadRequestCap : size;
}
std::uint32_t linkWidth(const DEVICE_EXTENSION* ctx) {
    // Lanes sit in bits 4..9, above the speed code: a link status of 0x83 means speed code 3 on 8
    // lanes.
    return (capabilityWord(ctx, kLinkStatusOffset) >> kLinkWidthShift) & kLinkWidthMask;
}
// Link rate in MT/s by the link status speed code.
std::uint32_t busSpeed(const DEVICE_EXTENSION* ctx) {
    switch (capabilityWord(ctx, kLinkStatusOffset) & kLinkSpeedMask) {
        case 2: return 5000;
        case 3: return 8000;
        case 4: return 16000;
        case 5: return 32000;
        // Code 1 and any code not listed count as the lowest rate.
        default: return 2500;
    }
}
// Usable Mbit/s per lane after line coding, times the lanes.
std::uint32_t bandwidth(const DEVICE_EXTENSION* ctx) {
    // 8b/10b coding leaves 2500 * 8 / 10 = 2000, and likewise 4000 for 5000 MT/s. From 8000 MT/s
    // on it is 128b/130b, rounded down: 8000 * 128 / 130 gives 7876. Eight such lanes make 63008
    // Mbit/s.
    std::uint32_t perLane = 2000;
    switch (busSpeed(ctx)) {
        case 5000: perLane = 4000; break;
        case 8000: perLane = 7876; break;
        case 16000: perLane = 15753; break;
        case 32000: perLane = 31507; break;
        default: break;
    }
    return perLane * linkWidth(ctx);
}

// Does not check the buffer: the caller must have asked retrieveOutputBuffer for at least size
// bytes. The minimum table in EvtIoDeviceControl does so, with 4 for the 32-bit values and 8 for
// the 64-bit ones and the user information.
void completeWithValue(Request* request, void* buffer, const void* value, std::size_t size) {
    std::memcpy(buffer, value, size);
    request->completeWithInformation(STATUS_SUCCESS, size);
}

}  // namespace

// Works in three stages: controls that need no output buffer are finished first, then the code
// selects a minimum buffer size, then the second dispatch uses the buffer. A new control with an
// output buffer needs an entry in both later switches, or it is rejected as unknown.
void EvtIoDeviceControl(Queue* queue, Request* request, std::size_t, std::size_t inputLength,
                        std::uint32_t code) {
    DEVICE_EXTENSION* ctx = contextOf(queue->device());
    if (!ctx->ready.load()) return request->completeWithInformation(STATUS_CANCELLED, 0);

    switch (code) {
        case IOCTL_FPGAUIO_RESERVED1:
        case IOCTL_FPGAUIO_RESERVED2:
        case IOCTL_FPGAUIO_RESERVED3: return request->completeWithInformation(STATUS_SUCCESS, 0);
        case IOCTL_FPGAUIO_SET_IO_EVENT:
        case IOCTL_FPGAUIO_SET_STATISTIC_EVENT:
        case IOCTL_FPGAUIO_SET_SC_EVENT: {
            if (inputLength < sizeof(std::uint64_t)) return request->completeWithInformation(STATUS_INVALID_PARAMETER, 0);
            // Only the address of the slot is taken here, without the lock; SetUserEvent reads and
            // changes the slot itself under eventLock.
            UserEventBlock** slot = code == IOCTL_FPGAUIO_SET_IO_EVENT          ? &ctx->ioEvent
                                    : code == IOCTL_FPGAUIO_SET_STATISTIC_EVENT ? &ctx->statisticEvent
                                                                                : &ctx->sensorControllerEvent;
            return request->completeWithInformation(SetUserEvent(ctx, request, slot), 0);
        }
        default: break;
    }

    std::size_t minimum = 0;
    switch (code) {
        case IOCTL_FPGAUIO_QUEUE_BUFFER:
        case IOCTL_FPGAUIO_WAIT_BUFFER: minimum = kbr::kSize; break;
        case IOCTL_FPGAUIO_CANCEL_BUFFER:
        case IOCTL_FPGAUIO_READ_USER_INFO:
        case IOCTL_FPGAUIO_WRITE_USER_INFO:
        case IOCTL_FPGAUIO_READ_RESERVED:
        case IOCTL_FPGAUIO_READ_SERIAL_NUMBER: minimum = 8; break;
        case IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE:
        case IOCTL_FPGAUIO_READ_MAXREADREQUEST:
        case IOCTL_FPGAUIO_RESET_DMA:
        case IOCTL_FPGAUIO_READ_FAMILY:
        case IOCTL_FPGAUIO_READ_VERSION:
        // Shares function number 0x810 with SET_SC_EVENT. The method bits keep the codes apart:
        // 0xA8CA2042 here, 0xA8CA2040 there.
        case IOCTL_FPGAUIO_READ_BANDWIDTH:
        case IOCTL_FPGAUIO_READ_LINK_WIDTH:
        case IOCTL_FPGAUIO_READ_BUS_SPEED:
        case IOCTL_FPGAUIO_READ_PCI_DEVID: minimum = 4; break;
        default:
            std::fprintf(stderr, "kzOrbaQUILL: unknown device control 0x%08x\n", code);
            return request->completeWithInformation(STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    // Controls that carry data in, such as QUEUE_BUFFER and WRITE_USER_INFO, also find it in this
    // buffer: with the direct methods it is the caller's second buffer, whichever way the data
    // flows.
    const NTSTATUS status = request->retrieveOutputBuffer(minimum, &buffer, &length);
    if (!ntSuccess(status)) return request->completeWithInformation(status, 0);
    auto* bytes = static_cast<std::uint8_t*>(buffer);

    std::uint32_t value32 = 0;
    std::uint64_t value64 = 0;
    switch (code) {
        // The three buffer controls hand the request over, and its completion is theirs from here
        // on.
        case IOCTL_FPGAUIO_QUEUE_BUFFER: return QueueBuffer(ctx, request, bytes);
        case IOCTL_FPGAUIO_WAIT_BUFFER: return WaitBuffer(ctx, request, bytes, length);
        case IOCTL_FPGAUIO_CANCEL_BUFFER: return CancelBuffer(ctx, request, loadLe64(bytes), length);
        case IOCTL_FPGAUIO_RESET_DMA: {
            {
                // EvtIoWrite rings pending doorbells and starts the engine under this same lock,
                // so a reset cannot fall between the two. The inner block drops the lock before
                // the request completes.
                SpinLockGuard lock(ctx->deviceLock);
                ResetDmaEngine(ctx);
            }
            return request->completeWithInformation(STATUS_SUCCESS, 0);
        }
        case IOCTL_FPGAUIO_READ_MAXPAYLOADSIZE: value32 = maxPayloadSize(ctx); break;
        case IOCTL_FPGAUIO_READ_MAXREADREQUEST: value32 = maxReadRequest(ctx); break;
        case IOCTL_FPGAUIO_READ_FAMILY: value32 = ctx->revisionId; break;
        case IOCTL_FPGAUIO_READ_VERSION: value32 = ctx->subsystemId; break;
        case IOCTL_FPGAUIO_READ_BANDWIDTH: value32 = bandwidth(ctx); break;
        case IOCTL_FPGAUIO_READ_LINK_WIDTH: value32 = linkWidth(ctx); break;
        case IOCTL_FPGAUIO_READ_BUS_SPEED: value32 = busSpeed(ctx); break;
        case IOCTL_FPGAUIO_READ_PCI_DEVID: value32 = ctx->pciLocation; break;
        // value64 is still zero, so the caller gets eight zero bytes.
        case IOCTL_FPGAUIO_READ_RESERVED: return completeWithValue(request, buffer, &value64, sizeof value64);
        case IOCTL_FPGAUIO_READ_SERIAL_NUMBER: {
            value64 = ctx->serialNumber;
            return completeWithValue(request, buffer, &value64, sizeof value64);
        }
        case IOCTL_FPGAUIO_READ_USER_INFO: {
            std::uint32_t info[2] = {};
            // Without the shared words the answer stays 0, 0, which reads as no owner. Atomicity
            // holds for each word, not for the pair.
            if (ctx->driverUserInfo) {
                info[0] = std::atomic_ref<std::uint32_t>(ctx->driverUserInfo[0]).load();
                info[1] = std::atomic_ref<std::uint32_t>(ctx->driverUserInfo[1]).load();
            }
            return completeWithValue(request, buffer, info, sizeof info);
        }
        case IOCTL_FPGAUIO_WRITE_USER_INFO: {
            // Without the shared words the data is dropped and the request still succeeds.
            if (ctx->driverUserInfo) {
                std::atomic_ref<std::uint32_t>(ctx->driverUserInfo[0]).store(loadLe32(bytes));
                std::atomic_ref<std::uint32_t>(ctx->driverUserInfo[1]).store(loadLe32(bytes + 4));
            }
            return request->completeWithInformation(STATUS_SUCCESS, 0);
        }
        default: break;
    }
    // Common end of the 32-bit facts. Unknown codes never get here, since the size table has
    // turned them away.
    completeWithValue(request, buffer, &value32, sizeof value32);
}

}  // namespace quill
