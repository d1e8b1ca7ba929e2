/*
 * Runs a defective-pixel filter on a synthetic mosaic, first to detect outliers and then to
 * replace them, and holds both results against simple loops. The scene comes from fixed seeds, so
 * the reference and each filter run start from equal pixels. Detection has to run before
 * replacement, because it fills the coordinate lists shared between the fixture and the filter.
 * The single-thread result is compared with the reference, and the eight-thread result with the
 * single-thread one.
 */
#include "PixelCorrectionTestSupport.h"
#include "foundation/CriticalSection.h"
#include "imageprocessing/filters/CFltDefectivePixel.h"

#include <omp.h>

#include <algorithm>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Detection and replacement at an odd size with many defects, large enough for several blocks, against
// plain loops written here and compared between one and eight threads.
class DefectivePixelThreadedTest : public RequestFixture {
protected:
    // No window size is passed to the filter, so kArea has to agree with what the filter uses by
    // itself. Both dimensions must be at least 2 * kArea, or the shifted window would leave the
    // image.
    static constexpr int kW = 301, kH = 257, kArea = 10;
    void TearDown() override {
        // The OpenMP thread count outlives the test, so without this reset later tests in the
        // process would inherit eight threads.
        omp_set_num_threads(omp_get_num_procs());
        RequestFixture::TearDown();
    }
    // A Bayer mosaic (parity 2) of noise around per-colour levels, with hot and cold pixels planted in
    // clusters, some next to each other.
    std::unique_ptr<TestImage> Scene() {
        auto image = MakeImage(ibpfMono12, kW, kH);
        const std::vector<uint32_t> noise = Noise(size_t(kW) * kH, 40, 5);
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                // Even rows alternate indexes 2 and 3, odd rows 0 and 1, so (0,0) gets base 800,
                // (1,1) gets 3000 and the other two positions get 1600.
                const int index = 2 ^ (x & 1) ^ (2 * (y & 1));
                image->Set(x, y, (index == 1 ? 3000 : index == 2 ? 800 : 1600) + noise[size_t(y) * kW + x]);
            }
        const std::vector<uint32_t> spots = Noise(600, uint32_t(kW) * kH, 11);
        for (size_t i = 0; i < spots.size(); ++i) {
            // Splits a linear position into column and row: 302 becomes x = 1, y = 1. The position
            // has to stay below kW * kH for the row to be valid.
            const int x = int(spots[i] % kW), y = int(spots[i] / kW);
            image->Set(x, y, i % 2 ? 4095 : 10);
            // The mosaic repeats every two columns, so x + 2 has the same colour and the two
            // defects enter each other's medians. The bound keeps the second one in the same row.
            if (i % 7 == 0 && x + 2 < kW)
                image->Set(x + 2, y, 4000);  // a listed neighbour of the same colour
        }
        // The 2 is the same parity that the index formulas start from, so they have to change
        // together.
        image->SetAttribute(0, 2);
        return image;
    }
    // The detection written out plainly: window of 2a x 2a, same colour, hot and cold at 15 %.
    static std::vector<std::pair<uint32_t, uint32_t>> PlainDetection(const TestImage& image) {
        std::vector<std::pair<uint32_t, uint32_t>> found;  // (y, x)
        // Near a border the window is shifted inwards, not cut, so it keeps its full size. For a
        // size of 301, position 5 starts at 0, 150 at 140 and 295 at 281.
        auto start = [](int at, int size) {
            return at < kArea ? 0 : at > size - kArea ? size - 2 * kArea : at - kArea;
        };
        // Indexes 0 and 3 are folded together, so both greens share one mean.
        auto colour = [](int x, int y) {
            const int index = 2 ^ (x & 1) ^ (2 * (y & 1));
            return index == 3 ? 0 : index;
        };
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                uint32_t sum = 0, count = 0;
                for (int wy = start(y, kH); wy < start(y, kH) + 2 * kArea; ++wy)
                    for (int wx = start(x, kW); wx < start(x, kW) + 2 * kArea; ++wx)
                        if (colour(wx, wy) == colour(x, y)) {
                            sum += image.Get(wx, wy);
                            ++count;
                        }
                // The window contains the pixel itself, so count is never zero. Limits use integer
                // division and are exclusive: a mean of 1620 accepts 1377 to 1863.
                const uint32_t m = sum / count, s = image.Get(x, y);
                if (s < 85 * m / 100 || s > std::min(115 * m / 100, 65535u))
                    found.emplace_back(y, x);
            }
        return found;
    }
    // The 3x3 median in list order, step 2.
    static void PlainMedian(TestImage& image, const std::vector<std::pair<uint32_t, uint32_t>>& list) {
        // Replacement is done in place, so a later defect reads the already corrected value of an
        // earlier one. Another list order could give other pixels.
        for (auto [y, x] : list) {
            std::vector<uint32_t> v;
            for (int dy = -2; dy <= 2; dy += 2)
                for (int dx = -2; dx <= 2; dx += 2) {
                    const int cx = int(x) + dx, cy = int(y) + dy;
                    if ((dx || dy) && cx >= 0 && cy >= 0 && cx < kW && cy < kH)
                        v.push_back(image.Get(cx, cy));
                }
            std::sort(v.begin(), v.end());
            // Inside the image there are eight neighbours, and the two middle values are averaged,
            // rounding down. Edges leave five and corners three, where the middle value is taken
            // directly.
            image.Set(int(x), int(y),
                      v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) >> 1);
        }
    }

    CCriticalSection lock_;
    std::vector<uint32_t> xs_, ys_;
    uint32_t maximum_ = 65536;
};

TEST_F(DefectivePixelThreadedTest, DetectionAndMedianMatchPlainLoopsAtOneAndEightThreads) {
    auto reference = Scene();
    const std::vector<std::pair<uint32_t, uint32_t>> expectedList = PlainDetection(*reference);
    // Guards against a scene with too few defects, where the comparisons below would show little.
    ASSERT_GT(expectedList.size(), 500u);
    PlainMedian(*reference, expectedList);

    std::vector<uint32_t> results[2];
    for (int run = 0; run < 2; ++run) {
        omp_set_num_threads(run == 0 ? 1 : 8);
        // Each run starts with empty lists, so nothing found in the first run can reach the second
        // comparison.
        xs_.clear();
        ys_.clear();
        CFltDefectivePixel filter(lock_, xs_, ys_, maximum_);
        auto image = Scene();
        int status = -1;
        filter.mode = CFltDefectivePixel::modeCalibrateHotAndCold;
        filter.Execute(*driver_, *request_, image.get(), status);
        ASSERT_EQ(status, CFltBase::statusApplied);
        std::vector<std::pair<uint32_t, uint32_t>> list;
        for (size_t i = 0; i < xs_.size(); ++i)
            list.emplace_back(ys_[i], xs_[i]);
        // Vector equality also checks the order, so eight threads must still deliver the defects
        // row by row, left to right.
        EXPECT_EQ(list, expectedList);
        filter.mode = CFltDefectivePixel::modeReplace3x3Median;
        filter.Execute(*driver_, *request_, image.get(), status);
        ASSERT_EQ(status, CFltBase::statusApplied);
        results[run] = image->Values();
    }
    EXPECT_EQ(results[0], reference->Values());
    EXPECT_EQ(results[1], results[0]);
}

}  // namespace
}  // namespace kz::test
