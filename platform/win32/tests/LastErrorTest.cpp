/*
 * Checks the error record that each thread keeps and how loading a library changes it: a failed
 * load overwrites code and text, a successful one leaves both. The last test covers the directory
 * queries, which fill a caller's buffer and report the length. Tests set a known error first, so
 * that a change or its absence can be seen.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/win32/Faults.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Library.h"

namespace {

TEST(LastError, IsKeptPerThread) {
    win32::setLastErrorFromErrno(ENOENT);
    EXPECT_EQ(win32::lastError().code, ENOENT);
    EXPECT_EQ(win32::lastError().text, "No such file or directory");
    // A new thread starts with no error, and what it records stays its own. Joining before the
    // next check ensures that its EIO was already set when the first thread still reads ENOENT.
    std::thread([] {
        EXPECT_EQ(win32::lastError().code, 0);
        EXPECT_EQ(win32::lastError().text, "");
        win32::setLastError(EIO, "elsewhere");
    }).join();
    EXPECT_EQ(win32::lastError().code, ENOENT);
}

TEST(LastError, AFailedLoadRecordsTheLoadersReason) {
    // A code the loader is not expected to leave, so a record that was not overwritten would show.
    win32::setLastErrorFromErrno(EACCES);
    EXPECT_EQ(win32::Library::load("/nonexistent/kz-no-library.so", win32::LibrarySearch::standard), nullptr);
    // The code is errno as the loader left it (glibc keeps it at 0 here); the text is the loader's own.
    EXPECT_NE(win32::lastError().code, EACCES);
    EXPECT_NE(win32::lastError().text.find("/nonexistent/kz-no-library.so"), std::string::npos)
        << win32::lastError().text;
    EXPECT_EQ(win32::Library::lastError(), win32::lastError().text);
}

TEST(LastError, AnInjectedFailureIsRecordedAsOne) {
    // Cleared first, so that the code and text below can come from the injected failure alone.
    win32::setLastError(0, "");
    win32::failCall(win32::Fault::loadLibrary);
    EXPECT_EQ(win32::Library::load("libc.so.6", win32::LibrarySearch::standard), nullptr);
    EXPECT_EQ(win32::lastError().code, EIO);
    EXPECT_EQ(win32::lastError().text, "injected failure");
}

TEST(LastError, ASuccessfulLoadLeavesIt) {
    win32::setLastError(EPERM, "before");
    auto libc = win32::Library::load("libc.so.6", win32::LibrarySearch::standard);
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(win32::lastError().code, EPERM);
    EXPECT_EQ(win32::lastError().text, "before");
}

TEST(LibraryDirectories, AreTheLoadersStandardFolders) {
    using Query = unsigned (*)(char*, unsigned);
    // Both functions follow one contract, so the same checks run on each.
    for (Query query : {Query(win32::systemLibraryDirectory), Query(win32::commonLibraryDirectory)}) {
        char buffer[256];
        const unsigned length = query(buffer, sizeof buffer);
        ASSERT_GT(length, 0u);
        ASSERT_LT(length, sizeof buffer);
        EXPECT_EQ(std::strlen(buffer), length);
        // rfind from position 0 can match at the start only, which makes this a prefix test.
        EXPECT_EQ(std::string(buffer).rfind("/usr/lib", 0), 0u) << buffer;
        EXPECT_NE(buffer[length - 1], '/') << buffer;
        struct stat info {};
        EXPECT_EQ(stat(buffer, &info), 0) << buffer;
        EXPECT_TRUE(S_ISDIR(info.st_mode)) << buffer;

        // Too small, or no buffer: left alone, and the size needed is returned.
        char small[4] = {'x', 'x', 'x', '\0'};
        // The needed size counts the terminating zero, while the length returned on success does
        // not. For "/usr/lib" these are 9 and 8.
        EXPECT_EQ(query(small, sizeof small), length + 1);
        EXPECT_STREQ(small, "xxx");
        EXPECT_EQ(query(nullptr, 0), length + 1);
        // A buffer with room for exactly the text and its zero is large enough.
        EXPECT_EQ(query(buffer, length + 1), length);
    }
    char buffer[256];
    win32::commonLibraryDirectory(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "/usr/lib");
}

}  // namespace
