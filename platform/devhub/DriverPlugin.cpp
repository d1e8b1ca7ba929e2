#include "platform/devhub/DriverPlugin.h"

#include <dlfcn.h>

#include "platform/devhub/DevhubError.h"
#include "platform/devhub/devhub.h"

namespace kz::devhub {

namespace {

struct LibraryCloser {
    void operator()(void* library) const { dlclose(library); }
};

std::string baseName(const std::string& path) {
    std::string name = path.substr(path.find_last_of('/') + 1);
    constexpr std::string_view suffix = ".so";
    if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    return name;
}

}  // namespace

std::unique_ptr<DriverPlugin> DriverPlugin::load(const std::string& path) {
    std::unique_ptr<void, LibraryCloser> library(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (!library) {
        const char* reason = dlerror();
        throw DevhubError(DEVHUB_LIBRARY_NOT_FOUND, formatText("The library %s could not be loaded: %s",
                                                               path.c_str(), reason ? reason : "?"));
    }
    std::unique_ptr<DriverPlugin> plugin(new DriverPlugin(path, library.get()));
    library.release();
    plugin->bind(plugin->DriverClose, "DriverClose");
    plugin->bind(plugin->DriverEnum, "DriverEnum");
    plugin->bind(plugin->DriverEnumClose, "DriverEnumClose");
    plugin->bind(plugin->DriverGetParam, "DriverGetParam");
    plugin->bind(plugin->DriverInit, "DriverInit");
    plugin->bind(plugin->DriverSetParam, "DriverSetParam");
    return plugin;
}

DriverPlugin::DriverPlugin(std::string path, void* library)
    : path_(std::move(path)), name_(baseName(path_)), library_(library) {}

template <typename Fn>
void DriverPlugin::bind(Fn& target, const char* exportName) {
    target = reinterpret_cast<Fn>(dlsym(library_, exportName));
    if (!target) {
        throw DevhubError(DEVHUB_SYMBOL_NOT_FOUND,
                          formatText("The symbol %s couldn't be found in %s", exportName, path_.c_str()));
    }
}

DriverPlugin::~DriverPlugin() {
    dlclose(library_);
}

}  // namespace kz::devhub
