// Arguments separated by zero bytes, each byte widened (and pairs of bytes above 0x7f made into wide
// characters, so that surrogates and values beyond Unicode reach the UTF-8 conversion).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/camdesk/CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::wstring> arguments(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            arguments.emplace_back();
        } else if (data[i] > 0x7f && i + 1 < size) {
            arguments.back() += static_cast<wchar_t>((data[i] << 16) | (data[i + 1] << 8));
            ++i;
        } else {
            arguments.back() += static_cast<wchar_t>(data[i]);
        }
    }
    const camdesk::CommandLine parsed =
        camdesk::parseCommandLine(arguments, [](const std::wstring& path, camdesk::CommandLine& commandLine) {
            commandLine.deviceJobs[path].serialTokens.push_back(camdesk::toUtf8(path));
        });
    camdesk::isHiddenRun(arguments);
    for (const auto& [key, job] : parsed.deviceJobs) {
        const std::string narrow = camdesk::toUtf8(key);
        camdesk::describeJob(key, job);
        for (const std::string& mask : parsed.ipv4Masks)
            camdesk::productMatchesKey(mask, narrow);
    }
    return 0;
}
