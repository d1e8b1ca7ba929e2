/*
 * Reads, writes and deletes a setting hierarchy, a map from each setting to the setting it is
 * based on, in one of three places chosen by the storage flags: the registry, named data of the
 * store, or an XML file. The registry flag is tested first, then named data; with neither, the
 * name is taken as a file path. In the registry the tree is a nest of keys, handled by the Impl
 * class. The other two share an XML table, which store inserts into an existing document and query
 * reads through the parser. Both writers start at baseSetting and descend, so settings not
 * reachable from it are not written.
 */
#include "foundation/SettingHierarchyProcessor.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <set>
#include <vector>

#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/OsHelpers.h"
#include "foundation/StringHelpers.h"
#include "platform/featstore/featstore.h"

namespace kz {

namespace {

// Both codes mean that the key does not exist, which query answers with a warning instead of an
// exception.
constexpr int errorFileNotFound = 2;
constexpr int errorPathNotFound = 3;
constexpr const char* propListMarker = "<PropList";
// Shorter documents cannot hold two lists.
constexpr std::size_t minimumDocumentLength = 8;

win32::RootKey hive(int scope) { return scope == 0 ? win32::RootKey::localMachine : win32::RootKey::currentUser; }

std::string hierarchyKeyName(const std::string& name) { return name + SettingHierarchyProcessor::keySuffix; }

// unique_ptr calls its deleter only for a non-null pointer, so a File holding a failed fopen never
// reaches fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Where the table goes: before the second list of the document; npos when it has no second one.
std::size_t tablePosition(const std::string& document) {
    if (document.size() <= minimumDocumentLength) {
        return std::string::npos;
    }
    // The marker has no closing bracket, so tags with attributes match too, while closing tags do
    // not. The second search starts one character further on, or it would find the first list
    // again. In <R><PropList/><PropList/></R> the matches are at 3 and 14, and 14 is returned.
    const std::size_t first = document.find(propListMarker);
    return first == std::string::npos ? first : document.find(propListMarker, first + 1);
}

// Works in a single pass over the input, so the ampersands it writes are not escaped a second
// time.
void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            // Attribute values turn raw white space into blanks.
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

void logRepeated(LogMsgWriter& log, const char* function, const std::string& name) {
    log.logError("%s: ERROR!!! Setting %s appears more than once in the hierarchy, the repeated entry is skipped.\n",
                 function, name.c_str());
}

void appendEntry(std::string& out, const SettingHierarchy& hierarchy, const std::string& name,
                 std::set<std::string>& visited, LogMsgWriter& log) {
    // The set is shared by the whole recursion and ends loops: if baseSetting is itself listed as
    // based on A, and A on baseSetting, the second visit to baseSetting stops here.
    if (!visited.insert(name).second) {
        logRepeated(log, "kz::buildHierarchyTable", name);
        return;
    }
    out += "<HierarchyEntry name=\"";
    appendEscaped(out, name);
    out += "\">\n";
    // The map only leads from a setting to its base, so children are found by scanning all of it
    // at every level. With A based on baseSetting and B on A, the entry of B ends up inside that
    // of A, which lies inside that of baseSetting.
    for (const auto& [setting, base] : hierarchy) {
        if (base == name) {
            appendEntry(out, hierarchy, setting, visited, log);
        }
    }
    out += "</HierarchyEntry>\n";
}

}  // namespace

// The registry side.
class SettingHierarchyProcessorImpl {
public:
    explicit SettingHierarchyProcessorImpl(LogMsgWriter& log) : log_(log) {}

    void query(const std::string& name, SettingHierarchy& hierarchy, int scope);
    void store(const std::string& name, const SettingHierarchy& hierarchy, int32_t storageFlags, int scope);
    bool deleteHierarchy(const std::string& name, int scope);

private:
    void readKeyTree(SettingHierarchy& hierarchy, const std::string& parent, const win32::RegistryKey& key);
    void doStore(const std::string& name, const win32::RegistryKey& parent, const SettingHierarchy& hierarchy,
                 std::set<std::string>& visited);

