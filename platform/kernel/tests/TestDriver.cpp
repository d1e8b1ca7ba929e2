// A small driver for the kernel stand-in's own tests: a sequential read queue that answers the offset (or holds
// a read at kHoldOffset until its file's clean-up), and a parallel control queue that can hold a request until
// another one releases it (kHolding tells whether it holds one). Requests that reach it for a file already
// cleaned up are counted (kLateRequests).

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/kernel/Framework.h"

using namespace kz::kernel;

namespace {

constexpr Guid kTestInterface{0x1D2C3B4A, 0x5E6F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr std::uint32_t kHold = 0x00220003, kRelease = 0x00220007, kTimeout = 0x0022000B,
                        kLateRequests = 0x0022000F, kHolding = 0x00220013;
constexpr std::uint64_t kHoldOffset = 0xF000;

struct TestContext {
    std::mutex lock;
    Request* held = nullptr;             // guarded by lock
    Request* heldRead = nullptr;         // guarded by lock
    std::vector<FileObject*> cleanedUp;  // guarded by lock
    std::uint32_t lateRequests = 0;      // guarded by lock
    int opens = 0;
    int cleanups = 0;
};

void noteLate(TestContext* ctx, Request* request) {
    std::lock_guard guard(ctx->lock);
    const auto& cleaned = ctx->cleanedUp;
    if (std::find(cleaned.begin(), cleaned.end(), request->fileObject()) != cleaned.end()) ++ctx->lateRequests;
}

void onRead(Queue* queue, Request* request, std::size_t length) {
    auto* ctx = queue->device()->context<TestContext>();
    noteLate(ctx, request);
    void* buffer = nullptr;
    std::size_t size = 0;
    if (!ntSuccess(request->retrieveOutputBuffer(1, &buffer, &size))) return request->complete(STATUS_BUFFER_TOO_SMALL);
    const std::uint64_t offset = static_cast<std::uint64_t>(request->byteOffset());
    if (offset == kHoldOffset) {
        std::lock_guard guard(ctx->lock);
        ctx->heldRead = request;  // completed by the clean-up of its file
        return;
    }
    std::memcpy(buffer, &offset, std::min<std::size_t>(length, sizeof offset));
    request->completeWithInformation(STATUS_SUCCESS, std::min<std::size_t>(length, sizeof offset));
}

void onControl(Queue* queue, Request* request, std::size_t, std::size_t, std::uint32_t code) {
    auto* ctx = queue->device()->context<TestContext>();
    noteLate(ctx, request);
    switch (code) {
        case kHold: {
            std::lock_guard guard(ctx->lock);
            ctx->held = request;  // completed later by kRelease, from another thread
            return;
        }
        case kRelease: {
            Request* held = nullptr;
            {
                std::lock_guard guard(ctx->lock);
                std::swap(held, ctx->held);
            }
            if (held) held->completeWithInformation(STATUS_SUCCESS, 4);
            return request->complete(held ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_STATE);
        }
        case kTimeout: return request->complete(STATUS_TIMEOUT);
        case kLateRequests:
        case kHolding: {
            void* buffer = nullptr;
            if (!ntSuccess(request->retrieveOutputBuffer(4, &buffer, nullptr))) {
                return request->complete(STATUS_BUFFER_TOO_SMALL);
            }
            std::lock_guard guard(ctx->lock);
            const std::uint32_t answer = code == kHolding ? ctx->held != nullptr : ctx->lateRequests;
            std::memcpy(buffer, &answer, 4);
            return request->completeWithInformation(STATUS_SUCCESS, 4);
        }
        default: return request->complete(STATUS_INVALID_DEVICE_REQUEST);
    }
}

void onCreate(Device* device, Request* request, FileObject*) {
    ++device->context<TestContext>()->opens;
    request->complete(STATUS_SUCCESS);
}

void onCleanup(FileObject* file) {
    auto* ctx = file->device()->context<TestContext>();
    Request* read = nullptr;
    {
        std::lock_guard guard(ctx->lock);
        ++ctx->cleanups;
        ctx->cleanedUp.push_back(file);
        if (ctx->heldRead && ctx->heldRead->fileObject() == file) std::swap(read, ctx->heldRead);
    }
    if (read) read->complete(STATUS_CANCELLED);
}

// The file object goes once its last request returned: its address may come back for another file.
void onClose(FileObject* file) {
    auto* ctx = file->device()->context<TestContext>();
    std::lock_guard guard(ctx->lock);
    auto& cleaned = ctx->cleanedUp;
    cleaned.erase(std::remove(cleaned.begin(), cleaned.end(), file), cleaned.end());
}

NTSTATUS onDeviceAdd(Driver*, DeviceInit* init) {
    FileObjectCallbacks files;
    files.create = &onCreate;
    files.cleanup = &onCleanup;
    files.close = &onClose;
    init->setFileObjectCallbacks(files);
    Device* device = nullptr;
    NTSTATUS status = Device::create<TestContext>(init, &device);
    if (!ntSuccess(status)) return status;
    status = device->createDeviceInterface(kTestInterface, nullptr);
    if (!ntSuccess(status)) return status;
    QueueConfig reads;
    reads.dispatch = DispatchType::Sequential;
    reads.defaultQueue = true;
    reads.ioRead = &onRead;
    Queue* queue = nullptr;
    status = Queue::create(device, reads, ExecutionLevel::Inherit, &queue);
    if (!ntSuccess(status)) return status;
    QueueConfig controls;
    controls.dispatch = DispatchType::Parallel;
    controls.ioDeviceControl = &onControl;
    status = Queue::create(device, controls, ExecutionLevel::Passive, &queue);
    if (!ntSuccess(status)) return status;
    return device->configureRequestDispatching(queue, RequestType::DeviceControl);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(DriverObject* object, const char* path) {
    DriverConfig config;
    config.deviceAdd = &onDeviceAdd;
    return driverCreate(object, path, config, nullptr);
}
