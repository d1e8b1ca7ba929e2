/*
 * Table-driven checks of two parsers: one takes the leading number off a dotted version text, the
 * other turns a whole text into a VersionNumber. The first works in place, so its tests look at
 * the return value, the number and the shortened text together.
 */
#include <gtest/gtest.h>

#include "tools/camdesk/VersionText.h"

namespace {

TEST(SplitVersionComponent, Table) {
    struct Case {
        const wchar_t* text;
        bool result;
        int32_t number;  // 99: left unchanged
        const wchar_t* rest;
    };
    // False does not mean that nothing was stored: "12a.3" fails because of the "a", yet gives 12
    // and cuts the text to "3", while "unknown" leaves the 99. Numbers too large for int32_t stop
    // at its limits and still count as success.
    const Case cases[] = {
        {L"12a.3", false, 12, L"3"},
        {L"", false, 99, L""},
        {L"unknown", false, 99, L""},
        {L"1.2.3.4", true, 1, L"2.3.4"},
        {L"4", true, 4, L""},
        {L"  7.1", true, 7, L"1"},
        {L"\t-3.x", true, -3, L"x"},
        {L"+5", true, 5, L""},
        {L"-", false, 99, L""},
        {L"7 .1", false, 7, L"1"},
        {L".5", false, 99, L"5"},
        {L"2147483647", true, 2147483647, L""},
        {L"2147483648", true, 2147483647, L""},
        {L"12345678901234567890", true, 2147483647, L""},
        {L"-12345678901234567890", true, -2147483647 - 1, L""},
        {L"00000000000000000042", true, 42, L""},
    };
    for (const Case& c : cases) {
        wxString text = c.text;
        int32_t number = 99;
        EXPECT_EQ(splitVersionComponent(text, number), c.result) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
}

TEST(SplitVersionComponent, FourCallsTakeFourNumbersAndAFifthFails) {
    wxString text = "10.20.30.40";
    int32_t parts[5] = {0, 0, 0, 0, -9};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(splitVersionComponent(text, parts[i]));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(splitVersionComponent(text, parts[4]));
    EXPECT_EQ(parts[3], 40);
    EXPECT_EQ(parts[4], -9);
}

TEST(FirmwareVersionText, Table) {
    // A part that is absent becomes -1 for minor and build but 0 for major and revision. A part
    // that is present without digits is 0, so "1.x.3" gives minor 0, while "3." leaves minor at
    // -1.
    const std::pair<const char*, VersionNumber> cases[] = {
        {"1.2.3.4", {1, 2, 3, 4}},   {"2.5", {2, 5, -1, 0}},
        {"unknown", {0, -1, -1, 0}}, {"Unknown", {0, -1, -1, 0}},
        {"", {0, -1, -1, 0}},        {"12a.3", {12, 3, -1, 0}},
        {"1.x.3", {1, 0, 3, 0}},     {"1.2.3.4.5", {1, 2, 3, 4}},
        {" -1. +2", {-1, 2, -1, 0}}, {"99999999999.1", {2147483647, 1, -1, 0}},
        {"3.", {3, -1, -1, 0}},
    };
    for (const auto& [text, expected] : cases) {
        const VersionNumber v = parseFirmwareVersionText(text);
        EXPECT_EQ(v, expected) << text << ": " << v.major << "." << v.minor << "." << v.build << "."
                               << v.revision;
    }
}

}  // namespace
