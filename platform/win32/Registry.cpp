/*
 * Keeps a registry tree in the file system. A key is a directory named "k_" plus its escaped name,
 * a value is a file named "v_" plus its escaped name, and a "name" file holds the key's spelling
 * as given at creation. Paths are split and lower-cased first, so lookups ignore case. A volatile
 * key is a symbolic link in the tree to a directory in separate storage. No lock is held:
 * processes meet only through file system calls, so creation accepts a key that another process
 * made first, and values are replaced by a rename.
 */
#include "platform/win32/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace win32 {

namespace {

// The prefixes keep subkeys, values and the "name" file apart in one directory, so a key and a
// value may share a name.
constexpr char kKeyPrefix[] = "k_";
constexpr char kValuePrefix[] = "v_";
constexpr char kNameFile[] = "name";
constexpr size_t kTypeSize = 4;
// Escaped names longer than this are shortened, well inside the file systems' 255-byte limit.
constexpr size_t kMaxFileName = 200;
// A shortened name has 160 characters, a '~' and 16 hash digits, 177 in all. It cannot equal an
// unshortened one, since a '~' in a name is escaped to "%7E".
constexpr size_t kShortenedPrefix = 160;

// Must stay in lower case, as it is compared with canonical paths.
const char* kShellFolders = "software\\microsoft\\windows\\currentversion\\explorer\\user shell folders";

std::string lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Splits at '\', drops empty parts (a leading, trailing or doubled separator).
std::vector<std::string> givenParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t end = path.find('\\', pos);
        if (end == std::string::npos)
            end = path.size();
        // The loop also runs with pos at the end of the path, where nothing is added: "a\\b\"
        // gives "a" and "b".
        if (end > pos)
            parts.push_back(path.substr(pos, end - pos));
        pos = end + 1;
    }
    return parts;
}

std::vector<std::string> keyParts(const std::string& path) {
    std::vector<std::string> parts = givenParts(path);
    for (std::string& p : parts)
        p = lower(p);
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
    // Starts at 1 so that the leading '/' is not taken as an empty prefix: "/a/b" makes "/a", then
    // "/a/b". EEXIST is accepted even for a plain file, which the final check turns into a
    // failure.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            const std::string prefix = path.substr(0, pos);
            if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return isDirectory(path);
}

bool isSymlink(const std::string& path) {
    // Must be lstat: stat would follow the link and report its target.
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Removes a key directory with everything below it, following the links of volatile keys into their
// storage (and only there).
bool removeTree(const std::string& path) {
    if (isSymlink(path)) {
        char target[4096];
        // readlink writes no terminator, so one byte is kept free for it.
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        // The trailing slash keeps the prefix test from matching a longer sibling name: a store
        // ending in "-1000" does not match a target below "-10005".
        const std::string store = registryVolatileDirectory() + "/";
        if (n > 0) {
            target[n] = 0;
            if (std::string(target).rfind(store, 0) == 0)
                removeTree(target);
        }
        return unlink(path.c_str()) == 0;
    }
    if (!isDirectory(path))
        return unlink(path.c_str()) == 0;
    // The names are collected first so that the directory is not changed while it is being
    // iterated.
    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(path, error))
        entries.push_back(e.path().filename());
    bool ok = true;
    // The call stands before ok, so the remaining entries are still removed after one has failed.
    for (const std::string& name : entries)
        ok = removeTree(path + "/" + name) && ok;
    return rmdir(path.c_str()) == 0 && ok;
}

int hexDigit(char c) {
    // Accepts upper-case digits only, the form that escapeRegistryName writes.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name of a key directory: its "name" file, else the unescaped directory name (lower case).
std::string keyName(const std::string& dir, const std::string& escaped) {
    std::ifstream in(dir + "/" + kNameFile, std::ios::binary);
    std::string name((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in && !name.empty())
        return name;
    name.clear();
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '%' && i + 2 < escaped.size() && hexDigit(escaped[i + 1]) >= 0 &&
            hexDigit(escaped[i + 2]) >= 0) {
            // Undoes one escape: "%2E" gives 2 * 16 + 14 = 46, which is '.'.
            name += static_cast<char>(hexDigit(escaped[i + 1]) * 16 + hexDigit(escaped[i + 2]));
            i += 2;
        } else {
            name += escaped[i];
        }
    }
    return name;
}

