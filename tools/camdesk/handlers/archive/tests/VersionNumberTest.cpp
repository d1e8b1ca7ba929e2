/*
 * Checks how text is read into the four parts of a version and how two versions are ordered.
 */
#include <gtest/gtest.h>

#include <limits>

#include "tools/camdesk/handlers/archive/VersionNumber.h"

namespace {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

TEST(VersionNumber, Parse) {
    // A part is read up to its first non-digit, so "1a.b2.3" gives 1, 0, 3. An empty part between
    // dots is 0, but after a final dot it counts as missing. Parts too large stop at kMax, and a
    // fifth is ignored.
    const struct {
        const char* text;
        VersionNumber version;
    } cases[] = {
        {"2", {2, -1, -1, 0}},
        {"1.2", {1, 2, -1, 0}},
        {"1.2.3.4.5", {1, 2, 3, 4}},
        {"", {0, -1, -1, 0}},
        {"1.0", {1, 0, -1, 0}},
        {"4.1.2.3", {4, 1, 2, 3}},
        {"1.", {1, -1, -1, 0}},
        {"1..2", {1, 0, 2, 0}},
        {"1a.b2.3", {1, 0, 3, 0}},
        {"-5.+1", {0, 0, -1, 0}},
        {" 7.8", {0, 8, -1, 0}},
        {"unknown", {0, -1, -1, 0}},
        {"12345678901234567890.1", {kMax, 1, -1, 0}},
        {"2147483647.2147483648.99999999999999999999999.0", {kMax, kMax, kMax, 0}},
        {"0002.010", {2, 10, -1, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseVersionNumber(c.text), c.version) << c.text;
}

TEST(VersionNumber, OrderPartByPart) {
    EXPECT_EQ(VersionNumber(), (VersionNumber{-1, -1, -1, 0}));
    const VersionNumber ascending[] = {{-1, -1, -1, 0}, {0, -1, -1, 0}, {0, 9, 9, 9}, {1, -1, -1, 0},
                                       {1, 0, -1, 0},   {1, 0, 0, 0},   {1, 0, 0, 1}, {1, 0, 1, 0},
                                       {1, 2, 3, 4},    {1, 2, 4, 0},   {2, 0, 0, 0}, {kMax, 0, 0, 0}};
    for (size_t i = 0; i < std::size(ascending); ++i)
        for (size_t j = 0; j < std::size(ascending); ++j) {
            EXPECT_EQ(ascending[i] < ascending[j], i < j) << i << " " << j;
            EXPECT_EQ(ascending[i] == ascending[j], i == j) << i << " " << j;
        }
}

}  // namespace
