// The kit's geometry next to OpenCV doing the same work, at one thread, in one run: the nearest warp at 30
// degrees into the rotated box next to cv::warpAffine (INTER_NEAREST, constant border), and the nearest,
// linear and cubic resize to half and to 1.5 times next to cv::resize (INTER_NEAREST_EXACT, INTER_LINEAR,
// INTER_CUBIC), at 1920x1080 and 4096x3072, 8-bit mono and RGB and 16-bit mono. The kit is timed as the
// filters call it: spec and buffer made once, the primitive per iteration over the whole image; the rotation
// and scaler filters are timed through Execute as well, output buffer included. The table at the end gives
// OpenCV time / kit time and OpenCV time / filter time: above 1 ours is faster.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench/FilterBenchHost.h"
#include "bench/RatioReporter.h"
#include "driver/Buffer.h"
#include "driver/PixelFormat.h"
#include "imageprocessing/filters/CFltRotate.h"
#include "imageprocessing/filters/CFltSoftScaler.h"
#include "platform/ipp/ipp.h"

namespace {

using kz::bench::Frame;
using kz::bench::frameName;
using kz::bench::kFrames;

using namespace kzKESTO::acquire;

// In degrees. The kit and OpenCV get it through the matrix from rotation(), the rotate filter
// directly.
constexpr double kAngle = 30.0;

// Ties one pixel layout to its name in the benchmark names, its OpenCV type and its driver format.
// Both codes must describe the same bytes per pixel, since layoutOf copies rows of one into an
// image of the other.
struct Format {
    const char* name;
    int cvType;
    int pixelFormat;  // of the filters' images
};
const Format kFormats[] = {
    {"8uC1", CV_8UC1, ibpfMono8}, {"8uC3", CV_8UC3, ibpfRGB888Packed}, {"16uC1", CV_16UC1, ibpfMono16}};

// Set in main before the benchmarks run and cleared after them. layoutOf and runFilter dereference
// it without a check, so they may be called only from within a run.
kz::bench::FilterHost* g_host = nullptr;

// The fixed seed gives the kit, OpenCV and filter runs of one format and size identical pixels.
// The upper bound is exclusive, so 256 and 65536 cover the full 8-bit and 16-bit ranges.
cv::Mat randomImage(const Frame& f, int type) {
    cv::Mat m(f.height, f.width, type);
    cv::RNG(7).fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return m;
}

// Owns one block from the kit's allocator, which must go back through ippsFree. A size of zero is
// raised to one byte, so a real block is requested even when no work memory is needed. Copying is
// deleted because two owners would free the same block twice.
struct KitBuffer {
    explicit KitBuffer(int size) : p(ippsMalloc_8u(size > 0 ? size : 1)) {}
    ~KitBuffer() { ippsFree(p); }
    KitBuffer(const KitBuffer&) = delete;
    KitBuffer& operator=(const KitBuffer&) = delete;
    Ipp8u* p;
};

// Counts source bytes, so runs of the same format and frame share a base whatever the size of
// their output.
void setBytes(benchmark::State& state, const cv::Mat& src) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.total() * src.elemSize()));
}

// The forward matrix of the rotation about the centre with the rotated box moved to the origin, and the box.
void rotation(const Frame& f, double c[2][3], IppiSize& box) {
    double xs = 0, ys = 0, bound[2][2];
    // The first pass rotates about the centre and measures where the corners land, which may be at
    // negative coordinates. Subtracting the lower corner of that bound from the shifts moves the
    // box to the origin. A 1920x1080 frame ends up in a box roughly 2200 wide and 1900 high.
    ippiGetRotateShift(f.width / 2, f.height / 2, kAngle, &xs, &ys);
    ippiGetRotateTransform(kAngle, xs, ys, c);
    ippiGetAffineBound({0, 0, f.width, f.height}, bound, c);
    ippiGetRotateTransform(kAngle, xs - bound[0][0], ys - bound[0][1], c);
    // Truncating and adding one makes room for the fractional last column and row.
    box = {int(bound[1][0] - bound[0][0]) + 1, int(bound[1][1] - bound[0][1]) + 1};
}

