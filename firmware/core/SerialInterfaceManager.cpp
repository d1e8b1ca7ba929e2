#include "firmware/core/SerialInterfaceManager.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/Uart.h"
#include "firmware/core/Utilities.h"

namespace {

namespace reg = fw::reg;
namespace s = fw::serial;

constexpr std::uint32_t kTraceMask = 0x800000;

// The receive ring: filled by the UART thread's callback, emptied by the roads; everything under `ringLock`,
// the innermost lock of the instance.
struct ReceiveRing {
    std::uint8_t bytes[s::kRingSize];
    std::uint32_t writeIndex, readIndex, available, status;
    bool overflow;
};
ReceiveRing ring{};
void* ringLock = nullptr;  // created once, freed when the copy is unloaded

struct RingLockOwner {
    ~RingLockOwner() {
        if (ringLock)
            osCriticalSectionDestroy(&ringLock);
    }
} ringLockOwner;

// Only touched under the register lock.
UartHandle* uart = nullptr;

std::uint32_t* word(std::uint32_t address) {
    auto* p = static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
    if (!p)
        osFatalError("SerialInterfaceManager", __LINE__);
    return p;
}
std::uint32_t& rw(std::uint32_t offset) {
    return *word(reg::kCommonRw + offset);
}
std::uint8_t* buffer() {
    return reinterpret_cast<std::uint8_t*>(word(reg::kCommonRw + s::kBuffer));
}

struct RingLock {
    RingLock() { osCriticalSectionEnter(ringLock); }
    ~RingLock() { osCriticalSectionLeave(ringLock); }
    RingLock(const RingLock&) = delete;
    RingLock& operator=(const RingLock&) = delete;
};

void emptyRing() {
    ring.readIndex = ring.writeIndex;
    ring.available = 0;
    ring.overflow = false;
}

std::uint32_t take(std::uint8_t* to, std::uint32_t count) {
    const std::uint32_t n = std::min(count, ring.available);
    for (std::uint32_t i = 0; i < n; ++i) {
        to[i] = ring.bytes[ring.readIndex];
        ring.readIndex = (ring.readIndex + 1) % s::kRingSize;
    }
    ring.available -= n;
    return n;
}

void SerialInterfaceReceiveCallback(UartHandle* handle, std::uint32_t code, std::uint32_t softOverrun) {
    std::uint8_t bytes[64];
    // The UART's soft ring is emptied whole: bytes left in it would wait for the next arrival.
    for (;;) {
        std::uint32_t n = 0;
        const bool failed = UartReceive(handle, bytes, sizeof bytes, &n) != 0;
        RingLock lock;
        for (std::uint32_t i = 0; i < n; ++i) {
            ring.bytes[ring.writeIndex] = bytes[i];
            ring.writeIndex = (ring.writeIndex + 1) % s::kRingSize;
        }
        ring.available += n;
        const std::uint32_t status = code | (softOverrun || failed ? 1u : 0u);
        if (status) {
            ring.status |= status;
            ring.overflow = true;
        } else if (ring.available > s::kRingSize) {
            ring.status |= 1;
            ring.overflow = true;
        } else {
            ring.overflow = false;
        }
        code = softOverrun = 0;
        if (n < sizeof bytes)
            return;
    }
}

std::uint32_t configure() {
    const std::int32_t status = UartConfig(
        uart, static_cast<std::int32_t>(rw(s::kBaudRate)), static_cast<std::int32_t>(rw(s::kDataBits)),
        static_cast<std::int32_t>(rw(s::kParity)), static_cast<std::int32_t>(rw(s::kStopBits)));
    if (status == 0)
        return 0;
    dbgOutput("%s Config Error %x\n", "SerialInterfaceSetConfig", static_cast<unsigned>(status));
    return kGenCpGenericError;
}

std::uint32_t EnableDisableSerialInterface(bool enable) {
    std::uint32_t status = 0;
    if (!enable) {
        if (uart)
            UartDeInit(uart);
        uart = nullptr;
        RingLock lock;
        emptyRing();
    } else {
        {
            RingLock lock;
            emptyRing();
        }
        if (UartInit(fw::uart::kBase, &uart, &SerialInterfaceReceiveCallback) != 0) {
            uart = nullptr;
            status = kGenCpGenericError;
        } else {
            status = configure();
        }
    }
    FW_DBG(kTraceMask, "%s status %x\n", "EnableDisableSerialInterface", static_cast<unsigned>(status));
    return status;
}

std::uint32_t enableWritten() {
    const bool enable = rw(s::kEnable) != 0;
    const std::uint32_t mode = rw(s::kMode);
    if (enable && mode > s::kStepper)
        return 0;  // NMEA time synchronisation is not served
    std::uint32_t status = EnableDisableSerialInterface(enable);
    if (!enable || status != 0)
        return status;
    {
        RingLock lock;
        ring.status = 0;
    }
    if (mode == s::kLiquidLens && UartConfig(uart, 57600, 8, 0, 1) != 0)
        status = kGenCpGenericError;
    if (mode == s::kStepper && UartConfig(uart, 115200, 8, 0, 1) != 0)
        status = kGenCpGenericError;
    return status;
}

std::uint32_t readCommand() {
    std::uint32_t& count = rw(s::kBytesToRead);
    if (count > s::kBufferSize) {
        count = 0;
        return kGenCpInvalidParameter;
    }
    std::uint8_t* to = buffer();
    RingLock lock;
    if (ring.available > s::kRingSize || ring.overflow) {
        emptyRing();
        return kGenCpGenericError;
    }
    count = take(to, count);
    std::memset(to + count, 0, s::kBufferSize - count);
    return 0;
}

std::uint32_t writeCommand() {
    std::uint32_t count = rw(s::kBytesToWrite);
    if (count == 0)
        count = static_cast<std::uint32_t>(strnlen(reinterpret_cast<const char*>(buffer()), s::kBufferSize));
    if (count == 0 || count > s::kBufferSize)
        return kGenCpInvalidParameter;
    std::uint32_t sent = 0;
    if (UartTransmit(uart, buffer(), count, &sent) != 0 || sent < count)
        return kGenCpGenericError;
    return 0;
}

bool written(std::uint32_t address, std::uint32_t bytes, std::uint32_t at, std::uint32_t length) {
    return doesOverlap(address, bytes, at, length);
}

// A command runs when 0 is written; its register reads "none" again after it, whatever the outcome.
template <class Run>
std::uint32_t command(std::uint32_t offset, std::uint32_t at, std::uint32_t length, Run run) {
    std::uint32_t& value = *word(reg::kKzW + offset);
    if (!written(reg::kKzW + offset, 4, at, length) || value != 0)
        return 0;
    const std::uint32_t status = uart ? run() : kGenCpGenericError;
    value = reg::kNone;
    return status;
}

std::uint32_t SerialInterfaceManagerInitialize(void) {
    if (!ringLock)
        ringLock = osCriticalSectionCreate();
    static const std::uint32_t word604[] = {0, 1, 2, 3, 4};
    static const std::uint32_t word608[] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                            12, 13, 25, 26, 27, 28, 29, 31, 32, 33, 34, 35,
                                            36, 37, 38, 39, 41, 43, 46, 47, 48, 49, 50};
    static const std::uint32_t word620[] = {0, 1};
    CAPS_SetBits(&g_DeviceCapsStore, 604, word604, sizeof word604 / 4);
    CAPS_SetBits(&g_DeviceCapsStore, 608, word608, sizeof word608 / 4);
    CAPS_SetBits(&g_DeviceCapsStore, 620, word620, sizeof word620 / 4);
    rw(s::kBaudRate) = 115200;
    rw(s::kDataBits) = 8;
    rw(s::kStopBits) = 1;
    *word(reg::kKzW + s::kReadCommand) = reg::kNone;
    *word(reg::kKzW + s::kWriteCommand) = reg::kNone;
    UartForgetPaused();
    return 0;
}

