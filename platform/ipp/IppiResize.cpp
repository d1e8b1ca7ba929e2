/*
 * Resizes interleaved 8- and 16-bit images with nearest, linear or cubic sampling, and packed YUV
 * 4:2:2 images with nearest or linear. A caller asks for the spec size, initialises the spec, asks
 * for the work buffer size and then resizes, in that order, because the later steps read what the
 * init stored. Init precomputes the source indices and weights of both axes into the caller's
 * memory behind a header. A resize checks that spec and then copies pixels (nearest), averages 2 x
 * 2 blocks (exact linear halving), or runs a horizontal pass into float work rows followed by a
 * vertical pass into the destination. AVX2 kernels may finish a prefix of a row, and the scalar
 * loops carry on from the count they return.
 */
#include <cmath>
#include <cstring>

#include "platform/ipp/IppInternal.h"
#include "platform/ipp/IppResizeKernels.h"
#include "platform/ipp/ippiGeometry.h"

using namespace ipp_internal;

// A header, then per destination column and row the source indices and weights of its taps.
struct IppiResizeSpec_32f {
    // Written by the init and compared by the later calls, which answer ippStsContextMatchErr on a
    // mismatch, so that a YUV spec or uninitialised memory is not read as tables.
    Ipp32u magic;
    // Ties the spec to the sample type of its init function. The tables do not depend on it, but
    // an 8u spec is still refused by the 16u functions.
    IppDataType dataType;
    IppiSize srcSize;
    // The full destination size. Table offsets and work row lengths derive from it, even when a
    // call resizes just a region.
    IppiSize dstSize;
    IppiInterpolationType interpolation;
    // Entries per destination position in both axes, from tapsOf. Together with dstSize it locates
    // the tables, so no pointers are stored and the spec does not depend on its address.
    int taps;
};

// The same for the YUV 4:2:2 resize: luma columns over the pairs, chroma columns, rows.
struct IppiResizeYUV422Spec {
    Ipp32u magic;
    IppiSize srcSize;
    // May be odd in width. The tables then cover width / 2 whole pairs and the last pixel is
    // filled in separately by yuvResize.
    IppiSize dstSize;
    IppiInterpolationType interpolation;
    int taps;
};

namespace {

constexpr Ipp32u kResizeMagic = 0x5253495A;  // "RSIZ"
constexpr Ipp32u kYuvMagic = 0x52595556;     // "RYUV"
// Distance from the start of a spec to its first table. It must be at least the size of either
// spec struct and keep the int and float tables aligned.
constexpr std::size_t kHeader = 64;
constexpr int kInitBufSize = 64;

// Anything that is neither nearest nor linear gets the 4 taps of cubic, so callers validate the
// interpolation first or pass a fixed one.
int tapsOf(IppiInterpolationType t) {
    return t == ippNearest ? 1 : (t == ippLinear ? 2 : 4);
}
bool validInterpolation(IppiInterpolationType t) {
    return t == ippNearest || t == ippLinear || t == ippCubic;
}

// Widening count before the multiplication keeps the product out of int arithmetic. For 100
// columns of linear, 100 * 2 * (4 + 4) = 1600 bytes.
std::size_t axisBytes(int count, int taps) {
    return static_cast<std::size_t>(count) * taps * (sizeof(int) + sizeof(float));
}

// Index and weight tables of one axis, laid out after the header.
struct Axis {
    // Source positions in pixels, or pairs for YUV chroma, not in samples. The taps of position x
    // start at x * taps, and w is laid out the same way.
    int* idx;
    float* w;
    int taps;
};

// The one place that knows the table layout: count * taps ints, then as many floats. Init and
// resize both come through here, so they agree as long as they pass the same count, taps and
// offset.
Axis axisAt(void* base, std::size_t offset, int count, int taps) {
    Ipp8u* p = static_cast<Ipp8u*>(base) + offset;
    return {reinterpret_cast<int*>(p), reinterpret_cast<float*>(p + sizeof(int) * count * taps), taps};
}

// The two-parameter (B, C) cubic filter at distance t from the sample point, zero from distance 2
// on. With b = 0 and c = 0.5, t = 0.5 gives 0.5625 and t = 1.5 gives -0.0625, so the four taps
// halfway between two pixels sum to 1.
double cubicWeight(double t, double b, double c) {
    t = std::fabs(t);
    if (t < 1)
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6;
    if (t < 2)
        return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t +
                (8 * b + 24 * c)) /
               6;
    return 0;
}

