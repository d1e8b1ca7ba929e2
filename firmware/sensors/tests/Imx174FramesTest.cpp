// An IMX174 camera streaming the simulated sensor's picture: frames at the timer's period, images that are the
// scene at the window the sensor's registers select, exposure and gain in the pixels, the colour filter by
// the readout direction, and the frame gating of reset and standby.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/InfoChunk.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/core/Statistics.h"
#include "firmware/core/tests/StatisticDeliveries.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/AnalogCtrlManager.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/StreamTrailer.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace reg = fw::reg;
namespace sreg = fw::sreg;
namespace sim = kz::sim;
using Scene = sim::ImxSensor::Scene;
using SceneKind = sim::ImxSensor::SceneKind;
constexpr std::uint32_t kBuffers = 3;
constexpr std::uint32_t kMono8 = 0x01080001, kMono12 = 0x01100005;
constexpr std::uint32_t kBayerRG8 = 0x01080009, kBayerGR8 = 0x01080008, kBayerGB8 = 0x0108000A,
                        kBayerBG8 = 0x0108000B;
constexpr std::uint32_t kArrayWidth = 1936, kArrayHeight = 1216;

struct Window {
    std::uint32_t startX, startY, direction;
};

class Imx174Frames : public ::testing::Test {
protected:
    void open(bool colour) {
        const std::uint8_t record[10] = {39, 0, static_cast<std::uint8_t>(colour ? 1 : 0), 0, 1, 0, 0, 0, 0, 0};
        ASSERT_EQ(0, camera.init());
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
        ASSERT_EQ(0, camera.create());
        camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the test moves the clock
        ASSERT_NE(nullptr, sensor().profile());
        opened = true;
    }
    void TearDown() override {
        if (!opened)
            return;
        camera.write32(reg::kAcquisitionCommandAddress, 0);
        release();
        camera.destroy();
    }
    sim::ImxSensor& sensor() { return rig.camera().imxSensor(); }
    std::uint16_t reg16(std::uint8_t chip, std::uint8_t address) {
        return static_cast<std::uint16_t>(sensor().reg(chip, address) | sensor().reg(chip, address + 1) << 8);
    }
    Window window() { return {reg16(0x03, 0x01), reg16(0x03, 0x03), sensor().reg(0x02, 0x16)}; }
    void write(std::uint32_t address, std::uint32_t value) { ASSERT_EQ(0u, camera.write32(address, value)) << address; }
    void format(std::uint32_t width, std::uint32_t height, std::uint32_t pixelFormat) {
        write(reg::kIfcRw + reg::ifc::kWidth, width);
        write(reg::kIfcRw + reg::ifc::kHeight, height);
        write(reg::kIfcRw + reg::ifc::kPixelFormat, pixelFormat);
    }
    // The buffers still queued go back, and the engine starts from its first ring entry again.
    void release() {
        if (!file.valid())
            return;
        for (std::size_t b = next; b < buffers.size(); ++b)
            quilltest::QuillRig::cancel(file, buffers[b]->address());
        quilltest::QuillRig::resetDma(file);
        buffers.clear();
        next = 0;
    }
    // Queues buffers for the payload the camera now asks for (one per frame a case takes), and starts.
    void start(std::uint32_t count = kBuffers) {
        rawSize = camera.read32(reg::kPayloadSizeAddress);
        if (!file.valid()) {
            const auto paths = fwtest::FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid,
                                                                            rig.instanceId(0), true);
            ASSERT_FALSE(paths.empty());
            std::uint32_t error = 0;
            file = win32::DeviceFile::open(paths.front(), false, &error);
            ASSERT_TRUE(file.valid()) << error;
        }
        release();
        for (std::uint32_t i = 0; i < count; ++i) {
            buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
            ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
        }
        write(reg::kAcquisitionCommandAddress, 1);
    }
    void stop() { write(reg::kAcquisitionCommandAddress, 0); }
    // The timer's period as the controller holds it.
    std::int64_t periodNs() {
        const std::uint32_t fraction = rig.camera().sensorController().word(sim::sensorreg::kTimerFraction);
        const std::int64_t tenths = (fraction & 0x80000000u) ? ((fraction >> 16) & 0xF) + 1 : 0;
        return (std::int64_t{rig.camera().sensorController().word(sim::sensorreg::kTimerPeriod)} + 1) * 1000 +
               tenths * 100;
    }
    struct Frame {
        BufferInfoRecord info{};
        std::uint32_t sequencerSet = 0;
        std::uint64_t frameId = 0;  // the trailer's, as the controller counted the frame's start
        std::vector<std::uint8_t> image;
    };
    // Moves the machine a frame period at a time until `count` frames are in (or twice as many periods).
    std::vector<Frame> frames(std::uint32_t count) {
        sim::QuillDmaEngine& dma = rig.camera().dma();
        std::vector<Frame> out;
        const std::int64_t period = periodNs();
        for (std::uint32_t p = 0; p < 2 * count + 2 && out.size() < count; ++p) {
            const sim::DmaEngineDump before = dma.dump();
            sim::machineCounter().advanceNs(period);
            // A period without a frame costs the wait; one with a frame ends it, however slow the machine.
            dma.waitForFrames(before.framesWritten + before.framesDropped + 1, std::chrono::seconds(2));
            for (std::uint64_t n = before.framesWritten;
                 n < dma.dump().framesWritten && out.size() < count && next < buffers.size(); ++n)
                out.push_back(take());
        }
        return out;
    }
    Frame take() {
        auto construct = camera.fw.fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
        const std::size_t b = next++;
        const quilltest::WaitResult done = quilltest::QuillRig::wait(file, buffers[b]->address(), 0);
        EXPECT_EQ(0, done.status);
        const std::uint8_t* image = buffers[b]->data();
        std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
        Frame f;
        EXPECT_EQ(112, construct(chunk, reinterpret_cast<const StreamTrailer*>(image + rawSize - 4096), &f.info));
        const std::uint8_t* set = image + rawSize - 4096 + sim::trailer::kSequencerSet;
        f.sequencerSet = std::uint32_t{set[0]} << 24 | std::uint32_t{set[1]} << 16 | std::uint32_t{set[2]} << 8 | set[3];
        const std::uint8_t* id = image + rawSize - 4096 + sim::trailer::kFrameId;
        for (int k = 0; k < 8; ++k)
            f.frameId = f.frameId << 8 | id[k];
        f.image.assign(image, image + rawSize - 4096);
        return f;
    }
    // What the controller made of its control RAM and dynamic registers when it started the frame.
    sim::SensorFrameStart startOf(const Frame& f) {
        for (const sim::SensorFrameStart& s : rig.camera().sensorController().lastFrames())
            if (s.frameId == f.frameId)
                return s;
        ADD_FAILURE() << "no start of frame " << f.frameId;
        return {};
    }
    // A sequenced run's frames: the set the trailer names, the exposure the controller gave the frame (dynamic
    // register 1, in ticks of its clock) and the mean of the image.
    struct Sequenced {
        std::vector<std::uint32_t> sets, exposureTicks;
        std::vector<double> brightness;
        std::vector<Frame> frames;
    };
    // A period at a time, the next only once the interrupt thread has handled the frame start (and so
    // programmed the next set's exposure).
    Sequenced sequencedFrames(std::uint32_t count) {
        const auto handled = [&] {
            SeqmRunState state{};
            camera.fw.fn<decltype(SEQM_GetRunState)>("SEQM_GetRunState")(&state);
            return state.frame;
        };
        Sequenced out;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint64_t before = handled();
            const std::uint64_t written = rig.camera().dma().dump().framesWritten;
            sim::machineCounter().advanceNs(periodNs());
            if (!rig.camera().dma().waitForFrames(written + 1, std::chrono::seconds(2)) ||
                !fwtest::eventually([&] { return handled() > before; })) {
                ADD_FAILURE() << "frame " << k << " of " << count;
                break;
            }
            const Frame f = take();
            double sum = 0;
            for (std::uint8_t v : f.image)
                sum += v;
            out.sets.push_back(f.sequencerSet);
            out.exposureTicks.push_back(startOf(f).dynamicRegisters[1]);
            out.brightness.push_back(sum / static_cast<double>(f.image.size()));
            out.frames.push_back(f);
        }
        return out;
    }
    // The sequencer with ExposureTime as its one feature, on the whole height of a flat scene (200 counts at
    // 1000 us, 50 in Mono8), with ExposureTime 5000 putting the timer at 8044 frames per second.
    void sequenceExposures() {
        write(reg::kAcRw + sreg::ac::kBlackLevel, 0);
        sensor().setScene(Scene{SceneKind::Flat, {200, 0, 0, 0}});
        format(256, 1216, kMono8);
        write(reg::kAcRw + reg::ac::kExposureTime, 5000);
        EXPECT_EQ(8044u, camera.read32(reg::kCommonReadOnly + sreg::cro::kResultingFrameRate));
        write(reg::kSeqcRw + fw::seq::kFeatureEnable + 4 * fw::seq::kExposureTimeFeature, 1);
        write(reg::kSeqcRw + fw::seq::kMode, 1);
    }
    void path(std::uint32_t set, std::uint32_t p, std::uint32_t next, std::uint32_t source) {
        const std::uint32_t at = reg::kSeqcRw + 4 * (2 * set + p);
        write(at + fw::seq::kSetNext, next);
        write(at + fw::seq::kTriggerSource, source);
        write(at + fw::seq::kTriggerActivation, 0);  // RisingEdge
    }
    // The scene at array (x, y), as the sensor's picture forms it: ADC counts at 1000 µs and 0 dB.
    static double level(const Scene& scene, std::int64_t x, std::int64_t y, bool colour) {
        switch (scene.kind) {
            case SceneKind::Gradient:
                return static_cast<double>(std::int64_t{scene.levels[0]} * std::max<std::int64_t>(x + y, 0) /
                                           (kArrayWidth + kArrayHeight - 2));
            case SceneKind::PerColour:
                return colour ? scene.levels[(y & 1) * 2 + (x & 1)] : scene.levels[0];
            default:
                return scene.levels[0];
        }
    }
    // The pixels that differ from the scene seen through the window, at `exposureUs` and `gainDb`, at 10 bits
    // shown as Mono8.
    std::uint32_t wrongPixels(const Frame& f, const Scene& scene, double exposureUs, double gainDb, bool colour) {
        const Window w = window();
        // The controller drops the 11 black rows the sensor sends first and, read upwards, one window row.
        const std::uint32_t skipped = rig.camera().sensorController().word(sim::sensorreg::kBlackRowsToSkip) - 11;
        const double scale = exposureUs / 1000.0 * std::pow(10.0, gainDb / 20.0);
        std::uint32_t wrong = 0;
        for (std::uint32_t j = 0; j < f.info.height; ++j)
            for (std::uint32_t i = 0; i < f.info.width; ++i) {
                // Read upwards from the window's far end, rows past the array's edge come from its margin.
                const std::int64_t x = (w.direction & 2) ? std::int64_t{kArrayWidth} - 1 - (w.startX + i)
                                                         : std::int64_t{w.startX} + i;
                const std::int64_t y = (w.direction & 1) ? std::int64_t{kArrayHeight} - 1 - (w.startY + skipped + j)
                                                         : std::int64_t{w.startY} + skipped + j;
                const double v = std::min(std::round(level(scene, x, y, colour) * scale), 1023.0);
                wrong += f.image[j * f.info.width + i] != static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 2);
            }
        return wrong;
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    bool opened = false;
    std::uint32_t rawSize = 0;
    win32::DeviceFile file;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    std::size_t next = 0;
};