// Picks the primitive by pixel type and warps the whole destination in one call, with offset {0,
// 0} and no tiles. Steps are in bytes for 16-bit images too. The default branch stands for 16uC1,
// the one type left in kFormats, so a new format needs its own case.
IppStatus warp(const cv::Mat& src, cv::Mat& dst, const IppiWarpSpec* spec, Ipp8u* buffer) {
    const IppiSize size{dst.cols, dst.rows};
    const int ss = int(src.step), ds = int(dst.step);
    switch (src.type()) {
        case CV_8UC1:
            return ippiWarpAffineNearest_8u_C1R(src.ptr(), ss, dst.ptr(), ds, {0, 0}, size, spec, buffer);
        case CV_8UC3:
            return ippiWarpAffineNearest_8u_C3R(src.ptr(), ss, dst.ptr(), ds, {0, 0}, size, spec, buffer);
        default:
            return ippiWarpAffineNearest_16u_C1R(src.ptr<Ipp16u>(), ss, dst.ptr<Ipp16u>(), ds, {0, 0}, size,
                                                 spec, buffer);
    }
}

// Times the warp primitive alone. The setup order is fixed: query the sizes, allocate the spec,
// initialise it, ask the finished spec for the work buffer size, then allocate that buffer.
void kitWarp(benchmark::State& state, const Frame& f, const Format& fmt) {
    const cv::Mat src = randomImage(f, fmt.cvType);
    double c[2][3];
    IppiSize box;
    rotation(f, c, box);
    // Allocated and zeroed ahead of the loop, so no iteration pays for it.
    cv::Mat dst(box.height, box.width, fmt.cvType, cv::Scalar());
    const IppDataType type = CV_MAT_DEPTH(fmt.cvType) == CV_16U ? ipp16u : ipp8u;
    int specSize = 0, initSize = 0, bufferSize = 0;
    ippiWarpAffineGetSize({f.width, f.height}, box, type, c, ippNearest, ippWarpForward, ippBorderConst,
                          &specSize, &initSize);
    KitBuffer spec(specSize);
    auto* ws = reinterpret_cast<IppiWarpSpec*>(spec.p);
    ippiWarpAffineNearestInit({f.width, f.height}, box, type, c, ippWarpForward, src.channels(),
                              ippBorderConst, nullptr, 0, ws);
    // Reads the spec, so it must follow the init call above.
    ippiWarpGetBufferSize(ws, box, &bufferSize);
    KitBuffer buffer(bufferSize);
    for (auto _ : state) {
        if (warp(src, dst, ws, buffer.p) != ippStsNoErr) {
            // SkipWithError only marks the run as failed and doesn't leave the loop, hence the
            // break.
            state.SkipWithError("the warp failed");
            break;
        }
        // Counts as a read of all memory, so the compiler must finish the writes to dst in each
        // iteration.
        benchmark::ClobberMemory();
    }
    setBytes(state, src);
}

void openCvWarp(benchmark::State& state, const Frame& f, const Format& fmt) {
    const cv::Mat src = randomImage(f, fmt.cvType);
    double c[2][3];
    IppiSize box;
    rotation(f, c, box);
    // The same forward matrix as the kit's. Without WARP_INVERSE_MAP, warpAffine inverts it
    // itself, so that small cost is part of each iteration.
    const cv::Mat m = (cv::Mat_<double>(2, 3) << c[0][0], c[0][1], c[0][2], c[1][0], c[1][1], c[1][2]);
    // Left empty: the first iteration allocates it, and later ones reuse it because size and type
    // stay the same.
    cv::Mat dst;
    for (auto _ : state) {
        cv::warpAffine(src, dst, m, cv::Size(box.width, box.height), cv::INTER_NEAREST, cv::BORDER_CONSTANT,
                       cv::Scalar());
        benchmark::ClobberMemory();
    }
    setBytes(state, src);
}

