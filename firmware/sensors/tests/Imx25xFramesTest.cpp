// IMX250, IMX253 and IMX392 cameras streaming the simulated sensor's picture: 30 frames at the maximum frame
// rate, each the scene at the window, direction and 2:1 scaling the sensor's registers select, with no
// overrun and no frame-length fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/sensors/tests/ImxFramesSupport.h"

namespace {

using namespace imxtest;

class Imx25xFrames : public ImxFrames {
protected:
    // The scaling register: bits 4 and 5 horizontal, 0 and 1 vertical (one bit discards, bit 1 sums).
    ReadoutView readoutView() override {
        const std::uint32_t scaling = sensor().reg(0x02, 0x0D);
        const std::uint32_t h = scaling >> 4 & 3, v = scaling & 3;
        return {.fx = h ? 2 : 1,
                .fy = v ? 2 : 1,
                .sumX = h >= 2,
                .sumY = v >= 2,
                .startX = reg16(0x05, 0x10),
                .startY = reg16(0x05, 0x12),
                .direction = sensor().reg(0x02, 0x0E)};
    }
};

TEST_P(Imx25xFrames, ThirtyFramesShowTheSceneThroughTheSensorsRegisters) {
    thirtyFramesShowTheScene();
}

constexpr std::uint32_t kIfc = reg::kIfcRw;
INSTANTIATE_TEST_SUITE_P(
    Sensors, Imx25xFrames,
    ::testing::Values(
        FramesCase{"Imx250VerticalSumAt12Bits",
             46,
             false,
             kMono12,
             {{kIfc + sreg::ifc::kSensorDigitizationBitDepth, 3},
              {kIfc + sreg::ifc::kBinningVerticalMode, 1},
              {kIfc + sreg::ifc::kBinningVertical, 2},
              {kIfc + reg::ifc::kWidth, 1024},
              {kIfc + reg::ifc::kHeight, 512},
              {kIfc + reg::ifc::kOffsetX, 16},
              {kIfc + reg::ifc::kOffsetY, 8},
              {kIfc + sreg::ifc::kReverseX, 1},
              {kIfc + sreg::ifc::kReverseY, 1}}},
        FramesCase{"ColourImx253HorizontalDecimationAt10Bits",
             56,
             true,
             kBayerRG8,
             {{kIfc + sreg::ifc::kSensorDigitizationBitDepth, 2},
              {kIfc + sreg::ifc::kDecimationHorizontalMode, 1},
              {kIfc + sreg::ifc::kDecimationHorizontal, 2},
              {kIfc + reg::ifc::kWidth, 1024},
              {kIfc + reg::ifc::kHeight, 512},
              {kIfc + reg::ifc::kOffsetX, 16},
              {kIfc + reg::ifc::kOffsetY, 8},
              {kIfc + sreg::ifc::kReverseX, 1}}},
        FramesCase{"Imx273HorizontalSum",
             58,
             false,
             kMono8,
             {{kIfc + sreg::ifc::kBinningHorizontalMode, 1},
              {kIfc + sreg::ifc::kBinningHorizontal, 2},
              {kIfc + reg::ifc::kWidth, 512},
              {kIfc + reg::ifc::kHeight, 1024}}},
        FramesCase{"Imx392",
             83,
             false,
             kMono8,
             {{kIfc + reg::ifc::kWidth, 1024},
              {kIfc + reg::ifc::kHeight, 512},
              {kIfc + reg::ifc::kOffsetX, 16},
              {kIfc + reg::ifc::kOffsetY, 8},
              {kIfc + sreg::ifc::kReverseY, 1}}}),
    [](const ::testing::TestParamInfo<FramesCase>& param) { return std::string(param.param.what); });

// The simulated sensor's own rules for these families: the frame length against the rows read, the
// temperature latch.
TEST(Imx25xSensorModel, FrameLengthFaultAndTemperatureLatch) {
    sim::ImxSensor sensor;
    sensor.setProfile(sim::ImxSensor::profileOf(58), false);
    sensor.setPins(0x90);  // out of reset, line sync on
    const auto put16 = [&](std::uint8_t chip, std::uint8_t address, std::uint32_t value) {
        sensor.setReg(chip, address, static_cast<std::uint8_t>(value));
        sensor.setReg(chip, address + 1, static_cast<std::uint8_t>(value >> 8));
    };
    put16(0x02, 0x14, 290);
    struct Case {
        std::uint32_t enables0, height, areaOneHeight, vmax;
        std::uint64_t faults;
    } cases[] = {
        {3, 1090, 0, 1130, 0},    // the full IMX273 frame after a horizontal-only sum
        {3, 1090, 0, 586, 1},     // the base halved for it: shorter than the rows read
        {3, 546, 0, 586, 1},      // a vertical reduction's window fits (the count stays)
        {0xF, 400, 300, 650, 2},  // two areas enabled vertically: 700 rows
        {0x7, 400, 300, 650, 2},  // area 1 enabled horizontally only: 400 rows
    };
    std::int64_t now = 0;
    for (const Case& c : cases) {
        sensor.setReg(0x05, 0x00, static_cast<std::uint8_t>(c.enables0));
        put16(0x05, 0x16, c.height);
        put16(0x05, 0x1E, c.areaOneHeight);
        put16(0x02, 0x10, c.vmax);
        sensor.setReg(0x02, 0x12, 0);
        now += 1'000'000'000;
        EXPECT_TRUE(sensor.frameStart(now, 0));
        EXPECT_EQ(c.faults, sensor.counters().frameLengthFaults) << c.height << "/" << c.vmax;
    }
    // The latch puts the raw temperature into the 10-bit field on a rising bit 0 only.
    sensor.setRawTemperature(500);
    const auto frame = [](std::uint8_t address, std::uint8_t value) {
        return std::vector<std::uint32_t>{24u << 24 | std::uint32_t{value} << 16 | std::uint32_t{address} << 8 | 0x02};
    };
    sensor.command(frame(0x1D, 1));
    EXPECT_EQ(500u, sensor.reg(0x02, 0x1E) | (sensor.reg(0x02, 0x1F) & 3u) << 8);
    sensor.setRawTemperature(600);
    sensor.command(frame(0x1D, 1));  // no edge
    EXPECT_EQ(500u, sensor.reg(0x02, 0x1E) | (sensor.reg(0x02, 0x1F) & 3u) << 8);
    sensor.command(frame(0x1D, 0));
    sensor.command(frame(0x1D, 1));
    EXPECT_EQ(600u, sensor.reg(0x02, 0x1E) | (sensor.reg(0x02, 0x1F) & 3u) << 8);
}

}  // namespace
