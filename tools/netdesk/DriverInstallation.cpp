// Installation and removal of the capture filter driver package, only through the producer's functions.
#include <sys/stat.h>

#include <algorithm>

#include "platform/win32/Clock.h"
#include "platform/win32/Environment.h"
#include "platform/win32/FileSearch.h"
#include "platform/win32/OsVersion.h"
#include "tools/common/MessageDialogs.h"
#include "tools/common/PathSeparator.h"
#include "tools/netdesk/MainFrame.h"

namespace {
const char* const kInstallDirVariable = "KZKESTO_ZEVERIV_DIR";
// Written in lower case because installDriver compares them with a lower-cased path.
const char* const kMainInfFiles[] = {"kznetgrab.inf", "kznetgrab2.inf"};
// The driver packages of systems after NT 6 carry signatures of their own.
constexpr unsigned kLastUnsignedPackageMajor = 6;

// Accepts regular files whose names do not start with a dot. folder must end in a separator, as
// the name is appended to it directly. stat follows links, so a link to a regular file is accepted
// as well.
bool isListedInf(const wxString& folder, const std::string& name) {
    if (name.empty() || name.front() == '.')
        return false;
    struct stat info {};
    return stat((folder + name).utf8_str(), &info) == 0 && S_ISREG(info.st_mode);
}
}  // namespace

// The bit width comes from the pointer size of this program: 8 bytes give
// "KernelDrivers/netgrabDriver(x64)". For an NT system with major version 10, which is above 6,
// "(SHA256.EV)" is added.
wxString driverSubFolder() {
    wxString folder =
        wxString::Format("KernelDrivers/netgrabDriver(x%d)", static_cast<int>(sizeof(void*) * 8));
    const win32::OsVersion version = win32::getManifestedOsVersion();
    if (version.ntFamily && version.major > kLastUnsignedPackageMajor)
        folder += "(SHA256.EV)";
    return folder;
}

// Without a fully bound producer the answer is false and nothing is called, so removeDriver then
// has nothing to remove.
bool MainFrame::isDriverInstalled(const char* componentId) {
    if (!resolved)
        return false;
    // Starts at 0 so that a failed call that leaves it alone reads as not installed.
    bool8_t installed = 0;
    const GC_ERROR result = functions.TLIKZ_IsDriverInstalled(componentId, &installed, nullptr, nullptr);
    if (result != GC_ERR_SUCCESS)
        appendLogError(wxString::Format("Error calling 'TLIKZ_IsDriverInstalled': %d.\n", result));
    return installed != 0;
}

