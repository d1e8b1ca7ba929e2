// At one thread, in one run: the sharpen filter on Mono8 and RGBx888Packed next to cv::filter2D with the
// same kernel and border on the same region; the Bayer filter's AdaptiveHomogeneityDirected mode at 8 bit
// next to OpenCV's VNG conversion and the filter's bilinear mode 0, and at 16 bit. The table at the end
// gives each run's best time and its ratio to the reference of its group (reference time / this time:
// above 1 is faster than the reference). The filters run through Execute, output buffer included; the
// kit's sharpening primitive is timed alone as well.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "bench/FilterBenchHost.h"
#include "bench/RatioReporter.h"
#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/conversion/BayerMosaicConversion.h"
#include "imageprocessing/conversion/CFltBayer.h"
#include "imageprocessing/filters/CFltSharpen.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippiFilter.h"

namespace {

using namespace kzKESTO::acquire;

using kz::bench::Frame;
using kz::bench::frameName;
using kz::bench::kFrames;

// Set by main before any run and cleared after the last one. The registered lambdas read it only
// when they execute, so the host has to stay alive until RunSpecifiedBenchmarks returns.
kz::bench::FilterHost* g_host = nullptr;

// A layout of the format with random samples (below 2^bits), in a buffer of the driver's.
std::unique_ptr<kz::CImageLayout2D> randomImage(int format, const Frame& f, int bits) {
    auto layout = std::make_unique<kz::CImageLayout2D>(format);
    // The two false flags ask for a buffer that is not deleted on release and for no lock on it.
    g_host->driver->InstallBuffer(layout.get(), format, f.width, f.height, false, 0, 0, 0, false);
    // Every format but RGBx888Packed counts as one channel, so another multi-channel format would
    // need its own case here.
    const int channels = format == ibpfRGBx888Packed ? 4 : 1;
    const int type = bits > 8 ? CV_16UC(channels) : CV_8UC(channels);
    // The view only wraps the driver's memory. Taking the line pitch as its step makes the fill
    // step over padding at the end of each line.
    cv::Mat view(f.height, f.width, type, layout->GetBuffer()->GetAlignedPointer(),
                 size_t(layout->GetLinePitch(0)));
    // The fixed seed gives every run of a format and frame the same samples. The upper bound is
    // exclusive: 1 << 8 = 256 yields 0 to 255, and 1 << 16 yields 0 to 65535.
    cv::RNG(7).fill(view, cv::RNG::UNIFORM, 0, 1 << bits);
    return layout;
}

// Counts the full frame even where a run leaves out the top and bottom rows, so the byte rates
// within a sharpen group share one basis. Widening to 64 bits comes before the multiplication,
// which could overflow an int over many iterations.
void setBytes(benchmark::State& state, const Frame& f, int bytesPerPixel) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.width) * f.height * bytesPerPixel);
}

void runFilter(benchmark::State& state, kz::CFltBase& filter, kz::CImageLayout2D& image) {
    kz::bench::runFilter(state, *g_host, filter, image);
}

