// The LUT and mirror filters give the same bytes with one thread and with eight, on images large enough
// for many row blocks.
#include "imageprocessing/filters/CFltLUT.h"
#include "imageprocessing/filters/CFltMirror.h"
#include "imageprocessing/filters/LutApplication.h"
#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <thread>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kWidth = 517;
constexpr int kHeight = 301;

uint8_t bytePattern(size_t i) {
    return uint8_t(i * 13 + i / 509);
}

// The first use of the identity levels may come from several threads at once.
TEST(IdentityLevelsFirstUse, FromEightThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::vector<int32_t> last(8, -1);
    for (size_t t = 0; t < last.size(); ++t) {
        threads.emplace_back([&last, t] { last[t] = identityLevels()[kIdentityLevelCount - 1]; });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(last, std::vector<int32_t>(8, kIdentityLevelCount - 1));
}

class FilterThreads : public ImageFilterFixture {
protected:
    void TearDown() override {
        omp_set_num_threads(omp_get_num_procs());
        ImageFilterFixture::TearDown();
    }
    // The bytes of the filter's result for an image of the format, at the thread count.
    std::vector<uint8_t> Result(CFltBase& filter, int format, int threads) {
        omp_set_num_threads(threads);
        CImageLayout2D& image = Image(format, kWidth, kHeight, bytePattern);
        filter.SetOutputFormat(format);
        filter.SetActive(true);
        int status = -1;
        CImageLayout2D* out = filter.Execute(*driver_, *request_, &image, status);
        EXPECT_EQ(status, CFltBase::statusApplied);
        return Bytes(*out);
    }
    void ExpectSameAtOneAndEightThreads(CFltBase& filter, int format, bool changes = true) {
        const std::vector<uint8_t> one = Result(filter, format, 1);
        const std::vector<uint8_t> eight = Result(filter, format, 8);
        EXPECT_EQ(one, eight) << CImageLayout2D::GetPixelFormatAsString(format);
        if (changes) {
            EXPECT_NE(one, Bytes(Image(format, kWidth, kHeight, bytePattern)))
                << "the filter changed the image";
        }
    }
};

TEST_F(FilterThreads, LUT) {
    CFltLUT lut;
    lut.SetLUTMode(CFltLUT::lmInterpolated);
    lut.SetInterpolationMode(CFltLUT::imLinear);
    for (int c = 0; c < LUTTables::kChannelCount; ++c) {
        lut.Tables().levels[size_t(c)] = {0, 1000, 30000, 65535};
        lut.Tables().values[size_t(c)] = {65535, 100 * c, 20000, 0};
    }
    for (int format : {ibpfMono16, ibpfRGB161616Packed, ibpfMono8, ibpfRGB888Packed, ibpfRGBx888Packed}) {
        ExpectSameAtOneAndEightThreads(lut, format);
    }
}

TEST_F(FilterThreads, Mirror) {
    CImageLayout2D scratch(ibpfMono8);
    CFltMirror mirror(&scratch);
    for (auto modes : {std::vector<int>{3, 3, 3}, {2, 1, 0}}) {
        mirror.SetChannelMirrorModes(modes[0], modes[1], modes[2]);
        for (int format :
             {ibpfYUV422_10Packed, ibpfYUV422Packed, ibpfYUV411_UYYVYY_Packed, ibpfRGB888Packed}) {
            // YUV 4:1:1 has no per-channel form and hands the image on as it was.
            ExpectSameAtOneAndEightThreads(mirror, format,
                                           format != ibpfYUV411_UYYVYY_Packed || modes[0] == modes[1]);
        }
    }
}

}  // namespace
}  // namespace kz::test
