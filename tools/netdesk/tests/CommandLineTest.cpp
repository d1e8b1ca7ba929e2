/*
 * Checks how scanCommandLine turns an argument list into ordered actions, adapter lists, flags, a
 * log path, warnings and an echo of the arguments, and how parseOptionNumber reads numbers. Each
 * test builds its own argument list and inspects the returned CommandLineScan, so the tests share
 * no state and can run in any order. The scan gets the data folder as a parameter, which lets the
 * log folder cases run without touching the environment.
 */
#include "tools/netdesk/CommandLine.h"

#include <gtest/gtest.h>

#include <limits>

namespace netdesk {
namespace {

using Kind = CommandLineAction::Kind;

// Leaving out the second argument stands for a machine where no data folder is set.
CommandLineScan scan(const std::vector<std::wstring>& arguments,
                     const std::optional<std::wstring>& dataDirectory = std::nullopt) {
    return scanCommandLine(arguments, dataDirectory);
}

TEST(CommandLineTest, NoArgumentsLeaveEverythingEmpty) {
    const CommandLineScan result = scan({});
    EXPECT_TRUE(result.actions.empty());
    EXPECT_TRUE(result.processedParameters.empty());
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_TRUE(result.logFilePath.empty());
    EXPECT_FALSE(result.quit || result.enableAll || result.disableAll || result.enableWithDevices);
}

TEST(CommandLineTest, EchoesEachArgumentLowerCasedWithABlank) {
    const CommandLineScan result = scan({L"hidden", L"Install=/opt/Drv", L"QUIT"});
    // The echo ends with a blank after the last argument too, and lower-cases values as well as
    // keys.
    EXPECT_EQ(result.processedParameters, L"hidden install=/opt/drv quit ");
}

// The scan goes from left to right, and an install takes the retry count known at that moment.
// With the count given first the install gets 3 attempts; given afterwards, the install already
// recorded keeps the default of 1.
TEST(CommandLineTest, RetryCountCountsOnlyForLaterInstalls) {
    const CommandLineScan before = scan({L"install_retry_count=3", L"install"});
    // An ASSERT, because indexing an empty vector on the next lines would be undefined behaviour.
    ASSERT_EQ(before.actions.size(), 1u);
    EXPECT_EQ(before.actions[0].kind, Kind::Install);
    EXPECT_EQ(before.actions[0].attempts, 3);
    const CommandLineScan after = scan({L"install", L"install_retry_count=3"});
    ASSERT_EQ(after.actions.size(), 1u);
    EXPECT_EQ(after.actions[0].attempts, 1);
}

TEST(CommandLineTest, InstallFolderKeepsItsLetters) {
    const CommandLineScan result = scan({L"Install=/opt/Drv"});
    ASSERT_EQ(result.actions.size(), 1u);
    EXPECT_EQ(result.actions[0].kind, Kind::Install);
    // The key matches in any case, yet the folder must come from the original argument: on a
    // case-sensitive file system a lower-cased path could name another folder.
    EXPECT_EQ(result.actions[0].folder, L"/opt/Drv");
    EXPECT_TRUE(result.warnings.empty());
}

TEST(CommandLineTest, ActionsComeInArgumentOrder) {
    const CommandLineScan result = scan({L"welcome", L"install", L"postInstallMessage", L"remove"});
    ASSERT_EQ(result.actions.size(), 4u);
    EXPECT_EQ(result.actions[0].kind, Kind::Welcome);
    EXPECT_EQ(result.actions[1].kind, Kind::Install);
    // A bare install is valid and leaves the folder empty.
    EXPECT_TRUE(result.actions[1].folder.empty());
    EXPECT_EQ(result.actions[2].kind, Kind::PostInstallMessage);
    EXPECT_EQ(result.actions[3].kind, Kind::Remove);
}

TEST(CommandLineTest, EnableAndDisableListsAndFlags) {
    const CommandLineScan result = scan({L"enable=2", L"disable=2", L"enable=abc", L"enable=all", L"enable=1",
                                         L"disable=ALL", L"enable=allWithAtLeastOneDevice"});
    // Numbers keep their argument order, and "abc" enters as 0 because that is what
    // parseOptionNumber gives for it. The word "all" sets a flag and adds no number. Adapter 2
    // stays in both lists, so the scan doesn't settle such conflicts.
    EXPECT_EQ(result.enableList, (std::vector<int>{2, 0, 1}));
    EXPECT_EQ(result.disableList, (std::vector<int>{2}));
    EXPECT_TRUE(result.enableAll);
    EXPECT_TRUE(result.disableAll);
    EXPECT_TRUE(result.enableWithDevices);
}

// An empty value has to be caught before it is parsed: parseOptionNumber gives 0 for empty text,
// which would put a 0 in the lists and set the attempts to 0 instead of leaving 1.
TEST(CommandLineTest, EmptyValuesAreIgnoredSilently) {
    const CommandLineScan result =
        scan({L"enable=", L"disable=", L"install_retry_count=", L"install", L"enable"});
    EXPECT_TRUE(result.enableList.empty());
    EXPECT_TRUE(result.disableList.empty());
    ASSERT_EQ(result.actions.size(), 1u);
    EXPECT_EQ(result.actions[0].attempts, 1);
    EXPECT_TRUE(result.warnings.empty());
}

TEST(CommandLineTest, HiddenMatchesOnItsKeyAlone) {
    const CommandLineScan result = scan({L"hidden=1"});
    EXPECT_TRUE(result.warnings.empty());
    EXPECT_EQ(result.processedParameters, L"hidden=1 ");
}

TEST(CommandLineTest, UnknownKeysGiveAWarningEach) {
    const CommandLineScan result = scan({L"Bogus=1", L"other"});
    // Compares the whole text, so the order, the lower-cased argument and the line break after
    // each warning are all fixed.
    EXPECT_EQ(result.warnings,
              L"Invalid command line parameter: 'bogus=1'. Ignored.\n"
              L"Invalid command line parameter: 'other'. Ignored.\n");
    EXPECT_EQ(result.processedParameters, L"bogus=1 other ");
}

TEST(CommandLineTest, QuitSetsItsFlag) {
    EXPECT_TRUE(scan({L"quit"}).quit);
}

TEST(CommandLineTest, LogFileKeepsItsLettersAndTheLastWins) {
    EXPECT_EQ(scan({L"log_file=/tmp/A.log"}).logFilePath, L"/tmp/A.log");
    // The short key lf sets the same path as log_file.
    EXPECT_EQ(scan({L"lf=/tmp/A.log", L"LF=/tmp/B.log"}).logFilePath, L"/tmp/B.log");
}

TEST(CommandLineTest, StandardLogFolderNeedsTheDataFolder) {
    // Without a data folder the word is left in place and the path stays relative.
    EXPECT_EQ(scan({L"lf=stdlogdir/x.log"}).logFilePath, L"stdlogdir/x.log");
    // The word becomes the data folder plus "Logs", with the folder's own final slash as
    // separator.
    EXPECT_EQ(scan({L"lf=STDLOGDIR/x.log"}, L"/data/acquire/").logFilePath, L"/data/acquire/Logs/x.log");
    // Once the path begins with the word, later occurrences are replaced too: "/d/Logs" goes in
    // after "a/", which gives the double slash.
    EXPECT_EQ(scan({L"lf=StdLogDir/a/stdlogdir.log"}, L"/d/").logFilePath, L"/d/Logs/a//d/Logs.log");
    // Only a path that begins with the word has it replaced.
    EXPECT_EQ(scan({L"lf=/tmp/stdlogdir.log"}, L"/d/").logFilePath, L"/tmp/stdlogdir.log");
}

TEST(CommandLineTest, NumbersTakeBlanksSignAndDigits) {
    EXPECT_EQ(parseOptionNumber(L"12"), 12);
    // Leading blanks are skipped and reading stops at the first character that isn't a digit, so
    // the "x" is dropped.
    EXPECT_EQ(parseOptionNumber(L"  -7x"), -7);
    EXPECT_EQ(parseOptionNumber(L"+3"), 3);
    EXPECT_EQ(parseOptionNumber(L"abc"), 0);
    EXPECT_EQ(parseOptionNumber(L""), 0);
    EXPECT_EQ(parseOptionNumber(L"-"), 0);
    // Values beyond the range of int are held at its nearest limit instead of wrapping round.
    EXPECT_EQ(parseOptionNumber(L"99999999999999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ(parseOptionNumber(L"-99999999999999999999"), std::numeric_limits<int>::min());
    EXPECT_EQ(parseOptionNumber(L"2147483647"), std::numeric_limits<int>::max());
    // The lowest int has a magnitude one above the highest, so a parser that collects the digits
    // in a positive int and negates at the end would overflow here.
    EXPECT_EQ(parseOptionNumber(L"-2147483648"), std::numeric_limits<int>::min());
}

}  // namespace
}  // namespace netdesk
