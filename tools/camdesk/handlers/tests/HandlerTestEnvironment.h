// The device manager of the handler tests: the simulated families of one scenario only.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "KzTestPaths.h"

namespace handlers_test {

// A plug-in folder with devicesim alone (phantomcam keeps heap blocks that only its globals reference,
// which the leak checker reports once the last close unloads it) and the scenario of that name.
inline void useScenario(const std::string& scenario) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    // One folder for every run: the link in it is the same, whoever makes it first.
    const std::string plugins = std::string(build ? build : "/tmp") + "/handler-plugins";
    std::filesystem::create_directories(plugins);
    std::error_code ignored;
    std::filesystem::create_symlink(std::string(KZ_PLUGIN_DIR) + "/devicesim.so", plugins + "/devicesim.so",
                                    ignored);
    setenv("DEVHUB_PLUGIN_PATH", plugins.c_str(), 1);
    setenv("DEVHUB_SCENARIO", (std::string(KZ_SCENARIO_DIR) + "/" + scenario).c_str(), 1);
}

}  // namespace handlers_test
