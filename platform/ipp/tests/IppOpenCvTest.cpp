// Differential tests against OpenCV on random images of odd widths: exact where the rules agree, a
// bounded difference where the rounding is ours.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <vector>

#include "platform/ipp/ipp.h"

namespace {

// Feeds the same random images to the kit and to OpenCV and compares the results over a list of
// sizes from a single pixel to a row of 1001. Copy, mirror and table lookup must agree exactly;
// grey conversion and colour twist may be 1 apart. Several kit calls work in place, so in those
// tests the OpenCV result, or a copy of the bytes that must survive, is taken before the kit runs.
const std::vector<cv::Size> kSizes = {{1, 1}, {3, 5}, {31, 7}, {131, 61}, {257, 33}, {1001, 3}};

cv::Mat randomMat(cv::Size s, int type, int seed) {
    cv::Mat m(s, type);
    cv::RNG rng(seed);
    // The upper bound is exclusive, so samples run from 0 to 255 even when the type is 16-bit.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    return m;
}

int maxAbsDiff(const cv::Mat& a, const cv::Mat& b) {
    // NORM_INF is the largest difference over all channels. On integer images it is a whole
    // number, so the cast loses nothing.
    return static_cast<int>(cv::norm(a, b, cv::NORM_INF));
}

IppiSize roiOf(const cv::Mat& m) { return {m.cols, m.rows}; }

TEST(IppOpenCv, CopyIsExact) {
    for (cv::Size s : kSizes) {
        const cv::Mat src = randomMat(s, CV_8UC1, s.width);
        cv::Mat dst(s, CV_8UC1, cv::Scalar(0));
        ASSERT_EQ(ippiCopy_8u_C1R(src.ptr(), static_cast<int>(src.step), dst.ptr(), static_cast<int>(dst.step), roiOf(src)),
                  ippStsNoErr);
        cv::Mat ref;
        src.copyTo(ref);
        EXPECT_EQ(cv::norm(dst, ref, cv::NORM_INF), 0) << s;

        const cv::Mat rgb = randomMat(s, CV_8UC3, s.height);
        cv::Mat planes[3] = {cv::Mat(s, CV_8UC1), cv::Mat(s, CV_8UC1), cv::Mat(s, CV_8UC1)};
        Ipp8u* p[3] = {planes[0].ptr(), planes[1].ptr(), planes[2].ptr()};
        // One step serves all three planes, which holds because they have the same size and type.
        ASSERT_EQ(ippiCopy_8u_C3P3R(rgb.ptr(), static_cast<int>(rgb.step), p, static_cast<int>(planes[0].step), roiOf(rgb)),
                  ippStsNoErr);
        std::vector<cv::Mat> split;
        cv::split(rgb, split);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(cv::norm(planes[c], split[c], cv::NORM_INF), 0) << s;
    }
}

TEST(IppOpenCv, FlipIsExact) {
    // cv::flip codes: 0 about the x axis (rows reversed), 1 about the y axis, -1 both.
    const std::pair<IppiAxis, int> axes[] = {{ippAxsHorizontal, 0}, {ippAxsVertical, 1}, {ippAxsBoth, -1}};
    for (cv::Size s : kSizes) {
        for (auto [axis, code] : axes) {
            for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3}) {
                cv::Mat img = randomMat(s, type, s.width + code);
                // randomMat stops at 255, which would leave the high byte of each 16-bit sample
                // zero; the refill covers the whole range up to 65535.
                if (CV_MAT_DEPTH(type) == CV_16U) {
                    cv::RNG rng(7);
                    rng.fill(img, cv::RNG::UNIFORM, 0, 65536);
                }
                cv::Mat ref;
                // Must come before the mirror call, which overwrites img.
                cv::flip(img, ref, code);
                const int step = static_cast<int>(img.step);
                // Starts as success, so a type added to the list without a case passes the status
                // check; it is the comparison with ref that then shows the unflipped image.
                IppStatus st = ippStsNoErr;
                switch (type) {
                    case CV_8UC1: st = ippiMirror_8u_C1IR(img.ptr(), step, roiOf(img), axis); break;
                    case CV_8UC3: st = ippiMirror_8u_C3IR(img.ptr(), step, roiOf(img), axis); break;
                    case CV_8UC4: st = ippiMirror_8u_C4IR(img.ptr(), step, roiOf(img), axis); break;
                    case CV_16UC1: st = ippiMirror_16u_C1IR(img.ptr<Ipp16u>(), step, roiOf(img), axis); break;
                    case CV_16UC3: st = ippiMirror_16u_C3IR(img.ptr<Ipp16u>(), step, roiOf(img), axis); break;
                }
                ASSERT_EQ(st, ippStsNoErr);
                EXPECT_EQ(cv::norm(img, ref, cv::NORM_INF), 0) << s << " axis " << axis << " type " << type;
            }
        }
    }
}

