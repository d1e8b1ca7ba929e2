#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

// The kit is reentrant: threads share one read-only LUT spec object and the allocator, each on its
// own rows, as the filters' parallel blocks do.
TEST(IppThreaded, SharedSpecObjectAndAllocator) {
    const int n = 2;
    const Ipp32s levels[2] = {0, 256}, values[2] = {0, 255};
    const Ipp32s* l[1] = {levels};
    const Ipp32s* v[1] = {values};
    int size = 0;
    ASSERT_EQ(ippiLUT_GetSize(ippLinear, ipp8u, ippC1, {64, 8}, &n, &size), ippStsNoErr);
    IppBuffer spec(ippsMalloc_8u(size));
    auto* lut = reinterpret_cast<IppiLUT_Spec*>(spec.get());
    ASSERT_EQ(ippiLUT_Init_8u(ippLinear, ippC1, {64, 8}, v, l, &n, lut), ippStsNoErr);

    Image8 img(300, 64);
    img.fillRandom(9);
    const Image8 orig = img;
    std::vector<std::thread> threads;
    std::vector<IppStatus> status(8, -1);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            IppBuffer scratch(ippsMalloc_8u(1000));
            Ipp8u* rows = img.row(8 * t);
            status[t] = ippiLUT_8u_C1IR(rows, img.step(), {img.width, 8}, lut);
            if (status[t] == ippStsNoErr) status[t] = ippiMirror_8u_C1IR(rows, img.step(), {img.width, 8}, ippAxsVertical);
        });
    }
    for (std::thread& th : threads) th.join();
    for (IppStatus s : status) EXPECT_EQ(s, ippStsNoErr);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < img.width; ++x) {
            // x * 255 / 256 rounded half to even, then mirrored.
            const int num = orig.at(img.width - 1 - x, y) * 255;
            const int rem = num % 256;
            const int q = num / 256 + ((2 * rem > 256 || (2 * rem == 256 && (num / 256) % 2 == 1)) ? 1 : 0);
            ASSERT_EQ(img.at(x, y), q);
        }
    }
}

// One armed fault is taken by exactly one of many concurrent callers.
TEST(IppThreaded, FaultTakenOnce) {
    ipp_seam::failCall("ippiSet_8u_C1R", 5, ippStsNoMemErr);
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Ipp8u px = 0;
            for (int i = 0; i < 10; ++i) failures[t] += ippiSet_8u_C1R(1, &px, 1, {1, 1}) != ippStsNoErr;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(failures[0] + failures[1] + failures[2] + failures[3], 1);
    ipp_seam::reset();
}

}  // namespace