using Resize8 = IppStatus (*)(const Ipp8u*, Ipp32s, Ipp8u*, Ipp32s, IppiPoint, IppiSize, IppiBorderType,
                              const Ipp8u*, const IppiResizeSpec_32f*, Ipp8u*);
using Resize16 = IppStatus (*)(const Ipp16u*, Ipp32s, Ipp16u*, Ipp32s, IppiPoint, IppiSize, IppiBorderType,
                               const Ipp16u*, const IppiResizeSpec_32f*, Ipp8u*);

// Picks the resize primitive by interpolation and pixel type, for the whole destination in one
// call. Nearest is handled apart because its primitives take no border arguments. Linear and cubic
// share a signature, so a function pointer can choose between them. The spec must have been
// initialised for the same interpolation and depth.
IppStatus resize(const cv::Mat& src, cv::Mat& dst, IppiInterpolationType t, const IppiResizeSpec_32f* spec,
                 Ipp8u* buffer) {
    const IppiSize size{dst.cols, dst.rows};
    const int ss = int(src.step), ds = int(dst.step);
    if (t == ippNearest) {
        switch (src.type()) {
            case CV_8UC1:
                return ippiResizeNearest_8u_C1R(src.ptr(), ss, dst.ptr(), ds, {0, 0}, size, spec, buffer);
            case CV_8UC3:
                return ippiResizeNearest_8u_C3R(src.ptr(), ss, dst.ptr(), ds, {0, 0}, size, spec, buffer);
            default:
                return ippiResizeNearest_16u_C1R(src.ptr<Ipp16u>(), ss, dst.ptr<Ipp16u>(), ds, {0, 0}, size,
                                                 spec, buffer);
        }
    }
    // Whatever is neither nearest nor linear runs as cubic, matching the last branch of the init
    // in kitResize.
    const bool linear = t == ippLinear;
    if (src.type() == CV_16UC1) {
        const Resize16 fn = linear ? ippiResizeLinear_16u_C1R : ippiResizeCubic_16u_C1R;
        return fn(src.ptr<Ipp16u>(), ss, dst.ptr<Ipp16u>(), ds, {0, 0}, size, ippBorderRepl, nullptr, spec,
                  buffer);
    }
    const Resize8 fn = src.type() == CV_8UC1 ? (linear ? ippiResizeLinear_8u_C1R : ippiResizeCubic_8u_C1R)
                                             : (linear ? ippiResizeLinear_8u_C3R : ippiResizeCubic_8u_C3R);
    return fn(src.ptr(), ss, dst.ptr(), ds, {0, 0}, size, ippBorderRepl, nullptr, spec, buffer);
}

// The kit, OpenCV and filter runs all take their target size from here, so they produce equal
// outputs. The cast truncates, but the present frames scale exactly: 1920x1080 becomes 960x540 or
// 2880x1620.
IppiSize scaled(const Frame& f, double factor) {
    return {int(f.width * factor), int(f.height * factor)};
}

