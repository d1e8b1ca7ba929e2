/*
 * Wraps the dynamic loader: load opens a library by name or from the program's folder, symbol and
 * path query the handle, and the destructor closes it. A failed dlopen leaves the loader's message
 * in the thread's last error, where Library::lastError picks it up. The folder functions share
 * copyDirectory, which reports a short buffer through its return value.
 */
#include "platform/win32/Library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/win32/ErrorText.h"
#include "platform/win32/Faults.h"
#include "platform/win32/LastError.h"

namespace win32 {

std::unique_ptr<Library> Library::load(const std::string& name, LibrarySearch search) {
    if (detail::injectedFailure(Fault::loadLibrary))
        return nullptr;
    std::string file = name;
    if (search == LibrarySearch::programFolder) {
        if (name.find('/') != std::string::npos)
            return nullptr;  // a path: nothing to search
        file = programFolder() + "/" + name;
    }
    // The loader leaves errno as its last system call did (0 for a file it merely could not use), so it
    // is cleared first; dlerror names the file and the reason.
    errno = 0;
    // RTLD_NOW resolves undefined functions here, so a missing one fails the load and not a later
    // call.
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Copied first, because dlerror may change errno.
        const int code = errno;
        const char* text = dlerror();
        setLastError(code, text != nullptr ? text : "");
        return nullptr;
    }
    return std::unique_ptr<Library>(new Library(handle));
}

Library::~Library() {
    dlclose(handle_);
}

void* Library::symbol(const char* name) const {
    return name == nullptr ? nullptr : dlsym(handle_, name);
}

std::string Library::path() const {
    link_map* map = nullptr;
    if (dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return {};
    return map->l_name;
}

std::string Library::lastError() {
    return win32::lastError().text;
}

namespace {

unsigned copyDirectory(const char* directory, char* buffer, unsigned size) {
    const size_t length = std::strlen(directory);
    // Equal length is too short as well, since the terminator needs a byte: "/usr/lib" has 8
    // characters, so size 8 returns 9 and size 9 returns 8.
    if (buffer == nullptr || length >= size) {
        setLastError(ERANGE, errorText(ERANGE));
        return static_cast<unsigned>(length + 1);
    }
    std::memcpy(buffer, directory, length + 1);
    return static_cast<unsigned>(length);
}

}  // namespace

unsigned systemLibraryDirectory(char* buffer, unsigned size) {
    return copyDirectory(KZ_SYSTEM_LIBRARY_DIR, buffer, size);
}

unsigned commonLibraryDirectory(char* buffer, unsigned size) {
    return copyDirectory("/usr/lib", buffer, size);
}

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    // readlink writes no terminator, so the string is built from the returned length.
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace win32
