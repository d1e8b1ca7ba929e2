/*
 * Checks parseOptions from both sides: one full command line whose fields are compared one by one,
 * and a table of argument lists that must each throw UsageError.
 */
#include <gtest/gtest.h>

#include "platform/programs/Lookglass/CaptureOptions.h"

using namespace lookglass;

// Properties are mixed in between the options to show that they keep their relative order.
// "UserData=" shows that an empty value is valid, unlike an empty name.
TEST(CaptureOptions, ReadsTheProgramsOptionsAndKeepsTheRestAsPropertiesInOrder) {
    const CaptureOptions o =
        parseOptions({"device=VD000001", "live=1", "TestMode=MovingMonoRamp", "frames=20", "output=/tmp/x",
                      "wait_ms=250", "ImageDestination/PixelFormat=Mono8", "UserData="});
    EXPECT_EQ(o.device, "VD000001");
    EXPECT_TRUE(o.live);
    EXPECT_EQ(o.frames, 20u);
    EXPECT_EQ(o.outputFolder, "/tmp/x");
    EXPECT_EQ(o.waitTimeout_ms, 250);
    // ASSERT rather than EXPECT, as the lines below index the vector and must not run if it is
    // shorter.
    ASSERT_EQ(o.properties.size(), 3u);
    EXPECT_EQ(o.properties[0].name, "TestMode");
    EXPECT_EQ(o.properties[1].name, "ImageDestination/PixelFormat");
    EXPECT_EQ(o.properties[2].value, "");
}

TEST(CaptureOptions, RefusesWhatIsNoOption) {
    const std::vector<std::vector<std::string>> bad = {
        {},                                   // no device
        {"live=1"},                           // no device
        {"device=VD000001", "live"},          // no value
        {"device=VD000001", "=3"},            // no name
        {"device=VD000001", "live=2"},        // not a flag
        {"device=VD000001", "frames=-1"},     // negative
        {"device=VD000001", "frames=12abc"},  // trailing text
        {"device=VD000001", "wait_ms=0"},     // waits at least 1 ms
    };
    for (const auto& arguments : bad) {
        // The last argument labels a failure; the empty list needs the guard because back() on it
        // is undefined.
        EXPECT_THROW(parseOptions(arguments), UsageError) << (arguments.empty() ? "" : arguments.back());
    }
    // The one case that does without a device: interfaceConfiguration=1 lifts that requirement.
    EXPECT_TRUE(parseOptions({"interfaceConfiguration=1"}).interfaceConfiguration);
}
