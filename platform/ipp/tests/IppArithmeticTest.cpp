/*
 * Checks the in-place add, subtract and multiply by a constant, and the greater-than threshold, on
 * images of one to three pixels with results worked out by hand. A table drives the one-channel
 * forms at 8 and 16 bits; the multi-channel forms run on small images with a constant for each
 * channel. Success is demanded with ASSERT, so a failed call ends its test before its pixels are
 * compared. The tests share only the constant table and can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"

namespace {

struct ScalarCase {
    const char* op;
    int value;
    int constant;
    int scale;
    int expect8;   // -1: not applicable at 8 bit
    int expect16;
};

// Hand-computed: sums and differences saturate; (v op c) / 2^sf rounds half to even.
const std::vector<ScalarCase> kCases = {
    {"add", 250, 10, 0, 255, 260},
    {"add", 65530, 10, 0, -1, 65535},
    {"add", 3, 0, 1, 2, 2},       // 1.5 -> 2
    {"add", 5, 0, 1, 2, 2},       // 2.5 -> 2
    {"add", 6, 1, 1, 4, 4},       // 3.5 -> 4
    {"add", 1, 2, -2, 12, 12},    // 3 * 4
    {"sub", 5, 10, 0, 0, 0},
    {"sub", 200, 55, 0, 145, 145},
    {"sub", 7, 2, 1, 2, 2},       // 2.5 -> 2
    {"mul", 1, 8, 4, 0, 0},       // 0.5 -> 0
    {"mul", 3, 8, 4, 2, 2},       // 1.5 -> 2
    {"mul", 5, 8, 4, 2, 2},       // 2.5 -> 2
    {"mul", 7, 8, 4, 4, 4},       // 3.5 -> 4
    {"mul", 100, 16, 4, 100, 100},
    {"mul", 255, 32, 4, 255, 510},
    {"mul", 65535, 17, 4, -1, 65535},
    {"mul", 4095, 24, 4, -1, 6142},  // 6142.5 -> 6142
};

TEST(IppArithmetic, OneChannelTable) {
    for (const ScalarCase& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.op << " " << c.value << " " << c.constant << " sf " << c.scale);
        const std::string op = c.op;
        // Both operands must fit a byte, because the casts below would wrap: 65530 would become
        // 250 and test a different sum.
        if (c.expect8 >= 0 && c.value < 256 && c.constant < 256) {
            Ipp8u px = static_cast<Ipp8u>(c.value);
            const Ipp8u k = static_cast<Ipp8u>(c.constant);
            const IppStatus s = op == "add"   ? ippiAddC_8u_C1IRSfs(k, &px, 1, {1, 1}, c.scale)
                                : op == "sub" ? ippiSubC_8u_C1IRSfs(k, &px, 1, {1, 1}, c.scale)
                                              : ippiMulC_8u_C1IRSfs(k, &px, 1, {1, 1}, c.scale);
            ASSERT_EQ(s, ippStsNoErr);
            EXPECT_EQ(px, c.expect8);
        }
        // The 16-bit form runs for every row of the table. The step counts bytes, so one sample is
        // a step of 2.
        Ipp16u px = static_cast<Ipp16u>(c.value);
        const Ipp16u k = static_cast<Ipp16u>(c.constant);
        const IppStatus s = op == "add"   ? ippiAddC_16u_C1IRSfs(k, &px, 2, {1, 1}, c.scale)
                            : op == "sub" ? ippiSubC_16u_C1IRSfs(k, &px, 2, {1, 1}, c.scale)
                                          : ippiMulC_16u_C1IRSfs(k, &px, 2, {1, 1}, c.scale);
        ASSERT_EQ(s, ippStsNoErr);
        EXPECT_EQ(px, c.expect16);
    }
}

TEST(IppArithmetic, ChannelLayouts) {
    Image8 ac4(2, 1, 4);
    const Ipp8u init[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    std::copy(init, init + 8, ac4.ptr());
    const Ipp8u add3[3] = {1, 2, 3};
    ASSERT_EQ(ippiAddC_8u_AC4IRSfs(add3, ac4.ptr(), ac4.step(), ac4.size(), 0), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(ac4.ptr(), ac4.ptr() + 8), (std::vector<Ipp8u>{11, 22, 33, 40, 51, 62, 73, 80}));
    // With four fraction bits these are gains of 2, 1 and 0.5, applied to the sums left by the
    // add: 33 * 8 / 16 = 16.5 gives 16 and 73 * 8 / 16 = 36.5 gives 36.
    const Ipp8u mul3[3] = {32, 16, 8};
    ASSERT_EQ(ippiMulC_8u_AC4IRSfs(mul3, ac4.ptr(), ac4.step(), ac4.size(), 4), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(ac4.ptr(), ac4.ptr() + 8), (std::vector<Ipp8u>{22, 22, 16, 40, 102, 62, 36, 80}));
    // Works on the products in turn: 22 - 30 and 16 - 20 stop at 0, while 102 - 30 = 72. The
    // fourth bytes are still the initial 40 and 80.
    const Ipp8u sub3[3] = {30, 0, 20};
    ASSERT_EQ(ippiSubC_8u_AC4IRSfs(sub3, ac4.ptr(), ac4.step(), ac4.size(), 0), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(ac4.ptr(), ac4.ptr() + 8), (std::vector<Ipp8u>{0, 22, 0, 40, 72, 62, 16, 80}));

    Image8 c4(1, 1, 4);
    // The expected sums equal the constants, so this relies on a new image starting at zero.
    const Ipp8u four[4] = {1, 2, 3, 4};
    ASSERT_EQ(ippiAddC_8u_C4IRSfs(four, c4.ptr(), c4.step(), c4.size(), 0), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(c4.ptr(), c4.ptr() + 4), (std::vector<Ipp8u>{1, 2, 3, 4}));

    Image16 c3(1, 2, 3);
    // Gains of 1, 2 and 3. The checks read the second row, which is reached only if the step is
    // applied.
    const Ipp16u m3[3] = {16, 32, 48};
    for (int y = 0; y < 2; ++y) {
        for (int c = 0; c < 3; ++c) c3.at(0, y, c) = 1000;
    }
    ASSERT_EQ(ippiMulC_16u_C3IRSfs(m3, c3.ptr(), c3.step(), c3.size(), 4), ippStsNoErr);
    EXPECT_EQ(c3.at(0, 1, 0), 1000);
    EXPECT_EQ(c3.at(0, 1, 1), 2000);
    EXPECT_EQ(c3.at(0, 1, 2), 3000);
    const Ipp16u sub16[4] = {0, 1, 2, 3};
    Image16 w4(1, 1, 4);
    ASSERT_EQ(ippiSubC_16u_C4IRSfs(sub16, w4.ptr(), w4.step(), w4.size(), 0), ippStsNoErr);
    EXPECT_EQ(w4.at(0, 0, 3), 0);
}

TEST(IppArithmetic, ScaleFactorRange) {
    Ipp8u px = 1;
    EXPECT_EQ(ippiMulC_8u_C1IRSfs(2, &px, 1, {1, 1}, 32), ippStsScaleRangeErr);
    EXPECT_EQ(ippiMulC_8u_C1IRSfs(2, &px, 1, {1, 1}, -32), ippStsScaleRangeErr);
    // A rejected scale factor must leave the sample as it was.
    EXPECT_EQ(px, 1);
    EXPECT_EQ(ippiAddC_8u_C3IRSfs(nullptr, &px, 3, {1, 1}, 0), ippStsNullPtrErr);
}

TEST(IppThreshold, SamplesAboveBecomeTheThreshold) {
    Image16 c3(2, 1, 3);
    // Each channel has its own limit: 65535 in channel 2 drops to 1023, while 1023 in channel 1
    // stays because its limit is 4095.
    const Ipp16u v[6] = {4095, 4096, 65535, 0, 1023, 1024};
    std::copy(v, v + 6, c3.ptr());
    const Ipp16u t[3] = {4095, 4095, 1023};
    ASSERT_EQ(ippiThreshold_GT_16u_C3IR(c3.ptr(), c3.step(), c3.size(), t), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp16u>(c3.ptr(), c3.ptr() + 6), (std::vector<Ipp16u>{4095, 4095, 1023, 0, 1023, 1023}));

    Ipp16u w[3] = {1023, 1024, 0};
    ASSERT_EQ(ippiThreshold_GT_16u_C1IR(w, 6, {3, 1}, 1023), ippStsNoErr);
    EXPECT_EQ(w[1], 1023);
    // A sample equal to the threshold is kept; 201 is the first to change.
    Ipp8u b[3] = {200, 201, 255};
    ASSERT_EQ(ippiThreshold_GT_8u_C1IR(b, 3, {3, 1}, 200), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(b, b + 3), (std::vector<Ipp8u>{200, 200, 200}));
}

}  // namespace
