// Settings stored by one process through the device manager and found by the next one: the first process
// runs this binary again (a disabled test picked by its filter), the second is the test itself.
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "KzTestPaths.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr int kXmlFile = 0, kRegistry = 1;
constexpr int kSystemScope = 0, kUserScope = 1;
constexpr const char* kChildVariable = "KZ_E2E_SETTINGS_CHILD";

// The data folder and registry of the test, inside the build tree's test registry; a child process keeps
// the ones its parent gave it.
class SettingsFolder {
public:
    SettingsFolder() {
        if (std::getenv(kChildVariable) != nullptr)
            return;
        const char* registry = std::getenv("KZ_REGISTRY_ROOT");
        const fs::path base = registry != nullptr ? fs::path(registry) : fs::current_path() / "test-registry";
        // A parameterised test's name holds a slash.
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        path_ = base / ("e2e-settings-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(path_ / "data" / "Logs");
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", (path_ / "data").c_str(), 1);
        ::setenv(DEVHUB_PLUGIN_PATH_VARIABLE, KZ_PLUGIN_DIR, 1);
        ::setenv("KZ_REGISTRY_ROOT", (path_ / "registry").c_str(), 1);
    }
    ~SettingsFolder() {
        if (path_.empty())
            return;
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class SettingsAcrossProcesses : public testing::Test {
protected:
    // Runs SettingsAcrossProcesses.DISABLED_<test> in a process of its own with `argument`.
    static void runChild(const std::string& test, const std::string& argument) {
        runDisabledTestInChild("SettingsAcrossProcesses", test, kChildVariable, argument);
    }

    static std::string loadedSettings(const Camera& camera) {
        return readString(findComponent(findList(camera.driver(), dmltInfo), "LoadedSettings", 1));
    }

    // Base with TestMode `mode` and width `width`, "Derived" based on it with the same mode at width + 2.
    static void expectStored(const Camera& camera, int mode, int width) {
        EXPECT_EQ(readInt(findComponent(camera.setting(), "Camera/TestMode")), mode);
        EXPECT_EQ(readInt(findComponent(camera.setting(), "Camera/Aoi/W")), width);
        const HOBJ derived = findList(camera.driver(), dmltSetting, "Derived");
        ASSERT_NE(derived, DEVHUB_INVALID_HANDLE) << "no derived setting";
        EXPECT_EQ(readString(findComponent(derived, "BasedOn", 1)), "Base");
        EXPECT_EQ(readInt(findComponent(derived, "Camera/TestMode")), mode);
        EXPECT_EQ(readInt(findComponent(derived, "Camera/Aoi/W")), width + 2);
    }

    SettingsFolder folder_;
    DevhubSession session_;
};

// The first process: "<flags> <scope> <mode> <width> <name>".
TEST_F(SettingsAcrossProcesses, DISABLED_Save) {
    int flags = 0, scope = 0, mode = 0, width = 0;
    char name[1024] = {};
    ASSERT_EQ(
        std::sscanf(std::getenv(kChildVariable), "%d %d %d %d %1023s", &flags, &scope, &mode, &width, name),
        5);
    Camera camera;
    camera.set("Camera/TestMode", mode);
    camera.set("Camera/Aoi/W", width);
    const HOBJ methods = findList(camera.driver(), dmltMethods);
    // A setting stored before may have brought "Derived" along already.
    if (findList(camera.driver(), dmltSetting, "Derived") == DEVHUB_INVALID_HANDLE) {
        ASSERT_EQ(callMethod(findComponent(methods, "CreateSetting@iss", 1), "Derived Base"), 0)
            << lastErrorText();
    }
    const HOBJ derived = findList(camera.driver(), dmltSetting, "Derived");
    ASSERT_NE(derived, DEVHUB_INVALID_HANDLE);
    check(devhubWriteStrings(findComponent(derived, "Camera/TestMode"), std::to_string(mode).c_str(), 0),
          "writing the derived test mode");
    check(devhubWriteStrings(findComponent(derived, "Camera/Aoi/W"), std::to_string(width + 2).c_str(), 0),
          "writing the derived width");
    const std::string call = std::string(name) + " " + std::to_string(flags) + " " + std::to_string(scope);
    ASSERT_EQ(callMethod(findComponent(methods, "SaveSettings@isii", 1), call), 0) << lastErrorText();
}

struct ScopeCase {
    const char* label;
    std::vector<std::pair<int, int>> stored;  // scope, TestMode, stored in this order
    int expectedMode;
};

class SettingsAcrossProcessesScopes : public SettingsAcrossProcesses,
                                      public testing::WithParamInterface<ScopeCase> {};

TEST_P(SettingsAcrossProcessesScopes, TheNextProcessOpensTheDeviceWithTheSettingLoaded) {
    for (const auto& [scope, mode] : GetParam().stored) {
        runChild("Save", std::to_string(kRegistry) + " " + std::to_string(scope) + " " +
                             std::to_string(mode) + " " + std::to_string(80 + mode) + " " + kSerial);
    }
    Camera camera;
    EXPECT_EQ(loadedSettings(camera), kSerial);
    expectStored(camera, GetParam().expectedMode, 80 + GetParam().expectedMode);
}

INSTANTIATE_TEST_SUITE_P(
    Registry, SettingsAcrossProcessesScopes,
    testing::Values(ScopeCase{"User", {{kUserScope, 16}}, 16}, ScopeCase{"System", {{kSystemScope, 17}}, 17},
                    ScopeCase{"UserWinsOverSystem", {{kSystemScope, 17}, {kUserScope, 16}}, 16},
                    ScopeCase{"UserWinsStoredFirst", {{kUserScope, 16}, {kSystemScope, 17}}, 16}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(SettingsAcrossProcesses, AnXmlFileIsRestoredByTheLoadMethod) {
    const std::string path = (folder_.path() / "data" / "stored").string();
    runChild("Save", std::to_string(kXmlFile) + " " + std::to_string(kUserScope) + " 15 90 " + path);
    EXPECT_TRUE(fs::exists(path + ".xml"));
    Camera camera;
    EXPECT_EQ(loadedSettings(camera), "none");
    EXPECT_EQ(findList(camera.driver(), dmltSetting, "Derived"), DEVHUB_INVALID_HANDLE);
    const HOBJ load = findComponent(findList(camera.driver(), dmltMethods), "LoadSettings@isii", 1);
    ASSERT_EQ(callMethod(load, path + " " + std::to_string(kXmlFile) + " " + std::to_string(kUserScope)), 0)
        << lastErrorText();
    expectStored(camera, 15, 90);
    // The restored setting is the one images are taken with.
    camera.set("Camera/FrameDelay_us", 1000);
    const Frame f = camera.acquire();
    EXPECT_EQ(f.result, kResultOK);
    EXPECT_EQ(f.width, 90);
}

}  // namespace
