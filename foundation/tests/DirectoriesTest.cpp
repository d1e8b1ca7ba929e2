/*
 * Checks where the suite looks for its data, log, features and install directories, and what the
 * functions return when a buffer is short. Each test gets a temporary registry tree and starts
 * without the suite's variables, then sets just the sources it needs. callSized runs the functions
 * that fill a buffer and watches for writes past the stated size. The expected values thereby also
 * fix the precedence between environment, argument and registry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Directories.h"
#include "foundation/OsHelpers.h"
#include "platform/win32/Registry.h"
#include "platform/win32/tests/TempDirectory.h"

namespace {

const char* kShellFolders = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
const std::string kBelow = "/HOLVENT/kzKESTO acquire";

// Environment and registry of one test: a registry tree of its own, the suite's variables unset.
class Directories : public ::testing::Test {
protected:
    // KZ_REGISTRY_ROOT sends registry access into the temporary directory, so the user's own
    // registry tree is not involved. The suite's variables are unset here and not in TearDown,
    // which covers both those inherited from the shell and those left by an earlier test.
    void SetUp() override {
        setenv("KZ_REGISTRY_ROOT", root_.c_str(), 1);
        for (const char* v : {"KZKESTO_ZEVERIV_DATA_DIR", "KZKESTO_ZEVERIV_FEATURES_FILE_DIR",
                              "KZKESTO_ZEVERIV_SOURCE_DIR", "KZKESTO_ZEVERIV_DIR"}) {
            unsetenv(v);
        }
        setenv("KZ_T_PUBLIC", "/home/public", 1);
    }
    void TearDown() override { unsetenv("KZ_REGISTRY_ROOT"); }
    void setCommonDocuments(const win32::RegistryValue& v) {
        ASSERT_TRUE(win32::RegistryKey::create(win32::RootKey::localMachine, kShellFolders)
                        ->setValue("Common Documents", v));
    }
    // The value is stored as expandSz so that references such as %KZ_T_PUBLIC% are expanded when
    // it is read.
    void setCommonDocuments(const std::string& text) {
        ASSERT_TRUE(win32::RegistryKey::create(win32::RootKey::localMachine, kShellFolders)
                        ->setString("Common Documents", text, win32::ValueType::expandSz));
    }

    // root_ refers to the path held by dir_, so dir_ must stay declared first.
    TempDirectory dir_{"kzdir"};
    const std::string& root_ = dir_.path();
};

// Calls f with a buffer of size bytes inside a larger one and checks that nothing beyond size changed.
struct Sized {
    int result;
    std::string text;
};
// The 64 bytes behind the stated size are filled with Z and must still be Z after the call.
// strnlen bounds the read in case the function left no terminator, and size 0 yields an empty
// text.
Sized callSized(int (*f)(char*, size_t), size_t size) {
    std::vector<char> big(size + 64, 'Z');
    const int result = f(big.data(), size);
    for (size_t i = size; i < big.size(); ++i)
        EXPECT_EQ(big[i], 'Z') << "overrun at " << i;
    return {result, size > 0 ? std::string(big.data(), strnlen(big.data(), size)) : std::string()};
}

TEST_F(Directories, FromTheEnvironment) {
    setenv("KZKESTO_ZEVERIV_DATA_DIR", "/data", 1);
    Sized d = callSized(&kz::getDataDirectory, 1024);
    // The result counts the terminator: "/data" needs 6 bytes and "/data/Logs" 11.
    EXPECT_EQ(d.result, 6);
    EXPECT_EQ(d.text, "/data");
    Sized l = callSized(&kz::getLogDirectory, 1024);
    EXPECT_EQ(l.result, 11);
    EXPECT_EQ(l.text, "/data/Logs");
}

TEST_F(Directories, ShortBuffersGetTheNeededSizeAndNoOverrun) {
    setenv("KZKESTO_ZEVERIV_DATA_DIR", "/data", 1);
    // A buffer of exactly the needed size succeeds. One byte less returns the same needed size and
    // leaves an empty text, so a caller can tell failure only by comparing the result with its
    // buffer size.
    const struct {
        int (*f)(char*, size_t);
        size_t size;
        int result;
        const char* text;
    } cases[] = {
        {&kz::getDataDirectory, 6, 6, "/data"}, {&kz::getDataDirectory, 5, 6, ""},
        {&kz::getDataDirectory, 0, 6, ""},      {&kz::getLogDirectory, 11, 11, "/data/Logs"},
        {&kz::getLogDirectory, 10, 11, ""},     {&kz::getLogDirectory, 1, 11, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        Sized s = callSized(c.f, c.size);
        EXPECT_EQ(s.result, c.result);
        EXPECT_EQ(s.text, c.text);
    }
}

TEST_F(Directories, FromTheCommonDocumentsFolderWithReferencesExpanded) {
    setCommonDocuments("%KZ_T_PUBLIC%/Documents");
    const std::string data = "/home/public/Documents" + kBelow;
    Sized d = callSized(&kz::getDataDirectory, 1024);
    // From this source the data directory's result is the length without terminator, here 22 + 24
    // = 46, unlike the environment case. The log directory counts it: 46 + 5 for "/Logs" + 1 = 52.
    EXPECT_EQ(d.result, static_cast<int>(data.size()));
    EXPECT_EQ(d.text, data);
    Sized l = callSized(&kz::getLogDirectory, 1024);
    EXPECT_EQ(l.text, data + "/Logs");
    EXPECT_EQ(l.result, static_cast<int>(data.size() + 6));

    // The whole path must be shorter than the buffer; otherwise 0 and the folder alone.
    Sized exact = callSized(&kz::getCommonDocumentsDirectory, data.size() + 1);
    EXPECT_EQ(exact.result, static_cast<int>(data.size()));
    // With 46 bytes the terminator no longer fits, so only the folder remains in the buffer. With
    // 4 bytes not even the folder fits, and the text is empty.
    Sized tight = callSized(&kz::getCommonDocumentsDirectory, data.size());
    EXPECT_EQ(tight.result, 0);
    EXPECT_EQ(tight.text, "/home/public/Documents");
    Sized tiny = callSized(&kz::getCommonDocumentsDirectory, 4);
    EXPECT_EQ(tiny.result, 0);
    EXPECT_EQ(tiny.text, "");
}

TEST_F(Directories, NoDataDirectoryMeansNoLogDirectory) {
    // A value that exists but is not text gives no directory at all; the default applies when the
    // value is missing, as the next test shows.
    setCommonDocuments(win32::RegistryValue{win32::ValueType::dword, {0, 0, 0, 0}});  // not readable as text
    EXPECT_EQ(callSized(&kz::getDataDirectory, 1024).result, 0);
    Sized l = callSized(&kz::getLogDirectory, 1024);
    EXPECT_EQ(l.result, 0);
    EXPECT_EQ(l.text, "");
}

TEST_F(Directories, DefaultCommonDocumentsIsTheDataHome) {
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    Sized d = callSized(&kz::getDataDirectory, 1024);
    // Unset right after the call because SetUp does not clear this variable for later tests.
    unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(d.text, "/xdg/data" + kBelow);
}

TEST_F(Directories, FeaturesFilePath) {
    setCommonDocuments("/docs");
    // The environment variable wins over the argument, and the argument over the data directory. A
    // separator is added only if the directory does not end in one, and a backslash counts as one.
    EXPECT_EQ(kz::getFeaturesFilePath(""), "/docs" + kBelow + "/features.xml");
    EXPECT_EQ(kz::getFeaturesFilePath("/given"), "/given/features.xml");
    setenv("KZKESTO_ZEVERIV_FEATURES_FILE_DIR", "/cfg/", 1);
    EXPECT_EQ(kz::getFeaturesFilePath("/given"), "/cfg/features.xml");
    setenv("KZKESTO_ZEVERIV_FEATURES_FILE_DIR", "/cfg", 1);
    EXPECT_EQ(kz::getFeaturesFilePath(""), "/cfg/features.xml");
    setenv("KZKESTO_ZEVERIV_FEATURES_FILE_DIR", "C:\\cfg\\", 1);
    EXPECT_EQ(kz::getFeaturesFilePath(""), "C:\\cfg\\features.xml");
    // The whole path must stay within 255 characters: 242 + 1 + 12 fits, one more does not.
    const std::string fits(242, 'd'), tooLong(243, 'd');
    EXPECT_EQ(kz::getFeaturesFilePath(""), "C:\\cfg\\features.xml");
    // While the variable is set the argument is ignored, so it must go before the length limit can
    // be tested through the argument.
    unsetenv("KZKESTO_ZEVERIV_FEATURES_FILE_DIR");
    EXPECT_EQ(kz::getFeaturesFilePath(fits), fits + "/features.xml");
    // 243 + 1 + 12 = 256 is one too many, so the file name is left out and the directory with its
    // separator is returned.
    EXPECT_EQ(kz::getFeaturesFilePath(tooLong), tooLong + "/");
}

TEST_F(Directories, FeaturesFileExistsWhenReadable) {
    setenv("KZKESTO_ZEVERIV_FEATURES_FILE_DIR", root_.c_str(), 1);
    EXPECT_FALSE(kz::featuresFileExists());
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next check.
    std::ofstream(root_ + "/features.xml") << "<features/>";
    EXPECT_TRUE(kz::featuresFileExists());
}

TEST_F(Directories, EnvironmentVariableMustBeSetAndNotEmpty) {
    std::string value = "untouched";
    setenv("KZ_T_EMPTY", "", 1);
    // An empty variable counts as not set and leaves the output string alone. With a null output
    // the function only answers whether the variable has a value.
    EXPECT_FALSE(kz::getEnvironmentVariable("KZ_T_EMPTY", &value));
    EXPECT_EQ(value, "untouched");
    EXPECT_TRUE(kz::getEnvironmentVariable("KZ_T_PUBLIC", nullptr));
    EXPECT_TRUE(kz::getEnvironmentVariable("KZ_T_PUBLIC", &value));
    EXPECT_EQ(value, "/home/public");
}

TEST_F(Directories, InstallDirectoriesEndInASeparator) {
    std::vector<std::string> dirs = {"stale"};
    // Earlier content of the vector is discarded even when nothing is found. The source directory
    // comes before the install directory, and a slash is appended only where no separator ends the
    // path.
    EXPECT_EQ(kz::getInstallDirectories(dirs), 0u);
    EXPECT_TRUE(dirs.empty());
    setenv("KZKESTO_ZEVERIV_DIR", "C:\\suite\\", 1);
    EXPECT_EQ(kz::getInstallDirectories(dirs), 1u);
    EXPECT_EQ(dirs, std::vector<std::string>{"C:\\suite\\"});
    setenv("KZKESTO_ZEVERIV_DIR", "/opt/suite", 1);
    setenv("KZKESTO_ZEVERIV_SOURCE_DIR", "/src/", 1);
    EXPECT_EQ(kz::getInstallDirectories(dirs), 2u);
    EXPECT_EQ(dirs, (std::vector<std::string>{"/src/", "/opt/suite/"}));
}

}  // namespace
