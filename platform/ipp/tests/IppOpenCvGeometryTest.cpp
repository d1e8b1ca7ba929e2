// Differential tests of the geometry primitives against OpenCV and against the naive reference of the
// tests, at odd sizes.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

#include "IppResizeReference.h"
#include "IppTestImage.h"
#include "platform/ipp/ipp.h"

namespace {

// Runs the kit's warp and resize calls and compares the pixels with OpenCV, with the naive
// reference, or with both. The kit's calls follow a fixed order: query the sizes, allocate,
// initialise the spec, query the work buffer, then process. Nearest-neighbour results must be
// equal, except where a source position lies so close to a pixel boundary that tiny coordinate
// errors decide; linear and cubic results may be 1 apart. OpenCV sees the test images through
// headers that share their memory, so an image must outlive its header.
template <class T>
cv::Mat asMat(TestImage<T>& img) {
    // Any sample type that is not one byte wide is taken as 16-bit unsigned, so only Ipp8u and
    // Ipp16u fit here.
    const int depth = sizeof(T) == 1 ? CV_8U : CV_16U;
    return cv::Mat(img.height, img.width, CV_MAKETYPE(depth, img.channels), img.ptr(), img.step());
}

// Fraction of v within eps of a whole number.
bool nearInteger(double v, double eps) { return std::fabs(v - std::nearbyint(v)) < eps; }

TEST(IppOpenCvGeometry, WarpMatchesWarpAffineAwayFromTies) {
    for (double angle : {30.0, 45.0, 90.0, 137.0}) {
        for (IppiSize size : {IppiSize{131, 61}, IppiSize{64, 97}}) {
            const int w = size.width, h = size.height;
            double xs, ys, m[2][3], b[2][2];
            ASSERT_EQ(ippiGetRotateShift(w / 2, h / 2, angle, &xs, &ys), ippStsNoErr);
            ASSERT_EQ(ippiGetRotateTransform(angle, xs, ys, m), ippStsNoErr);
            ASSERT_EQ(ippiGetAffineBound({0, 0, w, h}, b, m), ippStsNoErr);
            // The bounds are corner coordinates, so the pixel count is their distance plus one.
            const int dw = std::abs(static_cast<int>(b[1][0] - b[0][0])) + 1;
            const int dh = std::abs(static_cast<int>(b[1][1] - b[0][1])) + 1;
            // The transform is made again with the shift reduced by the corner b[0], which puts
            // that corner of the rotated image at (0, 0) of the destination.
            ASSERT_EQ(ippiGetRotateTransform(angle, xs - b[0][0], ys - b[0][1], m), ippStsNoErr);

            Image8 src(w, h, 3);
            src.fillRandom(static_cast<unsigned>(angle));
            Image8 dst(dw, dh, 3);
            int specSize, initSize, bufSize;
            // initSize is asked for because the query returns it; the nearest init below takes no
            // init buffer.
            ASSERT_EQ(ippiWarpAffineGetSize(src.size(), dst.size(), ipp8u, m, ippNearest, ippWarpForward,
                                            ippBorderConst, &specSize, &initSize),
                      ippStsNoErr);
            IppBuffer spec(ippsMalloc_8u(specSize));
            auto* ws = reinterpret_cast<IppiWarpSpec*>(spec.get());
            ASSERT_EQ(ippiWarpAffineNearestInit(src.size(), dst.size(), ipp8u, m, ippWarpForward, 3, ippBorderConst,
                                                nullptr, 0, ws),
                      ippStsNoErr);
            ASSERT_EQ(ippiWarpGetBufferSize(ws, dst.size(), &bufSize), ippStsNoErr);
            IppBuffer buf(ippsMalloc_8u(bufSize));
            ASSERT_EQ(ippiWarpAffineNearest_8u_C3R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(),
                                                   ws, buf.get()),
                      ippStsNoErr);

            cv::Mat ref;
            const cv::Mat M = (cv::Mat_<double>(2, 3) << m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2]);
            // warpAffine without WARP_INVERSE_MAP takes the forward matrix and inverts it itself,
            // which matches ippWarpForward on the kit's side.
            cv::warpAffine(asMat(src), ref, M, cv::Size(dw, dh), cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
            cv::Mat inv;
            cv::invertAffineTransform(M, inv);
            int compared = 0;
            for (int y = 0; y < dh; ++y) {
                for (int x = 0; x < dw; ++x) {
                    const double u = inv.at<double>(0, 0) * x + inv.at<double>(0, 1) * y + inv.at<double>(0, 2);
                    const double v = inv.at<double>(1, 0) * x + inv.at<double>(1, 1) * y + inv.at<double>(1, 2);
                    // Nearest changes its pixel where u or v has the fraction one half, so such
                    // positions are skipped. For u = 12.4995 the sum 12.9995 is 0.0005 from 13 and
                    // is left out; u = 12.3 gives 12.8 and is compared.
                    if (nearInteger(u + 0.5, 1.0 / 1024) || nearInteger(v + 0.5, 1.0 / 1024)) continue;
                    ++compared;
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_EQ(dst.at(x, y, c), ref.at<cv::Vec3b>(y, x)[c])
                            << "angle " << angle << " at " << x << "," << y;
                    }
                }
            }
            // Guards the skipping above: if ties took out half of the pixels or more, the test
            // would prove little and fails.
            EXPECT_GT(compared, dw * dh / 2);
        }
    }
}

