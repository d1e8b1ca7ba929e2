/*
 * Looks programs up by testing full paths and starts them with an argument list. The program's own
 * folder comes before "PATH" in locateProgram, and findProgram adds a fallback path for a program
 * that is nowhere.
 */
#include "tools/camdesk/ProgramStart.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <wx/tokenzr.h>
#include <wx/utils.h>

#include "platform/win32/Library.h"

namespace {

bool isExecutable(const wxString& path) {
    return ::access(path.fn_str(), X_OK) == 0;
}

// The folder of the running program; none when it cannot be told, which the loader answers as ".".
wxString ownFolder() {
    const std::string folder = win32::programFolder();
    return folder.empty() || folder[0] != '/' ? wxString() : wxString::FromUTF8(folder);
}

}  // namespace

wxString ownFolderFile(const wxString& name) {
    const wxString own = ownFolder();
    return !own.empty() && ::access((own + "/" + name).fn_str(), F_OK) == 0 ? own + "/" + name : wxString();
}

std::optional<wxString> locateProgram(const wxString& name) {
    const wxString own = ownFolder();
    if (!own.empty() && isExecutable(own + "/" + name))
        return own + "/" + name;
    // Empty and relative entries mean the working directory, which a planted file could win.
    if (const char* path = std::getenv("PATH")) {
        // Empty entries are returned too and then dropped by the test for a leading slash:
        // "/usr/bin::bin" leaves only "/usr/bin".
        wxStringTokenizer entries(wxString::FromUTF8(path), ":", wxTOKEN_RET_EMPTY_ALL);
        while (entries.HasMoreTokens()) {
            const wxString entry = entries.GetNextToken();
            if (entry.StartsWith("/") && isExecutable(entry + "/" + name))
                return entry + "/" + name;
        }
    }
    return std::nullopt;
}

wxString findProgram(const wxString& name) {
    if (std::optional<wxString> path = locateProgram(name))
        return *path;
    const wxString own = ownFolder();
    // Even with an unknown folder the result holds a slash, so starting it involves no search.
    return (own.empty() ? wxString("/") : own + "/") + name;
}

bool startProgram(const wxString& path, const std::vector<wxString>& arguments) {
    // Owns the texts that argv points into, so it must live until wxExecute returns. The path
    // itself goes first, as argument zero.
    std::vector<wxCharBuffer> storage;
    storage.push_back(path.utf8_str());
    for (const wxString& argument : arguments)
        storage.push_back(argument.utf8_str());
    std::vector<const char*> argv;
    for (const wxCharBuffer& buffer : storage)
        argv.push_back(buffer.data());
    argv.push_back(nullptr);
    // An asynchronous start returns the process id, hence the test for a positive value.
    return wxExecute(argv.data(), wxEXEC_ASYNC) > 0;
}
