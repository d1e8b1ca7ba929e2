// Sharpening against cv::filter2D, and AHD demosaicing next to OpenCV's demosaicing on a synthetic
// image with sharp colour edges.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ipp/ipp.h"

namespace {

// Holds the kit's sharpening filter and AHD demosaicing up against OpenCV. The sharpening test
// runs both filters over the same rows of a random image and lets samples differ by at most 1. The
// demosaicing test draws a colour image, reduces it to one sample per pixel for each Bayer grid,
// rebuilds it four ways and scores each result against the drawing. The helper that picks OpenCV's
// codes goes through the same mosaic function as the test, so both sides share one reading of the
// grid.
cv::Mat randomMat(cv::Size s, int type, int seed) {
    cv::Mat m(s, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

TEST(IppOpenCvFilter, SharpenMatchesFilter2DButAtHalves) {
    // Eight weights of -1/8 and a centre of 2 add up to 1, so flat areas keep their value: at 100
    // everywhere the sum is 200 - 100. Every result is a multiple of 1/8, so exact halves do occur
    // and the rounding rule shows there.
    cv::Mat kernel(3, 3, CV_32F, cv::Scalar(-1.0f / 8));
    kernel.at<float>(1, 1) = 2.0f;
    for (int type : {CV_8UC1, CV_8UC4}) {
        const cv::Mat img = randomMat({130, 61}, type, type + 1);
        // The region as the filter takes it: rows 1 to H - 2.
        const cv::Rect region(0, 1, 130, 59);
        cv::Mat ref;
        // Without BORDER_ISOLATED, filter2D would read the real rows above and below the region.
        // The kit is asked to replicate the region's own edge, so the reference has to do the
        // same.
        cv::filter2D(img(region), ref, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
        // The fill of 9 is a marker: the check on the fourth byte further down relies on it.
        cv::Mat out(region.size(), type, cv::Scalar::all(9));
        int size = 0;
        const int channels = CV_MAT_CN(type);
        ASSERT_EQ(ippiFilterSharpenBorderGetBufferSize({130, 59}, ippMskSize3x3, ipp8u, ipp8u, channels, &size),
                  ippStsNoErr);
        IppBuffer buf(ippsMalloc_8u(size));
        const Ipp8u* src = img.ptr(1);
        const int step = static_cast<int>(img.step);
        ASSERT_EQ(channels == 1 ? ippiFilterSharpenBorder_8u_C1R(src, step, out.ptr(), static_cast<int>(out.step),
                                                                 {130, 59}, ippMskSize3x3, ippBorderRepl, 0, buf.get())
                                : ippiFilterSharpenBorder_8u_AC4R(src, step, out.ptr(), static_cast<int>(out.step),
                                                                  {130, 59}, ippMskSize3x3, ippBorderRepl, nullptr,
                                                                  buf.get()),
                  ippStsNoErr);
        int differing = 0;
        for (int y = 0; y < out.rows; ++y) {
            for (int x = 0; x < out.cols; ++x) {
                // The fourth channel stays out of the comparison, because filter2D filters it
                // while the AC4 call has to leave it alone.
                for (int c = 0; c < std::min(channels, 3); ++c) {
                    const int a = out.ptr(y)[x * channels + c], b = ref.ptr(y)[x * channels + c];
                    ASSERT_LE(std::abs(a - b), 1) << x << "," << y;
                    differing += a != b;
                }
                if (channels == 4) {
                    ASSERT_EQ(out.ptr(y)[x * 4 + 3], 9) << "fourth byte not written";
                }
            }
        }
        // The limit is 130 * 59 / 4 = 1917 for both types. With four channels three samples per
        // pixel are counted, so there it allows about one sample in twelve.
        EXPECT_LT(differing, out.rows * out.cols / 4) << "only halves may differ";
    }
}

int colourAt(IppiBayerGrid grid, int x, int y) {
    // Indexed by the enum value, so the strings must stand in the order of IppiBayerGrid. Each one
    // lists a 2x2 cell row by row: for "GBRG", x = 0 and y = 1 give index 2, which is R and so
    // channel 0.
    const char* names[4] = {"BGGR", "RGGB", "GBRG", "GRBG"};
    const char c = names[grid][(y & 1) * 2 + (x & 1)];
    return c == 'R' ? 0 : (c == 'G' ? 1 : 2);
}

cv::Mat mosaicOf(const cv::Mat& rgb, IppiBayerGrid grid) {
    cv::Mat raw(rgb.size(), CV_8UC1);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) raw.at<Ipp8u>(y, x) = rgb.at<cv::Vec3b>(y, x)[colourAt(grid, x, y)];
    }
    return raw;
}

// The OpenCV code (bilinear, edge-aware, VNG) for a grid, found on a known mosaic.
struct CvCodes {
    int bilinear, edgeAware, vng;
};

CvCodes cvCodesFor(IppiBayerGrid grid) {
    const CvCodes all[4] = {{cv::COLOR_BayerBG2RGB, cv::COLOR_BayerBG2RGB_EA, cv::COLOR_BayerBG2RGB_VNG},
                            {cv::COLOR_BayerGB2RGB, cv::COLOR_BayerGB2RGB_EA, cv::COLOR_BayerGB2RGB_VNG},
                            {cv::COLOR_BayerRG2RGB, cv::COLOR_BayerRG2RGB_EA, cv::COLOR_BayerRG2RGB_VNG},
                            {cv::COLOR_BayerGR2RGB, cv::COLOR_BayerGR2RGB_EA, cv::COLOR_BayerGR2RGB_VNG}};
    // Three different channel values make a wrong pattern visible: swapped red and blue would give
    // 30, 100, 200. On flat colour, bilinear averaging returns the exact values, so the comparison
    // below can ask for equality.
    const cv::Mat flat(8, 8, CV_8UC3, cv::Scalar(200, 100, 30));
    const cv::Mat raw = mosaicOf(flat, grid);
    for (const CvCodes& c : all) {
        cv::Mat out;
        cv::demosaicing(raw, out, c.bilinear);
        if (out.at<cv::Vec3b>(4, 4) == cv::Vec3b(200, 100, 30)) return c;
    }
    // ADD_FAILURE marks the test as failed but goes on, so a value still has to be returned; the
    // ASSERT macros cannot be used in a function that returns one.
    ADD_FAILURE() << "no OpenCV code matches grid " << grid;
    return all[0];
}

double psnr(const cv::Mat& a, const cv::Mat& b) {
    // Leaves out a frame of 4 pixels, so the methods' border handling does not enter the score.
    // Both sides of the image must be longer than 8.
    const cv::Rect inner(4, 4, a.cols - 8, a.rows - 8);
    return cv::PSNR(a(inner), b(inner));
}

TEST(IppOpenCvFilter, AhdNextToOpenCvDemosaicing) {
    // Sharp edges between colours whose differences stay smooth (rings, stripes of 4 and 6 pixels): the
    // assumption of every colour-difference demosaic. Complementary hues (green against magenta) break it,
    // and there plain averaging has the smaller squared error.
    cv::Mat rgb(96, 131, CV_8UC3);
    for (int y = 0; y < rgb.rows; ++y) {
        for (int x = 0; x < rgb.cols; ++x) {
            cv::Vec3b v;
            if (x < 44) {
                // Rings 5 pixels wide around (22, 48). A pixel 7 away gives 7 / 5, cut to 1, which
                // is odd and therefore dark.
                v = static_cast<int>(std::hypot(x - 22, y - 48) / 5) % 2 == 0 ? cv::Vec3b(210, 190, 170)
                                                                             : cv::Vec3b(50, 40, 30);
            } else if (x < 88) {
                v = ((x / 4) % 2 == 0) ? cv::Vec3b(200, 180, 160) : cv::Vec3b(40, 60, 80);
            } else {
                v = ((y / 6) % 2 == 0) ? cv::Vec3b(220, 150, 90) : cv::Vec3b(60, 30, 20);
            }
            rgb.at<cv::Vec3b>(y, x) = v;
        }
    }
    for (IppiBayerGrid grid : {ippiBayerBGGR, ippiBayerRGGB, ippiBayerGBRG, ippiBayerGRBG}) {
        const cv::Mat raw = mosaicOf(rgb, grid);
        // The work area has 30 rows, each 6 bytes wider than the image, and is handed over with
        // its own step.
        cv::Mat ahd(rgb.size(), CV_8UC3), work(30, rgb.cols + 6, CV_8UC1);
        ASSERT_EQ(ippiDemosaicAHD_8u_C1C3R(raw.ptr(), {0, 0, raw.cols, raw.rows}, {raw.cols, raw.rows},
                                           static_cast<int>(raw.step), ahd.ptr(), static_cast<int>(ahd.step), grid,
                                           work.ptr(), static_cast<int>(work.step)),
                  ippStsNoErr);
        const CvCodes codes = cvCodesFor(grid);
        cv::Mat bl, ea, vng;
        cv::demosaicing(raw, bl, codes.bilinear);
        cv::demosaicing(raw, ea, codes.edgeAware);
        cv::demosaicing(raw, vng, codes.vng);
        const double pAhd = psnr(ahd, rgb), pBl = psnr(bl, rgb), pEa = psnr(ea, rgb), pVng = psnr(vng, rgb);
        std::printf("grid %d: PSNR AHD %.2f dB, bilinear %.2f, edge-aware %.2f, VNG %.2f\n", grid, pAhd, pBl, pEa, pVng);
        // Only the bilinear score is a requirement; the edge-aware and VNG scores are just
        // printed.
        EXPECT_GE(pAhd, pBl) << "grid " << grid;
    }
}

}  // namespace
