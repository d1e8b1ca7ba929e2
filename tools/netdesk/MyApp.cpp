#include "tools/netdesk/MyApp.h"

#include <wx/display.h>
#include <wx/image.h>
#include <wx/log.h>

#include "tools/common/BuildInfo.h"
#include "tools/common/SplashScreenScope.h"
#include "tools/netdesk/MainFrame.h"
#include "tools/netdesk/Pictures.h"

bool hiddenRun = false;

namespace {
// The toolkit's classing of a desktop screen.
constexpr int kDesktopScreenWidth = 800;
// The scope stays up until the frame has been built.
std::unique_ptr<SplashScreenScope> startupSplash;
}  // namespace

void endStartupSplash() {
    startupSplash.reset();
}

wxString mainFrameTitle() {
    return wxString::Format("netdesk - Configuration Tool For %s GigE Vision(tm) Host Drivers(%s)",
                            kToolsMakerName, kToolsVersion);
}

bool isHiddenRun(const std::vector<wxString>& arguments) {
    for (const wxString& argument : arguments)
        if (argument.Lower().BeforeFirst('=') == "hidden")
            return true;
    return false;
}

bool MyApp::OnInit() {
    // Settings stay "netdesk"'s whatever the program file is called.
    SetAppName("netdesk");
    wxImage::AddHandler(new wxPNGHandler);
    std::vector<wxString> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(argv[i]);
    hiddenRun = isHiddenRun(arguments);
    if (hiddenRun) {
        // A box would wait for nobody: the toolkit's messages go to standard error.
        delete wxLog::SetActiveTarget(new wxLogStderr);
    } else {
        const bool desktop = wxDisplay().GetGeometry().width >= kDesktopScreenWidth;
        startupSplash =
            std::make_unique<SplashScreenScope>(desktop ? splashPicture() : applicationIconBitmap());
    }
    // The toolkit hands its arguments out as temporary strings: the frame gets copies that outlive the call.
    std::vector<std::wstring> texts;
    for (int i = 0; i < argc; ++i)
        texts.push_back(argv[i].ToStdWstring());
    std::vector<wchar_t*> pointers;
    for (std::wstring& text : texts)
        pointers.push_back(text.data());
    frame_ = new MainFrame(mainFrameTitle(), argc, pointers.data());
    endStartupSplash();
    if (!hiddenRun) {
        frame_->Show(true);
        SetTopWindow(frame_);
    }
    return true;
}
