#pragma once
// Reader of the store's list files: one <PropList> element, nested <PropList> and <Property> elements.
//
//   <PropList name="phantomcam" flags="0x3" doc="...">
//     <Property name="DeviceCount" type="int" flags="0x7" count="1" format="%d" doc="...">
//       <Value>2</Value>            one per value, in index order; encoding="hex" for text in hex digits
//       <Min>0</Min> <Max>16</Max> <Step>1</Step>
//       <Dict text="Off" value="0"/>
//     </Property>
//   </PropList>
//
// Types: "int", "int64", "double", "string". Everything is checked here, so that building the lists from
// the result can only fail for reasons of the store (no list number, no position).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/featstore/ValueText.h"

namespace featstore {

struct ImportList;

struct ImportProperty {
    std::string name;
    int32_t type = 0;
    int32_t flags = 0;
    int64_t count = 1;
    std::string format;
    std::string doc;
    std::vector<Slot> values;         // numeric types
    std::vector<std::string> texts;   // text type
    std::optional<Slot> limits[3];    // maximum, minimum, step (value indexes -1, -2, -3)
    std::vector<std::pair<std::string, Slot>> dictionary;
};

struct ImportEntry {
    std::unique_ptr<ImportList> list;
    std::unique_ptr<ImportProperty> property;
};

struct ImportList {
    std::string name;
    int32_t flags = 0x3;
    std::string doc;
    std::vector<ImportEntry> entries;
};

// Limits that keep a hostile file from exhausting the process.
constexpr size_t kImportMaxFileBytes = 16u << 20;
constexpr int kImportMaxDepth = 32;
constexpr size_t kImportMaxComponents = 100000;
constexpr int64_t kImportMaxValueCount = 65536;

// Parses a whole document. On failure returns false and sets error to "line N: what". A settings document
// (Persist.h) may also hold a setting-hierarchy table, which is passed over, and text values in hex.
bool parseImport(const char* data, size_t size, ImportList& out, std::string& error, bool settingsDocument = false);

}  // namespace featstore
