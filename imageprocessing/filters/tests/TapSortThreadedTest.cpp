// The tap-sort filter gives the same bytes with one thread and with eight, in place and into a
// destination, on images large enough for many row blocks.
#include "imageprocessing/filters/CFltTapSort.h"
#include "imageprocessing/filters/tests/TapSortTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using T = CFltTapSort;

// Both sizes are odd, so the rows do not divide evenly: 517 rows over eight threads leave 5 over,
// and 1031 samples leave 7 after 128 groups of eight.
constexpr int kWidth = 1031;
constexpr int kHeight = 517;

class TapSortThreads : public TapSortFixture {
protected:
    // The thread count set by a test outlives it, so it goes back to the processor count before
    // the base class cleans up.
    void TearDown() override {
        omp_set_num_threads(omp_get_num_procs());
        TapSortFixture::TearDown();
    }
    // Builds a new image on each call, as an in-place sort overwrites its input. The fill depends
    // on the byte index alone, so runs with different thread counts start from equal pixels.
    std::vector<uint8_t> Result(int format, int32_t x, int32_t y, bool inPlace, int threads) {
        omp_set_num_threads(threads);
        CImageLayout2D& image =
            Image(format, kWidth, kHeight, [](size_t i) { return uint8_t(i * 13 + i / 509); });
        CFltTapSort filter;
        int status = -1;
        CImageLayout2D* out = Sort(filter, image, x, y, inPlace, status);
        EXPECT_EQ(status, CFltBase::statusApplied);
        return Bytes(*out);
    }
};

TEST_F(TapSortThreads, SameResultAtOneAndEightThreads) {
    struct Case {
        int format;
        int32_t x, y;
    };
    for (const Case& c : {Case{ibpfMono8, T::tgx2X, T::tgy1Y}, Case{ibpfMono16, T::tgx2XE, T::tgy1Y},
                          Case{ibpfMono8, T::tgx8X, T::tgy1Y}, Case{ibpfMono12, T::tgx2X2M, T::tgy1Y},
                          Case{ibpfRGB888Packed, T::tgx2XM, T::tgy1Y}, Case{ibpfMono8, T::tgx1X, T::tgy2YE},
                          Case{ibpfMono16, T::tgx2X, T::tgy1Y2}}) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << CImageLayout2D::GetPixelFormatAsString(c.format) << " " << c.x
                                            << "_" << c.y << (inPlace ? " in place" : ""));
            // The single-threaded result is the reference; both runs share format, geometry and
            // placement, so only the thread count can make them differ.
            const std::vector<uint8_t> one = Result(c.format, c.x, c.y, inPlace, 1);
            EXPECT_EQ(one, Result(c.format, c.x, c.y, inPlace, 8));
        }
    }
}

}  // namespace
}  // namespace kz::test
