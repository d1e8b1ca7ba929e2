/*
 * Checks the registry that is kept as folders and files below a root directory. The fixture points
 * the root at a temporary folder through an environment variable, so each test starts with an
 * empty registry of its own. Keys are created or opened by path, and later calls through another
 * key object see what was stored. Volatile keys use a separate directory, which the last tests
 * inspect and delete directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/Registry.h"
#include "platform/win32/tests/TempDirectory.h"

namespace {

using win32::RegistryKey;
using win32::RootKey;

class Registry : public ::testing::Test {
protected:
    void SetUp() override { setenv("KZ_REGISTRY_ROOT", root_.c_str(), 1); }
    void TearDown() override { unsetenv("KZ_REGISTRY_ROOT"); }

    TempDirectory dir_{"kzreg"};
    // Refers into dir_, which must be declared first so that it exists when this is bound.
    const std::string& root_ = dir_.path();
};

TEST_F(Registry, KeysAndValuesIgnoreLetterCase) {
    auto key = RegistryKey::create(RootKey::currentUser, "Software\\HOLVENT\\Settings");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("Name", "Value"));
    // Neither letter case nor a backslash at the end makes this another key.
    auto again = RegistryKey::open(RootKey::currentUser, "SOFTWARE\\holvent\\settings\\");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->queryString("NAME"), std::optional<std::string>("Value"));
    EXPECT_FALSE(again->queryString("Other"));
    // The two roots are separate trees: the key exists under the current user only.
    EXPECT_FALSE(RegistryKey::open(RootKey::localMachine, "Software\\HOLVENT"));
}

TEST_F(Registry, ValuesKeepTypeAndBytes) {
    auto key = RegistryKey::create(RootKey::localMachine, "Software\\T");
    ASSERT_TRUE(key);
    // The empty name is a valid value name, and the bytes come back as they were given.
    ASSERT_TRUE(key->setValue("", {win32::ValueType::dword, {1, 2, 3, 4}}));
    auto v = key->queryValue("");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, win32::ValueType::dword);
    EXPECT_EQ(v->data, (std::vector<uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(key->queryString(""));  // not a string
}

TEST_F(Registry, NoNameLeavesTheRoot) {
    // Backslashes alone separate keys. This gives three keys named "..", ".." and "etc/x", the
    // slash being part of the last name.
    auto key = RegistryKey::create(RootKey::currentUser, "..\\..\\etc/x");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("../../passwd", "x"));
    struct stat st {};
    // Keys become folders with the prefix k_ and values files with v_. Dots and slashes are
    // escaped as %2E and %2F, so ".." is an ordinary name and cannot climb to a parent folder.
    EXPECT_EQ(stat((root_ + "/HKCU/k_%2E%2E/k_%2E%2E/k_etc%2Fx/v_%2E%2E%2F%2E%2E%2Fpasswd").c_str(), &st), 0);
    EXPECT_EQ(win32::escapeRegistryName("A.b/C\\d%"), "a%2Eb%2Fc%5Cd%25");
}

TEST_F(Registry, CommonDocumentsDefaultsToTheDataHome) {
    const char* path = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    // Opens although this test has not created it: the key and its value have a built-in default.
    auto key = RegistryKey::open(RootKey::localMachine, path);
    ASSERT_TRUE(key);
    auto v = key->queryValue("Common Documents");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, win32::ValueType::expandSz);
    // A stored value takes the place of the default, and the key opened earlier sees it too.
    ASSERT_TRUE(RegistryKey::create(RootKey::localMachine, path)->setString("Common Documents", "/srv/docs"));
    EXPECT_EQ(key->queryString("Common Documents"), std::optional<std::string>("/srv/docs"));
}

}  // namespace

namespace {

TEST_F(Registry, SubkeysKeepTheirSpellingAndGoWithTheirParent) {
    auto key = RegistryKey::create(RootKey::currentUser, "Software\\Tree");
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->createSubkey("Base\\b & <c>"));
    ASSERT_TRUE(key->createSubkey("base\\A"));  // an existing key keeps its first spelling
    ASSERT_TRUE(key->createSubkey("Zed"));
    EXPECT_EQ(key->subkeyNames(), (std::vector<std::string>{"Base", "Zed"}));
    // Subkeys come back sorted without regard to letter case and in the spelling of their
    // creation. "A" was created second but is listed first.
    EXPECT_EQ(key->openSubkey("BASE")->subkeyNames(), (std::vector<std::string>{"A", "b & <c>"}));
    // Removes the key together with its two subkeys. A second removal fails because nothing is
    // left to remove.
    EXPECT_TRUE(key->removeSubkey("base"));
    EXPECT_FALSE(key->openSubkey("Base"));
    EXPECT_FALSE(key->removeSubkey("base"));
    // An empty path means the root itself, which cannot be removed.
    EXPECT_FALSE(RegistryKey::remove(RootKey::currentUser, ""));
    EXPECT_EQ(key->subkeyNames(), (std::vector<std::string>{"Zed"}));
}

TEST_F(Registry, LongNamesAreShortenedNotRefused) {
    // Longer than the 255 bytes that common Linux file systems allow for a name, so it cannot be
    // used as a folder name unchanged. The full name must still be listed.
    const std::string name(300, '<');
    auto key = RegistryKey::create(RootKey::currentUser, "Software\\" + name);
    ASSERT_TRUE(key);
    EXPECT_EQ(RegistryKey::open(RootKey::currentUser, "Software")->subkeyNames(),
              (std::vector<std::string>{name}));
    // One character less must not find the key: shortening may not make two long names equal.
    EXPECT_FALSE(RegistryKey::open(RootKey::currentUser, "Software\\" + std::string(299, '<')));
}

TEST_F(Registry, VolatileKeysLiveInMemoryStorageOnly) {
    auto software = RegistryKey::create(RootKey::currentUser, "Software");
    ASSERT_TRUE(software);
    // The last argument makes the key volatile. Its parent was created before as an ordinary key
    // and has to outlast it.
    auto key = RegistryKey::create(RootKey::currentUser, "Software\\V", true);
    ASSERT_TRUE(key);
    // Created without asking for a volatile key, yet it goes with its parent when the volatile
    // directory is deleted.
    ASSERT_TRUE(key->createSubkey("Child"));
    ASSERT_TRUE(key->setString("x", "y"));
    auto child = RegistryKey::open(RootKey::currentUser, "software\\v\\child");
    ASSERT_TRUE(child);
    EXPECT_TRUE(child->subkeyNames().empty());
    EXPECT_EQ(std::filesystem::remove_all(win32::registryVolatileDirectory()) > 0, true);  // a reboot
    EXPECT_FALSE(RegistryKey::open(RootKey::currentUser, "Software\\V"));
    // The surviving parent must not list a key whose storage is gone.
    EXPECT_TRUE(software->subkeyNames().empty());
    // The path is free again, so the same name can now be created as an ordinary key.
    ASSERT_TRUE(RegistryKey::create(RootKey::currentUser, "Software\\V\\Again"));  // non-volatile now
    EXPECT_TRUE(RegistryKey::remove(RootKey::currentUser, "Software\\V"));
}

TEST_F(Registry, DeletingAVolatileKeyFreesItsStorage) {
    ASSERT_TRUE(RegistryKey::create(RootKey::localMachine, "S"));
    // S already exists as an ordinary key, while V and W are created here as volatile ones.
    ASSERT_TRUE(RegistryKey::create(RootKey::localMachine, "S\\V\\W", true));
    EXPECT_TRUE(RegistryKey::remove(RootKey::localMachine, "s\\v"));
    // Removing V must also clear the storage of W below it. The directory itself has to remain,
    // since is_empty throws for a missing path.
    EXPECT_TRUE(std::filesystem::is_empty(win32::registryVolatileDirectory()));
    EXPECT_TRUE(RegistryKey::open(RootKey::localMachine, "S"));
}

}  // namespace