TEST_F(Imx174Frames, FramesAtTheTimersPeriodShowTheScene) {
    open(false);
    write(reg::kAcRw + sreg::ac::kBlackLevel, 0);
    const Scene gradient{SceneKind::Gradient, {1000, 0, 0, 0}};
    sensor().setScene(gradient);
    struct Case {
        std::uint32_t exposureUs, height, frameRate;
        std::int64_t periodNs;
    } cases[] = {
        {20000, 1216, 4757, 21021600},
        {5000, 1216, 8044, 12431600},
        {5000, 600, 15787, 6334400},
    };
    for (const Case& c : cases) {
        format(1024, c.height, kMono8);
        write(reg::kIfcRw + reg::ifc::kOffsetX, 16);
        write(reg::kAcRw + reg::ac::kExposureTime, c.exposureUs);
        EXPECT_EQ(c.frameRate, camera.read32(reg::kCommonReadOnly + sreg::cro::kResultingFrameRate)) << c.exposureUs;
        start();
        EXPECT_NEAR(static_cast<double>(c.periodNs), static_cast<double>(periodNs()), 1000.0) << c.exposureUs;
        const std::vector<Frame> got = frames(3);
        ASSERT_EQ(3u, got.size()) << c.exposureUs << "/" << c.height;

        for (std::size_t k = 0; k < got.size(); ++k) {
            EXPECT_EQ(1024u, got[k].info.width);
            EXPECT_EQ(c.height, got[k].info.height);
            EXPECT_EQ(0u, wrongPixels(got[k], gradient, c.exposureUs, 0, false)) << c.exposureUs << " frame " << k;
            if (k > 0) {
                EXPECT_NEAR(static_cast<double>(periodNs()) / 1000,
                            static_cast<double>(got[k].info.timestamp - got[k - 1].info.timestamp), 1.0);
            }
        }
        stop();
    }
    EXPECT_EQ(0u, sensor().counters().overruns);
    EXPECT_EQ(0u, sensor().counters().framesHeld);
}

