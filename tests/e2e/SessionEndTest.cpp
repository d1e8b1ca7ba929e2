// Closing the virtual camera and ending the device manager session right after a layout-only request,
// many times in a row: the plug-in is unloaded at every session end, so a thread of the device that still
// ran when its close returned would run code that is no longer mapped and take the process down. The fault
// showed only now and then under load: these rounds are a guard, not a proof.
#include "platform/devhub/tests/LoadedLibraries.h"
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using namespace lookglass;
using namespace e2e;

constexpr int kRounds = 50;

// A layout-only request, which the driver answers at once and never queues.
void sendLayoutOnly(Camera& camera) {
    const HOBJ mode = findComponent(findList(camera.driver(), dmltRequestCtrl, "Base"), "Mode", 1);
    check(devhubWriteStrings(mode, "UpdateBufferLayout", 0), "writing Mode");
    EXPECT_EQ(camera.send(), 0);
    EXPECT_EQ(camera.waitFor(0), kWaitTimedOut);
}

class SessionEndTest : public testing::TestWithParam<bool> {
protected:
    DataFolder folder_;
};

// Parameter: whether the device is closed before the session ends, or the session's end closes it.
TEST_P(SessionEndTest, UnloadsThePluginWithNoThreadOfItLeft) {
    const bool closeFirst = GetParam();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto session = std::make_unique<DevhubSession>();
        ASSERT_TRUE(devhub_test::isMapped("phantomcam.so"));
        Camera camera;
        sendLayoutOnly(camera);
        if (closeFirst)
            camera.close();
        session.reset();
        ASSERT_FALSE(devhub_test::isMapped("phantomcam.so"));
    }
}

INSTANTIATE_TEST_SUITE_P(DeviceClosedFirst, SessionEndTest, testing::Values(true));
INSTANTIATE_TEST_SUITE_P(SessionEndClosesDevice, SessionEndTest, testing::Values(false));

}  // namespace
