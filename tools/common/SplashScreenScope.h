#pragma once
// Keeps the start-up splash screen up for at least kSplashMinimumMs while the application builds its main
// window. The wait runs on the process's replaceable clock (platform/win32 Clock.h), so tests do not wait.
#include <cstdint>
#include <memory>

#include <wx/bitmap.h>
#include <wx/splash.h>

class SplashScreenScope {
public:
    static constexpr uint32_t kSplashMinimumMs = 3000;

    // No window for a picture that is not valid.
    explicit SplashScreenScope(const wxBitmap& picture);
    SplashScreenScope(const SplashScreenScope&) = delete;
    SplashScreenScope& operator=(const SplashScreenScope&) = delete;
    virtual ~SplashScreenScope();

    wxSplashScreen* window() const { return splash_.get(); }

private:
    int64_t startCount_;
    std::unique_ptr<wxSplashScreen> splash_;
};
