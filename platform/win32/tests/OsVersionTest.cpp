/*
 * Checks the two version queries and what can change their answers. A version set for testing
 * comes first, then the environment variable, then the defaults, which differ between the queries.
 * Both overrides are process-wide, so each test takes its own back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/OsVersion.h"

namespace {

TEST(OsVersion, LegacyAndManifestedQueries) {
    const win32::OsVersion legacy = win32::getOsVersion();
    const win32::OsVersion manifested = win32::getManifestedOsVersion();
    EXPECT_TRUE(legacy.ntFamily && manifested.ntFamily);
    // Major and minor are joined into one number: 6.2 gives 602, and 10.0 gives 1000.
    EXPECT_EQ(legacy.major * 100 + legacy.minor, 602u);
    EXPECT_EQ(manifested.major * 100 + manifested.minor, 1000u);
    win32::setOsVersionForTesting(win32::OsVersion{true, 6, 1});
    EXPECT_EQ(win32::getManifestedOsVersion().major * 100 + win32::getManifestedOsVersion().minor, 601u);
    EXPECT_EQ(win32::getOsVersion().minor, 1u);
    win32::setOsVersionForTesting(std::nullopt);
    EXPECT_EQ(win32::getManifestedOsVersion().major, 10u);
}

TEST(OsVersion, TheProcessVariableAnswersBothQueriesUnlessReplaced) {
    // A value counts only if all of it reads as major.minor. "6", "6.1x" and the empty string
    // leave each query at its own default.
    struct Case {
        const char* value;
        unsigned legacy;  // major * 100 + minor
        unsigned manifested;
    } cases[] = {
        {"6.1", 601, 601}, {"5.2", 502, 502}, {"6", 602, 1000}, {"6.1x", 602, 1000}, {"", 602, 1000}};
    for (const Case& c : cases) {
        setenv(win32::kOsVersionVariable, c.value, 1);
        EXPECT_EQ(win32::getOsVersion().major * 100 + win32::getOsVersion().minor, c.legacy) << c.value;
        EXPECT_EQ(win32::getManifestedOsVersion().major * 100 + win32::getManifestedOsVersion().minor,
                  c.manifested)
            << c.value;
    }
    setenv(win32::kOsVersionVariable, "6.1", 1);
    // With the variable at 6.1 and the replacement at 6.0, the minor number 0 shows that the
    // replacement wins.
    win32::setOsVersionForTesting(win32::OsVersion{true, 6, 0});
    EXPECT_EQ(win32::getOsVersion().minor, 0u);
    win32::setOsVersionForTesting(std::nullopt);
    unsetenv(win32::kOsVersionVariable);
}

}  // namespace
