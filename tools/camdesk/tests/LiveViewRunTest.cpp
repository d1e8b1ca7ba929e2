// The viewer started from the device list of the test build: Enter on a row hands the device to a recording
// wrapper named Lookglass, first on "PATH", which writes its arguments one per line and runs the real viewer
// with a frame count and an output folder added; a grey row starts the viewer's interface configuration and
// camdesk ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "GuiTestSupport.h"
#include "ProgramRun.h"
#include "tools/common/ScreenCapture.h"

namespace {

using namespace camdesk_test;

// The rows: the quoted serial, phantomcam's cameras, and the device of the ignored interface, which the first
// list (made before camdesk enumerated every interface) leaves out and the rescan adds last. The frame's rows
// start below the menu and the headers.
constexpr int kRowX = 150;
constexpr int kFirstRowY = 61;
constexpr int kRowHeight = 23;
enum Row { rQuoted, rVirtual1, rVirtual2, rGrey };

struct Viewer {
    std::string folder;
    std::string arguments;  // the wrapper's record
    std::map<std::string, std::string> variables;
};

Viewer prepareViewer(const std::string& name) {
    Viewer v;
    v.folder = scratchFolder(name);
    shell("ln -s '" + std::string(KZ_PLUGIN_DIR) + "/phantomcam.so' '" + v.folder + "/plugins/'");
    v.arguments = v.folder + "/arguments.txt";
    shell("mkdir -p '" + v.folder + "/wrap' '" + v.folder + "/relative' '" + v.folder + "/img'");
    {
        std::ofstream wrapper(v.folder + "/wrap/Lookglass");
        wrapper << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << v.arguments << "'; done\n"
                << "exec '" << KZ_LOOKGLASS << "' \"$@\" frames=2 'output=" << v.folder << "/img'\n";
        std::ofstream planted(v.folder + "/relative/Lookglass");
        planted << "#!/bin/sh\necho planted >> '" << v.arguments << "'\n";
    }
    shell("chmod +x '" + v.folder + "/wrap/Lookglass' '" + v.folder + "/relative/Lookglass'");
    // A relative entry first: it names the working directory's subfolder, which holds another Lookglass.
    const std::string relative =
        std::filesystem::relative(v.folder + "/relative", std::filesystem::current_path()).string();
    const char* lsan = std::getenv("LSAN_OPTIONS");
    v.variables = {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/Viewer.xml"},
                   // phantomcam's globals keep heap blocks that its unload leaves to the leak checker, in
                   // camdesk and in the viewer.
                   {"LSAN_OPTIONS", std::string(lsan ? lsan : "") + ":detect_leaks=0"},
                   {"PATH", relative + "::" + v.folder + "/wrap:/usr/bin:/bin"},
                   {"KZ_HANDLER_SCRIPT", "* status=0"},
                   {"KZ_HANDLER_RECORD", v.folder + "/handler.txt"}};
    return v;
}

void activateRow(const std::string& frame, int row) {
    shell("xdotool windowactivate --sync " + frame + " mousemove --window " + frame + " " +
          std::to_string(kRowX) + " " + std::to_string(kFirstRowY + row * kRowHeight) + " click 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    keys(frame, "Return");
}

size_t filesIn(const std::string& folder) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++count;
    return count;
}

TEST(LiveViewRun, EnterOnARowStartsTheViewerWithTheDevicesSerial) {
    const Viewer v = prepareViewer("viewer");
    ProgramRun run(v.folder, {}, v.variables, KZ_CAMDESK_SCRIPTED);
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    screenshotOf(frame, "rows");
    activateRow(frame, rVirtual1);
    ASSERT_TRUE(guitest::waitFor([&] { return filesIn(v.folder + "/img") >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(readFile(v.arguments), "device=VD000001\nlive=1\n");
    EXPECT_EQ(filesIn(v.folder + "/img"), 2u);
    activateRow(frame, rQuoted);
    ASSERT_TRUE(guitest::waitFor([&] { return readFile(v.arguments).find("SIM") != std::string::npos; },
                                 std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(readFile(v.arguments), "device=VD000001\nlive=1\ndevice=SIM 1\"Q\nlive=1\n");
    EXPECT_EQ(run.waitForExit(std::chrono::milliseconds(200)), std::nullopt);  // camdesk still runs
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
}

TEST(LiveViewRun, AGreyRowStartsTheInterfaceConfigurationAndEndsCamdeskWithoutRepeatingTheJobs) {
    const Viewer v = prepareViewer("viewergrey");
    ProgramRun run(v.folder, {"ufw=U3V00001"}, v.variables, KZ_CAMDESK_SCRIPTED);
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    // The job ran at the first tick of the job timer.
    ASSERT_TRUE(guitest::waitFor(
        [&] {
            return readFile(v.folder + "/handler.txt").find("updateFirmware U3V00001") != std::string::npos;
        },
        std::chrono::seconds(10)));
    screenshotOf(frame, "grey-row");
    activateRow(frame, rGrey);
    const auto activated = std::chrono::steady_clock::now();
    EXPECT_EQ(run.waitForExit(std::chrono::seconds(10)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - activated, std::chrono::milliseconds(400));
    ASSERT_TRUE(guitest::waitFor([&] { return !readFile(v.arguments).empty(); }, std::chrono::seconds(10)));
    EXPECT_EQ(readFile(v.arguments), "interfaceConfiguration=1\n");
    const std::string record = readFile(v.folder + "/handler.txt");
    EXPECT_EQ(record.find("updateFirmware U3V00001"), record.rfind("updateFirmware U3V00001")) << record;
}

}  // namespace
