#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/hardware/QuillDmaEngine.h"
#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

// Registers of the FPGA's statistics core (byte offsets from its base).
namespace statreg {
inline constexpr std::uint32_t kBase = 0xA0000;
inline constexpr std::uint32_t kSize = 0x4000;
inline constexpr std::uint32_t kControl = 0x00;  // reading acknowledges the interrupt
inline constexpr std::uint32_t kFirstBeat = 0x04, kFirstRow = 0x08, kLastBeat = 0x0C, kLastRow = 0x10;
inline constexpr std::uint32_t kPictureBeats = 0x14, kPictureRows = 0x18;
inline constexpr std::uint32_t kSecondFirstRow = 0x1C, kSecondLastRow = 0x20;  // field mode A
inline constexpr std::uint32_t kRegisterWords = 9;
inline constexpr std::uint32_t kHistograms = 0x2000;  // 256 bins, or four blocks of 64 at 0x2000 + 256k
inline constexpr std::uint32_t kBins = 256, kColourBins = 64;
inline constexpr std::uint32_t kBusy = 0x1, kColourMode = 0x4, kFieldModeA = 0x20;
}  // namespace statreg

// The statistics core ("/dev/vs_statistic_0") at 0xA0000. A request (control bit 0 written set; written clear
// it is withdrawn) is served by the next frame: one sample per beat of n pixels (16, or 8 on the narrow FPGA;
// mono: the beat's first pixel, its top 8 bits, into the 256 bins; colour mode: pixel nb + (b mod 2), its
// top 6 bits, into
// histogram 2 (y mod 2) + ((x + 1) mod 2), the wide layout the white-balance core shares, so that filter 1
// (R first) puts green in histogram 0), over the beats of registers 4..12 and the rows of 8..16 (and of 28..32
// in field mode A), all bounds inclusive and signed; an empty or inverted range and whatever lies outside the
// frame count nothing; pixels of formats other than 8 and 16 bits give no samples. At the frame's end the
// busy bit clears and the statistics interrupt is raised. Thread-safe; the interrupt is raised outside its
// lock.
class StatisticsCore final : public RegisterCore {
public:
    using RaiseInterrupt = std::function<void(InterruptSource)>;
    explicit StatisticsCore(RaiseInterrupt raise, std::uint32_t pixelsPerBeat = 16);

    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // Every sensor frame's image, as the sensor made it.
    void frame(const FrameFormat& format, const std::vector<std::uint8_t>& image);
    // A faulty core: these 256 words are served as the histograms instead of the binned ones (nullopt: the
    // binned ones again).
    void setFaultyBins(std::optional<std::vector<std::uint32_t>> bins);

    std::uint64_t served() const;
    std::uint64_t acknowledged() const;
    // Whether a request waits for the next frame (the control word's busy bit; read without acknowledging).
    bool requested() const;
    // The histogram words as the core holds them.
    std::vector<std::uint32_t> bins() const;
    // Text form: control word, ranges, statistics served and acknowledged.
    std::string dumpText() const;

private:
    RaiseInterrupt raise_;
    const std::uint32_t pixelsPerBeat_;
    mutable std::mutex mutex_;
    // All below guarded by mutex_.
    std::uint32_t registers_[statreg::kRegisterWords] = {};
    std::vector<std::uint32_t> bins_ = std::vector<std::uint32_t>(statreg::kBins);
    std::optional<std::vector<std::uint32_t>> faulty_;
    std::uint64_t served_ = 0;
    std::uint64_t acknowledged_ = 0;
};

}  // namespace kz::sim
