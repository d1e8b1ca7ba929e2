#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER as trees of files. Each key is a directory
// "k_<name>", each value a file "v_<name>" holding its type (32-bit little endian) and then its data.
// Names compare without regard to letter case (they are stored lower-cased) and are escaped (every byte
// outside [a-z0-9 _-] as %XX), so that no name can leave its root. Paths separate keys with '\'.
//
// Root: "$KZ_REGISTRY_ROOT/HKLM" and ".../HKCU" when that variable is set (tests); otherwise
// "/var/lib/kz-registry/HKLM" and "$XDG_CONFIG_HOME/kz-registry/HKCU" ("~/.config" without it).
//
// Keys keep the spelling they were created with (a file "name" in their directory), which enumeration
// reports. A volatile key is a link to a directory in memory-backed storage ("/dev/shm/kz-registry-<uid>",
// "$KZ_REGISTRY_ROOT/volatile" for tests); after a reboot the link dangles and the key reads as absent.
// Subkeys of a volatile key live in that storage too.
//
// Long names are shortened to a prefix and a hash of the whole, so that no name is refused.
//
// A few machine values that Windows always has are answered from built-in defaults while the tree does
// not hold them: the shell's "Common Documents" folder is the XDG data home.
namespace win32 {

enum class RootKey { localMachine, currentUser };

enum class ValueType : uint32_t {
    none = 0,
    sz = 1,
    expandSz = 2,
    binary = 3,
    dword = 4,
    multiSz = 7,
    qword = 11
};

struct RegistryValue {
    ValueType type = ValueType::none;
    std::vector<uint8_t> data;  // strings as Windows stores them: with their terminating zero
};

class RegistryKey {
public:
    // nullopt when the key does not exist.
    static std::optional<RegistryKey> open(RootKey root, const std::string& path);
    // Opens the key, creating it and its missing parents; nullopt when the tree cannot be written.
    // Keys this call creates are volatile when asked; an existing key stays as it is.
    static std::optional<RegistryKey> create(RootKey root, const std::string& path, bool isVolatile = false);
    // Deletes the key with all its subkeys; false when it does not exist or cannot be removed.
    static bool remove(RootKey root, const std::string& path);

    // The same, for a path below this key.
    std::optional<RegistryKey> openSubkey(const std::string& path) const;
    std::optional<RegistryKey> createSubkey(const std::string& path, bool isVolatile = false) const;
    bool removeSubkey(const std::string& path) const;
    // Names of the direct subkeys as they were created, ordered without regard to letter case.
    std::vector<std::string> subkeyNames() const;

    std::optional<RegistryValue> queryValue(const std::string& name) const;
    // A string value (sz or expandSz) without its terminating zero, not expanded.
    std::optional<std::string> queryString(const std::string& name) const;
    bool setValue(const std::string& name, const RegistryValue& value) const;
    bool setString(const std::string& name, const std::string& text, ValueType type = ValueType::sz) const;

private:
    RegistryKey(RootKey root, std::string canonicalPath, std::string directory)
        : root_(root), canonicalPath_(std::move(canonicalPath)), directory_(std::move(directory)) {}

    RootKey root_;
    std::string canonicalPath_;  // lower case, single '\' between keys
    std::string directory_;
};

// The directory that holds a root's tree.
std::string registryRootDirectory(RootKey root);
// The memory-backed directory that holds the volatile keys.
std::string registryVolatileDirectory();

// The escaped file-system name of one key or value name (without its prefix).
std::string escapeRegistryName(const std::string& name);

}  // namespace win32
