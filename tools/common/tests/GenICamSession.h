// A session on the GenICam scenario: the maker's and another maker's cameras, a frame grabber, cameras whose
// file access fails in one way each, beside the virtual cameras.
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TestSession.h"

namespace toolscommon_test {

class GenICamTest : public ::testing::Test {
protected:
    void SetUp() override {
        useTestEnvironment();
        setenv("DEVHUB_SCENARIO", (std::string(KZ_SCENARIO_DIR) + "/GenICam.xml").c_str(), 1);
        manager_ = std::make_unique<kzKESTO::acquire::DeviceManager>();
    }
    void TearDown() override { devhubTestFailCall(nullptr, 0, 0, nullptr); }

    kzKESTO::acquire::Device* device(const std::string& serial) {
        kzKESTO::acquire::Device* d = manager_->findDevice(dmdsmSerial, serial);
        EXPECT_NE(d, nullptr) << serial;
        return d;
    }

    // The simulator's dump lines of one device that carry `kind` after the serial ("write", "file", ...).
    static std::vector<std::string> simLines(const std::string& serial, const std::string& kind) {
        std::vector<std::string> lines;
        std::istringstream in(dumpState());
        const std::string prefix = "devicesim " + serial + " " + kind + " ";
        for (std::string line; std::getline(in, line);) {
            if (line.rfind(prefix, 0) == 0)
                lines.push_back(line.substr(prefix.size()));
        }
        return lines;
    }

    std::unique_ptr<kzKESTO::acquire::DeviceManager> manager_;
};

}  // namespace toolscommon_test
