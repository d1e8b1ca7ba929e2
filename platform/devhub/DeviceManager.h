#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/devhub/DriverPlugin.h"
#include "platform/devhub/devhub.h"

namespace kz::devhub {

// The process-wide device manager: the plug-ins, the device list they fill and the devices' open drivers.
//
// Thread-safe: `lock_` guards every member and is held across every call into a plug-in, so that
// DriverEnum, DriverInit, DriverClose and DriverEnumClose never overlap. Sessions (init/close) are counted;
// the last close closes every open driver, then calls DriverEnumClose of every plug-in and unloads them. A
// plug-in that failed to close a driver or its enumeration may still run code of its own (a driver's
// threads), so it stays loaded for the rest of the process.
class DeviceManager {
public:
    static DeviceManager& instance();

    HOBJ init();
    void close();
    HOBJ openDevice(HOBJ device);
    void closeDevice(HOBJ driver, HOBJ device);
    HOBJ driverOf(HOBJ device);
    void updateDeviceList();
    uint32_t deviceCount();
    HOBJ findDevice(int32_t mode, const std::string& text, int32_t index, char wildcard);
    // The list of an open device's tree that a list type names (dmlt*); with driver -1 and
    // dmltDeviceDriverLib a plug-in's library-wide list of that name (plug-ins in load order).
    HOBJ findList(HOBJ driver, const char* name, int32_t listType);
    // Hands a device parameter (DEVHUB_PARAM_*) to the device's plug-in; one that the plug-in does not
    // support gives -2127 with unsupportedText.
    void setParam(HOBJ device, int32_t param, int32_t value, const char* unsupportedText);
    // Plug-ins and their own lines, client call counts, devices and open drivers, one per line.
    std::string dumpState();

    // Test seam: the k-th plug-in export call from now on (1 first) answers `code` without reaching the
    // plug-in; k 0 switches it off.
    void failPluginCall(int64_t k, int32_t code);

private:
    struct Device {
        HOBJ handle;
        DriverPlugin* plugin;  // owned by plugins_
        HOBJ driver = DEVHUB_INVALID_HANDLE;
    };

    DeviceManager() = default;
    void requireSession() const;
    void loadPlugins();
    // Returns DriverEnum's result. Before the first one the plug-in gets the parent of its library-wide
    // lists.
    int32_t enumerate(DriverPlugin& plugin);
    void handLibraryLists(DriverPlugin& plugin);
    HOBJ findLibraryList(const char* name);
    std::string dumpStateLocked();
    // Writes the dump to the file DEVHUB_DUMP names, if any.
    void writeDumpFile();
    Device& device(HOBJ handle);
    Device* deviceOfDriver(HOBJ driver);
    // Closes every driver and plug-in; dump: write the dump file first.
    void shutdown(bool dump);
    // Runs one call into a plug-in export, or answers the fault seam's code in its place.
    template <typename Call>
    int32_t callPlugin(Call&& call);

    std::mutex lock_;
    int32_t sessions_ = 0;
    HOBJ deviceList_ = DEVHUB_INVALID_HANDLE;
    std::vector<std::unique_ptr<DriverPlugin>> plugins_;   // in load order
    std::set<const DriverPlugin*> closeFailed_;            // of plugins_: a close of theirs failed
    std::vector<std::unique_ptr<DriverPlugin>> retained_;  // never unloaded: see above
    std::vector<std::string> rejected_;         // libraries of the plug-in folders that are no plug-in
    std::vector<Device> devices_;               // in the device list's order
    std::set<const DriverPlugin*> enumerated_;  // of plugins_: DriverEnum was called
    std::map<const DriverPlugin*, HOBJ> libraryLists_;  // of plugins_: the parent of its library-wide lists
    int64_t faultCountdown_ = 0;
    int32_t faultCode_ = 0;
};

// The plug-in folders: DEVHUB_PLUGIN_PATH split at ':', else the build tree's plug-in folder.
std::vector<std::string> pluginFolders();

// Matches text against pattern, in which `wildcard` stands for any run of characters ('\0': none).
bool wildcardMatch(const std::string& pattern, const std::string& text, char wildcard);

}  // namespace kz::devhub
