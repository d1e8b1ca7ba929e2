/*
 * Joins folders and file names with '/' and creates folders, reporting failures through the
 * last-error value. The joining functions all build on appendBackslash, which adds a separator
 * only where one is missing.
 */
#include "producer_pcie/PathHelpers.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "foundation/Library.h"
#include "platform/win32/LastError.h"

namespace kz {

namespace {

constexpr char kSeparator = '/';

}  // namespace

// Changes nothing, since '/' is the separator here.
void toBackslashes(std::string&) {}

// An empty path stays empty; adding a separator would turn it into the root folder.
void appendBackslash(std::string& path) {
    if (!path.empty() && path.back() != kSeparator)
        path += kSeparator;
}

std::string normalizedDirectory(const std::string& directory) {
    std::string result = directory;
    toBackslashes(result);
    appendBackslash(result);
    return result;
}

std::string makePath(const std::string& directory, const std::string& fileName) {
    return normalizedDirectory(directory) + fileName;
}

std::string libraryFileName(const std::string& libraryName) {
    const std::string extension = CLibrary::extension;
    // The length test keeps the subtraction from wrapping for short names. With ".so", "cam"
    // becomes "cam.so" and "cam.so" stays as it is.
    const bool present = libraryName.size() >= extension.size() &&
                         libraryName.compare(libraryName.size() - extension.size(), extension.size(), extension) == 0;
    return present ? libraryName : libraryName + extension;
}

std::string libraryPath(const std::string& directory, const std::string& libraryName) {
    return normalizedDirectory(directory) + libraryFileName(libraryName);
}

std::string directoryWithBackslash(DirectoryQuery query) {
    char buffer[PATH_MAX] = {};
    const unsigned length = query(buffer, sizeof buffer);
    // A length that does not fit the buffer is treated like a failed query.
    if (length == 0 || length >= sizeof buffer)
        return {};
    std::string directory(buffer, length);
    appendBackslash(directory);
    return directory;
}

bool createDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0)
        return true;
    // Saved at once, because the stat call below may overwrite errno. A folder that already exists
    // counts as success.
    const int error = errno;
    if (error == EEXIST) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return true;
        win32::setLastErrorFromErrno(ENOTDIR);  // a file of that name is in the way
        return false;
    }
    win32::setLastErrorFromErrno(error);
    return false;
}

}  // namespace kz
