#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The embedded GenICam descriptions of the producer's own modules, one list per port type, each file
// reachable at a 64-bit port address. Built on first use under the process lock, only read afterwards,
// deleted by GCCloseLib.
namespace kz {

constexpr uint32_t portTypeCount = 5;
constexpr uint64_t descriptionBaseAddress = 0x100000000ULL;
constexpr uint64_t descriptionFileStride = 0x01000000ULL;
constexpr uint64_t descriptionOffsetMask = 0xFFFFFF;

// One description file of a port.
struct DescriptionEntry {
    uint32_t scheme = 0;  // 0: local
    uint64_t address = 0;
    uint64_t size = 0;
    std::string fileName;  // empty for the embedded descriptions
    std::string url;
    std::string sha1;  // 20 bytes when present
    uint32_t fileVersionPresent = 0;
    uint32_t fileVersion[3] = {};
    uint32_t schemaVersionPresent = 0;
    uint32_t schemaVersion[2] = {};
    const char* text = nullptr;
};

class DescriptionTable {
public:
    DescriptionTable();
    const std::vector<DescriptionEntry>& entries(uint32_t portType) const { return entries_[portType]; }

private:
    void add(uint32_t portType, const char* fileName, const uint32_t (&fileVersion)[3], const char* text);

    std::vector<DescriptionEntry> entries_[portTypeCount];
    std::string interfaceText_;  // the interface description, joined from its two pieces
};

// The table, built now when it does not exist; the caller holds the process lock.
const DescriptionTable& descriptionTable();
void deleteDescriptionTable();

// The five texts (the interface one in two pieces).
extern const char* const systemDescriptionText;
extern const char* const interfaceDescriptionTextStart;
extern const char* const interfaceDescriptionTextEnd;
extern const char* const deviceDescriptionText;
extern const char* const dataStreamDescriptionText;
extern const char* const bufferDescriptionText;

}  // namespace kz