std::uint32_t SerialInterfaceManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                           DmUpdateContext*) {
    if (reason == kDmReasonRead) {
        if (written(reg::kCommonReadOnly + s::kBytesAvailable, 8, address, length)) {
            RingLock lock;
            *word(reg::kCommonReadOnly + s::kBytesAvailable) = ring.available;
            *word(reg::kCommonReadOnly + s::kReceiveStatus) = ring.status;
        }
        return 0;
    }
    if (reason != kDmReasonWrite)
        return 0;
    std::uint32_t status = 0;
    if (written(reg::kCommonRw + s::kEnable, 4, address, length))
        status = enableWritten();
    if (uart && rw(s::kMode) <= s::kStepper &&
        written(reg::kCommonRw + s::kBaudRate, s::kStopBits + 4 - s::kBaudRate, address, length))
        status = configure();
    if (const std::uint32_t r = command(s::kReadCommand, address, length, readCommand))
        status = r;
    if (const std::uint32_t w = command(s::kWriteCommand, address, length, writeCommand))
        status = w;
    return status;
}

}  // namespace

std::int32_t RegisterSerialInterfaceManager(void) {
    std::int32_t result =
        DM_RegisterInitializeFunction("SerialInterfaceManager", SerialInterfaceManagerInitialize);
    result |= DM_RegisterUpdateFunction("SerialInterfaceManager", SerialInterfaceManagerUpdate);
    return result ? -1 : 0;
}

std::uint32_t SerialInterfaceGetData(std::uint8_t* to, std::uint32_t count) {
    if (!to || !ringLock)
        return 0;
    RingLock lock;
    return take(to, count);
}

void SerialInterfaceClearReceiveBuffer(void) {
    if (!ringLock)
        return;
    RingLock lock;
    emptyRing();
}

std::uint32_t SerialInterfaceBytesAvailable(void) {
    if (!ringLock)
        return 0;
    RingLock lock;
    return ring.available;
}

std::uint32_t SerialInterfaceWaitForData(std::uint32_t bytes, std::uint32_t rounds) {
    for (std::uint32_t round = 0;; ++round) {
        if (SerialInterfaceBytesAvailable() >= bytes)
            return 1;
        if (round >= rounds)
            return 0;
        osSleep(1);
    }
}
