/*
 * Turns a library file into a DriverPlugin with all its exports resolved up front, so that callers
 * need no null checks. load opens the library, the constructor takes it over, and bind fills one
 * pointer or throws.
 */
#include "platform/devhub/DriverPlugin.h"

#include "platform/devhub/DevhubError.h"
#include "platform/devhub/devhub.h"

namespace kz::devhub {

namespace {

std::string baseName(const std::string& path) {
    // Without a '/' npos + 1 wraps to 0 and the whole path is kept. "/a/b.so" gives "b".
    std::string name = path.substr(path.find_last_of('/') + 1);
    constexpr std::string_view suffix = ".so";
    if (name.size() > suffix.size() && name.ends_with(suffix))
        name.resize(name.size() - suffix.size());
    return name;
}

}  // namespace

std::unique_ptr<DriverPlugin> DriverPlugin::load(const std::string& path) {
    std::unique_ptr<win32::Library> library = win32::Library::load(path, win32::LibrarySearch::standard);
    if (!library) {
        throw DevhubError(DEVHUB_LIBRARY_NOT_FOUND,
                          formatText("The library %s could not be loaded: %s", path.c_str(),
                                     win32::Library::lastError().c_str()));
    }
    // From here on the plug-in owns the library, so a throwing bind unloads it again.
    std::unique_ptr<DriverPlugin> plugin(new DriverPlugin(std::move(library), path));
    plugin->bind(plugin->DriverClose, "DriverClose");
    plugin->bind(plugin->DriverEnum, "DriverEnum");
    plugin->bind(plugin->DriverEnumClose, "DriverEnumClose");
    plugin->bind(plugin->DriverGetParam, "DriverGetParam");
    plugin->bind(plugin->DriverInit, "DriverInit");
    plugin->bind(plugin->DriverSetParam, "DriverSetParam");
    return plugin;
}

// name_ reads the member path_, as the parameter has been moved from; path_ must therefore stay
// declared before name_.
DriverPlugin::DriverPlugin(std::unique_ptr<win32::Library> library, std::string path)
    : library_(std::move(library)), path_(std::move(path)), name_(baseName(path_)) {}

template <typename Fn>
void DriverPlugin::bind(Fn& target, const char* exportName) {
    target = reinterpret_cast<Fn>(library_->symbol(exportName));
    if (!target) {
        throw DevhubError(DEVHUB_SYMBOL_NOT_FOUND,
                          formatText("The symbol %s couldn't be found in %s", exportName, path_.c_str()));
    }
}

}  // namespace kz::devhub
