#include "imageprocessing/filters/CFltTapSort.h"

#include "driver/Buffer.h"
#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr const char* kDoExecute = "kz::CFltTapSort::DoExecute";
constexpr int kMaxTaps = 8;

// One tap: zero-based start column and row, and the steps from one sample group or line group to the next.
struct Tap {
    int64_t x0, dx, y0, dy;
};

// Where every tap of an image writes: `lines` image lines per source line group.
struct TapPlan {
    int taps = 0;
    int lines = 1;
    bool eightTaps = false;
    Tap tap[kMaxTaps] = {};

    void add(int64_t x0FromOne, int64_t dx, int64_t y0FromOne = 1, int64_t dy = 1) {
        tap[taps++] = {x0FromOne - 1, dx, y0FromOne - 1, dy};
    }
};

// The three-byte pixel that RGB888Packed sorts as one sample.
struct Rgb888 {
    unsigned char bytes[3];
};
static_assert(sizeof(Rgb888) == 3, "a sample of RGB888Packed is one three-byte pixel");

[[noreturn]] void raiseTapSortError(int line, const std::string& text) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "%s(%d): ", kDoExecute, line);
    throw EInvalidInputFormat(prefix + text);
}

// The horizontal pair of the geometries that combine with a second vertical tap.
void addHorizontalPair(TapPlan& plan, int32_t x, int64_t w, int64_t y0, int64_t dy) {
    switch (x) {
        case CFltTapSort::tgx1X:
            plan.add(1, 1, y0, dy);
            break;
        case CFltTapSort::tgx1X2:
            plan.add(1, 2, y0, dy);
            plan.add(2, 2, y0, dy);
            break;
        case CFltTapSort::tgx2X:
            plan.add(1, 1, y0, dy);
            plan.add(w / 2 + 1, 1, y0, dy);
            break;
        case CFltTapSort::tgx2XE:
            plan.add(1, 1, y0, dy);
            plan.add(w, -1, y0, dy);
            break;
        default:  // 2XM
            plan.add(w / 2, -1, y0, dy);
            plan.add(w / 2 + 1, 1, y0, dy);
            break;
    }
}

// The tables of the tap geometries for an image of w x h; raises for a geometry that needs no sorting.
TapPlan planFor(int32_t x, int32_t y, int64_t w, int64_t h, int line) {
    using F = CFltTapSort;
    TapPlan plan;
    if (x >= F::tgx1X && x <= F::tgx2XM) {
        if (y == F::tgy1Y) {
            if (x == F::tgx1X || x == F::tgx1X2)
                raiseTapSortError(line, "No sorting needed, therefore this filter should not be enabled");
            addHorizontalPair(plan, x, w, 1, 1);
        } else if (y == F::tgy1Y2 || y == F::tgy2YE) {
            plan.lines = 2;
            addHorizontalPair(plan, x, w, 1, y == F::tgy1Y2 ? 2 : 1);
            addHorizontalPair(plan, x, w, y == F::tgy1Y2 ? 2 : h, y == F::tgy1Y2 ? 2 : -1);
        }
        return plan;  // any other vertical geometry: no taps
    }
    switch (x) {
        case F::tgx3X:
            for (int64_t k = 0; k < 3; ++k)
                plan.add(k * w / 3 + 1, 1);
            break;
        case F::tgx4X:
            for (int64_t k = 0; k < 4; ++k)
                plan.add(k * w / 4 + 1, 1);
            break;
        case F::tgx2X2:
            for (int64_t start : {int64_t(1), int64_t(2), w / 2 + 1, w / 2 + 2})
                plan.add(start, 2);
            break;
        case F::tgx2X2E:
            plan.add(1, 2);
            plan.add(2, 2);
            plan.add(w - 1, -2);
            plan.add(w, -2);
            break;
        case F::tgx2X2M:
            plan.add(w / 2 - 1, -2);
            plan.add(w / 2, -2);
            plan.add(w / 2 + 1, 2);
            plan.add(w / 2 + 2, 2);
            break;
        case F::tgx4XE:
            plan.add(1, 1);
            plan.add(w / 4 + 1, 1);
            plan.add(3 * w / 4, -1);
            plan.add(w, -1);
            break;
        case F::tgx8X:
            for (int64_t k = 0; k < 8; ++k)
                plan.add(k * w / 8 + 1, 1);
            break;
        case F::tgx4X2:
            for (int64_t start : {int64_t(1), w / 4 + 1, w / 2 + 1, 3 * w / 4 + 1}) {
                plan.add(start, 2);
                plan.add(start + 1, 2);
            }
            break;
        case F::tgx4X2E:
            for (int64_t start : {int64_t(1), w / 4 + 1}) {
                plan.add(start, 2);
                plan.add(start + 1, 2);
            }
            for (int64_t start : {3 * w / 4 - 1, w - 1}) {
                plan.add(start, -2);
                plan.add(start + 1, -2);
            }
            break;
        default:  // 1X3, 1X4, 1X8 and unknown codes
            raiseTapSortError(line, "No sorting needed, therefore this filter should not be enabled");
    }
    plan.eightTaps = x == F::tgx8X || x == F::tgx4X2 || x == F::tgx4X2E;
    return plan;
}

