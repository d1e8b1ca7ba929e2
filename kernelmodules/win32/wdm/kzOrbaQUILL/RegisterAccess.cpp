// Register access by file offset: reads and writes of the device at the register's byte offset.

#include <algorithm>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/DeviceContext.h"

using namespace kz::kernel;

namespace quill {

namespace {

constexpr std::int64_t kSlowAccessMicroseconds = 8000;
constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

// True when [offset, offset + n) lies inside the register window, for any 64-bit offset.
bool insideWindow(const DEVICE_EXTENSION* ctx, std::uint64_t offset, std::uint64_t n) {
    return offset <= ctx->registerLength && n <= ctx->registerLength - offset;
}

// A read that took 8 ms or more and returned all ones is repeated once: the device answered while it was
// busy and the second value is the register's.
template <class Read>
auto timedRead(DEVICE_EXTENSION* ctx, Read read, decltype(read()) allOnes) {
    const std::int64_t start = queryPerformanceCounter(nullptr);
    auto value = read();
    const std::int64_t end = queryPerformanceCounter(nullptr);
    const std::int64_t micros = ctx->counterFrequency ? (end - start) * kMicrosecondsPerSecond / ctx->counterFrequency : 0;
    if (micros >= kSlowAccessMicroseconds && value == allOnes) {
        ctx->slowAllOnesReads.fetch_add(1, std::memory_order_relaxed);
        value = read();
    }
    return value;
}

}  // namespace

void EvtIoRead(Queue* queue, Request* request, std::size_t length) {
    DEVICE_EXTENSION* ctx = contextOf(queue->device());
    if (!ctx->ready.load()) return request->completeWithInformation(STATUS_CANCELLED, 0);
    const std::uint64_t n = std::min<std::uint64_t>(length, kMaxReadBytes) & ~std::uint64_t{3};
    const auto offset = static_cast<std::uint64_t>(request->byteOffset());
    if (!insideWindow(ctx, offset, n)) return request->completeWithInformation(STATUS_UNSUCCESSFUL, 0);
    Memory* memory = nullptr;
    NTSTATUS status = request->retrieveOutputMemory(&memory);
    if (!ntSuccess(status)) return request->completeWithInformation(status, 0);
    if (n == 0) return request->completeWithInformation(STATUS_SUCCESS, 0);

    std::uint64_t done = 0;
    while (n - done >= 8) {
        const std::uint64_t at = offset + done;
        const std::uint64_t value = timedRead(ctx, [&] { return readRegister64(ctx->registerBase, at); }, ~0ull);
        status = memory->copyFromBuffer(done, &value, sizeof value);
        if (!ntSuccess(status)) return request->completeWithInformation(status, done);
        done += 8;
    }
    if (n - done == 4) {
        const std::uint64_t at = offset + done;
        const std::uint32_t value =
            timedRead(ctx, [&] { return readRegister32(ctx->registerBase, at); }, 0xFFFFFFFFu);
        status = memory->copyFromBuffer(done, &value, sizeof value);
        if (!ntSuccess(status)) return request->completeWithInformation(status, done);
        done += 4;
    }
    request->completeWithInformation(STATUS_SUCCESS, done);
}

void EvtIoWrite(Queue* queue, Request* request, std::size_t length) {
    DEVICE_EXTENSION* ctx = contextOf(queue->device());
    if (!ctx->ready.load()) return request->completeWithInformation(STATUS_CANCELLED, 0);
    const std::uint64_t n = std::min<std::uint64_t>(length, kMaxWriteBytes) & ~std::uint64_t{3};
    const auto offset = static_cast<std::uint64_t>(request->byteOffset());
    if (!insideWindow(ctx, offset, n)) return request->completeWithInformation(STATUS_UNSUCCESSFUL, 0);
    Memory* memory = nullptr;
    NTSTATUS status = request->retrieveInputMemory(&memory);
    if (!ntSuccess(status)) return request->completeWithInformation(status, 0);
    if (n == 0) return request->completeWithInformation(STATUS_SUCCESS, 0);

    for (std::uint64_t k = 0; k < n; k += 4) {
        std::uint32_t word = 0;
        status = memory->copyToBuffer(k, &word, sizeof word);
        if (!ntSuccess(status)) return request->completeWithInformation(status, k);
        const std::uint64_t at = offset + k;
        if (at == kRegDmaControl && word != 0) {
            // Buffers programmed while the engine was stopped are rung now, before the engine starts. The
            // start is written under the same lock, so that no buffer programmed meanwhile is left unrung.
            SpinLockGuard lock(ctx->deviceLock);
            for (; ctx->pendingDoorbells > 0; --ctx->pendingDoorbells) {
                writeRegister32(ctx->registerBase, kRegDoorbell, 1);
            }
            writeRegister32(ctx->registerBase, at, word);
            continue;
        }
        writeRegister32(ctx->registerBase, at, word);
    }
    request->completeWithInformation(STATUS_SUCCESS, n);
}

}  // namespace quill
