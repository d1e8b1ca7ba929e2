#include <gtest/gtest.h>

#include <cerrno>

#include "foundation/OsHelpers.h"

namespace {

TEST(Processors, CountsAreSane) {
    const int logical = kz::getLogicalProcessorCount();
    const int cores = kz::getPhysicalProcessorCount();
    EXPECT_GE(cores, 1);
    EXPECT_GE(logical, cores);
}

TEST(SystemErrorText, OneLineOrNothing) {
    EXPECT_EQ(kz::systemErrorText(EACCES), "Permission denied");
    EXPECT_EQ(kz::systemErrorText(-12345), "");
}

TEST(FindFiles, MissingDirectoryGivesNothing) {
    EXPECT_TRUE(kz::findFiles("/nonexistent/*.bmp").empty());
}

}  // namespace
