#include <gtest/gtest.h>

#include "platform/win32/OsVersion.h"

namespace {

TEST(OsVersion, LegacyAndManifestedQueries) {
    const win32::OsVersion legacy = win32::getOsVersion();
    const win32::OsVersion manifested = win32::getManifestedOsVersion();
    EXPECT_TRUE(legacy.ntFamily && manifested.ntFamily);
    EXPECT_EQ(legacy.major * 100 + legacy.minor, 602u);
    EXPECT_EQ(manifested.major * 100 + manifested.minor, 1000u);
    win32::setOsVersionForTesting(win32::OsVersion{true, 6, 1});
    EXPECT_EQ(win32::getManifestedOsVersion().major * 100 + win32::getManifestedOsVersion().minor, 601u);
    EXPECT_EQ(win32::getOsVersion().minor, 1u);
    win32::setOsVersionForTesting(std::nullopt);
    EXPECT_EQ(win32::getManifestedOsVersion().major, 10u);
}

}  // namespace
