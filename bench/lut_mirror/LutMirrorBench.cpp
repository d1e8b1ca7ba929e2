// The LUT filter (nearest look-up of a direct 8-bit table), the mirror filter and a single-pass gain of the
// gain/offset/knee filter on Mono8 images, at one thread, next to cv::LUT, cv::flip, cv::Mat::convertTo and a
// memcpy of the same bytes, in one run. The ratios at the end are
// memcpy time / filter time (the filter's share of memcpy's throughput) and OpenCV time / filter time
// (above 1: the filter is faster), from the fastest repetition of each.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/FilterBenchHost.h"
#include "driver/Buffer.h"
#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/DeviceBase.h"
#include "driver/PixelFormat.h"
#include "foundation/Component.h"
#include "imageprocessing/filters/CFltGainOffsetKnee.h"
#include "imageprocessing/filters/CFltLUT.h"
#include "imageprocessing/filters/CFltMirror.h"
#include "platform/featstore/StoreSeams.h"

#include <opencv2/imgproc.hpp>

namespace {

using namespace kzKESTO::acquire;

using kz::bench::Frame;
using kz::bench::frameName;
using kz::bench::kFrames;

// The benchmarks' driver and request, with the images of the runs.
struct Host : kz::bench::FilterHost {
    Host() : FilterHost("kz-lut-mirror-bench") {}
    // A Mono8 image of the frame with random content, in a buffer of the driver's.
    std::unique_ptr<kz::CImageLayout2D> image(const Frame& f) {
        auto layout = std::make_unique<kz::CImageLayout2D>(ibpfMono8);
        driver->InstallBuffer(layout.get(), ibpfMono8, f.width, f.height, false, 0, 0, 0, false);
        cv::Mat view(f.height, f.width, CV_8UC1, layout->GetBuffer()->GetAlignedPointer(),
                     size_t(layout->GetLinePitch(0)));
        cv::RNG(7).fill(view, cv::RNG::UNIFORM, 0, 256);
        return layout;
    }
};

Host* g_host = nullptr;

constexpr double kGain = 1.5;

uint8_t tableValue(int v) {
    return uint8_t((v * 77 + 5) % 256);
}

void setBytes(benchmark::State& state, const Frame& f) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.width) * f.height);
}

void run(benchmark::State& state, kz::CFltBase& filter, kz::CImageLayout2D& image) {
    filter.SetOutputFormat(ibpfMono8);
    filter.SetActive(true);
    int status = -1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Execute(*g_host->driver, *g_host->request, &image, status));
    }
    if (status != kz::CFltBase::statusApplied)
        state.SkipWithError("the filter did not apply");
}

