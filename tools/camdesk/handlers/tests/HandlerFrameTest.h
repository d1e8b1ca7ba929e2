// The handler tests with the main frame in a real window: a frame per test over the scenario its suite
// chose (handlers_test::useScenario in SetUpTestSuite), the frame's devices and handlers, its log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "GuiTestSupport.h"
#include "HandlerTestEnvironment.h"
#include "producer_pcie/CallerElevation.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"
#include "tools/camdesk/handlers/DeviceHandler.h"
#include "tools/common/MessageDialogs.h"

namespace handlers_test {

class HandlerFrameTest : public testing::Test {
protected:
    void SetUp() override {
        // The same frame whoever runs the tests: the administrator test answers "not elevated".
        setenv(kz::forceNotElevatedVariable, "1", 1);
        std::vector<wchar_t*> argv{const_cast<wchar_t*>(L"camdesk")};
        frame_ = new DeviceConfigureFrame(mainFrameTitle(), wxDefaultPosition, wxDefaultSize, 1, argv.data());
    }
    void TearDown() override {
        removeDialogScript();
        guitest::destroyAndWait(frame_);
        unsetenv(kz::forceNotElevatedVariable);
    }
    kzKESTO::acquire::Device* device(const char* serial) {
        kzKESTO::acquire::Device* found = frame_->deviceManager.findDevice(dmdsmSerial, serial);
        EXPECT_NE(found, nullptr) << serial;
        return found;
    }
    std::unique_ptr<DeviceHandler> handlerOf(const char* serial) {
        kzKESTO::acquire::Device* d = device(serial);
        return createDeviceHandler(frame_->handlerFactories, wxString::FromUTF8(d->family.readS()), d);
    }
    wxString log() const { return frame_->logCtrl->GetValue(); }

    DeviceConfigureFrame* frame_ = nullptr;
};

}  // namespace handlers_test
