// Helpers of the GUI tests: waiting on the toolkit, screenshots in the build tree.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/toplevel.h>

#include "tools/common/ScreenCapture.h"

namespace guitest {

// How long a modal dialog may stay open in a GUI test before the test main fails the test and cancels it;
// a test of that guard shortens it.
inline std::chrono::milliseconds& dialogAnswerBound() {
    static std::chrono::milliseconds bound(30000);
    return bound;
}

// Runs the toolkit's loop until the condition holds; false after the bound.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline wxString screenshotPath(const wxString& name) {
    const char* dir = std::getenv("KZ_SCREENSHOT_DIR");
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    return wxString(dir ? dir : "/tmp/kz-screenshots") + "/" + test->test_suite_name() + "." + test->name() +
           "-" + name + ".png";
}

// Shows the window, waits until it is on the screen and drawn, and saves its picture.
inline wxImage screenshot(wxTopLevelWindow& window, const wxString& name) {
    window.Show();
    window.Raise();
    EXPECT_TRUE(waitFor([&] { return window.IsShownOnScreen(); }));
    wxImage picture;
    EXPECT_TRUE(
        saveSettledScreenshot([&] { return window.GetScreenRect(); }, screenshotPath(name), &picture));
    return picture;
}

// Destroys a top-level window and runs the loop until the toolkit has deleted it (it does at idle time).
inline void destroyAndWait(wxWindow* window) {
    window->Destroy();
    EXPECT_TRUE(waitFor([&] { return wxTopLevelWindows.Find(window) == nullptr; }));
}

inline bool samePicture(const wxImage& a, const wxImage& b) {
    return a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3,
                      b.GetData());
}

// Count of pixels of exactly this colour.
inline size_t countPixels(const wxImage& image, unsigned char r, unsigned char g, unsigned char b) {
    size_t count = 0;
    const unsigned char* p = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3)
        count += p[0] == r && p[1] == g && p[2] == b;
    return count;
}

}  // namespace guitest
