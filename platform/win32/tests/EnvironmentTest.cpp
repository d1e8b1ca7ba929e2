/*
 * Checks the expansion of %NAME% references, the lookup of single variables and the text of error
 * codes. The tests set and unset variables in the process environment themselves, so they do not
 * depend on what the caller exported.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win32/Environment.h"
#include "platform/win32/ErrorText.h"

namespace {

TEST(Environment, ExpandsSetReferencesAndKeepsTheRest) {
    setenv("KZ_T_PUBLIC", "/home/public", 1);
    setenv("KZ_T_EMPTY", "", 1);
    unsetenv("KZ_T_UNSET");
    // The percent sign that ends an unknown name can open the next reference. In
    // "%KZ_T_UNSET%KZ_T_PUBLIC%" the first name stays as text and the second sign starts the name
    // that is replaced.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%KZ_T_PUBLIC%/Documents", "/home/public/Documents"},
        {"a%KZ_T_PUBLIC%b%KZ_T_PUBLIC%", "a/home/publicb/home/public"},
        {"%KZ_T_UNSET%/x", "%KZ_T_UNSET%/x"},
        {"%KZ_T_UNSET%KZ_T_PUBLIC%", "%KZ_T_UNSET/home/public"},
        {"[%KZ_T_EMPTY%]", "[]"},
        {"100%", "100%"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win32::expandEnvironmentStrings(c.in), c.out) << c.in;
}

TEST(Environment, TellsUnsetFromEmpty) {
    setenv("KZ_T_EMPTY", "", 1);
    unsetenv("KZ_T_UNSET");
    EXPECT_EQ(win32::getEnvironmentVariable("KZ_T_EMPTY"), std::optional<std::string>(""));
    EXPECT_FALSE(win32::getEnvironmentVariable("KZ_T_UNSET"));
}

TEST(ErrorText, KnownCodesHaveOneLineAndUnknownOnesNone) {
    EXPECT_EQ(win32::errorText(ENOENT), "No such file or directory");
    EXPECT_EQ(win32::errorText(987654), "");
}

}  // namespace
