// A PCI hardware ID of any text: each field is its hexadecimal digits, the "any" value when the key is
// missing or ends the text, or the family's refusal; never a read past the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "producer_pcie/PciEnumeration.h"
#include "producer_pcie/ProducerExceptions.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void check(const std::string& text, const char* key, size_t digits) {
    const size_t at = text.find(key);
    const size_t begin = at == std::string::npos ? at : at + std::string(key).size();
    bool refused = false;
    uint32_t value = 0;
    try {
        value = kz::hardwareIdField(text, key, digits);
    } catch (const kz::ETLInvalidParameter&) {
        refused = true;
    }
    if (at == std::string::npos || begin >= text.size()) {
        if (refused || value != kz::pciAnyId)
            __builtin_trap();
        return;
    }
    if (refused != (hexValue(text[begin]) < 0))
        __builtin_trap();
    if (refused)
        return;
    uint64_t expected = 0;
    for (size_t i = begin; i < text.size() && i < begin + digits && hexValue(text[i]) >= 0; ++i)
        expected = expected << 4 | static_cast<uint64_t>(hexValue(text[i]));
    if (value != expected)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    check(text, "VEN_", 4);
    check(text, "DEV_", 4);
    check(text, "SUBSYS_", 8);
    check(text, "REV_", 2);
    return 0;
}
