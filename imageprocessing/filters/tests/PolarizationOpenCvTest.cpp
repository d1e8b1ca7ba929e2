// The pseudo-colour view against OpenCV: the HLS bytes computed here from the cell rules, converted by
// COLOR_HLS2BGR_FULL (hue 0 to 255 a full turn), match the filter's R, G and B planes within 1.
#include "imageprocessing/filters/tests/PolarizationTestSupport.h"
#include "imageprocessing/filters/tests/PseudoColourReference.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class PolarizationOpenCvTest : public PolarizationFixture {};

TEST_F(PolarizationOpenCvTest, PseudoColourPlanesEqualHlsToBgrWithinOne) {
    struct Format {
        int format;
        uint32_t max;
    } formats[] = {{ibpfMono8, 255}, {ibpfMono12, 4095}, {ibpfMono16, 65535}};
    std::mt19937 rng(8);
    for (const Format& f : formats) {
        SCOPED_TRACE(CImageLayout2D::GetPixelFormatAsString(f.format));
        const int w = 131, h = 63;  // odd: the last column and row belong to no cell
        // Mostly dark cells, so that small and large degrees both occur; every 17th cell is black.
        const MonoSamples in = makeSamples(w, h, [&](int x, int y) {
            return (x / 2 + y / 2 * 65) % 17 == 0 ? 0u : rng() % (f.max / (1 + (x + y) % 4) + 1);
        });
        cv::Mat hls(h / 2, w / 2, CV_8UC3);
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x) {
                const std::array<uint8_t, 3> cell =
                    hlsOfCell(in.at(2 * x, 2 * y), in.at(2 * x + 1, 2 * y), in.at(2 * x, 2 * y + 1),
                              in.at(2 * x + 1, 2 * y + 1), f.max);
                hls.at<cv::Vec3b>(y, x) = cv::Vec3b(cell[0], cell[1], cell[2]);
            }
        cv::Mat bgr;
        cv::cvtColor(hls, bgr, cv::COLOR_HLS2BGR_FULL);

        int status = -1;
        CImageLayout2D* out = Run({8, 0, 2, 2, 0, 0, 0, -1}, MonoImage(f.format, in), status);
        ASSERT_EQ(status, CFltBase::statusApplied);
        ASSERT_EQ(out->GetFormat(), ibpfRGB888Planar);
        ASSERT_EQ(out->GetWidth(), w / 2);
        ASSERT_EQ(out->GetHeight(), h / 2);
        const MonoSamples planes[3] = {SamplesOf(*out, 0), SamplesOf(*out, 1), SamplesOf(*out, 2)};
        int worst = 0;
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
                for (int c = 0; c < 3; ++c) {
                    // Plane 0 holds R, plane 2 B; OpenCV's pixel is B, G, R.
                    const int theirs = bgr.at<cv::Vec3b>(y, x)[2 - c];
                    const int diff = std::abs(int(planes[c].at(x, y)) - theirs);
                    worst = std::max(worst, diff);
                    ASSERT_LE(diff, 1) << "plane " << c << " at " << x << "," << y;
                }
        RecordProperty("worst", worst);
    }
}

}  // namespace
}  // namespace kz::test
