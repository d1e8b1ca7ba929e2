#include "tools/camdesk/ProgramStart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <wx/utils.h>

#include "platform/win32/Environment.h"

namespace {

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string ownFolder() {
    std::vector<char> path(4096);
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return {};
    const std::string exe(path.data(), static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

}  // namespace

std::optional<wxString> locateProgram(const wxString& name) {
    const std::string file = name.utf8_string();
    if (file.empty() || file.find('/') != std::string::npos)
        return std::nullopt;
    std::vector<std::string> folders{ownFolder()};
    const std::string path = win32::getEnvironmentVariable("PATH").value_or("");
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(':', start), path.size());
        if (end > start && path[start] == '/')
            folders.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    for (const std::string& folder : folders) {
        if (!folder.empty() && isExecutableFile(folder + "/" + file))
            return wxString::FromUTF8(folder + "/" + file);
    }
    return std::nullopt;
}

bool startProgram(const wxString& name) {
    const std::optional<wxString> path = locateProgram(name);
    if (!path)
        return false;
    const std::string program = path->utf8_string();
    const char* const argv[] = {program.c_str(), nullptr};
    return wxExecute(argv, wxEXEC_ASYNC) > 0;
}
