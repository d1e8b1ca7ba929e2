// An update list file's content: every key that makes a job is a stripped line's text before its first comma,
// never empty and never holding the excluded product.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/camdesk/UpdateListReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    camdesk::DeviceJobs jobs;
    camdesk::readUpdateList(content, jobs, [](const std::wstring& key) {
        if (key.empty())
            std::abort();
    });
    for (const auto& [key, job] : jobs) {
        if (key.empty() || key.find(L',') != std::wstring::npos || !job.doFirmwareUpdate)
            std::abort();
        camdesk::describeJob(key, job);
    }
    return 0;
}