void registerAll() {
    for (const Frame& f : kFrames) {
        const std::string tail = "/" + frameName(f);
        for (const char* family : {"lut8u", "mirrorLR8u", "mirrorTD8u", "mirrorBoth8u", "gain8u"}) {
            benchmark::RegisterBenchmark(
                (std::string(family) + "/memcpy" + tail).c_str(), [=](benchmark::State& state) {
                    std::vector<uint8_t> src(size_t(f.width) * f.height, 3), dst(src.size());
                    for (auto _ : state) {
                        std::memcpy(dst.data(), src.data(), src.size());
                        benchmark::DoNotOptimize(dst.data());
                    }
                    setBytes(state, f);
                });
        }
        benchmark::RegisterBenchmark(("lut8u/filter" + tail).c_str(), [=](benchmark::State& state) {
            kz::CFltLUT lut;
            lut.SetLUTMode(kz::CFltLUT::lmDirect);
            std::vector<int32_t>& values = lut.Tables().values[0];
            for (int v = 0; v < 256; ++v)
                values.push_back(tableValue(v));
            values.push_back(256);
            auto image = g_host->image(f);
            run(state, lut, *image);
            setBytes(state, f);
        });
        benchmark::RegisterBenchmark(("lut8u/opencv" + tail).c_str(), [=](benchmark::State& state) {
            cv::Mat img(f.height, f.width, CV_8UC1), out;
            cv::RNG(7).fill(img, cv::RNG::UNIFORM, 0, 256);
            cv::Mat table(1, 256, CV_8UC1);
            for (int v = 0; v < 256; ++v)
                table.at<uint8_t>(v) = tableValue(v);
            cv::LUT(img, table, out);
            for (auto _ : state)
                cv::LUT(img, table, out);
            setBytes(state, f);
        });
        // One gain on a mono image without offsets: a single multiplying pass.
        benchmark::RegisterBenchmark(("gain8u/filter" + tail).c_str(), [=](benchmark::State& state) {
            kz::CFltGainOffsetKnee gain;
            gain.SetChannelGains(kGain, 1.0, 1.0, 1.0);
            auto image = g_host->image(f);
            run(state, gain, *image);
            setBytes(state, f);
        });
        benchmark::RegisterBenchmark(("gain8u/opencv" + tail).c_str(), [=](benchmark::State& state) {
            cv::Mat img(f.height, f.width, CV_8UC1), out;
            cv::RNG(7).fill(img, cv::RNG::UNIFORM, 0, 256);
            img.convertTo(out, -1, kGain);
            for (auto _ : state)
                img.convertTo(out, -1, kGain);
            setBytes(state, f);
        });
        for (auto [family, mode, code] : {std::tuple{"mirrorLR8u", kz::CFltMirror::mmLeftRight, 1},
                                          std::tuple{"mirrorTD8u", kz::CFltMirror::mmTopDown, 0},
                                          std::tuple{"mirrorBoth8u", kz::CFltMirror::mmBoth, -1}}) {
            benchmark::RegisterBenchmark((std::string(family) + "/filter" + tail).c_str(),
                                         [=](benchmark::State& state) {
                                             kz::CImageLayout2D scratch(ibpfMono8);
                                             kz::CFltMirror mirror(&scratch);
                                             mirror.SetChannelMirrorModes(mode, mode, mode);
                                             auto image = g_host->image(f);
                                             run(state, mirror, *image);
                                             setBytes(state, f);
                                         });
            benchmark::RegisterBenchmark((std::string(family) + "/opencv" + tail).c_str(),
                                         [=](benchmark::State& state) {
                                             cv::Mat img(f.height, f.width, CV_8UC1), out;
                                             cv::RNG(7).fill(img, cv::RNG::UNIFORM, 0, 256);
                                             cv::flip(img, out, code);
                                             for (auto _ : state)
                                                 cv::flip(img, out, code);
                                             setBytes(state, f);
                                         });
        }
    }
}

// Keeps the fastest repetition's real time per name for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const double t = r.GetAdjustedRealTime();
            const auto [at, added] = times.emplace(r.run_name.str(), t);
            if (!added && t < at->second)
                at->second = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void printRatios(const std::map<std::string, double>& times) {
    std::printf("\n%-32s %11s %11s\n", "filter (one thread)", "memcpy/flt", "opencv/flt");
    for (const auto& [name, filter] : times) {
        const auto at = name.find("/filter/");
        if (at == std::string::npos)
            continue;
        const std::string family = name.substr(0, at), rest = name.substr(at + 7);
        char text[2][32] = {"-", "-"};
        const std::string others[2] = {family + "/memcpy" + rest, family + "/opencv" + rest};
        for (int i = 0; i < 2; ++i) {
            const auto other = times.find(others[i]);
            if (other != times.end())
                std::snprintf(text[i], sizeof text[i], "%.2fx", other->second / filter);
        }
        std::printf("%-32s %11s %11s\n", name.c_str(), text[0], text[1]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    omp_set_num_threads(1);
    cv::setNumThreads(1);
    Host host;
    g_host = &host;
    registerAll();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times);
    benchmark::Shutdown();
    g_host = nullptr;
    return 0;
}
