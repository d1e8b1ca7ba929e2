/*
 * Checks parseFaults(), which turns a text of entries "export#k=code[:text]", separated by
 * semicolons, into InjectedFault records. One test covers the accepted forms and the other the
 * refused ones, where the message must quote the bad entry and the caller's list must stay
 * untouched.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/devhub/ClientSeams.h"

namespace {

using kz::devhub::InjectedFault;
using kz::devhub::parseFaults;

TEST(ClientSeamsTest, ParsesTheFaultsVariable) {
    std::vector<InjectedFault> faults;
    std::string error;
    // The doubled and the trailing semicolon add no record. Only the first colon ends the code, so
    // "a:b" stays whole as the text.
    ASSERT_TRUE(parseFaults(
        "devhubInit#1=-2124:Simulated failure;devhubUpdateDeviceList#2=-2124;;*#3=-2021:a:b;", faults, error))
        << error;
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[0].exportName, "devhubInit");
    EXPECT_EQ(faults[0].countdown, 1);
    EXPECT_EQ(faults[0].code, -2124);
    EXPECT_EQ(faults[0].text, "Simulated failure");
    EXPECT_EQ(faults[1].exportName, "devhubUpdateDeviceList");
    EXPECT_EQ(faults[1].countdown, 2);
    EXPECT_EQ(faults[1].text, "");
    EXPECT_EQ(faults[2].exportName, "") << "any export";
    EXPECT_EQ(faults[2].text, "a:b");
    ASSERT_TRUE(parseFaults("", faults, error));
    EXPECT_TRUE(faults.empty());
}

TEST(ClientSeamsTest, NamesTheBadEntry) {
    const char* const bad[] = {
        "devhubInit",
        "devhubInit#1",
        "#1=-2124",
        "devhubInit#0=-2124",
        "devhubInit#-1=-2124",
        "devhubInit#x=-2124",
        "devhubInit#1=0",
        "devhubInit#1=abc",
        "devhubInit#1=-2124x",
        "devhubInit#1=99999999999",
        "dev hub#1=-2124",
        "dev*#1=-2124",
        "devhubInit#99999999999999999999=-1",
    };
    for (const char* entry : bad) {
        SCOPED_TRACE(entry);
        std::vector<InjectedFault> faults{InjectedFault{}};
        std::string error;
        // A good entry goes first, so a parser that stored entries as it went would leave a
        // changed list behind.
        EXPECT_FALSE(parseFaults(std::string("devhubClose#1=-1;") + entry, faults, error));
        EXPECT_EQ(error, std::string("DEVHUB_FAULTS: invalid entry '") + entry +
                             "' (expected export#k=code[:text])");
        EXPECT_EQ(faults.size(), 1u) << "left as it was";
    }
}

}  // namespace