// What one parallel loop over the source line groups works on.
struct SortJob {
    const unsigned char* source;
    ptrdiff_t sourcePitch;
    unsigned char* destination;
    ptrdiff_t destinationPitch;
    int64_t width;
    int64_t groups;  // sample groups per line group
    bool inPlace;
    bool everyColumn;  // the taps write every column of a line
    const TapPlan* plan;
};

// a[j] = s[2j], b[j] = s[2j + 1] for a prefix of the count; returns its length.
#if defined(__SSE2__)
size_t splitPairsVector(const uint8_t* s, uint8_t* a, uint8_t* b, size_t count) {
    const __m128i low = _mm_set1_epi16(0x00FF);
    size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j),
                         _mm_packus_epi16(_mm_and_si128(v0, low), _mm_and_si128(v1, low)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j),
                         _mm_packus_epi16(_mm_srli_epi16(v0, 8), _mm_srli_epi16(v1, 8)));
    }
    return j;
}

// Eight pairs of 16-bit samples as the four first samples, then the four second samples.
inline __m128i groupPairs16(__m128i v) {
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
    v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(3, 1, 2, 0));
    return _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 1, 2, 0));
}

size_t splitPairsVector(const uint16_t* s, uint16_t* a, uint16_t* b, size_t count) {
    size_t j = 0;
    for (; j + 8 <= count; j += 8) {
        const __m128i v0 = groupPairs16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j)));
        const __m128i v1 = groupPairs16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * j + 8)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(a + j), _mm_unpacklo_epi64(v0, v1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(b + j), _mm_unpackhi_epi64(v0, v1));
    }
    return j;
}
#endif

template <typename T>
size_t splitPairsVector(const T*, T*, T*, size_t) {
    return 0;
}

// Sample k of every sample group of n into one tap's destination; the step is chosen once per line.
template <typename T, int N>
void scatterTap(const T* s, T* d, int64_t dx, int64_t count, int64_t first = 0) {
    switch (dx) {
        case 1:
            for (int64_t j = first; j < count; ++j)
                d[j] = s[j * N];
            break;
        case -1:
            for (int64_t j = first; j < count; ++j)
                d[-j] = s[j * N];
            break;
        case 2:
            for (int64_t j = first; j < count; ++j)
                d[2 * j] = s[j * N];
            break;
        default:  // -2
            for (int64_t j = first; j < count; ++j)
                d[-2 * j] = s[j * N];
            break;
    }
}

// The line groups [first, first + count) of the job, written tap by tap. In place each line is sorted
// into the scratch line, which then replaces it (columns no tap writes are copied in first); a group whose
// lines the pitch keeps apart is put side by side in the scratch line, as the taps read it.
template <typename T, int N>
void sortLineGroups(const SortJob& job, int32_t first, int32_t count) {
    const TapPlan& plan = *job.plan;
    const size_t lineBytes = size_t(job.width) * sizeof(T);
    const ptrdiff_t groupPitch = job.sourcePitch * plan.lines;
    const bool gathered = !job.inPlace && plan.lines > 1 && size_t(job.sourcePitch) != lineBytes;
    std::vector<unsigned char> scratch(job.inPlace || gathered ? lineBytes * size_t(plan.lines) : 0);
    const bool splitPairs = N == 2 && plan.tap[0].dx == 1 && plan.tap[1].dx == 1;
    for (int32_t i = first; i < first + count; ++i) {
        const unsigned char* group = job.source + ptrdiff_t(i) * groupPitch;
        if (gathered) {
            for (int l = 0; l < plan.lines; ++l)
                std::memcpy(scratch.data() + size_t(l) * lineBytes, group + l * job.sourcePitch, lineBytes);
            group = scratch.data();
        } else if (job.inPlace && !job.everyColumn) {
            std::memcpy(scratch.data(), group, lineBytes);
        }
        const T* s = reinterpret_cast<const T*>(group);
        T* d[N];
        for (int k = 0; k < N; ++k) {
            const Tap& t = plan.tap[k];
            unsigned char* row =
                job.inPlace ? scratch.data() : job.destination + (t.y0 + i * t.dy) * job.destinationPitch;
            d[k] = reinterpret_cast<T*>(row) + t.x0;
        }
        int64_t done = 0;
        if (splitPairs)
            done = int64_t(splitPairsVector(s, d[0], d[1], size_t(job.groups)));
        for (int k = 0; k < N; ++k)
            scatterTap<T, N>(s + k, d[k], plan.tap[k].dx, job.groups, done);
        if (job.inPlace)
            std::memcpy(job.destination + ptrdiff_t(i) * job.destinationPitch, scratch.data(), lineBytes);
    }
}