void writeKeyName(const std::string& dir, const std::string& name) {
    std::ofstream(dir + "/" + kNameFile, std::ios::binary) << name;
}

// Creates one key directory; a link left dangling by a reboot is replaced.
bool createKeyDirectory(const std::string& dir, const std::string& name, bool isVolatile) {
    // The caller comes here only after finding no directory at dir, so a link seen here has lost
    // its target. It must go first, because mkdir and symlink fail on an existing name.
    if (isSymlink(dir))
        unlink(dir.c_str());
    if (!isVolatile) {
        if (mkdir(dir.c_str(), 0755) != 0)
            return errno == EEXIST && isDirectory(dir);  // another process was first
        writeKeyName(dir, name);
        return true;
    }
    const std::string store = registryVolatileDirectory();
    if (!makeDirectories(store))
        return false;
    chmod(store.c_str(), 0700);
    std::string target = store + "/keyXXXXXX";
    if (mkdtemp(target.data()) == nullptr)
        return false;
    // The name is written before the link is made, so the key appears in the tree with its
    // spelling already in place.
    writeKeyName(target, name);
    if (symlink(target.c_str(), dir.c_str()) != 0) {
        removeTree(target);
        return isDirectory(dir);  // another process was first
    }
    return true;
}

RegistryValue stringValue(const std::string& text, ValueType type) {
    RegistryValue v{type, std::vector<uint8_t>(text.begin(), text.end())};
    // String data is stored with its terminating zero, which queryString cuts off again.
    v.data.push_back(0);
    return v;
}

// Values that every Windows machine has, answered while the tree does not hold them.
std::optional<RegistryValue> builtInValue(RootKey root, const std::string& key, const std::string& name) {
    // Both key and name must arrive in lower case; queryValue passes them so.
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
    // The path "software\my app" becomes "/k_software/k_my app" below the hive's directory.
    for (const std::string& p : parts)
        dir += "/" + std::string(kKeyPrefix) + escapeRegistryName(p);
    return dir;
}

}  // namespace

