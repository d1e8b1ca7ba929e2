// The imaging kit next to OpenCV and next to a memcpy of the same bytes, in one run, with the ratios
// printed at the end: memcpy time / kit time (the kit's share of memcpy's throughput) and OpenCV time /
// kit time (above 1: the kit is faster).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "bench/KitPaths.h"
#include "platform/ipp/ipp.h"

namespace {

// Registers one benchmark per kit primitive, frame size and thread count, with an OpenCV partner
// for nearly all of them and a memcpy partner for some, then runs them and prints time ratios. The
// benchmark name, family/variant/size/threads, is the only link between partners: printRatios
// takes a kit name apart and looks up the others by the rebuilt name. The bodies run long after
// registration, so they capture their parameters by value and build images, specs and buffers
// themselves before the timed loop.
struct Frame {
    int width, height;
};
const Frame kFrames[] = {{1920, 1080}, {4096, 3072}};

// The result becomes part of benchmark names, and goalOf searches for the text "4096x3072", so the
// format must stay the same in both places.
std::string frameName(const Frame& f) { return std::to_string(f.width) + "x" + std::to_string(f.height); }

// A fixed seed gives the kit and the OpenCV body of a pair the same pixels. The upper bound of a
// uniform fill is exclusive, so 256 and 65536 cover the full range of 8 and 16 bits.
cv::Mat randomMat(const Frame& f, int type, int seed) {
    cv::Mat m(f.height, f.width, type);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return m;
}

// Rows of an image split among the threads, as the filters' row blocks split them.
void forRowBlocks(int threads, int height, const std::function<void(int y0, int rows)>& fn) {
    // One thread calls fn directly, which keeps the cost of an OpenMP region out of the
    // single-thread figures.
    if (threads == 1) {
        fn(0, height);
        return;
    }
#pragma omp parallel for schedule(static) num_threads(threads)
    for (int t = 0; t < threads; ++t) {
        // Each block starts where the previous one ends and the last ends at height, so no row is
        // lost or done twice. With 1080 rows and 7 threads the first blocks are 0 to 154 and 154
        // to 308.
        const int y0 = height * t / threads, y1 = height * (t + 1) / threads;
        // With more threads than rows some blocks are empty: 3 rows on 4 threads give block 0 the
        // range 0 to 0, which is not passed on.
        if (y1 > y0) fn(y0, y1 - y0);
    }
}

// Counts one whole image per iteration. The callers pass the source image, so warp and resize
// throughput refers to input bytes whatever the output size.
void setBytes(benchmark::State& state, const cv::Mat& m) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(m.total() * m.elemSize()));
}

