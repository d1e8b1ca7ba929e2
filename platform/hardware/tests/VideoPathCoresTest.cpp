// The simulated LUT and video stream cores on frames of their own: scaling through the LUT at both pixel
// widths, and the converter's rows with offsets and clamping, against values worked out here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hardware/VideoPathCores.h"

namespace {

namespace sim = kz::sim;
using sim::AccessWidth;

TEST(LutCore, FramesPassTheFirstCopyScaledToTheirWidth) {
    sim::LutCore lut;
    // First copy: the inverted 9-bit ramp; the second copy stays 0 and is not used.
    for (std::uint32_t i = 0; i < sim::lutreg::kEntries; ++i)
        lut.write(sim::lutreg::kMemory + 4 * i, 511 - i / 4, AccessWidth::Bits32);
    sim::FrameFormat mono8;
    mono8.width = 3;
    mono8.height = 1;
    std::vector<std::uint8_t> image8{0, 100, 255};
    lut.apply(mono8, image8);
    EXPECT_EQ((std::vector<std::uint8_t>{0, 100, 255}), image8);  // off: untouched
    lut.write(sim::lutreg::kControl, sim::lutreg::kEnabled, AccessWidth::Bits32);
    lut.apply(mono8, image8);
    // p -> index 8p -> 511 - 2p -> >> 1.
    EXPECT_EQ((std::vector<std::uint8_t>{255, 155, 0}), image8);

    sim::FrameFormat mono16 = mono8;
    mono16.pixelFormat = 0x01100007;
    std::vector<std::uint8_t> image16{0x00, 0x00, 0xFF, 0xFF};  // 0 and 65535
    mono16.width = 2;
    lut.apply(mono16, image16);
    // 0 -> index 0 -> 511 << 7; 65535 -> index 2047 -> 0.
    EXPECT_EQ((std::vector<std::uint8_t>{0x80, 0xFF, 0x00, 0x00}), image16);
}

TEST(VideoStreamCore, RgbFramesPassTheLoadedRowsWithOffsetsClamped) {
    sim::VideoStreamCore video;
    namespace vr = sim::videoreg;
    const auto row = [&](unsigned block, std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t offset) {
        const std::uint32_t at = vr::kConverter + vr::kRowStride * block;
        video.write(at + vr::kRowR, static_cast<std::uint32_t>(r), AccessWidth::Bits32);
        video.write(at + vr::kRowG, static_cast<std::uint32_t>(g), AccessWidth::Bits32);
        video.write(at + vr::kRowB, static_cast<std::uint32_t>(b), AccessWidth::Bits32);
        video.write(at + vr::kRowOffset, static_cast<std::uint32_t>(offset), AccessWidth::Bits32);
    };
    row(0, 2 * 4096, 0, 0, 0);     // doubled R, clamped at 255
    row(1, -4096, 0, 0, 2048);     // half full scale minus R
    row(2, 0, 0, 4096, -4096);     // B minus full scale: 0
    video.write(vr::kConverterLoad, 1, AccessWidth::Bits32);
    EXPECT_EQ(1u, video.loads());
    sim::FrameFormat bgra;
    bgra.width = 2;
    bgra.height = 1;
    bgra.pixelFormat = 0x02200017;
    std::vector<std::uint8_t> image(8, 0);
    video.apply(bgra, 100, image);
    EXPECT_EQ((std::vector<std::uint8_t>(8, 0)), image);  // packer mode 0: untouched
    video.write(vr::kPackerMode, vr::kModeBGRa8, AccessWidth::Bits32);
    video.apply(bgra, 100, image);
    // x 0: R 100, B 100; x 1: R 101, B 101. Half of 255 is 127 (towards minus infinity).
    EXPECT_EQ((std::vector<std::uint8_t>{200, 27, 0, 255, 202, 26, 0, 255}), image);
    EXPECT_NE(std::string::npos, video.dumpText().find("converter row 0: R 2.000000"));
}

}  // namespace
