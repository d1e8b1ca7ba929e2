#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The zipped description of a GenICam device: an archive of one entry, stored or deflated. Every length and
// offset is checked against the bytes received before it is used. Reentrant.
namespace gentl {

// Entries larger than this are refused rather than inflated.
constexpr size_t kMaxUnzippedSize = 64u << 20;

// True with the entry's bytes in *content (checked against its CRC-32); false with the reason in *error.
bool unzipSingleEntry(const uint8_t* data, size_t size, std::string* content, std::string* error);

}  // namespace gentl
