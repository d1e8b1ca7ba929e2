// What a shell command writes to its standard output, for the tests that check against outside tools.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace archive_test {

inline std::string commandOutput(const std::string& command, int* status = nullptr) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        const int rc = pclose(pipe);
        if (status)
            *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    return out;
}

}  // namespace archive_test
