// HLS to BGR against OpenCV's full-range conversion (hue 0 to 255 a full turn) on every H and L byte at a
// spread of saturations: at most 1 apart, the rounding being ours.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ipp/ipp.h"

namespace {

TEST(IppOpenCvHls, ToBgrPlanesWithinOneOfHls2BgrFull) {
    constexpr int kSaturations = 18;  // 0, 15, ..., 255
    cv::Mat hls(256 * kSaturations, 256, CV_8UC3);
    for (int y = 0; y < hls.rows; ++y)
        for (int x = 0; x < 256; ++x)
            hls.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(x), uchar(y % 256), uchar(std::min(255, y / 256 * 15)));
    cv::Mat expected;
    cv::cvtColor(hls, expected, cv::COLOR_HLS2BGR_FULL);
    cv::Mat planes[3] = {cv::Mat(hls.size(), CV_8UC1), cv::Mat(hls.size(), CV_8UC1),
                         cv::Mat(hls.size(), CV_8UC1)};
    Ipp8u* const dst[3] = {planes[0].data, planes[1].data, planes[2].data};
    ASSERT_EQ(ippiHLSToBGR_8u_C3P3R(hls.data, int(hls.step), dst, int(planes[0].step), {hls.cols, hls.rows}),
              ippStsNoErr);
    cv::Mat merged;
    cv::merge(planes, 3, merged);
    EXPECT_LE(cv::norm(merged, expected, cv::NORM_INF), 1.0);
}

}  // namespace
