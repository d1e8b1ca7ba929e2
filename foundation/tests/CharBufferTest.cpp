/*
 * Checks when CharBuffer grows and that it keeps its larger size.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/CharBuffer.h"

TEST(CharBuffer, GrowsByDoublingUntilTheTextFits) {
    kz::CharBuffer buffer;
    EXPECT_EQ(buffer.size(), 256u);
    const std::string longText(300, 'x');
    // 301 characters and the terminator need 302 bytes, so 256 doubles once.
    EXPECT_EQ(std::string(buffer.format("%s!", longText.c_str())), longText + "!");
    EXPECT_EQ(buffer.size(), 512u);
    EXPECT_STREQ(buffer.format("%d", 7), "7");
    EXPECT_EQ(buffer.size(), 512u);  // kept between uses
}

TEST(CharBuffer, TextOfExactlyTheSizeGrows) {
    kz::CharBuffer buffer(4);
    // The terminator makes five bytes, one more than fits.
    EXPECT_STREQ(buffer.format("%s", "abcd"), "abcd");
    EXPECT_EQ(buffer.size(), 8u);
}
