#pragma once
#include <wx/app.h>

class DeviceConfigureFrame;

// camdesk's application object; the toolkit's exception hooks stay as they are.
class MyApp : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;

private:
    DeviceConfigureFrame* createMainFrame();
    DeviceConfigureFrame* frame_ = nullptr;
};

// The frame's title with the program version.
wxString mainFrameTitle();
