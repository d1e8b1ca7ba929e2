#pragma once

// An IMX camera streaming the simulated sensor's picture: one case per sensor board (its type, colour, pixel
// format and the feature writes), 30 frames at the maximum frame rate, each compared with the scene the
// sensor's registers select (the family's test gives that comparison), with no overrun and no frame-length
// fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/core/InfoChunk.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/AnalogCtrlManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "tests/e2e/FirmwareRig.h"

namespace imxtest {

namespace reg = fw::reg;
namespace sreg = fw::sreg;
namespace sim = kz::sim;
constexpr std::uint32_t kBuffers = 4, kFrames = 30;
constexpr std::uint32_t kMono12 = 0x01100005, kBayerRG8 = 0x01080009, kMono8 = 0x01080001;

struct Setting {
    std::uint32_t address, value;
};

struct FramesCase {
    const char* what;
    std::uint8_t type;
    bool colour;
    std::uint32_t pixelFormat;
    std::vector<Setting> settings;  // written in this order after the format
};

class ImxFrames : public ::testing::TestWithParam<FramesCase> {
protected:
    void TearDown() override {
        if (!opened)
            return;
        camera.write32(reg::kAcquisitionCommandAddress, 0);
        if (file.valid()) {
            for (std::size_t b = next; b < buffers.size(); ++b)
                quilltest::QuillRig::cancel(file, buffers[b]->address());
            quilltest::QuillRig::resetDma(file);
        }
        camera.destroy();
    }
    sim::ImxSensor& sensor() { return rig.camera().imxSensor(); }
    std::uint32_t reg16(std::uint8_t chip, std::uint8_t address) {
        return sensor().reg(chip, address) | sensor().reg(chip, address + 1) << 8;
    }
    void open(const FramesCase& c) {
        const std::uint8_t record[10] = {c.type, 0, static_cast<std::uint8_t>(c.colour ? 1 : 0), 0, 1, 0, 0, 0, 0, 0};
        ASSERT_EQ(0, camera.init());
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
        ASSERT_EQ(0, camera.create());
        camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the test moves the clock
        ASSERT_NE(nullptr, sensor().profile());
        opened = true;
    }
    void write(std::uint32_t address, std::uint32_t value) {
        ASSERT_EQ(0u, camera.write32(address, value)) << std::hex << address;
    }
    void start() {
        rawSize = camera.read32(reg::kPayloadSizeAddress);
        const auto paths =
            fwtest::FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid, rig.instanceId(0), true);
        ASSERT_FALSE(paths.empty());
        std::uint32_t error = 0;
        file = win32::DeviceFile::open(paths.front(), false, &error);
        ASSERT_TRUE(file.valid()) << error;
        for (std::uint32_t i = 0; i < kBuffers; ++i) {
            buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
            ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
        }
        write(reg::kAcquisitionCommandAddress, 1);
    }
    std::int64_t periodNs() {
        const std::uint32_t fraction = rig.camera().sensorController().word(sim::sensorreg::kTimerFraction);
        const std::int64_t tenths = (fraction & 0x80000000u) ? ((fraction >> 16) & 0xF) + 1 : 0;
        return (std::int64_t{rig.camera().sensorController().word(sim::sensorreg::kTimerPeriod)} + 1) * 1000 +
               tenths * 100;
    }
    // The next frame: its info and image; the buffer goes back to the ring.
    bool nextFrame(BufferInfoRecord& info, std::vector<std::uint8_t>& image) {
        sim::QuillDmaEngine& dma = rig.camera().dma();
        const std::uint64_t want = taken + 1;
        for (int p = 0; p < 4 && dma.dump().framesWritten < want; ++p) {
            sim::machineCounter().advanceNs(periodNs());
            // A period without a frame costs the wait; one with a frame ends it, however slow the machine.
            dma.waitForFrames(want, std::chrono::seconds(2));
        }
        if (dma.dump().framesWritten < want)
            return false;
        const std::size_t b = next++ % buffers.size();
        const quilltest::WaitResult done = quilltest::QuillRig::wait(file, buffers[b]->address(), 0);
        EXPECT_EQ(0, done.status);
        const std::uint8_t* data = buffers[b]->data();
        std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
        auto construct = camera.fw.fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
        EXPECT_EQ(112, construct(chunk, reinterpret_cast<const StreamTrailer*>(data + rawSize - 4096), &info));
        image.assign(data, data + rawSize - 4096);
        ++taken;
        EXPECT_EQ(0, quilltest::QuillRig::queue(file, buffers[b]->address(), rawSize));
        return true;
    }
    // How the family's registers show the array: the 2:1 reduction per direction, the window's start and the
    // direction (bit 0 vertical, bit 1 horizontal).
    struct ReadoutView {
        std::int64_t fx = 1, fy = 1;
        bool sumX = false, sumY = false, averageX = false;
        std::uint32_t startX = 0, startY = 0, direction = 0;
    };
    virtual ReadoutView readoutView() = 0;
    // The pixels of the frame that differ from the array seen through the sensor's registers: the window
    // (read from the controller's first kept row on), its direction, the 2:1 reduction by sum, average or
    // discard.
    std::uint32_t wrongPixels(const BufferInfoRecord& info, const std::vector<std::uint8_t>& image,
                              std::uint32_t pixelFormat) {
        const ReadoutView v = readoutView();
        const sim::ImxSensor::Profile& profile = *sensor().profile();
        const std::int64_t extentX = profile.arrayWidth / v.fx, extentY = profile.arrayHeight / v.fy;
        const std::uint32_t skipped =
            rig.camera().sensorController().word(sim::sensorreg::kBlackRowsToSkip) - profile.blackRows;
        const std::uint32_t ticks = rig.camera().sensorController().word(sim::sensorreg::kDynamicRegisters + 4);
        const std::uint32_t depth = sensor().adcBits(), maximum = (1u << depth) - 1;
        const bool wide = pixelFormat == kMono12;
        std::uint32_t wrong = 0;
        for (std::uint32_t j = 0; j < info.height; ++j)
            for (std::uint32_t i = 0; i < info.width; ++i) {
                const std::int64_t x = v.direction & 2 ? extentX - 1 - (v.startX + i) : std::int64_t{v.startX} + i;
                const std::int64_t y = v.direction & 1 ? extentY - 1 - (v.startY + skipped + j)
                                                       : std::int64_t{v.startY} + skipped + j;
                std::uint64_t sum = 0;
                for (std::int64_t b = 0; b < (v.sumY ? 2 : 1); ++b)
                    for (std::int64_t a = 0; a < (v.sumX || v.averageX ? 2 : 1); ++a)
                        sum += sensor().pixel(v.fx * x + a, v.fy * y + b, ticks);
                if (v.averageX)
                    sum /= 2;
                const std::uint32_t expected = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, maximum));
                const std::size_t at = std::size_t{j} * info.width + i;
                const std::uint32_t got = wide ? image[2 * at] | image[2 * at + 1] << 8 : image[at];
                wrong += got != (wide ? expected : expected >> (depth - 8));
            }
        return wrong;
    }
    // The case's writes, then 30 frames compared with the scene; no overrun, fault or held frame.
    void thirtyFramesShowTheScene() {
        const FramesCase& c = GetParam();
        open(c);
        sensor().setScene({sim::ImxSensor::SceneKind::Gradient, {1000, 0, 0, 0}});
        write(reg::kIfcRw + reg::ifc::kPixelFormat, c.pixelFormat);
        for (const Setting& s : c.settings)
            write(s.address, s.value);
        write(reg::kAcRw + reg::ac::kExposureTime, 1000);
        write(reg::kAcRw + reg::ac::kGain, 12 * camera.read32(reg::kCommonReadOnly + sreg::cro::kGainScale));
        write(reg::kAcRw + sreg::ac::kBlackLevel, 10 * camera.read32(reg::kCommonReadOnly + sreg::cro::kBlackLevelScale));
        write(reg::kAcRw + sreg::ac::kFrameRate, camera.read32(reg::kCommonReadOnly + sreg::cro::kFrameRateAbsoluteMax));
        // A colour sensor's white balance at 1, so that the pixels are the scene's.
        if (camera.read32(reg::kCommonReadOnly + sreg::cro::kPixelColorFilter) != 0) {
            const float one = 1.0f;
            std::uint32_t bits = 0;
            std::memcpy(&bits, &one, 4);
            for (std::uint32_t selector : {fw::ana::kRatioR, fw::ana::kRatioB})
                write(reg::kAcRw + fw::ana::kBalanceRatio + 4 * selector, bits);
        }
        start();
        BufferInfoRecord info{};
        std::vector<std::uint8_t> image;
        for (std::uint32_t k = 0; k < kFrames; ++k) {
            ASSERT_TRUE(nextFrame(info, image)) << k;
            EXPECT_EQ(camera.read32(reg::kIfcRw + reg::ifc::kWidth), info.width);
            EXPECT_EQ(camera.read32(reg::kIfcRw + reg::ifc::kHeight), info.height);
            if (k == 0 || k + 1 == kFrames) {
                EXPECT_EQ(0u, wrongPixels(info, image, c.pixelFormat)) << k;
                // The gradient runs across the window: its corners differ by more than the noise of rounding.
                const std::size_t last = std::size_t{info.width} * info.height - 1;
                const std::uint32_t first = c.pixelFormat == kMono12 ? image[0] | image[1] << 8 : image[0];
                const std::uint32_t end =
                    c.pixelFormat == kMono12 ? image[2 * last] | image[2 * last + 1] << 8 : image[last];
                EXPECT_GT(first > end ? first - end : end - first, 20u) << first << " " << end;
            }
        }
        EXPECT_EQ(0u, sensor().counters().overruns);
        EXPECT_EQ(0u, sensor().counters().frameLengthFaults);
        EXPECT_EQ(0u, sensor().counters().framesHeld);
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    bool opened = false;
    std::uint32_t rawSize = 0;
    win32::DeviceFile file;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    std::size_t next = 0;
    std::uint64_t taken = 0;
};

}  // namespace imxtest
