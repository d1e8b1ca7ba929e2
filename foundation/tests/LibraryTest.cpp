/*
 * Loads small libraries built for the tests and checks name handling, symbol lookup and version
 * reading, then tests the version type by itself. A library that can't be loaded and one without a
 * version both give version parts of -1. How that reads as text depends on the function:
 * libraryVersionString says "unknown", while versionString writes out the -1 values.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/Library.h"
#include "platform/win32/Faults.h"
#include "KzTestPaths.h"

namespace {

const std::string kDir = KZ_TEST_LIBRARY_DIR;

// The extension is compared with regard to case, so "X.SO" gets a second one. With false the name
// stays as given. The checks don't depend on whether such a library can be loaded.
TEST(CLibrary, ExtensionIsAppendedUnlessPresentWithTheSameCase) {
    EXPECT_EQ(kz::CLibrary("abc", true).name(), "abc.so");
    EXPECT_EQ(kz::CLibrary("x.so", true).name(), "x.so");
    EXPECT_EQ(kz::CLibrary("X.SO", true).name(), "X.SO.so");
    EXPECT_EQ(kz::CLibrary("abc", false).name(), "abc");
}

TEST(CLibrary, StampedLibraryHasItsVersion) {
    kz::CLibrary lib(kDir + "/kztestversioned", true);
    ASSERT_TRUE(lib.isLoaded());
    using Answer = int (*)();
    auto answer = reinterpret_cast<Answer>(lib.resolve("kzTestLibraryAnswer"));
    // Must stop the test here, as the next line calls through the pointer.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(lib.resolve("noSuchSymbol"), nullptr);
    const kz::VersionInfo& v = lib.version();
    EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
                  std::to_string(v.revision),
              KZ_TEST_LIBRARY_VERSION);
    EXPECT_EQ(kz::libraryVersionString(kDir + "/kztestversioned"), KZ_TEST_LIBRARY_VERSION);
}

// A missing version is no load failure: the library counts as loaded and its version parts read
// -1.
TEST(CLibrary, LibraryWithoutVersionReadsAsUnknown) {
    kz::CLibrary lib(kDir + "/kztestplain.so", false);
    ASSERT_TRUE(lib.isLoaded());
    EXPECT_EQ(lib.version().major, -1);
    EXPECT_EQ(lib.version().revision, -1);
    EXPECT_EQ(kz::libraryVersionString(kDir + "/kztestplain"), "unknown");
}

// An object whose load failed can still be asked: resolve gives null and the version parts read
// -1.
TEST(CLibrary, MissingLibraryIsNotLoadedAndUnknown) {
    kz::CLibrary lib("kz-no-such-library", true);
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_EQ(lib.resolve("kzTestLibraryAnswer"), nullptr);
    EXPECT_EQ(lib.version().major, -1);
    EXPECT_EQ(kz::libraryVersionString("kz-no-such-library"), "unknown");
}

TEST(CLibrary, FailedLoadIsNotLoaded) {
    // Has to come before the constructor, which does the loading. The file itself exists, so
    // without the forced failure the load would succeed.
    win32::failCall(win32::Fault::loadLibrary);
    kz::CLibrary lib(kDir + "/kztestversioned", true);
    EXPECT_FALSE(lib.isLoaded());
    EXPECT_EQ(lib.version().major, -1);
}

TEST(CLibrary, FoundInTheProgramFolderByNameAlone) {
    kz::CLibrary lib("kztestversioned", true);  // not on the loader's path; beside the test program
    EXPECT_TRUE(lib.isLoaded());
}

TEST(VersionInfo, SetKeepsPartsPassedAsKeep) {
    kz::VersionInfo v;
    v.set(1, 2, 3, 4);
    v.set(kz::VersionInfo::keep, 5, kz::VersionInfo::keep, kz::VersionInfo::keep);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 5);
    EXPECT_EQ(v.build, 3);
    EXPECT_EQ(v.revision, 4);
}

}  // namespace

namespace {

TEST(VersionInfo, ParsedFromText) {
    struct Case {
        std::string text, separators;
        kz::VersionInfo version;
    } const cases[] = {
        {"1.2.3.4", ".", {1, 2, 3, 4}},     {"1.2", ".", {1, 2, -1, -1}},    {"1..2", ".", {1, 2, -1, -1}},
        {"5.6.7.8.9", ".", {5, 6, 7, 8}},   {"", ".", {}},                   {"2_0-1", "_-", {2, 0, 1, -1}},
        {"a.b", ".", {0, 0, -1, -1}},       {"1.2.3.4", ",", {1, -1, -1, -1}}, {"v1.2", ".", {0, 2, -1, -1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kz::VersionInfo(c.text, c.separators), c.version) << c.text;
    }
}

TEST(VersionInfo, ParseKeepsPartsWithoutAToken) {
    kz::VersionInfo v(9, 9, 9, 9);
    v.parse("3.4", ".");
    EXPECT_EQ(v, kz::VersionInfo(3, 4, 9, 9));
}

// Parts compare as numbers, so 1.2 comes before 1.10, which a text comparison would reverse. They
// are signed as well, so an unknown part of -1 sorts before 0.
TEST(VersionInfo, OrderIsSignedPartByPart) {
    EXPECT_LT(kz::VersionInfo(1, 2, 3, 4), kz::VersionInfo(1, 10, 0, 0));
    EXPECT_LT(kz::VersionInfo(-1, 0, 0, 0), kz::VersionInfo(0, 0, 0, 0));
    EXPECT_LT(kz::VersionInfo(1, 2, 3, 4), kz::VersionInfo(1, 2, 3, 5));
    EXPECT_FALSE(kz::VersionInfo(2, 0, 0, 0) < kz::VersionInfo(2, 0, 0, 0));
    EXPECT_EQ(kz::VersionInfo(2, 0, 0, 0), kz::VersionInfo(2, 0, 0, 0));
    EXPECT_FALSE(kz::VersionInfo(2, 0, 0, 1) == kz::VersionInfo(2, 0, 0, 0));
    EXPECT_FALSE(kz::VersionInfo(1, 10, 0, 0) < kz::VersionInfo(1, 2, 3, 4));
}

TEST(CLibrary, VersionStringAndPath) {
    kz::CLibrary versioned(kDir + "/kztestversioned", true);
    ASSERT_TRUE(versioned.isLoaded());
    std::string text = "old";
    // The old content is replaced, not appended to, and the result is the caller's own string.
    EXPECT_EQ(&versioned.versionString(text, "."), &text);
    EXPECT_EQ(text, KZ_TEST_LIBRARY_VERSION);
    EXPECT_EQ(versioned.path(), kDir + "/kztestversioned.so");

    kz::CLibrary plain(kDir + "/kztestplain", true);
    ASSERT_TRUE(plain.isLoaded());
    EXPECT_EQ(plain.versionString(text, "."), "-1.-1.-1.-1");
    // Here the separator is inserted whole between the parts, unlike in parsing, where its
    // characters count singly.
    EXPECT_EQ(plain.versionString(text, ", "), "-1, -1, -1, -1");
    EXPECT_EQ(plain.path(), kDir + "/kztestplain.so");

    kz::CLibrary missing("kz-no-such-library", true);
    EXPECT_EQ(missing.path(), "");
    EXPECT_EQ(missing.versionString(text, "."), "-1.-1.-1.-1");
}

}  // namespace
