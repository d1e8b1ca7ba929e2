// The update list file of the command line, read at the moment its option is met.
#include <fstream>
#include <iterator>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/UpdateListReader.h"

// A file that cannot be opened is logged and leaves the command line's jobs as they were. The
// callback runs only inside readUpdateList, so capturing this is enough.
void DeviceConfigureFrame::readUpdateListFile(const wxString& path, camdesk::CommandLine& commandLine) {
    std::ifstream file(std::string(path.mb_str()), std::ios::in);
    if (!file) {
        appendLogError(
            wxString::Format("Could not open file '%s' for obtaining device update information.", path));
        return;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. The whole file is held in memory before any line is read.
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    camdesk::readUpdateList(content, commandLine.deviceJobs, [this](const std::wstring& key) {
        appendLogError(wxString::Format(
            "Devices of type '%s' do not support this update mechanism as there is no way to check if the "
            "firmware on the device is the same as the one in the update archive and this could result in a "
            "lot "
            "of redundant update cycles in an automatic environment.\n",
            wxString(key)));
    });
}
