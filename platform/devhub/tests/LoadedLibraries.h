// Whether a plug-in library is loaded, as the process's memory map shows it.
#pragma once

#include <fstream>
#include <string>

namespace devhub_test {

// True when a library of that file name is mapped into this process.
inline bool isMapped(const std::string& fileName) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.ends_with("/" + fileName))
            return true;
    }
    return false;
}

}  // namespace devhub_test