// Two areas, combined: the sensor sends the rows of both, stacked in area order, each row the areas' columns
// side by side, so that every row of a frame is the scene's row of its area over the areas' columns.
TEST_F(Imx174Frames, TwoAreasSendTheirRowsStacked) {
    open(false);
    write(reg::kAcRw + sreg::ac::kBlackLevel, 0);
    const Scene gradient{SceneKind::Gradient, {400, 0, 0, 0}};  // no pixel clips
    sensor().setScene(gradient);
    format(1024, 256, kMono8);
    write(reg::kAcRw + reg::ac::kExposureTime, 5000);
    struct Area {
        std::uint32_t x, y, width, height;
    };
    struct Case {
        const char* what;
        Area areas[2];
        std::uint32_t secondEnables;  // area 1's: bit 0 its columns, bit 1 its rows
    };
    const Case cases[] = {
        // The columns merge into area 0's: area 1 reads only its rows.
        {"stacked", {{64, 100, 512, 40}, {64, 700, 512, 60}}, 2},
        {"apart", {{64, 100, 256, 40}, {576, 700, 256, 60}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Area* areas = c.areas;
        write(reg::kIfcRw + sreg::ifc::kMultiAreaMode, 0);
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint32_t at = 4 * k;
            write(reg::kIfcRw + sreg::ifc::kAreaEnable + at, k < 2 ? 1 : 0);
            if (k >= 2)
                continue;
            write(reg::kIfcRw + sreg::ifc::kAreaWidth + at, areas[k].width);
            write(reg::kIfcRw + sreg::ifc::kAreaHeight + at, areas[k].height);
            write(reg::kIfcRw + sreg::ifc::kAreaOffsetX + at, areas[k].x);
            write(reg::kIfcRw + sreg::ifc::kAreaOffsetY + at, areas[k].y);
        }
        write(reg::kIfcRw + sreg::ifc::kMultiAreaMode, 1);
        EXPECT_EQ(512u, camera.read32(reg::kIfcRw + reg::ifc::kWidth));
        EXPECT_EQ(100u, camera.read32(reg::kIfcRw + reg::ifc::kHeight));
        EXPECT_EQ(3u, sensor().reg(0x03, 0x00) & 3);
        EXPECT_EQ(c.secondEnables, sensor().reg(0x03, 0x09) & 3);
        EXPECT_EQ(0u, sensor().reg(0x03, 0x12) & 3);
        EXPECT_EQ(areas[1].y, reg16(0x03, 0x0C));
        EXPECT_EQ(areas[1].height, reg16(0x03, 0x10));

        start();
        const std::vector<Frame> got = frames(2);
        ASSERT_EQ(2u, got.size());
        for (const Frame& f : got) {
            ASSERT_EQ(512u, f.info.width);
            ASSERT_EQ(100u, f.info.height);
            ASSERT_LE(std::size_t{512} * 100, f.image.size());
            std::uint32_t wrong = 0;
            for (std::uint32_t j = 0; j < f.info.height; ++j) {
                const std::uint32_t y = j < areas[0].height ? areas[0].y + j : areas[1].y + j - areas[0].height;
                for (std::uint32_t i = 0; i < f.info.width; ++i) {
                    const std::uint32_t x = i < areas[0].width || c.secondEnables == 2
                                                ? areas[0].x + i
                                                : areas[1].x + i - areas[0].width;
                    const double v = std::min(std::round(level(gradient, x, y, false) * 5.0), 1023.0);
                    wrong += f.image[std::size_t{j} * f.info.width + i] !=
                             static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) >> 2);
                }
            }
            EXPECT_EQ(0u, wrong);
            // The rows jump where the second area starts; nothing clips.
            EXPECT_LT(f.image[39 * 512] + 50, int{f.image[40 * 512]});
            EXPECT_GT(255, f.image[100 * 512 - 1]);
        }
        stop();
    }
    EXPECT_EQ(0u, sensor().counters().overruns);
}

