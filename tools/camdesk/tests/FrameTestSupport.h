#pragma once
// Helpers of the tests that run camdesk's main frame in their own process.
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"

namespace camdesk_test {

// A frame made as the program makes it, with the arguments after the program name.
inline DeviceConfigureFrame* makeFrame(std::vector<std::wstring> arguments = {}) {
    arguments.insert(arguments.begin(), L"camdesk");
    std::vector<wchar_t*> argv;
    for (std::wstring& argument : arguments)
        argv.push_back(argument.data());
    return new DeviceConfigureFrame(mainFrameTitle(), wxDefaultPosition, wxDefaultSize,
                                    static_cast<int>(argv.size()), argv.data());
}

// A plug-in folder of the build tree that holds devicesim alone, without phantomcam's cameras.
inline std::string devicesimOnlyPluginFolder(const std::string& name, const std::string& pluginDir) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string folder = std::string(build ? build : "/tmp") + "/" + name;
    std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "' && ln -s '" + pluginDir +
                 "/devicesim.so' '" + folder + "/'")
                    .c_str());
    return folder;
}

// The log's text from the given position on.
inline wxString logFrom(const DeviceConfigureFrame& frame, long position) {
    return frame.logCtrl->GetRange(position, frame.logCtrl->GetLastPosition());
}

// The colour of the last piece of the log that equals piece.
inline wxColour logColourAt(const DeviceConfigureFrame& frame, const wxString& piece) {
    const wxString text = frame.logCtrl->GetValue();
    wxTextAttr attr;
    frame.logCtrl->GetStyle(static_cast<long>(text.rfind(piece)) + 1, attr);
    return attr.GetTextColour();
}

}  // namespace camdesk_test
