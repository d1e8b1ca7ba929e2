// A 32 MiB firmware image written into the simulated camera's "DeviceFirmware" file in 4096-byte blocks:
// the handler's uploadFirmwareFile over the tool layer's device file stream, next to the device manager
// calls that road makes, issued directly on the same handles. Target: within 1.3x on one core.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/devhub/devhub.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/GenICamFeatures.h"

namespace {

using namespace kzKESTO::acquire;

// 33,554,432 bytes, an exact multiple of the block size: 8192 blocks, so the direct road never has
// a short last block to handle.
constexpr uint64_t kImageSize = 32u << 20;
constexpr uint64_t kBlockSize = 4096;
constexpr const char* kSerial = "BENCH001";

// The device manager over devicesim alone and the bench's scenario, for the whole run.
struct Session {
    // The order matters: the plugin directory and both environment variables must be in place
    // before the DeviceManager is made.
    Session() {
        const std::filesystem::path plugins =
            std::filesystem::temp_directory_path() / "firmware-upload-bench";
        std::filesystem::create_directories(plugins);
        std::error_code ignored;
        // The directory outlives the run, so on a later run the link already exists and creating
        // it reports an error. That is expected, and the error code is dropped.
        std::filesystem::create_symlink(std::string(KZ_PLUGIN_DIR) + "/devicesim.so",
                                        plugins / "devicesim.so", ignored);
        setenv("DEVHUB_PLUGIN_PATH", plugins.c_str(), 1);
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
        manager = std::make_unique<DeviceManager>();
        device = manager->findDevice(dmdsmSerial, kSerial);
        // The layout is writable only while no one has the device open: once, before either road opens it.
        if (device)
            device->interfaceLayout.write(dilGenICam);
        image.resize(kImageSize);
        // A fixed pattern of 7, 38, 69 and so on, cut to a byte. It repeats every 256 bytes, so
        // all 4096-byte blocks carry the same content.
        for (size_t i = 0; i < image.size(); ++i)
            image[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    // Owns the manager for the whole run; device is a plain pointer obtained from it and stays
    // null if no camera has the serial.
    std::unique_ptr<DeviceManager> manager;
    Device* device = nullptr;
    std::vector<unsigned char> image;
};

// Built on first use. Both benchmarks call it ahead of their loops, so loading the manager and
// filling the image are not timed.
Session& session() {
    static Session s;
    return s;
}

void UploadFirmwareFile(benchmark::State& state) {
    Session& s = session();
    if (!s.device) {
        state.SkipWithError("no simulated camera");
        return;
    }
    DeviceHandlerOrbaRIDGE handler(s.device);
    handler.showProgressDialogs = false;
    for (auto _ : state) {
        // A new stream for each upload, closed within the iteration, so the time covers opening
        // and closing the file as the direct road's does.
        GenICam::ODevFileStreamBase stream;
        if (handler.uploadFirmwareFile(stream, true, kSerial, s.image.data(), s.image.size(), kBlockSize) !=
            0)
            state.SkipWithError("upload failed");
        stream.close();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
// Wall-clock time is what gets compared. UseRealTime also adds "/real_time" to the benchmark's
// name, which main needs to find the result.
BENCHMARK(UploadFirmwareFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the stream does for the upload, call for call, without the tool layer in between.
void DirectDevhubCalls(benchmark::State& state) {
    Session& s = session();
    if (!s.device) {
        state.SkipWithError("no simulated camera");
        return;
    }
    const GenICam::FileAccessFeatures f(s.device, "Base");
    // The handles are fetched once, so the loop below consists of device manager calls and not of
    // feature look-ups.
    const HOBJ selector = f.fileSelector.hObj(), operation = f.fileOperationSelector.hObj(),
               execute = f.fileOperationExecute.hObj(), mode = f.fileOpenMode.hObj(),
               buffer = f.fileAccessBuffer.hObj(), offset = f.fileAccessOffset.hObj(),
               length = f.fileAccessLength.hObj(), status = f.fileOperationStatus.hObj(),
               result = f.fileOperationResult.hObj();
    // True only if the status can be read and is exactly "Success". The size is set anew on each
    // call because the read takes it by pointer.
    const auto succeeded = [&] {
        char text[64];
        size_t size = sizeof text;
        return devhubReadStrings(status, text, &size, nullptr, 0) == 0 && std::string(text) == "Success";
    };
    for (auto _ : state) {
        int32_t called = 0;
        // Execute takes no arguments: it acts on whatever the selector, mode and operation hold at
        // that moment, so these are written first and the status is read after it.
        devhubWriteStrings(selector, "DeviceFirmware", 0);
        devhubWriteStrings(mode, "Write", 0);
        devhubWriteStrings(operation, "Open", 0);
        devhubCallMethod(execute, nullptr, nullptr, &called);
        bool good = succeeded();
        devhubWriteStrings(selector, "DeviceFirmware", 0);
        devhubWriteStrings(operation, "Write", 0);
        // Neither this capacity nor the largest offset read in the loop is used afterwards; the
        // calls are made for their cost, as are the repeated selector and operation writes.
        size_t capacity = 0;
        devhubBinaryBufferMaxSize(buffer, &capacity);
        // One round per block, at offsets 0, 4096 and so on up to 33,550,336. A failed open or
        // block clears good and ends the loop early.
        for (uint64_t written = 0; good && written < kImageSize; written += kBlockSize) {
            devhubWriteStrings(selector, "DeviceFirmware", 0);
            devhubWriteStrings(operation, "Write", 0);
            devhubBinaryBufferMaxSize(buffer, &capacity);
            int64_t largest = 0;
            devhubReadInt64s(offset, &largest, plMaxValue);
            // Offset, length and data must all be written before the execute that consumes them.
            devhubWriteInt64s(offset, static_cast<int64_t>(written), 0);
            devhubWriteInt64s(length, static_cast<int64_t>(kBlockSize), 0);
            devhubWriteBinary(buffer, s.image.data() + written, kBlockSize, 0);
            devhubCallMethod(execute, nullptr, nullptr, &called);
            int64_t done = 0;
            devhubReadInt64s(result, &done, 0);
            // A block counts only if the status is "Success" and the result reports all 4096
            // bytes; a short write stops the upload.
            good = succeeded() && done == static_cast<int64_t>(kBlockSize);
        }
        // Close is executed even after a failure, so that the next iteration does not begin with
        // the file still open. An earlier failure stays in good and is reported together with that
        // of the close.
        devhubWriteStrings(selector, "DeviceFirmware", 0);
        devhubWriteStrings(operation, "Close", 0);
        devhubCallMethod(execute, nullptr, nullptr, &called);
        if (!good || !succeeded())
            state.SkipWithError("direct upload failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImageSize));
}
BENCHMARK(DirectDevhubCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printRatio("UploadFirmwareFile/real_time", "DirectDevhubCalls/real_time", 1.3);
    // The device may be missing, or never opened if a filter left both benchmarks out, hence the
    // two checks. It is closed here while the static session and its manager are still alive.
    if (session().device && session().device->isOpen())
        session().device->close();
    benchmark::Shutdown();
    return 0;
}
