#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Zip archives of stored or deflated entries: the zipped description of a GenICam device (one entry), and
// archives whose every entry is wanted. Every length and offset is checked against the bytes received
// before it is used. Reentrant.
namespace gentl {

// Entries larger than this, or together larger than the total, are refused rather than inflated.
constexpr size_t kMaxUnzippedSize = 64u << 20;
constexpr size_t kMaxUnzippedTotal = 256u << 20;

struct ZipEntry {
    std::string name;  // as the archive stores it
    std::string content;
};

// True with the entry's bytes in *content (checked against its CRC-32); false with the reason in *error.
bool unzipSingleEntry(const uint8_t* data, size_t size, std::string* content, std::string* error);

// True with every entry in directory order, each checked against its CRC-32; false (and none) with the
// reason in *error.
bool unzipEntries(const uint8_t* data, size_t size, std::vector<ZipEntry>* entries, std::string* error);

}  // namespace gentl