TEST_F(Imx174Frames, GainBrightensTheImage) {
    open(false);
    write(reg::kAcRw + sreg::ac::kBlackLevel, 0);
    const Scene flat{SceneKind::Flat, {100, 0, 0, 0}};
    sensor().setScene(flat);
    format(1024, 64, kMono12);
    write(reg::kAcRw + reg::ac::kExposureTime, 1000);
    auto mean = [&] {
        start();
        const std::vector<Frame> got = frames(1);
        stop();
        EXPECT_EQ(1u, got.size());
        if (got.empty())
            return 0.0;
        double sum = 0;
        const std::vector<std::uint8_t>& image = got[0].image;
        for (std::size_t at = 0; at + 1 < image.size(); at += 2)
            sum += image[at] | image[at + 1] << 8;
        return sum / static_cast<double>(image.size() / 2);
    };
    const double dark = mean();
    EXPECT_NEAR(100, dark, 0.5);  // Mono12 runs the ADC at 12 bits
    write(reg::kAcRw + reg::ac::kGain, 12000);
    EXPECT_EQ(120, reg16(0x04, 0x04));
    EXPECT_NEAR(3.98, mean() / dark, 0.01);
}

// A colour IMX174: the filter the image shows at its first pixel is the one PixelFormat names, for each
// readout direction.
TEST_F(Imx174Frames, ColourFilterFollowsTheReadoutDirection) {
    open(true);
    write(reg::kAcRw + sreg::ac::kBlackLevel, 0);
    const Scene colours{SceneKind::PerColour, {40, 80, 120, 160}};  // R, Gr, Gb, B
    sensor().setScene(colours);
    write(reg::kAcRw + reg::ac::kExposureTime, 1000);
    format(256, 64, kBayerRG8);
    // The white balance's multipliers at 1, so that the pixels are the scene's.
    const float one = 1.0f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &one, 4);
    for (std::uint32_t selector : {fw::ana::kRatioR, fw::ana::kRatioB})
        write(reg::kAcRw + fw::ana::kBalanceRatio + 4 * selector, bits);
    struct Case {
        std::uint32_t reverseX, reverseY, pixelFormat;
    } cases[] = {{0, 0, kBayerRG8}, {1, 0, kBayerGR8}, {0, 1, kBayerRG8}, {1, 1, kBayerGR8}};
    // The filter colour by name and its level, as the pixel format's first two letters put it at (0, 0).
    const std::uint32_t first[] = {kBayerRG8, kBayerGR8, kBayerGB8, kBayerBG8};
    for (const Case& c : cases) {
        write(reg::kIfcRw + sreg::ifc::kReverseX, c.reverseX);
        write(reg::kIfcRw + sreg::ifc::kReverseY, c.reverseY);
        const std::uint32_t pixelFormat = camera.read32(reg::kIfcRw + reg::ifc::kPixelFormat);
        EXPECT_EQ(c.pixelFormat, pixelFormat) << c.reverseX << c.reverseY;
        start();
        const std::vector<Frame> got = frames(1);
        stop();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(0u, wrongPixels(got[0], colours, 1000, 0, true)) << c.reverseX << c.reverseY;
        // The first pixel's colour is the one the format names first.
        std::size_t k = 0;
        while (k < 4 && first[k] != pixelFormat)
            ++k;
        ASSERT_LT(k, 4u);
        EXPECT_EQ(colours.levels[k] / 4, got[0].image[0]) << c.reverseX << c.reverseY;
    }
}