// Fills the taps of n destination positions over a source of length len.
void fillAxis(const Axis& a, int len, int n, IppiInterpolationType interp, double b, double c) {
    for (int x = 0; x < n; ++x) {
        int* idx = a.idx + x * a.taps;
        float* w = a.w + x * a.taps;
        if (interp == ippNearest) {
            // The source pixel under the centre of destination pixel x, in integers so that no
            // rounding error shifts it. Going from 10 to 5, x = 0 gives 10 / 10 = 1 and x = 1
            // gives 30 / 10 = 3. The result stays below len because 2x + 1 < 2n, and the 64-bit
            // product avoids overflow for large sizes.
            idx[0] = static_cast<int>((2 * std::int64_t{x} + 1) * len / (2 * std::int64_t{n}));
            w[0] = 1;
            continue;
        }
        // Pixel centres are aligned: s = (x + 0.5) * len / n - 0.5. It may fall outside the source
        // at both ends, for example -0.25 for x = 0 when 4 pixels become 8.
        const double s = (static_cast<double>(2 * std::int64_t{x} + 1) * len - n) / (2.0 * n);
        const double i0 = std::floor(s);
        const double f = s - i0;
        // Linear starts at the pixel at or before s. Cubic starts one earlier, so that two taps
        // lie on either side of s.
        const int first = static_cast<int>(i0) - (a.taps == 4 ? 1 : 0);
        double wd[4];
        for (int j = 0; j < a.taps; ++j) {
            // Clamping the index replicates the edge pixel, and it is why the resize functions can
            // read the source without border handling of their own.
            idx[j] = std::clamp(first + j, 0, len - 1);
            // Tap j lies at i0 - 1 + j for cubic, so its distance from s is f + 1 - j.
            wd[j] = a.taps == 2 ? (j == 0 ? 1 - f : f) : cubicWeight(f + 1 - j, b, c);
        }
        // Taps replicated from the edge fold into one, so that their weights sum exactly.
        for (int j = 1; j < a.taps; ++j) {
            for (int k = 0; k < j; ++k) {
                // Continuing the example of 4 to 8 at x = 0: s = -0.25 has taps -1 and 0 with
                // weights 0.25 and 0.75, both clamped to pixel 0, which become 1 and 0. Testing
                // wd[j] stops a weight that was already moved from being added again.
                if (idx[k] == idx[j] && wd[j] != 0) {
                    wd[k] += wd[j];
                    wd[j] = 0;
                }
            }
        }
        for (int j = 0; j < a.taps; ++j)
            w[j] = static_cast<float>(wd[j]);
    }
}

// The vectorised prefixes of the two passes; 0 where there is none.
template <class T>
int horizontalPrefix(const T* s, const SampleTaps* t, int count, float* out) {
#if defined(__x86_64__)
    // The result counts samples, not pixels, and resamplePlane resumes its scalar loop from it.
    if (t != nullptr && useAvx2()) {
        if constexpr (sizeof(T) == 1)
            return resizeHorizontal8uAvx2(s, *t, count, out);
        else
            return resizeHorizontal16uAvx2(s, *t, count, out);
    }
#endif
    (void)s, (void)t, (void)count, (void)out;
    return 0;
}

// Combines the work rows of one output row, with one weight per row, and returns the number of
// samples written to dst. The horizontal pass must have filled each of those rows before this
// runs.
template <class T>
int verticalPrefix(const float* const* rows, const float* w, int taps, int count, T* dst) {
#if defined(__x86_64__)
    if (useAvx2()) {
        if constexpr (sizeof(T) == 1)
            return resizeVertical8uAvx2(rows, w, taps, count, dst);
        else
            return resizeVertical16uAvx2(rows, w, taps, count, dst);
    }
#endif
    (void)rows, (void)w, (void)taps, (void)count, (void)dst;
    return 0;
}

// The number of entries of the window table, the loop that fills it and its share of the buffer
// size all follow from this value.
constexpr int kBlock = 8;    // samples of a vectorised block
constexpr int kWindow = 16;  // source samples a block's taps may take from one window

// Fills the tables of the vectorised passes for the columns x0 .. x0 + width - 1 of C channels from the
// axis, over a source row of srcSamples samples; idx and w hold taps x C x width entries each, window
// one entry per block.
template <class T, int C>
SampleTaps regionTaps(const Axis& ax, int x0, int width, int srcSamples, int* idx, float* w, int* window) {
    const int n = C * width;
    // A 32-bit load at a sample reads 3 further samples for 8-bit data and 1 for 16-bit data.
    constexpr int wordTail = 4 / static_cast<int>(sizeof(T)) - 1;  // samples a word reads past its own
    // Becomes the first output sample with a tap whose word load would cross the end of the source
    // row. It stays n when no tap does.
    int readable = n;
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < C; ++c) {
            const int e = x * C + c;
            for (int k = 0; k < ax.taps; ++k) {
                const int i = ax.idx[(x0 + x) * ax.taps + k] * C + c;
                // Tables here are grouped by tap (k * n + e), unlike the axis, which is grouped by
                // position, so one tap's entries for neighbouring samples lie next to each other.
                // Pixel indices also become sample indices: pixel 5, channel 2 of 3 is sample 17.
                idx[k * n + e] = i;
                w[k * n + e] = ax.w[(x0 + x) * ax.taps + k];
                if (i + wordTail >= srcSamples && e < readable)
                    readable = e;
            }
        }
    }
    // Full blocks get a window entry; the last n % 8 samples have none.
    for (int b = 0; b < n / kBlock; ++b) {
        int lo = idx[b * kBlock], hi = lo;
        for (int k = 0; k < ax.taps; ++k) {
            for (int j = 0; j < kBlock; ++j) {
                lo = std::min(lo, idx[k * n + b * kBlock + j]);
                hi = std::max(hi, idx[k * n + b * kBlock + j]);
            }
        }
        // A block gets a window when its taps span at most 16 samples and 16 samples from lo stay
        // inside the row; otherwise -1 marks it. With 20 source samples, lo = 3 and hi = 12 pass
        // because 3 + 16 = 19, while lo = 5 fails because 21 > 20.
        window[b] = hi - lo < kWindow && lo + kWindow <= srcSamples ? lo : -1;
    }
    // The result points into the caller's idx, w and window memory, so it is valid as long as that
    // memory is left alone.
    return {idx, w, window, ax.taps, n, readable};
}

