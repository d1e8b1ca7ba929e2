// The human-edited interface-ignore file: any bytes through its reader, which must keep every entry and
// every rejected line within one line of the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "producer_pcie/SystemModule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kz::IgnoreMap entries;
    std::vector<std::string> invalid;
    kz::parseIgnoredInterfacesText(text, entries, invalid);
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n' ? 1 : 0;
    if (entries.size() + invalid.size() > lines)
        __builtin_trap();
    for (const auto& [key, value] : entries) {
        if (key.empty() || value.empty() || key.find('\n') != std::string::npos ||
            value.find('\n') != std::string::npos || key.back() == ' ' || value.back() == ' ' ||
            key.find('=') != std::string::npos || value.find('=') != std::string::npos)
            __builtin_trap();
    }
    for (const std::string& line : invalid) {
        if (line.empty() || line.find('\n') != std::string::npos || line.size() > size)
            __builtin_trap();
    }
    return 0;
}
