/*
 * Checks that the suite version text has exactly three dots, as in 1.2.3.4.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/Version.h"

TEST(Version, HasFourNumbers) {
    const char* v = kz::suiteVersion();
    int dots = 0;
    for (const char* p = v; *p; ++p) dots += (*p == '.');
    EXPECT_EQ(dots, 3) << v;
}
