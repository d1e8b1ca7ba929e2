/*
 * Calibrates the dark-current and flat-field filters on three noise frames, corrects a fourth, and
 * compares the stored correction values and the corrected frame with values worked out here pixel
 * by pixel. The expected side rebuilds the same frames from the same seeds, averages them, takes a
 * mean per colour and derives one correction value per pixel. The filter side must run the modes
 * first, next and last, then finish, then correct, and leaves its values in a layout owned by the
 * fixture. Each format and parity runs with one thread and then with eight, and both runs must
 * agree exactly.
 */
#include "PixelCorrectionTestSupport.h"
#include "imageprocessing/filters/CFltDarkCurrent.h"
#include "imageprocessing/filters/CFltFlatField.h"

#include <omp.h>

#include <algorithm>
#include <array>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Calibration and correction at an odd size, large enough for several row blocks, checked against plain
// loops written here and compared between one and eight threads.
class PixelCorrectionThreadedTest : public RequestFixture {
protected:
    static constexpr int kW = 301, kH = 257;
    // The OpenMP thread count outlives the test that set it, so it is put back here; otherwise
    // later tests in the process would inherit eight threads.
    void TearDown() override {
        omp_set_num_threads(omp_get_num_procs());
        RequestFixture::TearDown();
    }
    // Averages calls this again with the same seeds, so equal arguments have to give equal
    // samples. A negative parity leaves attribute 0 unset, which the expected side treats as grey.
    std::unique_ptr<TestImage> Frame(int format, int parity, uint32_t seed, uint32_t limit) {
        auto image = MakeImage(format, kW, kH, Noise(size_t(kW) * kH, limit, seed));
        image->SetAttribute(1, 3);
        image->SetAttribute(2, 5);
        if (parity >= 0)
            image->SetAttribute(0, parity);
        return image;
    }
    // ASSERT_EQ leaves only this function, so after a failed step the caller still goes on to the
    // next mode.
    void RunMode(CFltPixelCorrectionBase& filter, int mode, CImageLayout2D& image) {
        filter.SetMode(mode);
        filter.SetActive(true);
        int status = -1;
        filter.Execute(*driver_, *request_, &image, status);
        ASSERT_EQ(status, CFltBase::statusApplied) << takeLog();
    }
    // Three frames, then a fourth corrected; returns the correction values and the corrected frame.
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> CalibrateAndCorrect(
        CFltPixelCorrectionBase& filter, int format, int parity, uint32_t base) {
        std::vector<std::unique_ptr<TestImage>> frames;
        for (uint32_t i = 0; i < 3; ++i) {
            frames.push_back(Frame(format, parity, i + 1, 40));
            // The base is added after the noise is made. Averages adds the same base to the same
            // noise, so both must be given the same value.
            auto values = frames.back()->Values();
            for (uint32_t& v : values)
                v += base;
            frames.back()->Fill(values);
        }
        RunMode(filter, CFltPixelCorrectionBase::modeCalibrateFirst, *frames[0]);
        RunMode(filter, CFltPixelCorrectionBase::modeCalibrateNext, *frames[1]);
        RunMode(filter, CFltPixelCorrectionBase::modeCalibrateLast, *frames[2]);
        // The frame count 3 has to match the divisor in Averages.
        filter.FinishCalibration(*driver_, *frames[2], 3);
        std::vector<uint32_t> correction(size_t(kW) * kH);
        // Copied out because the next run writes into the same correction_ layout. The single
        // memcpy takes the rows as lying back to back, 301 * 4 = 1204 bytes each.
        std::memcpy(correction.data(), correction_.GetBuffer()->GetAlignedPointer(), correction.size() * 4);
        auto image = Frame(format, parity, 9, 4000);
        RunMode(filter, CFltPixelCorrectionBase::modeCorrect, *image);
        return {correction, image->Values()};
    }
    // The averaged frames as the filter sees them.
    std::vector<uint32_t> Averages(int format, int parity, uint32_t base) {
        std::vector<uint32_t> sum(size_t(kW) * kH, 0);
        for (uint32_t i = 0; i < 3; ++i) {
            auto values = Frame(format, parity, i + 1, 40)->Values();
            for (size_t k = 0; k < sum.size(); ++k)
                sum[k] += values[k] + base;
        }
        // Integer division drops the remainder: samples 47, 47 and 48 add up to 142 and average to
        // 47.
        for (uint32_t& v : sum)
            v /= 3;
        return sum;
    }
    // Means per colour (grey: one) over the whole image.
    static std::array<uint32_t, 3> ColourMeans(const std::vector<uint32_t>& avg, int parity) {
        uint64_t sums[3] = {}, counts[3] = {};
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const int c = parity < 0 ? 0 : Colour(parity, x, y);
                sums[c] += avg[size_t(y) * kW + x];
                ++counts[c];
            }
        std::array<uint32_t, 3> means{};
        // For grey, colours 1 and 2 have no pixels; the divisor of at least 1 gives them mean 0
        // instead of dividing by zero.
        for (int c = 0; c < 3; ++c)
            means[c] = uint32_t(sums[c] / std::max<uint64_t>(counts[c], 1));
        return means;
    }
    // Parity gives the index of pixel (0, 0), an odd x flips bit 0 and an odd y flips bit 1; index
    // 3 counts as 0. Parity 2 gives 2, 0 in even rows and 0, 1 in odd rows, so colour 0 takes one
    // diagonal of each 2 x 2 cell.
    static int Colour(int parity, int x, int y) {
        const int index = parity ^ (x & 1) ^ (2 * (y & 1));
        return index == 3 ? 0 : index;
    }

    // Handed to each filter by pointer, so it has to outlive them; it carries the calibration
    // result to the correcting step.
    CImageLayout2D correction_{ibpfMono32};
};

