// The sharpen filter against OpenCV's filter2D with the same kernel on the same region, at an odd size.
#include "imageprocessing/filters/CFltSharpen.h"

#include "imageprocessing/filters/tests/LUTTestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class SharpenOpenCvTest : public ImageFilterFixture {
protected:
    // Declared before filter_, which is given a pointer to them: members are built in this order
    // and destroyed in reverse.
    CImageLayout2D scratch_[2]{CImageLayout2D(ibpfRGBx888Packed), CImageLayout2D(ibpfYUV444Planar)};
    CFltSharpen filter_{scratch_};
};

TEST_F(SharpenOpenCvTest, InnerRowsEqualFilter2DOnTheRegionExceptAtHalves) {
    const int w = 130, h = 61;
    for (int format : {ibpfMono8, ibpfRGBx888Packed}) {
        const int channels = format == ibpfMono8 ? 1 : 4;
        CImageLayout2D& image =
            Image(format, w, h, [](size_t i) { return uint8_t((i * 7919) >> 3 ^ i % 13); });
        const int pitch = image.GetLinePitch(0);
        // This Mat only wraps the image's buffer, using its pitch as the row step; the clone keeps
        // the input apart from whatever the filter does to that buffer.
        cv::Mat in(h, w, CV_8UC(channels), image.GetBuffer()->GetAlignedPointer(), size_t(pitch));
        const cv::Mat input = in.clone();
        // The weights add up to 2 - 8 * 0.125 = 1, so flat areas keep their value.
        const cv::Mat kernel = (cv::Mat_<float>(3, 3) << -0.125f, -0.125f, -0.125f, -0.125f, 2.0f, -0.125f,
                                -0.125f, -0.125f, -0.125f);
        cv::Mat expected;
        // The region leaves out the first and last row. BORDER_ISOLATED stops filter2D from
        // reading them beyond the region, so its edge rows are repeated instead.
        cv::filter2D(input(cv::Rect(0, 1, w, h - 2)), expected, -1, kernel, cv::Point(-1, -1), 0,
                     cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);

        filter_.SetActive(true);
        int status = -1;
        CImageLayout2D* out = filter_.Execute(*driver_, *request_, &image, status);
        ASSERT_EQ(status, CFltBase::statusApplied);
        const uint8_t* got = out->GetBuffer()->GetAlignedPointer();
        const int outPitch = out->GetLinePitch(0);
        int halves = 0;
        for (int y = 1; y < h - 1; ++y) {
            for (int x = 1; x < w - 1; ++x) {
                // The fourth byte of the packed format is not compared.
                for (int c = 0; c < std::min(channels, 3); ++c) {
                    // Sixteen times the exact result: a half lies at a remainder of 8.
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        // Clamping to rows 1 to h - 2 repeats the region's edge rows just as
                        // filter2D does.
                        const int sy = std::clamp(y + dy, 1, h - 2);
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int sx = std::clamp(x + dx, 0, w - 1);
                            sum += input.ptr<uint8_t>(sy)[sx * channels + c] * (dx == 0 && dy == 0 ? 32 : -2);
                        }
                    }
                    const int ours = got[size_t(y) * size_t(outPitch) + size_t(x * channels + c)];
                    const int theirs = expected.ptr<uint8_t>(y - 1)[x * channels + c];
                    // A sum of 40 means 2.5, which may be rounded to 2 or 3, so a difference of 1
                    // is allowed. Sums outside the range saturate to 0 or 255 however they are
                    // rounded; adding 16 makes the remainder of a negative sum positive.
                    const bool half = ((sum % 16) + 16) % 16 == 8 && sum > 0 && sum < 255 * 16;
                    halves += half;
                    if (half) {
                        ASSERT_LE(std::abs(ours - theirs), 1)
                            << format << " at " << x << "," << y << " " << c;
                    } else {
                        ASSERT_EQ(ours, theirs) << format << " at " << x << "," << y << " channel " << c;
                    }
                }
            }
        }
        // Makes sure the pattern really produced halves, so that the tolerant branch was used.
        EXPECT_GT(halves, 0);
    }
}

}  // namespace
}  // namespace kz::test