void kitResize(benchmark::State& state, const Frame& f, const Format& fmt, IppiInterpolationType t,
               double factor) {
    const cv::Mat src = randomImage(f, fmt.cvType);
    const IppiSize ss{f.width, f.height}, ds = scaled(f, factor);
    cv::Mat dst(ds.height, ds.width, fmt.cvType);
    // Chooses the 8-bit or 16-bit variant of each setup call. It must agree with the type that
    // resize() dispatches on, since both use the same spec.
    const bool is8 = CV_MAT_DEPTH(fmt.cvType) == CV_8U;
    int specSize = 0, initSize = 0, bufferSize = 0;
    (is8 ? ippiResizeGetSize_8u : ippiResizeGetSize_16u)(ss, ds, t, 0, &specSize, &initSize);
    // Only the cubic init below is handed the init block. Nearest and linear build their spec
    // without it.
    KitBuffer spec(specSize), init(initSize);
    auto* rs = reinterpret_cast<IppiResizeSpec_32f*>(spec.p);
    if (t == ippNearest) {
        (is8 ? ippiResizeNearestInit_8u : ippiResizeNearestInit_16u)(ss, ds, rs);
    } else if (t == ippLinear) {
        (is8 ? ippiResizeLinearInit_8u : ippiResizeLinearInit_16u)(ss, ds, rs);
    } else {
        (is8 ? ippiResizeCubicInit_8u : ippiResizeCubicInit_16u)(ss, ds, 1, 1, rs, init.p);
    }
    (is8 ? ippiResizeGetBufferSize_8u : ippiResizeGetBufferSize_16u)(rs, ds, Ipp32u(src.channels()),
                                                                     &bufferSize);
    // Sized from the initialised spec, the destination size and the channel count, so it can't be
    // allocated any earlier.
    KitBuffer buffer(bufferSize);
    for (auto _ : state) {
        if (resize(src, dst, t, rs, buffer.p) != ippStsNoErr) {
            state.SkipWithError("the resize failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    setBytes(state, src);
}

void openCvResize(benchmark::State& state, const Frame& f, const Format& fmt, int mode, double factor) {
    const cv::Mat src = randomImage(f, fmt.cvType);
    const IppiSize ds = scaled(f, factor);
    cv::Mat dst;
    for (auto _ : state) {
        // The two zeros leave the scale factors to be derived from the source and destination
        // sizes.
        cv::resize(src, dst, cv::Size(ds.width, ds.height), 0, 0, mode);
        benchmark::ClobberMemory();
    }
    setBytes(state, src);
}

// The random image of the format in a buffer of the driver's, for the filters.
std::unique_ptr<kz::CImageLayout2D> layoutOf(const cv::Mat& m, int format) {
    auto layout = std::make_unique<kz::CImageLayout2D>(format);
    g_host->driver->InstallBuffer(layout.get(), format, m.cols, m.rows, false, 0, 0, 0, false);
    // Copied row by row because the driver's line pitch may be larger than the pixel bytes of a
    // row, which are 5760 for RGB at 1920. The cast to size_t keeps the row offset from being
    // computed in int.
    for (int y = 0; y < m.rows; ++y) {
        std::memcpy(layout->GetBuffer()->GetAlignedPointer() + size_t(y) * layout->GetLinePitch(0), m.ptr(y),
                    m.cols * m.elemSize());
    }
    return layout;
}

// One Execute per iteration at one thread; the buffers go back as the chain hands them back.
void runFilter(benchmark::State& state, kz::CFltBase& filter, const Frame& f, const Format& fmt) {
    omp_set_num_threads(1);
    const cv::Mat src = randomImage(f, fmt.cvType);
    const auto image = layoutOf(src, fmt.pixelFormat);
    filter.SetActive(true);
    // The output format equals the input format, so the filter is asked for the same result type
    // as the kit and OpenCV runs.
    filter.SetOutputFormat(fmt.pixelFormat);
    for (auto _ : state) {
        int status = 0;
        kz::CImageLayout2D* out = filter.Execute(*g_host->driver, *g_host->request, image.get(), status);
        if (status != kz::CFltBase::statusApplied) {
            state.SkipWithError("the filter did not apply");
            break;
        }
        // The same image goes in again on the next iteration, so its buffer is locked first.
        // Releasing the output's buffer each time keeps iterations from piling up buffers.
        image->GetBuffer()->Lock();
        out->ReleaseBuffer();
    }
    setBytes(state, src);
}

// The unit must stay milliseconds, as the column heads of printTable say so. UseRealTime also
// appends "/real_time" to the name, which printTable allows for.
void registerRun(const std::string& name, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->UseRealTime()->Unit(benchmark::kMillisecond);
}

void registerAll() {
    // Each row names one interpolation in the three vocabularies: the kit's, OpenCV's and the
    // scaler filter's. A new row needs a matching branch in resize() and kitResize.
    const struct {
        const char* name;
        IppiInterpolationType kit;
        int openCv;
        int filterMode;
    } modes[] = {{"nearest", ippNearest, cv::INTER_NEAREST_EXACT, kz::CFltSoftScaler::imNearestNeighbor},
                 {"linear", ippLinear, cv::INTER_LINEAR, kz::CFltSoftScaler::imLinear},
                 {"cubic", ippCubic, cv::INTER_CUBIC, kz::CFltSoftScaler::imCubic}};
    const struct {
        const char* name;
        double factor;
    } factors[] = {{"half", 0.5}, {"1.5x", 1.5}};
    for (const Frame& f : kFrames) {
        for (const Format& fmt : kFormats) {
            // Starts and ends with a slash, so names come out as "linear-half/8uC3/<frame>/kit".
            // The three variants of a case may differ only in that last word, or printTable won't
            // match them.
            const std::string tail = std::string("/") + fmt.name + "/" + frameName(f) + "/";
            registerRun("warp30" + tail + "kit", [=](benchmark::State& s) { kitWarp(s, f, fmt); });
            registerRun("warp30" + tail + "opencv", [=](benchmark::State& s) { openCvWarp(s, f, fmt); });
            registerRun("warp30" + tail + "filter", [=](benchmark::State& s) {
                kz::CFltRotate rotate;
                rotate.angle = kAngle;
                runFilter(s, rotate, f, fmt);
            });
            for (const auto& m : modes) {
                // The lambdas below copy f, fmt, m and k. They have to, since modes and factors
                // are gone once registerAll returns and the benchmarks run later.
                for (const auto& k : factors) {
                    const std::string base = std::string(m.name) + "-" + k.name + tail;
                    registerRun(base + "kit",
                                [=](benchmark::State& s) { kitResize(s, f, fmt, m.kit, k.factor); });
                    registerRun(base + "opencv",
                                [=](benchmark::State& s) { openCvResize(s, f, fmt, m.openCv, k.factor); });
                    registerRun(base + "filter", [=](benchmark::State& s) {
                        // A fresh filter is made each time the library calls the benchmark
                        // function, so no state carries over between runs.
                        kz::CFltSoftScaler scaler;
                        const IppiSize ds = scaled(f, k.factor);
                        scaler.SetDestinationSize(ds.width, ds.height);
                        scaler.SetInterpolationMode(m.filterMode);
                        runFilter(s, scaler, f, fmt);
                    });
                }
            }
        }
    }
}

// Prints one row per kit run, with its filter and OpenCV partners found by name.
void printTable(const std::map<std::string, kz::bench::RatioReporter::Times>& times) {
    std::printf("\n%-30s %9s %10s %10s %11s %14s\n", "run", "kit ms", "filter ms", "opencv ms", "opencv/kit",
                "opencv/filter");
    for (const auto& [name, t] : times) {
        // Names end in "/kit", "/filter" or "/opencv", then the "/real_time" of UseRealTime.
        const size_t at = name.find("/kit");
        if (at == std::string::npos)
            continue;
        // The 4 is the length of "/kit". "warp30/8uC1/<frame>/kit/real_time" leaves "/real_time",
        // which is put back after "/opencv" and "/filter".
        const std::string tail = name.substr(at + 4);
        const auto ref = times.find(name.substr(0, at) + "/opencv" + tail);
        const auto filter = times.find(name.substr(0, at) + "/filter" + tail);
        // A row needs all three times, so a command-line filter that drops one variant drops the
        // whole row.
        if (ref == times.end() || filter == times.end())
            continue;
        std::printf("%-30s %9.3f %10.3f %10.3f %10.2fx %13.2fx\n", name.substr(0, at).c_str(), t.real,
                    filter->second.real, ref->second.real, ref->second.real / t.real,
                    ref->second.real / filter->second.real);
    }
}

}  // namespace

// OpenCV is held to one thread for the whole process, while runFilter sets the OpenMP count
// itself. The host is a local that outlives the benchmark runs, and g_host is cleared before it is
// destroyed.
int main(int argc, char** argv) {
    cv::setNumThreads(1);
    registerAll();
    benchmark::Initialize(&argc, argv);
    kz::bench::FilterHost host("kz-geometry-bench");
    g_host = &host;
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.times);
    benchmark::Shutdown();
    g_host = nullptr;
    return 0;
}
