/*
 * Checks the code and text of the last system error as one thread sees them. Tests set the error
 * directly or provoke a real failure, then read it back through lastSystemErrorText, which accepts
 * null when only the code is wanted. Reading does not clear the error, and trailing line breaks
 * are dropped from the returned text.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/win32/LastError.h"
#include "platform/win32/Library.h"
#include "platform/win32/tests/TempDirectory.h"
#include "producer_pcie/PathHelpers.h"
#include "producer_pcie/SystemErrorText.h"

namespace {

TEST(LastSystemErrorText, WithoutATextItReturnsTheCodeAndLeavesTheErrorAlone) {
    win32::setLastError(EACCES, "Permission denied\r\n");
    EXPECT_EQ(kz::lastSystemErrorText(nullptr), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(win32::lastError().code, EACCES);
    EXPECT_EQ(win32::lastError().text, "Permission denied\r\n");
    std::string text = "old";
    EXPECT_EQ(kz::lastSystemErrorText(&text), static_cast<uint32_t>(EACCES));
    EXPECT_EQ(text, "Permission denied");
}

TEST(LastSystemErrorText, AfterAFailedLoadItIsTheLoadersReasonNamingTheFile) {
    win32::setLastError(EACCES, "an old reason");
    EXPECT_EQ(win32::Library::load("/nonexistent/kz-missing-library.so", win32::LibrarySearch::standard), nullptr);
    std::string text;
    kz::lastSystemErrorText(&text);
    EXPECT_NE(text.find("kz-missing-library.so"), std::string::npos) << text;
    EXPECT_EQ(text.find("old reason"), std::string::npos) << text;
}

TEST(LastSystemErrorText, AfterAFailedCreateDirectoryItIsTheTextOfItsErrno) {
    TempDirectory temp;
    // The parent "a" does not exist, so creating "a/b" fails with ENOENT.
    ASSERT_FALSE(kz::createDirectory(temp.path() + "/a/b"));
    std::string text;
    EXPECT_EQ(kz::lastSystemErrorText(&text), static_cast<uint32_t>(ENOENT));
    EXPECT_EQ(text, "No such file or directory");
}

TEST(LastSystemErrorText, EachThreadHasItsOwn) {
    win32::setLastError(EPERM, "here");
    std::thread([] {
        // A new thread starts with code 0, and its own EIO must not replace the EPERM set outside.
        EXPECT_EQ(kz::lastSystemErrorText(nullptr), 0u);
        win32::setLastError(EIO, "there");
    }).join();
    EXPECT_EQ(kz::lastSystemErrorText(nullptr), static_cast<uint32_t>(EPERM));
}

}  // namespace
