/*
 * Checks the built module file at KZ_CTI_FILE from outside. Two tests run nm and readelf on it and
 * search the captured text for its exports, its soname and the name featstore; the third loads it
 * through CLibrary and compares the version with the build's KZ_CTI_VERSION. They share the path
 * and run(), and need no order among themselves.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Library.h"
#include "KzTestPaths.h"

namespace {

const std::string kCti = KZ_CTI_FILE;

// Yields the command's standard output, or an empty string if the pipe cannot be opened. The exit
// status is dropped, so callers judge by the text; their 2>&1 puts tool errors into it.
std::string run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
        output += line;
    pclose(pipe);
    return output;
}

TEST(CtiModule, ShowsNoInternalSymbol) {
    const std::string symbols = run("nm -D --defined-only '" + kCti + "' 2>&1");
    // Only GenTL exports may be seen: names of the standard's families and the maker's extensions.
    const std::regex exportName("(GC|TL|IF|Dev|DS|Event|TLIKZ_)[A-Za-z]+");
    std::istringstream lines(symbols);
    std::string line;
    while (std::getline(lines, line)) {
        ASSERT_NE(line.find(' '), std::string::npos) << "not a symbol line: " << line;
        // The name is what follows the last space: "0000000000001a20 T GCInitLib" gives
        // "GCInitLib".
        const std::string name = line.substr(line.rfind(' ') + 1);
        EXPECT_TRUE(std::regex_match(name, exportName)) << line;
        EXPECT_EQ(name.find("_Z"), std::string::npos) << line;
    }
}

TEST(CtiModule, ItsSonameIsItsFileNameAndItNeedsNoPropertyStore) {
    const std::string dynamic = run("readelf -d '" + kCti + "' 2>&1");
    EXPECT_NE(dynamic.find("Library soname: [streamgate.PCIe.cti]"), std::string::npos) << dynamic;
    EXPECT_EQ(dynamic.find("featstore"), std::string::npos) << dynamic;
}

TEST(CtiModule, CarriesItsFileVersion) {
    kz::CLibrary cti(kCti, false);
    ASSERT_TRUE(cti.isLoaded());
    std::string version;
    EXPECT_EQ(cti.versionString(version, "."), KZ_CTI_VERSION);
    EXPECT_EQ(cti.path(), kCti);
}

}  // namespace
