// A small driver for the kernel stand-in's own tests: a sequential read queue that answers the offset, and a
// parallel control queue that can hold a request until another one releases it.

#include <cstring>
#include <mutex>

#include "platform/kernel/Framework.h"

using namespace kz::kernel;

namespace {

constexpr Guid kTestInterface{0x1D2C3B4A, 0x5E6F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
constexpr std::uint32_t kHold = 0x00220003, kRelease = 0x00220007, kTimeout = 0x0022000B;

struct TestContext {
    std::mutex lock;
    Request* held = nullptr;  // guarded by lock
    int opens = 0;
    int cleanups = 0;
};

void onRead(Queue*, Request* request, std::size_t length) {
    void* buffer = nullptr;
    std::size_t size = 0;
    if (!ntSuccess(request->retrieveOutputBuffer(1, &buffer, &size))) return request->complete(STATUS_BUFFER_TOO_SMALL);
    const std::uint64_t offset = static_cast<std::uint64_t>(request->byteOffset());
    std::memcpy(buffer, &offset, std::min<std::size_t>(length, sizeof offset));
    request->completeWithInformation(STATUS_SUCCESS, std::min<std::size_t>(length, sizeof offset));
}

void onControl(Queue* queue, Request* request, std::size_t, std::size_t, std::uint32_t code) {
    auto* ctx = queue->device()->context<TestContext>();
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
        default: return request->complete(STATUS_INVALID_DEVICE_REQUEST);
    }
}

void onCreate(Device* device, Request* request, FileObject*) {
    ++device->context<TestContext>()->opens;
    request->complete(STATUS_SUCCESS);
}

void onCleanup(FileObject* file) { ++file->device()->context<TestContext>()->cleanups; }

NTSTATUS onDeviceAdd(Driver*, DeviceInit* init) {
    FileObjectCallbacks files;
    files.create = &onCreate;
    files.cleanup = &onCleanup;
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
