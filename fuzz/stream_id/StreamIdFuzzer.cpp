// A consumer's stream ID: any text gives an index or the family's refusal, and the index is the number
// that starts the last '_'-separated piece, saturated at 32 bits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/ProducerExceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string id(reinterpret_cast<const char*>(data), size);
    uint32_t index = 0;
    try {
        index = kz::streamIndexOfID(id);
    } catch (const kz::ETLInvalidParameter& refusal) {
        if (refusal.getErrorString().find("is not a valid stream identifier") == std::string::npos)
            __builtin_trap();
        return 0;
    }
    const size_t end = id.find_last_not_of('_');
    if (end == std::string::npos)
        __builtin_trap();
    const size_t begin = id.rfind('_', end) == std::string::npos ? 0 : id.rfind('_', end) + 1;
    uint64_t expected = 0;
    for (size_t i = begin; i <= end && id[i] >= '0' && id[i] <= '9' && expected <= 0xFFFFFFFFull; ++i)
        expected = expected * 10 + static_cast<uint64_t>(id[i] - '0');
    if (expected > 0xFFFFFFFFull)
        expected = 0xFFFFFFFFull;
    if (index != expected || id[begin] < '0' || id[begin] > '9')
        __builtin_trap();
    return 0;
}
