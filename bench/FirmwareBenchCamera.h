#pragma once
// A simulated machine with one PCIe camera and its driver, and a copy of the firmware library opened through
// its entry points as the producer opens it (every manager registered and initialised). The benchmark names
// KZ_QUILL_DRIVER_PATH, KZ_FIRMWARE_T_PATH and KZ_FIRMWARE_G_PATH among its test paths; it measures the T
// build, or the G build with KZ_FIRMWARE_VARIANT=G.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/TimerThread.h"
#include "tests/e2e/FirmwareRig.h"

namespace kz::bench {

struct FirmwareCamera {
    // `sensorRecord`: the sensor board's EEPROM record (10 bytes), which chooses the sensor; none: unknown.
    explicit FirmwareCamera(const std::uint8_t* sensorRecord = nullptr)
        : rig(std::make_unique<fwtest::FirmwareRig>()), fw(rig->copy(0, false)) {
        if (sensorRecord)
            std::memcpy(rig->camera().i2c().sensorEeprom().bytes(), sensorRecord, 10);
        const char* path = rig->instanceId().c_str();
        if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(0, path) != 0 ||
            fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(0, path) != 0)
            std::abort();
        fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // the LED poll would share the driver
    }
    ~FirmwareCamera() {
        fw.fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
        rig.reset();
    }
    FirmwareCamera(const FirmwareCamera&) = delete;
    FirmwareCamera& operator=(const FirmwareCamera&) = delete;

    std::unique_ptr<fwtest::FirmwareRig> rig;
    fwtest::FirmwareCopy& fw;
};

}  // namespace kz::bench
