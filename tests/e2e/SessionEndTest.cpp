// Closing the virtual camera and ending the device manager session right after a layout-only request,
// many times in a row: the plug-in is unloaded at every session end, so any thread of the device that
// outlived its close would run code that is no longer mapped and take the process down.
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace lookglass;
using namespace e2e;

// The fault showed under load about once in ten rounds; this many rounds make a run that passes a guard.
constexpr int kRounds = 50;

class SessionEndTest : public testing::Test {
protected:
    DataFolder folder_;
};

TEST_F(SessionEndTest, ClosingAfterLayoutOnlyRequestLeavesNoThreadOfTheUnloadedPlugin) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DevhubSession session;
        Camera camera;
        const HOBJ mode = findComponent(findList(camera.driver(), dmltRequestCtrl, "Base"), "Mode", 1);
        check(devhubWriteStrings(mode, "UpdateBufferLayout", 0), "writing Mode");
        EXPECT_EQ(camera.send(), 0);
        EXPECT_EQ(camera.waitFor(0), kWaitTimedOut);
        camera.close();
    }
}

// The same without closing the device first: the session's end closes it.
TEST_F(SessionEndTest, EndingTheSessionWithTheDeviceOpenLeavesNoThreadOfTheUnloadedPlugin) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto session = std::make_unique<DevhubSession>();
        Camera camera;
        const HOBJ mode = findComponent(findList(camera.driver(), dmltRequestCtrl, "Base"), "Mode", 1);
        check(devhubWriteStrings(mode, "UpdateBufferLayout", 0), "writing Mode");
        EXPECT_EQ(camera.send(), 0);
        EXPECT_EQ(camera.waitFor(0), kWaitTimedOut);
        session.reset();
    }
}

}  // namespace
