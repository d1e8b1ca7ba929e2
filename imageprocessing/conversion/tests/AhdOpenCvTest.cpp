// AdaptiveHomogeneityDirected against bilinear interpolation and OpenCV's edge-aware and VNG conversions
// on an image of sharp colour edges and stripes.
#include "BayerFilterTestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kWidth = 257, kHeight = 193;
constexpr int kBorder = 3;  // the implementations treat the outermost pixels differently

// Colour blocks with sharp edges, vertical and horizontal stripes of periods 4 to 12 and a diagonal edge.
Rgb3 edgesAndStripes(int x, int y) {
    static constexpr Rgb3 kColours[6] = {{220, 40, 30},  {30, 200, 60}, {40, 50, 210},
                                         {230, 220, 40}, {20, 20, 20},  {240, 240, 240}};
    if (y < kHeight / 3) {
        const int period = 4 + 2 * (x / 64);
        return kColours[(x / (period / 2)) % 2 == 0 ? (x / 64) % 6 : 5];
    }
    if (y < 2 * kHeight / 3) {
        const int period = 4 + 4 * (x / 86);
        return kColours[(y / (period / 2)) % 2 == 0 ? 1 + (x / 86) : 4];
    }
    if (x > y + 20)
        return kColours[(x / 40 + y / 30) % 6];
    return kColours[(x / 50) % 2 == 0 ? 3 : 2];
}

// OpenCV's codes for our parities GRBG, RGGB, BGGR, GBRG (DemosaicOpenCv.ParityToOpenCvCode finds them).
constexpr int kCvEdgeAware[4] = {cv::COLOR_BayerGB2BGR_EA, cv::COLOR_BayerBG2BGR_EA, cv::COLOR_BayerRG2BGR_EA,
                                 cv::COLOR_BayerGR2BGR_EA};
constexpr int kCvVng[4] = {cv::COLOR_BayerGB2BGR_VNG, cv::COLOR_BayerBG2BGR_VNG, cv::COLOR_BayerRG2BGR_VNG,
                           cv::COLOR_BayerGR2BGR_VNG};

class AhdOpenCvTest : public AhdFilterFixture {
protected:
    double OursToOriginal(int parity, int mode) {
        auto in = bayerImage(ibpfMono8, kWidth, kHeight, parity, edgesAndStripes);
        CImageLayout2D* out = Run(*in, ibpfRGBx888Packed, mode);
        return psnr(
            kWidth, kHeight, 255, kBorder, [&](int x, int y) { return Pixel(*out, x, y); }, edgesAndStripes);
    }
    static double OpenCvToOriginal(int parity, int code,
                                   const std::function<Rgb3(int, int)>& original = edgesAndStripes) {
        const Mosaic<uint8_t> m = mosaicOf<uint8_t>(kWidth, kHeight, 8, parity, original);
        // Continuous rows: OpenCV's edge-aware conversion misreads padded ones.
        const cv::Mat raw =
            cv::Mat(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(m.bytes.data()), size_t(m.pitch)).clone();
        cv::Mat bgr;
        cv::cvtColor(raw, bgr, code);
        return psnr(
            kWidth, kHeight, 255, kBorder,
            [&](int x, int y) {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
                return Rgb3{p[2], p[1], p[0]};
            },
            original);
    }
};

TEST_F(AhdOpenCvTest, SharpEdgesAndStripesAtLeastAsCloseAsBilinear) {
    for (int parity = 0; parity < 4; ++parity) {
        const double ahd = OursToOriginal(parity, CFltBayer::cmAdaptiveHomogeneityDirected);
        const double linear = OursToOriginal(parity, CFltBayer::cmLinearInterpolation);
        const double edgeAware = OpenCvToOriginal(parity, kCvEdgeAware[parity]);
        const double vng = OpenCvToOriginal(parity, kCvVng[parity]);
        // The codes fit the parity: a flat field comes back.
        const auto flat = [](int, int) { return Rgb3{200, 100, 30}; };
        ASSERT_EQ(OpenCvToOriginal(parity, kCvEdgeAware[parity], flat), 200.0) << parity;
        ASSERT_EQ(OpenCvToOriginal(parity, kCvVng[parity], flat), 200.0) << parity;
        std::printf("parity %d PSNR dB: AHD %.2f, mode 0 %.2f, OpenCV edge-aware %.2f, OpenCV VNG %.2f\n",
                    parity, ahd, linear, edgeAware, vng);
        EXPECT_GE(ahd, linear) << parity;
    }
}

}  // namespace
}  // namespace kz::test
