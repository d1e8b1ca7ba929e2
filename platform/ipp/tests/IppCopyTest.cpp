/*
 * Checks the fills, copies between pixel and plane layouts, channel reordering, 8/16-bit
 * conversion and bit shifts. Most tests fill a tiny image with distinct values, run one call and
 * compare positions, so a mix-up of channel, row or plane shows as a wrong number. Destination
 * bytes that a call must not touch are preset or left at zero and checked afterwards. Several
 * round trips feed one call's output to its inverse, so an early failure there ends the test.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"

namespace {

TEST(IppSet, WholeImageAndOneChannel) {
    Image8 mono(3, 2);
    ASSERT_EQ(ippiSet_8u_C1R(128, mono.ptr(), mono.step(), mono.size()), ippStsNoErr);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(mono.at(x, y), 128);
        // The index is one past the last pixel of the row, so a fill that runs over the width is
        // caught here.
        EXPECT_EQ(mono.row(y)[3], 0) << "padding after the region stays";
    }
    Image8 rgb(3, 2, 3);
    // The pointer selects the channel: it starts at element 1 of the first pixel, and the fill
    // then advances a whole pixel at a time.
    ASSERT_EQ(ippiSet_8u_C3CR(7, &rgb.at(0, 0, 1), rgb.step(), rgb.size()), ippStsNoErr);
    Image16 rgb16(2, 2, 3);
    ASSERT_EQ(ippiSet_16u_C3CR(512, &rgb16.at(0, 0, 2), rgb16.step(), rgb16.size()), ippStsNoErr);
    for (int y = 0; y < 2; ++y) {
        // Covers the two columns that both images have; rgb is one pixel wider than rgb16.
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(rgb.at(x, y, 0), 0);
            EXPECT_EQ(rgb.at(x, y, 1), 7);
            EXPECT_EQ(rgb.at(x, y, 2), 0);
            EXPECT_EQ(rgb16.at(x, y, 1), 0);
            EXPECT_EQ(rgb16.at(x, y, 2), 512);
        }
    }
}

TEST(IppCopy, FourthByteRules) {
    Image8 rgb(2, 1, 3);
    const Ipp8u src[6] = {10, 20, 30, 40, 50, 60};
    std::copy(src, src + 6, rgb.ptr());
    Image8 rgbx(2, 1, 4);
    // The source has no fourth byte, so 99 must survive the copy into the four-byte layout.
    for (int x = 0; x < 2; ++x) rgbx.at(x, 0, 3) = 99;
    ASSERT_EQ(ippiCopy_8u_C3AC4R(rgb.ptr(), rgb.step(), rgbx.ptr(), rgbx.step(), rgb.size()), ippStsNoErr);
    const std::vector<Ipp8u> expectAC4 = {10, 20, 30, 99, 40, 50, 60, 99};
    EXPECT_EQ(std::vector<Ipp8u>(rgbx.ptr(), rgbx.ptr() + 8), expectAC4);

    Image8 back(2, 1, 3);
    ASSERT_EQ(ippiCopy_8u_AC4C3R(rgbx.ptr(), rgbx.step(), back.ptr(), back.step(), back.size()), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(back.ptr(), back.ptr() + 6), std::vector<Ipp8u>(src, src + 6));

    // Unlike the AC4 forms, C4 treats the fourth byte as data: the 99s must arrive in a
    // destination that did not hold them.
    Image8 all(2, 1, 4);
    ASSERT_EQ(ippiCopy_8u_C4R(rgbx.ptr(), rgbx.step(), all.ptr(), all.step(), all.size()), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(all.ptr(), all.ptr() + 8), expectAC4);
}

TEST(IppCopy, ElementAndPlaneCopies) {
    Image8 rgbx(3, 2, 4);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            // Gives every sample its own value, at most 150 + 10 + 2 = 162, so it fits a byte.
            // Element 1 at x 2, y 1 is 50 + 10 + 2 = 62, the number checked below.
            for (int c = 0; c < 4; ++c) rgbx.at(x, y, c) = static_cast<Ipp8u>(50 * c + 10 * y + x);
        }
    }
    // One element out (the source points at it), and back into an empty image.
    Image8 g(3, 2);
    ASSERT_EQ(ippiCopy_8u_C4C1R(&rgbx.at(0, 0, 1), rgbx.step(), g.ptr(), g.step(), g.size()), ippStsNoErr);
    EXPECT_EQ(g.at(2, 1), 62);
    Image8 only(3, 2, 4);
    ASSERT_EQ(ippiCopy_8u_C1C4R(g.ptr(), g.step(), &only.at(0, 0, 1), only.step(), g.size()), ippStsNoErr);
    EXPECT_EQ(only.at(2, 1, 1), 62);
    EXPECT_EQ(only.at(2, 1, 0), 0);
    EXPECT_EQ(only.at(2, 1, 2), 0);

    // Four planes and back: element j to plane j.
    Image8 planes(3, 8);
    // Plane j starts at row 2 * j of one buffer, since all planes share a step. The check on row 7
    // therefore reads element 3 of image row 1: 150 + 10 + 1 = 161.
    Ipp8u* dst[4] = {planes.row(0), planes.row(2), planes.row(4), planes.row(6)};
    ASSERT_EQ(ippiCopy_8u_C4P4R(rgbx.ptr(), rgbx.step(), dst, planes.step(), rgbx.size()), ippStsNoErr);
    EXPECT_EQ(planes.at(1, 6 + 1), 161);
    Image8 merged(3, 2, 4);
    const Ipp8u* src[4] = {dst[0], dst[1], dst[2], dst[3]};
    ASSERT_EQ(ippiCopy_8u_P4C4R(src, planes.step(), merged.ptr(), merged.step(), merged.size()), ippStsNoErr);
    EXPECT_EQ(merged.data, rgbx.data);

    // The same grey plane three times gives grey pixels (Mono8 to RGB888Packed).
    const Ipp8u* grey[3] = {g.ptr(), g.ptr(), g.ptr()};
    Image8 rgb(3, 2, 3);
    ASSERT_EQ(ippiCopy_8u_P3C3R(grey, g.step(), rgb.ptr(), rgb.step(), rgb.size()), ippStsNoErr);
    EXPECT_EQ(rgb.at(2, 1, 0), 62);
    EXPECT_EQ(rgb.at(2, 1, 2), 62);

    Image16 w(2, 1, 3);
    w.at(0, 0, 0) = 1000, w.at(0, 0, 1) = 2000, w.at(0, 0, 2) = 3000, w.at(1, 0, 2) = 4000;
    // Three rows stand for three planes of one row each, so wp.at(1, 2) is channel 2 of the second
    // pixel.
    Image16 wp(2, 3);
    Ipp16u* wdst[3] = {wp.row(0), wp.row(1), wp.row(2)};
    ASSERT_EQ(ippiCopy_16u_C3P3R(w.ptr(), w.step(), wdst, wp.step(), w.size()), ippStsNoErr);
    EXPECT_EQ(wp.at(0, 1), 2000);
    EXPECT_EQ(wp.at(1, 2), 4000);
    Image16 wb(2, 1, 3);
    const Ipp16u* wsrc[3] = {wdst[0], wdst[1], wdst[2]};
    ASSERT_EQ(ippiCopy_16u_P3C3R(wsrc, wp.step(), wb.ptr(), wb.step(), wb.size()), ippStsNoErr);
    EXPECT_EQ(wb.data, w.data);
}

// An order and the pixel it must make from 10, 20, 30: entry i names the source channel that goes
// to channel i, and a channel may be repeated.
struct SwapCase {
    std::vector<int> order;
    std::vector<Ipp8u> expect;
};

TEST(IppSwapChannels, DestinationTakesSourceAtOrder) {
    const std::vector<SwapCase> cases = {
        {{2, 1, 0}, {30, 20, 10}},
        {{1, 0, 2}, {20, 10, 30}},
        {{0, 0, 0}, {10, 10, 10}},
    };
    for (const SwapCase& c : cases) {
        // Each case starts from a fresh pixel because the swap is in place. The old samples must
        // be read before writing, or the order 2, 1, 0 would give 30, 20, 30.
        Image8 img(1, 1, 3);
        img.at(0, 0, 0) = 10, img.at(0, 0, 1) = 20, img.at(0, 0, 2) = 30;
        ASSERT_EQ(ippiSwapChannels_8u_C3IR(img.ptr(), img.step(), img.size(), c.order.data()), ippStsNoErr);
        EXPECT_EQ(std::vector<Ipp8u>(img.ptr(), img.ptr() + 3), c.expect);
    }
    // YUV 4:2:2 pair exchange 1, 0, 3, 2 (U Y V Y becomes Y U Y V).
    Image8 pair(1, 1, 4);
    const Ipp8u uyvy[4] = {1, 2, 3, 4};
    std::copy(uyvy, uyvy + 4, pair.ptr());
    const int flip[4] = {1, 0, 3, 2};
    ASSERT_EQ(ippiSwapChannels_8u_C4IR(pair.ptr(), pair.step(), pair.size(), flip), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(pair.ptr(), pair.ptr() + 4), (std::vector<Ipp8u>{2, 1, 4, 3}));

    // Valid entries for three channels are 0 to 2, so the 3 must be refused with an error status.
    const int bad[3] = {0, 1, 3};
    Image8 img(1, 1, 3);
    EXPECT_EQ(ippiSwapChannels_8u_C3IR(img.ptr(), img.step(), img.size(), bad), ippStsChannelOrderErr);
    EXPECT_EQ(ippiSwapChannels_8u_C3IR(img.ptr(), img.step(), img.size(), nullptr), ippStsNullPtrErr);
}

TEST(IppSwapChannels, AC4LeavesFourthByteAnd16uCopies) {
    Image8 src(2, 1, 4);
    const Ipp8u s[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::copy(s, s + 8, src.ptr());
    Image8 dst(2, 1, 4);
    // These differ from the source's fourth bytes, 4 and 8, so copying them by mistake would be
    // noticed.
    dst.at(0, 0, 3) = 77, dst.at(1, 0, 3) = 88;
    const int order[3] = {2, 1, 0};
    ASSERT_EQ(ippiSwapChannels_8u_AC4R(src.ptr(), src.step(), dst.ptr(), dst.step(), dst.size(), order), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(dst.ptr(), dst.ptr() + 8), (std::vector<Ipp8u>{3, 2, 1, 77, 7, 6, 5, 88}));

    Image16 w(1, 1, 3);
    w.at(0, 0, 0) = 100, w.at(0, 0, 1) = 200, w.at(0, 0, 2) = 300;
    Image16 o(1, 1, 3);
    const int yuv[3] = {1, 0, 2};
    ASSERT_EQ(ippiSwapChannels_16u_C3R(w.ptr(), w.step(), o.ptr(), o.step(), o.size(), yuv), ippStsNoErr);
    EXPECT_EQ(o.at(0, 0, 0), 200);
    EXPECT_EQ(o.at(0, 0, 1), 100);
    EXPECT_EQ(o.at(0, 0, 2), 300);
    EXPECT_EQ(w.at(0, 0, 0), 100) << "source unchanged";
}

TEST(IppConvert, ExtendSaturateAndShift) {
    Image16 w(4, 1);
    // 255 is the last value that fits and 256 the first that must saturate; simply dropping the
    // high byte would turn 256 into 0.
    const Ipp16u v[4] = {0, 255, 256, 65535};
    std::copy(v, v + 4, w.ptr());
    Image8 b(4, 1);
    ASSERT_EQ(ippiConvert_16u8u_C1R(w.ptr(), w.step(), b.ptr(), b.step(), b.size()), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(b.ptr(), b.ptr() + 4), (std::vector<Ipp8u>{0, 255, 255, 255}));
    Image16 back(4, 1);
    ASSERT_EQ(ippiConvert_8u16u_C1R(b.ptr(), b.step(), back.ptr(), back.step(), back.size()), ippStsNoErr);
    // Widening keeps the value as it is, without scaling 255 up to 65535.
    EXPECT_EQ(back.at(1, 0), 255);

    struct ShiftCase {
        bool left;
        Ipp32u by;
        Ipp16u in;
        Ipp16u out;
    };
    // Left shifts drop the bits pushed out and do not saturate: 0x1234 by 8 keeps 0x3400. Counts
    // of 16 or more must clear the sample, which the cases with 16 and 20 pin down.
    const std::vector<ShiftCase> cases = {
        {true, 0, 0x0FFF, 0x0FFF}, {true, 4, 0x0FFF, 0xFFF0}, {true, 8, 0x1234, 0x3400}, {true, 16, 0xFFFF, 0},
        {false, 2, 0x0FFF, 0x03FF}, {false, 8, 0xFFFF, 0x00FF}, {false, 20, 0xFFFF, 0},
    };
    for (const ShiftCase& c : cases) {
        Ipp16u px = c.in;
        const IppStatus s = c.left ? ippiLShiftC_16u_C1IR(c.by, &px, 2, {1, 1}) : ippiRShiftC_16u_C1IR(c.by, &px, 2, {1, 1});
        ASSERT_EQ(s, ippStsNoErr);
        EXPECT_EQ(px, c.out) << (c.left ? "left " : "right ") << c.by;
    }
}

}  // namespace
