/*
 * Turns a list tree into XML text and moves such texts, or raw data blocks, between memory and a
 * registry value or file. placeFor fixes the medium and the final name once; readStored,
 * writeStored and deleteStored then just switch on that place, so all three reach the same item
 * when given the same place. documentOf builds its text by recursion through appendList and
 * appendProperty and touches no storage, so building and writing are separate steps. Failures
 * detected here go through fail, which supplies the code to return.
 */
#include "platform/featstore/Persist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/featstore/Store.h"
#include "platform/featstore/XmlImport.h"
#include "platform/win32/Registry.h"

namespace featstore {

namespace {

// Both roots end in a backslash because the name is appended directly.
constexpr const char* kSettingsRoot = "SOFTWARE\\HOLVENT\\Settings\\";
constexpr const char* kNamedDataRoot = "SOFTWARE\\HOLVENT\\NamedData\\";
constexpr const char* kDocumentValue = "Document";
constexpr const char* kDataValue = "Data";

// Matters for settings in the registry; named data is addressed through the user's hive whatever
// the scope.
win32::RootKey hive(const StoredPlace& place) {
    return place.machineScope ? win32::RootKey::localMachine : win32::RootKey::currentUser;
}

int32_t notFound(const char* what, const std::string& name) {
    return fail(FEAT_E_CANT_ACCESS_DATA, "No stored %s named '%s' found", what, name.c_str());
}

int32_t cantWrite(const char* what, const std::string& name) {
    return fail(FEAT_E_CANT_ACCESS_DATA, "Can't store %s '%s'", what, name.c_str());
}

// Copies one binary value into out. A missing key, a missing value and a value of another type all
// count as not found. On failure out keeps what it held.
int32_t readRegistryBlock(win32::RootKey root, const std::string& key, const char* value, const char* what,
                          const std::string& name, std::string& out) {
    std::optional<win32::RegistryKey> k = win32::RegistryKey::open(root, key);
    std::optional<win32::RegistryValue> v = k ? k->queryValue(value) : std::nullopt;
    if (!v || v->type != win32::ValueType::binary) {
        return notFound(what, name);
    }
    // A block of exactly the limit is still accepted.
    if (v->data.size() > kImportMaxFileBytes) {
        return fail(FEAT_E_INVALID_FILE_CONTENT, "The stored %s '%s' is too large", what, name.c_str());
    }
    out.assign(reinterpret_cast<const char*>(v->data.data()), v->data.size());
    return FEAT_OK;
}

// A size of 0 stores an empty binary value, and data may then be null, since nothing is read
// through it.
int32_t writeRegistryBlock(win32::RootKey root, const std::string& key, const char* value, const char* what,
                           const std::string& name, const void* data, size_t size) {
    std::optional<win32::RegistryKey> k = win32::RegistryKey::create(root, key);
    win32::RegistryValue v;
    v.type = win32::ValueType::binary;
    v.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // A key that cannot be created and a value that cannot be set give the same error.
    if (!k || !k->setValue(value, v)) {
        return cantWrite(what, name);
    }
    return FEAT_OK;
}

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed fopen never gets as far
    // as fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads in chunks instead of asking for the file's size. After a failure past the opening, out may
// hold the part read so far.
int32_t readFile(const std::string& path, std::string& out) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        return notFound("setting", path);
    }
    out.clear();
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        // Tested before the chunk is appended, so out never grows beyond the limit, however large
        // the file is.
        if (out.size() + n > kImportMaxFileBytes) {
            return fail(FEAT_E_INVALID_FILE_CONTENT, "The stored setting '%s' is too large", path.c_str());
        }
        out.append(chunk, n);
    }
    // fread returns 0 both at the end of the file and on an error; ferror tells them apart, so a
    // broken read is not taken for a short document.
    if (std::ferror(f.get())) {
        return fail(FEAT_E_CANT_ACCESS_DATA, "Failed to read '%s': %s", path.c_str(), std::strerror(errno));
    }
    return FEAT_OK;
}

int32_t writeFile(const std::string& path, const std::string& text) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) {
        return fail(FEAT_E_CANT_ACCESS_DATA, "Can't open '%s' for writing: %s", path.c_str(), std::strerror(errno));
    }
    bool ok = std::fwrite(text.data(), 1, text.size(), f.get()) == text.size();
    // Buffered bytes may reach the disk only on closing, so the result of fclose counts too. It
    // stands left of && to run even after a short write, and release() keeps FileCloser from
    // closing the file a second time.
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) {
        return fail(FEAT_E_CANT_ACCESS_DATA, "Failed to write '%s'", path.c_str());
    }
    return FEAT_OK;
}