std::string escapeRegistryName(const std::string& name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : lower(name)) {
        // Taken as unsigned so that bytes from 0x80 up give hex indexes from 8 to 15 and not
        // negative ones.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-') {
            out += ch;
        } else {
            // Separators and dots are escaped too, so a name is one path component and can never
            // be "..": "A.b" becomes "a%2Eb".
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    if (out.size() > kMaxFileName) {
        uint64_t hash = 14695981039346656037ull;  // FNV-1a over the whole escaped name
        for (char ch : out)
            hash = (hash ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
        // Long names that share their first 160 characters still differ in the hash. The cut may
        // fall inside an escape.
        out.resize(kShortenedPrefix);
        out += '~';
        for (int shift = 60; shift >= 0; shift -= 4)
            out += hex[(hash >> shift) & 0xF];
    }
    return out;
}

std::string registryVolatileDirectory() {
    if (const char* override = secure_getenv("KZ_REGISTRY_ROOT"); override != nullptr && override[0] != 0)
        return std::string(override) + "/volatile";
    return "/dev/shm/kz-registry-" + std::to_string(getuid());
}

std::string registryRootDirectory(RootKey root) {
    const char* sub = root == RootKey::localMachine ? "HKLM" : "HKCU";
    if (const char* override = secure_getenv("KZ_REGISTRY_ROOT"); override != nullptr && override[0] != 0) {
        return std::string(override) + "/" + sub;
    }
    if (root == RootKey::localMachine)
        return "/var/lib/kz-registry/HKLM";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative path is ignored here, and the home directory is used.
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/kz-registry/HKCU";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.config/kz-registry/HKCU";
}

std::optional<RegistryKey> RegistryKey::open(RootKey root, const std::string& path) {
    const std::vector<std::string> parts = keyParts(path);
    std::string dir = keyDirectory(root, parts);
    const std::string canonical = joinParts(parts);
    // A built-in key opens even without a directory, so the other methods must cope with
    // directory_ not existing.
    if (!isDirectory(dir) && !isBuiltInKey(root, canonical))
        return std::nullopt;
    return RegistryKey(root, canonical, std::move(dir));
}

std::optional<RegistryKey> RegistryKey::create(RootKey root, const std::string& path, bool isVolatile) {
    std::string dir = registryRootDirectory(root);
    if (!makeDirectories(dir))
        return std::nullopt;
    std::vector<std::string> parts;
    // Uses the parts as given, not keyParts, so that the original spelling reaches the "name"
    // file. Levels that exist are left as they are, so isVolatile applies only to the missing
    // ones. After a failure the levels already made remain.
    for (const std::string& name : givenParts(path)) {
        parts.push_back(lower(name));
        dir += "/" + std::string(kKeyPrefix) + escapeRegistryName(name);
        if (!isDirectory(dir) && !createKeyDirectory(dir, name, isVolatile))
            return std::nullopt;
    }
    return RegistryKey(root, joinParts(parts), std::move(dir));
}

bool RegistryKey::remove(RootKey root, const std::string& path) {
    const std::vector<std::string> parts = keyParts(path);
    if (parts.empty())
        return false;  // never the hive itself
    const std::string dir = keyDirectory(root, parts);
    if (!isDirectory(dir)) {
        // A volatile key whose storage is gone counts as absent: its link is cleaned up, but the
        // result is still false.
        if (isSymlink(dir))
            unlink(dir.c_str());
        return false;
    }
    return removeTree(dir);
}

std::optional<RegistryKey> RegistryKey::openSubkey(const std::string& path) const {
    // For the hive itself canonicalPath_ is empty, and the leading separator this produces is
    // dropped when the path is split.
    return open(root_, canonicalPath_ + "\\" + path);
}

std::optional<RegistryKey> RegistryKey::createSubkey(const std::string& path, bool isVolatile) const {
    return create(root_, canonicalPath_ + "\\" + path, isVolatile);
}

bool RegistryKey::removeSubkey(const std::string& path) const { return remove(root_, canonicalPath_ + "\\" + path); }

std::vector<std::string> RegistryKey::subkeyNames() const {
    std::vector<std::string> names;
    // With the error code a missing directory, as a built-in key may have, gives an empty list and
    // no exception.
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(directory_, error)) {
        const std::string entry = e.path().filename();
        const std::string path = directory_ + "/" + entry;
        // sizeof counts the terminator, so 2 characters are cut off. Links without a target fail
        // isDirectory and are not listed.
        if (entry.rfind(kKeyPrefix, 0) == 0 && isDirectory(path))
            names.push_back(keyName(path, entry.substr(sizeof kKeyPrefix - 1)));
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return lower(a) < lower(b);
    });
    return names;
}

std::optional<RegistryValue> RegistryKey::queryValue(const std::string& name) const {
    std::ifstream in(directory_ + "/" + kValuePrefix + escapeRegistryName(name), std::ios::binary);
    // The file is tried first, so a stored value takes the place of the built-in one.
    if (!in)
        return builtInValue(root_, canonicalPath_, lower(name));
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < kTypeSize)
        return std::nullopt;
    RegistryValue v;
    // The type is stored in 4 bytes, lowest first: 2, 0, 0, 0 reads as 2. setValue writes the same
    // order, whatever the machine's own.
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
    // A built-in key may have no directory until its first value is set. Levels made this way get
    // no "name" file, so keyName falls back to the directory name.
    if (!isDirectory(directory_) && !makeDirectories(directory_))
        return false;
    const std::string file = directory_ + "/" + kValuePrefix + escapeRegistryName(name);
    // Escaped names contain no '.', so this cannot be the file of another value.
    const std::string temp = file + ".tmp";
    {
        // The block closes the stream before the rename, and the flush reports a failed write
        // while the old value is still in place.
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
