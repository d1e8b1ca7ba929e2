#pragma once
#include <memory>
#include <vector>

#include <wx/app.h>

class MainFrame;
class SplashScreenScope;

// netdesk's application object.
class MyApp : public wxApp {
public:
    bool OnInit() override;

private:
    MainFrame* frame_ = nullptr;
};

// The frame's title with the program version.
wxString mainFrameTitle();
// Whether any argument's key is "hidden" (lower-cased, cut at its first '='): no splash, no window.
bool isHiddenRun(const std::vector<wxString>& arguments);
// Set by the start-up: the run shows no window.
extern bool hiddenRun;
// Ends the start-up's splash screen, if one is up, once it has been shown long enough.
void endStartupSplash();
