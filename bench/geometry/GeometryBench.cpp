// The rotation and scaler filters at 1920x1080, each next to OpenCV doing the same work (warpAffine with
// nearest neighbour into the rotated box, resize with the same interpolation), in one run, at one thread
// and at all threads. The ratios printed at the end are OpenCV time / filter time: above 1 the filter is
// faster. On a machine that other work shares, run it with OMP_WAIT_POLICY=passive: the filters' row blocks
// end in a barrier, where spinning team threads otherwise take the processors from each other.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "driver/DeviceBase.h"
#include "foundation/Component.h"
#include "imageprocessing/filters/CFltRotate.h"
#include "imageprocessing/filters/CFltSoftScaler.h"
#include "platform/featstore/StoreSeams.h"
#include "platform/ipp/ipp.h"

namespace {

using namespace kz;
using namespace kzKESTO::acquire;

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kScaledWidth = 1280, kScaledHeight = 720;

class BenchDevice : public DeviceBase {
public:
    explicit BenchDevice(int hostList)
        : DeviceBase(hostList, "VirtualDevice", "phantomcam", "BENCH001", "phantomcam", "1982", 666, 0, 1, 0,
                     "", "phantomcam", 4) {}
    std::string GetDeviceDriverName() const override { return "phantomcam"; }
};

// A driver with a request, as a filter runs under one; logs go to a folder of the run's own.
struct Host {
    Host() {
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kz-geometry-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "Logs");
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", dir.c_str(), 1);
        FeatTestReset();
        device = std::make_unique<BenchDevice>(Component(0).createList("Devices", 0, 0x3, 0xFFFE));
        driver = std::make_unique<CDriver>(*device);
        driver->CreateDefRequest(driver->GetSettingTemplate(), driver->GetRequestTemplate());
        const int entry =
            Component(driver->GetHiddenList())
                .createListCopyEx(Component(driver->GetRequestTemplate()), "Entry 0", kEntryAppend);
        request = std::make_unique<CProcHead>(entry, *driver);
    }
    std::unique_ptr<BenchDevice> device;
    std::unique_ptr<CDriver> driver;
    std::unique_ptr<CProcHead> request;
};

Host& host() {
    static Host h;
    return h;
}

int cvType(int format) {
    switch (format) {
        case ibpfMono8:
            return CV_8UC1;
        case ibpfMono16:
            return CV_16UC1;
        case ibpfRGB888Packed:
            return CV_8UC3;
        default:
            return CV_8UC4;
    }
}

// An image of the format at 1920x1080 with random content, in the driver's memory, and the same as a Mat.
struct Input {
    explicit Input(int format) : layout(format), mat(kHeight, kWidth, cvType(format)) {
        cv::RNG(7).fill(mat, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(mat.type()) == CV_16U ? 65536 : 256);
        host().driver->InstallBuffer(&layout, format, kWidth, kHeight, false, 0, 0, 0, true);
        for (int y = 0; y < kHeight; ++y) {
            std::memcpy(layout.GetBuffer()->GetAlignedPointer() + size_t(y) * layout.GetLinePitch(0),
                        mat.ptr(y), mat.cols * mat.elemSize());
        }
    }
    CImageLayout2D layout;
    cv::Mat mat;
};

void setThreads(int threads) {
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
}

void registerRun(const std::string& name, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// One filter run per iteration on the same input; the buffers are handed back as the chain would.
void runFilter(benchmark::State& state, CFltBase& filter, Input& in) {
    Host& h = host();
    filter.SetActive(true);
    filter.SetOutputFormat(in.layout.GetFormat());
    for (auto _ : state) {
        int status = 0;
        CImageLayout2D* out = filter.Execute(*h.driver, *h.request, &in.layout, status);
        if (status != CFltBase::statusApplied) {
            state.SkipWithError("the filter failed");
            break;
        }
        in.layout.GetBuffer()->Lock();
        out->ReleaseBuffer();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.mat.total() * in.mat.elemSize()));
}

