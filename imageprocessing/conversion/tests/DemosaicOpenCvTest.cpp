// The demosaicing modes against the colour image they came from and against OpenCV's bilinear and
// edge-aware Bayer conversions, an independent implementation of the same task.
#include "imageprocessing/conversion/BayerMosaicConversion.h"

#include "MosaicTestSupport.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <map>

namespace kz::test {
namespace {

constexpr int kWidth = 317, kHeight = 211;
constexpr int kBorder = 3;  // the two implementations treat the outermost pixels differently

// A smooth colour image with depth `bits`.
Rgb3 smooth(int x, int y, int bits) {
    const double m = (1 << bits) - 1;
    const auto wave = [&](double a, double b, double phase) {
        return int(m * (0.5 + 0.4 * std::sin(x / a + y / b + phase)));
    };
    return {wave(23.0, 41.0, 0.0), wave(37.0, 19.0, 1.3), wave(29.0, 53.0, 2.1)};
}

const int kCvBayer[4] = {cv::COLOR_BayerBG2BGR, cv::COLOR_BayerGB2BGR, cv::COLOR_BayerRG2BGR,
                         cv::COLOR_BayerGR2BGR};
const int kCvBayerEdgeAware[4] = {cv::COLOR_BayerBG2BGR_EA, cv::COLOR_BayerGB2BGR_EA,
                                  cv::COLOR_BayerRG2BGR_EA, cv::COLOR_BayerGR2BGR_EA};
const char* const kCvNames[4] = {"BayerBG", "BayerGB", "BayerRG", "BayerGR"};

template <typename T>
cv::Mat matOf(const Mosaic<T>& m) {
    return cv::Mat(m.height, m.width, sizeof(T) == 1 ? CV_8UC1 : CV_16UC1,
                   const_cast<uint8_t*>(m.bytes.data()), size_t(m.pitch));
}

Rgb3 cvPixel(const cv::Mat& bgr, int x, int y) {
    if (bgr.depth() == CV_8U) {
        const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
        return {p[2], p[1], p[0]};
    }
    const cv::Vec3w p = bgr.at<cv::Vec3w>(y, x);
    return {p[2], p[1], p[0]};
}

// OpenCV names a pattern by the second row's second and third pixel; which code is which of our parities
// is found on a mosaic of a flat field, where only the right code gives the field back.
int cvCodeFor(int parity, const int (&codes)[4] = kCvBayer) {
    const Rgb3 field{200, 100, 30};
    const Mosaic<uint8_t> m = mosaicOf<uint8_t>(32, 32, 8, parity, [&](int, int) { return field; });
    int found = -1;
    for (int i = 0; i < 4; ++i) {
        cv::Mat bgr;
        cv::cvtColor(matOf(m), bgr, codes[i]);
        const Rgb3 p = cvPixel(bgr, 16, 16);
        if (p.r == field.r && p.g == field.g && p.b == field.b) {
            EXPECT_EQ(found, -1) << "two codes fit parity " << parity;
            found = i;
        }
    }
    return found;
}

TEST(DemosaicOpenCv, ParityToOpenCvCode) {
    // GRBG, RGGB, BGGR, GBRG.
    const char* const expected[4] = {"BayerGB", "BayerBG", "BayerRG", "BayerGR"};
    for (int parity = 0; parity < 4; ++parity) {
        const int code = cvCodeFor(parity);
        ASSERT_GE(code, 0) << parity;
        EXPECT_STREQ(kCvNames[code], expected[parity]) << parity;
        const int edgeAware = cvCodeFor(parity, kCvBayerEdgeAware);
        ASSERT_GE(edgeAware, 0) << parity;
        EXPECT_EQ(edgeAware, code) << parity;
    }
}

enum class Engine { bilinear, edgeSensing, edgeSensingPlus, packed, linearPacked };

struct ModeCase {
    const char* name;
    Engine engine;
    bool halfHeight;
    double minimumToOriginal8;   // dB
    double minimumToOriginal16;  // dB
};

template <typename T>
double runCase(const ModeCase& c, int parity, int bits, std::map<std::string, double>& report) {
    const Mosaic<T> mosaic =
        mosaicOf<T>(kWidth, kHeight, bits, parity, [&](int x, int y) { return smooth(x, y, bits); });
    Mosaic<T> input = mosaic;
    const int outHeight = c.halfHeight ? kHeight / 2 : kHeight;
    PackedImage out(kWidth, outHeight, 3 * int(sizeof(T)), sizeof(T));
    BayerMosaicConversion engine;
    engine.SetBayerParity(parity);
    engine.SetBitDepth(bits);
    engine.SetSharpenParameters(10, 10.0, bits);
    TIMAGE src = input.record(), dst = out.record(bits);
    dst.height = uint32_t(kHeight);  // the filter halves the layout after the conversion
    const bool deep = sizeof(T) > 1;
    switch (c.engine) {
        case Engine::bilinear:
            deep ? engine.ConvertToRGB16Packed(src, dst) : engine.ConvertToRGB888Packed(src, dst);
            break;
        case Engine::edgeSensing:
            engine.ConvertAdaptiveEdgeSensing(src, dst);
            break;
        case Engine::edgeSensingPlus:
            engine.ConvertAdaptiveEdgeSensingPlus(src, dst);
            break;
        case Engine::packed:
            dst.height = uint32_t(2 * outHeight);
            deep ? engine.ConvertPacked16(src, dst) : engine.ConvertPacked8(src, dst);
            break;
        case Engine::linearPacked:
            dst.height = uint32_t(2 * outHeight);
            deep ? engine.ConvertLinearPacked16(src, dst) : engine.ConvertLinearPacked8(src, dst);
            break;
    }
    const int maxValue = (1 << bits) - 1;
    const auto ours = [&](int x, int y) { return out.rgb(x, y); };
    // Half-height modes stand for the mean of a row pair; packed interpolation's pixel 2j for cell j.
    const auto original = [&](int x, int y) {
        if (!c.halfHeight)
            return smooth(x, y, bits);
        const int xs = c.engine == Engine::packed ? std::min(x, kWidth - 2) : x;
        const int columns = c.engine == Engine::packed ? 2 : 1;
        Rgb3 sum{0, 0, 0};
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < columns; ++dx) {
                const Rgb3 p = smooth(xs + dx, 2 * y + dy, bits);
                sum = {sum.r + p.r, sum.g + p.g, sum.b + p.b};
            }
        const int n = 2 * columns;
        return Rgb3{sum.r / n, sum.g / n, sum.b / n};
    };
    const double toOriginal = psnr(kWidth, outHeight, maxValue, kBorder, ours, original);