// Separable resampling of one plane: samples of C channels every PS samples. The horizontal pass of a
// source row is kept in the slot (row mod taps) of the work rows, so neighbouring output rows share it.
// With region tables (PS == C) the vectorised passes take a prefix of each row.
template <class T, int PS, int C>
void resamplePlane(const T* src, int srcStep, T* dst, int dstStep, int x0, int width, int y0, int height,
                   const Axis& ax, const Axis& ay, float* rows, int rowLen, int* tags,
                   const SampleTaps* region = nullptr) {
    // The channel loop addresses channel c at pixel * PS + c, so pixels wider than C are handled
    // for one channel at a time, as the YUV planes are.
    static_assert(PS == C || C == 1);
    const int taps = ay.taps;
    // The work buffer arrives with arbitrary contents. Since source rows are not negative, -1
    // marks a slot as empty.
    for (int j = 0; j < taps; ++j)
        tags[j] = -1;
    for (int y = 0; y < height; ++y) {
        const int yy = y0 + y;
        const float* r[4];
        for (int j = 0; j < taps; ++j) {
            const int sy = ay.idx[yy * taps + j];
            // The taps of one output row name neighbouring rows, at most taps different ones, so
            // different rows land in different slots and filling one does not destroy another
            // still needed. Taps clamped to the same edge row share a slot.
            const int slot = sy % taps;
            float* out = rows + static_cast<std::size_t>(slot) * rowLen;
            r[j] = out;
            // Doubling 4 rows to 8 with linear, output rows 1 and 2 both use source rows 0 and 1,
            // so row 2 needs no horizontal work. Output row 3 uses 1 and 2, and just slot 0 is
            // refilled.
            if (tags[slot] == sy)
                continue;
            // The tag must change together with the slot's contents, or a later output row would
            // take stale data for its source row.
            tags[slot] = sy;
            const T* s = rowAt(src, srcStep, sy);
            const int done = region ? horizontalPrefix(s, region, C * width, out) : 0;
            // The division rounds down to a whole pixel: 32 samples done with 3 channels restart
            // at pixel 10, so samples 30 and 31 are computed again rather than left half finished.
            for (int x = done / C; x < width; ++x) {
                // The axis covers the full destination width, so a region starts at x0. The work
                // row itself counts from the region's left edge.
                const int* idx = ax.idx + (x0 + x) * ax.taps;
                const float* w = ax.w + (x0 + x) * ax.taps;
                for (int c = 0; c < C; ++c) {
                    float acc = 0;
                    for (int k = 0; k < ax.taps; ++k)
                        acc += w[k] * s[idx[k] * PS + c];
                    out[x * C + c] = acc;
                }
            }
        }
        const float* wy = ay.w + yy * taps;
        T* d = rowAt(dst, dstStep, y);
        const int done = region ? verticalPrefix(r, wy, taps, C * width, d) : 0;
        for (int x = done / C; x < width; ++x) {
            for (int c = 0; c < C; ++c) {
                float acc = 0;
                for (int j = 0; j < taps; ++j)
                    acc += wy[j] * r[j][x * C + c];
                // Cubic weights can be negative, so the sum may leave the range of T, hence the
                // saturating conversion. Rounding happens here once, after both passes have stayed
                // in float.
                d[x * PS + c] = saturateRound<T>(acc);
            }
        }
    }
}

// Linear halving (Ws = 2 Wd, Hs = 2 Hd): every tap is the pair 2x, 2x + 1 with weights 1/2, so the generic
// form's sums are exact and each result is the mean of a 2 x 2 block rounded half to even, here in integers.
bool halves(const IppiResizeSpec_32f& spec) {
    return spec.interpolation == ippLinear && spec.srcSize.width == 2 * spec.dstSize.width &&
           spec.srcSize.height == 2 * spec.dstSize.height;
}

// Returns the number of whole pixels done, unlike the sample counts of the two resampling passes.
// Combinations without a kernel, such as 16-bit with 3 channels, return 0 and leave the row to the
// scalar loop.
template <class T, int C>
int halvePrefix(const T* a, const T* b, int width, T* d) {
#if defined(__x86_64__)
    if (useAvx2()) {
        if constexpr (C == 1 && sizeof(T) == 1)
            return resizeHalve8uC1Avx2(a, b, width, d);
        else if constexpr (C == 1)
            return resizeHalve16uC1Avx2(a, b, width, d);
        else if constexpr (C == 3 && sizeof(T) == 1)
            return resizeHalve8uC3Avx2(a, b, width, d);
        else if constexpr (C == 4 && sizeof(T) == 1)
            return resizeHalve8uC4Avx2(a, b, width, d);
    }
#endif
    (void)a, (void)b, (void)width, (void)d;
    return 0;
}

template <class T, int C>
void halvePlane(const T* src, int srcStep, T* dst, int dstStep, int x0, int width, int y0, int height) {
    for (int y = 0; y < height; ++y) {
        // Source and destination offsets differ by a factor of two: destination column x0 starts
        // at source pixel 2 * x0, and output row y0 + y reads source rows 2 * (y0 + y) and the one
        // below.
        const T* a = rowAt(src, srcStep, 2 * (y0 + y)) + 2 * C * x0;
        const T* b = rowAt(src, srcStep, 2 * (y0 + y) + 1) + 2 * C * x0;
        T* d = rowAt(dst, dstStep, y);
        for (int x = halvePrefix<T, C>(a, b, width, d); x < width; ++x) {
            for (int c = 0; c < C; ++c) {
                const int i = 2 * C * x + c;
                // The sum needs more than T: four 16-bit samples reach 262140, which fits 32 bits.
                const std::uint32_t s = std::uint32_t(a[i]) + a[i + C] + b[i] + b[i + C];
                // Adds 1, plus another 1 if the truncated mean is odd, so ties go to the even
                // neighbour. A sum of 6 (1.5) gives 8 >> 2 = 2, and a sum of 10 (2.5) gives 11 >>
                // 2 = 2. Plain + 2 would turn the latter into 3 and differ from the generic path.
                d[x * C + c] = static_cast<T>((s + 1 + ((s >> 2) & 1)) >> 2);
            }
        }
    }
}

