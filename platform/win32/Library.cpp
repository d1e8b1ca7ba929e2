#include "platform/win32/Library.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>

#include "platform/win32/Faults.h"

namespace win32 {

namespace {

thread_local std::string loadError;

}  // namespace

std::unique_ptr<Library> Library::load(const std::string& name, LibrarySearch search) {
    if (detail::injectedFailure(Fault::loadLibrary)) {
        loadError = "injected failure";
        return nullptr;
    }
    std::string file = name;
    if (search == LibrarySearch::programFolder) {
        if (name.find('/') != std::string::npos)
            return nullptr;  // a path: nothing to search
        file = programFolder() + "/" + name;
    }
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* text = dlerror();
        loadError = text != nullptr ? text : "";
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
    return loadError;
}

std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string p(path, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == 0 ? "/" : p.substr(0, slash);
}

}  // namespace win32
