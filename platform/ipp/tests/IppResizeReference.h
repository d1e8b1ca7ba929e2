// A naive double-precision resize of the test's own: the kit's definitions written out per pixel.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"

// Gives the resize tests both sides of a comparison. One function computes each output pixel
// directly in double precision, with this kernel supplying the cubic weights; another takes the
// kit through its whole call sequence for a given sample type and channel count; a third reports
// the largest difference between two images. The reference shares no resize code with the kit, so
// an error in one is not repeated in the other.
inline double cubicKernel(double t, double b, double c) {
    t = std::fabs(t);
    // With b = c = 1 the weight is 2/3 at distance 0 and 1/6 at distance 1, where both branches
    // meet. A sample exactly on a source pixel is therefore still mixed with its neighbours, and a
    // cubic resize to the same size smooths the image.
    if (t < 1) return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6;
    if (t < 2) return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t + (8 * b + 24 * c)) / 6;
    return 0;
}

// interp: 1 nearest, 2 linear, 6 cubic (B = C = 1). Samples outside replicate the edge.
template <class T>
TestImage<T> referenceResize(const TestImage<T>& src, int dw, int dh, int interp) {
    TestImage<T> out(dw, dh, src.channels);
    const int sw = src.width, sh = src.height;
    auto at = [&](int x, int y, int c) {
        // Clamping each coordinate replicates the edge, so the linear and cubic sums can ask for
        // neighbours outside the image.
        return double(src.at(std::clamp(x, 0, sw - 1), std::clamp(y, 0, sh - 1), c));
    };
    for (int y = 0; y < dh; ++y) {
        for (int x = 0; x < dw; ++x) {
            for (int c = 0; c < src.channels; ++c) {
                if (interp == 1) {
                    // Whole-number arithmetic keeps the choice exact, and the 64-bit product
                    // cannot overflow for image sizes. The last x gives (2 * dw - 1) * sw / (2 *
                    // dw), which is below sw, so no clamp is needed: from 131 to 65, x = 64 gives
                    // 16899 / 130 = 129.
                    const int sx = static_cast<int>((2LL * x + 1) * sw / (2LL * dw));
                    const int sy = static_cast<int>((2LL * y + 1) * sh / (2LL * dh));
                    out.at(x, y, c) = src.at(sx, sy, c);
                    continue;
                }
                const double fx = (x + 0.5) * sw / dw - 0.5, fy = (y + 0.5) * sh / dh - 0.5;
                // floor, not a plain cast, because positions near the start are negative. From 131
                // to 320, x = 0 gives -0.295, so ix is -1 and ax is 0.705; a cast would give ix =
                // 0 and a negative weight.
                const int ix = static_cast<int>(std::floor(fx)), iy = static_cast<int>(std::floor(fy));
                const double ax = fx - ix, ay = fy - iy;
                double v = 0;
                if (interp == 2) {
                    v = (1 - ay) * ((1 - ax) * at(ix, iy, c) + ax * at(ix + 1, iy, c)) +
                        ay * ((1 - ax) * at(ix, iy + 1, c) + ax * at(ix + 1, iy + 1, c));
                } else {
                    for (int j = -1; j <= 2; ++j) {
                        for (int i = -1; i <= 2; ++i) {
                            v += cubicKernel(ax - i, 1, 1) * cubicKernel(ay - j, 1, 1) * at(ix + i, iy + j, c);
                        }
                    }
                }
                const double hi = std::numeric_limits<T>::max();
                // The cubic kernel is negative between some distances of 1 and 2, so v can leave
                // the range of T. Clamping comes before the cast, which could not represent such a
                // value.
                out.at(x, y, c) = static_cast<T>(std::clamp(std::nearbyint(v), 0.0, hi));
            }
        }
    }
    return out;
}

template <class T>
int maxDifference(const TestImage<T>& a, const TestImage<T>& b) {
    int worst = 0;
    for (int y = 0; y < a.height; ++y) {
        // The size and channels of a set the loops, so b must have the same ones. Padding is not
        // compared, and the samples are widened to int so that the difference cannot wrap.
        for (int x = 0; x < a.width * a.channels; ++x) worst = std::max(worst, std::abs(int(a.row(y)[x]) - int(b.row(y)[x])));
    }
    return worst;
}

