// A zipped description or archive as any bytes: the reader either gives the entry or entries, none larger
// than its limits, or says why not, reading nothing outside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gentl/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string content;
    std::string error;
    const bool unpacked = gentl::unzipSingleEntry(data, size, &content, &error);
    if (!unpacked && error.empty())
        __builtin_trap();
    if (unpacked && content.size() > gentl::kMaxUnzippedSize)
        __builtin_trap();
    std::vector<gentl::ZipEntry> entries;
    error.clear();
    const bool all = gentl::unzipEntries(data, size, &entries, &error);
    if (!all && error.empty())
        __builtin_trap();
    size_t total = 0;
    for (const gentl::ZipEntry& entry : entries)
        total += entry.content.size();
    if ((!all && !entries.empty()) || total > gentl::kMaxUnzippedTotal)
        __builtin_trap();
    return 0;
}
