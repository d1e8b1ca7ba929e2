#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/tests/TempDirectory.h"
#include "producer_pcie/PathHelpers.h"
#include "producer_pcie/SystemErrorText.h"

namespace {

TEST(PathHelpers, DirectoriesAndPaths) {
    struct Case {
        std::string directory, file, normalized, path;
    } const cases[] = {
        {"/data", "f.txt", "/data/", "/data/f.txt"},
        {"/data/", "f.txt", "/data/", "/data/f.txt"},
        {"", "f.txt", "", "f.txt"},
        {"/x/", "", "/x/", "/x/"},
        // '\' is a file-name character here: it neither closes the directory nor is turned into '/'.
        {"/data\\", "f.txt", "/data\\/", "/data\\/f.txt"},
        {"C:\\x\\", "f", "C:\\x\\/", "C:\\x\\/f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        EXPECT_EQ(kz::normalizedDirectory(c.directory), c.normalized);
        EXPECT_EQ(kz::makePath(c.directory, c.file), c.path);
    }
}

TEST(PathHelpers, BackslashHelpersInTheirLinuxForm) {
    std::string path = "a\\b/c";
    kz::toBackslashes(path);
    EXPECT_EQ(path, "a\\b/c");
    struct Case {
        // Only a trailing '/' counts as closed, so "x\" still gets one, and an empty path stays
        // empty instead of becoming the root.
        std::string before, after;
    } const cases[] = {{"", ""}, {"/", "/"}, {"/usr", "/usr/"}, {"/usr/", "/usr/"}, {"x\\", "x\\/"}};
    for (const Case& c : cases) {
        std::string p = c.before;
        kz::appendBackslash(p);
        EXPECT_EQ(p, c.after) << c.before;
    }
}

TEST(PathHelpers, LibraryFileNames) {
    // The suffix test is case-sensitive and looks only at the end: "abc.SO" and "x.so.1" both get
    // another ".so", and "so" lacks the dot.
    struct Case {
        std::string name, file;
    } const cases[] = {
        {"abc", "abc.so"}, {"abc.so", "abc.so"}, {"abc.SO", "abc.SO.so"}, {"ab", "ab.so"},
        {"abc", "abc.so"}, {".so", ".so"},       {"so", "so.so"},         {"x.so.1", "x.so.1.so"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kz::libraryFileName(c.name), c.file) << c.name;
    EXPECT_EQ(kz::libraryPath("/lib", "m"), "/lib/m.so");
    EXPECT_EQ(kz::libraryPath("", "m.so"), "m.so");
}

// A directory query as the system's: the folder and its length, or the size it needs.
template <const char* directory>
unsigned queryOf(char* buffer, unsigned size) {
    const unsigned length = static_cast<unsigned>(std::strlen(directory));
    // The terminator needs room too: "/opt/lib" has 8 characters, so a size of 8 returns 9 and
    // writes nothing, while 9 copies the text and returns 8.
    if (size <= length)
        return length + 1;
    std::memcpy(buffer, directory, length + 1);
    return length;
}

// Named arrays, because a string literal cannot be a template argument.
constexpr char kOpenFolder[] = "/opt/lib";
constexpr char kClosedFolder[] = "/opt/lib/";

// A result of 0 means failure, and the buffer is left untouched.
unsigned failingQuery(char*, unsigned) {
    return 0;
}

TEST(PathHelpers, DirectoryWithBackslashClosesTheQueriedFolder) {
    EXPECT_EQ(kz::directoryWithBackslash(queryOf<kOpenFolder>), "/opt/lib/");
    EXPECT_EQ(kz::directoryWithBackslash(queryOf<kClosedFolder>), "/opt/lib/");
    EXPECT_EQ(kz::directoryWithBackslash(failingQuery), "");
}

TEST(CreateDirectory, CreatesOneLevelAndAcceptsAnExistingDirectory) {
    TempDirectory temp;
    const std::string dir = temp.path() + "/new";
    EXPECT_TRUE(kz::createDirectory(dir));
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_TRUE(kz::createDirectory(dir));
    EXPECT_TRUE(kz::createDirectory(temp.path()));
}

TEST(CreateDirectory, FailsWithAMissingParentAndTellsWhy) {
    TempDirectory temp;
    // Only the last level is created, so the absent "missing" makes the call fail with ENOENT.
    EXPECT_FALSE(kz::createDirectory(temp.path() + "/missing/child"));
    std::string text;
    EXPECT_EQ(kz::lastSystemErrorText(&text), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(text, "No such file or directory");
}

TEST(CreateDirectory, AFileInTheWayIsNoDirectory) {
    TempDirectory temp;
    const std::string file = temp.path() + "/plain";
    // The temporary stream closes at the end of this statement, so the file exists before
    // createDirectory meets it.
    std::ofstream(file) << "x";
    EXPECT_FALSE(kz::createDirectory(file));
    std::string text;
    // An existing path is a success only for a directory; a plain file gives ENOTDIR.
    EXPECT_EQ(kz::lastSystemErrorText(&text), static_cast<uint32_t>(ENOTDIR));
    EXPECT_EQ(text, "Not a directory");
}

}  // namespace
