// In one run, at one thread and at all of them, on Mono8 and Mono16 frames: the dark-current and
// flat-field corrections through Execute next to a memcpy of as many bytes as each correction reads (the
// image and its 32-bit correction image), so that memcpy moves at least the correction's traffic; the
// table at the end gives memcpy time / correction time (the target is 0.5x or more on one thread). Then
// the replacement rules of mono images (3x1 average, 3x3 median) over 1024 and 65536 listed pixels, with
// their times.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bench/FilterBenchHost.h"
#include "bench/RatioReporter.h"
#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "foundation/CriticalSection.h"
#include "imageprocessing/filters/CFltDarkCurrent.h"
#include "imageprocessing/filters/CFltDefectivePixel.h"
#include "imageprocessing/filters/CFltFlatField.h"

namespace {

using namespace kzKESTO::acquire;

using kz::bench::Frame;
using kz::bench::frameName;
using kz::bench::kFrames;

// Set in main before the benchmarks run and cleared after them. The helpers below dereference it
// without a check, so they may be called only in between.
kz::bench::FilterHost* g_host = nullptr;

// Every format other than Mono8 counts as two bytes, so a further format needs its own case here
// and in formatName.
int bytesOf(int format) {
    return format == ibpfMono8 ? 1 : 2;
}

const char* formatName(int format) {
    return format == ibpfMono8 ? "mono8" : "mono16";
}

// A layout of the format with random samples below 2^bits, in a buffer of the driver's.
std::unique_ptr<kz::CImageLayout2D> randomImage(int format, const Frame& f, uint32_t below) {
    auto layout = std::make_unique<kz::CImageLayout2D>(format);
    g_host->driver->InstallBuffer(layout.get(), format, f.width, f.height, false, 0, 0, 0, false);
    // The fixed seed gives every run the same samples, which keeps timings comparable.
    std::mt19937 random(7);
    uint8_t* data = layout->GetBuffer()->GetAlignedPointer();
    const size_t pixels = size_t(f.width) * size_t(f.height);
    // Fills width x height samples in one run from the aligned pointer, with no gap between rows.
    for (size_t i = 0; i < pixels; ++i) {
        const uint32_t v = random() % below;
        if (format == ibpfMono8)
            data[i] = uint8_t(v);
        else
            reinterpret_cast<uint16_t*>(data)[i] = uint16_t(v);
    }
    return layout;
}

// A correction image of the frame's size: offsets in [-8, 8) or gains around 1.0 (in 1/2^depth).
void fillCorrection(kz::CImageLayout2D& correction, const Frame& f, bool gains, int depth) {
    g_host->driver->InstallBuffer(&correction, ibpfMono32, f.width, f.height, false, 0, 0, 0, false);
    std::mt19937 random(11);
    auto* values = reinterpret_cast<int32_t*>(correction.GetBuffer()->GetAlignedPointer());
    const size_t pixels = size_t(f.width) * size_t(f.height);
    for (size_t i = 0; i < pixels; ++i) {
        // r lies in -8..7 and is itself the offset. As a gain at depth 8 it gives 256 + 4r, that
        // is 224..284 or about 0.88 to 1.11; at depth 16 the same steps around 65536 stay very
        // close to 1.
        const int32_t r = int32_t(random() % 16) - 8;
        values[i] = gains ? (1 << depth) + 4 * r : r;
    }
}

// The setting outlasts the benchmark that makes it, so each filter run sets its own count before
// it starts.
void setThreads(int threads) {
    omp_set_num_threads(threads);
}

std::string threadName(int threads) {
    return threads == 1 ? "1thread" : "allthreads";
}

void runFilter(benchmark::State& state, kz::CFltBase& filter, kz::CImageLayout2D& image) {
    // The output keeps the input's format, so no change of pixel format enters the timing.
    filter.SetOutputFormat(image.GetFormat());
    kz::bench::runFilter(state, *g_host, filter, image);
}

void registerCorrection(const Frame& f, int format, int threads) {
    const std::string tail =
        std::string("/") + formatName(format) + "/" + frameName(f) + "/" + threadName(threads);
    // Per pixel 1 + 4 = 5 bytes for Mono8 and 2 + 4 = 6 for Mono16; a million Mono8 pixels make
    // 5'000'000 bytes.
    const size_t readBytes = size_t(f.width) * size_t(f.height) * size_t(bytesOf(format) + 4);
    // Bounds the random samples (below 256 or 65536) and sets which gain value stands for 1.0.
    const int depth = format == ibpfMono8 ? 8 : 16;
    for (const char* family : {"darkcurrent", "flatfield"}) {
        const bool gains = std::string(family) == "flatfield";
        // Captures by copy, the frame included, because the body runs only after this function has
        // returned. The images are built inside it, so a benchmark that is filtered out allocates
        // nothing.
        benchmark::RegisterBenchmark((std::string(family) + "/filter" + tail).c_str(), [=](benchmark::State&
                                                                                               state) {
            setThreads(threads);
            // Declared before the filter, which receives its address, so it is destroyed after the
            // filter.
            kz::CImageLayout2D correction(ibpfMono32);
            fillCorrection(correction, f, gains, depth);
            auto image = randomImage(format, f, 1u << depth);
            std::unique_ptr<kz::CFltPixelCorrectionBase> filter;
            if (gains)
                filter = std::make_unique<kz::CFltFlatField>(&correction);
            else
                filter = std::make_unique<kz::CFltDarkCurrent>(&correction);
            filter->SetMode(kz::CFltPixelCorrectionBase::modeCorrect);
            runFilter(state, *filter, *image);
            state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(readBytes));
        })->Unit(benchmark::kMillisecond);
        // A plain memcpy on the calling thread, also under the "allthreads" name, where the
        // filter's time is therefore set against a single-threaded copy.
        benchmark::RegisterBenchmark((std::string(family) + "/memcpy" + tail).c_str(), [=](benchmark::State&
                                                                                               state) {
            std::vector<uint8_t> src(readBytes, 3), dst(readBytes);
            for (auto _ : state) {
                std::memcpy(dst.data(), src.data(), src.size());
                benchmark::DoNotOptimize(dst.data());
            }
            // The same byte count as for the filter, so the two throughput figures can be compared
            // directly.
            state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(readBytes));
        })->Unit(benchmark::kMillisecond);
    }
}

