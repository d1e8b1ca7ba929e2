#include "platform/win32/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace win32 {

namespace {

constexpr char kKeyPrefix[] = "k_";
constexpr char kValuePrefix[] = "v_";
constexpr size_t kTypeSize = 4;

const char* kShellFolders = "software\\microsoft\\windows\\currentversion\\explorer\\user shell folders";

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits at '\', drops empty parts (a leading, trailing or doubled separator), lower-cases.
std::vector<std::string> keyParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == std::string::npos)
            end = path.size();
        if (end > pos)
            parts.push_back(lower(path.substr(pos, end - pos)));
        pos = end + 1;
    }
    return parts;
}

std::string joinParts(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty())
            out += '\\';
        out += p;
    }
    return out;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool makeDirectories(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return isDirectory(path);
}

RegistryValue stringValue(const std::string& text, ValueType type) {
    RegistryValue v{type, std::vector<uint8_t>(text.begin(), text.end())};
    v.data.push_back(0);
    return v;
}

// Values that every Windows machine has, answered while the tree does not hold them.
std::optional<RegistryValue> builtInValue(RootKey root, const std::string& key, const std::string& name) {
    if (root != RootKey::localMachine || key != kShellFolders || name != "common documents")
        return std::nullopt;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return stringValue("%XDG_DATA_HOME%", ValueType::expandSz);
    return stringValue("%HOME%/.local/share", ValueType::expandSz);
}

bool isBuiltInKey(RootKey root, const std::string& key) {
    const std::string full = kShellFolders;
    return root == RootKey::localMachine &&
           (key.empty() || full == key || (full.rfind(key, 0) == 0 && full[key.size()] == '\\'));
}

std::string keyDirectory(RootKey root, const std::vector<std::string>& parts) {
    std::string dir = registryRootDirectory(root);
    for (const std::string& p : parts)
        dir += "/" + std::string(kKeyPrefix) + escapeRegistryName(p);
    return dir;
}

}  // namespace

std::string escapeRegistryName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : lower(name)) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

std::string registryRootDirectory(RootKey root) {
    const char* sub = root == RootKey::localMachine ? "HKLM" : "HKCU";
    if (const char* override = secure_getenv("KZ_REGISTRY_ROOT"); override != nullptr && override[0] != 0) {
        return std::string(override) + "/" + sub;
    }
    if (root == RootKey::localMachine)
        return "/var/lib/kz-registry/HKLM";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/kz-registry/HKCU";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/kz-registry/HKCU";
}

std::optional<RegistryKey> RegistryKey::open(RootKey root, const std::string& path) {
    const std::vector<std::string> parts = keyParts(path);
    std::string dir = keyDirectory(root, parts);
    const std::string canonical = joinParts(parts);
    if (!isDirectory(dir) && !isBuiltInKey(root, canonical))
        return std::nullopt;
    return RegistryKey(root, canonical, std::move(dir));
}

std::optional<RegistryKey> RegistryKey::create(RootKey root, const std::string& path) {
    const std::vector<std::string> parts = keyParts(path);
    std::string dir = keyDirectory(root, parts);
    if (!makeDirectories(dir))
        return std::nullopt;
    return RegistryKey(root, joinParts(parts), std::move(dir));
}

std::optional<RegistryValue> RegistryKey::queryValue(const std::string& name) const {
    std::ifstream in(directory_ + "/" + kValuePrefix + escapeRegistryName(name), std::ios::binary);
    if (!in)
        return builtInValue(root_, canonicalPath_, lower(name));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < kTypeSize)
        return std::nullopt;
    RegistryValue v;
    v.type = static_cast<ValueType>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                    uint32_t{bytes[3]} << 24);
    v.data.assign(bytes.begin() + kTypeSize, bytes.end());
    return v;
}

std::optional<std::string> RegistryKey::queryString(const std::string& name) const {
    std::optional<RegistryValue> v = queryValue(name);
    if (!v || (v->type != ValueType::sz && v->type != ValueType::expandSz))
        return std::nullopt;
    std::string text(v->data.begin(), v->data.end());
    if (const size_t zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    return text;
}

bool RegistryKey::setValue(const std::string& name, const RegistryValue& value) const {
    if (!isDirectory(directory_) && !makeDirectories(directory_))
        return false;
    const std::string file = directory_ + "/" + kValuePrefix + escapeRegistryName(name);
    const std::string temp = file + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const auto t = static_cast<uint32_t>(value.type);
        const char type[kTypeSize] = {static_cast<char>(t), static_cast<char>(t >> 8),
                                      static_cast<char>(t >> 16), static_cast<char>(t >> 24)};
        out.write(type, kTypeSize);
        out.write(reinterpret_cast<const char*>(value.data.data()),
                  static_cast<std::streamsize>(value.data.size()));
        if (!out.flush())
            return false;
    }
    // Readers see the old value or the new one, never half of one.
    return std::rename(temp.c_str(), file.c_str()) == 0;
}

bool RegistryKey::setString(const std::string& name, const std::string& text, ValueType type) const {
    return setValue(name, stringValue(text, type));
}

}  // namespace win32
