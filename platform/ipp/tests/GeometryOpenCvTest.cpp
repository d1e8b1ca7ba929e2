// The geometry primitives of every depth and channel count against OpenCV and the naive reference, at odd
// sizes, on whole images and on sub-images as an area of interest makes them, and at the exact halvings the
// resize computes in integers.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "IppResizeReference.h"
#include "IppTestImage.h"
#include "platform/ipp/ipp.h"

namespace {

// The Mat borrows img's pixels instead of copying them, so img must outlive it. Passing the
// image's own step lets rows be longer than their visible samples.
template <class T>
cv::Mat matOf(TestImage<T>& img) {
    return cv::Mat(img.height, img.width, CV_MAKETYPE(sizeof(T) == 1 ? CV_8U : CV_16U, img.channels),
                   img.ptr(), img.step());
}

// The test is strict and works on either side of the whole number: with eps 1/1024, 12.9995 and
// 13.0005 both count as near 13, 12.95 does not.
bool nearInteger(double v, double eps) {
    return std::fabs(v - std::nearbyint(v)) < eps;
}

// Calls f.template operator()<T, N>() for every layout the kit resizes and warps.
template <class F>
void forEachLayout(F&& f) {
    // The template arguments cannot be deduced from an empty argument list, so the operator is
    // named explicitly. There is no 16-bit C4 call because the kit declares no such warp or
    // resize.
    f.template operator()<Ipp8u, 1>();
    f.template operator()<Ipp8u, 3>();
    f.template operator()<Ipp8u, 4>();
    f.template operator()<Ipp16u, 1>();
    f.template operator()<Ipp16u, 3>();
}

template <class T, int N>
std::string layoutName() {
    return std::string(sizeof(T) == 1 ? "8u" : "16u") + " C" + std::to_string(N);
}

// Highest sample of data up to `bits` bits in T.
template <class T>
unsigned maxOf(int bits) {
    // Capping at T's width lets one bit count serve both depths: 12 gives 255 for 8-bit samples
    // and 4095 for 16-bit ones, and 16 gives 255 and 65535.
    return (1u << std::min<int>(bits, 8 * sizeof(T))) - 1;
}

// Picks the primitive at compile time, so the branches whose pointer types do not fit T are
// discarded. The third branch takes every remaining 8-bit count and the last every remaining
// 16-bit one; a new layout needs its own branch ahead of them.
template <class T, int N>
IppStatus warpNearest(const T* s, int ss, T* d, int ds, IppiSize size, const IppiWarpSpec* spec, Ipp8u* buf) {
    if constexpr (std::is_same_v<T, Ipp8u> && N == 1)
        return ippiWarpAffineNearest_8u_C1R(s, ss, d, ds, {0, 0}, size, spec, buf);
    else if constexpr (std::is_same_v<T, Ipp8u> && N == 3)
        return ippiWarpAffineNearest_8u_C3R(s, ss, d, ds, {0, 0}, size, spec, buf);
    else if constexpr (std::is_same_v<T, Ipp8u>)
        return ippiWarpAffineNearest_8u_C4R(s, ss, d, ds, {0, 0}, size, spec, buf);
    else if constexpr (N == 1)
        return ippiWarpAffineNearest_16u_C1R(s, ss, d, ds, {0, 0}, size, spec, buf);
    else
        return ippiWarpAffineNearest_16u_C3R(s, ss, d, ds, {0, 0}, size, spec, buf);
}

// The rotation about the centre into the box of the rotated corners, as the rotation filter sets it up.
struct Rotation {
    // Forward coefficients, source to destination, already shifted so that the rotated image
    // starts at the origin of box.
    double m[2][3];
    IppiSize box;
};

// Works in two passes: rotate about the centre and bound the result, then build the transform
// again with the lower bound taken off the shift.
Rotation rotation(IppiSize size, double angle) {
    Rotation r{};
    double xs, ys, b[2][2];
    // The integer halves need not be the true centre (a height of 2 gives 1). The choice only
    // moves the whole picture, and the second transform takes that movement out again.
    EXPECT_EQ(ippiGetRotateShift(size.width / 2, size.height / 2, angle, &xs, &ys), ippStsNoErr);
    EXPECT_EQ(ippiGetRotateTransform(angle, xs, ys, r.m), ippStsNoErr);
    EXPECT_EQ(ippiGetAffineBound({0, 0, size.width, size.height}, b, r.m), ippStsNoErr);
    // The bounds lie on pixel centres, so a span of 130 covers 131 pixels, hence the + 1. At 90
    // degrees a 131 x 61 image spans 60 by 130 and gets a 61 x 131 box.
    r.box = {int(std::trunc(b[1][0] - b[0][0])) + 1, int(std::trunc(b[1][1] - b[0][1])) + 1};
    EXPECT_EQ(ippiGetRotateTransform(angle, xs - b[0][0], ys - b[0][1], r.m), ippStsNoErr);
    return r;
}

TEST(GeometryOpenCv, WarpOfEveryLayoutMatchesWarpAffineAwayFromTies) {
    // A failed ASSERT returns from this lambda only, so it ends the current layout and the
    // remaining layouts still run.
    forEachLayout([]<class T, int N>() {
        const std::string layout = layoutName<T, N>();
        for (double angle : {0.0, 30.0, 90.0, 211.0}) {
            for (IppiSize size : {IppiSize{131, 61}, IppiSize{1, 7}, IppiSize{33, 2}}) {
                SCOPED_TRACE(layout + " at " + std::to_string(angle) + " degrees, " +
                             std::to_string(size.width) + "x" + std::to_string(size.height));
                const Rotation r = rotation(size, angle);
                TestImage<T> src(size.width, size.height, N);
                src.fillRandom(static_cast<unsigned>(angle) + N);
                // With a null border value the warp leaves pixels without a source unwritten,
                // while OpenCV sets them to 0. The comparison below therefore relies on dst
                // starting out as zeros.
                TestImage<T> dst(r.box.width, r.box.height, N);
                const IppDataType type = sizeof(T) == 1 ? ipp8u : ipp16u;
                int specSize, initSize, bufSize;
                // The calls depend on each other in this order: the size query sizes the spec
                // memory, the init fills it, and only the initialised spec can tell the work
                // buffer size.
                ASSERT_EQ(ippiWarpAffineGetSize(src.size(), dst.size(), type, r.m, ippNearest, ippWarpForward,
                                                ippBorderConst, &specSize, &initSize),
                          ippStsNoErr);
                IppBuffer spec(ippsMalloc_8u(specSize));
                auto* ws = reinterpret_cast<IppiWarpSpec*>(spec.get());
                ASSERT_EQ(ippiWarpAffineNearestInit(src.size(), dst.size(), type, r.m, ippWarpForward, N,
                                                    ippBorderConst, nullptr, 0, ws),
                          ippStsNoErr);
                ASSERT_EQ(ippiWarpGetBufferSize(ws, dst.size(), &bufSize), ippStsNoErr);
                IppBuffer buf(ippsMalloc_8u(bufSize));
                // The inner parentheses keep the comma in warpNearest<T, N> from splitting the
                // macro's arguments.
                ASSERT_EQ((warpNearest<T, N>(src.ptr(), src.step(), dst.ptr(), dst.step(), dst.size(), ws,
                                             buf.get())),
                          ippStsNoErr);

                const cv::Mat m = (cv::Mat_<double>(2, 3) << r.m[0][0], r.m[0][1], r.m[0][2], r.m[1][0],
                                   r.m[1][1], r.m[1][2]);
                cv::Mat ref, inv;
                // Without WARP_INVERSE_MAP OpenCV inverts the matrix itself, so it takes the same
                // forward coefficients as ippWarpForward.
                cv::warpAffine(matOf(src), ref, m, cv::Size(r.box.width, r.box.height), cv::INTER_NEAREST,
                               cv::BORDER_CONSTANT, 0);
                cv::invertAffineTransform(m, inv);
                const TestImage<T>& out = dst;
                for (int y = 0; y < r.box.height; ++y) {
                    for (int x = 0; x < r.box.width; ++x) {
                        // u and v are the source position of destination pixel (x, y), needed only
                        // to find the ties.
                        const double u =
                            inv.at<double>(0, 0) * x + inv.at<double>(0, 1) * y + inv.at<double>(0, 2);
                        const double v =
                            inv.at<double>(1, 0) * x + inv.at<double>(1, 1) * y + inv.at<double>(1, 2);
                        // A position near a half may round to either neighbour, and near the image
                        // edge it may fall inside or outside. For u = 12.4995 the sum 12.9995 is
                        // 0.0005 from 13, below 1/1024, so the pixel is skipped; u = 12.45 is
                        // compared.
                        if (nearInteger(u + 0.5, 1.0 / 1024) || nearInteger(v + 0.5, 1.0 / 1024))
                            continue;
                        for (int c = 0; c < N; ++c) {
                            ASSERT_EQ(out.at(x, y, c), ref.ptr<T>(y)[x * N + c]) << x << "," << y;
                        }
                    }
                }
            }
        }
    });
}

// Destination sizes: down and up, odd, a single row and column, and the exact halving of 130 x 60.
const std::vector<IppiSize> kDst = {{65, 30}, {197, 92}, {320, 17}, {7, 200}, {1, 1}, {200, 1}};

// A source region as an area of interest cuts it out of a larger image: the pointer inside, the larger step.
template <class T>
struct Region {
    TestImage<T> big;
    IppiRect aoi;
    // Rows are indexed in samples, not pixels: aoi.x = 17 with three channels starts at sample 51.
    // The pointer goes with big.step(), not with the region's width.
    const T* ptr() const { return big.row(aoi.y) + aoi.x * big.channels; }
    IppiSize size() const { return {aoi.width, aoi.height}; }
    // Cuts the region out as an image of its own, so that the references replicate the region's
    // edge. A kit resize that read the surrounding pixels of big would then give different
    // results.
    TestImage<T> copy() const {
        TestImage<T> c(aoi.width, aoi.height, big.channels);
        for (int y = 0; y < aoi.height; ++y) {
            for (int x = 0; x < aoi.width * big.channels; ++x)
                c.row(y)[x] = big.row(aoi.y + y)[aoi.x * big.channels + x];
        }
        return c;
    }
};

// A whole image and a sub-image of each layout, samples below 2^bits.
template <class T, int N>
std::vector<Region<T>> sources(int bits, unsigned seed) {
    std::vector<Region<T>> out;
    out.push_back({TestImage<T>(131, 61, N), {0, 0, 131, 61}});
    // This region leaves pixels on all four sides: 17 and 33 columns, 9 and 18 rows.
    out.push_back({TestImage<T>(151, 70, N), {17, 9, 101, 43}});
    out.push_back({TestImage<T>(130, 60, N), {0, 0, 130, 60}});
    // The whole of big is filled, including what lies outside aoi, and each image gets its own
    // seed.
    for (Region<T>& r : out)
        r.big.fillRandom(seed++, maxOf<T>(bits));
    return out;
}

// Whether (2i + 1) s / (2d) lies within (i + 1) 2^-16 of a whole number, where OpenCV's 16.16 fixed
// point breaks a tie either way.
bool nearTie(int i, int s, int d) {
    // A whole number here is the boundary between two source samples. The tolerance grows with i
    // because an error in a fixed-point step adds up along the row. Going from 130 to 65 the value
    // is 2i + 1, so every column is a tie.
    return nearInteger((2.0 * i + 1) * s / (2.0 * d), (i + 1) * std::ldexp(1.0, -16));
}

TEST(GeometryOpenCv, NearestResizeOfEveryLayoutIsExactAndMatchesNearestExact) {
    forEachLayout([]<class T, int N>() {
        const std::string layout = layoutName<T, N>();
        for (Region<T>& r : sources<T, N>(16, 20)) {
            const TestImage<T> crop = r.copy();
            for (IppiSize ds : kDst) {
                SCOPED_TRACE(layout + " " + std::to_string(r.aoi.width) + "x" + std::to_string(r.aoi.height) +
                             " to " + std::to_string(ds.width) + "x" + std::to_string(ds.height));
                TestImage<T> dst(ds.width, ds.height, N);
                ASSERT_EQ((kitResize<T, N>(r.ptr(), r.big.step(), r.size(), dst, ippNearest)), ippStsNoErr);
                // This check covers all pixels, ties included. It alone covers the halving of 130
                // x 60 to 65 x 30, where the OpenCV loop below skips every row.
                EXPECT_TRUE(sameRegion(dst, referenceResize(crop, ds.width, ds.height, ippNearest)));
                // matOf takes a non-const reference, so the const crop is copied first.
                TestImage<T> whole = crop;
                cv::Mat ref;
                // INTER_NEAREST_EXACT samples at pixel centres as the kit does; plain
                // INTER_NEAREST maps from the pixel's corner and would pick other columns.
                cv::resize(matOf(whole), ref, cv::Size(ds.width, ds.height), 0, 0, cv::INTER_NEAREST_EXACT);
                for (int y = 0; y < ds.height; ++y) {
                    if (nearTie(y, crop.height, ds.height))
                        continue;
                    for (int x = 0; x < ds.width; ++x) {
                        if (nearTie(x, crop.width, ds.width))
                            continue;
                        for (int c = 0; c < N; ++c)
                            ASSERT_EQ(dst.at(x, y, c), ref.ptr<T>(y)[x * N + c]) << x << "," << y;
                    }
                }
            }
        }
    });
}

// 8-bit data and 16-bit data of 12 bits: within 1 of INTER_LINEAR, on whole images and sub-images.
TEST(GeometryOpenCv, LinearResizeOfEveryLayoutIsWithinOneOfInterLinear) {
    forEachLayout([]<class T, int N>() {
        const std::string layout = layoutName<T, N>();
        // The 12-bit limit only affects the 16-bit layouts; 8-bit samples still use their full
        // range.
        for (Region<T>& r : sources<T, N>(12, 40)) {
            TestImage<T> crop = r.copy();
            for (IppiSize ds : kDst) {
                SCOPED_TRACE(layout + " " + std::to_string(r.aoi.width) + "x" + std::to_string(r.aoi.height) +
                             " to " + std::to_string(ds.width) + "x" + std::to_string(ds.height));
                TestImage<T> dst(ds.width, ds.height, N);
                ASSERT_EQ((kitResize<T, N>(r.ptr(), r.big.step(), r.size(), dst, ippLinear)), ippStsNoErr);
                cv::Mat ref;
                cv::resize(matOf(crop), ref, cv::Size(ds.width, ds.height), 0, 0, cv::INTER_LINEAR);
                // NORM_INF is the largest difference of any single sample over all channels, so
                // one outlier is enough to fail.
                EXPECT_LE(cv::norm(matOf(dst), ref, cv::NORM_INF), 1);
            }
        }
    });
}

// Full-range data: linear and cubic (B = C = 1) within 1 of the naive double-precision reference.
TEST(GeometryOpenCv, LinearAndCubicOfEveryLayoutAreWithinOneOfTheNaiveReference) {
    forEachLayout([]<class T, int N>() {
        const std::string layout = layoutName<T, N>();
        for (Region<T>& r : sources<T, N>(16, 60)) {
            const TestImage<T> crop = r.copy();
            for (IppiSize ds : kDst) {
                // Both interpolations run on the same crop, each into a fresh destination, so
                // neither can pass on samples the other left behind.
                for (IppiInterpolationType t : {ippLinear, ippCubic}) {
                    SCOPED_TRACE(layout + " " + std::to_string(r.aoi.width) + "x" +
                                 std::to_string(r.aoi.height) + " to " + std::to_string(ds.width) + "x" +
                                 std::to_string(ds.height) + ", interpolation " + std::to_string(t));
                    TestImage<T> dst(ds.width, ds.height, N);
                    ASSERT_EQ((kitResize<T, N>(r.ptr(), r.big.step(), r.size(), dst, t)), ippStsNoErr);
                    EXPECT_LE(maxDifference(dst, referenceResize(crop, ds.width, ds.height, t)), 1);
                }
            }
        }
    });
}

// The exact halving is the mean of each 2 x 2 block rounded half to even: equal to the naive reference,
// whose sums are exact at these weights, and to OpenCV's INTER_AREA within its own rounding.
TEST(GeometryOpenCv, ExactHalvingIsTheRoundedMeanOfEachBlock) {
    forEachLayout([]<class T, int N>() {
        const std::string layout = layoutName<T, N>();
        // Both sides must be even for the halving to be exact. 2 x 2 is the smallest case, one
        // block giving one pixel.
        for (IppiSize ss : {IppiSize{130, 60}, IppiSize{2, 2}, IppiSize{262, 6}}) {
            SCOPED_TRACE(layout + " " + std::to_string(ss.width) + "x" + std::to_string(ss.height));
            TestImage<T> src(ss.width, ss.height, N);
            src.fillRandom(ss.width + N);
            TestImage<T> dst(ss.width / 2, ss.height / 2, N);
            ASSERT_EQ((kitResize<T, N>(src.ptr(), src.step(), src.size(), dst, ippLinear)), ippStsNoErr);
            // Destination x samples the source at 2x + 0.5, midway between two columns, and
            // likewise for rows, so each sample of a block weighs 1/4. The block 1, 2, 3, 4 has
            // mean 2.5 and must give 2.
            EXPECT_TRUE(sameRegion(dst, referenceResize(src, dst.width, dst.height, ippLinear)));
            cv::Mat ref;
            cv::resize(matOf(src), ref, cv::Size(dst.width, dst.height), 0, 0, cv::INTER_AREA);
            // The tolerance is for halves: a mean of 2.5 becomes 3 where halves are rounded up.
            EXPECT_LE(cv::norm(matOf(dst), ref, cv::NORM_INF), 1);
        }
    });
}

}  // namespace
