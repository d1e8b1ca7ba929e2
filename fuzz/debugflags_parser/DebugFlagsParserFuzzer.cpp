// Feeds every input to both readers of the logging configuration: the debug-flags file and the
// log-file list.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "foundation/DebugFileParser.h"
#include "foundation/LogFileListParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CDebugFileParser flags("kzWriter");
    if (flags.create()) {
        flags.parse(reinterpret_cast<const char*>(data), size, true);
    }
    if (size > 0) {
        std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (stream) {
            CLogFileListParser list;
            list.parseFile(stream);
            std::fclose(stream);
        }
    }
    return 0;
}
