// The program on a desktop, driven by keys through xdotool and looked at through xwininfo, xprop and
// screenshots of what the X server shows.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "ProgramRun.h"
#include "tools/common/BuildInfo.h"

namespace {

using namespace std::chrono_literals;
using camdesk_test::ProgramRun;
using camdesk_test::readFile;
using camdesk_test::scratchFolder;
using camdesk_test::shell;
using namespace camdesk_test;

// The complete title, compared as a whole with the window's name. Searches for the window use only
// its beginning.
const std::string kTitle = std::string(
                               "camdesk - Tool For HOLVENT Imaging And Image Capture Devices(Firmware "
                               "Updates, Log-Output Configuration, etc.)(") +
                           kToolsVersion + ")";

TEST(Desktop, FirstStart) {
    // The settings file lies under this folder's home, so the run is kept apart from the user's
    // own settings.
    const std::string folder = scratchFolder("first");
    ProgramRun run(folder, {});
    // The splash comes first: a window without a name.
    const std::string splash = firstWord(
        waitForOutput("for w in $(xdotool search --onlyvisible --pid " + std::to_string(run.pid()) +
                      " 2>/dev/null); do xwininfo -id $w | grep -q '(has no name)' && echo $w; done"));
    // Fatal, because the commands that follow need a window ID.
    ASSERT_FALSE(splash.empty());
    const wxImage splashPicture = screenshotOf(splash, "splash");
    ASSERT_TRUE(splashPicture.IsOk());
    EXPECT_EQ(splashPicture.GetSize(), wxSize(480, 280));
    EXPECT_GT(countNear(splashPicture, 30, 70, 150, 0), 1000u);  // the camera's blue body

    const std::string frame = visibleWindowNamed("^camdesk - Tool For");
    ASSERT_FALSE(frame.empty());
    ASSERT_TRUE(waitUntilGone(splash));
    // Measured only after the splash has gone, so it checks that the splash stayed until at least
    // three seconds after the start.
    EXPECT_GE(std::chrono::steady_clock::now() - run.started(), 3000ms);
    EXPECT_NE(shell("xprop -id " + frame + " WM_NAME").find("\"" + kTitle + "\""), std::string::npos);
    const std::string state = shell("xprop -id " + frame + " _NET_WM_STATE");
    // A window counts as maximised only with both directions set, so each is looked for.
    EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;
    const wxImage main = screenshotOf(frame, "main");
    EXPECT_GE(main.GetWidth(), 1280);
    EXPECT_GT(countNear(main, 0, 0, 0, 90), 500u);  // menus, column headers and the start text

    keys(frame, "F1");
    const std::string about = visibleWindowNamed("^About camdesk$");
    ASSERT_FALSE(about.empty());
    screenshotAboutPages(about, 238);
    keys(about, "Escape");
    ASSERT_TRUE(waitUntilGone(about));

    keys(frame, "alt+a");
    // The open menu is an X window of its own, found by its window type instead of a title.
    const std::string menu =
        firstWord(waitForOutput("xdotool search --onlyvisible --class camdesk 2>/dev/null | while read w; do "
                                "xprop -id $w _NET_WM_WINDOW_TYPE | grep -q 'MENU' && echo $w; done"));
    ASSERT_FALSE(menu.empty());
    const wxImage actionMenu = screenshotOf(menu, "action-menu");
    // Greyed device entries beside the black ones.
    EXPECT_GT(countNear(actionMenu, 0x8b, 0x8e, 0x8f, 40), 100u);
    keys(frame, "Escape");
    // The menu has to be gone before the next shortcut, or the keys could go to it and not to the
    // frame.
    ASSERT_TRUE(waitUntilGone(menu));

    keys(frame, "ctrl+p");
    std::string question = visibleWindowNamed("^UserSet settings and Firmware Update$");
    ASSERT_FALSE(question.empty());
    screenshotOf(question, "userset-question");
    keys(question, "Return");  // No, the default: the entry stays checked
    ASSERT_TRUE(waitUntilGone(question));
    // The question has to come up again because the first answer changed nothing. The 0 for
    // PersistentUserSetSettings in the store results from this second round.
    keys(frame, "ctrl+p");
    question = visibleWindowNamed("^UserSet settings and Firmware Update$");
    ASSERT_FALSE(question.empty());
    keys(question, "Tab space");  // Yes: the entry is cleared
    ASSERT_TRUE(waitUntilGone(question));

    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    // Read only after the program has ended, so that settings written on the way out are included.
    const std::string store = readFile(folder + "/home/.camdesk");
    EXPECT_NE(store.find("maximized=1"), std::string::npos) << store;
    EXPECT_NE(store.find("PersistentUserSetSettings=0"), std::string::npos) << store;
    // The entries that the test did not touch are stored as switched on.
    EXPECT_NE(store.find("AlwaysSelectBestMatchingFirmware=1"), std::string::npos) << store;
    EXPECT_NE(store.find("AutoCheckForOnlineUpdatesWeekly=1"), std::string::npos) << store;
    EXPECT_EQ(store.find("LastCheck"), std::string::npos) << store;
}

TEST(Desktop, InvalidParameterInRed) {
    const std::string folder = scratchFolder("red");
    // Keys are case sensitive, so "Quit" is an unknown parameter and the program stays open
    // instead of quitting by itself.
    ProgramRun run(folder, {"Quit"});
    const std::string frame = visibleWindowNamed("^camdesk - Tool For");
    ASSERT_FALSE(frame.empty());
    const wxImage main = screenshotOf(frame, "main");
    EXPECT_GT(countNear(main, 255, 0, 0, 0), 50u);
    keys(frame, "ctrl+q");
    // The same shortcut gave 0 in the first test; here the rejected parameter still decides the
    // exit code after an ordinary quit.
    EXPECT_EQ(run.waitForExit(), 6);
}

}  // namespace