// --- the document -------------------------------------------------------------------------------------

// True when the text can stand in XML 1.0 as it is: valid UTF-8 without control characters other than
// tab, line feed and carriage return (which are written as references).
bool fitsXml(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                return false;
            }
            ++p;
            continue;
        }
        // The lead byte tells how many bytes must follow: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives
        // 3. A byte such as 0x80, which can only continue a character, gives -1.
        int more = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        // 0xC0 and 0xC1 could only begin overlong forms, and lead bytes above 0xF4 lie beyond
        // Unicode's range. The last test catches a cut-off character: with 0xE2 and one byte after
        // it, 2 <= 2 refuses the text before p[2] is read.
        if (more < 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || end - p <= more) {
            return false;
        }
        // Each following byte must have the form 10xxxxxx.
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) {
                return false;
            }
        }
        p += more + 1;
    }
    return true;
}

// Serves attribute values and element text alike, hence both kinds of quotes. Tab, line feed and
// carriage return become references because an XML parser turns them into spaces in attributes and
// normalises line ends in text, so the raw characters would not come back unchanged.
void appendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '\t': out += "&#9;"; break;
            case '\n': out += "&#10;"; break;
            case '\r': out += "&#13;"; break;
            default: out += c;
        }
    }
}

void appendHex(std::string& out, const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    // The loop variable is unsigned so that bytes from 0x80 up give indexes of 0 to 15 and not
    // negative ones. 0xE9 becomes "e9"; the output is twice as long as the input.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
}

// Null marks a type that is not stored, and appendProperty leaves such a component out.
const char* typeName(int32_t type) {
    switch (type) {
        case FEAT_TYPE_INT: return "int";
        case FEAT_TYPE_INT64: return "int64";
        case FEAT_TYPE_DOUBLE: return "double";
        case FEAT_TYPE_TEXT: return "string";
        default: return nullptr;
    }
}

// Expects one of the three numeric types; anything that is not int or int64 is formatted as a
// double.
void appendNumber(std::string& out, int32_t type, Slot s) {
    char text[40];
    if (type == FEAT_TYPE_INT) {
        std::snprintf(text, sizeof text, "%d", slotInt(s));
    } else if (type == FEAT_TYPE_INT64) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(slotInt64(s)));
    } else {
        // Seventeen significant digits are enough to get the same double back on reading: 0.1 is
        // written as 0.10000000000000001.
        std::snprintf(text, sizeof text, "%.17g", slotDouble(s));
    }
    out += text;
}

void appendProperty(std::string& out, const Component& c) {
    const char* type = typeName(c.type);
    // Read-only properties are skipped, as are components whose type has no name in the document.
    if (type == nullptr || (c.attrs.flags & FEAT_FLAG_WRITE) == 0) {
        return;
    }
    out += "<Property name=\"";
    appendEscaped(out, c.name);
    out += "\" type=\"";
    out += type;
    out += "\" count=\"";
    out += std::to_string(c.valueCount());
    out += "\">";
    if (c.type == FEAT_TYPE_TEXT) {
        for (const std::string& t : c.texts) {
            // Decided for each value, so one property can hold plain and hex values side by side;
            // the encoding attribute tells them apart.
            if (fitsXml(t)) {
                out += "<Value>";
                appendEscaped(out, t);
            } else {
                out += "<Value encoding=\"hex\">";
                appendHex(out, t);
            }
            out += "</Value>";
        }
    } else {
        for (Slot s : c.values) {
            out += "<Value>";
            appendNumber(out, c.type, s);
            out += "</Value>";
        }
    }
    out += "</Property>\n";
}

void appendList(std::string& out, const Store& store, const List& l, const std::string& name, int depth) {
    out += "<PropList name=\"";
    appendEscaped(out, name);
    out += "\">\n";
    for (const std::unique_ptr<Component>& c : l.entries) {
        // Empty places in the entry list are passed over.
        if (!c) {
            continue;
        }
        if (c->kind == Kind::Property) {
            // The top list has depth 0, so at most kImportMaxDepth lists stand inside one another.
            // With a limit of 3, depths 0, 1 and 2 are written and a list entry found at depth 2
            // is left out.
            appendProperty(out, *c);
        } else if (c->kind == Kind::ListEntry && depth < kImportMaxDepth - 1) {
            // An entry holds a reference, not the list itself; when the store finds no list for
            // it, nothing is written.
            if (const List* below = store.list(c->list)) {
                appendList(out, store, *below, below->name, depth + 1);
            }
        }
    }
    out += "</PropList>\n";
}

}  // namespace

