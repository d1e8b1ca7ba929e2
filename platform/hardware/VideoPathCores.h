#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/QuillDmaEngine.h"
#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

namespace lutreg {
inline constexpr std::uint32_t kBase = 0x90000, kSize = 0x6000;
inline constexpr std::uint32_t kControl = 0x0, kMemory = 0x2000, kCopyBytes = 0x2000, kEntries = 2048;
inline constexpr std::uint32_t kEnabled = 0x1, kOutputBits = 9, kIndexBits = 11;
}  // namespace lutreg

namespace videoreg {
inline constexpr std::uint32_t kBase = 0x30000, kSize = 0x3000;
inline constexpr std::uint32_t kPacker = 0x0, kDebayer = 0x1000, kConverter = 0x2000;
inline constexpr std::uint32_t kPackerMode = kPacker;
inline constexpr std::uint32_t kMode3x8 = 8, kModeBGRa8 = 13;
inline constexpr std::uint32_t kDebayerControl = kDebayer, kDebayerWidth = kDebayer + 4,
                               kDebayerHeight = kDebayer + 8, kDebayerAmplification = kDebayer + 12,
                               kDebayerFilter = kDebayer + 16;
// Row block k at 16k + 4: B, G, R coefficients and the offset, signed with 12 fraction bits.
inline constexpr std::uint32_t kConverterLoad = kConverter, kRowStride = 16, kRowB = 4, kRowG = 8, kRowR = 12,
                               kRowOffset = 16, kFractionBits = 12;
}  // namespace videoreg

// The FPGA's LUT: control word (bit 0 on) and two copies of 2048 9-bit entries. With bit 0 set, 8- and
// 16-bit frames pass through the first copy: index = the pixel scaled to 11 bits, output scaled from 9 bits
// to the pixel's width. Thread-safe.
class LutCore final : public RegisterCore {
public:
    LutCore() : RegisterCore(lutreg::kBase, lutreg::kSize), words_(lutreg::kSize / 4, 0) {}
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    void apply(const FrameFormat& format, std::vector<std::uint8_t>& image) const;
    std::uint32_t control() const;
    std::uint32_t entry(unsigned copy, std::uint32_t index) const;
    std::string dumpText() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> words_;  // guarded by mutex_
};

// The packer, debayer and colour converter: registers kept and decoded in the dump. In the 3 x 8-bit and
// BGRa8 modes the frames' RGB values ((x + f), (y + f), (x + y + f)) mod 256 pass through the loaded rows in
// their row order (output byte k from row block k; offsets a fraction of full scale; results clamped; BGRa8's
// fourth byte 255). Thread-safe.
class VideoStreamCore final : public RegisterCore {
public:
    VideoStreamCore() : RegisterCore(videoreg::kBase, videoreg::kSize), words_(videoreg::kSize / 4, 0) {}
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    void apply(const FrameFormat& format, std::uint64_t frameId, std::vector<std::uint8_t>& image) const;
    std::uint32_t word(std::uint32_t offset) const;
    // Row block k's coefficients (R, G, B) and offset, as fractions.
    std::vector<double> row(unsigned block) const;
    std::uint32_t loads() const;
    std::string dumpText() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::uint32_t> words_;  // guarded by mutex_
    std::uint32_t loads_ = 0;           // guarded by mutex_
};

}  // namespace kz::sim
