#pragma once
// The benchmarks' --avx2-only switch: turns the kit's AVX-512 paths off, for the figures of a processor
// without them, and takes the flag out of the arguments before the benchmark library reads them.

#include <cstring>

#include "platform/ipp/ippTestSeam.h"

namespace kz::bench {

inline void takeAvx2OnlyFlag(int& argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--avx2-only") != 0)
            continue;
        ipp_seam::setAvx512Paths(false);
        for (int j = i; j + 1 < argc; ++j)
            argv[j] = argv[j + 1];
        --argc;
        return;
    }
}

}  // namespace kz::bench