// Against the 131x61 source these are a halving, an enlargement by about 1.5, the same size, and
// two that enlarge one side while shrinking the other.
const std::vector<IppiSize> kDst = {{65, 30}, {197, 92}, {131, 61}, {320, 17}, {7, 200}};

TEST(IppOpenCvGeometry, NearestResizeExactAndAgainstNearestExact) {
    Image8 src(131, 61, 3);
    src.fillRandom(1);
    for (IppiSize ds : kDst) {
        Image8 dst(ds.width, ds.height, 3);
        // The extra parentheses keep the comma in the template arguments from splitting the
        // macro's arguments.
        ASSERT_EQ((kitResize<Ipp8u, 3>(src.ptr(), src.step(), src.size(), dst, ippNearest)), ippStsNoErr);
        EXPECT_TRUE(sameRegion(dst, referenceResize(src, ds.width, ds.height, 1))) << ds.width << "x" << ds.height;
        cv::Mat ref;
        cv::resize(asMat(src), ref, cv::Size(ds.width, ds.height), 0, 0, cv::INTER_NEAREST_EXACT);
        auto tie = [](int x, int ws, int wd) {
            // v is the pixel centre in source coordinates, and its whole part is the pixel chosen.
            // The tolerance grows with x, as the error of a step kept to 16 fractional bits does.
            // From 131 to 320, x = 234 gives 95.9984, within 235/65536 = 0.0036 of 96, and is
            // skipped; x = 85 gives 35.0016, outside its tolerance of 0.0013, and is compared.
            const double v = (2.0 * x + 1) * ws / (2.0 * wd);
            return nearInteger(v, (x + 1) * std::ldexp(1.0, -16));
        };
        for (int y = 0; y < ds.height; ++y) {
            if (tie(y, src.height, ds.height)) continue;
            for (int x = 0; x < ds.width; ++x) {
                if (tie(x, src.width, ds.width)) continue;
                for (int c = 0; c < 3; ++c) ASSERT_EQ(dst.at(x, y, c), ref.at<cv::Vec3b>(y, x)[c]) << x << "," << y;
            }
        }
    }
}

TEST(IppOpenCvGeometry, LinearWithinOneOfInterLinear) {
    Image8 src8(131, 61);
    src8.fillRandom(2);
    Image16 src12(131, 61, 3);
    // Limited to 12-bit values here; the full 16-bit range is checked against the naive reference
    // in the next test.
    src12.fillRandom(3, 4095);
    for (IppiSize ds : kDst) {
        Image8 d8(ds.width, ds.height);
        ASSERT_EQ((kitResize<Ipp8u, 1>(src8.ptr(), src8.step(), src8.size(), d8, ippLinear)), ippStsNoErr);
        cv::Mat ref8;
        cv::resize(asMat(src8), ref8, cv::Size(ds.width, ds.height), 0, 0, cv::INTER_LINEAR);
        EXPECT_LE(cv::norm(asMat(d8), ref8, cv::NORM_INF), 1) << ds.width << "x" << ds.height;

        Image16 d12(ds.width, ds.height, 3);
        ASSERT_EQ((kitResize<Ipp16u, 3>(src12.ptr(), src12.step(), src12.size(), d12, ippLinear)), ippStsNoErr);
        cv::Mat ref12;
        cv::resize(asMat(src12), ref12, cv::Size(ds.width, ds.height), 0, 0, cv::INTER_LINEAR);
        EXPECT_LE(cv::norm(asMat(d12), ref12, cv::NORM_INF), 1) << ds.width << "x" << ds.height;
    }
}

TEST(IppOpenCvGeometry, FullRange16BitAndSubImagesAgainstTheReference) {
    Image16 src(131, 61);
    src.fillRandom(4);
    for (IppiSize ds : kDst) {
        for (IppiInterpolationType t : {ippLinear, ippCubic}) {
            Image16 dst(ds.width, ds.height);
            ASSERT_EQ((kitResize<Ipp16u, 1>(src.ptr(), src.step(), src.size(), dst, t)), ippStsNoErr);
            // The enum value is passed on as the reference's interp number, so ippLinear has to
            // equal 2; anything other than 1 or 2 is computed as cubic.
            EXPECT_LE(maxDifference(dst, referenceResize(src, ds.width, ds.height, t)), 1) << ds.width << "x" << ds.height;
        }
    }
    // A sub-image as an area of interest makes it: the source pointer inside a larger image.
    Image8 big(131, 61, 4);
    big.fillRandom(5);
    const IppiRect aoi{17, 9, 101, 43};
    Image8 crop(aoi.width, aoi.height, 4);
    for (int y = 0; y < aoi.height; ++y) {
        // The crop holds only the area's own pixels, so the reference replicates the edge of the
        // area. A resize that read the neighbours in the larger image would differ from it along
        // the border.
        for (int x = 0; x < aoi.width * 4; ++x) crop.row(y)[x] = big.row(aoi.y + y)[aoi.x * 4 + x];
    }
    for (IppiInterpolationType t : {ippNearest, ippLinear, ippCubic}) {
        Image8 dst(64, 31, 4);
        // The pointer is inside the large image, so the step must be that of the large image, not
        // of the area.
        ASSERT_EQ((kitResize<Ipp8u, 4>(&big.at(aoi.x, aoi.y), big.step(), {aoi.width, aoi.height}, dst, t)),
                  ippStsNoErr);
        EXPECT_LE(maxDifference(dst, referenceResize(crop, 64, 31, t)), t == ippNearest ? 0 : 1) << t;
    }
}