// everySecond: the columns are every second source column from idx[0] on, which the loads take as they lie.
template <class T>
int nearestPrefix(const T* s, const int* idx, int count, bool everySecond, T* d) {
#if defined(__x86_64__)
    if (useAvx2()) {
        if constexpr (sizeof(T) == 1)
            return everySecond ? resizeNearestEverySecond8uAvx2(s + idx[0], count, d)
                               : resizeNearest8uC1Avx2(s, idx, count, d);
        else
            return everySecond ? resizeNearestEverySecond16uAvx2(s + idx[0], count, d)
                               : resizeNearest16uC1Avx2(s, idx, count, d);
    }
#endif
    (void)s, (void)idx, (void)count, (void)everySecond, (void)d;
    return 0;
}

// A destination row whose source row is the previous one's is a copy of it (whole pixels of PS == C).
template <class T, int PS, int C>
void nearestPlane(const T* src, int srcStep, T* dst, int dstStep, int x0, int width, int y0, int height,
                  const Axis& ax, const Axis& ay, int srcWidth = 0) {
    // The vectorised one-channel rows read a word at each source pixel: up to the last pixels that leave
    // it inside the row.
    int readable = 0;
    bool everySecond = false;
    if constexpr (PS == 1) {
        constexpr int wordTail = 4 / static_cast<int>(sizeof(T)) - 1;
        // Stopping at the first column that fails is enough, because the indices do not decrease
        // from left to right.
        while (readable < width && ax.idx[x0 + readable] + wordTail < srcWidth)
            ++readable;
        // Halving: column x from 2x + 1; the loads of two samples a column stay inside the row.
        everySecond = true;
        // One mismatch ends the search. Any start is accepted, so a region that begins inside the
        // image qualifies too.
        for (int x = 1; x < width && everySecond; ++x)
            everySecond = ax.idx[x0 + x] == ax.idx[x0] + 2 * x;
        // Replaces the word limit with one of two samples per column. With 10 source pixels, a
        // first index of 1 and 5 columns, (10 - 1) / 2 = 4 columns go to the kernel and the last
        // is left to the scalar loop.
        if (everySecond)
            readable = std::min(width, (srcWidth - ax.idx[x0]) / 2);
    }
    for (int y = 0; y < height; ++y) {
        T* d = rowAt(dst, dstStep, y);
        // With PS > C the bytes between the samples belong to other planes, so copying a packed
        // run of the row would be wrong there.
        if constexpr (PS == C) {
            // The first row of a region has no predecessor written by this call, so it is sampled
            // from the source even if the row above it in the full image has the same source row.
            if (y > 0 && ay.idx[y0 + y] == ay.idx[y0 + y - 1]) {
                std::memcpy(d, rowAt(dst, dstStep, y - 1), sizeof(T) * C * static_cast<std::size_t>(width));
                continue;
            }
        }
        const T* s = rowAt(src, srcStep, ay.idx[y0 + y]);
        // The YUV planes take the scalar loop for the whole row, which is why they may leave
        // srcWidth at its default.
        const int done = PS == 1 ? nearestPrefix(s, ax.idx + x0, readable, everySecond, d) : 0;
        for (int x = done; x < width; ++x) {
            const T* p = s + ax.idx[x0 + x] * PS;
            for (int c = 0; c < C; ++c)
                d[x * PS + c] = p[c];
        }
    }
}

// ---- the general resize ----

IppStatus resizeGetSize(const char* name, IppiSize src, IppiSize dst, IppiInterpolationType interp,
                        Ipp32u antialiasing, int* specSize, int* initSize) {
    if (IppStatus s = enter(name))
        return s;
    if (specSize == nullptr || initSize == nullptr)
        return ippStsNullPtrErr;
    if (!positive(src) || !positive(dst))
        return ippStsSizeErr;
    if (!validInterpolation(interp))
        return ippStsInterpolationErr;
    if (antialiasing != 0)
        return ippStsBadArgErr;
    const int taps = tapsOf(interp);
    *specSize = alignedSize(kHeader + axisBytes(dst.width, taps) + axisBytes(dst.height, taps));
    *initSize = kInitBufSize;
    return ippStsNoErr;
}

// Shared by the public init functions. The caller's memory must have the size reported for the
// same destination size and interpolation, as that size cannot be checked here. The source size
// shapes the table contents, not their length.
IppStatus resizeInit(const char* name, IppDataType type, IppiSize src, IppiSize dst,
                     IppiInterpolationType interp, double b, double c, IppiResizeSpec_32f* spec,
                     bool needsInitBuf, const Ipp8u* initBuf) {
    if (IppStatus s = enter(name))
        return s;
    // The cubic inits require an init buffer; the nearest and linear ones have no such parameter
    // and pass false.
    if (spec == nullptr || (needsInitBuf && initBuf == nullptr))
        return ippStsNullPtrErr;
    if (!positive(src) || !positive(dst))
        return ippStsSizeErr;
    spec->magic = kResizeMagic;
    spec->dataType = type;
    spec->srcSize = src;
    spec->dstSize = dst;
    spec->interpolation = interp;
    spec->taps = tapsOf(interp);
    // The row table starts right after the column table; resize computes the same offset from the
    // stored dstSize and taps.
    const std::size_t xBytes = axisBytes(dst.width, spec->taps);
    fillAxis(axisAt(spec, kHeader, dst.width, spec->taps), src.width, dst.width, interp, b, c);
    fillAxis(axisAt(spec, kHeader + xBytes, dst.height, spec->taps), src.height, dst.height, interp, b, c);
    return ippStsNoErr;
}

