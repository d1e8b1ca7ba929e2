#include "tools/common/SplashScreenScope.h"

#include "platform/win32/Clock.h"

namespace {
constexpr int64_t kUsPerSecond = 1000000;
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kUsPerMs = 1000;
}  // namespace

SplashScreenScope::SplashScreenScope(const wxBitmap& picture)
    : startCount_(win32::queryPerformanceCounter()) {
    if (!picture.IsOk())
        return;
    splash_ = std::make_unique<wxSplashScreen>(picture, wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_NO_TIMEOUT, 0,
                                               nullptr, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                               wxSIMPLE_BORDER | wxFRAME_NO_TASKBAR);
    splash_->Update();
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