TEST(IppOpenCvGeometry, Yuv422AgainstPerPlaneReferences) {
    for (int sw : {131, 130}) {
        for (int dw : {65, 64, 197}) {
            Image8 src(sw, 23, 2);
            src.fillRandom(static_cast<unsigned>(sw + dw));
            // Counts whole pixel pairs. For an odd source width of 131 this is 65 pairs, and the
            // last column does not enter the references.
            const int sp = sw / 2, dp = dw / 2;
            Image8 y(2 * sp, 23), u(sp, 23), v(sp, 23);
            for (int r = 0; r < 23; ++r) {
                for (int k = 0; k < sp; ++k) {
                    // Four bytes hold two pixels as Y U Y V: each pixel has its own luma, and the
                    // pair shares one U and one V.
                    y.at(2 * k, r) = src.row(r)[4 * k], u.at(k, r) = src.row(r)[4 * k + 1];
                    y.at(2 * k + 1, r) = src.row(r)[4 * k + 2], v.at(k, r) = src.row(r)[4 * k + 3];
                }
            }
            for (IppiInterpolationType t : {ippNearest, ippLinear}) {
                Image8 dst(dw, 17, 2);
                int specSize, initSize, bufSize;
                ASSERT_EQ(ippiResizeYUV422GetSize({sw, 23}, dst.size(), t, 0, &specSize, &initSize), ippStsNoErr);
                IppBuffer spec(ippsMalloc_8u(specSize));
                auto* ys = reinterpret_cast<IppiResizeYUV422Spec*>(spec.get());
                ASSERT_EQ(t == ippNearest ? ippiResizeYUV422NearestInit({sw, 23}, dst.size(), ys)
                                          : ippiResizeYUV422LinearInit({sw, 23}, dst.size(), ys),
                          ippStsNoErr);
                ASSERT_EQ(ippiResizeYUV422GetBufSize(ys, dst.size(), &bufSize), ippStsNoErr);
                IppBuffer buf(ippsMalloc_8u(bufSize));
                ASSERT_EQ(t == ippNearest ? ippiResizeYUV422Nearest_8u_C2R(src.ptr(), src.step(), dst.ptr(), dst.step(),
                                                                           {0, 0}, dst.size(), ys, buf.get())
                                          : ippiResizeYUV422Linear_8u_C2R(src.ptr(), src.step(), dst.ptr(), dst.step(),
                                                                          {0, 0}, dst.size(), ippBorderRepl, nullptr,
                                                                          ys, buf.get()),
                          ippStsNoErr);
                // Luma is resized from 2 * sp to 2 * dp samples and chroma from sp to dp, each as
                // an independent plane.
                const Image8 ry = referenceResize(y, 2 * dp, 17, t), ru = referenceResize(u, dp, 17, t),
                             rv = referenceResize(v, dp, 17, t);
                const int tol = t == ippNearest ? 0 : 1;
                for (int r = 0; r < 17; ++r) {
                    for (int k = 0; k < dp; ++k) {
                        ASSERT_LE(std::abs(dst.row(r)[4 * k] - ry.at(2 * k, r)), tol);
                        ASSERT_LE(std::abs(dst.row(r)[4 * k + 1] - ru.at(k, r)), tol);
                        ASSERT_LE(std::abs(dst.row(r)[4 * k + 2] - ry.at(2 * k + 1, r)), tol);
                        ASSERT_LE(std::abs(dst.row(r)[4 * k + 3] - rv.at(k, r)), tol);
                    }
                    if (dw % 2 == 1) {
                        // With an odd width the last pixel has no partner and repeats what comes
                        // before it. For dw = 65, dp is 32: byte 128 must equal byte 126, the last
                        // luma of the last pair, and byte 129 must equal byte 125, that pair's U.
                        EXPECT_EQ(dst.row(r)[2 * dw - 2], dst.row(r)[4 * dp - 2]);
                        EXPECT_EQ(dst.row(r)[2 * dw - 1], dst.row(r)[4 * dp - 3]);
                    }
                }
            }
        }
    }
}

}  // namespace
