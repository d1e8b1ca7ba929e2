// Runs the camdesk program as a user would, in the test's X server, and looks at it from outside through
// the X tools (xdotool, xwininfo, xprop): the tools' shared runner with camdesk's plug-ins and scenario.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KzTestPaths.h"
#include "TestFiles.h"
#include "tools/common/tests/ProgramRun.h"

namespace camdesk_test {

using namespace std::chrono_literals;
using programtest::click;
using programtest::countNear;
using programtest::firstWord;
using programtest::isViewable;
using programtest::keys;
using programtest::screenshotAboutPages;
using programtest::screenshotOf;
using programtest::shell;
using programtest::visibleWindowNamed;
using programtest::waitForOutput;
using programtest::waitUntilGone;
using programtest::windowRect;

// A fresh folder for one run's home and files.
inline std::string scratchFolder(const std::string& name) {
    const std::string folder = programtest::scratchFolder("camdesk", name);
    // The simulated families only: phantomcam keeps heap blocks that only its globals reference, which the
    // leak checker reports once the program's last close unloads it.
    shell("mkdir -p '" + folder + "/plugins' && ln -s '" + KZ_PLUGIN_DIR + "/devicesim.so' '" + folder +
          "/plugins/'");
    return folder;
}

class ProgramRun : public programtest::ProgramRun {
public:
    // Starts camdesk with the arguments over the folder's plug-ins and the scenario.
    ProgramRun(const std::string& folder, const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& variables = {},
               const std::string& program = KZ_CAMDESK)
        : programtest::ProgramRun(program, folder, arguments, withDefaults(folder, variables)) {}

private:
    static std::map<std::string, std::optional<std::string>> withDefaults(
        const std::string& folder, const std::map<std::string, std::string>& variables) {
        std::map<std::string, std::optional<std::string>> all{{"DEVHUB_PLUGIN_PATH", folder + "/plugins"},
                                                              {"DEVHUB_SCENARIO", KZ_SCENARIO}};
        for (const auto& [name, value] : variables)
            all[name] = value;
        return all;
    }
};

// The main window, once the splash before it is gone; empty when it does not come.
inline std::string mainWindowAfterSplash(const ProgramRun& run) {
    const std::string splash = firstWord(
        waitForOutput("for w in $(xdotool search --onlyvisible --pid " + std::to_string(run.pid()) +
                      " 2>/dev/null); do xwininfo -id $w | grep -q '(has no name)' && echo $w; done"));
    const std::string frame = visibleWindowNamed("^camdesk - Tool For");
    return splash.empty() || waitUntilGone(splash) ? frame : std::string();
}

}  // namespace camdesk_test