// Automatic white balance on a colour camera's frames: a scene of R 0.5 and B 0.8 of green gives, through the
// colour statistic of the pixels before the multiply, the ratios 2 and 1.25 (within the statistic's bins);
// the frames after carry them and R, G and B agree. The scene is dark enough that the start's ratios do not
// saturate it.
TEST_F(Imx174Frames, WhiteBalanceOnceBalancesTheSceneAndContinuousKeepsIt) {
    namespace ana = fw::ana;
    open(true);
    write(reg::kAcRw + sreg::ac::kBlackLevel, 0);
    const Scene colours{SceneKind::PerColour, {240, 480, 480, 384}};  // R, Gr, Gb, B; Bayer 8 shows a quarter
    sensor().setScene(colours);
    write(reg::kAcRw + reg::ac::kExposureTime, 1000);
    format(256, 64, kBayerRG8);
    const auto ratio = [&](std::uint32_t selector) {
        const std::uint32_t bits = camera.read32(reg::kAcRw + ana::kBalanceRatio + 4 * selector);
        float v = 0;
        std::memcpy(&v, &bits, 4);
        return v;
    };
    // A pixel through the core's multiplier: the ratio in 1/10000, then in 1/256, both truncated.
    const auto balanced = [](double level, float r) {
        const std::uint64_t factor = static_cast<std::uint64_t>(std::lround(r * 10000.0f)) * 256 / 10000;
        return static_cast<double>(static_cast<std::uint64_t>(level) * factor / 256);
    };
    struct Means {
        double r = 0, g = 0, b = 0;
    };
    const auto means = [](const Frame& f) {
        Means m;
        for (std::uint32_t y = 0; y < f.info.height; ++y)
            for (std::uint32_t x = 0; x < f.info.width; ++x) {
                const double v = f.image[y * f.info.width + x];
                (x % 2 == y % 2 ? (x % 2 == 0 ? m.r : m.b) : m.g) += v;
            }
        const double n = f.info.width * f.info.height / 4.0;
        return Means{m.r / n, m.g / (2 * n), m.b / n};
    };
    // Packet 71 as the controller decoded it for a frame: on, and each filter colour's slot (by where the colour
    // lies in the pattern, R at (0, 0)) its ratio over the smallest of R, G and B ratios, in 1/256.
    const auto expectPacket = [&](const Frame& f, float r, float b) {
        const sim::WhiteBalanceFactors wb = startOf(f).whiteBalance;
        const float m = std::min({r, b, 1.0f});
        const auto factor = [m](float balance) {
            return static_cast<std::uint16_t>(std::uint64_t{static_cast<std::uint32_t>(balance * 10000.0f / m)} *
                                              sim::WhiteBalanceFactors::kUnit / 10000);
        };
        EXPECT_EQ(sim::WhiteBalanceFactors::kOn, wb.control);
        EXPECT_EQ(factor(r), wb.slots[sim::WhiteBalanceFactors::slotOf(0, 0)]);
        EXPECT_EQ(factor(1.0f), wb.slots[sim::WhiteBalanceFactors::slotOf(1, 0)]);
        EXPECT_EQ(factor(1.0f), wb.slots[sim::WhiteBalanceFactors::slotOf(0, 1)]);
        EXPECT_EQ(factor(b), wb.slots[sim::WhiteBalanceFactors::slotOf(1, 1)]);
    };
    const float startR = ratio(ana::kRatioR), startB = ratio(ana::kRatioB);
    write(reg::kAcRw + ana::kBalanceWhiteAuto, ana::kOnce);
    start();
    std::vector<Frame> got = frames(1);
    ASSERT_EQ(1u, got.size());
    expectPacket(got[0], startR, startB);
    const Means first = means(got[0]);
    EXPECT_NEAR(balanced(60, startR), first.r, 1.0);
    EXPECT_EQ(120, first.g);
    EXPECT_NEAR(balanced(96, startB), first.b, 1.0);
    // Once ends in Off with the ratios of the statistic's means (bin centres 61.5, 121.5 and 97.5).
    ASSERT_TRUE(fwtest::eventually([&] { return camera.read32(reg::kAcRw + ana::kBalanceWhiteAuto) == ana::kOff; }));
    EXPECT_NEAR(121.5 / 61.5, ratio(ana::kRatioR), 1e-4);
    EXPECT_NEAR(121.5 / 97.5, ratio(ana::kRatioB), 1e-4);

    write(reg::kAcRw + ana::kBalanceWhiteAuto, ana::kContinuous);
    got = frames(2);
    ASSERT_EQ(2u, got.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        expectPacket(got[k], ratio(ana::kRatioR), ratio(ana::kRatioB));
        const Means m = means(got[k]);
        EXPECT_EQ(120, m.g);
        EXPECT_NEAR(m.g, m.r, 0.02 * m.g);
        EXPECT_NEAR(m.g, m.b, 0.02 * m.g);
    }
    EXPECT_NEAR(121.5 / 61.5, ratio(ana::kRatioR), 1e-4);
    EXPECT_NEAR(121.5 / 97.5, ratio(ana::kRatioB), 1e-4);
    EXPECT_EQ(ana::kContinuous, camera.read32(reg::kAcRw + ana::kBalanceWhiteAuto));
    stop();
}

