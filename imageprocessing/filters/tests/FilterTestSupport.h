/*
 * Gives each test a driver on a virtual device, a temporary data directory and a captured log. The
 * directory, the flag file and the environment variable are prepared before the device and driver
 * are constructed. Teardown goes the other way, and tests read the log through a call that also
 * empties it.
 */
#pragma once

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/DeviceBase.h"
#include "foundation/Component.h"
#include "foundation/DebugOutput.h"
#include "platform/featstore/StoreSeams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kz::test {

// A device whose log writer lets every kind of message through to the debug output.
class FilterTestDevice : public DeviceBase {
public:
    explicit FilterTestDevice(int hostList)
        : DeviceBase(hostList, "VirtualDevice", "phantomcam", "FLT00001", "phantomcam", "1982", 666, 0, 1, 0,
                     "", "phantomcam", 4) {}
    std::string GetDeviceDriverName() const override { return "phantomcam"; }
};

// A clean store, a driver and a capture of what its writer logs.
class FilterFixture : public testing::Test {
protected:
    void SetUp() override {
        FeatTestReset();
        // The process id and test name keep test processes running at the same time out of each
        // other's directories.
        dataDir_ = std::filesystem::temp_directory_path() /
                   ("kz-filters-" + std::to_string(::getpid()) + "-" +
                    testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dataDir_ / "Logs");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the device is created.
        std::ofstream(dataDir_ / "Logs" / "kzDebugFlags.kzd")
            << "<DebugWriterList>\n<DebugWriter name=\"phantomcam\" flags=\"111111\" outputmask=\"010\" />\n"
               "</DebugWriterList>\n";
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", dataDir_.c_str(), 1);
        const int hostList = Component(0).createList("Devices", 0, 0x3, 0xFFFE);
        device_ = std::make_unique<FilterTestDevice>(hostList);
        driver_ = std::make_unique<CDriver>(*device_);
        // Drops whatever construction logged, so a test sees only messages it caused itself.
        log_.clear();
    }
    void TearDown() override {
        // The driver was built on a reference to the device, so it goes first.
        driver_.reset();
        device_.reset();
        FeatTestReset();
        std::error_code ignored;
        // With the error_code overload, a failed removal does not throw out of the teardown.
        std::filesystem::remove_all(dataDir_, ignored);
    }

    // The messages logged since the last call, without the writers' time prefixes.
    std::string takeLog() {
        std::string text = log_.text(), out;
        log_.clear();
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            // Keeps the newline with its line; a last line without one ends at the end of the
            // text.
            end = end == std::string::npos ? text.size() : end + 1;
            std::string line = text.substr(at, end - at);
            // Cuts through the first "}: ", so "{7}: ready" becomes "ready"; a line without that
            // marker is kept whole.
            const size_t prefix = line.find("}: ");
            out += prefix == std::string::npos ? line : line.substr(prefix + 3);
            at = end;
        }
        return out;
    }

    DebugOutputCapture log_;
    std::filesystem::path dataDir_;
    std::unique_ptr<FilterTestDevice> device_;
    std::unique_ptr<CDriver> driver_;
};

}  // namespace kz::test
