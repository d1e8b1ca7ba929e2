/*
 * Builds what a filter's Execute needs and times that call. The host's constructor points the data
 * directory variable at a per-process temporary folder, then creates device, driver and request in
 * that order, each built on the one before. The run helper borrows the driver and request, so the
 * host must outlive the run.
 */
#pragma once
// A driver and a request for the filters' Execute in the benchmarks, over a store of their own.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/DeviceBase.h"
#include "foundation/Component.h"
#include "imageprocessing/filters/CFltBase.h"
#include "platform/featstore/StoreSeams.h"

namespace kz::bench {

struct Frame {
    int width, height;
};
inline constexpr Frame kFrames[] = {{1920, 1080}, {4096, 3072}};

// Gives width before height, so the first entry of kFrames becomes "1920x1080".
inline std::string frameName(const Frame& f) {
    return std::to_string(f.width) + "x" + std::to_string(f.height);
}

class BenchDevice : public DeviceBase {
public:
    explicit BenchDevice(int hostList)
        : DeviceBase(hostList, "VirtualDevice", "phantomcam", "BEN00001", "phantomcam", "1982", 666, 0, 1, 0,
                     "", "phantomcam", 4) {}
    std::string GetDeviceDriverName() const override { return "phantomcam"; }
};

struct FilterHost {
    explicit FilterHost(const std::string& name) {
        FeatTestReset();
        // The process id keeps parallel runs apart; within one process, hosts alive together need
        // different names, since each destructor deletes its folder.
        dataDir = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dataDir / "Logs");
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", dataDir.c_str(), 1);
        const int hostList = Component(0).createList("Devices", 0, 0x3, 0xFFFE);
        device = std::make_unique<BenchDevice>(hostList);
        driver = std::make_unique<CDriver>(*device);
        driver->CreateDefRequest(driver->GetSettingTemplate(), driver->GetRequestTemplate());
        const int entry =
            Component(driver->GetHiddenList())
                .createListCopyEx(Component(driver->GetRequestTemplate()), "Entry 0", kEntryAppend);
        request = std::make_unique<CProcHead>(entry, *driver);
    }
    ~FilterHost() {
        // Explicit resets tear down the users before what they were built on, and finish before
        // the folder is removed.
        request.reset();
        driver.reset();
        device.reset();
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dataDir, ignored);
    }

    std::filesystem::path dataDir;
    std::unique_ptr<BenchDevice> device;
    std::unique_ptr<CDriver> driver;
    std::unique_ptr<CProcHead> request;
};

// Runs the active filter on the image through Execute for every iteration; a filter that does not apply
// ends the run with an error.
inline void runFilter(benchmark::State& state, FilterHost& host, CFltBase& filter, CImageLayout2D& image) {
    filter.SetActive(true);
    int status = -1;
    // Every iteration passes the same image object, with no reset in between.
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Execute(*host.driver, *host.request, &image, status));
        if (status != CFltBase::statusApplied)
            break;
    }
    // Status still holds the last call's result, so this check also catches the early break.
    if (status != CFltBase::statusApplied)
        state.SkipWithError("the filter did not apply");
}

}  // namespace kz::bench
