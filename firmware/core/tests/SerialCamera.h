#pragma once

// A created camera for the serial interface's tests. Start-up runs in manual time (the EEPROM's settle
// times); the serial traffic then runs on the steady clock, as the UART thread's waits are real waits.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "firmware/core/SerialInterfaceManager.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/hardware/UartCore.h"
#include "tests/e2e/FirmwareRig.h"

namespace fwtest {

class SerialCamera : public ::testing::Test {
protected:
    static constexpr std::uint32_t kRw = 0x1070000, kW = 0x10B0000, kRo = 0x1000000;

    void SetUp() override {
        manual.emplace();
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        manual.reset();
    }
    void TearDown() override {
        camera.write32(kRw + fw::serial::kEnable, 0);
        camera.destroy();
    }
    kz::sim::UartCore& core() { return rig.camera(0).uart(); }
    // The values written to the UART core's control register since the access log was cleared.
    std::vector<std::uint32_t> controlWrites() {
        std::vector<std::uint32_t> control;
        for (const kz::sim::RegisterAccess& a : rig.camera(0).accessLog())
            if (a.write && a.offset == kz::sim::UartCore::kBase + kz::sim::UartCore::kControl)
                control.push_back(static_cast<std::uint32_t>(a.value));
        return control;
    }

    std::optional<ManualMachineTime> manual;
    FirmwareRig rig;
    Camera camera{rig, 0};
};

}  // namespace fwtest
