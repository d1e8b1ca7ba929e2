#include "tools/camdesk/MyApp.h"

#include <memory>
#include <vector>

#include <wx/display.h>
#include <wx/image.h>
#include <wx/log.h>

#include "tools/camdesk/CommandLine.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/Pictures.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/SplashScreenScope.h"

namespace {
// The toolkit's classing of a desktop screen.
constexpr int kDesktopScreenWidth = 800;
}  // namespace

wxString mainFrameTitle() {
    return wxString::Format(
        "camdesk - Tool For %s Imaging And Image Capture Devices(Firmware Updates, Log-Output "
        "Configuration, etc.)(%s)",
        kToolsMakerName, kToolsVersion);
}

DeviceConfigureFrame* MyApp::createMainFrame() {
    // The toolkit hands its arguments out as temporary strings: the frame gets copies that outlive the call.
    std::vector<std::wstring> texts;
    for (int i = 0; i < argc; ++i)
        texts.push_back(argv[i].ToStdWstring());
    std::vector<wchar_t*> arguments;
    for (std::wstring& text : texts)
        arguments.push_back(text.data());
    return new DeviceConfigureFrame(mainFrameTitle(), wxDefaultPosition, wxDefaultSize, argc,
                                    arguments.data());
}

bool MyApp::OnInit() {
    // Settings stay "camdesk"'s whatever the program file is called.
    SetAppName("camdesk");
    wxImage::AddHandler(new wxPNGHandler);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i].ToStdWstring());
    if (camdesk::isHiddenRun(arguments)) {
        // A box would wait for nobody: the toolkit's messages go to standard error.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        frame_ = createMainFrame();
        return true;
    }
    const bool desktop = wxDisplay().GetGeometry().width >= kDesktopScreenWidth;
    SplashScreenScope splash(desktop ? splashPicture() : applicationIconBitmap());
    frame_ = createMainFrame();
    frame_->Show(true);
    SetTopWindow(frame_);
    return true;
}

int MyApp::OnRun() {
    wxApp::OnRun();
    return applicationExitCode;
}
