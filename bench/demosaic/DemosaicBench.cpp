// The demosaicing engine next to OpenCV in one run: bilinear next to cv::cvtColor Bayer to BGR, the
// edge-sensing mode next to OpenCV's edge-aware conversion, at the same thread count (OpenMP for ours,
// cv::setNumThreads for OpenCV). The ratio table at the end is OpenCV time / our time (above 1 we are
// faster), from the medians of the repetitions (9 unless --benchmark_repetitions says otherwise).
//
// Both run with their runtimes' default waiting: OpenMP's team and OpenCV's TBB workers spin for a while
// after a parallel loop before they sleep, so a loop that follows soon finds them awake. Ours run first
// and OpenCV's wait until our team sleeps (see settle). With OMP_WAIT_POLICY=passive (for a machine
// shared with other work) our team sleeps after every loop, and each call pays for waking it.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "imageprocessing/conversion/BayerMosaicConversion.h"

namespace {

struct Frame {
    int width, height;
};
const Frame kFrames[] = {{1920, 1080}, {4096, 3072}};

struct Depth {
    int bits;
    int cvType;
};
const Depth kDepths[] = {{8, CV_8UC1}, {16, CV_16UC1}};

enum class Method { bilinear, edgeSensing };

// RGGB, which OpenCV calls BayerBG.
constexpr int kParity = 1;
constexpr int kCvBilinear = cv::COLOR_BayerBG2BGR;
constexpr int kCvEdgeAware = cv::COLOR_BayerBG2BGR_EA;

cv::Mat randomMosaic(const Frame& f, const Depth& d) {
    cv::Mat m(f.height, f.width, d.cvType);
    cv::RNG rng(7);
    rng.fill(m, cv::RNG::UNIFORM, 0, 1 << d.bits);
    return m;
}

TIMAGE recordOf(cv::Mat& m, int bitsPerPixel, int channels) {
    TIMAGE r;
    r.pData = m.data;
    r.linePitch = uint32_t(m.step[0]);
    r.width = uint32_t(m.cols);
    r.height = uint32_t(m.rows);
    r.pixelPitch = uint16_t(m.elemSize());
    r.bitsPerPixel = int16_t(bitsPerPixel);
    r.channelCount = int16_t(channels);
    return r;
}

std::string nameOf(Method method, const char* side, const Frame& f, const Depth& d, int threads) {
    return std::string(method == Method::bilinear ? "bilinear" : "edge") + "/" + side + "/" +
           std::to_string(f.width) + "x" + std::to_string(f.height) + "/" + std::to_string(d.bits) + "bit/t" +
           std::to_string(threads);
}

void setBytes(benchmark::State& state, const cv::Mat& src) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.total() * src.elemSize()));
}

void registerOurs(Method method, const Frame& f, const Depth& d, int threads) {
    benchmark::RegisterBenchmark(nameOf(method, "ours", f, d, threads).c_str(),
                                 [=](benchmark::State& state) {
                                     omp_set_num_threads(threads);
                                     cv::Mat src = randomMosaic(f, d);
                                     cv::Mat dst(f.height, f.width, d.bits == 8 ? CV_8UC3 : CV_16UC3,
                                                 cv::Scalar::all(0));
                                     BayerMosaicConversion engine;
                                     engine.SetBayerParity(kParity);
                                     engine.SetBitDepth(d.bits);
                                     const TIMAGE s = recordOf(src, d.bits, 1);
                                     TIMAGE o = recordOf(dst, 3 * d.bits, 3);
                                     for (auto _ : state) {
                                         if (method == Method::edgeSensing)
                                             engine.ConvertAdaptiveEdgeSensing(s, o);
                                         else if (d.bits == 8)
                                             engine.ConvertToRGB888Packed(s, o);
                                         else
                                             engine.ConvertToRGB16Packed(s, o);
                                         benchmark::DoNotOptimize(dst.data);
                                     }
                                     setBytes(state, src);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

// Gives our OpenMP team time to stop spinning and sleep before OpenCV's first run, so that it does
// not take cores from OpenCV's workers.
void settle() {
    static const bool once = [] {
        ::usleep(200 * 1000);
        return true;
    }();
    (void)once;
}

void registerOpenCv(Method method, const Frame& f, const Depth& d, int threads) {
    benchmark::RegisterBenchmark(nameOf(method, "opencv", f, d, threads).c_str(),
                                 [=](benchmark::State& state) {
                                     settle();
                                     cv::setNumThreads(threads);
                                     cv::Mat src = randomMosaic(f, d);
                                     cv::Mat dst;
                                     const int code = method == Method::bilinear ? kCvBilinear : kCvEdgeAware;
                                     cv::cvtColor(src, dst, code);
                                     for (auto _ : state) {
                                         cv::cvtColor(src, dst, code);
                                         benchmark::DoNotOptimize(dst.data);
                                     }
                                     setBytes(state, src);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

// Keeps the median real time of each run's repetitions (its only time when it ran once).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || (!median && r.run_type != Run::RT_Iteration))
                continue;
            // An aggregate follows its repetitions and replaces what they left.
            if (median || r.repetitions <= 1)
                times[r.run_name.str()] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

void printRatios(const std::map<std::string, double>& times) {
    std::printf("\nmedians\n%-36s %10s %10s %12s\n", "conversion", "ours ms", "opencv ms", "opencv/ours");
    for (const auto& [name, ours] : times) {
        const auto at = name.find("/ours/");
        if (at == std::string::npos)
            continue;
        const std::string other = name.substr(0, at) + "/opencv/" + name.substr(at + 6);
        const auto cv = times.find(other);
        if (cv == times.end())
            continue;
        std::printf("%-36s %10.3f %10.3f %11.2fx\n", name.c_str(), ours, cv->second, cv->second / ours);
    }
}

constexpr const char* kRepetitionsFlag = "--benchmark_repetitions";
constexpr const char* kDefaultRepetitions = "--benchmark_repetitions=9";

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    const bool repetitionsGiven = std::any_of(args.begin() + 1, args.end(), [](const char* a) {
        return std::strncmp(a, kRepetitionsFlag, std::strlen(kRepetitionsFlag)) == 0;
    });
    if (!repetitionsGiven)
        args.push_back(const_cast<char*>(kDefaultRepetitions));
    int count = int(args.size());
    const int all = omp_get_num_procs();
    // Ours first: once OpenCV's TBB workers have started they compete for the cores with every OpenMP
    // region that follows in the process (a static schedule waits for its slowest thread), while
    // OpenMP's threads go to sleep after their regions and leave OpenCV's runs alone.
    for (auto registerSide : {registerOurs, registerOpenCv})
        for (Method method : {Method::bilinear, Method::edgeSensing})
            for (const Frame& f : kFrames)
                for (const Depth& d : kDepths)
                    for (int threads : {1, all})
                        registerSide(method, f, d, threads);
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times);
    benchmark::Shutdown();
    return 0;
}
