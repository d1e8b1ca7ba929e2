// The LUT filter (nearest look-up of direct tables) on Mono8, RGB888Packed, RGBx888Packed and Mono16 images,
// the mirror filter and a single-pass gain of the gain/offset/knee filter on Mono8 and Mono16 images, at one
// thread, next to cv::LUT, cv::flip, cv::Mat::convertTo and a memcpy of the same bytes, in one run. The
// ratios at the end are memcpy time / filter time (the filter's share of memcpy's throughput) and OpenCV time
// / filter time (above 1: the filter is faster), from the fastest repetition of each.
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
#include "bench/KitPaths.h"
#include "bench/RatioReporter.h"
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
    // An 8-bit image of the format (Mono8 or RGBx888Packed) with random content, in a buffer of the
    // driver's.
    std::unique_ptr<kz::CImageLayout2D> image(const Frame& f, int format) {
        auto layout = std::make_unique<kz::CImageLayout2D>(format);
        driver->InstallBuffer(layout.get(), format, f.width, f.height, false, 0, 0, 0, false);
        // Mono16 is viewed as one 16-bit channel, so the 2 that channelsOf returns for it is never
        // used as a channel count here.
        const bool wide = format == ibpfMono16;
        // The view wraps the layout's own memory without copying, and takes the line pitch as its
        // step so that padded rows are addressed correctly. It is valid only as long as the
        // layout's buffer.
        cv::Mat view(f.height, f.width, wide ? CV_16UC1 : CV_8UC(channelsOf(format)),
                     layout->GetBuffer()->GetAlignedPointer(), size_t(layout->GetLinePitch(0)));
        // A generator seeded afresh on each call makes the content repeatable between runs. The
        // upper bound is exclusive, so bytes cover 0 to 255 and words 0 to 65535.
        cv::RNG(7).fill(view, cv::RNG::UNIFORM, 0, wide ? 65536 : 256);
        return layout;
    }
    // Bytes per pixel.
    static int channelsOf(int format) {
        // A format not named here counts as one byte per pixel, which is how Mono8 gets its value.
        return format == ibpfRGBx888Packed  ? 4
               : format == ibpfRGB888Packed ? 3
               : format == ibpfMono16       ? 2
                                            : 1;
    }
};

// Borrowed pointer to the Host that lives in main. It is set before any benchmark runs and cleared
// after shutdown; the benchmark bodies dereference it unchecked.
Host* g_host = nullptr;

constexpr double kGain = 1.5;

// A scrambled table for inputs 0 to 255: 0 gives 5, and 4 gives 313 % 256 = 57. As 77 is odd, no
// two inputs share an output.
uint8_t tableValue(int v) {
    return uint8_t((v * 77 + 5) % 256);
}

// The channels argument is really bytes per pixel, so Mono16 runs pass 2. The product is widened
// to 64 bits from the first factor on, so large frames times many iterations do not overflow an
// int.
void setBytes(benchmark::State& state, const Frame& f, int channels = 1) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.width) * f.height * channels);
}

// Shared body of the filter runs: the caller configures the filter and builds the image
// beforehand, so neither is timed. The output format is set to that of the image, so source and
// result have the same pixel size.
void run(benchmark::State& state, kz::CFltBase& filter, kz::CImageLayout2D& image) {
    filter.SetOutputFormat(image.GetFormat());
    filter.SetActive(true);
    int status = -1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(filter.Execute(*g_host->driver, *g_host->request, &image, status));
    }
    // Checked once after the loop to keep the test out of the timed span; it therefore reflects
    // the last Execute only.
    if (status != kz::CFltBase::statusApplied)
        state.SkipWithError("the filter did not apply");
}

// The tail brings its own leading slash, giving names such as lut8u/filter/1920x1080. printRatios
// takes these names apart again, so the order of the parts must match there.
std::string runName(const char* family, const char* side, const std::string& tail) {
    return std::string(family).append("/").append(side).append(tail);
}

