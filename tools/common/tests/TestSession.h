// The environment of the layer's tests: the build tree's plug-ins, data inside the build tree.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "KzTestPaths.h"
#include "platform/devhub/devhub.h"
#include "platform/devhub/devhubTestSeams.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/Exceptions.h"

namespace toolscommon_test {

// phantomcam leaves heap blocks behind that only its globals reference (an initialiser's and the
// enumeration's), which the leak checker reports once the last devhubClose unloads it: the tests keep it
// mapped.
inline void keepPhantomcamLoaded() {
    static void* const kept = dlopen((std::string(KZ_PLUGIN_DIR) + "/phantomcam.so").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    (void)kept;
}

inline void useTestEnvironment() {
    keepPhantomcamLoaded();
    setenv(DEVHUB_PLUGIN_PATH_VARIABLE, KZ_PLUGIN_DIR, 1);
    setenv("DEVHUB_SCENARIO", (std::string(KZ_SCENARIO_DIR) + "/Families.xml").c_str(), 1);
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string data = std::string(build ? build : "/tmp") + "/toolscommon-data";
    setenv("KZKESTO_ZEVERIV_DATA_DIR", data.c_str(), 1);
}

// The dump of the device manager's state.
inline std::string dumpState() {
    size_t size = 0;
    devhubTestDumpState(nullptr, &size);
    std::string text(size, '\0');
    if (devhubTestDumpState(text.data(), &size) != 0)
        return {};
    text.resize(size - 1);
    return text;
}

// The count of one client export in the dump ("call <export> <n>"), 0 when absent.
inline unsigned long callCount(const std::string& dump, const std::string& exportName) {
    const std::string key = "call " + exportName + " ";
    const size_t at = dump.find(key);
    return at == std::string::npos ? 0 : std::stoul(dump.substr(at + key.size()));
}

// The line of the layer's source file on which `operation` is raised ("operation", __LINE__); 0 when none is.
inline int raisingLine(const std::string& sourceFile, const std::string& operation) {
    std::ifstream in(std::string(KZ_LAYER_SOURCE_DIR) + "/" + sourceFile);
    std::string line;
    const std::string key = "\"" + operation + "\", __LINE__";
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find(key) != std::string::npos)
            return number;
    }
    return 0;
}

// The origin names the operation and its line; where the layer's sources raise it from one statement, that
// statement's line.
inline ::testing::AssertionResult originIs(const std::string& origin, const std::string& operation) {
    int line = 0;
    for (const char* file : {"Component.cpp", "Device.cpp", "DeviceManager.cpp", "UserData.cpp"}) {
        if (const int found = raisingLine(file, operation))
            line = found;
    }
    if (line > 0) {
        const std::string expected = operation + " (line: " + std::to_string(line) + ")";
        if (origin == expected)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "origin '" << origin << "' is not '" << expected << "'";
    }
    const std::regex pattern(
        std::regex_replace(operation, std::regex(R"([\[\]\(\)\*\+\?\.\\<>])"), R"(\$&)") +
        R"( \(line: [1-9][0-9]*\))");
    if (std::regex_match(origin, pattern))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "origin '" << origin << "' is not '" << operation << " (line: N)'";
}

// A session with the first virtual camera at hand; faults left armed are disarmed afterwards.
class VirtualCameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        useTestEnvironment();
        manager_ = std::make_unique<kzKESTO::acquire::DeviceManager>();
        device_ = manager_->findDevice(dmdsmSerial, "VD000001");
        ASSERT_NE(device_, nullptr);
    }
    void TearDown() override { devhubTestFailCall(nullptr, 0, 0, nullptr); }

    std::unique_ptr<kzKESTO::acquire::DeviceManager> manager_;
    kzKESTO::acquire::Device* device_ = nullptr;
};

}  // namespace toolscommon_test