// Registers three runs that share the prefix "sharpen/<format>/<frame>/". printTable finds the
// reference by that prefix plus "opencv", so the last name parts matter. The lambdas capture by
// copy because they run long after this function has returned.
void registerSharpen(const Frame& f, int format) {
    const std::string tail = (format == ibpfMono8 ? "/mono8/" : "/rgbx888/") + frameName(f);
    const int channels = format == ibpfMono8 ? 1 : 4;
    benchmark::RegisterBenchmark(("sharpen" + tail + "/filter").c_str(), [=](benchmark::State& state) {
        // Declared before the filter that receives them, so they are destroyed after it.
        kz::CImageLayout2D scratch[2] = {kz::CImageLayout2D(ibpfRGBx888Packed),
                                         kz::CImageLayout2D(ibpfYUV444Planar)};
        kz::CFltSharpen sharpen(scratch);
        auto image = randomImage(format, f, 8);
        runFilter(state, sharpen, *image);
        setBytes(state, f, channels);
    })->Unit(benchmark::kMillisecond);
    // The kit's primitive alone on the same region, to tell its share from the filter's.
    benchmark::RegisterBenchmark(("sharpen" + tail + "/kit").c_str(), [=](benchmark::State& state) {
        cv::Mat src(f.height, f.width, CV_8UC(channels)), dst(f.height, f.width, CV_8UC(channels));
        cv::RNG(7).fill(src, cv::RNG::UNIFORM, 0, 256);
        // Leaves out the first and last row: for a height of 1080 it covers 1078 rows, starting at
        // row 1 through src.ptr(1). The OpenCV run uses the same rectangle.
        const IppiSize region{f.width, f.height - 2};
        int size = 0;
        // The work buffer is sized and obtained once, ahead of the loop, so its allocation is not
        // timed.
        ippiFilterSharpenBorderGetBufferSize(region, ippMskSize3x3, ipp8u, ipp8u, channels, &size);
        const IppBuffer buffer(ippsMalloc_8u(size));
        const int step = int(src.step);
        for (auto _ : state) {
            if (channels == 1)
                ippiFilterSharpenBorder_8u_C1R(src.ptr(1), step, dst.ptr(1), step, region, ippMskSize3x3,
                                               ippBorderRepl, 0, buffer.get());
            else
                ippiFilterSharpenBorder_8u_AC4R(src.ptr(1), step, dst.ptr(1), step, region, ippMskSize3x3,
                                                ippBorderRepl, nullptr, buffer.get());
            benchmark::DoNotOptimize(dst.data);
        }
        setBytes(state, f, channels);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("sharpen" + tail + "/opencv").c_str(), [=](benchmark::State& state) {
        cv::setNumThreads(1);
        cv::Mat src(f.height, f.width, CV_8UC(channels)), dst;
        cv::RNG(7).fill(src, cv::RNG::UNIFORM, 0, 256);
        // The weights add up to 2 - 8 * 0.125 = 1, so flat areas keep their value: 100 gives 200 -
        // 100 = 100. A single 200 among 100s gives 400 - 100 = 300, which saturates to 255.
        const cv::Mat kernel = (cv::Mat_<float>(3, 3) << -0.125f, -0.125f, -0.125f, -0.125f, 2.0f, -0.125f,
                                -0.125f, -0.125f, -0.125f);
        const cv::Mat region = src(cv::Rect(0, 1, f.width, f.height - 2));
        for (auto _ : state) {
            // BORDER_ISOLATED is needed because region is a view into src: without it OpenCV would
            // read the real rows above and below instead of replicating the region's edge. Depth
            // -1 keeps 8 bits, and dst is allocated in the first iteration and reused afterwards.
            cv::filter2D(region, dst, -1, kernel, cv::Point(-1, -1), 0,
                         cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
            benchmark::DoNotOptimize(dst.data);
        }
        setBytes(state, f, channels);
    })->Unit(benchmark::kMillisecond);
}

// Registers one demosaic run. The bit depth selects both the input and output format, and side
// becomes the last name part, which has to differ between runs of the same depth and frame.
void registerBayer(const Frame& f, int bits, int mode, const char* side) {
    const std::string name = "demosaic/" + std::to_string(bits) + "bit/" + frameName(f) + "/" + side;
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
        omp_set_num_threads(1);
        // The engine and temporaries are handed to the filter, so they are declared first and
        // outlive it.
        BayerMosaicConversion engine;
        kz::CImageLayout2D temporaries[2] = {kz::CImageLayout2D(ibpfMono8), kz::CImageLayout2D(ibpfMono8)};
        kz::CFltBayer bayer(engine, temporaries);
        bayer.SetOutputFormat(bits == 8 ? ibpfRGB888Packed : ibpfRGB161616Packed);
        bayer.conversionMode = mode;
        auto image = randomImage(bits == 8 ? ibpfMono8 : ibpfMono16, f, bits);
        image->SetAttribute(kz::CImageLayout2D::attrBayerParity, 1);
        // The filter takes the parity off the image it hands on; the input keeps it.
        runFilter(state, bayer, *image);
        // Counts input samples, not the three-channel output: 1 byte per pixel at 8 bit, 2 at 16
        // bit.
        setBytes(state, f, bits / 8);
    })->Unit(benchmark::kMillisecond);
}

// Registers the reference of the 8-bit demosaic group; printTable looks it up by the ending
// "opencvVNG".
void registerVng(const Frame& f) {
    benchmark::RegisterBenchmark(("demosaic/8bit/" + frameName(f) + "/opencvVNG").c_str(),
                                 [=](benchmark::State& state) {
                                     cv::setNumThreads(1);
                                     cv::Mat src(f.height, f.width, CV_8UC1), dst;
                                     cv::RNG(7).fill(src, cv::RNG::UNIFORM, 0, 256);
                                     for (auto _ : state) {
                                         // RGGB, which OpenCV calls BayerBG.
                                         cv::cvtColor(src, dst, cv::COLOR_BayerBG2BGR_VNG);
                                         benchmark::DoNotOptimize(dst.data);
                                     }
                                     setBytes(state, f, 1);
                                 })
        ->Unit(benchmark::kMillisecond);
}

void printTable(const std::map<std::string, kz::bench::RatioReporter::Times>& times) {
    std::printf("\n%-44s %10s %14s\n", "run", "best ms", "reference/this");
    for (const auto& [name, t] : times) {
        // Keeps the name up to and including its last slash: "demosaic/8bit/<frame>/ahd" becomes
        // "demosaic/8bit/<frame>/", to which the reference's ending is added.
        const std::string group = name.substr(0, name.rfind('/') + 1);
        const char* reference = name.rfind("sharpen", 0) == 0 ? "opencv" : "opencvVNG";
        const auto ref = times.find(group + reference);
        // The 16-bit runs have no reference, and a benchmark filter on the command line can leave
        // one out; such rows show only their time. Otherwise a reference of 6 ms against 2 ms
        // prints 3.00x, and the reference's own row prints 1.00x.
        if (ref == times.end())
            std::printf("%-44s %10.3f\n", name.c_str(), t.real);
        else
            std::printf("%-44s %10.3f %13.2fx\n", name.c_str(), t.real, ref->second.real / t.real);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kz::bench::FilterHost host("kz-sharpen-ahd-bench");
    g_host = &host;
    omp_set_num_threads(1);
    cv::setNumThreads(1);
    // Only registers; the lambdas allocate their images and filters when the benchmarks run.
    for (const Frame& f : kFrames) {
        registerSharpen(f, ibpfMono8);
        registerSharpen(f, ibpfRGBx888Packed);
        registerBayer(f, 8, kz::CFltBayer::cmAdaptiveHomogeneityDirected, "ahd");
        registerBayer(f, 8, kz::CFltBayer::cmLinearInterpolation, "mode0");
        registerVng(f);
        registerBayer(f, 16, kz::CFltBayer::cmAdaptiveHomogeneityDirected, "ahd");
    }
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The reporter's times are filled during the run, so the table has to come after it.
    printTable(reporter.times);
    benchmark::Shutdown();
    g_host = nullptr;
    return 0;
}
