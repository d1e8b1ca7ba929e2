// camdesk's reader of log-output configurations: every input fails cleanly or gives sections that a save
// and a load give back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/camdesk/LogConfigurationFile.h"

namespace {

std::vector<LogWriterEntry> load(const std::string& text, bool& parsed) {
    LogConfigurationFileParser parser;
    parsed = parser.create() && parser.parse(text.data(), text.size(), true);
    return parser.entries();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0) {
        std::FILE* stream = fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
        if (stream) {
            LogConfigurationFileParser parser;
            parseLogConfigurationFile(stream, parser);
            std::fclose(stream);
        }
    }
    bool parsed = false;
    std::vector<LogWriterEntry> entries =
        load(std::string(reinterpret_cast<const char*>(data), size), parsed);
    if (!parsed)
        return 0;
    // An empty stylesheet is not saved: the saved document's own default stands for it.
    for (LogWriterEntry& entry : entries) {
        if (entry.stylesheet.empty())
            entry.stylesheet = kDefaultLogStylesheet;
    }
    bool reloaded = false;
    if (load(logConfigurationText(entries), reloaded) != entries || !reloaded)
        std::abort();
    return 0;
}