// OpenCV's forward matrix of the same rotation: about the centre, the rotated box moved to the origin.
cv::Mat rotationMatrix(double angle, cv::Size& box) {
    double xs = 0, ys = 0, c[2][3], bound[2][2];
    ippiGetRotateShift(kWidth / 2, kHeight / 2, angle, &xs, &ys);
    ippiGetRotateTransform(angle, xs, ys, c);
    ippiGetAffineBound({0, 0, kWidth, kHeight}, bound, c);
    ippiGetRotateTransform(angle, xs - bound[0][0], ys - bound[0][1], c);
    box = cv::Size(int(bound[1][0] - bound[0][0]) + 1, int(bound[1][1] - bound[0][1]) + 1);
    return (cv::Mat_<double>(2, 3) << c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2]);
}

void registerAll() {
    const int all = omp_get_num_procs();
    for (int threads : {1, all}) {
        const std::string tail = "/t" + std::to_string(threads);
        for (int format : {ibpfMono8, ibpfRGB888Packed}) {
            const std::string fmt = CImageLayout2D::GetPixelFormatAsString_Stripped(format);
            for (double angle : {90.0, 30.0}) {
                const std::string base = "rotate" + std::to_string(int(angle)) + "/" + fmt;
                registerRun(base + "/filter" + tail, [=](benchmark::State& state) {
                    setThreads(threads);
                    Input in(format);
                    CFltRotate filter;
                    filter.angle = angle;
                    runFilter(state, filter, in);
                });
                registerRun(base + "/opencv" + tail, [=](benchmark::State& state) {
                    setThreads(threads);
                    Input in(format);
                    cv::Size box;
                    const cv::Mat m = rotationMatrix(angle, box);
                    cv::Mat dst;
                    for (auto _ : state) {
                        cv::warpAffine(in.mat, dst, m, box, cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                                       cv::Scalar());
                    }
                    state.SetBytesProcessed(int64_t(state.iterations()) *
                                            int64_t(in.mat.total() * in.mat.elemSize()));
                });
            }
        }
        const std::pair<int, int> modes[] = {{CFltSoftScaler::imLinear, cv::INTER_LINEAR},
                                             {CFltSoftScaler::imCubic, cv::INTER_CUBIC}};
        for (int format : {ibpfMono8, ibpfRGBx888Packed, ibpfMono16}) {
            const std::string fmt = CImageLayout2D::GetPixelFormatAsString_Stripped(format);
            for (const auto& [mode, cvMode] : modes) {
                const std::string base =
                    std::string(mode == CFltSoftScaler::imLinear ? "linear" : "cubic") + "/" + fmt;
                registerRun(base + "/filter" + tail, [=, mode = mode](benchmark::State& state) {
                    setThreads(threads);
                    Input in(format);
                    CFltSoftScaler filter;
                    filter.SetDestinationSize(kScaledWidth, kScaledHeight);
                    filter.SetInterpolationMode(mode);
                    runFilter(state, filter, in);
                });
                registerRun(base + "/opencv" + tail, [=, cvMode = cvMode](benchmark::State& state) {
                    setThreads(threads);
                    Input in(format);
                    cv::Mat dst;
                    for (auto _ : state)
                        cv::resize(in.mat, dst, cv::Size(kScaledWidth, kScaledHeight), 0, 0, cvMode);
                    state.SetBytesProcessed(int64_t(state.iterations()) *
                                            int64_t(in.mat.total() * in.mat.elemSize()));
                });
            }
        }
    }
}

// The fastest repetition of each run, for the ratios.
class BestTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            double& best = realTime.try_emplace(run.run_name.str(), run.GetAdjustedRealTime()).first->second;
            best = std::min(best, run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> realTime;
};

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n%-32s %12s\n", "filter", "opencv/filter");
    for (const auto& [name, filterTime] : reporter.realTime) {
        const size_t at = name.find("/filter/");
        if (at == std::string::npos)
            continue;
        const auto opencv = reporter.realTime.find(name.substr(0, at) + "/opencv/" + name.substr(at + 8));
        if (opencv == reporter.realTime.end())
            continue;
        std::printf("%-32s %11.2fx\n", name.c_str(), opencv->second / filterTime);
    }
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(
        std::filesystem::temp_directory_path() / ("kz-geometry-bench-" + std::to_string(::getpid())),
        ignored);
    return 0;
}
