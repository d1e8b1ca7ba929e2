/*
 * Checks whether a library name is found in the search path and which file a loaded module comes
 * from. Most search tests point LD_LIBRARY_PATH at temporary folders through a guard object, put a
 * file or folder there and ask for its name with and without the ".so" ending being added. The
 * guard must outlive the lookup, since its destructor restores the variable.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "platform/win32/Library.h"
#include "platform/win32/tests/TempDirectory.h"
#include "producer_pcie/LibrarySearch.h"

namespace {

// Sets LD_LIBRARY_PATH for one test and puts the old value back.
class SearchPathVariable {
public:
    explicit SearchPathVariable(const std::string& value) {
        // The old value is copied before setenv can invalidate the pointer. An unset variable
        // leaves old_ empty, so the destructor removes the variable instead of setting it to "".
        if (const char* old = std::getenv("LD_LIBRARY_PATH"))
            old_ = old;
        setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    }
    ~SearchPathVariable() {
        if (old_)
            setenv("LD_LIBRARY_PATH", old_->c_str(), 1);
        else
            unsetenv("LD_LIBRARY_PATH");
    }

private:
    std::optional<std::string> old_;
};

// Plain text is enough because the search looks for a file of that name and does not load it.
void touch(const std::string& path) {
    std::ofstream(path) << "not a real library";
}

TEST(LibrarySearch, ANullNameIsNeverFound) {
    EXPECT_FALSE(kz::libraryExistsInSearchPath(nullptr, true));
    EXPECT_FALSE(kz::libraryExistsInSearchPath(nullptr, false));
}

TEST(LibrarySearch, FoundThroughASearchPathEntryWithoutAClosingSlash) {
    TempDirectory empty;
    TempDirectory holder;
    touch(holder.path() + "/kzsearchonly.so");
    {
        // The empty entry between the two colons must not end the search before the second folder
        // is reached.
        SearchPathVariable path(empty.path() + "::" + holder.path());
        EXPECT_TRUE(kz::libraryExistsInSearchPath("kzsearchonly", true));
        EXPECT_TRUE(kz::libraryExistsInSearchPath("kzsearchonly.so", false));
        EXPECT_FALSE(kz::libraryExistsInSearchPath("kzsearchonly", false));  // no ".so" appended
        EXPECT_FALSE(kz::libraryExistsInSearchPath("kzsearchonly.SO", true));
    }
    SearchPathVariable other(empty.path());
    EXPECT_FALSE(kz::libraryExistsInSearchPath("kzsearchonly", true));
}

TEST(LibrarySearch, ADirectoryOfThatNameIsNoLibrary) {
    TempDirectory holder;
    ASSERT_EQ(mkdir((holder.path() + "/kzdironly.so").c_str(), 0755), 0);
    SearchPathVariable path(holder.path());
    EXPECT_FALSE(kz::libraryExistsInSearchPath("kzdironly", true));
}

TEST(LibrarySearch, TheWorkingFolderIsNotSearched) {
    TempDirectory holder;
    touch(holder.path() + "/kzcwdonly.so");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(holder.path().c_str()), 0);
    SearchPathVariable path("");
    // The result is held until the old working folder is back, so later tests do not start in the
    // temporary one.
    const bool found = kz::libraryExistsInSearchPath("kzcwdonly", true);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_FALSE(found);
}

TEST(LibrarySearch, TheSystemFoldersAreSearched) {
    // The C library sits in one of the two standard folders on every Debian system.
    SearchPathVariable path("");
    EXPECT_TRUE(kz::libraryExistsInSearchPath("libc.so.6", false));
}

TEST(ModuleFileName, OfNullIsTheProgramAndOfAModuleItsFile) {
    char self[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(kz::moduleFileName(nullptr), std::string(self, static_cast<size_t>(n)));

    // RTLD_NOLOAD yields a handle only if the library is already loaded. It still takes a
    // reference, which dlclose gives back.
    void* libc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(libc, nullptr);
    const std::string path = kz::moduleFileName(libc);
    dlclose(libc);
    EXPECT_NE(path.find("libc.so.6"), std::string::npos) << path;
    EXPECT_EQ(path.front(), '/') << path;
}

}  // namespace
