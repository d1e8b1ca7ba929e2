/*
 * Finds a GenTL producer on disk, loads it with dlopen and fills a table with its exports, then
 * wraps library initialisation and the system handle in owners. Library and System keep a
 * reference to the Producer and call through its table when they are destroyed, so the Producer
 * must outlive them. Their constructors do not throw on a GenTL error but keep the code for the
 * caller to read.
 */
#include "platform/gentl/GenTLProducer.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace gentl {

namespace {

// stat follows symbolic links, so a link to a regular file counts as one.
bool isRegularFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string findInGenTLPath(const std::string& fileName) {
    // secure_getenv gives null in a process running with raised privileges, which then behaves as
    // if the variable were unset.
    const char* value = secure_getenv("GENICAM_GENTL64_PATH");
    std::stringstream entries(value != nullptr ? value : "");
    std::string entry;
    while (std::getline(entries, entry, ':')) {
        // Skipping empty entries also keeps entry.back() below valid.
        if (entry.empty()) {
            continue;
        }
        if (baseName(entry) == fileName && isRegularFile(entry)) {
            return entry;
        }
        const std::string inDirectory = entry + (entry.back() == '/' ? "" : "/") + fileName;
        if (isRegularFile(inDirectory)) {
            return inDirectory;
        }
    }
    return {};
}

Producer::Producer(const std::string& path)
    : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)), path_(path) {
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        throw std::runtime_error("cannot load " + path + ": " +
                                 (reason != nullptr ? reason : "unknown reason"));
    }
    // Names are gathered over the whole list, so one exception reports them all.
    std::string missing;
#define KZ_GENTL_RESOLVE(name)                                         \
    api_.name = reinterpret_cast<P##name>(dlsym(handle_, #name));      \
    if (api_.name == nullptr) {                                        \
        missing += (missing.empty() ? "" : ", ") + std::string(#name); \
    }
    KZ_GENTL_EXPORT_NAMES(KZ_GENTL_RESOLVE)
#undef KZ_GENTL_RESOLVE
    if (!missing.empty()) {
        // The destructor does not run when a constructor throws, so the handle is released here.
        dlclose(handle_);
        throw std::runtime_error(path + " lacks the exports " + missing);
    }
}

Producer::~Producer() {
    dlclose(handle_);
}

void* Producer::resolve(const char* name) const {
    return dlsym(handle_, name);
}

Library::Library(const Producer& producer) : producer_(producer), result_(producer->GCInitLib()) {}

Library::~Library() {
    if (result_ == GC_ERR_SUCCESS) {
        producer_->GCCloseLib();
    }
}

// handle_ is declared before result_, so it is already null when TLOpen writes to it.
System::System(const Producer& producer) : producer_(producer), result_(producer->TLOpen(&handle_)) {}

System::~System() {
    close();
}

// The handle is cleared even if TLClose fails, so it is passed to the producer once; later calls
// return GC_ERR_INVALID_HANDLE.
GC_ERROR System::close() {
    if (handle_ == nullptr) {
        return GC_ERR_INVALID_HANDLE;
    }
    const GC_ERROR result = producer_->TLClose(handle_);
    handle_ = nullptr;
    return result;
}

LastError lastError(const Producer& producer) {
    LastError error;
    size_t size = 0;
    if (producer->GCGetLastError(&error.code, nullptr, &size) != GC_ERR_SUCCESS) {
        return error;
    }
    std::string text(size, '\0');
    producer->GCGetLastError(&error.code, text.data(), &size);
    // The reported size includes the terminating null: "busy" comes back as 5 and is cut to 4.
    text.resize(size > 0 ? size - 1 : 0);
    error.text = text;
    return error;
}

}  // namespace gentl
