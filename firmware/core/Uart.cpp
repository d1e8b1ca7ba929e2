/*
 * Drives the FPGA's serial port through one shared handle. A receive thread moves words from the
 * core into a software ring and then invokes the user's callback, and UartReceive empties the ring
 * without waiting. UartTransmit feeds the transmit FIFO directly and wakes the thread when all
 * bytes have left it. UartInit must come first; UartPause and UartUnpause close and reopen the
 * port with the same callback and baud rate.
 */
#include "firmware/core/Uart.h"

#include <atomic>
#include <cstdio>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/OsLayer.h"

namespace u = fw::uart;

struct UartHandle {
    std::uint32_t base = u::kBase;
    std::int32_t baud = 115200;
    std::uint8_t ring[u::kRingSize] = {};
    std::atomic<std::uint32_t> writeIndex{0}, readIndex{0};  // modulo the ring size; one slot stays free
    // Set by the thread when the ring is full; UartReceive clears it and drops the unread bytes.
    std::atomic<bool> overflow{false};
    // Bits 13-10 of the received words, gathered until the thread next takes them for a callback.
    std::atomic<std::uint32_t> lineStatus{0};
    UartReceiveCallback callback = nullptr;
};

namespace {

constexpr std::uint32_t kCoreClockHz = 125000000;
constexpr std::uint32_t kDiscardFlags = 0x1C00;  // bits 12-10 of a received word
constexpr std::uint32_t kWordsPerPass = 1024;
constexpr std::uint32_t kRoundsWithoutRoom = 1000;

// Touched under the register lock (the managers' roads) or by the entry points, which the lifecycle orders.
UartHandle state;
bool active = false;
UartHandle* pausedHandle = nullptr;
UartReceiveCallback pausedCallback = nullptr;
OsThreadRecord* thread = nullptr;
void* event = nullptr;
std::uint8_t running = 0;

// Frees the event when the copy is unloaded (the thread ended with the copy's destroy).
struct EventOwner {
    ~EventOwner() {
        if (event && !thread)
            osEventDestroy(&event);
    }
} eventOwner;

std::uint32_t divisorFor(std::uint32_t baud) {
    // The core counts from 0, hence the minus one: 115200 baud gives 125000000 / 115200 = 1085,
    // stored as 1084.
    return kCoreClockHz / baud - 1;
}

std::int32_t base() {
    return static_cast<std::int32_t>(state.base);
}

void drainHardware() {
    for (std::uint32_t n = IoRead32(base(), u::kWaiting); n > 0 && n <= kWordsPerPass; --n)
        IoRead32(base(), u::kReceive);
}

// Moves what the core holds into the soft ring; true when bytes arrived.
bool takeWords() {
    IoWrite32(base(), u::kEvent, 0);
    IoRead32(base(), u::kEvent);
    std::uint32_t waiting = IoRead32(base(), u::kWaiting);
    if (waiting > kWordsPerPass)
        waiting = kWordsPerPass;
    bool received = false;
    for (; waiting > 0; --waiting) {
        const std::uint32_t word = IoRead32(base(), u::kReceive);
        // Gathered before the discard test, so the flags of a dropped word still reach the
        // callback. Bit 13 is reported too but does not discard the byte.
        state.lineStatus.fetch_or((word >> 10) & 0xF, std::memory_order_relaxed);
        if (word & kDiscardFlags)
            continue;
        const std::uint32_t w = state.writeIndex.load(std::memory_order_relaxed);
        const std::uint32_t next = (w + 1) % u::kRingSize;
        // One slot stays free so that equal indices mean empty. When the ring is full, the loop
        // goes on reading and dropping words, which still empties the core.
        if (next == state.readIndex.load(std::memory_order_acquire)) {
            state.overflow.store(true, std::memory_order_release);
            continue;
        }
        state.ring[w] = static_cast<std::uint8_t>(word);
        // Release publishes the index after the byte, so a reader that sees the new index also
        // sees the data.
        state.writeIndex.store(next, std::memory_order_release);
        received = true;
    }
    return received;
}

void uartThread(void*) {
    while (fw::runFlagSet(&running)) {
        if (takeWords())
            osEventSet(event);
        // The event may come from this thread, from UartTransmit or from stopThread; the second
        // flag test keeps a stop request from causing a callback.
        if (osEventWaitFor(event, 71) != 0 || !fw::runFlagSet(&running))
            continue;
        // Taking and clearing in one step loses no flag set in between.
        const std::uint32_t status = state.lineStatus.exchange(0, std::memory_order_relaxed);
        if (state.callback) {
            // Reorders the flags: status bits 3, 0, 1 and 2 become code bits 0, 1, 2 and 3. Status
            // 5 (bits 0 and 2) gives code 10, and the last argument is then 1.
            const std::uint32_t code = ((status >> 3) & 1) | ((status & 1) << 1) |
                                       (((status >> 1) & 1) << 2) | (((status >> 2) & 1) << 3);
            state.callback(&state, code, (status >> 2) & 1);
        }
        osSleep(1);
    }
}

void stopThread() {
    if (!thread)
        return;
    fw::setRunFlag(&running, false);
    // Wakes a waiting thread so that it sees the cleared flag at once instead of after its
    // timeout.
    osEventSet(event);
    osThreadDestroy(&thread);
}

}  // namespace

