// A zipped description as any bytes: the reader either gives the entry, no larger than its limit, or says
// why not, reading nothing outside the bytes it was given.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gentl/ZipReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string content;
    std::string error;
    const bool unpacked = gentl::unzipSingleEntry(data, size, &content, &error);
    if (!unpacked && error.empty())
        __builtin_trap();
    if (unpacked && content.size() > gentl::kMaxUnzippedSize)
        __builtin_trap();
    return 0;
}