// The size follows from the spec's full destination width, so one buffer serves any region of that
// destination, while dst is just checked to be positive. Nearest needs no rows or tables.
IppStatus resizeBufferSize(const char* name, IppDataType type, const IppiResizeSpec_32f* spec, IppiSize dst,
                           Ipp32u channels, int* size) {
    if (IppStatus s = enter(name))
        return s;
    if (spec == nullptr || size == nullptr)
        return ippStsNullPtrErr;
    if (!positive(dst))
        return ippStsSizeErr;
    if (spec->magic != kResizeMagic || spec->dataType != type)
        return ippStsContextMatchErr;
    if (channels < 1 || channels > 4)
        return ippStsNumChannelsErr;
    // The work rows of the horizontal pass, then the region tables of the vectorised passes.
    const std::size_t samples = spec->interpolation == ippNearest
                                    ? 0
                                    : std::size_t(spec->taps) * channels * std::size_t(spec->dstSize.width);
    const std::size_t windows =
        spec->interpolation == ippNearest ? 0 : channels * std::size_t(spec->dstSize.width);
    *size = alignedSize(kBlockAlign + samples * (2 * sizeof(float) + sizeof(int)) +
                        windows / kBlock * sizeof(int));
    return ippStsNoErr;
}

// Common body of the public resize functions. src is the origin of the whole source image, since
// the tables hold absolute positions, whereas dst points at the first pixel of the region that
// offset and size select. The spec is read and the buffer is scratch, so calls running at the same
// time need separate buffers.
template <class T, int C>
IppStatus resize(const char* name, IppiInterpolationType interp, const T* src, int srcStep, T* dst,
                 int dstStep, IppiPoint offset, IppiSize size, IppiBorderType border,
                 const IppiResizeSpec_32f* spec, Ipp8u* buffer) {
    if (IppStatus s = enter(name))
        return s;
    if (spec == nullptr || buffer == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkPair(src, srcStep, dst, dstStep, size))
        return s;
    // A spec from the init of another sample type or interpolation is refused, because its taps
    // and weights would not suit the path chosen below.
    if (spec->magic != kResizeMagic || spec->dataType != (sizeof(T) == 1 ? ipp8u : ipp16u) ||
        spec->interpolation != interp) {
        return ippStsContextMatchErr;
    }
    // The tables were built with clamped indices, which is replication, so no other border mode
    // can be honoured. Nearest reads no pixel outside the source and does not need the check.
    if (interp != ippNearest && border != ippBorderRepl)
        return ippStsBorderErr;
    // The region has to lie inside the destination the tables were built for; anything beyond
    // would index past them.
    if (offset.x < 0 || offset.y < 0 || offset.x + size.width > spec->dstSize.width ||
        offset.y + size.height > spec->dstSize.height) {
        return ippStsSizeErr;
    }
    const int taps = spec->taps;
    // The cast lets axisAt serve both init and resize; the tables are not modified here.
    const Axis ax = axisAt(const_cast<IppiResizeSpec_32f*>(spec), kHeader, spec->dstSize.width, taps);
    const Axis ay = axisAt(const_cast<IppiResizeSpec_32f*>(spec),
                           kHeader + axisBytes(spec->dstSize.width, taps), spec->dstSize.height, taps);
    if (interp == ippNearest) {
        nearestPlane<T, C, C>(src, srcStep, dst, dstStep, offset.x, size.width, offset.y, size.height, ax, ay,
                              spec->srcSize.width);
    } else if (halves(*spec) && g_vectorPaths.load(std::memory_order_relaxed)) {
        // The choice depends on the full sizes in the spec, not on the region, so tiles of one
        // image take the same path. With g_vectorPaths off the generic passes run instead and give
        // the same values.
        halvePlane<T, C>(src, srcStep, dst, dstStep, offset.x, size.width, offset.y, size.height);
    } else {
        // Buffer layout: row tags in the first kBlockAlign bytes, then the work rows, the tap
        // indices, the tap weights and the block windows. The order and lengths must match the sum
        // in resizeBufferSize for C channels.
        int* tags = reinterpret_cast<int*>(buffer);
        float* rows = reinterpret_cast<float*>(buffer + kBlockAlign);
        const std::size_t samples = std::size_t(taps) * C * spec->dstSize.width;
        int* idx = reinterpret_cast<int*>(rows + samples);
        float* w = reinterpret_cast<float*>(idx + samples);
        int* window = reinterpret_cast<int*>(w + samples);
        // Built anew on each call, since the tables depend on the region's first column and width.
        const SampleTaps region =
            regionTaps<T, C>(ax, offset.x, size.width, C * spec->srcSize.width, idx, w, window);
        resamplePlane<T, C, C>(src, srcStep, dst, dstStep, offset.x, size.width, offset.y, size.height, ax,
                               ay, rows, C * spec->dstSize.width, tags, &region);
    }
    return ippStsNoErr;
}

}  // namespace