void registerMemcpy(const std::string& family, const Frame& f, int type, int threads) {
    benchmark::RegisterBenchmark((family + "/memcpy/" + frameName(f) + "/t" + std::to_string(threads)).c_str(),
                                 [=](benchmark::State& state) {
                                     const cv::Mat src = randomMat(f, type, 1);
                                     // Filling dst writes to its memory before timing starts, so
                                     // the loop does not pay for the first touch of its pages.
                                     cv::Mat dst(src.size(), type, cv::Scalar::all(0));
                                     const std::size_t row = src.cols * src.elemSize();
                                     for (auto _ : state) {
                                         forRowBlocks(threads, src.rows, [&](int y0, int rows) {
                                             // One memcpy covers all rows of a block. This relies
                                             // on both matrices being continuous, which holds for
                                             // those cv::Mat allocates itself; a view with padded
                                             // rows would need a copy per row.
                                             std::memcpy(dst.ptr(y0), src.ptr(y0), row * rows);
                                         });
                                         benchmark::DoNotOptimize(dst.data);
                                     }
                                     setBytes(state, src);
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}

// Wall-clock time is what makes runs with several threads comparable, since the CPU time of the
// calling thread would leave out the work of the others. It also adds a suffix to the name, the
// same one for all variants, so partners still match.
void registerPair(const std::string& name, std::function<void(benchmark::State&)> fn) {
    benchmark::RegisterBenchmark(name.c_str(), std::move(fn))->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// ---- LUT, mirror, colour twist, at one thread and all threads ----

void registerFirstHalf() {
    const int all = omp_get_num_procs();
    for (const Frame& f : kFrames) {
        for (int threads : {1, all}) {
            const std::string tail = "/" + frameName(f) + "/t" + std::to_string(threads);

            registerMemcpy("lut8u", f, CV_8UC1, threads);
            registerPair("lut8u/kit" + tail, [=](benchmark::State& state) {
                cv::Mat img = randomMat(f, CV_8UC1, 2);
                std::vector<Ipp32s> levels(257), values(257);
                // 257 levels bound 256 intervals of one value each; level 256 only closes the
                // interval of 255. Value 100 maps to 7705 % 256 = 25, and the OpenCV table uses
                // the same formula. As 77 is odd the map is a permutation, so applying it in place
                // again and again never collapses the image to fewer grey values.
                for (int v = 0; v <= 256; ++v) levels[v] = v, values[v] = (v * 77 + 5) % 256;
                const int n = 257;
                int size = 0;
                ippiLUT_GetSize(ippNearest, ipp8u, ippC1, {f.width, f.height}, &n, &size);
                IppBuffer spec(ippsMalloc_8u(size));
                // lut is only a typed view of the bytes spec holds, so spec has to outlive each
                // use of it.
                auto* lut = reinterpret_cast<IppiLUT_Spec*>(spec.get());
                // The init call takes one pointer per channel, hence the arrays of a single
                // element.
                const Ipp32s* v[1] = {values.data()};
                const Ipp32s* l[1] = {levels.data()};
                ippiLUT_Init_8u(ippNearest, ippC1, {f.width, f.height}, v, l, &n, lut);
                for (auto _ : state) {
                    forRowBlocks(threads, img.rows, [&](int y0, int rows) {
                        // All blocks share one spec, initialised for the full frame, while each
                        // call passes the height of its own block.
                        ippiLUT_8u_C1IR(img.ptr(y0), static_cast<int>(img.step), {img.cols, rows}, lut);
                    });
                }
                setBytes(state, img);
            });
            registerPair("lut8u/opencv" + tail, [=](benchmark::State& state) {
                // The thread count is global to OpenCV, so each OpenCV body sets it again;
                // otherwise it would inherit the setting of whichever benchmark ran before.
                cv::setNumThreads(threads);
                const cv::Mat img = randomMat(f, CV_8UC1, 2);
                cv::Mat table(1, 256, CV_8UC1), out;
                for (int v = 0; v < 256; ++v) table.at<Ipp8u>(v) = static_cast<Ipp8u>((v * 77 + 5) % 256);
                // This call also allocates out. Later calls find it with the right size and type
                // and reuse it, so the loop times no allocation.
                cv::LUT(img, table, out);  // warm-up
                for (auto _ : state) cv::LUT(img, table, out);
                setBytes(state, img);
            });

            // The two libraries name flips differently: mirroring about the vertical axis swaps
            // left and right, which is flip code 1, and about the horizontal axis swaps top and
            // bottom, which is code 0.
            for (auto [axis, code, label] : {std::tuple{ippAxsVertical, 1, "mirrorLR8u"},
                                             std::tuple{ippAxsHorizontal, 0, "mirrorTD8u"}}) {
                // A top-down flip exchanges rows across the image: one call, so one thread only.
                if (axis == ippAxsHorizontal && threads > 1) continue;
                registerMemcpy(label, f, CV_8UC1, threads);
                registerPair(std::string(label) + "/kit" + tail, [=](benchmark::State& state) {
                    cv::Mat img = randomMat(f, CV_8UC1, 3);
                    for (auto _ : state) {
                        // A left-right mirror stays within each row, so blocks are independent.
                        // The top-down case gets here with one thread only, where the single block
                        // is the whole image.
                        forRowBlocks(threads, img.rows, [&](int y0, int rows) {
                            ippiMirror_8u_C1IR(img.ptr(y0), static_cast<int>(img.step), {img.cols, rows}, axis);
                        });
                    }
                    setBytes(state, img);
                });
                registerPair(std::string(label) + "/opencv" + tail, [=](benchmark::State& state) {
                    cv::setNumThreads(threads);
                    const cv::Mat img = randomMat(f, CV_8UC1, 3);
                    cv::Mat out;
                    cv::flip(img, out, code);  // warm-up
                for (auto _ : state) cv::flip(img, out, code);
                    setBytes(state, img);
                });
            }

            registerMemcpy("twist8uC3", f, CV_8UC3, threads);
            // Each row yields one output channel from three input channels plus the offset in the
            // last column. An input of (100, 50, 20) gives 90 + 10 - 2 + 3.5 = 101.5 for the first
            // channel.
            const float m[3][4] = {{0.9f, 0.2f, -0.1f, 3.5f}, {-0.3f, 1.1f, 0.25f, -7.0f}, {0.05f, -0.15f, 1.3f, 11.0f}};
            registerPair("twist8uC3/kit" + tail, [=](benchmark::State& state) {
                cv::Mat img = randomMat(f, CV_8UC3, 4);
                for (auto _ : state) {
                    forRowBlocks(threads, img.rows, [&](int y0, int rows) {
                        ippiColorTwist32f_8u_C3IR(img.ptr(y0), static_cast<int>(img.step), {img.cols, rows}, m);
                    });
                }
                setBytes(state, img);
            });
            registerPair("twist8uC3/opencv" + tail, [=](benchmark::State& state) {
                cv::setNumThreads(threads);
                const cv::Mat img = randomMat(f, CV_8UC3, 4);
                // cv::transform treats the fourth column of a 3x4 matrix as an offset as well, so
                // the same twelve numbers describe the same operation.
                const cv::Matx34f mcv(m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0],
                                      m[2][1], m[2][2], m[2][3]);
                cv::Mat out;
                cv::transform(img, out, mcv);  // warm-up
                for (auto _ : state) cv::transform(img, out, mcv);
                setBytes(state, img);
            });
        }
    }
}

// ---- warp and resize, one thread ----

template <class T>
void kitResize(const cv::Mat& src, cv::Mat& dst, IppiInterpolationType interp, IppiResizeSpec_32f* spec, Ipp8u* buf) {
    // Steps are in bytes for both depths, even where the pixel pointers are Ipp16u.
    const int ss = static_cast<int>(src.step), ds = static_cast<int>(dst.step);
    const IppiSize d{dst.cols, dst.rows};
    // The depth is settled at compile time, the interpolation at run time. interp must be the one
    // spec was initialised for; a value other than the three handled here does nothing.
    if constexpr (sizeof(T) == 1) {
        if (interp == ippNearest) ippiResizeNearest_8u_C1R(src.ptr(), ss, dst.ptr(), ds, {0, 0}, d, spec, buf);
        if (interp == ippLinear) ippiResizeLinear_8u_C1R(src.ptr(), ss, dst.ptr(), ds, {0, 0}, d, ippBorderRepl, nullptr, spec, buf);
        if (interp == ippCubic) ippiResizeCubic_8u_C1R(src.ptr(), ss, dst.ptr(), ds, {0, 0}, d, ippBorderRepl, nullptr, spec, buf);
    } else {
        const auto* s = src.ptr<Ipp16u>();
        auto* o = dst.ptr<Ipp16u>();
        if (interp == ippNearest) ippiResizeNearest_16u_C1R(s, ss, o, ds, {0, 0}, d, spec, buf);
        if (interp == ippLinear) ippiResizeLinear_16u_C1R(s, ss, o, ds, {0, 0}, d, ippBorderRepl, nullptr, spec, buf);
        if (interp == ippCubic) ippiResizeCubic_16u_C1R(s, ss, o, ds, {0, 0}, d, ippBorderRepl, nullptr, spec, buf);
    }
}

void registerGeometry() {
    for (const Frame& f : kFrames) {
        for (int type : {CV_8UC1, CV_16UC1}) {
            const std::string depth = type == CV_8UC1 ? "8u" : "16u";
            const std::string tail = "/" + frameName(f) + "/t1";
            // Warp at 30 degrees into the bounding size.
            double xs, ys, m[2][3], b[2][2];
            // This geometry is computed at registration, once per size and depth, and captured by
            // value, so the kit and the OpenCV body warp with the same matrix into the same output
            // size.
            ippiGetRotateShift(f.width / 2, f.height / 2, 30, &xs, &ys);
            ippiGetRotateTransform(30, xs, ys, m);
            ippiGetAffineBound({0, 0, f.width, f.height}, b, m);
            // The difference of the bounds is a distance between pixel positions, so one is added
            // to get a count. Bounds of -220.5 and 1980.0 span 2200.5, cut to 2200, and give a
            // width of 2201.
            const int dw = std::abs(static_cast<int>(b[1][0] - b[0][0])) + 1;
            const int dh = std::abs(static_cast<int>(b[1][1] - b[0][1])) + 1;
            // Rebuilds the rotation with the shift reduced by the top-left bound, which moves the
            // rotated image to start at (0, 0). The bounds have to be taken from the first matrix
            // before it is overwritten here.
            ippiGetRotateTransform(30, xs - b[0][0], ys - b[0][1], m);
            // Holds the matrix row by row. The kit body views it as rows of three, the OpenCV body
            // reads the six values one by one.
            std::vector<double> coeffs(&m[0][0], &m[0][0] + 6);
            registerPair("warp30_" + depth + "/kit" + tail, [=](benchmark::State& state) {
                const cv::Mat src = randomMat(f, type, 5);
                cv::Mat dst(dh, dw, type, cv::Scalar(0));
                const double (*mm)[3] = reinterpret_cast<const double (*)[3]>(coeffs.data());
                const IppDataType dt = type == CV_8UC1 ? ipp8u : ipp16u;
                int specSize, initSize, bufSize;
                // The order is fixed: the sizes come first, then the spec is allocated and
                // initialised, and only the initialised spec can tell the size of the work buffer.
                ippiWarpAffineGetSize({f.width, f.height}, {dw, dh}, dt, mm, ippNearest, ippWarpForward, ippBorderConst, &specSize, &initSize);
                IppBuffer spec(ippsMalloc_8u(specSize));
                auto* ws = reinterpret_cast<IppiWarpSpec*>(spec.get());
                ippiWarpAffineNearestInit({f.width, f.height}, {dw, dh}, dt, mm, ippWarpForward, 1, ippBorderConst, nullptr, 0, ws);
                ippiWarpGetBufferSize(ws, {dw, dh}, &bufSize);
                IppBuffer buf(ippsMalloc_8u(bufSize));
                for (auto _ : state) {
                    if (type == CV_8UC1) {
                        ippiWarpAffineNearest_8u_C1R(src.ptr(), static_cast<int>(src.step), dst.ptr(), static_cast<int>(dst.step), {0, 0}, {dw, dh}, ws, buf.get());
                    } else {
                        ippiWarpAffineNearest_16u_C1R(src.ptr<Ipp16u>(), static_cast<int>(src.step), dst.ptr<Ipp16u>(), static_cast<int>(dst.step), {0, 0}, {dw, dh}, ws, buf.get());
                    }
                }
                setBytes(state, src);
            });
            registerPair("warp30_" + depth + "/opencv" + tail, [=](benchmark::State& state) {
                cv::setNumThreads(1);
                const cv::Mat src = randomMat(f, type, 5);
                const cv::Mat M = (cv::Mat_<double>(2, 3) << coeffs[0], coeffs[1], coeffs[2], coeffs[3], coeffs[4], coeffs[5]);
                cv::Mat dst;
                // Without WARP_INVERSE_MAP, OpenCV takes M as the map from source to destination,
                // which matches ippWarpForward on the kit's side.
                cv::warpAffine(src, dst, M, cv::Size(dw, dh), cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);  // warm-up
                for (auto _ : state) cv::warpAffine(src, dst, M, cv::Size(dw, dh), cv::INTER_NEAREST, cv::BORDER_CONSTANT, 0);
                setBytes(state, src);
            });

            for (auto [interp, cvInterp, iname] : {std::tuple{ippNearest, cv::INTER_NEAREST, "nearest"},
                                                   std::tuple{ippLinear, cv::INTER_LINEAR, "linear"},
                                                   std::tuple{ippCubic, cv::INTER_CUBIC, "cubic"}}) {
                for (auto [scale, sname] : {std::pair{0.5, "half"}, std::pair{1.5, "x1.5"}}) {
                    // For 1920x1080, "half" gives 960x540 and "x1.5" gives 2880x1620.
                    const int rw = static_cast<int>(f.width * scale), rh = static_cast<int>(f.height * scale);
                    const std::string base = std::string("resize_") + iname + "_" + sname + "_" + depth;
                    registerPair(base + "/kit" + tail, [=](benchmark::State& state) {
                        const cv::Mat src = randomMat(f, type, 6);
                        cv::Mat dst(rh, rw, type, cv::Scalar::all(0));
                        int specSize, initSize, bufSize;
                        const IppiSize ss{f.width, f.height}, ds{rw, rh};
                        const bool is8 = type == CV_8UC1;
                        (is8 ? ippiResizeGetSize_8u : ippiResizeGetSize_16u)(ss, ds, interp, 0, &specSize, &initSize);
                        // Both buffers are allocated for each interpolation, but only the cubic
                        // init below is given the second one.
                        IppBuffer spec(ippsMalloc_8u(specSize)), init(ippsMalloc_8u(initSize));
                        auto* rs = reinterpret_cast<IppiResizeSpec_32f*>(spec.get());
                        // The init has to match the interpolation that kitResize will later select
                        // from the same interp value.
                        if (interp == ippNearest) (is8 ? ippiResizeNearestInit_8u : ippiResizeNearestInit_16u)(ss, ds, rs);
                        if (interp == ippLinear) (is8 ? ippiResizeLinearInit_8u : ippiResizeLinearInit_16u)(ss, ds, rs);
                        if (interp == ippCubic) (is8 ? ippiResizeCubicInit_8u : ippiResizeCubicInit_16u)(ss, ds, 1, 1, rs, init.get());
                        (is8 ? ippiResizeGetBufferSize_8u : ippiResizeGetBufferSize_16u)(rs, ds, 1, &bufSize);
                        IppBuffer buf(ippsMalloc_8u(bufSize));
                        for (auto _ : state) {
                            if (is8) {
                                kitResize<Ipp8u>(src, dst, interp, rs, buf.get());
                            } else {
                                kitResize<Ipp16u>(src, dst, interp, rs, buf.get());
                            }
                        }
                        setBytes(state, src);
                    });
                    registerPair(base + "/opencv" + tail, [=](benchmark::State& state) {
                        cv::setNumThreads(1);
                        const cv::Mat src = randomMat(f, type, 6);
                        cv::Mat dst;
                        // With an explicit output size, the zero scale factors tell OpenCV to
                        // derive them from the two sizes.
                        cv::resize(src, dst, cv::Size(rw, rh), 0, 0, cvInterp);  // warm-up
                for (auto _ : state) cv::resize(src, dst, cv::Size(rw, rh), 0, 0, cvInterp);
                        setBytes(state, src);
                    });
                }
            }
        }
    }
}

// ---- sharpen and AHD, one thread ----

void registerSharpenAndAhd() {
    // Eight neighbours at -1/8 and a centre of 2 add up to 1, so flat areas keep their value. A
    // pixel of 100 among neighbours of 80 becomes 200 - 80 = 120.
    cv::Mat kernel(3, 3, CV_32F, cv::Scalar(-1.0f / 8));
    kernel.at<float>(1, 1) = 2.0f;
    for (const Frame& f : kFrames) {
        const std::string tail = "/" + frameName(f) + "/t1";
        for (int type : {CV_8UC1, CV_8UC4}) {
            const std::string base = type == CV_8UC1 ? "sharpenMono8" : "sharpenRGBx";
            registerPair(base + "/kit" + tail, [=](benchmark::State& state) {
                const cv::Mat src = randomMat(f, type, 7);
                cv::Mat dst(src.size(), type, cv::Scalar::all(0));
                const int ch = CV_MAT_CN(type);
                int size = 0;
                ippiFilterSharpenBorderGetBufferSize({f.width, f.height}, ippMskSize3x3, ipp8u, ipp8u, ch, &size);
                IppBuffer buf(ippsMalloc_8u(size));
                for (auto _ : state) {
                    if (ch == 1) {
                        ippiFilterSharpenBorder_8u_C1R(src.ptr(), static_cast<int>(src.step), dst.ptr(), static_cast<int>(dst.step), {f.width, f.height}, ippMskSize3x3, ippBorderRepl, 0, buf.get());
                    } else {
                        // In IPP's naming AC4 means four channels with the alpha channel left
                        // unprocessed, whereas filter2D filters all four.
                        ippiFilterSharpenBorder_8u_AC4R(src.ptr(), static_cast<int>(src.step), dst.ptr(), static_cast<int>(dst.step), {f.width, f.height}, ippMskSize3x3, ippBorderRepl, nullptr, buf.get());
                    }
                }
                setBytes(state, src);
            });
            // The captured kernel shares its coefficients with the local one; cv::Mat's reference
            // count keeps them alive after the registering function has returned.
            registerPair(base + "/opencv" + tail, [=](benchmark::State& state) {
                cv::setNumThreads(1);
                const cv::Mat src = randomMat(f, type, 7);
                cv::Mat dst;
                // Depth -1 keeps the source depth and anchor (-1, -1) is the kernel's centre.
                // Replicated borders match ippBorderRepl in the kit call.
                cv::filter2D(src, dst, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);  // warm-up
                for (auto _ : state) cv::filter2D(src, dst, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
                setBytes(state, src);
            });
        }
        registerPair("ahd8u/kit" + tail, [=](benchmark::State& state) {
            const cv::Mat raw = randomMat(f, CV_8UC1, 8);
            // The scratch image has 30 rows of the frame width plus 6 pixels, 1926 for a width of
            // 1920, in the same depth as the raw image. It is allocated once, outside the loop.
            cv::Mat out(raw.size(), CV_8UC3, cv::Scalar::all(0)), work(30, f.width + 6, CV_8UC1, cv::Scalar(0));
            for (auto _ : state) {
                ippiDemosaicAHD_8u_C1C3R(raw.ptr(), {0, 0, f.width, f.height}, {f.width, f.height}, static_cast<int>(raw.step), out.ptr(), static_cast<int>(out.step), ippiBayerRGGB, work.ptr(), static_cast<int>(work.step));
            }
            setBytes(state, raw);
        });
        registerPair("ahd8u/opencv" + tail, [=](benchmark::State& state) {
            cv::setNumThreads(1);
            const cv::Mat raw = randomMat(f, CV_8UC1, 8);
            cv::Mat out;
            // OpenCV names Bayer patterns by a different corner, so its BG is the RGGB layout
            // given to the kit. VNG is another algorithm than AHD, so this ratio compares two
            // methods, not two versions of one.
            cv::demosaicing(raw, out, cv::COLOR_BayerBG2RGB_VNG);  // warm-up
                for (auto _ : state) cv::demosaicing(raw, out, cv::COLOR_BayerBG2RGB_VNG);
            setBytes(state, raw);
        });
        // No memcpy or OpenCV partner is registered for this family, so its ratio columns show a
        // dash.
        registerPair("ahd16u/kit" + tail, [=](benchmark::State& state) {
            const cv::Mat raw = randomMat(f, CV_16UC1, 9);
            cv::Mat out(raw.size(), CV_16UC3, cv::Scalar::all(0)), work(30, f.width + 6, CV_16UC1, cv::Scalar(0));
            for (auto _ : state) {
                ippiDemosaicAHD_16u_C1C3R(raw.ptr<Ipp16u>(), {0, 0, f.width, f.height}, {f.width, f.height}, static_cast<int>(raw.step), out.ptr<Ipp16u>(), static_cast<int>(out.step), ippiBayerRGGB, work.ptr<Ipp16u>(), static_cast<int>(work.step));
            }
            setBytes(state, raw);
        });
    }
}

using kz::bench::RatioReporter;

// The colour twist's goals at one thread: at least 0.4x memcpy at 1920x1080 (memcpy from the cache), 0.6x at
// 4096x3072, and 1.3x cv::transform at both sizes.
std::string goalOf(const std::string& family, const std::string& rest, int column) {
    if (family != "twist8uC3" || rest.find("/t1") == std::string::npos) return "-";
    // Column 1 is the OpenCV goal and column 0 the memcpy goal, in the order printRatios asks for
    // them.
    if (column == 1) return ">=1.30x";
    return rest.find("4096x3072") != std::string::npos ? ">=0.60x" : ">=0.40x";
}

// Ratios by real time; for one thread also by CPU time, which time taken by other processes does not inflate.
void printRatios(const std::map<std::string, RatioReporter::Times>& times) {
    std::printf("\n%-40s %11s %11s %15s %15s %11s %11s\n", "kit primitive", "memcpy/kit", "opencv/kit",
                "memcpy/kit cpu", "opencv/kit cpu", "memcpy goal", "opencv goal");
    for (const auto& [name, kit] : times) {
        const auto slash = name.find("/kit/");
        if (slash == std::string::npos) continue;
        // For a name starting "lut8u/kit/1920x1080/t1", slash is 5, family is "lut8u" and rest
        // starts at 9 with "/1920x1080/t1". The leading slash stays in rest, so inserting
        // "/memcpy" or "/opencv" between the two rebuilds a partner's name.
        const std::string family = name.substr(0, slash), rest = name.substr(slash + 4);
        const bool oneThread = rest.find("/t1") != std::string::npos;
        // Slots 0 and 1 hold the real-time ratios against memcpy and OpenCV, slots 2 and 3 the
        // CPU-time ratios in the same order. A slot that is not filled keeps its dash.
        char text[4][32] = {"-", "-", "-", "-"};
        const std::string others[2] = {family + "/memcpy" + rest, family + "/opencv" + rest};
        for (int i = 0; i < 2; ++i) {
            const auto other = times.find(others[i]);
            // A partner is missing when a filter left it out or when the family has none, as with
            // memcpy for warp, resize and sharpen.
            if (other == times.end()) continue;
            // The kit's time is the divisor, so larger is better for the kit: 100 us for memcpy
            // and 250 us for the kit print as 0.40x.
            std::snprintf(text[i], sizeof text[i], "%.2fx", other->second.real / kit.real);
            if (oneThread) std::snprintf(text[2 + i], sizeof text[2 + i], "%.2fx", other->second.cpu / kit.cpu);
        }
        std::printf("%-40s %11s %11s %15s %15s %11s %11s\n", name.c_str(), text[0], text[1], text[2], text[3],
                    goalOf(family, rest, 0).c_str(), goalOf(family, rest, 1).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    kz::bench::takeAvx2OnlyFlag(argc, argv);
    // Registration has to be complete before the run below, which picks from the registered
    // benchmarks. registerGeometry already calls kit functions at this point, not only in its
    // benchmark bodies.
    registerFirstHalf();
    registerGeometry();
    registerSharpenAndAhd();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printRatios(reporter.times);
    benchmark::Shutdown();
    // The goals are only printed beside the ratios; missing one does not change the exit status.
    return 0;
}
