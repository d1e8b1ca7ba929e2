/*
 * Checks small system helpers: processor counts, system error texts and file search. Attention
 * goes to what they return when the system gives no answer, including one query that is made to
 * fail on purpose.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/DebugOutput.h"
#include "foundation/OsHelpers.h"
#include "platform/win32/Faults.h"
#include "platform/win32/Processors.h"

namespace {

TEST(Processors, CountsAreSane) {
    const int logical = kz::getLogicalProcessorCount();
    const int cores = kz::getPhysicalProcessorCount();
    EXPECT_GE(cores, 1);
    EXPECT_GE(logical, cores);
}

TEST(Processors, UnreadableTopologyFallsBackToTheSystemCountAndSaysSo) {
    kz::DebugOutputCapture capture;
    // Set before the count is asked for, so that this query fails and the fallback is taken.
    win32::failCall(win32::Fault::processorInformation);
    EXPECT_EQ(kz::getLogicalProcessorCount(), win32::systemProcessorCount());
    const std::string text = capture.text();
    // A result of 0 means the captured output begins with this text.
    EXPECT_EQ(text.rfind("kz::getNumberOfProcessors(", 0), 0u) << text;
    EXPECT_NE(text.find("): System error 5\n"), std::string::npos) << text;
}

TEST(SystemErrorText, OneLineOrNothing) {
    EXPECT_EQ(kz::systemErrorText(EACCES), "Permission denied");
    // An unknown error number gives an empty text rather than a placeholder.
    EXPECT_EQ(kz::systemErrorText(-12345), "");
}

TEST(FindFiles, MissingDirectoryGivesNothing) {
    EXPECT_TRUE(kz::findFiles("/nonexistent/*.bmp").empty());
}

}  // namespace