// The 8u and 16u forms give the same sizes, because the tables do not depend on the sample type.
IppStatus ippiResizeGetSize_8u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                               Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize) {
    return resizeGetSize("ippiResizeGetSize_8u", srcSize, dstSize, interpolation, antialiasing, pSpecSize,
                         pInitBufSize);
}
IppStatus ippiResizeGetSize_16u(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                                Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize) {
    return resizeGetSize("ippiResizeGetSize_16u", srcSize, dstSize, interpolation, antialiasing, pSpecSize,
                         pInitBufSize);
}
// B and C are passed as 0 and have no effect, as nearest and linear do not evaluate the cubic
// filter.
IppStatus ippiResizeNearestInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
    return resizeInit("ippiResizeNearestInit_8u", ipp8u, srcSize, dstSize, ippNearest, 0, 0, pSpec, false,
                      nullptr);
}
IppStatus ippiResizeNearestInit_16u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
    return resizeInit("ippiResizeNearestInit_16u", ipp16u, srcSize, dstSize, ippNearest, 0, 0, pSpec, false,
                      nullptr);
}
IppStatus ippiResizeLinearInit_8u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
    return resizeInit("ippiResizeLinearInit_8u", ipp8u, srcSize, dstSize, ippLinear, 0, 0, pSpec, false,
                      nullptr);
}
IppStatus ippiResizeLinearInit_16u(IppiSize srcSize, IppiSize dstSize, IppiResizeSpec_32f* pSpec) {
    return resizeInit("ippiResizeLinearInit_16u", ipp16u, srcSize, dstSize, ippLinear, 0, 0, pSpec, false,
                      nullptr);
}
// B and C are worked into the stored weights here, so a different filter shape needs another init
// rather than another argument to the resize.
IppStatus ippiResizeCubicInit_8u(IppiSize srcSize, IppiSize dstSize, Ipp32f valueB, Ipp32f valueC,
                                 IppiResizeSpec_32f* pSpec, Ipp8u* pInitBuf) {
    return resizeInit("ippiResizeCubicInit_8u", ipp8u, srcSize, dstSize, ippCubic, valueB, valueC, pSpec,
                      true, pInitBuf);
}
IppStatus ippiResizeCubicInit_16u(IppiSize srcSize, IppiSize dstSize, Ipp32f valueB, Ipp32f valueC,
                                  IppiResizeSpec_32f* pSpec, Ipp8u* pInitBuf) {
    return resizeInit("ippiResizeCubicInit_16u", ipp16u, srcSize, dstSize, ippCubic, valueB, valueC, pSpec,
                      true, pInitBuf);
}
// numChannels must match the resize function used later: a buffer sized for 1 channel is too small
// for a C3 linear or cubic call.
IppStatus ippiResizeGetBufferSize_8u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                     int* pBufSize) {
    return resizeBufferSize("ippiResizeGetBufferSize_8u", ipp8u, pSpec, dstSize, numChannels, pBufSize);
}
IppStatus ippiResizeGetBufferSize_16u(const IppiResizeSpec_32f* pSpec, IppiSize dstSize, Ipp32u numChannels,
                                      int* pBufSize) {
    return resizeBufferSize("ippiResizeGetBufferSize_16u", ipp16u, pSpec, dstSize, numChannels, pBufSize);
}

