/*
 * Installs a private copy of a firmware library in the user's data folder and judges whether such
 * a copy may be loaded. copyFirmwareLibraryFile makes the folder, looks through the GenTL path
 * list for a readable source and hands it to copyFile, which publishes the result by a rename.
 * refusalOfLibraryCopy is a separate step that the caller runs on the path it is going to load.
 */
#include "producer_pcie/FirmwareCopies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "foundation/Directories.h"
#include "foundation/LogFilePtr.h"
#include "foundation/StringHelpers.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/PathHelpers.h"

namespace kz {

namespace {

constexpr size_t dataDirectoryMaxBytes = 256;
constexpr size_t copyChunkBytes = 32768;

// Closes the descriptor when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now; false when the close reports a failure (a write that did not land).
    bool close() {
        // Clearing fd_ first keeps the destructor from closing the same number again, when it may
        // already belong to another file.
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// write may take less than asked: if 20000 of 32768 bytes go out, the next round sends the
// remaining 12768.
bool writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool copyFile(const std::string& source, const std::string& destination) {
    FileDescriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    // The temporary lies beside the destination, so the rename stays within one file system and
    // replaces the old file in one step.
    const std::string temporary =
        formatString("%s.%d.tmp", destination.c_str(), static_cast<int>(::getpid()));
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700));
    if (out.get() < 0)
        return false;
    std::vector<char> chunk(copyChunkBytes);
    bool complete = true;
    for (;;) {
        const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 is the end of the file and leaves complete true; a read or write error
        // clears it.
        if (n < 0 || (n > 0 && !writeAll(out.get(), chunk.data(), static_cast<size_t>(n)))) {
            complete = false;
        }
        if (n <= 0 || !complete)
            break;
    }
    // close comes first so that the short circuit cannot skip it; a write error reported only at
    // closing also stops the rename.
    complete = out.close() && complete;
    if (!complete || ::rename(temporary.c_str(), destination.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool GetFirmwareDataDirectory(std::string& out) {
    char buffer[dataDirectoryMaxBytes] = {};
    if (getDataDirectory(buffer, sizeof buffer) == 0) {
        return false;
    }
    out = makePath(buffer, firmwareDataFolderName);
    if (::mkdir(out.c_str(), 0700) == 0) {
        return true;
    }
    struct stat info {};
    // errno must be read before stat can change it. An existing folder counts as success, also
    // when another process made it just now; a plain file of that name does not.
    return errno == EEXIST && ::stat(out.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool copyFirmwareLibraryFile(const std::string& copyName, const std::string& baseName) {
    std::string folder;
    if (!GetFirmwareDataDirectory(folder)) {
        return false;
    }
    const std::string destination = libraryPath(folder, copyName);
    std::vector<std::string> directories;
    GetGenTLPathList(directories);
    for (const std::string& directory : directories) {
        const std::string source = libraryPath(directory, baseName);
        if (::access(source.c_str(), R_OK) == 0) {
            // The first readable source decides: if its copy fails, later directories are not
            // tried.
            return copyFile(source, destination);
        }
    }
    return false;
}

std::string refusalOfLibraryCopy(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return formatString("%s cannot be inspected(%s)", path.c_str(), errnoText(errno).c_str());
    }
    if (info.st_uid != ::geteuid()) {
        return formatString("%s is not owned by the calling user", path.c_str());
    }
    // Only the group and other write bits matter: mode 0755 passes, 0775 is refused.
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return formatString("%s is writable by other users", path.c_str());
    }
    return {};
}

}  // namespace kz
