#pragma once

// A created camera with the sensor layer initialised and the IMX register road on the chip frames, and the
// simulated IMX sensor's registers and decoded log at hand.

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace imxtest {

class ImxCamera : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        CreatedCamera::SetUp();
        ASSERT_EQ(0u, sensorInit());
        parameter().sensorController = device;
        fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(kImxAccessChip);
        sensor().clearLog();
    }
    kz::sim::ImxSensor& sensor() { return rig.camera().imxSensor(); }
    // The log's lines since the last call.
    std::vector<std::string> sensorLines() {
        std::vector<std::string> out;
        for (const kz::sim::ImxSensor::Access& a : sensor().log())
            out.push_back(kz::sim::ImxSensor::format(a));
        sensor().clearLog();
        return out;
    }
    std::uint16_t reg16(std::uint8_t chip, std::uint8_t address) {
        return static_cast<std::uint16_t>(sensor().reg(chip, address) | sensor().reg(chip, address + 1) << 8);
    }
};

}  // namespace imxtest
