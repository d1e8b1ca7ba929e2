#pragma once
#include <memory>
#include <string>

#include "platform/devhub/devhubPlugin.h"
#include "platform/win32/Library.h"

namespace kz::devhub {

// One loaded device plug-in and its six exports. Thread-bound to the caller's lock: the device manager calls
// it only under its own lock, so that the exports never overlap (the plug-ins rely on it).
class DriverPlugin {
public:
    // Loads the library with its symbols kept local; throws DevhubError when it cannot be loaded or lacks an
    // export (the library is unloaded again).
    static std::unique_ptr<DriverPlugin> load(const std::string& path);

    DriverPlugin(const DriverPlugin&) = delete;
    DriverPlugin& operator=(const DriverPlugin&) = delete;
    ~DriverPlugin() = default;

    const std::string& path() const { return path_; }
    // The file name without folder and ".so".
    const std::string& name() const { return name_; }

    DriverCloseFn DriverClose = nullptr;
    DriverEnumFn DriverEnum = nullptr;
    DriverEnumCloseFn DriverEnumClose = nullptr;
    DriverGetParamFn DriverGetParam = nullptr;
    DriverInitFn DriverInit = nullptr;
    DriverSetParamFn DriverSetParam = nullptr;

private:
    DriverPlugin(std::unique_ptr<win32::Library> library, std::string path);
    template <typename Fn>
    void bind(Fn& target, const char* exportName);

    std::unique_ptr<win32::Library> library_;
    std::string path_;
    std::string name_;
};

}  // namespace kz::devhub