TEST_F(PixelCorrectionThreadedTest, DarkCurrentMatchesPlainLoopsAtOneAndEightThreads) {
    for (int format : {ibpfMono8, ibpfMono12}) {
        for (int parity : {-1, 2}) {
            SCOPED_TRACE(format * 10 + parity);
            const uint32_t max = format == ibpfMono8 ? 255 : 4095;
            const std::vector<uint32_t> avg = Averages(format, parity, 7);
            const std::array<uint32_t, 3> means = ColourMeans(avg, parity);
            std::vector<uint32_t> expectedCorrection(avg.size()), expectedImage(avg.size());
            const std::vector<uint32_t> input = Frame(format, parity, 9, 4000)->Values();
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const int c = parity < 0 ? 0 : Colour(parity, x, y);
                    const size_t k = size_t(y) * kW + x;
                    // The difference is signed and stored as its 32-bit pattern: average 20 with
                    // mean 26 gives -6, kept as 0xFFFFFFFA.
                    const int32_t value = int32_t(avg[k]) - int32_t(means[c]);
                    expectedCorrection[k] = uint32_t(value);
                    // Subtracting a negative value brightens the pixel: 250 - (-6) = 256, which is
                    // clamped to 255 for 8 bits.
                    const int64_t d = int64_t(input[k] & max) - value;
                    expectedImage[k] = uint32_t(std::clamp<int64_t>(d, 0, max));
                }
            std::pair<std::vector<uint32_t>, std::vector<uint32_t>> results[2];
            for (int run = 0; run < 2; ++run) {
                omp_set_num_threads(run == 0 ? 1 : 8);
                // A new filter for each run, so that no calibration state passes from the first
                // run to the second.
                CFltDarkCurrent filter(&correction_);
                results[run] = CalibrateAndCorrect(filter, format, parity, 7);
            }
            EXPECT_EQ(results[0].first, expectedCorrection);
            EXPECT_EQ(results[0].second, expectedImage);
            EXPECT_EQ(results[1], results[0]);
        }
    }
}

TEST_F(PixelCorrectionThreadedTest, FlatFieldMatchesPlainLoopsAtOneAndEightThreads) {
    for (int format : {ibpfMono8, ibpfMono12}) {
        for (int parity : {-1, 1}) {
            SCOPED_TRACE(format * 10 + parity);
            const int depth = format == ibpfMono8 ? 8 : 12;
            const uint64_t max = (1u << depth) - 1;
            const std::vector<uint32_t> avg = Averages(format, parity, 100);
            const std::array<uint32_t, 3> means = ColourMeans(avg, parity);
            std::vector<uint32_t> expectedFactors(avg.size()), expectedImage(avg.size());
            const std::vector<uint32_t> input = Frame(format, parity, 9, 4000)->Values();
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const int c = parity < 0 ? 0 : Colour(parity, x, y);
                    const size_t k = size_t(y) * kW + x;
                    // A fixed-point gain with depth fractional bits: at 8 bits, mean 120 over
                    // average 100 gives 256 * 120 / 100 = 307. The base of 100 keeps every average
                    // at 100 or more, so the divisor is never zero.
                    expectedFactors[k] = (1u << depth) * uint32_t(means[c]) / avg[k];
                }
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x) {
                    const size_t k = size_t(y) * kW + x;
                    // Mirrored in both directions.
                    const size_t mirrored = size_t(kH - 1 - y) * kW + size_t(kW - 1 - x);
                    // With gain 307 an input of 200 becomes 61400 >> 8 = 239, while 250 would
                    // become 299 and is limited to 255. As width and height are odd, x and 300 - x
                    // have the same parity, as have y and 256 - y, so a mirrored factor belongs to
                    // the same colour.
                    expectedImage[k] = uint32_t(std::min<uint64_t>(
                        max, (uint64_t(input[k] & max) * expectedFactors[mirrored]) >> depth));
                }
            std::pair<std::vector<uint32_t>, std::vector<uint32_t>> results[2];
            for (int run = 0; run < 2; ++run) {
                omp_set_num_threads(run == 0 ? 1 : 8);
                CFltFlatField filter(&correction_);
                // The expected factors stay in frame order even with both flags set; only the
                // lookup during correction is mirrored.
                filter.reverseX = filter.reverseY = true;
                results[run] = CalibrateAndCorrect(filter, format, parity, 100);
            }
            EXPECT_EQ(results[0].first, expectedFactors);
            EXPECT_EQ(results[0].second, expectedImage);
            EXPECT_EQ(results[1], results[0]);
        }
    }
}

}  // namespace
}  // namespace kz::test
