#pragma once
// Stored settings: where a stored list lives, its document, and the named data blocks.
//
// A stored list is an XML document in the vocabulary of the list files (XmlImport.h): the saved list as
// the top <PropList>, every writable property with its values, every list below it as a nested
// <PropList>. Text values that XML cannot carry (binary blocks, control characters, bytes that are not
// UTF-8) are written as hex digits with encoding="hex". Pointers and methods are not stored.
//
// Places, chosen by the storage flags:
//   bit 0 set       the registry: "SOFTWARE\HOLVENT\Settings\<name>", value "Document"; scope 0 the
//                   machine's hive, any other the user's.
//   bit 14 (0x4000) the named data block <name>.
//   neither         the file <name>, with ".xml" appended when its last part has no extension.
// Named data blocks live in the user's hive below "SOFTWARE\HOLVENT\NamedData\".

#include <cstdint>
#include <string>

namespace featstore {

class Store;
struct List;

struct StoredPlace {
    enum class Form { Registry, NamedData, File } form = Form::File;
    bool machineScope = false;
    std::string name;  // setting name, or the file's path
};

StoredPlace placeFor(const char* name, int32_t flags, int32_t scope);

// The file a setting of this name is stored in: ".xml" appended when the last part of the path has no dot
// between non-empty pieces.
std::string withXmlExtension(const std::string& name);

// Each returns FEAT_OK or a store error code with the calling thread's last error set.
int32_t readStored(const StoredPlace& place, std::string& document);
int32_t writeStored(const StoredPlace& place, const std::string& document);
int32_t deleteStored(const StoredPlace& place);

int32_t readNamedData(const std::string& name, std::string& data);
int32_t writeNamedData(const std::string& name, const void* data, int64_t size);

// The document of a list; expects the tree lock to be held.
std::string documentOf(const Store& store, const List& list);

}  // namespace featstore
