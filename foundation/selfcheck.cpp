// Self-check of the foundation layer: where the suite keeps its files, and what this machine offers.
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/Directories.h"
#include "foundation/Library.h"
#include "foundation/OsHelpers.h"
#include "foundation/Version.h"

namespace {

constexpr size_t kPathSize = 1024;

// The getter returns 0 when it has no directory, and the size it needs when the buffer is too
// short. A result of exactly 1024 therefore still means a complete path, while 1025 means nothing
// usable was written; both failures print as not found.
void printDirectory(const char* label, int (*get)(char*, size_t)) {
    char buffer[kPathSize];
    const int result = get(buffer, sizeof buffer);
    if (result == 0 || static_cast<size_t>(result) > sizeof buffer) {
        std::printf("%-22s (not found)\n", label);
    } else {
        std::printf("%-22s %s\n", label, buffer);
    }
}

}  // namespace

int main() {
    std::printf("kz suite %s\n", kz::suiteVersion());
    printDirectory("data directory:", &kz::getDataDirectory);
    printDirectory("log directory:", &kz::getLogDirectory);
    std::printf("%-22s %s (%s)\n", "features file:", kz::getFeaturesFilePath("").c_str(),
                kz::featuresFileExists() ? "present" : "absent");
    std::vector<std::string> install;
    // The call replaces the vector's content, and an empty result simply prints no line.
    kz::getInstallDirectories(install);
    for (const std::string& dir : install)
        std::printf("%-22s %s\n", "install directory:", dir.c_str());
    std::printf("%-22s %d logical, %d cores\n", "processors:", kz::getLogicalProcessorCount(),
                kz::getPhysicalProcessorCount());
    std::printf("%-22s %s\n", "platform layer:", kz::libraryVersionString("libplatform_win32").c_str());
    // Missing directories or an absent features file are only reported; the exit code stays 0.
    return 0;
}