// The sequencer on an IMX174: ExposureTime 5000 puts the timer at 12431.6 µs, and the sets' exposures of 1000
// to 4000 µs follow one another at that period without a gap, each frame's exposure and brightness its set's.
TEST_F(Imx174Frames, TheSequencerCyclesTheExposuresAtTheTimersPeriod) {
    open(false);
    sequenceExposures();
    start(10);
    EXPECT_NEAR(12431600.0, static_cast<double>(periodNs()), 1000.0);
    const Sequenced got = sequencedFrames(10);
    ASSERT_EQ(10u, got.frames.size());
    for (std::size_t k = 1; k < got.frames.size(); ++k) {
        EXPECT_NEAR(12431.6, static_cast<double>(got.frames[k].info.timestamp - got.frames[k - 1].info.timestamp),
                    1.0)
            << k;
        EXPECT_EQ(got.frames[k - 1].info.frameId + 1, got.frames[k].info.frameId) << k;
    }
    // Exposure 1:2:3:4 in the sets' cycle (75 ticks a microsecond) and the brightness with it, the trailers
    // naming each set a frame later: the exposure a switch programs leads the set the trailer shows.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 1, 2, 3, 0, 1, 2, 3, 0}), got.sets);
    EXPECT_EQ((std::vector<std::uint32_t>{75000, 150000, 225000, 300000, 75000, 150000, 225000, 300000, 75000,
                                          150000}),
              got.exposureTicks);
    EXPECT_EQ((std::vector<double>{50, 100, 150, 200, 50, 100, 150, 200, 50, 100}), got.brightness);
    stop();
    // The registers keep the exposure of the last frame delivered.
    EXPECT_EQ(2000u, camera.read32(reg::kAcRw + reg::ac::kExposureTime));
    EXPECT_EQ(0u, sensor().counters().overruns);
}

