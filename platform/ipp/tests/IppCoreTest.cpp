/*
 * Checks the seam that counts allocations and injects faults, then the argument rules the
 * primitives share. A test arms a fault or none, calls primitives, and reads the outcome back
 * through status codes, pixel values, counters and the state dump. The seam's state is global, so
 * the fixture clears it on both sides of a test. The last test drives a table of adapters that
 * give primitives with different signatures one call shape, so one sequence of bad arguments runs
 * against the whole table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

// Resets the seam before a test, so absolute counts start at zero, and after it, so that a fault
// left armed cannot fail a call in a later test.
class IppCore : public ::testing::Test {
protected:
    void SetUp() override { ipp_seam::reset(); }
    void TearDown() override { ipp_seam::reset(); }
};

TEST_F(IppCore, AllocatorAlignsAndCounts) {
    // Taken as a baseline because blocks may already be live: live counts are compared as
    // differences, allocationCount() as an absolute number.
    const long long live = ipp_seam::liveAllocations();
    Ipp8u* a = ippsMalloc_8u(1);
    Ipp16u* b = ippsMalloc_16u(33);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % ippAllocationAlignment, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % ippAllocationAlignment, 0u);
    EXPECT_EQ(ipp_seam::allocationCount(), 2);
    EXPECT_EQ(ipp_seam::liveAllocations(), live + 2);
    ippsFree(a);
    ippsFree(b);
    ippsFree(nullptr);
    EXPECT_EQ(ipp_seam::liveAllocations(), live);
    // The total counts requests served and does not fall when blocks are freed.
    EXPECT_EQ(ipp_seam::allocationCount(), 2);
}

TEST_F(IppCore, AllocatorRefusesEmptyRequests) {
    EXPECT_EQ(ippsMalloc_8u(0), nullptr);
    EXPECT_EQ(ippsMalloc_8u(-1), nullptr);
    EXPECT_EQ(ippsMalloc_16u(0), nullptr);
    EXPECT_EQ(ipp_seam::allocationCount(), 0);
}

TEST_F(IppCore, OwnedBufferReleasesOnScope) {
    const long long live = ipp_seam::liveAllocations();
    {
        IppBuffer buffer(ippsMalloc_8u(100));
        EXPECT_EQ(ipp_seam::liveAllocations(), live + 1);
    }
    EXPECT_EQ(ipp_seam::liveAllocations(), live);
}

TEST_F(IppCore, FaultHitsTheNthCallOfThatPrimitiveOnce) {
    Ipp8u px[4] = {1, 2, 3, 4};
    // Arms the second ippiSet_8u_C1R call. The first writes 9 to px[0], the second fails and
    // leaves px[1] at 2, and the third writes 7 because the fault is spent after one hit.
    ipp_seam::failCall("ippiSet_8u_C1R", 2, ippStsNoMemErr);
    EXPECT_EQ(ippiCopy_8u_C1R(px, 4, px, 4, {1, 1}), ippStsNoErr);  // another primitive does not count
    EXPECT_EQ(ippiSet_8u_C1R(9, px, 4, {1, 1}), ippStsNoErr);
    EXPECT_EQ(ippiSet_8u_C1R(7, px + 1, 4, {1, 1}), ippStsNoMemErr);
    EXPECT_EQ(px[1], 2) << "a failing call writes nothing";
    EXPECT_EQ(ippiSet_8u_C1R(7, px + 1, 4, {1, 1}), ippStsNoErr);
    EXPECT_EQ(px[1], 7);
}

TEST_F(IppCore, FaultWithoutNameHitsAnyPrimitive) {
    // With a null name, whichever primitive is called next takes the fault. Here that is the
    // allocator, which has no status to return and reports the failure as null.
    ipp_seam::failCall(nullptr, 1, -1);
    EXPECT_EQ(ippsMalloc_8u(16), nullptr);
    Ipp8u px = 0;
    EXPECT_EQ(ippiSet_8u_C1R(1, &px, 1, {1, 1}), ippStsNoErr);
}

TEST_F(IppCore, DumpShowsFaultAndCounters) {
    // No mirror call follows, so the fault stays pending and the dump shows 0 seen; the allocation
    // below does not advance its count.
    ipp_seam::failCall("ippiMirror_8u_C1IR", 3, ippStsSizeErr);
    IppBuffer b(ippsMalloc_8u(8));
    const std::string dump = ipp_seam::dumpState();
    EXPECT_NE(dump.find("fault: ippiMirror_8u_C1IR call 3 returns -6 (0 seen)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("allocations: 1"), std::string::npos) << dump;
    ipp_seam::reset();
    EXPECT_NE(ipp_seam::dumpState().find("fault: none"), std::string::npos);
}

TEST_F(IppCore, StatusTexts) {
    EXPECT_STREQ(ippGetStatusString(ippStsNullPtrErr), "ippStsNullPtrErr: A pointer is null");
    EXPECT_STREQ(ippGetStatusString(12345), "Unknown status");
}

// The argument rules every primitive shares: null pointer -8, size not positive -6, step not positive
// -16, checked in that order.
struct ArgCase {
    const char* name;
    // Adapter that puts p in one image position, source or destination, and fills the rest with
    // valid arguments. Where a primitive takes two images, both get the same step.
    std::function<IppStatus(Ipp8u* p, int step, IppiSize roi)> call;
};

TEST_F(IppCore, EveryPrimitiveChecksPointerSizeAndStep) {
    // Planes use offsets 0, 1024 and 2048, the tested image 3072. Static storage lets the
    // captureless lambdas name buf, and the alignment suits the 16-bit casts.
    alignas(64) static Ipp8u buf[4096];
    auto p16 = [](Ipp8u* p) { return reinterpret_cast<Ipp16u*>(p); };
    const Ipp8u v3[3] = {1, 1, 1};
    const Ipp16u w3[3] = {1, 1, 1};
    const int order3[3] = {2, 1, 0};
    const Ipp32f twist[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const std::vector<ArgCase> cases = {
        {"Set_8u_C1R", [](Ipp8u* p, int s, IppiSize r) { return ippiSet_8u_C1R(1, p, s, r); }},
        {"Set_16u_C3CR", [&](Ipp8u* p, int s, IppiSize r) { return ippiSet_16u_C3CR(1, p16(p), s, r); }},
        {"Copy_8u_C1R", [](Ipp8u* p, int s, IppiSize r) { return ippiCopy_8u_C1R(p, s, buf, s, r); }},
        {"Copy_8u_C4R", [](Ipp8u* p, int s, IppiSize r) { return ippiCopy_8u_C4R(buf, s, p, s, r); }},
        {"Copy_16u_C3C1R", [&](Ipp8u* p, int s, IppiSize r) { return ippiCopy_16u_C3C1R(p16(p), s, p16(buf), s, r); }},
        {"Copy_8u_C3P3R",
         [](Ipp8u* p, int s, IppiSize r) {
             Ipp8u* planes[3] = {buf, buf + 1024, buf + 2048};
             return ippiCopy_8u_C3P3R(p, s, planes, s, r);
         }},
        {"SwapChannels_8u_C3IR",
         [&](Ipp8u* p, int s, IppiSize r) { return ippiSwapChannels_8u_C3IR(p, s, r, order3); }},
        {"Convert_16u8u_C1R", [&](Ipp8u* p, int s, IppiSize r) { return ippiConvert_16u8u_C1R(p16(p), s, buf, s, r); }},
        {"LShiftC_16u_C1IR", [&](Ipp8u* p, int s, IppiSize r) { return ippiLShiftC_16u_C1IR(2, p16(p), s, r); }},
        {"AddC_8u_C3IRSfs", [&](Ipp8u* p, int s, IppiSize r) { return ippiAddC_8u_C3IRSfs(v3, p, s, r, 0); }},
        {"SubC_16u_C1IRSfs", [&](Ipp8u* p, int s, IppiSize r) { return ippiSubC_16u_C1IRSfs(1, p16(p), s, r, 0); }},
        {"MulC_8u_AC4IRSfs", [&](Ipp8u* p, int s, IppiSize r) { return ippiMulC_8u_AC4IRSfs(v3, p, s, r, 4); }},
        {"Threshold_GT_16u_C3IR",
         [&](Ipp8u* p, int s, IppiSize r) { return ippiThreshold_GT_16u_C3IR(p16(p), s, r, w3); }},
        {"Mirror_8u_C1IR", [](Ipp8u* p, int s, IppiSize r) { return ippiMirror_8u_C1IR(p, s, r, ippAxsBoth); }},
        {"Mirror_16u_C4IR",
         [&](Ipp8u* p, int s, IppiSize r) { return ippiMirror_16u_C4IR(p16(p), s, r, ippAxsVertical); }},
        {"ColorTwist32f_8u_C3IR",
         [&](Ipp8u* p, int s, IppiSize r) { return ippiColorTwist32f_8u_C3IR(p, s, r, twist); }},
        {"RGBToGray_8u_AC4C1R", [](Ipp8u* p, int s, IppiSize r) { return ippiRGBToGray_8u_AC4C1R(p, s, buf, s, r); }},
        {"RGBToYUV422_8u_C3C2R",
         [](Ipp8u* p, int s, IppiSize r) { return ippiRGBToYUV422_8u_C3C2R(buf, s, p, s, r); }},
        {"YUV422ToRGB_8u_P3AC4R",
         [](Ipp8u* p, int s, IppiSize r) {
             const Ipp8u* planes[3] = {buf, buf + 1024, buf + 2048};
             const int steps[3] = {s, s, s};
             return ippiYUV422ToRGB_8u_P3AC4R(planes, steps, p, s, r);
         }},
        {"HLSToBGR_8u_C3P3R",
         [](Ipp8u* p, int s, IppiSize r) {
             Ipp8u* planes[3] = {buf, buf + 1024, buf + 2048};
             return ippiHLSToBGR_8u_C3P3R(p, s, planes, s, r);
         }},
    };
    Ipp8u* image = buf + 3072;
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Pointer, size and step are all bad here, so the result shows that the null check comes
        // first; the next two calls pair a bad size with step 0 to show size before step.
        EXPECT_EQ(c.call(nullptr, 0, {0, 0}), ippStsNullPtrErr);
        EXPECT_EQ(c.call(image, 0, {0, 1}), ippStsSizeErr);
        EXPECT_EQ(c.call(image, 0, {1, -1}), ippStsSizeErr);
        EXPECT_EQ(c.call(image, 0, {1, 1}), ippStsStepErr);
        EXPECT_EQ(c.call(image, -8, {1, 1}), ippStsStepErr);
        // A valid 2 x 2 call must pass, which shows that the errors above came from the arguments
        // under test. The widest pixel is 8 bytes, so a row of 16 bytes fits the 64-byte step.
        EXPECT_EQ(c.call(image, 64, {2, 2}), ippStsNoErr);
    }
}

}  // namespace
