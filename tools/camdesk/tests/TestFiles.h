#pragma once
// Files as the camdesk tests read them back.
#include <fstream>
#include <sstream>
#include <string>

namespace camdesk_test {

// The whole file's bytes; empty when it cannot be read.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace camdesk_test