TEST(IppOpenCv, Lut8uNearestIsExact) {
    cv::Mat table(1, 256, CV_8UC1);
    // 257 levels bound 256 intervals of width one: byte v lies between levels v and v + 1 and
    // takes values[v]. The last entry only closes the range, so it is not put into the OpenCV
    // table.
    std::vector<Ipp32s> levels(257), values(257);
    cv::RNG rng(3);
    for (int v = 0; v <= 256; ++v) {
        levels[v] = v;
        values[v] = rng.uniform(0, 256);
        if (v < 256) table.at<Ipp8u>(v) = static_cast<Ipp8u>(values[v]);
    }
    for (cv::Size s : kSizes) {
        cv::Mat img = randomMat(s, CV_8UC1, s.width * 5);
        cv::Mat ref;
        cv::LUT(img, table, ref);
        const int n = 257;
        int size = 0;
        ASSERT_EQ(ippiLUT_GetSize(ippNearest, ipp8u, ippC1, roiOf(img), &n, &size), ippStsNoErr);
        // The size query and the init both take the image size, so the spec is built anew for each
        // one. lut points into this buffer, which has to stay alive until the lookup is done.
        IppBuffer spec(ippsMalloc_8u(size));
        auto* lut = reinterpret_cast<IppiLUT_Spec*>(spec.get());
        const Ipp32s* v[1] = {values.data()};
        const Ipp32s* l[1] = {levels.data()};
        ASSERT_EQ(ippiLUT_Init_8u(ippNearest, ippC1, roiOf(img), v, l, &n, lut), ippStsNoErr);
        ASSERT_EQ(ippiLUT_8u_C1IR(img.ptr(), static_cast<int>(img.step), roiOf(img), lut), ippStsNoErr);
        EXPECT_EQ(cv::norm(img, ref, cv::NORM_INF), 0) << s;
    }
}

TEST(IppOpenCv, RgbToGrayWithinOne) {
    for (cv::Size s : kSizes) {
        const cv::Mat rgb = randomMat(s, CV_8UC3, s.width * 9);
        cv::Mat ref;
        cv::cvtColor(rgb, ref, cv::COLOR_RGB2GRAY);  // 14-bit fixed-point weights
        cv::Mat grey(s, CV_8UC1);
        ASSERT_EQ(ippiRGBToGray_8u_C3C1R(rgb.ptr(), static_cast<int>(rgb.step), grey.ptr(), static_cast<int>(grey.step),
                                         roiOf(rgb)),
                  ippStsNoErr);
        EXPECT_LE(maxAbsDiff(grey, ref), 1) << s;

        cv::Mat rgbx;
        // The added fourth byte is 255. The four-channel call must give exactly the grey of the
        // three-channel one, so any weight on that byte would show.
        cv::cvtColor(rgb, rgbx, cv::COLOR_RGB2RGBA);
        cv::Mat grey4(s, CV_8UC1);
        ASSERT_EQ(ippiRGBToGray_8u_AC4C1R(rgbx.ptr(), static_cast<int>(rgbx.step), grey4.ptr(),
                                          static_cast<int>(grey4.step), roiOf(rgbx)),
                  ippStsNoErr);
        EXPECT_EQ(cv::norm(grey4, grey, cv::NORM_INF), 0) << s;
    }
}

TEST(IppOpenCv, ColorTwistWithinOne) {
    // Each row holds three weights and an offset. The pixel (100, 50, 200) comes to about 83.5, 68
    // and 268.5: the first is close to a rounding tie, and the last is above 255 and has to be
    // clamped.
    const float m[3][4] = {{0.9f, 0.2f, -0.1f, 3.5f}, {-0.3f, 1.1f, 0.25f, -7.0f}, {0.05f, -0.15f, 1.3f, 11.0f}};
    const cv::Matx34f mcv(m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0], m[2][1],
                          m[2][2], m[2][3]);
    for (cv::Size s : kSizes) {
        cv::Mat img = randomMat(s, CV_8UC3, s.height * 13);
        cv::Mat ref;
        cv::transform(img, ref, mcv);
        ASSERT_EQ(ippiColorTwist32f_8u_C3IR(img.ptr(), static_cast<int>(img.step), roiOf(img), m), ippStsNoErr);
        EXPECT_LE(maxAbsDiff(img, ref), 1) << s;

        cv::Mat rgbx = randomMat(s, CV_8UC4, s.width * 17);
        cv::Mat alpha;
        // The twist works in place, so the fourth channel is saved first to be compared
        // afterwards.
        cv::extractChannel(rgbx, alpha, 3);
        cv::Mat rgb3;
        // The 3x4 matrix fits three-channel input, so the reference is computed without the fourth
        // byte.
        cv::cvtColor(rgbx, rgb3, cv::COLOR_RGBA2RGB);
        cv::Mat ref3;
        cv::transform(rgb3, ref3, mcv);
        ASSERT_EQ(ippiColorTwist32f_8u_AC4IR(rgbx.ptr(), static_cast<int>(rgbx.step), roiOf(rgbx), m), ippStsNoErr);
        cv::Mat out3, outAlpha;
        cv::cvtColor(rgbx, out3, cv::COLOR_RGBA2RGB);
        cv::extractChannel(rgbx, outAlpha, 3);
        EXPECT_LE(maxAbsDiff(out3, ref3), 1) << s;
        EXPECT_EQ(cv::norm(outAlpha, alpha, cv::NORM_INF), 0) << "fourth byte untouched";
    }
}

}  // namespace
