// The vectorised paths of the warp and the resize give the generic form's results to the bit, whole and in
// parts of the destination as row blocks ask for them, at odd sizes whose row tails and edge taps the
// generic form finishes.
#include <gtest/gtest.h>

#include "IppResizeReference.h"
#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

struct Case {
    IppiSize src, dst;
};
// Down and up in both axes, to half and 1.5 times, a source narrower than a vector, a single row, and
// exact halvings.
const Case kCases[] = {{{131, 61}, {65, 30}},  {{131, 61}, {197, 92}}, {{130, 60}, {65, 30}},
                       {{64, 48}, {96, 72}},   {{7, 5}, {131, 61}},    {{257, 7}, {31, 3}},
                       {{131, 61}, {131, 61}}, {{3, 1}, {40, 1}},      {{262, 122}, {131, 61}},
                       {{2, 2}, {1, 1}},       {{130, 2}, {65, 1}}};

class IppGeometryVector : public testing::Test {
protected:
    void TearDown() override { ipp_seam::reset(); }

    template <class T, int N>
    void expectSame(IppiInterpolationType t, unsigned maxValue) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::to_string(c.src.width) + "x" + std::to_string(c.src.height) + " to " +
                         std::to_string(c.dst.width) + "x" + std::to_string(c.dst.height) + ", " +
                         std::to_string(N) + " channels, interpolation " + std::to_string(t));
            TestImage<T> src(c.src.width, c.src.height, N);
            src.fillRandom(static_cast<unsigned>(c.dst.width * 31 + N), maxValue);
            TestImage<T> generic(c.dst.width, c.dst.height, N), vector(c.dst.width, c.dst.height, N);
            ipp_seam::setVectorPaths(false);
            ASSERT_EQ((kitResize<T, N>(src.ptr(), src.step(), src.size(), generic, t)), ippStsNoErr);
            ipp_seam::setVectorPaths(true);
            ASSERT_EQ((kitResize<T, N>(src.ptr(), src.step(), src.size(), vector, t)), ippStsNoErr);
            EXPECT_TRUE(sameRegion(generic, vector));
        }
    }
};

TEST_F(IppGeometryVector, EveryInterpolationEqualsTheGenericForm) {
    for (IppiInterpolationType t : {ippNearest, ippLinear, ippCubic}) {
        expectSame<Ipp8u, 1>(t, 255);
        expectSame<Ipp8u, 3>(t, 255);
        expectSame<Ipp8u, 4>(t, 255);
        expectSame<Ipp16u, 1>(t, 65535);
        expectSame<Ipp16u, 3>(t, 65535);
    }
}

// Row blocks resize parts of the destination (dstOffset, a region) with one spec: the parts put together
// are the whole, with the vectorised passes on.
TEST_F(IppGeometryVector, PartsOfTheDestinationMakeTheWhole) {
    const IppiSize ss{131, 61}, ds{197, 92};
    Image8 src(ss.width, ss.height, 3);
    src.fillRandom(11);
    Image8 whole(ds.width, ds.height, 3), parts(ds.width, ds.height, 3);
    ASSERT_EQ((kitResize<Ipp8u, 3>(src.ptr(), src.step(), ss, whole, ippLinear)), ippStsNoErr);
    int specSize, initSize, bufSize;
    ASSERT_EQ(ippiResizeGetSize_8u(ss, ds, ippLinear, 0, &specSize, &initSize), ippStsNoErr);
    IppBuffer spec(ippsMalloc_8u(specSize));
    auto* rs = reinterpret_cast<IppiResizeSpec_32f*>(spec.get());
    ASSERT_EQ(ippiResizeLinearInit_8u(ss, ds, rs), ippStsNoErr);
    ASSERT_EQ(ippiResizeGetBufferSize_8u(rs, ds, 3, &bufSize), ippStsNoErr);
    IppBuffer buf(ippsMalloc_8u(bufSize));
    const IppiRect blocks[] = {
        {0, 0, 197, 13}, {0, 13, 100, 40}, {100, 13, 97, 40}, {5, 53, 192, 39}, {0, 53, 5, 39}};
    for (const IppiRect& b : blocks) {
        ASSERT_EQ(
            ippiResizeLinear_8u_C3R(src.ptr(), src.step(), &parts.at(b.x, b.y), parts.step(), {b.x, b.y},
                                    {b.width, b.height}, ippBorderRepl, nullptr, rs, buf.get()),
            ippStsNoErr);
    }
    EXPECT_TRUE(sameRegion(whole, parts));
}

// The warp's source indices four at a time, and its tiles, against the generic form row by row; in parts
// of the destination as the rotation filter's row blocks ask for them.
TEST_F(IppGeometryVector, WarpEqualsTheGenericForm) {
    for (double angle : {30.0, 137.0, 90.0, 359.5}) {
        for (IppiSize ss : {IppiSize{131, 61}, IppiSize{5, 200}, IppiSize{300, 97}}) {
            SCOPED_TRACE(std::to_string(angle) + " degrees, " + std::to_string(ss.width) + "x" +
                         std::to_string(ss.height));
            double xs, ys, m[2][3], b[2][2];
            ASSERT_EQ(ippiGetRotateShift(ss.width / 2, ss.height / 2, angle, &xs, &ys), ippStsNoErr);
            ASSERT_EQ(ippiGetRotateTransform(angle, xs, ys, m), ippStsNoErr);
            ASSERT_EQ(ippiGetAffineBound({0, 0, ss.width, ss.height}, b, m), ippStsNoErr);
            ASSERT_EQ(ippiGetRotateTransform(angle, xs - b[0][0], ys - b[0][1], m), ippStsNoErr);
            const IppiSize ds{int(b[1][0] - b[0][0]) + 1, int(b[1][1] - b[0][1]) + 1};
            Image16 src(ss.width, ss.height);
            src.fillRandom(static_cast<unsigned>(angle));
            int specSize, initSize, bufSize;
            ASSERT_EQ(ippiWarpAffineGetSize(ss, ds, ipp16u, m, ippNearest, ippWarpForward, ippBorderConst,
                                            &specSize, &initSize),
                      ippStsNoErr);
            IppBuffer spec(ippsMalloc_8u(specSize));
            auto* ws = reinterpret_cast<IppiWarpSpec*>(spec.get());
            ASSERT_EQ(ippiWarpAffineNearestInit(ss, ds, ipp16u, m, ippWarpForward, 1, ippBorderConst, nullptr,
                                                0, ws),
                      ippStsNoErr);
            ASSERT_EQ(ippiWarpGetBufferSize(ws, ds, &bufSize), ippStsNoErr);
            IppBuffer buf(ippsMalloc_8u(bufSize));
            Image16 generic(ds.width, ds.height), vector(ds.width, ds.height);
            ipp_seam::setVectorPaths(false);
            ASSERT_EQ(ippiWarpAffineNearest_16u_C1R(src.ptr(), src.step(), generic.ptr(), generic.step(),
                                                    {0, 0}, ds, ws, buf.get()),
                      ippStsNoErr);
            ipp_seam::setVectorPaths(true);
            const int half = ds.height / 2;
            for (const IppiRect& r :
                 {IppiRect{0, 0, ds.width, half}, IppiRect{0, half, ds.width, ds.height - half}}) {
                ASSERT_EQ(
                    ippiWarpAffineNearest_16u_C1R(src.ptr(), src.step(), &vector.at(r.x, r.y), vector.step(),
                                                  {r.x, r.y}, {r.width, r.height}, ws, buf.get()),
                    ippStsNoErr);
            }
            EXPECT_TRUE(sameRegion(generic, vector));
        }
    }
}

}  // namespace