    // OpenCV's edge-aware conversion reads rows by width, not by step: give it a continuous copy.
    const cv::Mat cvInput = matOf(mosaic).clone();
    cv::Mat cvBilinear, cvEdgeAware;
    const int code = kCvBayer[cvCodeFor(parity)];
    cv::cvtColor(cvInput, cvBilinear, code);
    cv::cvtColor(cvInput, cvEdgeAware, kCvBayerEdgeAware[cvCodeFor(parity, kCvBayerEdgeAware)]);
    const auto full = [&](int x, int y) { return smooth(x, y, bits); };
    const double cvBilinearToOriginal = psnr(
        kWidth, kHeight, maxValue, kBorder, [&](int x, int y) { return cvPixel(cvBilinear, x, y); }, full);
    const double cvEdgeToOriginal = psnr(
        kWidth, kHeight, maxValue, kBorder, [&](int x, int y) { return cvPixel(cvEdgeAware, x, y); }, full);
    const std::string key =
        std::string(c.name) + "/" + std::to_string(bits) + "bit/parity" + std::to_string(parity);
    report[key] = toOriginal;
    if (!c.halfHeight) {
        const cv::Mat& reference = c.engine == Engine::bilinear ? cvBilinear : cvEdgeAware;
        const double toOpenCv = psnr(kWidth, kHeight, maxValue, kBorder, ours,
                                     [&](int x, int y) { return cvPixel(reference, x, y); });
        std::printf(
            "%-40s to original %6.2f dB, to OpenCV %6.2f dB (OpenCV bilinear %6.2f, edge-aware %6.2f)\n",
            key.c_str(), toOriginal, toOpenCv, cvBilinearToOriginal, cvEdgeToOriginal);
        if (c.engine == Engine::bilinear) {
            // The same method: nearly the same pixels, and at least as close to the original.
            EXPECT_GT(toOpenCv, 45.0) << key;
            // Our G at a G pixel also takes its diagonal mean, which costs a little on smooth images.
            EXPECT_GE(toOriginal, cvBilinearToOriginal - 3.0) << key;
        } else {
            // A different edge-sensing method: close to OpenCV's result. On deep smooth data OpenCV's, which
            // weights more neighbours, comes closer to the original (measured: 2 to 3 dB at 8 bits, 9 to 11
            // dB at 12 and 16 bits, with both far above visible error).
            EXPECT_GT(toOpenCv, 45.0) << key;
            EXPECT_GE(toOriginal, cvEdgeToOriginal - (deep ? 12.0 : 5.0)) << key;
        }
    } else {
        std::printf("%-40s to original %6.2f dB at half height\n", key.c_str(), toOriginal);
    }
    EXPECT_GE(toOriginal, deep ? c.minimumToOriginal16 : c.minimumToOriginal8) << key;
    return toOriginal;
}

TEST(DemosaicOpenCv, SmoothImageEveryModeAndParity) {
    const ModeCase cases[] = {
        {"LinearInterpolation", Engine::bilinear, false, 50.0, 65.0},
        {"AdaptiveEdgeSensing", Engine::edgeSensing, false, 50.0, 60.0},
        {"AdaptiveEdgeSensingPlus", Engine::edgeSensingPlus, false, 48.0, 60.0},
        {"PackedInterpolation", Engine::packed, true, 40.0, 40.0},
        {"LinearPacked", Engine::linearPacked, true, 42.0, 42.0},
    };
    std::map<std::string, double> report;
    for (const ModeCase& c : cases) {
        for (int parity = 0; parity < 4; ++parity) {
            runCase<uint8_t>(c, parity, 8, report);
            runCase<uint16_t>(c, parity, 12, report);
            runCase<uint16_t>(c, parity, 16, report);
        }
    }
}

}  // namespace
}  // namespace kz::test
