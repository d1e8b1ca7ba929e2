// Every demosaicing mode gives the same bytes on one thread and on eight.
#include "imageprocessing/conversion/BayerMosaicConversion.h"

#include "MosaicTestSupport.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <functional>

namespace kz::test {
namespace {

// One row of the mode table. convert() calls the method through the pointer and sizes the buffers
// from the other fields, so a row has to agree with what its method writes.
struct Conversion {
    const char* name;
    void (BayerMosaicConversion::*convert)(const TIMAGE&, TIMAGE&) const;
    // Counted in bytes: three 8-bit channels take 3, a fourth byte makes 4, and three 16-bit
    // channels take 6.
    int pixelPitch;  // of the destination; 1 or 2 for mono
    // Selects uint16_t samples with 12 significant bits; otherwise uint8_t samples with 8.
    bool deep;
};

// AgreeAtEveryBandLayout picks entries by position, so inserting or reordering rows changes which
// modes it runs.
const Conversion kConversions[] = {
    {"Mono8", &BayerMosaicConversion::ConvertToMono8, 1, false},
    {"Mono16", &BayerMosaicConversion::ConvertToMono16, 2, true},
    {"RGB888", &BayerMosaicConversion::ConvertToRGB888Packed, 3, false},
    {"RGBx888", &BayerMosaicConversion::ConvertToRGBx888Packed, 4, false},
    {"RGB16", &BayerMosaicConversion::ConvertToRGB16Packed, 6, true},
    {"Packed8", &BayerMosaicConversion::ConvertPacked8, 4, false},
    {"Packed16", &BayerMosaicConversion::ConvertPacked16, 6, true},
    {"LinearPacked8", &BayerMosaicConversion::ConvertLinearPacked8, 3, false},
    {"LinearPacked16", &BayerMosaicConversion::ConvertLinearPacked16, 6, true},
    {"EdgeSensing8", &BayerMosaicConversion::ConvertAdaptiveEdgeSensing, 4, false},
    {"EdgeSensing16", &BayerMosaicConversion::ConvertAdaptiveEdgeSensing, 6, true},
    {"EdgeSensingPlus8", &BayerMosaicConversion::ConvertAdaptiveEdgeSensingPlus, 3, false},
    {"EdgeSensingPlus16", &BayerMosaicConversion::ConvertAdaptiveEdgeSensingPlus, 6, true},
};

// Runs one mode on a mosaic made from the fixed seed 11 and returns a copy of the output bytes.
// Size, seed and settings repeat from call to call, so two results can be compared byte for byte
// when only the thread count differs.
std::vector<uint8_t> convert(const Conversion& c, int threads, bool gains, int w = 517, int h = 389) {
    // Has to come before the conversion, as OpenMP takes the team size when a parallel region
    // starts. The setting outlives this call, so the tests save and restore it.
    omp_set_num_threads(threads);
    BayerMosaicConversion engine;
    engine.SetBayerParity(3);
    const int bits = c.deep ? 12 : 8;
    if (gains)
        engine.SetGainsAndOffsets(1.25, 3, 0.9, 0, 1.6, -2, bits);
    else
        engine.SetBitDepth(bits);
    engine.SetSharpenParameters(4, 35.0, bits);
    std::vector<uint8_t> result;
    if (c.deep) {
        Mosaic<uint16_t> m = randomMosaic<uint16_t>(w, h, bits, 11);
        PackedImage out(w, h, c.pixelPitch, 2);
        TIMAGE s = m.record(), d = out.record(bits);
        (engine.*c.convert)(s, d);
        result = out.bytes;
    } else {
        Mosaic<uint8_t> m = randomMosaic<uint8_t>(w, h, bits, 11);
        PackedImage out(w, h, c.pixelPitch, 1);
        TIMAGE s = m.record(), d = out.record(bits);
        (engine.*c.convert)(s, d);
        result = out.bytes;
    }
    return result;
}

TEST(DemosaicThreaded, OneAndEightThreadsAgree) {
    const int saved = omp_get_max_threads();
    for (const Conversion& c : kConversions) {
        for (bool gains : {false, true}) {
            const std::vector<uint8_t> one = convert(c, 1, gains);
            const std::vector<uint8_t> eight = convert(c, 8, gains);
            // EXPECT rather than ASSERT lets the loop go on after a mismatch and still reach the
            // line that restores the thread count.
            EXPECT_EQ(one, eight) << c.name << (gains ? " with gains" : "");
        }
    }
    omp_set_num_threads(saved);
}

// Rows go in bands per thread with chunks taken over from other bands: fewer rows than bands of full
// chunks, uneven bands, and teams of several sizes.
TEST(DemosaicThreaded, AgreeAtEveryBandLayout) {
    const int saved = omp_get_max_threads();
    const Conversion* edge[] = {&kConversions[2], &kConversions[4], &kConversions[5],
                                &kConversions[9], &kConversions[10], &kConversions[12]};
    // Of the team sizes 2, 3 and 8, none divides 37 rows evenly, only 3 divides 201, and 2 and 3
    // but not 8 divide 1500 (8 x 187 = 1496).
    for (auto [w, h] : {std::pair{1000, 37}, std::pair{300, 201}, std::pair{97, 1500}}) {
        for (const Conversion* c : edge) {
            const std::vector<uint8_t> one = convert(*c, 1, false, w, h);
            for (int threads : {2, 3, 8})
                EXPECT_EQ(one, convert(*c, threads, false, w, h))
                    << c->name << " " << w << "x" << h << " at " << threads << " threads";
        }
    }
    omp_set_num_threads(saved);
}

}  // namespace
}  // namespace kz::test
