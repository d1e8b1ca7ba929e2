// The device manager of the handler tests: the simulated families of one scenario only.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "KzTestPaths.h"
#include "platform/win32/Clock.h"
#include "tools/common/tests/TestSession.h"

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

// The simulator's dump lines of one device that carry `kind` after the serial ("save", "reboots", ...): of
// this process's device manager, or of a dump a program run wrote.
inline std::vector<std::string> simLines(const std::string& serial, const std::string& kind,
                                         const std::string& dump = toolscommon_test::dumpState()) {
    std::vector<std::string> lines;
    std::istringstream in(dump);
    const std::string prefix = "devicesim " + serial + " " + kind;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0)
            lines.push_back(line.size() > prefix.size() ? line.substr(prefix.size() + 1) : std::string());
    }
    return lines;
}

// The process's clock while it lives: time moves only when someone sleeps, at once by the whole sleep.
class FakeClock {
public:
    FakeClock() : previous_(win32::setClockSource({&nowNs, &sleepUntilNs})) { sleeps() = 0; }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
    ~FakeClock() { win32::setClockSource(previous_); }

    static int64_t sleepCount() { return sleeps(); }
    static int64_t nowMs() { return now() / 1000000; }

private:
    static std::atomic<int64_t>& now() {
        static std::atomic<int64_t> value{1000000000};
        return value;
    }
    static std::atomic<int64_t>& sleeps() {
        static std::atomic<int64_t> value{0};
        return value;
    }
    static int64_t nowNs() { return now(); }
    static void sleepUntilNs(int64_t deadline) {
        ++sleeps();
        int64_t current = now();
        while (current < deadline && !now().compare_exchange_weak(current, deadline)) {
        }
    }
    win32::ClockSource previous_;
};

}  // namespace handlers_test
