// The polarisation filter gives the same bytes with one thread and with eight in every mode, on images large
// enough for many row blocks.
#include "imageprocessing/filters/tests/PolarizationTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdint>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class PolarizationThreads : public PolarizationFixture {
protected:
    void TearDown() override {
        omp_set_num_threads(omp_get_num_procs());
        PolarizationFixture::TearDown();
    }
    // The thread count is set before Run so that the filter's loops use it. The bytes are returned
    // by value, so the first result survives the second run of the same filter_.
    std::vector<uint8_t> Result(const CFltPolarizedDataExtraction::ParameterBlock& block, int format,
                                const MonoSamples& in, int threads) {
        omp_set_num_threads(threads);
        int status = -1;
        CImageLayout2D* out = Run(block, MonoImage(format, in), status);
        EXPECT_EQ(status, CFltBase::statusApplied);
        return Bytes(*out);
    }
};

TEST_F(PolarizationThreads, EveryModeSameAtOneAndEightThreads) {
    // Modes 0 to 8 without interpolation, then modes 0 to 2 with the linear one. Entries 2 and 3
    // are the window's width and height, 4 and 5 the position for mode 2, 6 and 7 the value range
    // for mode 4.
    const CFltPolarizedDataExtraction::ParameterBlock blocks[] = {
        {0, 0, 2, 2, 0, 0, 0, -1}, {1, 0, 3, 2, 0, 0, 0, -1},   {2, 0, 2, 2, 1, 1, 0, -1},
        {3, 0, 2, 3, 0, 0, 0, -1}, {4, 0, 2, 2, 0, 0, 40, 200}, {5, 0, 3, 3, 0, 0, 0, -1},
        {6, 0, 2, 2, 0, 0, 0, -1}, {7, 0, 2, 2, 0, 0, 0, -1},   {8, 0, 2, 2, 0, 0, 0, -1},
        {0, 1, 2, 2, 0, 0, 0, -1}, {1, 1, 2, 2, 0, 0, 0, -1},   {2, 1, 2, 2, 1, 0, 0, -1},
    };
    for (int format : {ibpfMono8, ibpfMono16}) {
        const uint32_t mask = format == ibpfMono8 ? 0xFF : 0xFFFF;
        // The unsigned products wrap, which gives a scattered but repeatable pattern. Both sizes
        // are odd, so 2 x 2 windows leave a column and a row over.
        const MonoSamples in = makeSamples(
            1031, 517, [&](int x, int y) { return uint32_t(x * 2654435761u ^ y * 40503u) & mask; });
        for (const auto& b : blocks) {
            SCOPED_TRACE(testing::Message() << CImageLayout2D::GetPixelFormatAsString(format) << " mode "
                                            << b[0] << " interpolation " << b[1]);
            const std::vector<uint8_t> one = Result(b, format, in, 1);
            const std::vector<uint8_t> eight = Result(b, format, in, 8);
            EXPECT_EQ(one, eight);
            // Without this, two runs that both left the output black would count as equal.
            EXPECT_NE(one, std::vector<uint8_t>(one.size(), 0));
        }
    }
}

}  // namespace
}  // namespace kz::test
