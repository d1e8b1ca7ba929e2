// The polarisation filter in Vertical, DegreeOfPolarization and AngleOfPolarization mode on Mono8 and Mono16
// images, next to a memcpy of the input's bytes, at one thread and at all threads, in one run. At all threads
// the memcpy is split into row blocks on the same number of threads. The ratios at the end are memcpy time /
// filter time: the filter's share of memcpy's throughput. On a machine that other work shares, run it with
// OMP_WAIT_POLICY=passive: the row blocks end in a barrier, where spinning team threads take the processors
// from each other.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/FilterBenchHost.h"
#include "bench/RatioReporter.h"
#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/CFltPolarizedDataExtraction.h"

namespace {

using namespace kzKESTO::acquire;

using kz::bench::Frame;
using kz::bench::frameName;
using kz::bench::kFrames;

// Points at the host on main's stack, so it holds only while main runs the benchmarks. The
// registered lambdas read it when they run, not when they are registered.
kz::bench::FilterHost* g_host = nullptr;

struct Format {
    const char* tag;
    int format;
    uint32_t mask;
};
// The mask cuts a random 32-bit number down to the sample's width: 0xFF leaves one byte, 0xFFFF
// two.
constexpr Format kFormats[] = {{"8u", ibpfMono8, 0xFF}, {"16u", ibpfMono16, 0xFFFF}};

// The name opens the benchmark's name, and the mode becomes the first value of the filter's
// parameter block.
struct Mode {
    const char* name;
    int32_t mode;
};
constexpr Mode kModes[] = {{"vertical", kz::CFltPolarizedDataExtraction::pdemVertical},
                           {"dop", kz::CFltPolarizedDataExtraction::pdemDegreeOfPolarization},
                           {"angle", kz::CFltPolarizedDataExtraction::pdemAngleOfPolarization}};

// An image of the frame with random samples below the mask, in a buffer of the driver's.
std::unique_ptr<kz::CImageLayout2D> image(const Frame& f, const Format& format) {
    auto layout = std::make_unique<kz::CImageLayout2D>(format.format);
    g_host->driver->InstallBuffer(layout.get(), format.format, f.width, f.height, false, 0, 0, 0, false);
    // The fixed seed gives each run the same picture. For one frame size the 8-bit sample is also
    // the low byte of the 16-bit sample at the same place, since both formats draw the same
    // sequence.
    std::mt19937 rng(7);
    unsigned char* data = layout->GetBuffer()->GetAlignedPointer();
    for (int y = 0; y < f.height; ++y) {
        // Rows are found by the layout's line pitch, not by the width, because a row in the buffer
        // may be longer than its samples.
        unsigned char* row = data + size_t(y) * size_t(layout->GetLinePitch(0));
        for (int x = 0; x < f.width; ++x) {
            const uint32_t v = rng() & format.mask;
            // A 16-bit sample is copied as the first two bytes of v, which hold its value on a
            // little-endian machine; x counts samples, hence the offset 2 * x.
            if (format.format == ibpfMono8)
                row[x] = uint8_t(v);
            else
                std::memcpy(row + 2 * x, &v, 2);
        }
    }
    return layout;
}

// Takes the bytes of one iteration; the library divides the total by the measured time to show a
// throughput.
void setBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Registers a memcpy and a filter benchmark for each mix of thread count, frame, format and mode.
// The two names of a pair differ only in the middle part, as in "dop16u/memcpy/..." and
// "dop16u/filter/...", and printRatios depends on that to match them.
void registerAll() {
    const int all = omp_get_num_procs();
    for (int threads : {1, all}) {
        const std::string threadTail = "/t" + std::to_string(threads);
        for (const Frame& f : kFrames) {
            for (const Format& format : kFormats) {
                // Counts the samples alone, without any padding at the row ends, so memcpy and
                // filter are credited with the same amount of data.
                const size_t bytes =
                    size_t(f.width) * size_t(f.height) * (format.format == ibpfMono8 ? 1 : 2);
                const std::string tail = std::string(1, '/').append(frameName(f)).append(threadTail);
                for (const Mode& m : kModes) {
                    const std::string family = std::string(m.name) + format.tag;
                    // The lambda captures by value because it runs after these loops have ended; f
                    // and m are copied as whole objects, though they are references here.
                    benchmark::RegisterBenchmark((family + "/memcpy" + tail).c_str(), [=](benchmark::State&
                                                                                              state) {
                        omp_set_num_threads(threads);
                        // Filling both vectors writes to their pages before the timing starts, so
                        // first-touch page faults stay out of the loop.
                        std::vector<uint8_t> src(bytes, 3), dst(bytes);
                        // Rounded up so that the blocks cover all bytes: 10 bytes on 4 threads
                        // give chunks of 3, starting at 0, 3, 6 and 9, the last one cut to 1 byte.
                        const size_t chunk = (bytes + size_t(threads) - 1) / size_t(threads);
                        for (auto _ : state) {
#pragma omp parallel for schedule(static) num_threads(threads)
                            for (int t = 0; t < threads; ++t) {
                                const size_t at = size_t(t) * chunk;
                                // Rounding up can leave late threads without work: 5 bytes on 4
                                // threads give chunks of 2, and the fourth block would start at 6.
                                // Without this test the unsigned bytes - at would wrap round to a
                                // huge number.
                                if (at < bytes)
                                    std::memcpy(dst.data() + at, src.data() + at,
                                                std::min(chunk, bytes - at));
                            }
                            benchmark::DoNotOptimize(dst.data());
                        }
                        setBytes(state, bytes);
                    })->UseRealTime();
                    // Real time is measured for both sides of the pair, as the main thread's CPU
                    // time would not show the work of the other threads.
                    benchmark::RegisterBenchmark((family + "/filter" + tail).c_str(), [=](benchmark::State&
                                                                                              state) {
                        // Execute is given no thread count, so the size of the team is set here as
                        // OpenMP's default for the parallel regions that follow.
                        omp_set_num_threads(threads);
                        // The filter is handed a pointer to this layout; declared first, the
                        // layout is destroyed after the filter.
                        kz::CImageLayout2D work(ibpfMono8);
                        kz::CFltPolarizedDataExtraction filter(&work);
                        // Only the first value changes between the benchmarks; the others are the
                        // same for all modes.
                        filter.SetParameterBlock({m.mode, 0, 2, 2, 0, 0, 0, -1});
                        filter.SetInputFormat(format.format);
                        filter.SetActive(true);
                        // The image is made before the loop, so the random fill is not timed.
                        auto in = image(f, format);
                        int status = -1;
                        for (auto _ : state) {
                            benchmark::DoNotOptimize(
                                filter.Execute(*g_host->driver, *g_host->request, in.get(), status));
                        }
                        // Checked once after the loop to keep the test out of the timing; status
                        // is what the last Execute left.
                        if (status != kz::CFltBase::statusApplied)
                            state.SkipWithError("the filter did not apply");
                        setBytes(state, bytes);
                    })->UseRealTime();
                }
            }
        }
    }
}

// Looks up the memcpy partner of each filter entry by rewriting its name. A result above 1 means
// the filter was faster than memcpy; 0.25x means it took four times as long.
void printRatios(const std::map<std::string, kz::bench::RatioReporter::Times>& times) {
    std::printf("\n%-44s %11s\n", "filter", "memcpy/flt");
    for (const auto& [name, filter] : times) {
        const auto at = name.find("/filter/");
        if (at == std::string::npos)
            continue;
        // The 8 is the length of "/filter/": "dop16u/filter/X/t1" is split into "dop16u" and
        // "X/t1" and becomes "dop16u/memcpy/X/t1".
        const auto memcpyTime = times.find(name.substr(0, at) + "/memcpy/" + name.substr(at + 8));
        // The partner is absent when a benchmark filter on the command line selected only one of
        // the two.
        if (memcpyTime == times.end())
            continue;
        std::printf("%-44s %10.2fx\n", name.c_str(), memcpyTime->second.real / filter.real);
    }
}

}  // namespace

// The host is created before the runs and outlives them, as each filter benchmark takes its driver
// and request from it.
int main(int argc, char** argv) {
    kz::bench::FilterHost host("kz-polarization-bench");
    g_host = &host;
    registerAll();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times);
    benchmark::Shutdown();
    g_host = nullptr;
    return 0;
}
