// The gain/offset/knee and colour-twist filters give the same bytes on one thread and on eight.
#include "FilterRequestFixture.h"
#include "TestImage.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/CFltColorTwist.h"
#include "imageprocessing/filters/CFltGainOffsetKnee.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <random>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class GainTwistThreaded : public FilterRequestFixture {
protected:
    std::vector<uint8_t> process(int format, bool bayer, int threads);
};

// Builds an image, runs the passes that suit its channel count in place and returns the resulting
// bytes, so two calls differ only in the thread count.
std::vector<uint8_t> GainTwistThreaded::process(int format, bool bayer, int threads) {
    omp_set_num_threads(threads);
    TestImage image(format, 1031, 517);  // several row blocks, also for the Bayer passes
    // A new generator with a constant seed gives each call the same input.
    std::mt19937 rng(5);
    uint8_t* data = image.data();
    for (uint64_t i = 0; i < image.GetSize(); ++i)
        data[i] = uint8_t(rng());
    const int maxValue = image.GetMaxPixelValue();
    // Brings random 16-bit words into the format's range. The mask works because the maximum is
    // all one bits: with 4095, 0xABCD becomes 0x0BCD. Formats that use all 16 bits need no mask.
    if (image.GetChannelBitDepth(0) > 8 && maxValue < 65535) {
        auto* samples = reinterpret_cast<uint16_t*>(data);
        for (uint64_t i = 0; i < image.GetSize() / 2; ++i)
            samples[i] = uint16_t(samples[i] & maxValue);
    }
    if (bayer)
        image.SetAttribute(CImageLayout2D::attrBayerParity, 2);
    if (image.GetChannelCount() == 1) {
        const double gains[4] = {1.5, 0.75, 2.0, 1.25};
        if (format == ibpfMono8)
            applyBayerGains8u(image, 2, gains);
        else
            applyBayerGains16u(image, 2, gains);
        // The offsets are applied to the image the gains have just changed, so a difference in
        // either pass shows up in the returned bytes.
        const int offsets[4] = {7, -3, 2, 0};
        if (format == ibpfMono8) {
            CFltGainOffsetKnee::ApplyOffset_8u_C4_Bayer_2Channels(offsets, image, 2, 0, true);
        } else {
            CFltGainOffsetKnee::ApplyOffset_16u_C4_Bayer_2Channels(offsets, image, 2, image.GetLinePitch(0),
                                                                   false);
        }
    } else {
        CFltColorTwist twist;
        const double rows[3][4] = {{0.9, 0.2, -0.1, 4}, {0.1, 1.1, 0.0, -2}, {-0.2, 0.3, 1.2, 9}};
        // Copies all twelve coefficients as one run, which relies on the target being a contiguous
        // matrix of three rows by four.
        std::copy(&rows[0][0], &rows[0][0] + 12, &twist.twistMatrix[0][0]);
        twist.DoExecute(*driver_, *request_, &image);
    }
    return image.bytes();
}

TEST_F(GainTwistThreaded, OneAndEightThreadsAgree) {
    const int saved = omp_get_max_threads();
    for (int format : {ibpfMono8, ibpfMono12, ibpfRGB888Packed, ibpfRGBx888Packed, ibpfRGB121212Packed}) {
        // A non-fatal check lets the remaining formats run and the saved thread count be restored
        // after a mismatch.
        EXPECT_EQ(process(format, true, 1), process(format, true, 8)) << format;
    }
    omp_set_num_threads(saved);
}

}  // namespace
}  // namespace kz::test
