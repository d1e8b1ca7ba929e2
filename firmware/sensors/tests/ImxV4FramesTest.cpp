// Cameras with an IMXv4 sensor board streaming the simulated sensor's picture: 30 frames at the maximum frame
// rate, each the scene at the window and direction the sensor's registers select, with no overrun and no
// frame-length fault.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firmware/sensors/tests/ImxFramesSupport.h"

namespace {

using namespace imxtest;

class ImxV4Frames : public ImxFrames {
protected:
    // One window at 0x0320.., the direction in 0x0404; the cases read the array unreduced.
    ReadoutView readoutView() override {
        return {
            .startX = reg16(0x03, 0x20), .startY = reg16(0x03, 0x22), .direction = sensor().reg(0x04, 0x04)};
    }
};

TEST_P(ImxV4Frames, ThirtyFramesShowTheSceneThroughTheSensorsRegisters) {
    thirtyFramesShowTheScene();
}

constexpr std::uint32_t kIfc = reg::kIfcRw;
constexpr Setting window(std::uint32_t feature, std::uint32_t value) {
    return {kIfc + feature, value};
}
INSTANTIATE_TEST_SUITE_P(
    Sensors, ImxV4Frames,
    ::testing::Values(FramesCase{"Imx530",
                                 74,
                                 false,
                                 kMono8,
                                 {window(reg::ifc::kWidth, 1024), window(reg::ifc::kHeight, 512),
                                  window(reg::ifc::kOffsetX, 64), window(reg::ifc::kOffsetY, 32)}},
                      FramesCase{"Imx530Reversed",
                                 74,
                                 false,
                                 kMono8,
                                 {window(reg::ifc::kWidth, 1024), window(reg::ifc::kHeight, 512),
                                  window(reg::ifc::kOffsetX, 64), window(reg::ifc::kOffsetY, 32),
                                  window(sreg::ifc::kReverseX, 1), window(sreg::ifc::kReverseY, 1)}},
                      FramesCase{"Imx537At12Bits",
                                 86,
                                 false,
                                 kMono12,
                                 {window(sreg::ifc::kSensorDigitizationBitDepth, 3),
                                  window(reg::ifc::kWidth, 800), window(reg::ifc::kHeight, 400)}},
                      FramesCase{"Imx532",
                                 81,
                                 false,
                                 kMono8,
                                 {window(reg::ifc::kWidth, 1600), window(reg::ifc::kHeight, 320),
                                  window(reg::ifc::kOffsetY, 16)}}),
    [](const ::testing::TestParamInfo<FramesCase>& param) { return std::string(param.param.what); });

}  // namespace
