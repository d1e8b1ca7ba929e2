// Feeds every input to the setting-hierarchy reader as one whole document.
#include <cstddef>
#include <cstdint>

#include "foundation/LogMsgWriter.h"
#include "foundation/SettingHierarchyXMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static LogMsgWriter log("kzHierarchyFuzz", "kzDebugFlags.kzd");
    kz::SettingHierarchyXMLParser parser(log);
    if (parser.create()) {
        parser.parse(reinterpret_cast<const char*>(data), size, true);
    }
    return 0;
}