template <typename T, int N>
void sortImage(const SortJob& job, int32_t lineGroups) {
    runRowBlocks(int32_t(job.width * job.plan->lines), lineGroups,
                 [&job](int32_t first, int32_t count) { sortLineGroups<T, N>(job, first, count); });
}

// Whether the taps of the plan write every sample of a w x h image.
bool coversEveryPixel(const TapPlan& plan, int64_t w, int64_t h) {
    return h % plan.lines == 0 && (w * plan.lines) % plan.taps == 0;
}

}  // namespace

CFltTapSort::CFltTapSort() : CFltBase("TapSort", false) {
    for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfRGB888Packed})
        AddSupportedInputFormat(format);
}

CImageLayout2D* CFltTapSort::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    const int format = image->GetFormat();
    SetOutputFormat(format);
    const int width = image->GetWidth();
    const int height = image->GetHeight();
    // The geometry and the format are checked before a destination is installed, so that a refused image
    // leaves no buffer (and no user-supplied image) taken for a result that never comes.
    const TapPlan plan = planFor(m_tapGeometryX, m_tapGeometryY, width, height, __LINE__);
    if (plan.eightTaps && format != ibpfMono8)
        raiseTapSortError(__LINE__, "8 tap sorting modes are only valid for mono8 input formats");
    void (*sort)(const SortJob&, int32_t) = nullptr;
    switch (format) {
        case ibpfMono8:
            sort = plan.taps == 2   ? sortImage<uint8_t, 2>
                   : plan.taps == 3 ? sortImage<uint8_t, 3>
                   : plan.taps == 4 ? sortImage<uint8_t, 4>
                   : plan.taps == 8 ? sortImage<uint8_t, 8>
                                    : nullptr;
            break;
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
            sort = plan.taps == 2   ? sortImage<uint16_t, 2>
                   : plan.taps == 3 ? sortImage<uint16_t, 3>
                   : plan.taps == 4 ? sortImage<uint16_t, 4>
                                    : nullptr;
            break;
        case ibpfRGB888Packed:
            sort = plan.taps == 2 ? sortImage<Rgb888, 2> : nullptr;
            break;
        default:
            throw EInvalidInputFormat(GetName());
    }
    if (sort == nullptr) {
        raiseTapSortError(__LINE__, "Unsupported number of taps(" + std::to_string(plan.taps) +
                                        ") specified for pixel format " +
                                        CImageLayout2D::GetPixelFormatAsString(format) + ".");
    }

    if (image->GetBuffer() == nullptr)
        raiseInternalFilterException(kDoExecute, "the image has no buffer");

    // A second vertical tap writes lines that other line groups still have to read: never in place.
    const bool inPlace = m_inPlace && plan.lines == 1;
    CImageLayout2D* out = image;
    if (!inPlace) {
        driver.InstallBuffer(request, OutputImageLink(), format, width, height,
                             driver.ImageBuffersDeleteWhenReleased(), 0, 0, 0);
        out = OutputImageLink();
        if (out == nullptr || out == image || out->GetBuffer() == nullptr)
            raiseInternalFilterException(kDoExecute, "no destination buffer could be installed");
        out->Attributes() = image->Attributes();
        if (!coversEveryPixel(plan, width, height))
            std::memset(out->GetBuffer()->GetAlignedPointer(), 0, size_t(out->GetSize()));
    }
    const SortJob job{image->GetBuffer()->GetAlignedPointer(),
                      image->GetLinePitch(0),
                      out->GetBuffer()->GetAlignedPointer(),
                      out->GetLinePitch(0),
                      width,
                      int64_t(width) * plan.lines / plan.taps,
                      inPlace,
                      coversEveryPixel(plan, width, height),
                      &plan};
    if (job.groups > 0)
        sort(job, height / plan.lines);
    if (inPlace) {
        OutputImageLink() = image;
        return image;
    }
    image->ReleaseBuffer();
    return out;
}

}  // namespace kz
