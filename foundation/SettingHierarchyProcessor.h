#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/SettingHierarchyXMLParser.h"
#include "platform/win32/Registry.h"

class LogMsgWriter;

namespace kz {

// Storage flags of a setting, as the settings code passes them.
constexpr int32_t storageRegistry = 0x1;
constexpr int32_t storageRegistryForDeletion = 0x2;
constexpr int32_t storageVolatile = 0x4;
constexpr int32_t storageNamedData = 0x4000;

// Reads, writes and deletes the derivation hierarchy of a stored setting: in the registry below
// "SOFTWARE\HOLVENT\Settings\" (key "<name>_SettingHierarchy", one key per setting below the key of its
// base), or as a "HierarchyTable" inside the settings document the store keeps under the same name (its
// named data block, or the file "<name>.xml"). Scope 0 is the machine, any other the user.
// Thread-bound; failures to reach the data raise kz::ECantAccessData, everything else is logged.
class SettingHierarchyProcessor {
public:
    static constexpr const char* rootPath = "SOFTWARE\\HOLVENT\\Settings\\";
    static constexpr const char* keySuffix = "_SettingHierarchy";
    static constexpr const char* baseSetting = "Base";

    // log is borrowed and must outlive the processor.
    explicit SettingHierarchyProcessor(LogMsgWriter& log) : log_(log) {}

    // Empties the hierarchy, then fills it from the place the flags select.
    void query(const std::string& name, SettingHierarchy& hierarchy, int32_t storageFlags, int scope);
    // Writes the settings reachable from "Base"; an empty hierarchy is not written.
    void store(const std::string& name, const SettingHierarchy& hierarchy, int32_t storageFlags, int scope);
    // Deletes a registry hierarchy; false for the other places (they go with their document).
    bool deleteHierarchy(const std::string& name, int32_t storageFlags, int scope);

private:
    LogMsgWriter& log_;
};

// The table as it is inserted into a settings document: one line per element, names escaped.
std::string buildHierarchyTable(const SettingHierarchy& hierarchy, LogMsgWriter& log);

// The name with the extension appended when its last path part has no extension.
std::string addExtensionIfMissing(const std::string& name, const std::string& extension);
// The store's named data block up to its first zero byte; raises kz::ECantAccessData when it cannot be read.
void readNamedData(const std::string& name, std::string& text);
[[noreturn]] void throwCantAccessData(const std::string& name);

// Registry calls with the system's result codes (0 on success).
int registryCreateKey(const win32::RegistryKey& parent, const std::string& subkey, bool isVolatile,
                      std::optional<win32::RegistryKey>& key);
int registryOpenKey(const win32::RegistryKey& parent, const std::string& subkey,
                    std::optional<win32::RegistryKey>& key);
int registryDeleteKey(const win32::RegistryKey& parent, const std::string& subkey);

}  // namespace kz
