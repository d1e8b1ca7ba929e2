// The version texts of a camera's records: any bytes through the number reader and the version parser.
// The first byte picks the number base and the separators; the rest is the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Library.h"
#include "foundation/StringHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool hexadecimal = (data[0] & 1) != 0;
    const std::string separators = (data[0] & 2) != 0 ? std::string(".") : std::string("._-\0", 4);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    int32_t value = 0;
    kz::stringToInt(text, value, hexadecimal);

    kz::VersionInfo version(text, separators);
    kz::VersionInfo again(1, 2, 3, 4);
    again.parse(text, separators);
    // Parts that a token fills agree whatever they started from.
    if (version.major != -1 && version.major != again.major)
        __builtin_trap();
    (void)(version < again);
    return 0;
}
