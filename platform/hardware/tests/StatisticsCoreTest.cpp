/*
 * Drives the statistics core with small synthetic frames and compares its histograms with bins
 * worked out by hand. Each binning test writes the beat and row ranges, then the control word with
 * the busy bit, then delivers one frame and reads the result. Pixel values encode their own
 * position, so a filled bin tells which pixel was sampled. The last test needs no frame: it swaps
 * in substitute bins and watches which register read counts as an acknowledgement.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/hardware/StatisticsCore.h"

namespace {

namespace sim = kz::sim;
using namespace sim::statreg;
constexpr std::uint32_t kMono8 = 0x01080001;

// The callback holds the address of this object, so a Core must stay where it was built. The
// counter is initialised after the core and counts only interrupts raised from then on.
struct Core {
    Core() : core([this](sim::InterruptSource s) { raised += s == sim::InterruptSource::Statistic; }) {}
    void set(std::uint32_t offset, std::uint32_t value) {
        core.write(offset, value, sim::AccessWidth::Bits32);
    }
    // The 64-bit start value sets the type of the sum, so full 32-bit bins cannot wrap it.
    std::uint64_t total() const {
        const std::vector<std::uint32_t> bins = core.bins();
        return std::accumulate(bins.begin(), bins.end(), std::uint64_t{0});
    }
    sim::StatisticsCore core;
    int raised = 0;
};

// Which samples a request counts, on a 64 x 8 Mono8 frame whose pixel (x, y) is 8y + x / 16 (the beat in the
// low bits, the row above).
TEST(StatisticsCore, TheRangesAndModesPickTheirSamples) {
    std::vector<std::uint8_t> image(64 * 8);
    for (std::uint32_t y = 0; y < 8; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            image[y * 64 + x] = static_cast<std::uint8_t>(8 * y + x / 16);
    struct Case {
        const char* what;
        std::uint32_t control, firstBeat, lastBeat, firstRow, lastRow, secondFirst, secondLast;
        std::uint64_t samples;
        std::vector<std::uint32_t> hitBins;  // of the 256 mono bins
    };
    // Worked from the pixel formula: beat 1 of row 2 is 8 x 2 + 1 = 17. A last row of 0xFFFFFFFF
    // has to act as -1, an empty range, and not as a huge row number that would take in the whole
    // frame. Rows 7 to 100 shrink to row 7 alone, whose first beat is 56. With field mode A, rows
    // 3 and 4 add 24 and 32 to row 0.
    const Case cases[] = {
        {"one beat, one row", kBusy, 1, 1, 2, 2, 0, 0, 1, {17}},
        {"all beats, two rows", kBusy, 0, 3, 6, 7, 0, 0, 8, {48, 49, 50, 51, 56, 57, 58, 59}},
        {"inverted beats", kBusy, 2, 1, 0, 7, 0, 0, 0, {}},
        {"last row -1 (height 0)", kBusy, 0, 3, 0, 0xFFFFFFFF, 0, 0, 0, {}},
        {"rows past the frame", kBusy, 0, 0, 7, 100, 0, 0, 1, {56}},
        {"field mode A adds the second range", kBusy | kFieldModeA, 0, 0, 0, 0, 3, 4, 3, {0, 24, 32}},
        {"the second range alone counts nothing without field mode A", kBusy, 0, 0, 0, 0, 3, 4, 1, {0}},
        {"no request: nothing binned", 0, 0, 3, 0, 7, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new core for each case, so neither bins nor the interrupt count carry over.
        Core core;
        core.set(kFirstBeat, c.firstBeat);
        core.set(kLastBeat, c.lastBeat);
        core.set(kFirstRow, c.firstRow);
        core.set(kLastRow, c.lastRow);
        core.set(kSecondFirstRow, c.secondFirst);
        core.set(kSecondLastRow, c.secondLast);
        core.set(kControl, c.control);
        core.core.frame(sim::FrameFormat{64, 8, kMono8}, image);
        // Together with the check that each listed bin holds 1, the total proves that no other bin
        // was hit.
        EXPECT_EQ(c.samples, core.total());
        const std::vector<std::uint32_t> bins = core.core.bins();
        for (std::uint32_t bin : c.hitBins)
            EXPECT_EQ(1u, bins[bin]) << bin;
        // A request whose range is empty still completes and raises its interrupt once.
        EXPECT_EQ((c.control & kBusy) ? 1 : 0, core.raised);
        EXPECT_EQ(0u, core.core.read(kControl, sim::AccessWidth::Bits32) & kBusy);  // done, or never busy
    }
}

TEST(StatisticsCore, ColourModeSamplesAlternatePixelsIntoTheBayerHistograms) {
    Core core;
    // Pixel value = 4 x (2 (y mod 2) + ((x + 1) mod 2)) + 64 x (x / 16): histogram k's samples in bin k + 16 b.
    std::vector<std::uint8_t> image(64 * 2);
    // Pixel (17, 0) gives 4 x 0 + 64 x 1 = 64, which lands in bin 64 / 4 = 16 of histogram 0. The
    // largest value, 4 x 3 + 64 x 3 = 204, still fits a byte.
    for (std::uint32_t y = 0; y < 2; ++y)
        for (std::uint32_t x = 0; x < 64; ++x)
            image[y * 64 + x] = static_cast<std::uint8_t>(4 * (2 * (y % 2) + (x + 1) % 2) + 64 * (x / 16));
    core.set(kFirstBeat, 0);
    core.set(kLastBeat, 3);
    core.set(kFirstRow, 0);
    core.set(kLastRow, 1);
    core.set(kControl, kBusy | kColourMode);
    core.core.frame(sim::FrameFormat{64, 2, kMono8}, image);
    const std::vector<std::uint32_t> bins = core.core.bins();
    // Beat b samples pixel 16b + (b mod 2): even beats the even columns (histograms 1 and 3), odd beats the
    // odd ones (0 and 2).
    for (std::uint32_t b = 0; b < 4; ++b)
        for (std::uint32_t y = 0; y < 2; ++y) {
            // Beat 1 in row 1 gives k = 2, so its sample is in bin 2 + 16 = 18 of histogram 2.
            const std::uint32_t k = 2 * y + (b + 1) % 2;
            EXPECT_EQ(1u, bins[kColourBins * k + k + 16 * b]) << b << " " << y;
        }
    EXPECT_EQ(8u, core.total());
}

TEST(StatisticsCore, AFaultyCoreServesItsOwnBinsAndReadingControlAcknowledges) {
    Core core;
    core.core.setFaultyBins(std::vector<std::uint32_t>(kBins, 0xFFFFFFFF));
    // Bins lie 4 bytes apart, so this is bin 255. Reading a histogram does not acknowledge; the
    // control read below does.
    EXPECT_EQ(0xFFFFFFFFu, core.core.read(kHistograms + 4 * 255, sim::AccessWidth::Bits32));
    EXPECT_EQ(0u, core.core.acknowledged());
    core.core.read(kControl, sim::AccessWidth::Bits32);
    EXPECT_EQ(1u, core.core.acknowledged());
    // Without substitute bins the core shows its own again, still 0 because no frame has arrived.
    core.core.setFaultyBins(std::nullopt);
    EXPECT_EQ(0u, core.core.read(kHistograms, sim::AccessWidth::Bits32));
}

}  // namespace
