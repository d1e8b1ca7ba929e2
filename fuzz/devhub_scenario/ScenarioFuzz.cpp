// Feeds arbitrary bytes to the scenario parser and, as text, to the parser of the faults variable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/devhub/ClientSeams.h"
#include "platform/devhub/devicesim/Scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    devicesim::Scenario scenario;
    std::string error;
    if (!devicesim::parseScenario(text, size, scenario, error) && error.rfind("line ", 0) != 0)
        __builtin_trap();  // every failure names its line
    std::vector<kz::devhub::InjectedFault> faults;
    if (kz::devhub::parseFaults(std::string(text, size), faults, error)) {
        for (const auto& fault : faults) {
            if (fault.countdown < 1 || fault.code == 0)
                __builtin_trap();
        }
    }
    return 0;
}
