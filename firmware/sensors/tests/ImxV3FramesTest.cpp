// Cameras with an IMXv3 sensor board streaming the simulated sensor's picture: 30 frames at the maximum frame
// rate, each the scene at the window, direction and 2:1 read-out mode the sensor's registers select, with no
// overrun and no frame-length fault.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "firmware/sensors/tests/ImxFramesSupport.h"

namespace {

using namespace imxtest;

// Checks streamed frames against what the sensor was actually told to do: the fixture decodes the
// simulated sensor's registers into a ReadoutView, so the expected picture follows the registers
// and not the features a case requested. Each case names a sensor type, a pixel format and a list
// of register settings, and the one parameterised test hands the work to the shared routine of the
// base class. The override is the only part specific to this sensor family.
class ImxV3Frames : public ImxFrames {
protected:
    // The read-out mode: bit 4 and the low bits (less the type's bias: 1 discard, 2 sum) of 0x023C, the kind
    // of the horizontal reduction in 0x0400 (bit 3 sum, bit 4 average).
    ReadoutView readoutView() override {
        const std::uint32_t mode = sensor().reg(0x02, 0x3C), kind = sensor().reg(0x04, 0x00);
        // The bias is taken off first, so the same v means the same mode on every type: were the
        // bias 4, low bits of 6 would give v = 2, a sum. Any result but 1 or 2, negative ones
        // included, counts as no vertical reduction.
        const std::int32_t v = static_cast<std::int32_t>(mode & 0xF) - sensor().profile()->verticalCodeBias;
        // The kind bits count only while bit 4 of the mode is set; a leftover kind with h clear
        // must not turn a full-width picture into a summed one.
        const bool h = mode >> 4 & 1, sumX = h && (kind >> 3 & 1);
        // Discarding has no flag of its own: it is a factor of 2 with neither sum nor average set.
        // With mode bit 4 set, kind 0x08 gives a sum, 0x10 an average, 0x18 still a sum and 0 a
        // discard.
        return {.fx = h ? 2 : 1,
                .fy = v == 1 || v == 2 ? 2 : 1,
                .sumX = sumX,
                .sumY = v == 2,
                .averageX = h && !sumX && (kind >> 4 & 1),
                .startX = reg16(0x03, 0x20),
                .startY = reg16(0x03, 0x22),
                .direction = sensor().reg(0x04, 0x04)};
    }
};

TEST_P(ImxV3Frames, ThirtyFramesShowTheSceneThroughTheSensorsRegisters) {
    thirtyFramesShowTheScene();
}

constexpr std::uint32_t kIfc = reg::kIfcRw;
// Takes a feature's offset within the segment and adds the base, for depth, reduction and
// direction as well as for the window.
constexpr Setting window(std::uint32_t feature, std::uint32_t value) {
    return {kIfc + feature, value};
}
// The lists set a reduction's mode before its factor, and both before width, height and offsets.
// The last argument names each instance after its case, so the names must be unique and hold only
// letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Sensors, ImxV3Frames,
    ::testing::Values(
        FramesCase{"ColourImx420HorizontalDecimationMirrored",
             63,
             true,
             kBayerRG8,
             {window(sreg::ifc::kSensorDigitizationBitDepth, 2), window(sreg::ifc::kDecimationHorizontalMode, 1),
              window(sreg::ifc::kDecimationHorizontal, 2), window(reg::ifc::kWidth, 1024),
              window(reg::ifc::kHeight, 512), window(reg::ifc::kOffsetX, 16), window(reg::ifc::kOffsetY, 8),
              window(sreg::ifc::kReverseX, 1)}},
        FramesCase{"Imx428VerticalSumAt12Bits",
             64,
             false,
             kMono12,
             {window(sreg::ifc::kBinningVerticalMode, 1), window(sreg::ifc::kBinningVertical, 2),
              window(reg::ifc::kWidth, 1024), window(reg::ifc::kHeight, 512), window(reg::ifc::kOffsetX, 32),
              window(reg::ifc::kOffsetY, 16)}},
        FramesCase{"Imx425ReversedY",
             66,
             false,
             kMono8,
             {window(reg::ifc::kWidth, 800), window(reg::ifc::kHeight, 400), window(reg::ifc::kOffsetY, 8),
              window(sreg::ifc::kReverseY, 1)}},
        FramesCase{"Imx432", 67, false, kMono8, {window(reg::ifc::kWidth, 640), window(reg::ifc::kHeight, 480)}},
        FramesCase{"Imx342HorizontalSum",
             69,
             false,
             kMono8,
             {window(sreg::ifc::kBinningHorizontalMode, 1), window(sreg::ifc::kBinningHorizontal, 2),
              window(reg::ifc::kWidth, 1024), window(reg::ifc::kHeight, 512)}},
        FramesCase{"Imx430VerticalDecimation",
             72,
             false,
             kMono8,
             {window(sreg::ifc::kDecimationVerticalMode, 1), window(sreg::ifc::kDecimationVertical, 2),
              window(reg::ifc::kWidth, 800), window(reg::ifc::kHeight, 400)}},
        FramesCase{"Imx367HorizontalAverage",
             75,
             false,
             kMono8,
             {window(sreg::ifc::kBinningHorizontalMode, 2), window(sreg::ifc::kBinningHorizontal, 2),
              window(reg::ifc::kWidth, 1024), window(reg::ifc::kHeight, 512)}},
        FramesCase{"Imx387Reversed",
             76,
             false,
             kMono8,
             {window(reg::ifc::kWidth, 1024), window(reg::ifc::kHeight, 512), window(reg::ifc::kOffsetX, 64),
              window(reg::ifc::kOffsetY, 32), window(sreg::ifc::kReverseX, 1), window(sreg::ifc::kReverseY, 1)}}),
    [](const ::testing::TestParamInfo<FramesCase>& param) { return std::string(param.param.what); });

}  // namespace