// Custom command 2 through the command buffer sets a set's value only while the sequencer is offered (never
// on this build by itself); a path on UserOutput0 holds its set until the output rises; Counter1End with a
// saved CounterDuration of 5 holds it for five frames. The exposures run a frame ahead of the trailers' sets.
TEST_F(Imx174Frames, TheSequencerFollowsTheCustomCommandAUserOutputAndCounter1) {
    namespace seq = fw::seq;
    namespace ccm = fw::ccm;
    open(false);
    sequenceExposures();

    const std::vector<std::uint8_t> buffer = sensortest::sequencerSetValueCommand(3, 8, 4500.0);  // ExposureTime
    EXPECT_EQ(seq::kInvalidParameter, camera.write(reg::kCommonRw + ccm::kBuffer, buffer.data(), ccm::kBufferBytes));
    EXPECT_EQ(4000u, camera.read32(reg::kSeqcRw + seq::kExposureTime + 4 * 3));
    const std::uint32_t offered = 0;
    camera.fw.fn<decltype(CAPS_SetBits)>("CAPS_SetBits")(&camera.fw.data<CapsStore>("g_DeviceCapsStore"),
                                                         ccm::kSequencerCapsGroup, &offered, 1);
    EXPECT_EQ(0u, camera.write(reg::kCommonRw + ccm::kBuffer, buffer.data(), ccm::kBufferBytes));
    EXPECT_EQ(4500u, camera.read32(reg::kSeqcRw + seq::kExposureTime + 4 * 3));

    {
        SCOPED_TRACE("UserOutput0");
        path(0, 0, 1, seq::kUserOutput0);
        start(8);
        const Sequenced held = sequencedFrames(3);
        write(fw::dio::kDioRw + fw::dio::kUserOutputValue, 1);
        // The next frame start takes the rise: the next frame has set 1's exposure, the one after its trailer.
        const Sequenced moved = sequencedFrames(5);
        stop();
        EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 0}), held.sets);
        EXPECT_EQ((std::vector<std::uint32_t>{75000, 75000, 75000}), held.exposureTicks);
        EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 1, 2, 3}), moved.sets);
        EXPECT_EQ((std::vector<std::uint32_t>{75000, 150000, 225000, 337500, 75000}), moved.exposureTicks);
        EXPECT_EQ((std::vector<double>{50, 100, 150, 225, 50}), moved.brightness);
        write(fw::dio::kDioRw + fw::dio::kUserOutputValue, 0);
    }
    {
        SCOPED_TRACE("Counter1End");
        // CounterDuration 5 saved into set 0, with set 0's exposure.
        write(reg::kAcRw + reg::ac::kExposureTime, 1000);
        write(fw::dio::kCntTimRw + fw::ctr::kCounterDuration, 5);
        write(reg::kSeqcRw + seq::kSetSelector, 0);
        write(reg::kSeqcRw + seq::kConfigurationMode, 1);
        write(reg::kSeqcRw + seq::kSetSave, 0);
        EXPECT_EQ(0xFFFFFFFFu, camera.read32(reg::kSeqcRw + seq::kSetSave));
        EXPECT_EQ(5u, camera.read32(reg::kSeqcRw + seq::kCounterDuration));
        EXPECT_EQ(1000u, camera.read32(reg::kSeqcRw + seq::kExposureTime));
        write(reg::kSeqcRw + seq::kConfigurationMode, 0);
        write(reg::kAcRw + reg::ac::kExposureTime, 5000);
        path(0, 0, 1, seq::kCounter1End);
        start(8);
        const Sequenced got = sequencedFrames(8);
        stop();
        EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 0, 0, 0, 0, 1, 2}), got.sets);
        EXPECT_EQ((std::vector<std::uint32_t>{75000, 75000, 75000, 75000, 75000, 150000, 225000, 337500}),
                  got.exposureTicks);
    }
    EXPECT_EQ(0u, sensor().counters().overruns);
}