// The LUT filter on the format with direct tables, next to cv::LUT (a four-channel table whose fourth
// channel is the identity for RGBx888Packed).
void registerLut(const char* family, int format, const Frame& f, const std::string& tail) {
    const int channels = Host::channelsOf(format);
    // Captures by value: the body runs long after registerLut has returned, so it needs its own
    // copies of the frame and the channel count.
    benchmark::RegisterBenchmark(runName(family, "filter", tail).c_str(), [=](benchmark::State& state) {
        kz::CFltLUT lut;
        lut.SetLUTMode(kz::CFltLUT::lmDirect);
        for (std::vector<int32_t>& values : lut.Tables().values) {
            for (int v = 0; v < 256; ++v)
                values.push_back(tableValue(v));
            // Closes each table with a 257th entry, one above the largest 8-bit value.
            values.push_back(256);
        }
        auto image = g_host->image(f, format);
        run(state, lut, *image);
        setBytes(state, f, channels);
    });
    benchmark::RegisterBenchmark(runName(family, "opencv", tail).c_str(), [=](benchmark::State& state) {
        cv::Mat img(f.height, f.width, CV_8UC(channels)), out;
        cv::RNG(7).fill(img, cv::RNG::UNIFORM, 0, 256);
        cv::Mat table(1, 256, CV_8UC(channels));
        for (int v = 0; v < 256; ++v) {
            // The channels of one table entry lie next to each other, as cv::LUT expects: with
            // four channels, value 2 of channel 1 is at 2 * 4 + 1 = 9.
            for (int c = 0; c < channels; ++c)
                table.ptr<uint8_t>()[v * channels + c] = c == 3 ? uint8_t(v) : tableValue(v);
        }
        // An untimed first call allocates the output; the timed calls then find a matching size
        // and type and reuse that memory. The convertTo and flip runs below do the same.
        cv::LUT(img, table, out);
        for (auto _ : state)
            cv::LUT(img, table, out);
        setBytes(state, f, channels);
    });
}