// A null name becomes an empty one. For the file form the name is final here, extension included,
// so later calls use it as the path without change.
StoredPlace placeFor(const char* name, int32_t flags, int32_t scope) {
    StoredPlace place;
    place.name = name != nullptr ? name : "";
    place.machineScope = scope == 0;
    // Bit 0 is tested first and wins when both are set: 0x4001 means the registry.
    if (flags & 0x1) {
        place.form = StoredPlace::Form::Registry;
    } else if (flags & 0x4000) {
        place.form = StoredPlace::Form::NamedData;
    } else {
        place.form = StoredPlace::Form::File;
        place.name = withXmlExtension(place.name);
    }
    return place;
}

// Counts the non-empty pieces between dots in the last part of the path; two or more mean it has
// an extension. "dir.d/cam" has one piece, "cam", and becomes "dir.d/cam.xml", while "cam.v2" has
// two and stays. ".cam" has one and becomes ".cam.xml".
std::string withXmlExtension(const std::string& name) {
    const size_t last = name.find_last_not_of("/\\");
    // The name is empty or consists of separators alone, so there is no part to extend.
    if (last == std::string::npos) {
        return name;
    }
    const size_t separator = name.find_last_of("/\\", last);
    const size_t first = separator == std::string::npos ? 0 : separator + 1;
    int pieces = 0;
    bool inPiece = false;
    for (size_t i = first; i <= last; ++i) {
        // A dot only ends a piece, so repeated dots add none: "a..b" has two pieces.
        if (name[i] == '.') {
            inPiece = false;
        } else if (!inPiece) {
            inPiece = true;
            ++pieces;
        }
    }
    return pieces < 2 ? name + ".xml" : name;
}

int32_t readStored(const StoredPlace& place, std::string& document) {
    switch (place.form) {
        case StoredPlace::Form::Registry:
            return readRegistryBlock(hive(place), kSettingsRoot + place.name, kDocumentValue, "setting", place.name,
                                     document);
        case StoredPlace::Form::NamedData:
            return readNamedData(place.name, document);
        case StoredPlace::Form::File:
            return readFile(place.name, document);
    }
    // Reached only when form holds none of the three enumerators, since each case returns.
    return notFound("setting", place.name);
}

int32_t writeStored(const StoredPlace& place, const std::string& document) {
    switch (place.form) {
        case StoredPlace::Form::Registry:
            return writeRegistryBlock(hive(place), kSettingsRoot + place.name, kDocumentValue, "setting", place.name,
                                      document.data(), document.size());
        case StoredPlace::Form::NamedData:
            return writeNamedData(place.name, document.data(), static_cast<int64_t>(document.size()));
        case StoredPlace::Form::File:
            return writeFile(place.name, document);
    }
    return cantWrite("setting", place.name);
}

int32_t deleteStored(const StoredPlace& place) {
    bool removed = false;
    switch (place.form) {
        case StoredPlace::Form::Registry:
            // Removes the setting's whole key, not just its Document value.
            removed = win32::RegistryKey::remove(hive(place), kSettingsRoot + place.name);
            break;
        case StoredPlace::Form::NamedData:
            removed = win32::RegistryKey::remove(win32::RootKey::currentUser, kNamedDataRoot + place.name);
            break;
        case StoredPlace::Form::File:
            removed = std::remove(place.name.c_str()) == 0;
            break;
    }
    // Any failed removal is reported as not found, whatever its cause.
    return removed ? FEAT_OK : notFound("setting", place.name);
}

int32_t readNamedData(const std::string& name, std::string& data) {
    return readRegistryBlock(win32::RootKey::currentUser, kNamedDataRoot + name, kDataValue, "data", name, data);
}

// The size may be 0, with or without a pointer, and may go up to the limit itself.
int32_t writeNamedData(const std::string& name, const void* data, int64_t size) {
    // The negative test comes first; cast to unsigned, -1 would be a huge number. Null data is
    // refused only when there are bytes to copy.
    if (size < 0 || static_cast<uint64_t>(size) > kImportMaxFileBytes || (size > 0 && data == nullptr)) {
        return fail(FEAT_E_INVALID_INPUT_PARAMETER, "Invalid data block of %lld bytes for '%s'",
                    static_cast<long long>(size), name.c_str());
    }
    return writeRegistryBlock(win32::RootKey::currentUser, kNamedDataRoot + name, kDataValue, "data", name, data,
                              static_cast<size_t>(size));
}

std::string documentOf(const Store& store, const List& list) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    appendList(out, store, list, list.name, 0);
    return out;
}

}  // namespace featstore
