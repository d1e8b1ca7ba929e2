/*
 * Mirrors images in place about each axis and compares them with expected pixels. Small images
 * with written-out results fix what each axis means and how whole pixels move, including the
 * fourth byte of the two four-channel forms. A naive mirror then supplies the expected image for
 * odd sizes, with the vector paths switched on and off.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

struct MirrorCase {
    IppiAxis axis;
    std::vector<Ipp8u> expect;  // 3 x 2 image 1 2 3 / 4 5 6
};

// The axis is the line mirrored about: ippAxsHorizontal swaps rows top to bottom, ippAxsVertical
// reverses the pixels within each row, and ippAxsBoth does both.
TEST(IppMirror, AxesOnThreeByTwo) {
    const std::vector<MirrorCase> cases = {
        {ippAxsHorizontal, {4, 5, 6, 1, 2, 3}},
        {ippAxsVertical, {3, 2, 1, 6, 5, 4}},
        {ippAxsBoth, {6, 5, 4, 3, 2, 1}},
    };
    for (const MirrorCase& c : cases) {
        Image8 img(3, 2);
        // Index i runs row by row: i = 4 is column 1 of row 1 and holds 5.
        for (int i = 0; i < 6; ++i) img.at(i % 3, i / 3) = static_cast<Ipp8u>(i + 1);
        ASSERT_EQ(ippiMirror_8u_C1IR(img.ptr(), img.step(), img.size(), c.axis), ippStsNoErr);
        std::vector<Ipp8u> got;
        for (int i = 0; i < 6; ++i) got.push_back(img.at(i % 3, i / 3));
        EXPECT_EQ(got, c.expect) << "axis " << c.axis;
    }
    Image8 img(3, 2);
    EXPECT_EQ(ippiMirror_8u_C1IR(img.ptr(), img.step(), img.size(), static_cast<IppiAxis>(3)), ippStsMirrorFlipErr);
}

TEST(IppMirror, PixelsMoveWhole) {
    Image8 c3(2, 1, 3);
    const Ipp8u v[6] = {1, 2, 3, 4, 5, 6};
    std::copy(v, v + 6, c3.ptr());
    ASSERT_EQ(ippiMirror_8u_C3IR(c3.ptr(), c3.step(), c3.size(), ippAxsVertical), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(c3.ptr(), c3.ptr() + 6), (std::vector<Ipp8u>{4, 5, 6, 1, 2, 3}));

    // In the AC4 form the fourth byte keeps its place while the other three move: 90 stays in the
    // first pixel.
    Image8 ac4(2, 1, 4);
    const Ipp8u a[8] = {1, 2, 3, 90, 5, 6, 7, 91};
    std::copy(a, a + 8, ac4.ptr());
    ASSERT_EQ(ippiMirror_8u_AC4IR(ac4.ptr(), ac4.step(), ac4.size(), ippAxsVertical), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(ac4.ptr(), ac4.ptr() + 8), (std::vector<Ipp8u>{5, 6, 7, 90, 1, 2, 3, 91}));

    // The same bytes in the C4 form: here the fourth byte travels with its pixel, so 91 comes
    // first.
    Image8 c4(2, 1, 4);
    std::copy(a, a + 8, c4.ptr());
    ASSERT_EQ(ippiMirror_8u_C4IR(c4.ptr(), c4.step(), c4.size(), ippAxsVertical), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(c4.ptr(), c4.ptr() + 8), (std::vector<Ipp8u>{5, 6, 7, 91, 1, 2, 3, 90}));

    // With odd width and height the middle pixel maps to itself, which the last check covers.
    Image16 w(3, 3, 3);
    w.fillRandom(3);
    const Image16 orig = w;
    ASSERT_EQ(ippiMirror_16u_C3IR(w.ptr(), w.step(), w.size(), ippAxsBoth), ippStsNoErr);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(w.at(0, 0, c), orig.at(2, 2, c));
    EXPECT_EQ(w.at(1, 1, 1), orig.at(1, 1, 1));
}

// A naive mirror of the test's own, against both paths of the kit.
template <class T>
TestImage<T> naiveMirror(const TestImage<T>& in, IppiAxis axis) {
    TestImage<T> out = in;
    for (int y = 0; y < in.height; ++y) {
        for (int x = 0; x < in.width; ++x) {
            // ippAxsBoth fails both equality tests, so it flips x and y. In a row 5 wide, x = 1
            // then reads from column 3.
            const int sx = axis == ippAxsHorizontal ? x : in.width - 1 - x;
            const int sy = axis == ippAxsVertical ? y : in.height - 1 - y;
            for (int c = 0; c < in.channels; ++c) out.at(x, y, c) = in.at(sx, sy, c);
        }
    }
    return out;
}

TEST(IppMirror, VectorAndGenericPathsAgreeAtOddSizes) {
    for (bool vector : {true, false}) {
        ipp_seam::setVectorPaths(vector);
        for (IppiSize s : oddSizes()) {
            for (IppiAxis axis : {ippAxsHorizontal, ippAxsVertical, ippAxsBoth}) {
                Image8 img(s.width, s.height);
                img.fillRandom(static_cast<unsigned>(s.width * 7 + s.height));
                // Worked out before the call, which overwrites img.
                const Image8 expect = naiveMirror(img, axis);
                ASSERT_EQ(ippiMirror_8u_C1IR(img.ptr(), img.step(), img.size(), axis), ippStsNoErr);
                EXPECT_EQ(img.data, expect.data) << s.width << "x" << s.height << " axis " << axis << " vector " << vector;

                Image16 w(s.width, s.height);
                w.fillRandom(static_cast<unsigned>(s.width + 11));
                const Image16 wexpect = naiveMirror(w, axis);
                ASSERT_EQ(ippiMirror_16u_C1IR(w.ptr(), w.step(), w.size(), axis), ippStsNoErr);
                EXPECT_EQ(w.data, wexpect.data);
            }
        }
    }
    // The loop ends with the vector paths off; the reset keeps that from reaching later tests.
    ipp_seam::reset();
}

}  // namespace