// Nearest functions take no border argument and pass replication. The buffer must still be
// non-null, although nearest keeps nothing in it.
IppStatus ippiResizeNearest_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer) {
    return resize<Ipp8u, 1>("ippiResizeNearest_8u_C1R", ippNearest, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, ippBorderRepl, pSpec, pBuffer);
}
IppStatus ippiResizeNearest_8u_C3R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer) {
    return resize<Ipp8u, 3>("ippiResizeNearest_8u_C3R", ippNearest, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, ippBorderRepl, pSpec, pBuffer);
}
IppStatus ippiResizeNearest_8u_C4R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer) {
    return resize<Ipp8u, 4>("ippiResizeNearest_8u_C4R", ippNearest, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, ippBorderRepl, pSpec, pBuffer);
}
IppStatus ippiResizeNearest_16u_C1R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                    IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                    Ipp8u* pBuffer) {
    return resize<Ipp16u, 1>("ippiResizeNearest_16u_C1R", ippNearest, pSrc, srcStep, pDst, dstStep, dstOffset,
                             dstSize, ippBorderRepl, pSpec, pBuffer);
}
IppStatus ippiResizeNearest_16u_C3R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                    IppiPoint dstOffset, IppiSize dstSize, const IppiResizeSpec_32f* pSpec,
                                    Ipp8u* pBuffer) {
    return resize<Ipp16u, 3>("ippiResizeNearest_16u_C3R", ippNearest, pSrc, srcStep, pDst, dstStep, dstOffset,
                             dstSize, ippBorderRepl, pSpec, pBuffer);
}
// The border type is passed on and must be ippBorderRepl; the border value is ignored.
IppStatus ippiResizeLinear_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                  IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                  const Ipp8u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                  Ipp8u* pBuffer) {
    return resize<Ipp8u, 1>("ippiResizeLinear_8u_C1R", ippLinear, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeLinear_8u_C3R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                  IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                  const Ipp8u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                  Ipp8u* pBuffer) {
    return resize<Ipp8u, 3>("ippiResizeLinear_8u_C3R", ippLinear, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeLinear_8u_C4R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                  IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                  const Ipp8u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                  Ipp8u* pBuffer) {
    return resize<Ipp8u, 4>("ippiResizeLinear_8u_C4R", ippLinear, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeLinear_16u_C1R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp16u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer) {
    return resize<Ipp16u, 1>("ippiResizeLinear_16u_C1R", ippLinear, pSrc, srcStep, pDst, dstStep, dstOffset,
                             dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeLinear_16u_C3R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                   IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                   const Ipp16u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                   Ipp8u* pBuffer) {
    return resize<Ipp16u, 3>("ippiResizeLinear_16u_C3R", ippLinear, pSrc, srcStep, pDst, dstStep, dstOffset,
                             dstSize, border, pSpec, pBuffer);
}
// Needs a spec from the cubic init of the same sample type; a linear spec is refused by the
// interpolation check in resize.
IppStatus ippiResizeCubic_8u_C1R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                 IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                 const Ipp8u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                 Ipp8u* pBuffer) {
    return resize<Ipp8u, 1>("ippiResizeCubic_8u_C1R", ippCubic, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeCubic_8u_C3R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                 IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                 const Ipp8u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                 Ipp8u* pBuffer) {
    return resize<Ipp8u, 3>("ippiResizeCubic_8u_C3R", ippCubic, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeCubic_8u_C4R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                 IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                 const Ipp8u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                 Ipp8u* pBuffer) {
    return resize<Ipp8u, 4>("ippiResizeCubic_8u_C4R", ippCubic, pSrc, srcStep, pDst, dstStep, dstOffset,
                            dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeCubic_16u_C1R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                  IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                  const Ipp16u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                  Ipp8u* pBuffer) {
    return resize<Ipp16u, 1>("ippiResizeCubic_16u_C1R", ippCubic, pSrc, srcStep, pDst, dstStep, dstOffset,
                             dstSize, border, pSpec, pBuffer);
}
IppStatus ippiResizeCubic_16u_C3R(const Ipp16u* pSrc, Ipp32s srcStep, Ipp16u* pDst, Ipp32s dstStep,
                                  IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                  const Ipp16u* /*pBorderValue*/, const IppiResizeSpec_32f* pSpec,
                                  Ipp8u* pBuffer) {
    return resize<Ipp16u, 3>("ippiResizeCubic_16u_C3R", ippCubic, pSrc, srcStep, pDst, dstStep, dstOffset,
                             dstSize, border, pSpec, pBuffer);
}

// ---- YUV 4:2:2 ----

namespace {

// Luma and chroma need separate column tables because a row holds twice as many Y samples as U or
// V samples. The row table is shared, as 4:2:2 does not reduce chroma vertically.
struct YuvAxes {
    Axis luma, chroma, rows;
};

// Finds the three tables from the stored dstSize and taps, so those fields must be set before the
// call. The order behind the header is luma, chroma, rows.
YuvAxes yuvAxes(const IppiResizeYUV422Spec* spec) {
    const int pairs = spec->dstSize.width / 2;
    const int taps = spec->taps;
    void* base = const_cast<IppiResizeYUV422Spec*>(spec);
    const std::size_t lumaBytes = axisBytes(2 * pairs, taps);
    const std::size_t chromaBytes = axisBytes(pairs, taps);
    return {axisAt(base, kHeader, 2 * pairs, taps), axisAt(base, kHeader + lumaBytes, pairs, taps),
            axisAt(base, kHeader + lumaBytes + chromaBytes, spec->dstSize.height, taps)};
}

IppStatus checkYuvSizes(IppiSize src, IppiSize dst) {
    // At least one whole pair is needed on both sides: the pair counts are used as axis lengths,
    // and the odd last pixel is copied from the pair before it.
    if (!positive(src) || !positive(dst) || src.width < 2 || dst.width < 2)
        return ippStsSizeErr;
    return ippStsNoErr;
}

IppStatus yuvInit(const char* name, IppiSize src, IppiSize dst, IppiInterpolationType interp,
                  IppiResizeYUV422Spec* spec) {
    if (IppStatus s = enter(name))
        return s;
    if (spec == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkYuvSizes(src, dst))
        return s;
    spec->magic = kYuvMagic;
    spec->srcSize = src;
    spec->dstSize = dst;
    spec->interpolation = interp;
    spec->taps = tapsOf(interp);
    // Comes after the fields are stored, because yuvAxes reads dstSize and taps back from the
    // spec.
    const YuvAxes a = yuvAxes(spec);
    const int srcPairs = src.width / 2, dstPairs = dst.width / 2;
    // Luma is scaled over whole pairs, so the last pixel of an odd source width is not sampled:
    // width 7 counts as 6 Y samples and 3 chroma samples.
    fillAxis(a.luma, 2 * srcPairs, 2 * dstPairs, interp, 0, 0);
    fillAxis(a.chroma, srcPairs, dstPairs, interp, 0, 0);
    fillAxis(a.rows, src.height, dst.height, interp, 0, 0);
    return ippStsNoErr;
}

IppStatus yuvResize(const char* name, IppiInterpolationType interp, const Ipp8u* src, int srcStep, Ipp8u* dst,
                    int dstStep, IppiPoint offset, IppiSize size, IppiBorderType border,
                    const IppiResizeYUV422Spec* spec, Ipp8u* buffer) {
    if (IppStatus s = enter(name))
        return s;
    if (spec == nullptr || buffer == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkPair(src, srcStep, dst, dstStep, size))
        return s;
    if (spec->magic != kYuvMagic || spec->interpolation != interp)
        return ippStsContextMatchErr;
    if (interp != ippNearest && border != ippBorderRepl)
        return ippStsBorderErr;
    // Regions are full-width bands: a horizontal offset or a partial width is refused, while
    // offset.y and the height may select some of the rows.
    if (offset.x != 0 || offset.y < 0 || size.width != spec->dstSize.width ||
        offset.y + size.height > spec->dstSize.height) {
        return ippStsSizeErr;
    }
    const YuvAxes a = yuvAxes(spec);
    const int pairs = spec->dstSize.width / 2;
    const int y0 = offset.y, h = size.height;
    if (interp == ippNearest) {
        // Bytes run Y0 U Y1 V, so Y lies every 2 bytes from 0, U every 4 from 1 and V every 4 from
        // 3. Each call writes just its own bytes, and the three together fill the pairs.
        nearestPlane<Ipp8u, 2, 1>(src, srcStep, dst, dstStep, 0, 2 * pairs, y0, h, a.luma, a.rows);
        nearestPlane<Ipp8u, 4, 1>(src + 1, srcStep, dst + 1, dstStep, 0, pairs, y0, h, a.chroma, a.rows);
        nearestPlane<Ipp8u, 4, 1>(src + 3, srcStep, dst + 3, dstStep, 0, pairs, y0, h, a.chroma, a.rows);
    } else {
        // The three planes have their own tags and work rows. The rows take taps * 2 * pairs
        // floats for Y and taps * pairs each for U and V, the 4 * taps * pairs that
        // ippiResizeYUV422GetBufSize reserves.
        int* tags = reinterpret_cast<int*>(buffer);
        float* rows = reinterpret_cast<float*>(buffer + kBlockAlign);
        const int taps = spec->taps;
        resamplePlane<Ipp8u, 2, 1>(src, srcStep, dst, dstStep, 0, 2 * pairs, y0, h, a.luma, a.rows, rows,
                                   2 * pairs, tags);
        float* chromaRows = rows + static_cast<std::size_t>(taps) * 2 * pairs;
        resamplePlane<Ipp8u, 4, 1>(src + 1, srcStep, dst + 1, dstStep, 0, pairs, y0, h, a.chroma, a.rows,
                                   chromaRows, pairs, tags + 4);
        resamplePlane<Ipp8u, 4, 1>(src + 3, srcStep, dst + 3, dstStep, 0, pairs, y0, h, a.chroma, a.rows,
                                   chromaRows + static_cast<std::size_t>(taps) * pairs, pairs, tags + 8);
    }
    // Runs after the planes, because it copies finished output. For width 5 there are 2 pairs, so
    // bytes 8 and 9 take the values of bytes 6 (Y1) and 5 (U).
    if (spec->dstSize.width % 2 == 1) {
        for (int y = 0; y < h; ++y) {
            Ipp8u* d = rowAt(dst, dstStep, y);
            d[4 * pairs] = d[4 * pairs - 2];      // the last pair's Y1
            d[4 * pairs + 1] = d[4 * pairs - 3];  // and its U
        }
    }
    return ippStsNoErr;
}

}  // namespace

IppStatus ippiResizeYUV422GetSize(IppiSize srcSize, IppiSize dstSize, IppiInterpolationType interpolation,
                                  Ipp32u antialiasing, int* pSpecSize, int* pInitBufSize) {
    if (IppStatus s = enter("ippiResizeYUV422GetSize"))
        return s;
    if (pSpecSize == nullptr || pInitBufSize == nullptr)
        return ippStsNullPtrErr;
    if (IppStatus s = checkYuvSizes(srcSize, dstSize))
        return s;
    if (!validInterpolation(interpolation))
        return ippStsInterpolationErr;
    if (antialiasing != 0)
        return ippStsBadArgErr;
    // Cubic passes the check above but is sized with the 2 taps of linear, as the YUV inits offer
    // nearest and linear.
    const int taps = tapsOf(interpolation == ippCubic ? ippLinear : interpolation);
    const int pairs = dstSize.width / 2;
    *pSpecSize = alignedSize(kHeader + axisBytes(2 * pairs, taps) + axisBytes(pairs, taps) +
                             axisBytes(dstSize.height, taps));
    *pInitBufSize = kInitBufSize;
    return ippStsNoErr;
}

IppStatus ippiResizeYUV422NearestInit(IppiSize srcSize, IppiSize dstSize, IppiResizeYUV422Spec* pSpec) {
    return yuvInit("ippiResizeYUV422NearestInit", srcSize, dstSize, ippNearest, pSpec);
}

IppStatus ippiResizeYUV422LinearInit(IppiSize srcSize, IppiSize dstSize, IppiResizeYUV422Spec* pSpec) {
    return yuvInit("ippiResizeYUV422LinearInit", srcSize, dstSize, ippLinear, pSpec);
}

// As with the general resize, the size comes from the spec and not from dstSize, so the buffer
// fits bands of any height. For linear to a width of 100, the rows take 4 * 2 * 4 * 50 = 1600
// bytes.
IppStatus ippiResizeYUV422GetBufSize(const IppiResizeYUV422Spec* pSpec, IppiSize dstSize, int* pBufSize) {
    if (IppStatus s = enter("ippiResizeYUV422GetBufSize"))
        return s;
    if (pSpec == nullptr || pBufSize == nullptr)
        return ippStsNullPtrErr;
    if (!positive(dstSize))
        return ippStsSizeErr;
    if (pSpec->magic != kYuvMagic)
        return ippStsContextMatchErr;
    const int pairs = pSpec->dstSize.width / 2;
    const std::size_t rows = pSpec->interpolation == ippNearest
                                 ? 0
                                 : sizeof(float) * pSpec->taps * 4 * static_cast<std::size_t>(pairs);
    *pBufSize = alignedSize(kBlockAlign + rows);
    return ippStsNoErr;
}

// dstOffset.y selects the first output row of a band, and pDst points at that row, while pSrc
// stays at the top of the whole source.
IppStatus ippiResizeYUV422Nearest_8u_C2R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                         IppiPoint dstOffset, IppiSize dstSize,
                                         const IppiResizeYUV422Spec* pSpec, Ipp8u* pBuffer) {
    return yuvResize("ippiResizeYUV422Nearest_8u_C2R", ippNearest, pSrc, srcStep, pDst, dstStep, dstOffset,
                     dstSize, ippBorderRepl, pSpec, pBuffer);
}

// Interpolates Y, U and V separately, with the same border rule as the other linear functions:
// replication or ippStsBorderErr.
IppStatus ippiResizeYUV422Linear_8u_C2R(const Ipp8u* pSrc, Ipp32s srcStep, Ipp8u* pDst, Ipp32s dstStep,
                                        IppiPoint dstOffset, IppiSize dstSize, IppiBorderType border,
                                        const Ipp8u* /*pBorderValue*/, const IppiResizeYUV422Spec* pSpec,
                                        Ipp8u* pBuffer) {
    return yuvResize("ippiResizeYUV422Linear_8u_C2R", ippLinear, pSrc, srcStep, pDst, dstStep, dstOffset,
                     dstSize, border, pSpec, pBuffer);
}