// Automatic exposure, alone and with automatic gain, on an IMX174, the machine moved a frame period at a time
// once each statistic is handled: alone, a scene that needs 5000 µs gets it from 500 µs and from 20000 µs; with
// low gain first, a scene that needs 40000 µs gets the 20000 µs limit and the rest in gain (near 6 dB); with
// short exposure first and a 12 dB limit, a scene that needs 5000 µs gets the whole 12 dB and an exposure near
// 1256 µs. In every case the brightness is at 50 from the 40th statistic on.
TEST_F(Imx174Frames, AutomaticExposureAndGainShareTheWorkByTheirPrioritization) {
    namespace acm = fw::acm;
    open(false);
    write(reg::kAcRw + sreg::ac::kBlackLevel, 0);
    format(256, 64, kMono8);
    fwtest::StatisticDeliveries delivered;  // registered after the controls: called after them
    const fwtest::StatisticThreadStop stopThread(
        camera.fw.fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread"));
    ASSERT_EQ(0, camera.fw.fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(
                     &fwtest::StatisticDeliveries::callback, &delivered, "test"));
    struct Case {
        const char* what;
        bool gainAuto;
        std::uint32_t startUs, level, prioritization, gainUpper;
        double exposureUs, exposureTolerance, gainDb, gainTolerance;
    } cases[] = {
        {"exposure alone from 500 us", false, 500, 102, acm::kLowGain, 0, 5000, 250, 0, 0},
        {"exposure alone from 20000 us", false, 20000, 102, acm::kLowGain, 0, 5000, 250, 0, 0},
        {"low gain", true, 5000, 13, acm::kLowGain, 0, 20000, 0, 5.9, 0.3},
        {"short exposure", true, 5000, 102, acm::kShortExposure, 12000, 1256, 60, 12, 0},
    };
    std::size_t statistics = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sensor().setScene(Scene{SceneKind::Flat, {c.level, 0, 0, 0}});
        write(reg::kAcRw + reg::ac::kExposureAuto, 0);
        write(reg::kAcRw + reg::ac::kGainAuto, 0);
        write(reg::kAcRw + reg::ac::kExposureTime, c.startUs);
        write(reg::kAcRw + reg::ac::kGain, 0);
        if (c.gainUpper)
            write(reg::kAcRw + acm::kGainAutoUpperLimit, c.gainUpper);
        write(reg::kAcRw + acm::kExposureAutoPrioritization, c.prioritization);
        write(reg::kAcRw + reg::ac::kExposureAuto, acm::kContinuous);
        if (c.gainAuto)
            write(reg::kAcRw + reg::ac::kGainAuto, acm::kContinuous);
        start(0);
        std::vector<std::uint32_t> brightness;
        for (std::uint32_t k = 0; k < 60; ++k) {
            quilltest::PageBuffer page(rawSize);
            ASSERT_EQ(0, quilltest::QuillRig::queue(file, page.address(), rawSize));
            // The statistics thread asks for the next statistic after its callbacks ran.
            ASSERT_TRUE(fwtest::eventually([&] { return rig.camera().statistics().requested(); })) << k;
            const std::uint64_t written = rig.camera().dma().dump().framesWritten;
            sim::machineCounter().advanceNs(periodNs());
            ASSERT_TRUE(rig.camera().dma().waitForFrames(written + 1, std::chrono::seconds(2))) << k;
            ASSERT_TRUE(delivered.waitFor(++statistics)) << k;
            ASSERT_EQ(0, quilltest::QuillRig::wait(file, page.address(), 0).status) << k;
            brightness.push_back(delivered.last().brightness);
        }
        // The thread's request after the last statistic comes before the next set-up: made later, it would arm
        // the core again once the next case's first frame had served the set-up's request, and the thread would
        // skip that statistic as not ready.
        ASSERT_TRUE(fwtest::eventually([&] { return rig.camera().statistics().requested(); }));
        stop();
        const double exposure = camera.read32(reg::kAcRw + reg::ac::kExposureTime);
        const double gainDb = camera.read32(reg::kAcRw + reg::ac::kGain) / 1000.0;
        EXPECT_NEAR(c.exposureUs, exposure, c.exposureTolerance) << ::testing::PrintToString(brightness);
        EXPECT_NEAR(c.gainDb, gainDb, c.gainTolerance) << ::testing::PrintToString(brightness);
        for (std::size_t k = 40; k < brightness.size(); ++k)
            EXPECT_NEAR(50, brightness[k], 2) << k << " " << ::testing::PrintToString(brightness);
    }
}

TEST_F(Imx174Frames, NoFrameWhileTheSensorIsInStandby) {
    open(false);
    format(256, 64, kMono8);
    start();
    ASSERT_EQ(1u, frames(1).size());
    sensor().setReg(0x02, 0x00, 1);  // standby
    // Two periods, each over once the controller has counted its start without a frame from the sensor.
    sim::SensorControllerCore& controller = rig.camera().sensorController();
    const std::uint64_t written = rig.camera().dma().dump().framesWritten;
    for (int k = 0; k < 2; ++k) {
        const std::uint64_t held = controller.framesWithoutSensor();
        sim::machineCounter().advanceNs(periodNs());
        ASSERT_TRUE(fwtest::eventually([&] { return controller.framesWithoutSensor() > held; })) << k;
    }
    EXPECT_EQ(written, rig.camera().dma().dump().framesWritten);
    EXPECT_GT(sensor().counters().framesHeld, 0u);
    EXPECT_EQ(sensor().counters().framesHeld, rig.camera().sensorController().framesWithoutSensor());
    sensor().setReg(0x02, 0x00, 0);
    EXPECT_EQ(1u, frames(1).size());
    stop();
}

// AcquisitionStop ends a long exposure at once: the running program's head is patched to a short exposure
// and a jump, then restored for the next start.
TEST_F(Imx174Frames, AcquisitionStopForcesTheExposureEnd) {
    open(false);
    format(256, 64, kMono8);
    write(reg::kAcRw + reg::ac::kExposureTime, 1000000);
    start();
    rig.camera().clearAccessLog();
    stop();
    std::vector<std::pair<std::uint32_t, std::uint64_t>> program;
    for (const sim::RegisterAccess& a : rig.camera().accessLog())
        if (a.write && a.offset >= 0x21800 && a.offset < 0x21BC0)
            program.push_back({a.offset - 0x21800, a.value});
    // 20 µs at 74.25 MHz, four times, passes the 12-bit field: 0xFFF.
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> expected = {
        {0, 0x0FFF0022}, {4, 0x60001000}, {8, 0x60000000}, {16, 0x20000003},
        {0, 0x1002A},    {4, 0x1002A},    {8, 0x1002A},    {16, 0x1002A}};
    EXPECT_EQ(expected, program);
}

}  // namespace
