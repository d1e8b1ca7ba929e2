// Any file content gives a table of at most 28 well-formed commands followed by an entry of kind 0.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "firmware/core/GenTLCommands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The process id in the name keeps parallel fuzzing processes from overwriting each other's
    // file.
    static const std::string path = "/tmp/kzfw-commands-fuzz-" + std::to_string(::getpid()) + ".txt";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    // Closing flushes the buffered bytes, which must be in the file before the table is built from
    // it.
    std::fclose(file);
    const GenTLCommand* table = GenTLCommands_Create(path.c_str());
    if (!table) std::abort();
    std::size_t n = 0;
    while (table[n].kind != 0) {
        if (table[n].kind != kGenTLCommandRead && table[n].kind != kGenTLCommandWrite) std::abort();
        if (table[n].kind == kGenTLCommandRead && table[n].value != 0) std::abort();
        // A full table passes: after 28 commands the loop still reads entry 28, which must have
        // kind 0.
        if (++n > kGenTLCommandCapacity) std::abort();
    }
    return 0;
}