void registerReplacement(const Frame& f, int format, int threads, size_t count) {
    static const std::pair<int32_t, const char*> kRules[] = {
        {kz::CFltDefectivePixel::modeReplace3x1Average, "3x1average"},
        {kz::CFltDefectivePixel::modeReplace3x3Median, "3x3median"},
    };
    for (const auto& [mode, rule] : kRules) {
        const std::string name = std::string("replace/") + rule + "/" + std::to_string(count) + "/" +
                                 formatName(format) + "/" + frameName(f) + "/" + threadName(threads);
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) {
            setThreads(threads);
            kz::CCriticalSection lock;
            std::vector<uint32_t> xs, ys;
            uint32_t maximum = uint32_t(count);
            std::mt19937 random(5);
            std::set<std::pair<uint32_t, uint32_t>> picked;
            // The set drops repeated positions, so this draws until exactly count distinct pixels
            // are found. The frame must have at least that many pixels, or the loop never ends.
            while (picked.size() < count)
                picked.insert({random() % uint32_t(f.height), random() % uint32_t(f.width)});
            // Pairs are ordered by y and then x, so the filter gets its pixels row by row. xs and
            // ys are parallel: entry i of both names one pixel.
            for (const auto& [y, x] : picked) {
                xs.push_back(x);
                ys.push_back(y);
            }
            kz::CFltDefectivePixel filter(lock, xs, ys, maximum);
            filter.mode = mode;
            auto image = randomImage(format, f, format == ibpfMono8 ? 256u : 65536u);
            runFilter(state, filter, *image);
            // Items are listed pixels, not image pixels, so the rate reads as replacements per
            // second.
            state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
        })->Unit(benchmark::kMillisecond);
    }
}

void printTable(const std::map<std::string, kz::bench::RatioReporter::Times>& times) {
    std::printf("\n%-52s %10s %12s\n", "run", "best ms", "memcpy/this");
    for (const auto& [name, t] : times) {
        // Replacement runs have no memcpy partner, so only their time is printed.
        if (name.rfind("replace/", 0) == 0) {
            std::printf("%-52s %10.4f\n", name.c_str(), t.real);
            continue;
        }
        // The memcpy runs lack this part and get no row of their own; they serve only as
        // references.
        const auto at = name.find("/filter/");
        if (at == std::string::npos)
            continue;
        // Swaps the middle part to find the partner: "darkcurrent/filter/mono8/..." becomes
        // "darkcurrent/memcpy/mono8/...". The 8 is the length of "/filter/". A memcpy of 2 ms
        // against a filter of 4 ms prints 0.50x.
        const auto reference = times.find(name.substr(0, at) + "/memcpy/" + name.substr(at + 8));
        if (reference == times.end())
            std::printf("%-52s %10.4f\n", name.c_str(), t.real);
        else
            std::printf("%-52s %10.4f %11.2fx\n", name.c_str(), t.real, reference->second.real / t.real);
    }
}

}  // namespace

int main(int argc, char** argv) {
    kz::bench::FilterHost host("kz-pixel-correction-bench");
    g_host = &host;
    const int all = omp_get_num_procs();
    // Each frame gets 32 benchmarks: two formats times two thread counts, each with four
    // correction runs and four replacement runs. The names built here are what printTable later
    // pairs up, so both must keep the same pattern.
    for (const Frame& f : kFrames) {
        for (int format : {ibpfMono8, ibpfMono16}) {
            for (int threads : {1, all}) {
                registerCorrection(f, format, threads);
                for (size_t count : {size_t(1024), size_t(65536)})
                    registerReplacement(f, format, threads, count);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.times);
    benchmark::Shutdown();
    // Cleared while the host still exists, so the pointer never outlives it.
    g_host = nullptr;
    return 0;
}
