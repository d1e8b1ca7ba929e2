#include "tools/common/SplashScreenScope.h"

#include <chrono>
#include <thread>

#include <wx/app.h>

#include "platform/win32/Clock.h"

namespace {
constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kUsPerMs = 1000;
constexpr auto kMapBound = std::chrono::seconds(2);

// The window is mapped by the window manager in its own time, and painted only from the toolkit's loop,
// which the start-up does not run until the main window is built: run the loop until it has been painted.
void paintNow(wxSplashScreen& splash) {
    bool painted = false;
    wxWindow* picture = splash.GetSplashWindow();
    const auto onPaint = [&painted](wxPaintEvent& event) {
        painted = true;
        event.Skip();
    };
    picture->Bind(wxEVT_PAINT, onPaint);
    const auto deadline = std::chrono::steady_clock::now() + kMapBound;
    while (!painted && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    picture->Unbind(wxEVT_PAINT, onPaint);
    // The paint's pixels reach the server at the next flush.
    wxTheApp->Yield(true);
}

}  // namespace

SplashScreenScope::SplashScreenScope(const wxBitmap& picture)
    : startCount_(win32::queryPerformanceCounter()) {
    if (!picture.IsOk())
        return;
    splash_ = std::make_unique<wxSplashScreen>(picture, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0,
                                               nullptr, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                               wxSIMPLE_BORDER | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP);
    paintNow(*splash_);
}

SplashScreenScope::~SplashScreenScope() {
    const int64_t now = win32::queryPerformanceCounter();
    const int64_t frequency = win32::queryPerformanceFrequency();
    const uint32_t elapsedMs =
        static_cast<uint32_t>((now - startCount_) * kUsPerSecond / frequency / kUsPerMs);
    // The sleep deadline is on the performance counter, which counts nanoseconds.
    if (elapsedMs < kSplashMinimumMs)
        win32::sleepUntil(now +
                          static_cast<int64_t>(kSplashMinimumMs - elapsedMs) * frequency / kMsPerSecond);
}
