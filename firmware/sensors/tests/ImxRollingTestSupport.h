#pragma once

// What the rolling-shutter drivers' tests (IMX178, IMX183 and IMX226) share: a created camera whose record
// holds one of those sensors on its register road, and an opened camera's view of the sensor and the
// controller.

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/tests/ImxTestSupport.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/hardware/SensorControllerCore.h"

namespace imxtest {

// The little-endian value of `bytes` registers of the sensor's chip 0 from `address` on.
inline std::uint32_t sensorRegister(kz::sim::ImxSensor& sensor, std::uint16_t address, unsigned bytes) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i)
        v |= std::uint32_t{sensor.reg(0, static_cast<std::uint16_t>(address + i))} << (8 * i);
    return v;
}

// A rolling-shutter sensor as its driver's initialisation leaves the record.
struct RollingSensor {
    std::uint32_t access;  // the register road
    std::uint16_t type;
    std::uint32_t width, height, clockKHz, blackRows, blankRows;
};

// A created camera whose record holds `sensor_` and whose register road is the sensor's, the log cleared.
class RollingSensorCamera : public ImxCamera {
protected:
    explicit RollingSensorCamera(const RollingSensor& s) : sensor_(s) {}
    void SetUp() override {
        ImxCamera::SetUp();
        if (HasFatalFailure())
            return;
        fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(sensor_.access);
        use(sensor_);
        parameter().sensorClock = sensor_.clockKHz;
        parameter().imxTiming.blackRows = sensor_.blackRows;
        sensor().clearLog();
    }
    // The record's type and geometry become `s`'s.
    void use(const RollingSensor& s) {
        SensorParameter& p = parameter();
        p.sensorInfo.typeCode = s.type;
        p.sensorWidth = s.width;
        p.sensorHeight = s.height;
        p.imxTiming.blankRows = s.blankRows;
    }
    std::uint32_t reg(std::uint16_t address, unsigned bytes = 1) {
        return sensorRegister(sensor(), address, bytes);
    }
    std::uint32_t& ac(std::uint32_t offset) { return segmentWord(ctrl.acRw, offset); }
    std::uint32_t& readOnly(std::uint32_t offset) { return segmentWord(ctrl.commonReadOnly, offset); }
    // Stand-ins for the frame-rate and dynamic-register slots, so that an exposure is set against the frame
    // length the test chooses (in rows) rather than the one the timing would give.
    void frameLengthByTest() {
        record_ = &parameter();
        table().sensorCalculateMaxFPS = [] { return 0u; };
        table().sensorCtrlSetDynRegistersInternal = [](std::uint64_t) {
            record_->imxTiming.frameLengthRows = frameLengthRows_;
            return 0u;
        };
    }
    void setFrameLength(std::uint32_t rows) { frameLengthRows_ = rows; }
    // The shutter mode as last applied to the sensor, which a mode change compares with.
    void setAppliedShutterMode(std::uint32_t mode) {
        std::memcpy(fn<decltype(sensorGetActAcquisitionReg)>("sensorGetActAcquisitionReg")() +
                        fw::reg::ac::kShutterMode,
                    &mode, 4);
    }

private:
    RollingSensor sensor_;
    // The slots are plain functions: what they leave is kept here.
    static inline SensorParameter* record_ = nullptr;
    static inline std::uint32_t frameLengthRows_ = 0;
};

// Width and height of streamed frames, in order.
using Sizes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// An opened camera of a rolling-shutter sensor: its registers, the read-only features and the controller's
// words.
struct RollingOpenedCamera : sensortest::OpenedCamera {
    explicit RollingOpenedCamera(const std::vector<std::uint8_t>* record, std::uint8_t noAcknowledge = 0)
        : sensortest::OpenedCamera(record, noAcknowledge) {}
    kz::sim::ImxSensor& sensor() { return rig.camera().imxSensor(); }
    std::uint32_t reg(std::uint16_t address, unsigned bytes = 1) {
        return sensorRegister(sensor(), address, bytes);
    }
    std::uint32_t readOnly(std::uint32_t offset) { return camera.read32(fw::reg::kCommonReadOnly + offset); }
    std::uint32_t controller(std::uint32_t offset) {
        return static_cast<std::uint32_t>(
            rig.camera().readRegister(sensortest::kController + offset, kz::sim::AccessWidth::Bits32));
    }
    std::uint32_t dynamic(unsigned n) { return controller(kz::sim::sensorreg::kDynamicRegisters + 4 * n); }
};

}  // namespace imxtest
