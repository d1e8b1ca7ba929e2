// The device list's scan thread without a window: the rescan on the worker, its failure kept for the GUI
// thread, which reads it after the join.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <wx/init.h>

#include "KzTestPaths.h"
#include "platform/devhub/devhubTestSeams.h"
#include "tools/camdesk/ThreadWithProgress.h"
#include "tools/camdesk/UpdateDeviceListThread.h"

namespace {

class ScanThread : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // phantomcam's globals hold heap blocks that the leak checker reports once the last close unloads it.
        static void* const kept = dlopen((std::string(KZ_PLUGIN_DIR) + "/phantomcam.so").c_str(),
                                         RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        (void)kept;
        setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
    }
    void TearDown() override { devhubTestFailCall(nullptr, 0, 0, nullptr); }
    wxInitializer toolkit_;
};

TEST_F(ScanThread, RescansOnTheWorker) {
    kzKESTO::acquire::DeviceManager manager;
    const unsigned int before = manager.deviceCount();
    UpdateDeviceListThread thread(manager);
    runThreadWithProgress(thread, nullptr, 10, 0);
    EXPECT_FALSE(thread.failure);
    // The device plugged in at the second list update (the first is this one's).
    runThreadWithProgress(*std::make_unique<UpdateDeviceListThread>(manager), nullptr, 10, 0);
    EXPECT_EQ(manager.deviceCount(), before + 1);
}

TEST_F(ScanThread, AFailedRescanIsKeptWithItsCodeAndText) {
    kzKESTO::acquire::DeviceManager manager;
    devhubTestFailCall("devhubUpdateDeviceList", 1, -2124, "The bus did not answer");
    UpdateDeviceListThread thread(manager);
    runThreadWithProgress(thread, nullptr, 10, 0);
    ASSERT_TRUE(thread.failure);
    EXPECT_EQ(thread.failure->code, -2124);
    EXPECT_EQ(thread.failure->message, "The bus did not answer");
    EXPECT_EQ(thread.failure->codeText, devhubErrorCodeText(-2124));
    EXPECT_EQ(describeScanFailure(*thread.failure),
              std::string("Failed to update the device list. The bus did not answer(numerical error "
                          "representation: -2124 (") +
                  devhubErrorCodeText(-2124) + ")).\n");
}

}  // namespace
