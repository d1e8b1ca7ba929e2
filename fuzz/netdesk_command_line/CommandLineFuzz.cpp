// Argument vectors for netdesk's option scan: the input split at zero bytes, each piece one argument.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/netdesk/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks whether the data folder is set.
    const bool withDataDirectory = (data[0] & 1) != 0;
    std::vector<std::wstring> arguments(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<wchar_t>(data[i]);
    }
    const std::optional<std::wstring> dataDirectory =
        withDataDirectory ? std::optional<std::wstring>(L"/data/") : std::nullopt;
    netdesk::scanCommandLine(arguments, dataDirectory);
    return 0;
}