// Picks the folder, collects its .inf files, separates the main one from the rest and hands both
// to the producer, up to attempts times. A given folder wins over the environment variable, and
// the user is asked only when neither is there. quiet keeps the error texts in the log without a
// message box.
void MainFrame::installDriver(const wxString& folder, bool quiet, int attempts) {
    const wxString subFolder = driverSubFolder();
    wxString directory = folder;
    if (directory.empty()) {
        if (const std::optional<std::string> installDir =
                win32::getEnvironmentVariable(kInstallDirVariable)) {
            directory = wxString::FromUTF8(*installDir);
            ensureTrailingPathSeparator(directory);
            directory += subFolder;
        } else {
            showError(wxString::Format(
                          "Can't install driver directly as a crucial environment variable('%s') is "
                          "missing...\nPlease select the folder containing the GigE Vision Filter driver "
                          "files(e.g. 'netgrab.sys') manually. These files are most likely located under "
                          "'$(INSTALL_DIR)\\%s\n",
                          kInstallDirVariable, subFolder),
                      quiet);
            directory =
                chooseDirectory(this, "Select The Folder Containing The GigE Vision Filter Driver Files", "")
                    .value_or(wxString());
            // An empty choice means the dialog was cancelled. Nothing has changed by then, so the
            // list is not rebuilt.
            if (directory.empty()) {
                appendLogNormal("Installation canceled by the user.\n");
                return;
            }
        }
    }
    appendLogNormal(wxString::Format("Trying to install GigE capture filter driver from %s...\n", directory));

    // The separator goes on a copy, so the messages show the folder as it was chosen.
    wxString prefix = directory;
    ensureTrailingPathSeparator(prefix);
    std::vector<wxString> files;
    for (const std::string& name : win32::findFiles(std::string(prefix.utf8_str()) + "*.inf"))
        if (isListedInf(prefix, name))
            files.push_back(prefix + wxString::FromUTF8(name));
    if (files.empty()) {
        showError(
            wxString::Format("Can't install driver as the installation directory(%s) either doesn't exist "
                             "or doesn't contain any installation files.\n",
                             directory),
            quiet);
        rebuildBindingList();
        return;
    }
    const auto isMain = [](const wxString& path) {
        const wxString lower = path.Lower();
        for (const char* name : kMainInfFiles)
            if (lower.Contains(name))
                return true;
        return false;
    };
    const auto main = std::find_if(files.begin(), files.end(), isMain);
    if (main == files.end()) {
        showError(wxString::Format(
                      "Can't install driver as the installation directory(%s) doesn't contain the main "
                      "installation file.\n",
                      directory),
                  quiet);
        rebuildBindingList();
        return;
    }
    // The path is copied out before erase, which invalidates the iterator main. What is left in
    // files are the additional .inf files.
    const std::string mainPath(main->utf8_str());
    files.erase(main);
    std::vector<std::string> additional;
    for (const wxString& file : files)
        additional.emplace_back(file.utf8_str());
    // The producer takes plain C strings, so these pointers refer into additional. They are
    // gathered only after that vector is complete, because its growth could move the strings, and
    // it must outlive the calls below.
    std::vector<const char*> additionalPaths;
    for (const std::string& path : additional)
        additionalPaths.push_back(path.c_str());

    // Success leaves the loop at once. With attempts = 3, the first two failures are reported and
    // followed by a pause, and the third is reported as final without one. An unbound producer
    // skips the loop altogether.
    for (int attempt = 1; resolved && attempt <= attempts; ++attempt) {
        const GC_ERROR result = functions.TLIKZ_InstallDriver(mainPath.c_str(), additionalPaths.data(),
                                                              additionalPaths.size(), nullptr, nullptr);
        if (result == GC_ERR_SUCCESS) {
            appendLogNormal("Installation process completed...\n");
            logDriverStates();
            break;
        }
        if (attempt < attempts) {
            showError(
                wxString::Format("Failed to install driver(%d, %s). More information can be found in the "
                                 "log-files. This was attempt %d out of %d. Will try again in %u seconds.\n",
                                 result, producerErrorText(), attempt, attempts, kInstallRetryPauseSeconds),
                quiet);
            // The target is the current counter plus seconds times ticks per second. The cast
            // makes the product 64 bits wide before it can overflow.
            win32::sleepUntil(win32::queryPerformanceCounter() +
                              static_cast<int64_t>(kInstallRetryPauseSeconds) *
                                  win32::queryPerformanceFrequency());
        } else {
            showError(
                wxString::Format(
                    "Failed to install driver(%d, %s). More information can be found in the log-files.\n",
                    result, producerErrorText()),
                quiet);
        }
    }
    // Done after success and failure alike, since either may have changed which bindings exist.
    rebuildBindingList();
}

// Asks first whether the component is there, so callers can try both components without an error
// for the absent one. The list is rebuilt in either case.
void MainFrame::removeDriver(const char* componentId, bool quiet) {
    if (isDriverInstalled(componentId)) {
        appendLogNormal("Trying to remove capture driver...\n");
        const GC_ERROR result = functions.TLIKZ_RemoveDriver(componentId, nullptr, nullptr);
        if (result != GC_ERR_SUCCESS)
            showError(wxString::Format(
                          "Failed to remove capture driver(%d, %s). More information can be found in the "
                          "log-files.\n",
                          result, producerErrorText()),
                      quiet);
        else
            appendLogNormal("Remove process done...\n");
    }
    rebuildBindingList();
}
