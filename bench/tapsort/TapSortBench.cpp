// The tap-sort filter on "2X" images at 1920x1080 and 4096x3072, Mono8 and Mono16, in place and into a
// buffer of its own, at one thread and at all threads, next to a memcpy of the same bytes on one thread, in
// one run. The ratios at the end are memcpy time / filter time: the filter's share of memcpy's throughput
// (the target is at least 0.5 on one thread). On a machine that other work shares, run it with
// OMP_WAIT_POLICY=passive.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/FilterBenchHost.h"
#include "bench/RatioReporter.h"
#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/CFltTapSort.h"

namespace {

using namespace kzKESTO::acquire;
using kz::CFltBase;
using kz::CFltTapSort;
using kz::CImageLayout2D;
using kz::bench::Frame;
using kz::bench::frameName;
using kz::bench::kFrames;

struct Host : kz::bench::FilterHost {
    Host() : FilterHost("kz-tapsort-bench") {}
};

Host* g_host = nullptr;

size_t bytesOf(const Frame& f, int format) {
    return size_t(f.width) * size_t(f.height) * size_t(CImageLayout2D::GetBytesPerPixel(format));
}

// An image of the frame with varied content, in a buffer of the driver's that the benchmark holds.
std::unique_ptr<CImageLayout2D> image(const Frame& f, int format) {
    auto layout = std::make_unique<CImageLayout2D>(format);
    g_host->driver->InstallBuffer(layout.get(), format, f.width, f.height, false, 0, 0, 0, true);
    unsigned char* data = layout->GetBuffer()->GetAlignedPointer();
    for (size_t i = 0; i < layout->GetSize(); ++i)
        data[i] = uint8_t(i * 13 + i / 4093);
    return layout;
}

void setBytes(benchmark::State& state, size_t bytes) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// One sort per iteration. Into a buffer the input gets its hold back and the destination is kept between
// iterations, as "MaximizeSpeed" keeps it, so that no run measures the allocation of a new one.
void sort(benchmark::State& state, const Frame& f, int format, bool inPlace, int threads) {
    omp_set_num_threads(threads);
    auto in = image(f, format);
    CFltTapSort filter;
    filter.SetOutputFormat(format);
    filter.SetTapGeometryX(CFltTapSort::tgx2X);
    filter.SetInPlace(inPlace);
    filter.SetActive(true);
    for (auto _ : state) {
        int status = -1;
        CImageLayout2D* out = filter.Execute(*g_host->driver, *g_host->request, in.get(), status);
        if (status != CFltBase::statusApplied) {
            state.SkipWithError("the filter did not apply");
            break;
        }
        benchmark::DoNotOptimize(out->GetBuffer()->GetAlignedPointer());
        if (!inPlace) {
            in->GetBuffer()->Lock();
            out->GetBuffer()->SetDeleteWhenReleased(false);
            out->ReleaseBuffer();
        }
    }
    setBytes(state, bytesOf(f, format));
}

void registerRun(const std::string& name, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->UseRealTime()->Unit(benchmark::kMicrosecond);
}

void registerAll() {
    const int all = omp_get_num_procs();
    for (const Frame& f : kFrames) {
        for (int format : {ibpfMono8, ibpfMono16}) {
            const std::string base =
                std::string("2X/") + CImageLayout2D::GetPixelFormatAsString_Stripped(format) + "/";
            const std::string tail = "/" + frameName(f);
            registerRun(base + "memcpy/t1" + tail, [=](benchmark::State& state) {
                std::vector<uint8_t> src(bytesOf(f, format), 3), dst(src.size());
                for (auto _ : state) {
                    std::memcpy(dst.data(), src.data(), src.size());
                    benchmark::DoNotOptimize(dst.data());
                }
                setBytes(state, src.size());
            });
            for (int threads : {1, all}) {
                const std::string t = "/t" + std::to_string(threads);
                registerRun(base + "inplace" + t + tail,
                            [=](benchmark::State& state) { sort(state, f, format, true, threads); });
                registerRun(base + "buffer" + t + tail,
                            [=](benchmark::State& state) { sort(state, f, format, false, threads); });
            }
        }
    }
}

// memcpy time / filter time per filter run, the memcpy of the same format and frame on one thread.
void printRatios(const std::map<std::string, kz::bench::RatioReporter::Times>& times) {
    std::printf("\n%-40s %11s\n", "tap sort 2X", "memcpy/flt");
    for (const auto& [name, filter] : times) {
        if (name.find("/memcpy/") != std::string::npos)
            continue;
        // "2X/<format>/<variant>/t<n>/<frame>" -> "2X/<format>/memcpy/t1/<frame>"
        const size_t variant = name.find('/', 3);
        const size_t threads = name.find('/', variant + 1);
        const size_t frame = name.find('/', threads + 1);
        if (variant == std::string::npos || threads == std::string::npos || frame == std::string::npos)
            continue;
        const std::string memcpyName = name.substr(0, variant) + "/memcpy/t1" + name.substr(frame);
        const auto other = times.find(memcpyName);
        if (other == times.end())
            continue;
        std::printf("%-40s %10.2fx\n", name.c_str(), other->second.real / filter.real);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Host host;
    g_host = &host;
    registerAll();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times);
    benchmark::Shutdown();
    omp_set_num_threads(omp_get_num_procs());
    g_host = nullptr;
    return 0;
}
