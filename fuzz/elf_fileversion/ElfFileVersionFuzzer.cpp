/*
 * Runs the file version reader on arbitrary bytes, ignoring its answer.
 */
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/win32/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    win32::readFileVersion(std::span<const uint8_t>(data, size));
    return 0;
}
