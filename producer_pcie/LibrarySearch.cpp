/*
 * Finds library files by building an ordered list of folders and probing each for the file name
 * until one opens. The yes-or-no query only tests whether the path query returned something, so
 * the two cannot disagree. The program's own folder is derived from moduleFileName with a null
 * handle.
 */
#include "producer_pcie/LibrarySearch.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "foundation/StringHelpers.h"
#include "platform/win32/Library.h"
#include "producer_pcie/PathHelpers.h"

namespace kz {

namespace {

constexpr char kSearchPathVariable[] = "LD_LIBRARY_PATH";

// Opening a directory read-only succeeds on Linux, so the type is checked as well. The descriptor
// is closed on both outcomes.
bool fileOpensForReading(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    const bool file = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    close(fd);
    return file;
}

}  // namespace

std::string moduleFileName(void* module) {
    if (module == nullptr) {
        char path[PATH_MAX];
        const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
        // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
        // counts as failure.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof path)
            return {};
        return std::string(path, static_cast<size_t>(n));
    }
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return map->l_name;
}

bool libraryExistsInSearchPath(const char* libraryName, bool appendExtension) {
    return !libraryPathInSearchPath(libraryName, appendExtension).empty();
}

std::string libraryPathInSearchPath(const char* libraryName, bool appendExtension) {
    if (libraryName == nullptr)
        return {};
    std::vector<std::string> directories;
    const std::string program = moduleFileName(nullptr);
    const size_t slash = program.rfind('/');
    // The slash is kept, so "/opt/app/tool" gives "/opt/app/". An unknown program path gives an
    // empty entry, which the loop below skips.
    directories.push_back(slash == std::string::npos ? std::string() : program.substr(0, slash + 1));
    directories.push_back(directoryWithBackslash(win32::systemLibraryDirectory));
    directories.push_back(directoryWithBackslash(win32::commonLibraryDirectory));
    // Read as the loader reads it: not at all for a program running with raised privileges.
    if (const char* searchPath = secure_getenv(kSearchPathVariable)) {
        std::vector<std::string> entries;
        splitString(searchPath, ":", entries);
        for (const std::string& entry : entries)
            directories.push_back(normalizedDirectory(entry));
    }
    const std::string fileName = appendExtension ? libraryFileName(libraryName) : std::string(libraryName);
    for (const std::string& directory : directories) {
        // An empty folder would make a bare name, found in whatever the working folder is.
        if (!directory.empty() && fileOpensForReading(directory + fileName))
            return directory + fileName;
    }
    return {};
}

}  // namespace kz
