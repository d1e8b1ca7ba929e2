// On a screen narrower than a desktop's the splash is the application icon.
#include <gtest/gtest.h>

#include "ProgramRun.h"

namespace {

using namespace camdesk_test;

TEST(SmallScreen, SplashIsTheIcon) {
    const std::string folder = scratchFolder("small");
    ProgramRun run(folder, {});
    // The splash is found as the visible window of the process that carries no title; the frame
    // has one, so it is not mistaken for the splash.
    const std::string splash =
        firstWord(waitForOutput("for w in $(xdotool search --onlyvisible --pid " + std::to_string(run.pid()) +
                                " 2>/dev/null); do xwininfo -id $w | grep -q '(has no name)' "
                                "&& echo $w; done"));
    ASSERT_FALSE(splash.empty());
    const wxImage picture = screenshotOf(splash, "splash");
    ASSERT_TRUE(picture.IsOk());
    EXPECT_EQ(picture.GetSize(), wxSize(32, 32));
    // The size alone would also fit a blank window, so more than 200 of the 1024 pixels must be
    // near one colour.
    EXPECT_GT(countNear(picture, 30, 70, 150, 0), 200u);
    const std::string frame = visibleWindowNamed("^camdesk - Tool For");
    ASSERT_FALSE(frame.empty());
    // The quit key is sent only after the splash has gone.
    ASSERT_TRUE(waitUntilGone(splash));
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
}

}  // namespace
