// The format converter next to OpenCV's cvtColor (one thread) and next to a memcpy of the bytes it writes
// (one and all threads), at two frame sizes in one run. The ratios printed at the end are other time /
// converter time: above 1 the converter is faster.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/Buffer.h"
#include "imageprocessing/conversion/CFltFormatConvert.h"
#include "imageprocessing/conversion/ParallelConversionLoops.h"

namespace {

using namespace kzKESTO::acquire;

// Plain dimensions in pixels. The benchmark lambdas capture a Frame by value, so a run keeps its
// own copy.
struct Frame {
    int width, height;
};
const Frame kFrames[] = {{1920, 1080}, {4096, 3072}};

// "/<width>x<height>/t<threads>", the tail of every benchmark name.
std::string tailOf(const Frame& f, int threads) {
    // The text holds at most three ints of 11 characters, four literal characters and the
    // terminator, 38 in all, so 48 never truncates.
    char text[48];
    std::snprintf(text, sizeof text, "/%dx%d/t%d", f.width, f.height, threads);
    return text;
}

// Plain heap memory behind the driver's buffer interface, so an image can be made here without a
// driver. Allocate uses new[], so both release paths must use delete[].
class HeapBuffer : public kz::CBuffer {
public:
    HeapBuffer() : CBuffer(64, 0) {}
    // m_data is released here because a virtual call made from the base destructor would no longer
    // reach this class's Free.
    ~HeapBuffer() override { delete[] m_data; }
    // Reports exactly the requested size as capacity. The trailing () zero-fills the block, and a
    // failed allocation throws instead of returning null.
    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override {
        capacity = size;
        return new unsigned char[size]();
    }
    void Free(unsigned char* memory) override { delete[] memory; }
    bool IsRingBlock() const override { return false; }
};

// Builds an image on its own HeapBuffer and fills all GetSize() bytes with repeatable noise. The
// buffer is attached before Allocate is called, and the data pointer is taken only after that. The
// same seed and size give the same bytes in every run.
std::unique_ptr<kz::CImageLayout2D> makeImage(int format, const Frame& f, uint32_t seed) {
    auto image = std::make_unique<kz::CImageLayout2D>(format);
    image->AttachBuffer(std::make_unique<HeapBuffer>());
    image->Allocate(format, f.width, f.height);
    uint8_t* data = image->GetBuffer()->GetAlignedPointer();
    uint32_t state = seed;
    for (uint64_t i = 0; i < image->GetSize(); ++i) {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The top byte is taken because the
        // low bits of such a generator repeat after short periods. Seed 1 gives state 1015568748
        // first, hence byte 60.
        state = state * 1664525u + 1013904223u;
        data[i] = static_cast<uint8_t>(state >> 24);
    }
    return image;
}

uint8_t* dataOf(const kz::CImageLayout2D& image) {
    return image.GetBuffer()->GetAlignedPointer();
}

// A converter with the two temporary layouts of its stage, set to the frame.
struct Converter {
    // Declared before filter because members are destroyed in reverse order: the filter, which is
    // constructed from these layouts, goes first.
    kz::CFltFormatConvert::Layouts temporaries;
    std::unique_ptr<kz::CFltFormatConvert> filter;
    explicit Converter(const Frame& f) {
        for (int i = 0; i < 2; ++i)
            temporaries.push_back(std::make_unique<kz::CImageLayout2D>(ibpfMono8));
        filter = std::make_unique<kz::CFltFormatConvert>(temporaries);
        filter->SetROI(f.width, f.height);
    }
};

// Registers a run whose thread counts are set when it starts, not when it is registered:
// everything is registered up front, and both settings outlast a run. The lambda copies threads
// and fn because it is called long after this function returns. Real time is the measure because
// CPU time by default covers only the main thread, which would flatter a parallel loop.
void registerRun(const std::string& name, int threads, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [threads, fn](benchmark::State& state) {
                                     omp_set_num_threads(threads);
                                     cv::setNumThreads(threads);
                                     fn(state);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

// Takes the bytes of one iteration and reports the total. Call it after the timing loop, when the
// iteration count is final.
void setBytes(benchmark::State& state, uint64_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void registerMemcpy(const std::string& family, const std::string& tail, int threads, uint64_t bytes) {
    registerRun(family + "/memcpy" + tail, threads, [bytes](benchmark::State& state) {
        // Both vectors are written in full here, so their pages are already present and the timed
        // copies don't pay for first-touch page faults.
        std::vector<uint8_t> src(bytes, 1), dst(bytes);
        // Returns the count that registerRun has just set, so there is one band per thread.
        const int threadCount = omp_get_max_threads();
        for (auto _ : state) {
#pragma omp parallel for schedule(static)
            for (int t = 0; t < threadCount; ++t) {
                // Multiplying before dividing spreads the remainder, and each band ends where the
                // next begins, so no byte is missed or copied twice. Ten bytes on four threads
                // split at 0, 2, 5, 7 and 10.
                const uint64_t from = bytes * t / threadCount, to = bytes * (t + 1) / threadCount;
                std::memcpy(dst.data() + from, src.data() + from, to - from);
            }
            // Makes the destination pointer visible to the compiler as used, so it can't drop
            // copies whose result nobody reads.
            benchmark::DoNotOptimize(dst.data());
        }
        setBytes(state, bytes);
    });
}

// ---- Next to OpenCV on one thread ----

void registerCvtColor() {
    for (const Frame& f : kFrames) {
        const std::string tail = tailOf(f, 1);
        for (const bool uyvy : {false, true}) {
            const std::string family = uyvy ? "UYVYToRGB888" : "YUYVToRGB888";
            // The [=] capture copies the Frame behind the reference f, and uyvy with it. Image
            // setup stays ahead of the loop and is not timed.
            registerRun(family + "/fmtconv" + tail, 1, [=](benchmark::State& state) {
                Converter c(f);
                auto src = makeImage(uyvy ? ibpfYUV422_UYVYPacked : ibpfYUV422Packed, f, 1);
                auto dst = makeImage(ibpfRGB888Packed, f, 2);
                for (auto _ : state) {
                    // The U-first route flips the input into luma-first order before it converts.
                    if (uyvy)
                        c.filter->YUV422PackedFormatFlip(*src, false);
                    c.filter->YUV422PackedToRGB888Packed(*src, *dst);
                    benchmark::DoNotOptimize(dataOf(*dst));
                }
                setBytes(state, dst->GetSize());
            });
            registerRun(family + "/opencv" + tail, 1, [=](benchmark::State& state) {
                cv::Mat src(f.height, f.width, CV_8UC2), dst;
                // The upper bound of randu is exclusive, so the bytes span 0 to 255.
                cv::randu(src, 0, 256);
                const int code = uyvy ? cv::COLOR_YUV2BGR_UYVY : cv::COLOR_YUV2BGR_YUYV;
                // This untimed call allocates dst. Later calls find the same size and type and
                // reuse it, so the loop times conversion alone.
                cv::cvtColor(src, dst, code);
                for (auto _ : state)
                    cv::cvtColor(src, dst, code);
                setBytes(state, dst.total() * dst.elemSize());
            });
        }
        registerRun("RGBToBGR888/fmtconv" + tail, 1, [=](benchmark::State& state) {
            Converter c(f);
            auto image = makeImage(ibpfRGB888Packed, f, 3);
            for (auto _ : state) {
                // Takes a single image and no destination, whereas the OpenCV run next to it reads
                // src and writes a separate dst.
                c.filter->RGB888PackedToBGR888Packed(*image);
                benchmark::DoNotOptimize(dataOf(*image));
            }
            setBytes(state, image->GetSize());
        });
        registerRun("RGBToBGR888/opencv" + tail, 1, [=](benchmark::State& state) {
            cv::Mat src(f.height, f.width, CV_8UC3), dst;
            cv::randu(src, 0, 256);
            cv::cvtColor(src, dst, cv::COLOR_RGB2BGR);
            for (auto _ : state)
                cv::cvtColor(src, dst, cv::COLOR_RGB2BGR);
            setBytes(state, dst.total() * dst.elemSize());
        });
    }
}

// ---- Next to memcpy on one and all threads ----

void registerBandwidth() {
    // With a single processor both passes below produce the same names, and RatioReporter then
    // merges them into one entry.
    const int all = omp_get_num_procs();
    for (const Frame& f : kFrames) {
        for (const int threads : {1, all}) {
            const std::string tail = tailOf(f, threads);
            // Mono12 output takes two bytes per pixel, 4147200 for 1920x1080. The cast widens the
            // product before it is multiplied out. The memcpy run and the throughput figure share
            // this number.
            const uint64_t unpacked = uint64_t(f.width) * f.height * 2;
            for (const bool v2 : {false, true}) {
                const std::string family = v2 ? "UnpackMono12Packed_V2" : "UnpackMono12Packed_V1";
                // Family and tail must match those of the converter run, as printRatios finds the
                // partner by name alone.
                registerMemcpy(family, tail, threads, unpacked);
                registerRun(family + "/fmtconv" + tail, threads, [=](benchmark::State& state) {
                    Converter c(f);
                    auto src = makeImage(v2 ? ibpfMono12Packed_V2 : ibpfMono12Packed_V1, f, 4);
                    auto dst = makeImage(ibpfMono12, f, 5);
                    for (auto _ : state) {
                        if (v2) {
                            c.filter->UnpackMono12Packed_V2(*src, *dst, f.width, f.height);
                        } else {
                            c.filter->UnpackMono12Packed_V1(*src, *dst, f.width, f.height);
                        }
                        benchmark::DoNotOptimize(dataOf(*dst));
                    }
                    setBytes(state, unpacked);
                });
            }
            // Three bytes per pixel, 6220800 for 1920x1080.
            const uint64_t rgb = uint64_t(f.width) * f.height * 3;
            registerMemcpy("SwapRedBlue", tail, threads, rgb);
            registerRun("SwapRedBlue/fmtconv" + tail, threads, [=](benchmark::State& state) {
                Converter c(f);
                auto image = makeImage(ibpfRGB888Packed, f, 6);
                for (auto _ : state) {
                    c.filter->RGB888PackedToBGR888Packed(*image);
                    benchmark::DoNotOptimize(dataOf(*image));
                }
                setBytes(state, rgb);
            });
        }
    }
}

// Keeps the fastest run's real and CPU time per name: with --benchmark_repetitions the ratios then compare
// best cases, which other work on a shared machine disturbs least.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double real, cpu;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            // With repetitions the library also reports aggregates such as mean and median. Those
            // are not measured runs and must not enter the minimum.
            if (r.run_type != Run::RT_Iteration)
                continue;
            const Times t{r.GetAdjustedRealTime(), r.GetAdjustedCPUTime()};
            // emplace leaves an existing entry alone and returns it, so a repetition only lowers
            // the stored values. Real and CPU minima are taken separately and may come from
            // different repetitions.
            const auto [at, added] = times.emplace(r.run_name.str(), t);
            if (!added) {
                at->second.real = std::min(at->second.real, t.real);
                at->second.cpu = std::min(at->second.cpu, t.cpu);
            }
        }
        // The base class still gets every run, aggregates included, for the usual console output.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, Times> times;
};

// Goes through the converter runs and looks up each partner by swapping the middle part of the
// name.
void printRatios(const std::map<std::string, RatioReporter::Times>& times) {
    std::printf("\n%-44s %14s %14s %16s %16s\n", "converter", "memcpy/fmtconv", "opencv/fmtconv",
                "memcpy/fmtconv cpu", "opencv/fmtconv cpu");
    for (const auto& [name, ours] : times) {
        const auto slash = name.find("/fmtconv/");
        if (slash == std::string::npos)
            continue;
        // The 8 is the length of "/fmtconv", so rest keeps its leading slash.
        // "SwapRedBlue/fmtconv/1920x1080/t1/real_time" gives family "SwapRedBlue" and partner
        // "SwapRedBlue/memcpy/1920x1080/t1/real_time".
        const std::string family = name.substr(0, slash), rest = name.substr(slash + 8);
        const bool oneThread = rest.find("/t1") != std::string::npos;
        // A dash stays where no partner ran, because none is registered, as with memcpy for
        // YUYVToRGB888, or because a command-line filter left it out.
        char text[4][32] = {"-", "-", "-", "-"};
        const std::string others[2] = {family + "/memcpy" + rest, family + "/opencv" + rest};
        for (int i = 0; i < 2; ++i) {
            const auto other = times.find(others[i]);
            if (other == times.end())
                continue;
            // Both times are in the same unit, so it cancels: 300 against 150 prints 2.00x.
            std::snprintf(text[i], sizeof text[i], "%.2fx", other->second.real / ours.real);
            if (oneThread)
                std::snprintf(text[2 + i], sizeof text[2 + i], "%.2fx", other->second.cpu / ours.cpu);
        }
        std::printf("%-44s %14s %14s %16s %16s\n", name.c_str(), text[0], text[1], text[2], text[3]);
    }
}

}  // namespace

// Registration has to come before RunSpecifiedBenchmarks, and the ratios after it, once the
// reporter has collected the times.
int main(int argc, char** argv) {
    registerCvtColor();
    registerBandwidth();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times);
    benchmark::Shutdown();
    return 0;
}