    // Not owned; the processor creates this object as a temporary for one call, so the writer has
    // to last only that long.
    LogMsgWriter& log_;
};

void SettingHierarchyProcessorImpl::query(const std::string& name, SettingHierarchy& hierarchy, int scope) {
    static const char* const function = "kz::SettingHierarchyProcessorImpl::query";
    const std::string root = SettingHierarchyProcessor::rootPath;
    const std::optional<win32::RegistryKey> rootKey = win32::RegistryKey::open(hive(scope), root);
    // A missing root key raises, whereas a missing hierarchy key below it only warns and leaves
    // the hierarchy empty.
    if (!rootKey) {
        log_.logError("%s: ERROR!!! Could not open root key (%s).\n", function, root.c_str());
        throwCantAccessData(root);
    }
    const std::string keyName = hierarchyKeyName(name);
    std::optional<win32::RegistryKey> key;
    if (const int e = registryOpenKey(*rootKey, keyName, key); e != 0) {
        const std::string text = systemErrorText(e);
        if (e != errorFileNotFound && e != errorPathNotFound) {
            log_.logError("%s: ERROR!!! Could not open key %s%s. System message: %s\n", function, root.c_str(),
                          keyName.c_str(), text.c_str());
            throwCantAccessData(root + keyName);
        }
        log_.logWarning("%s: Could not open key %s%s. System message: %s.\n", function, root.c_str(), keyName.c_str(),
                        text.c_str());
        return;
    }
    // The empty parent marks the topmost settings, which have no base.
    readKeyTree(hierarchy, "", *key);
}

void SettingHierarchyProcessorImpl::readKeyTree(SettingHierarchy& hierarchy, const std::string& parent,
                                                const win32::RegistryKey& key) {
    for (const std::string& subkey : key.subkeyNames()) {
        std::optional<win32::RegistryKey> child;
        // A subkey that cannot be opened is passed over along with everything below it.
        if (registryOpenKey(key, subkey, child) != 0) {
            continue;
        }
        // The map holds one base per setting, so the first place a name is met wins. A repeated
        // name is skipped with its subtree, although keys in different branches may share a name.
        if (!hierarchy.emplace(subkey, parent).second) {
            logRepeated(log_, "kz::SettingHierarchyProcessorImpl::readKeyTree", subkey);
            continue;
        }
        readKeyTree(hierarchy, subkey, *child);
    }
}

void SettingHierarchyProcessorImpl::store(const std::string& name, const SettingHierarchy& hierarchy,
                                          int32_t storageFlags, int scope) {
    const std::string root = SettingHierarchyProcessor::rootPath;
    const std::optional<win32::RegistryKey> rootKey = win32::RegistryKey::create(hive(scope), root);
    if (!rootKey) {
        log_.logError("%s: ERROR!!! Couldn't create root key (%s).\n", "kz::SettingHierarchyProcessorImpl::store",
                      root.c_str());
        throwCantAccessData(root);
    }
    const std::string keyName = hierarchyKeyName(name);
    // Subkeys left from an earlier store would otherwise be read back along with the new ones. The
    // result is ignored because on a first store there is nothing to delete.
    registryDeleteKey(*rootKey, keyName);
    std::optional<win32::RegistryKey> key;
    if (registryCreateKey(*rootKey, keyName, (storageFlags & storageVolatile) != 0, key) != 0) {
        throwCantAccessData(root + keyName);
    }
    std::set<std::string> visited;
    // With A based on baseSetting and B on A, this creates the keys baseSetting, A and B, one
    // inside the other. readKeyTree turns them back into the same pairs, plus baseSetting with an
    // empty base.
    doStore(SettingHierarchyProcessor::baseSetting, *key, hierarchy, visited);
}

void SettingHierarchyProcessorImpl::doStore(const std::string& name, const win32::RegistryKey& parent,
                                            const SettingHierarchy& hierarchy, std::set<std::string>& visited) {
    static const char* const function = "kz::SettingHierarchyProcessorImpl::doStore";
    if (!visited.insert(name).second) {
        logRepeated(log_, function, name);
        return;
    }
    std::optional<win32::RegistryKey> key;
    if (registryCreateKey(parent, name, false, key) != 0) {
        // Only this branch is lost: the caller's loop goes on with the siblings.
        log_.logError("%s: ERROR!!! Could not create key %s while processing setting hierarchy.\n", function,
                      name.c_str());
        return;
    }
    for (const auto& [setting, base] : hierarchy) {
        if (base == name) {
            doStore(setting, *key, hierarchy, visited);
        }
    }
}

bool SettingHierarchyProcessorImpl::deleteHierarchy(const std::string& name, int scope) {
    const std::string root = SettingHierarchyProcessor::rootPath;
    const std::optional<win32::RegistryKey> rootKey = win32::RegistryKey::open(hive(scope), root);
    if (!rootKey) {
        log_.logWarning("%s: WARNING!!! Couldn't open root key (%s).\n",
                        "kz::SettingHierarchyProcessorImpl::deleteHierarchy", root.c_str());
        return false;
    }
    return registryDeleteKey(*rootKey, hierarchyKeyName(name)) == 0;
}

void SettingHierarchyProcessor::query(const std::string& name, SettingHierarchy& hierarchy, int32_t storageFlags,
                                      int scope) {
    static const char* const function = "kz::SettingHierarchyProcessor::query";
    // Cleared before anything can fail, so a caller never sees entries of an earlier query.
    hierarchy.clear();
    if (storageFlags & storageRegistry) {
        SettingHierarchyProcessorImpl(log_).query(name, hierarchy, scope);
        return;
    }
    SettingHierarchyXMLParser parser(log_);
    if (!parser.create()) {
        log_.logError("%s(%d): ERROR!!! Could not create an XML parser.\n", function, __LINE__);
        return;
    }
    // Stays true for an empty file, which gives an empty hierarchy and no XML error.
    bool parsed = true;
    if (storageFlags & storageNamedData) {
        std::string text;
        readNamedData(name, text);
        parsed = parser.parse(text.data(), text.size(), true);
    } else {
        File file(std::fopen(addExtensionIfMissing(name, ".xml").c_str(), "r"));
        if (!file) {
            throwCantAccessData(name);
        }
        long length = 0;
        if (std::fseek(file.get(), 0, SEEK_END) == 0) {
            length = std::ftell(file.get());
            std::rewind(file.get());
        }
        if (length > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
            // In text mode the C library may shorten line ends, so fewer characters than length
            // can arrive. The parser therefore gets got, and the extra byte of the buffer leaves
            // room for the closing zero.
            const std::size_t got = std::fread(buffer.data(), 1, static_cast<std::size_t>(length), file.get());
            buffer[got] = 0;
            parsed = parser.parse(buffer.data(), got, true);
        }
    }
    if (!parsed) {
        log_.logError("%s(%d): ERROR!!! XML error: %d(%s).\n", function, __LINE__,
                      static_cast<int>(parser.errorCode()), parser.errorText());
    }
    // Runs after a parse error too, handing over what the parser holds at that point.
    hierarchy = std::move(parser.hierarchy());
}

void SettingHierarchyProcessor::store(const std::string& name, const SettingHierarchy& hierarchy,
                                      int32_t storageFlags, int scope) {
    static const char* const function = "kz::SettingHierarchyProcessor::store";
    // An empty hierarchy leaves whatever is stored untouched; it does not erase it.
    if (hierarchy.empty()) {
        return;
    }
    if (storageFlags & storageRegistry) {
        SettingHierarchyProcessorImpl(log_).store(name, hierarchy, storageFlags, scope);
        return;
    }
    const std::string table = buildHierarchyTable(hierarchy, log_);
    if (storageFlags & storageNamedData) {
        std::string document;
        readNamedData(name, document);
        const std::size_t at = tablePosition(document);
        // The table needs a second list to stand in front of; without one the document is left as
        // it is.
        if (at == std::string::npos) {
            return;
        }
        document.insert(at, table);
        if (FeatWriteNamedData(name.c_str(), document.data(), static_cast<int64_t>(document.size()), 0,
                               FEAT_ACCESS_OWNER) != FEAT_OK) {
            throwCantAccessData(name);
        }
        return;
    }
    const std::string path = addExtensionIfMissing(name, ".xml");
    std::string document;
    {
        // Binary mode keeps line ends as they are, so the document can be written back byte for
        // byte around the table. The enclosing block closes this handle before the same path is
        // opened for writing.
        File file(std::fopen(path.c_str(), "rb"));
        if (!file) {
            log_.logError("%s(%d): Cannot open file %s for reading.\n", function, __LINE__, path.c_str());
            return;
        }
        long length = -1;
        if (std::fseek(file.get(), 0, SEEK_END) == 0) {
            length = std::ftell(file.get());
            std::rewind(file.get());
        }
        if (length >= 0) {
            document.resize(static_cast<std::size_t>(length));
            document.resize(std::fread(document.data(), 1, document.size(), file.get()));
        }
        // A length of -1 means the size could not be found. A short read is accepted only if the
        // end of the file was reached.
        if (length < 0 || (document.size() < static_cast<std::size_t>(length) && !std::feof(file.get()))) {
            log_.logError("%s(%d): Failed to read from file %s.\n", function, __LINE__, path.c_str());
            return;
        }
    }
    const std::size_t at = tablePosition(document);
    if (at == std::string::npos) {
        return;
    }
    document.insert(at, table);
    // Opening with "wb" empties the file, so this comes only after the document is complete in
    // memory and the insert position is known.
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        log_.logError("%s(%d): Cannot open file %s for writing.\n", function, __LINE__, path.c_str());
        return;
    }
    // The document is written as one block, so fwrite returns 1 or 0. The flush brings out errors
    // that buffering would hide until the file is closed.
    if (std::fwrite(document.data(), document.size(), 1, file.get()) != 1 || std::fflush(file.get()) != 0) {
        log_.logError("%s(%d): Failed to write block 1 to file %s.\n", function, __LINE__, path.c_str());
    }
}