// The resize sequence of the scaler: size query, the kit's allocator, init, buffer size, resize.
template <class T, int N>
IppStatus kitResize(const T* src, int srcStep, IppiSize ss, TestImage<T>& dst, IppiInterpolationType interp) {
    const bool is8 = sizeof(T) == 1;
    int specSize, initSize, bufSize;
    IppStatus s = is8 ? ippiResizeGetSize_8u(ss, dst.size(), interp, 0, &specSize, &initSize)
                      : ippiResizeGetSize_16u(ss, dst.size(), interp, 0, &specSize, &initSize);
    // Any status other than zero ends the sequence and goes back to the caller unchanged.
    if (s) return s;
    // Both buffers free themselves on every return path. rs points into spec, so spec has to live
    // until the resize returns; init is used by the cubic init alone.
    IppBuffer spec(ippsMalloc_8u(specSize)), init(ippsMalloc_8u(initSize));
    auto* rs = reinterpret_cast<IppiResizeSpec_32f*>(spec.get());
    if (interp == ippNearest) {
        s = is8 ? ippiResizeNearestInit_8u(ss, dst.size(), rs) : ippiResizeNearestInit_16u(ss, dst.size(), rs);
    } else if (interp == ippLinear) {
        s = is8 ? ippiResizeLinearInit_8u(ss, dst.size(), rs) : ippiResizeLinearInit_16u(ss, dst.size(), rs);
    } else {
        // The two ones are B and C, the same values the reference gives its kernel; they have to
        // be changed together.
        s = is8 ? ippiResizeCubicInit_8u(ss, dst.size(), 1, 1, rs, init.get())
                : ippiResizeCubicInit_16u(ss, dst.size(), 1, 1, rs, init.get());
    }
    if (s) return s;
    s = is8 ? ippiResizeGetBufferSize_8u(rs, dst.size(), N, &bufSize) : ippiResizeGetBufferSize_16u(rs, dst.size(), N, &bufSize);
    if (s) return s;
    IppBuffer buf(ippsMalloc_8u(bufSize));
    T* d = dst.ptr();
    const int dt = dst.step();
    // The pixel calls take typed pointers, so the choice has to be made at compile time; with a
    // plain if, the branches for the other sample type would not compile. N must equal the channel
    // count of src and dst, which nothing here checks.
    if constexpr (std::is_same_v<T, Ipp8u> && N == 1) {
        if (interp == ippNearest) return ippiResizeNearest_8u_C1R(src, srcStep, d, dt, {0, 0}, dst.size(), rs, buf.get());
        if (interp == ippLinear) return ippiResizeLinear_8u_C1R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
        return ippiResizeCubic_8u_C1R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
    } else if constexpr (std::is_same_v<T, Ipp8u> && N == 3) {
        if (interp == ippNearest) return ippiResizeNearest_8u_C3R(src, srcStep, d, dt, {0, 0}, dst.size(), rs, buf.get());
        if (interp == ippLinear) return ippiResizeLinear_8u_C3R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
        return ippiResizeCubic_8u_C3R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
    } else if constexpr (std::is_same_v<T, Ipp8u> && N == 4) {
        if (interp == ippNearest) return ippiResizeNearest_8u_C4R(src, srcStep, d, dt, {0, 0}, dst.size(), rs, buf.get());
        if (interp == ippLinear) return ippiResizeLinear_8u_C4R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
        return ippiResizeCubic_8u_C4R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
    } else if constexpr (N == 1) {
        if (interp == ippNearest) return ippiResizeNearest_16u_C1R(src, srcStep, d, dt, {0, 0}, dst.size(), rs, buf.get());
        if (interp == ippLinear) return ippiResizeLinear_16u_C1R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
        return ippiResizeCubic_16u_C1R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
    } else {
        // Takes what the branches above leave over, so it is right for Ipp16u with N == 3 only.
        if (interp == ippNearest) return ippiResizeNearest_16u_C3R(src, srcStep, d, dt, {0, 0}, dst.size(), rs, buf.get());
        if (interp == ippLinear) return ippiResizeLinear_16u_C3R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
        return ippiResizeCubic_16u_C3R(src, srcStep, d, dt, {0, 0}, dst.size(), ippBorderRepl, nullptr, rs, buf.get());
    }
}
