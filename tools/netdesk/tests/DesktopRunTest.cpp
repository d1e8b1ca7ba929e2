// The program on a desktop, driven by keys and clicks through xdotool and looked at through xwininfo,
// xprop, screenshots of what the X server shows, and the GigE producer's files.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "GuiTestSupport.h"
#include "TestMachine.h"
#include "tools/common/BuildInfo.h"

namespace {

using namespace std::chrono_literals;
using namespace programtest;
using netdesk_test::TestMachine;

const std::string kTitle =
    std::string("netdesk - Configuration Tool For HOLVENT GigE Vision(tm) Host Drivers(") + kToolsVersion +
    ")";

ProgramRun start(const TestMachine& machine, const std::vector<std::string>& arguments = {},
                 std::map<std::string, std::optional<std::string>> changes = {}) {
    auto variables = machine.variables(KZ_GIGE_DIR);
    for (auto& [name, value] : changes)
        variables[name] = value;
    return ProgramRun(KZ_NETDESK, machine.folder, arguments, variables);
}

std::string mainWindow() {
    return visibleWindowNamed("^netdesk - Configuration Tool For");
}

// A right click on the list row (0 first), below the column headers, with the menu's first entry chosen.
void chooseFromRowMenu(const std::string& frame, int row) {
    const wxRect rect = windowRect(frame);
    // The list starts 5 pixels below the menu bar; its header and rows are about 25 pixels high.
    shell("xdotool mousemove " + std::to_string(rect.x + 100) + " " + std::to_string(rect.y + 70 + 25 * row) +
          " click 3");
}

std::string popupMenu() {
    return firstWord(
        waitForOutput("xdotool search --onlyvisible --class netdesk 2>/dev/null | while read w; do "
                      "xprop -id $w _NET_WM_WINDOW_TYPE | grep -q 'MENU' && echo $w; done"));
}

bool waitForFile(const std::string& path, const std::string& text,
                 std::chrono::milliseconds bound = 10000ms) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (readFile(path).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

TEST(Desktop, FirstStartInstallSwitchAndRemove) {
    TestMachine machine("first");
    ProgramRun run = start(machine);
    // The splash comes first: a window without a name.
    const std::string splash = firstWord(
        waitForOutput("for w in $(xdotool search --onlyvisible --pid " + std::to_string(run.pid()) +
                      " 2>/dev/null); do xwininfo -id $w | grep -q '(has no name)' && echo $w; done"));
    ASSERT_FALSE(splash.empty());
    const wxImage splashPicture = screenshotOf(splash, "splash");
    EXPECT_EQ(splashPicture.GetSize(), wxSize(800, 400));
    EXPECT_GT(countNear(splashPicture, 20, 110, 60, 0), 1000u);  // the card's green board

    const std::string frame = mainWindow();
    ASSERT_FALSE(frame.empty());
    ASSERT_TRUE(waitUntilGone(splash));
    EXPECT_GE(std::chrono::steady_clock::now() - run.started(), 3000ms);
    EXPECT_NE(shell("xprop -id " + frame + " WM_NAME").find("\"" + kTitle + "\""), std::string::npos);
    const std::string state = shell("xprop -id " + frame + " _NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
    const wxImage empty = screenshotOf(frame, "start");
    EXPECT_GE(empty.GetWidth(), 1280);

    keys(frame, "ctrl+i");
    ASSERT_TRUE(waitForFile(machine.netcfg(), "component kz_netgrab2"));
    const wxImage installed = screenshotOf(frame, "installed");
    EXPECT_GT(countNear(installed, 20, 110, 60, 0), 3 * 40u);  // three card icons
    const std::string calls = readFile(machine.callLog());
    EXPECT_NE(calls.find("TLIKZ_InstallDriver(\"" + machine.driverFolder() + "/kznetgrab2.inf\", {\"" +
                         machine.driverFolder() + "/kznetgrab2_coinstaller.inf\"}, 1, null, null) = 0"),
              std::string::npos)
        << calls;

    chooseFromRowMenu(frame, 0);
    const std::string menu = popupMenu();
    ASSERT_FALSE(menu.empty());
    screenshotOf(menu, "disable-menu");
    keys(menu, "Down Return");
    ASSERT_TRUE(waitForFile(machine.netcfg(), "binding kz_netgrab2 " + netdesk_test::kAdapterA + " 0"));
    const wxImage disabled = screenshotOf(frame, "disabled");
    EXPECT_GT(countNear(disabled, 255, 0, 0, 0), 200u);  // the red row, the warnings and the crossed icon

    chooseFromRowMenu(frame, 0);
    const std::string again = popupMenu();
    ASSERT_FALSE(again.empty());
    keys(again, "Down Return");
    ASSERT_TRUE(waitForFile(machine.netcfg(), "binding kz_netgrab2 " + netdesk_test::kAdapterA + " 1"));

    keys(frame, "ctrl+r");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (readFile(machine.netcfg()).find("component") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(readFile(machine.netcfg()), netdesk_test::kThreeAdapters);
    screenshotOf(frame, "removed");

    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string store = readFile(machine.folder + "/home/.netdesk");
    EXPECT_NE(store.find("[MainFrame]"), std::string::npos) << store;
    EXPECT_NE(store.find("maximized=1"), std::string::npos) << store;
    EXPECT_NE(readFile(machine.callLog()).rfind("GCCloseLib() = 0"), std::string::npos);
}

TEST(Desktop, GeometryBetweenStarts) {
    TestMachine machine("geometry");
    {
        ProgramRun run = start(machine);
        const std::string frame = mainWindow();
        ASSERT_FALSE(frame.empty());
        keys(frame, "ctrl+q");
        EXPECT_EQ(run.waitForExit(), 0);
    }
    ProgramRun second = start(machine);
    const std::string frame = mainWindow();
    ASSERT_FALSE(frame.empty());
    ASSERT_NE(shell("xprop -id " + frame + " _NET_WM_STATE").find("MAXIMIZED_VERT"), std::string::npos);
    // A double click on the title bar is the window manager's un-maximise; a drag on it moves the window.
    const wxRect maximised = windowRect(frame);
    shell("xdotool mousemove " + std::to_string(maximised.x + 300) + " " + std::to_string(maximised.y - 8) +
          " click --repeat 2 --delay 80 1");
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (shell("xprop -id " + frame + " _NET_WM_STATE").find("MAXIMIZED_VERT") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(shell("xprop -id " + frame + " _NET_WM_STATE").find("MAXIMIZED_VERT"), std::string::npos);
    std::this_thread::sleep_for(300ms);
    const wxRect restored = windowRect(frame);
    const auto at = [&](int dx, int dy) {
        return std::to_string(restored.x + 200 + dx) + " " + std::to_string(restored.y - 8 + dy);
    };
    // Up and to the left, so that the window stays whole on the screen, where the window manager lets a
    // program's window open.
    shell("xdotool mousemove " + at(0, 0) + " mousedown 1 sleep 0.1 mousemove " + at(-20, -12) +
          " sleep 0.1 mousemove " + at(-150, -120) + " sleep 0.1 mousemove " + at(-300, -250) +
          " sleep 0.2 mouseup 1");
    std::this_thread::sleep_for(300ms);
    const wxRect moved = windowRect(frame);
    screenshotOf(frame, "moved");
    keys(frame, "ctrl+q");
    EXPECT_EQ(second.waitForExit(), 0);
    const std::string store = readFile(machine.folder + "/home/.netdesk");
    EXPECT_NE(store.find("maximized=0"), std::string::npos) << store;
    EXPECT_NE(store.find("x=" + std::to_string(moved.x - 1) + "\n"), std::string::npos) << store << moved.x;

    ProgramRun third = start(machine);
    const std::string reopened = mainWindow();
    ASSERT_FALSE(reopened.empty());
    // The window manager maps the window at its own place first; under load the move to the stored place
    // can come later than a fixed pause.
    const auto settled = std::chrono::steady_clock::now() + 5s;
    while (windowRect(reopened).GetPosition() != moved.GetPosition() &&
           std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(shell("xprop -id " + reopened + " _NET_WM_STATE").find("MAXIMIZED_VERT"), std::string::npos);
    const wxRect place = windowRect(reopened);
    EXPECT_LT(moved.x, restored.x - 200);
    EXPECT_EQ(place.GetPosition(), moved.GetPosition());
    // The toolkit takes the stored outer size for the window's own, which comes back a few pixels smaller.
    EXPECT_NEAR(place.width, moved.width, 8);
    EXPECT_NEAR(place.height, moved.height, 8);
    keys(reopened, "ctrl+q");
    EXPECT_EQ(third.waitForExit(), 0);
}

TEST(Desktop, HiddenRunMapsNoWindow) {
    TestMachine machine("hidden");
    ProgramRun run = start(machine, {"hidden"});
    ASSERT_TRUE(waitForFile(machine.callLog(), "TLIKZ_IsDriverInstalled"));
    EXPECT_EQ(run.waitForExit(1500ms), std::nullopt);
    EXPECT_TRUE(run.visibleWindows().empty());
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.waitForExit(), 128 + SIGTERM);
}

TEST(Desktop, NoProducerOnThePath) {
    TestMachine machine("noproducer");
    ProgramRun run = start(machine, {}, {{"GENICAM_GENTL64_PATH", machine.folder + "/nowhere"}});
    const std::string box = visibleWindowNamed("^Failed To Resolve Function Pointers$");
    ASSERT_FALSE(box.empty());
    screenshotOf(box, "box");
    keys(box, "Return");
    const std::string frame = mainWindow();
    ASSERT_FALSE(frame.empty());
    const wxImage main = screenshotOf(frame, "main");
    EXPECT_GT(countNear(main, 255, 0, 0, 0), 100u);  // the missing-symbols line
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
}

TEST(Desktop, ProducersLackingAFunction) {
    struct Case {
        const char* name;
        const char* folder;
        const char* calls;
    };
    const Case cases[] = {{"incomplete", KZ_GIGE_INCOMPLETE_DIR, "GCInitLib() = 0\nGCCloseLib() = 0\n"},
                          {"noinit", KZ_GIGE_NOINIT_DIR, "GCCloseLib() = -1002\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine machine(c.name);
        ProgramRun run = start(machine, {}, {{"GENICAM_GENTL64_PATH", std::string(c.folder)}});
        const std::string box = visibleWindowNamed("^Failed To Resolve Function Pointers$");
        ASSERT_FALSE(box.empty());
        keys(box, "Return");
        const std::string frame = mainWindow();
        ASSERT_FALSE(frame.empty());
        screenshotOf(frame, c.name);
        keys(frame, "ctrl+q");
        EXPECT_EQ(run.waitForExit(), 0);
        // Nothing between them: without every function no driver call is made.
        EXPECT_EQ(readFile(machine.callLog()), c.calls);
    }
}

TEST(Desktop, PlainNameThroughTheLoadersSearch) {
    TestMachine machine("plain");
    ProgramRun run =
        start(machine, {"hidden"},
              {{"GENICAM_GENTL64_PATH", std::nullopt}, {"LD_LIBRARY_PATH", std::string(KZ_GIGE_DIR)}});
    EXPECT_TRUE(waitForFile(machine.callLog(), "GCInitLib() = 0"));
    kill(run.pid(), SIGTERM);
    run.waitForExit();
}

}  // namespace

namespace {

size_t countOf(const std::string& text, const std::string& word) {
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        ++count;
    return count;
}

}  // namespace

TEST(Desktop, HiddenInstallationForTheCameraAdapters) {
    TestMachine machine("unattended");
    const std::string logFile = machine.folder + "/Run.log";
    const std::string folder = machine.driverFolder();
    ProgramRun run = start(machine, {"hidden", "install=" + folder, "disable=all",
                                     "enable=allWithAtLeastOneDevice", "lf=" + logFile, "quit"});
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_TRUE(run.visibleWindows().empty());
    std::string lower =
        "hidden install=" + folder + " disable=all enable=allwithatleastonedevice lf=" + logFile + " quit ";
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const std::string log = readFile(logFile);
    const std::vector<std::string> inOrder = {
        "Its installation is highly recommended.\n",
        "Trying to install GigE capture filter driver from " + folder + "...\n",
        "Installation process completed...\n",
        "Currently the NDIS 6.x filter driver is installed.\n",
        "Press 'F1' for help.\n",
        "Processed command line parameters: " + lower + "\n",
        "Currently the NDIS 6.x filter driver is installed.\n",
    };
    size_t at = 0;
    for (const std::string& line : inOrder) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n---\n" << log;
        at = found + line.size();
    }
    EXPECT_NE(
        readFile(machine.netcfg())
            .find("binding kz_netgrab2 " + netdesk_test::kAdapterA + " 1\nbinding kz_netgrab2 " +
                  netdesk_test::kAdapterB + " 1\nbinding kz_netgrab2 " + netdesk_test::kAdapterC + " 0\n"),
        std::string::npos)
        << readFile(machine.netcfg());
    const std::string calls = readFile(machine.callLog());
    const size_t lastDisable = calls.rfind(", 0, 1) = ");
    const size_t firstEnable = calls.find(", 1, 1) = ");
    EXPECT_EQ(countOf(calls, "TLIKZ_ConfigureBindingPath("), 5u) << calls;
    ASSERT_NE(lastDisable, std::string::npos) << calls;
    ASSERT_NE(firstEnable, std::string::npos) << calls;
    EXPECT_LT(lastDisable, firstEnable) << calls;
}

TEST(Desktop, HiddenRemovalEnds) {
    TestMachine machine("unattended-removal", netdesk_test::kThreeAdapters +
                                                  "component kz_netgrab2\nbinding kz_netgrab2 " +
                                                  netdesk_test::kAdapterA + " 1\n");
    ProgramRun run = start(machine, {"hidden", "remove"});
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_EQ(readFile(machine.netcfg()), netdesk_test::kThreeAdapters);
}

TEST(Desktop, HiddenRunWarnsOfUnknownKeys) {
    TestMachine machine("unattended-bogus");
    const std::string logFile = machine.folder + "/bogus.log";
    ProgramRun run = start(machine, {"hidden", "Bogus=1", "lf=" + logFile, "quit"});
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string log = readFile(logFile);
    const size_t start = log.find("Processed command line parameters: ");
    ASSERT_NE(start, std::string::npos) << log;
    EXPECT_NE(log.find("\nInvalid command line parameter: 'bogus=1'. Ignored.\n", start), std::string::npos)
        << log;
}

TEST(Desktop, StandardLogFolder) {
    TestMachine machine("unattended-stdlogdir");
    const std::string data = machine.folder + "/data";
    shell("mkdir -p '" + data + "/Logs'");
    for (const std::string& value : {data, data + "/"}) {
        shell("rm -f '" + data + "/Logs/x.log'");
        ProgramRun run =
            start(machine, {"hidden", "lf=stdlogdir/x.log", "quit"}, {{"KZKESTO_ZEVERIV_DATA_DIR", value}});
        EXPECT_EQ(run.waitForExit(), 0);
        EXPECT_NE(readFile(data + "/Logs/x.log").find("Processed command line parameters"), std::string::npos)
            << value;
    }
    // Unset: the path as given, below the folder the program runs in (the test's own).
    const std::string relative = std::filesystem::current_path().string() + "/stdlogdir";
    shell("rm -rf '" + relative + "' && mkdir -p '" + relative + "'");
    ProgramRun run = start(machine, {"hidden", "lf=stdlogdir/x.log", "quit"},
                           {{"KZKESTO_ZEVERIV_DATA_DIR", std::nullopt}});
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_NE(readFile(relative + "/x.log").find("Processed command line parameters"), std::string::npos);
    shell("rm -rf '" + relative + "'");
}

// The hint dialog of page number (1 to 5).
std::string hintPage(int number) {
    return visibleWindowNamed("^NIC\\(Network Interface Controller\\) Setup Hints\\(" +
                              std::to_string(number) + "/5\\)$");
}

// The centres of Back and Next, from the dialog's lower right corner.
constexpr int kNextFromRight = 50;
constexpr int kBackFromRight = 140;
constexpr int kButtonsFromBottom = 25;

void clickNext(const std::string& hints, const wxImage& page) {
    click(hints, page.GetWidth() - kNextFromRight, page.GetHeight() - kButtonsFromBottom);
}

TEST(Desktop, WelcomePostInstallAndAbout) {
    TestMachine machine("welcome");
    ProgramRun run = start(machine, {"welcome", "postInstallMessage"});
    const std::string welcome = visibleWindowNamed("^Welcome$");
    ASSERT_FALSE(welcome.empty());
    screenshotOf(welcome, "welcome");
    keys(welcome, "Return");
    const std::string post =
        visibleWindowNamed("^Filter Driver Installation Complete / Network Interface Card Setup$");
    ASSERT_FALSE(post.empty());
    const wxImage postPicture = screenshotOf(post, "post-install");
    // Yes, the right one of the two buttons at the box's lower edge: the hints open at their first page.
    click(post, postPicture.GetWidth() - 65, postPicture.GetHeight() - 27);
    const std::string firstHints =
        visibleWindowNamed("^NIC\\(Network Interface Controller\\) Setup Hints\\(1/5\\)$");
    ASSERT_FALSE(firstHints.empty());
    screenshotOf(firstHints, "hints-after-yes");
    keys(firstHints, "alt+d");
    ASSERT_TRUE(waitUntilGone(firstHints));
    const std::string frame = mainWindow();
    ASSERT_FALSE(frame.empty());
    keys(frame, "F1");
    const std::string about = visibleWindowNamed("^About netdesk$");
    ASSERT_FALSE(about.empty());
    screenshotAboutPages(about, 245);
    keys(about, "Escape");
    ASSERT_TRUE(waitUntilGone(about));
    keys(frame, "F8");
    std::string hints = hintPage(1);
    ASSERT_FALSE(hints.empty());
    wxImage page = screenshotOf(hints, "hints-1");
    EXPECT_GT(countNear(page, 192, 192, 192, 24), 300u);  // the hatch lines, smoothed by the toolkit
    for (int number = 2; number <= 5; ++number) {
        clickNext(hints, page);
        ASSERT_TRUE(waitUntilGone(hints));
        hints = hintPage(number);
        ASSERT_FALSE(hints.empty()) << number;
        page = screenshotOf(hints, "hints-" + std::to_string(number));
        EXPECT_GT(countNear(page, 192, 192, 192, 24), 300u) << number;
    }
    // Next is disabled on the last page: a click on it leaves the page open.
    clickNext(hints, page);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(isViewable(hints));
    click(hints, page.GetWidth() - kBackFromRight, page.GetHeight() - kButtonsFromBottom);
    ASSERT_TRUE(waitUntilGone(hints));
    hints = hintPage(4);
    ASSERT_FALSE(hints.empty());
    framedScreenshotOf(hints, "hints-4-after-back");
    // The close box ends the sequence as Done does: no further page opens.
    clickCloseBox(hints);
    ASSERT_TRUE(waitUntilGone(hints));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(shell("xdotool search --onlyvisible --name 'Setup Hints' 2>/dev/null"), "");
    keys(frame, "F8");
    hints = hintPage(1);
    ASSERT_FALSE(hints.empty());
    keys(hints, "alt+d");
    ASSERT_TRUE(waitUntilGone(hints));
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
}

// A run with "quit" closed through its close box while the quit timer runs ends as a closed run does: the
// timer is stopped first, the log file is written and the program exits with 0. The timer gives 500 ms from
// the window's showing, too little for a look at the window first: the frame comes up maximized, with its
// close box in the screen's top right corner, where the pointer waits for it and clicks as soon as it shows.
TEST(Desktop, QuitTimerClosedThroughTheCloseBox) {
    TestMachine machine("quit-closed");
    const std::string log = machine.folder + "/quit.log";
    std::istringstream screen(shell("xdotool getdisplaygeometry"));
    int width = 0;
    screen >> width;
    ASSERT_GT(width, 0);
    constexpr int kFromCorner = 9;  // inside the close box of the window manager's 19-pixel title bar
    ProgramRun run = start(machine, {"lf=" + log, "quit"});
    shell("xdotool mousemove " + std::to_string(width - kFromCorner) + " " + std::to_string(kFromCorner) +
          " search --sync --onlyvisible --name '^netdesk - Configuration Tool For' click 1");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_NE(readFile(log).find("Processed command line parameters: lf="), std::string::npos);
}