void registerAll() {
    for (const Frame& f : kFrames) {
        const std::string tail = std::string("/").append(frameName(f));
        // The second number is bytes per pixel, so memcpy moves as much as the filter's frame
        // holds. The family names must equal those of the filter and OpenCV runs below, or
        // printRatios finds no partner.
        for (auto [family, channels] :
             {std::pair{"lut8u", 1}, std::pair{"lutRGB8u", 3}, std::pair{"lutRGBx8u", 4},
              std::pair{"lut16u", 2}, std::pair{"mirrorLR8u", 1}, std::pair{"mirrorTD8u", 1},
              std::pair{"mirrorBoth8u", 1}, std::pair{"gain8u", 1}, std::pair{"gain16u", 2}}) {
            benchmark::RegisterBenchmark(
                runName(family, "memcpy", tail).c_str(), [=](benchmark::State& state) {
                    // Both vectors are written on construction, so the timed copies do not pay for
                    // first-touch page faults.
                    std::vector<uint8_t> src(size_t(f.width) * f.height * size_t(channels), 3),
                        dst(src.size());
                    for (auto _ : state) {
                        std::memcpy(dst.data(), src.data(), src.size());
                        benchmark::DoNotOptimize(dst.data());
                    }
                    setBytes(state, f, channels);
                });
        }
        registerLut("lut8u", ibpfMono8, f, tail);
        registerLut("lutRGB8u", ibpfRGB888Packed, f, tail);
        registerLut("lutRGBx8u", ibpfRGBx888Packed, f, tail);
        // 16 bits: a table of 65536 entries, which the filter builds once per call (cv::LUT has no 16-bit
        // form).
        benchmark::RegisterBenchmark(runName("lut16u", "filter", tail).c_str(), [=](benchmark::State& state) {
            kz::CFltLUT lut;
            lut.SetLUTMode(kz::CFltLUT::lmDirect);
            // Only the first table is filled, for the single channel of Mono16.
            std::vector<int32_t>& values = lut.Tables().values[0];
            for (int v = 0; v < 65536; ++v)
                values.push_back((v * 77 + 5) & 0xFFFF);
            // As with the 8-bit tables, one closing entry above the largest value, for 65537 in
            // all.
            values.push_back(65536);
            auto image = g_host->image(f, ibpfMono16);
            run(state, lut, *image);
            setBytes(state, f, 2);
        });
        // One gain on a mono image without offsets: a single multiplying pass.
        for (auto [family, format, type] :
             {std::tuple{"gain8u", ibpfMono8, CV_8UC1}, std::tuple{"gain16u", ibpfMono16, CV_16UC1}}) {
            const int bytes = Host::channelsOf(format);
            benchmark::RegisterBenchmark(runName(family, "filter", tail).c_str(),
                                         [=](benchmark::State& state) {
                                             kz::CFltGainOffsetKnee gain;
                                             // Only the first gain differs from 1, which is enough
                                             // for the one channel of a mono image.
                                             gain.SetChannelGains(kGain, 1.0, 1.0, 1.0);
                                             auto image = g_host->image(f, format);
                                             run(state, gain, *image);
                                             setBytes(state, f, bytes);
                                         });
            benchmark::RegisterBenchmark(
                runName(family, "opencv", tail).c_str(), [=](benchmark::State& state) {
                    cv::Mat img(f.height, f.width, type), out;
                    cv::RNG(7).fill(img, cv::RNG::UNIFORM, 0, type == CV_8UC1 ? 256 : 65536);
                    // The depth of -1 keeps the source type, and convertTo saturates: a byte of
                    // 200 times 1.5 is 300 and is stored as 255.
                    img.convertTo(out, -1, kGain);
                    for (auto _ : state)
                        img.convertTo(out, -1, kGain);
                    setBytes(state, f, bytes);
                });
        }
        // Pairs each mirror mode with the matching cv::flip code: positive swaps left and right,
        // zero swaps top and bottom, negative does both.
        for (auto [family, mode, code] : {std::tuple{"mirrorLR8u", kz::CFltMirror::mmLeftRight, 1},
                                          std::tuple{"mirrorTD8u", kz::CFltMirror::mmTopDown, 0},
                                          std::tuple{"mirrorBoth8u", kz::CFltMirror::mmBoth, -1}}) {
            benchmark::RegisterBenchmark(runName(family, "filter", tail).c_str(),
                                         [=](benchmark::State& state) {
                                             // Declared before the filter, which is given its
                                             // address, so that it is destroyed after it.
                                             kz::CImageLayout2D scratch(ibpfMono8);
                                             kz::CFltMirror mirror(&scratch);
                                             mirror.SetChannelMirrorModes(mode, mode, mode);
                                             auto image = g_host->image(f, ibpfMono8);
                                             run(state, mirror, *image);
                                             setBytes(state, f);
                                         });
            benchmark::RegisterBenchmark(runName(family, "opencv", tail).c_str(),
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

// The gain filter's goals beside its ratios: at least 0.5x memcpy where memcpy runs from the cache
// (1920x1080), 0.7x at 4096x3072, and 1.2x cv::Mat::convertTo at both sizes.
std::string targetOf(const std::string& family, const std::string& rest, int column) {
    // Families without a goal get an empty string, which leaves the bare ratio in the table.
    if (family != "gain8u" && family != "gain16u")
        return "";
    // Column 1 is the OpenCV ratio, tested first because its goal does not depend on the frame
    // size; column 0 is memcpy.
    if (column == 1)
        return "(>=1.20x)";
    return rest.find("4096x3072") != std::string::npos ? "(>=0.70x)" : "(>=0.50x)";
}

// Prints one row per filter run, looking up the memcpy and OpenCV runs of the same family and size
// by name. Both ratios have the filter's time as divisor, so 2 ms against a filter's 4 ms prints
// 0.50x.
void printRatios(const std::map<std::string, kz::bench::RatioReporter::Times>& times) {
    std::printf("\n%-32s %21s %21s\n", "filter (one thread)", "memcpy/flt (goal)", "opencv/flt (goal)");
    for (const auto& [name, filter] : times) {
        const auto at = name.find("/filter/");
        if (at == std::string::npos)
            continue;
        // Skips 7 of the 8 characters of "/filter/" so that the rest keeps its leading slash:
        // gain8u/filter/1920x1080 splits at 6 into gain8u and /1920x1080, ready to append after
        // the other side's name.
        const std::string family = name.substr(0, at), rest = name.substr(at + 7);
        // The dash stays when a partner has no time, as for lut16u, which has no OpenCV run, or
        // when the command line selected only some benchmarks.
        char text[2][48] = {"-", "-"};
        const std::string others[2] = {family + "/memcpy" + rest, family + "/opencv" + rest};
        for (int i = 0; i < 2; ++i) {
            const auto other = times.find(others[i]);
            if (other != times.end())
                std::snprintf(text[i], sizeof text[i], "%.2fx %s", other->second.real / filter.real,
                              targetOf(family, rest, i).c_str());
        }
        std::printf("%-32s %21s %21s\n", name.c_str(), text[0], text[1]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kz::bench::takeAvx2OnlyFlag(argc, argv);
    // OpenMP and OpenCV keep separate thread settings, so both are limited for a fair one-thread
    // comparison.
    omp_set_num_threads(1);
    cv::setNumThreads(1);
    // Built once and shared by all filter runs, so its setup is in none of their times.
    Host host;
    g_host = &host;
    // This only registers the runs; their bodies execute in RunSpecifiedBenchmarks, by which time
    // g_host has to be set.
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Collects the times by run name while the benchmarks run, so the ratios can be printed only
    // afterwards.
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times);
    benchmark::Shutdown();
    g_host = nullptr;
    return 0;
}
