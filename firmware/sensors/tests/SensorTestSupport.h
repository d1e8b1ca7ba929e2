#pragma once

// A created camera whose segments the sensor layer is handed by name, as the sensor manager hands them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorScaling.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorServices.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/DeviceIo.h"
#include "tests/e2e/FirmwareRig.h"

namespace sensortest {

using Writes = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
inline constexpr std::uint32_t kController = 0x20000;

class CreatedCamera : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        auto segment = camera.fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress");
        ctrl = {segment(fw::reg::kIfcRw),    segment(fw::reg::kCommonReadOnly),
                segment(fw::reg::kCommonRw), segment(fw::reg::kKzRw),
                segment(fw::reg::kKzW),      &camera.fw.data<CapsStore>("g_DeviceCapsStore"),
                segment(fw::reg::kAcRw),     segment(fw::reg::kAdvRw)};
        device = camera.fw.data<SensorCtrlDevice*>("g_pSensorCtrlDevice");
    }
    // The firmware's threads read the debug mask as they run: the tests change it atomically too.
    void TearDown() override {
        __atomic_fetch_and(&camera.fw.data<std::uint32_t>("g_dbgMask"), ~fw::dbg::kSensor, __ATOMIC_RELAXED);
        camera.destroy();
    }
    // The test's own initialisation starts the sensor parameters afresh, which the LED's poll on the timer
    // thread reads: the timer thread goes first.
    std::uint32_t sensorInit() {
        camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
        return camera.fw.fn<decltype(::sensorInit)>("sensorInit")(&ctrl, nullptr, device);
    }
    void debugSensorLayer() {
        __atomic_fetch_or(&camera.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kSensor, __ATOMIC_RELAXED);
    }
    SensorFunctions& table() { return *camera.fw.data<SensorFunctions*>("g_pSensorFunction"); }
    SensorParameter& parameter() { return *camera.fw.data<SensorParameter*>("g_pSensorParameter"); }
    template <class F>
    F* fn(const char* name) {
        return camera.fw.fn<F>(name);
    }
    std::uint32_t& segmentWord(void* segment, std::uint32_t offset) {
        return *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(segment) + offset);
    }
    // The controller's register (byte offset) as the simulated FPGA holds it.
    std::uint32_t controller(std::uint32_t offset) {
        return static_cast<std::uint32_t>(
            rig.camera().readRegister(kController + offset, kz::sim::AccessWidth::Bits32));
    }
    // The camera's device file of the kernel driver, as the producer opens it.
    win32::DeviceFile openDeviceFile() {
        const auto paths =
            fwtest::FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid, rig.instanceId(0), true);
        EXPECT_FALSE(paths.empty());
        if (paths.empty())
            return {};
        std::uint32_t error = 0;
        win32::DeviceFile file = win32::DeviceFile::open(paths.front(), false, &error);
        EXPECT_TRUE(file.valid()) << error;
        return file;
    }
    Writes writesTo(std::uint32_t from, std::uint32_t to) {
        Writes out;
        for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
            if (a.write && a.offset >= from && a.offset < to)
                out.push_back({a.offset, a.value});
        return out;
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    SensorCtrlStruct ctrl{};
    SensorCtrlDevice* device = nullptr;
};

// The custom command buffer as a consumer writes it with one sequencer set-value command (protocol version 2,
// values big-endian): `parameter` 8 is ExposureTime.
inline std::vector<std::uint8_t> sequencerSetValueCommand(std::uint16_t set, std::uint16_t parameter, double value) {
    namespace ccm = fw::ccm;
    std::vector<std::uint8_t> buffer(ccm::kBufferBytes, 0);
    const auto put = [&](std::uint32_t at, std::uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            buffer[at + k] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - k)));
    };
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, 8);
    put(0, ccm::kInterpreterMajor, 2);
    put(4, ccm::kCommandHeaderBytes + ccm::kSequencerSetValueBytes, 2);
    put(ccm::kHeaderBytes, ccm::kSequencerSetValue, 2);
    put(ccm::kHeaderBytes + 2, ccm::kSequencerSetValueBytes, 2);
    put(ccm::kHeaderBytes + 4, std::uint32_t{set} << 16 | parameter, 4);
    put(ccm::kHeaderBytes + 8, bits, 8);
    return buffer;
}

// Sensor-board EEPROM records: type, colour mode, revision major, minor (little-endian u16), two info bytes.
namespace records {
inline const std::vector<std::uint8_t> imx565{91, 0, 0, 0, 1, 0, 2, 0, 0, 0},
    imx342{69, 0, 0, 0, 3, 0, 4, 0, 0, 0}, imx530{74, 0, 0, 0, 3, 0, 4, 0, 0, 0},
    imx545{87, 0, 0, 0, 3, 0, 4, 0, 0, 0},
    gmax{100, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    colour{0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
}  // namespace records

// A camera opened through the entry points with the sensor board's EEPROM as the case sets it.
struct OpenedCamera {
    // `noAcknowledge`: a further bus address that acknowledges nothing (0: none).
    explicit OpenedCamera(const std::vector<std::uint8_t>* record, std::uint8_t noAcknowledge = 0) {
        EXPECT_EQ(0, camera.init());
        kz::sim::I2cMasterCore& i2c = rig.camera().i2c();
        if (record)
            std::memcpy(i2c.sensorEeprom().bytes(), record->data(), record->size());
        else
            i2c.setNoAcknowledgeAddress(kz::sim::I2cMasterCore::kSensorEeprom);
        if (noAcknowledge != 0)
            i2c.setNoAcknowledgeAddress(noAcknowledge);
        __atomic_fetch_or(&camera.fw.data<std::uint32_t>("g_dbgMask"),
                          fw::dbg::kSensor | fw::dbg::kFlow | fw::dbg::kInfo, __ATOMIC_RELAXED);
        // The simulated cores' log stamps carry the firmware's sequencer break and ready counts, which
        // place those signals among the cores' entries.
        kz::sim::watchCounters(&camera.fw.data<std::uint32_t>("g_IomSequencerBreaks"),
                               &camera.fw.data<std::uint32_t>("g_IomSequencerReadies"));
        win32::DebugOutputCapture capture;
        EXPECT_EQ(0, camera.create());
        debug = capture.text();
        __atomic_store_n(&camera.fw.data<std::uint32_t>("g_dbgMask"), 0, __ATOMIC_RELAXED);
    }
    ~OpenedCamera() {
        camera.destroy();
        kz::sim::watchCounters(nullptr, nullptr);
    }
    SensorParameter& parameter() { return *camera.fw.data<SensorParameter*>("g_pSensorParameter"); }
    SensorManagerScaling& scaling() { return camera.fw.data<SensorManagerScaling>("g_SensorManagerScaling"); }
    template <class F>
    F* fn(const char* name) {
        return camera.fw.fn<F>(name);
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    std::string debug;
};

}  // namespace sensortest