std::int32_t UartInit(std::uint32_t, UartHandle** handle, UartReceiveCallback callback) {
    if (!handle)
        return -1;
    if (!device_is_open() && fpgauio_init(g_devIndex, g_devInstanceID) != 0) {
        dbgOutput("UART: Error initializing FPGA access for device %u.\n", g_devIndex);
        return -1;
    }
    // An open port is shared with a caller that names the same callback and refused to others. No
    // users are counted, so a single UartDeInit closes it for all of them.
    if (active) {
        if (callback != state.callback)
            return -1;
        *handle = &state;
        return 0;
    }
    state.base = u::kBase;
    state.baud = 115200;
    state.writeIndex.store(0);
    state.readIndex.store(0);
    state.overflow.store(false);
    state.lineStatus.store(0);
    state.callback = callback;
    IoWrite32(base(), u::kDivisor, divisorFor(115200));
    IoWrite32(base(), u::kControl, 1);
    // Old words are thrown away before the thread starts, or it would deliver them as new input.
    drainHardware();
    if (!event)
        event = osEventCreate();
    if (!thread)
        thread = osThreadCreate(&uartThread, nullptr, &running, "40:Uart Thread", 1024);
    if (!event || !thread) {
        // Undoes a partial start; an event already created is kept for the next attempt.
        stopThread();
        IoWrite32(base(), u::kControl, 0);
        return -1;
    }
    active = true;
    *handle = &state;
    return 0;
}

std::int32_t UartConfig(UartHandle* handle, std::int32_t baud, std::int32_t, std::int32_t, std::int32_t) {
    if (!handle)
        return -1;
    switch (baud) {
        case 4800:
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
            break;
        default:
            return -1;
    }
    // Remembered so that UartUnpause can restore it. An unsupported rate has already returned
    // without changing anything.
    handle->baud = baud;
    IoWrite32(static_cast<std::int32_t>(handle->base), u::kDivisor,
              divisorFor(static_cast<std::uint32_t>(baud)));
    return 0;
}

std::int32_t UartTransmit(UartHandle* handle, const std::uint8_t* data, std::uint32_t count,
                          std::uint32_t* sent) {
    if (!handle || !data || !sent || count == 0)
        return -1;
    const auto core = static_cast<std::int32_t>(handle->base);
    std::uint32_t done = 0;
    // Until the FIFO has drained too: the receive thread's pass after the event then finds the first bytes
    // of an answer, and keeps passing every 1 ms while they come.
    for (std::uint32_t idle = 0, lastFill = u::kFifoDepth + 1;;) {
        const std::uint32_t fill = IoRead32(core, u::kTransmitFill);
        if (done == count && fill == 0)
            break;
        // Guards the unsigned subtraction, which would wrap to a huge room if the fill exceeded
        // the depth.
        const std::uint32_t room = fill >= u::kFifoDepth ? 0 : u::kFifoDepth - fill;
        const std::uint32_t before = done;
        for (std::uint32_t i = 0; i < room && done < count; ++i)
            IoWrite32(core, u::kTransmit, data[done++]);
        // Bytes written or a falling fill count as progress. After 1000 rounds without either,
        // about a second or more of 1 ms sleeps, the call gives up; sent then counts bytes handed
        // to the FIFO, some of which may still be in it.
        idle = done > before || fill < lastFill ? 0 : idle + 1;
        lastFill = fill;
        if (idle >= kRoundsWithoutRoom) {
            *sent = done;
            return -1;
        }
        osSleep(1);
    }
    *sent = done;
    if (event)
        osEventSet(event);
    return 0;
}

std::int32_t UartReceive(UartHandle* handle, std::uint8_t* buffer, std::int32_t maximum,
                         std::uint32_t* received) {
    if (!handle || !buffer || !received || maximum < 0)
        return -1;
    *received = 0;
    if (handle->overflow.load(std::memory_order_acquire)) {
        // After an overflow the stream has a gap, so everything unread is skipped and this call
        // fails; the next one starts with fresh bytes.
        handle->readIndex.store(handle->writeIndex.load(std::memory_order_acquire),
                                std::memory_order_release);
        handle->overflow.store(false, std::memory_order_release);
        return -1;
    }
    std::uint32_t r = handle->readIndex.load(std::memory_order_relaxed);
    const std::uint32_t w = handle->writeIndex.load(std::memory_order_acquire);
    std::uint32_t n = 0;
    // Stops at the buffer's end or when the ring is empty; an empty ring gives 0 bytes and
    // success.
    for (; r != w && n < static_cast<std::uint32_t>(maximum); r = (r + 1) % u::kRingSize)
        buffer[n++] = handle->ring[r];
    // Release frees the slots only after their bytes have been copied out.
    handle->readIndex.store(r, std::memory_order_release);
    *received = n;
    return 0;
}

std::int32_t UartDeInit(UartHandle* handle) {
    if (!handle || !active)
        return -1;
    // The thread goes first because it uses both the core and the callback that are shut off
    // below.
    stopThread();
    IoWrite32(base(), u::kControl, 0);
    active = false;
    state.callback = nullptr;
    return 0;
}

void UartPause(void) {
    if (!active)
        return;
    pausedHandle = &state;
    // Saved before UartDeInit clears it.
    pausedCallback = state.callback;
    UartDeInit(&state);
}

void UartUnpause(void) {
    if (!pausedHandle)
        return;
    UartHandle* handle = nullptr;
    // Read before UartInit, which resets the same handle to 115200.
    const std::int32_t baud = pausedHandle->baud;
    if (UartInit(u::kBase, &handle, pausedCallback) == 0)
        UartConfig(handle, baud, 8, 0, 1);
    // Cleared even if reopening failed, so a second call does nothing.
    pausedHandle = nullptr;
    pausedCallback = nullptr;
}

void UartForgetPaused(void) {
    pausedHandle = nullptr;
    pausedCallback = nullptr;
}

std::int32_t UartThreadRunning(void) {
    return thread != nullptr ? 1 : 0;
}
