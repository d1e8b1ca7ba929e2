#pragma once

// A created camera with the sensor layer initialised and the IMX register road on the chip frames, and the
// simulated IMX sensor's registers and decoded log at hand.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"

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

// A camera opened through the entry points with an IMX sensor board: the board's EEPROM record, and what the
// test sets on the simulated sensor before the open (its ID bytes, power-on values).
struct OpenImxCamera {
    explicit OpenImxCamera(const std::vector<std::uint8_t>& record,
                           const std::function<void(kz::sim::ImxSensor&)>& beforeCreate = {}) {
        EXPECT_EQ(0, camera.init());
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record.data(), record.size());
        if (beforeCreate)
            beforeCreate(sensor());
        EXPECT_EQ(0, camera.create());
    }
    ~OpenImxCamera() { camera.destroy(); }
    kz::sim::ImxSensor& sensor() { return rig.camera().imxSensor(); }
    SensorParameter& parameter() { return *camera.fw.data<SensorParameter*>("g_pSensorParameter"); }
    std::uint32_t reg16(std::uint8_t chip, std::uint8_t address) {
        return sensor().reg(chip, address) | sensor().reg(chip, address + 1) << 8;
    }
    std::uint32_t reg20(std::uint8_t chip, std::uint8_t address) {
        return reg16(chip, address) | (sensor().reg(chip, address + 2) & 0x0F) << 16;
    }
    std::uint32_t reg24(std::uint8_t chip, std::uint8_t address) {
        return reg16(chip, address) | sensor().reg(chip, address + 2) << 16;
    }
    void write(std::uint32_t address, std::uint32_t value) {
        EXPECT_EQ(0u, camera.write32(address, value)) << std::hex << address;
    }
    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
};

struct StreamedFrame {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> image;
};

// Starts the opened camera's acquisition and takes `frames` frames at the test-set period `periodNs`: the
// trailers' width and height and the images, waiting at most `wait` for each. Stops the acquisition afterwards.
inline std::vector<StreamedFrame> streamFrames(sensortest::OpenedCamera& cam, std::uint32_t frames,
                                               std::int64_t periodNs,
                                               std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::vector<StreamedFrame> out;
    const std::uint32_t rawSize = cam.camera.read32(fw::reg::kPayloadSizeAddress);
    const auto paths = fwtest::FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid,
                                                                    cam.rig.instanceId(0), true);
    EXPECT_FALSE(paths.empty());
    if (paths.empty())
        return out;
    std::uint32_t error = 0;
    win32::DeviceFile file = win32::DeviceFile::open(paths.front(), false, &error);
    EXPECT_TRUE(file.valid()) << error;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    for (std::uint32_t i = 0; i < frames; ++i) {
        buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
        EXPECT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
    }
    cam.rig.camera().sensorController().setFreeRunPeriod(periodNs);
    EXPECT_EQ(0u, cam.camera.write32(fw::reg::kAcquisitionCommandAddress, 1));
    kz::sim::QuillDmaEngine& dma = cam.rig.camera().dma();
    for (std::uint32_t i = 0; i < frames; ++i) {
        const std::uint64_t written = dma.dump().framesWritten;
        kz::sim::machineCounter().advanceNs(periodNs);
        if (!dma.waitForFrames(written + 1, wait))
            break;
        const quilltest::WaitResult done = quilltest::QuillRig::wait(file, buffers[i]->address(), 0);
        EXPECT_EQ(0, done.status) << i;
        const std::uint8_t* trailer = buffers[i]->data() + rawSize - 4096;
        const auto be32 = [trailer](std::uint32_t at) {
            return std::uint32_t{trailer[at]} << 24 | std::uint32_t{trailer[at + 1]} << 16 |
                   std::uint32_t{trailer[at + 2]} << 8 | trailer[at + 3];
        };
        StreamedFrame f;
        f.width = be32(0x7C);
        f.height = be32(0xA8) / std::max(f.width, 1u);
        f.image.assign(buffers[i]->data(), buffers[i]->data() + std::min<std::uint32_t>(be32(0xA8), rawSize - 4096));
        out.push_back(std::move(f));
    }
    cam.camera.write32(fw::reg::kAcquisitionCommandAddress, 0);
    quilltest::QuillRig::resetDma(file);
    return out;
}

// The sizes of `frames` frames at a period of 50 ms.
inline std::vector<std::pair<std::uint32_t, std::uint32_t>> streamSizes(sensortest::OpenedCamera& cam,
                                                                std::uint32_t frames) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    for (const StreamedFrame& f : streamFrames(cam, frames, 50'000'000))
        sizes.push_back({f.width, f.height});
    return sizes;
}

// The mean of the image's middle half of rows and whether those rows are one level (the scene, not a ramp).
struct Brightness {
    double mean = 0;
    bool flat = false;
};
inline Brightness middleBrightness(const imxtest::StreamedFrame& f) {
    Brightness b;
    std::uint64_t sum = 0, n = 0;
    std::uint8_t low = 255, high = 0;
    for (std::size_t j = f.height / 4; j < 3 * f.height / 4; ++j)
        for (std::size_t i = 0; i < f.width && j * f.width + i < f.image.size(); ++i) {
            const std::uint8_t v = f.image[j * f.width + i];
            sum += v;
            ++n;
            low = std::min(low, v);
            high = std::max(high, v);
        }
    b.mean = n ? static_cast<double>(sum) / static_cast<double>(n) : 0;
    b.flat = n && high - low <= 1;
    return b;
}

// The brightness of the second frame at `exposureUs`, taken at the period the camera works out (hundredths of a
// hertz), as a rolling sensor's frame length is the trigger's; fails the test if the frames do not come.
inline Brightness brightnessAt(sensortest::OpenedCamera& cam, std::uint32_t exposureUs) {
    EXPECT_EQ(0u, cam.camera.write32(fw::reg::kAcRw + fw::reg::ac::kExposureTime, exposureUs));
    const std::uint32_t rate = cam.camera.read32(fw::reg::kCommonReadOnly + fw::sreg::cro::kResultingFrameRate);
    EXPECT_LT(0u, rate);
    if (rate == 0)
        return {};
    const std::vector<StreamedFrame> frames =
        streamFrames(cam, 2, static_cast<std::int64_t>(std::llround(1e11 / rate)));
    EXPECT_EQ(2u, frames.size()) << exposureUs;
    return frames.size() == 2 ? middleBrightness(frames.back()) : Brightness{};
}

}  // namespace imxtest