bool SettingHierarchyProcessor::deleteHierarchy(const std::string& name, int32_t storageFlags, int scope) {
    // Only registry hierarchies can be deleted; for other storage nothing happens and the result
    // is false.
    if (storageFlags & (storageRegistry | storageRegistryForDeletion)) {
        return SettingHierarchyProcessorImpl(log_).deleteHierarchy(name, scope);
    }
    return false;
}

std::string buildHierarchyTable(const SettingHierarchy& hierarchy, LogMsgWriter& log) {
    std::string out = "<HierarchyTable>\n";
    std::set<std::string> visited;
    appendEntry(out, hierarchy, SettingHierarchyProcessor::baseSetting, visited, log);
    out += "</HierarchyTable>\n";
    return out;
}

std::string addExtensionIfMissing(const std::string& name, const std::string& extension) {
    std::vector<std::string> parts;
    // With no parts, parts.back() below would have nothing to refer to.
    if (splitString(name, "/\\", parts) == 0) {
        return name;
    }
    std::vector<std::string> pieces;
    // Only the last path part is tested, so a dot in a directory name does not count: a.b/motor
    // becomes a.b/motor.xml, while motor.dat keeps its name.
    return splitString(parts.back(), ".", pieces) < 2 ? name + extension : name;
}

void readNamedData(const std::string& name, std::string& text) {
    int64_t size = 0;
    // The first call passes no buffer and only asks for the size; the second fills a buffer of
    // that size.
    if (FeatReadNamedData(name.c_str(), nullptr, &size, 0, FEAT_ACCESS_OWNER) != FEAT_OK || size < 0) {
        throwCantAccessData(name);
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    if (FeatReadNamedData(name.c_str(), buffer.data(), &size, 0, FEAT_ACCESS_OWNER) != FEAT_OK) {
        throwCantAccessData(name);
    }
    text.assign(buffer.data(), buffer.size());
    // The text ends at the first zero byte: 12 bytes with a zero at index 10 give 10 characters.
    if (const std::size_t zero = text.find('\0'); zero != std::string::npos) {
        text.resize(zero);
    }
}

void throwCantAccessData(const std::string& name) { throw ECantAccessData("Can't access data '" + name + "'"); }

int registryCreateKey(const win32::RegistryKey& parent, const std::string& subkey, bool isVolatile,
                      std::optional<win32::RegistryKey>& key) {
    // Cleared first so that an error left by an earlier call is not reported as the cause. If
    // creation fails without setting errno, EIO keeps the result from being 0, which means
    // success.
    errno = 0;
    key = parent.createSubkey(subkey, isVolatile);
    return key ? 0 : (errno != 0 ? errno : EIO);
}

int registryOpenKey(const win32::RegistryKey& parent, const std::string& subkey,
                    std::optional<win32::RegistryKey>& key) {
    key = parent.openSubkey(subkey);
    return key ? 0 : errorFileNotFound;
}

int registryDeleteKey(const win32::RegistryKey& parent, const std::string& subkey) {
    // Opening the key first tells a key that does not exist from one that cannot be removed.
    if (!parent.openSubkey(subkey)) {
        return errorFileNotFound;
    }
    return parent.removeSubkey(subkey) ? 0 : EACCES;
}

}  // namespace kz
