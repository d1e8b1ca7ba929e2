/*
 * Runs table look-ups over an image in place. The two public overloads lead into one template,
 * which asks for the size of the table structure, allocates and initialises it once, and then lets
 * row blocks read it. The steps must keep that order, and a failing one raises an exception that
 * names the call.
 */
#include "imageprocessing/filters/LutApplication.h"

#include "imageprocessing/filters/FilterExceptions.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"
#include "platform/ipp/ippCore.h"

#include <vector>

namespace kz {

namespace {

constexpr const char* kWhere = "kz::ippLUTFunctionCall";

void check(IppStatus status, const char* call) {
    if (status != ippStsNoErr) {
        raiseInternalFilterExceptionWithCode(kWhere, status, std::string("(") + call + ")");
    }
}

template <typename T>
void applyInBlocks(LUTInitFunction<T> pInitFn, LUTApplyFunction<T> pFn, T* data, const CImageLayout2D& image,
                   IppDataType dataType, IppiInterpolationType interpolation, IppChannels channels,
                   const Ipp32s* const values[], const Ipp32s* const levels[], const int levelCounts[]) {
    const int width = image.GetWidth();
    const int pitch = image.GetLinePitch(0);
    // One IppiLUT_Spec for the whole image, which every block reads: a full 16-bit table costs far more
    // to build than the look-up of a block's rows, and a block on one thread gains nothing from its own.
    const IppiSize whole{width, image.GetHeight()};
    // The size depends on the interpolation, data type, channels and level counts, so pInitFn
    // below has to get the same ones and must fit dataType.
    int specSize = 0;
    check(ippiLUT_GetSize(interpolation, dataType, channels, whole, levelCounts, &specSize),
          "ippiLUT_GetSize");
    const IppBuffer spec(ippsMalloc_8u(specSize));
    if (!spec) {
        // Passing an error status makes check throw, so the code below runs only with a valid
        // buffer.
        check(ippStsNoMemErr, "ippsMalloc_8u");
    }
    // Points into spec, which therefore has to outlive the blocks started below.
    auto* const lutSpec = reinterpret_cast<IppiLUT_Spec*>(spec.get());
    check(pInitFn(interpolation, channels, whole, values, levels, levelCounts, lutSpec), "pInitFn");
    unsigned char* const start = reinterpret_cast<unsigned char*>(data);
    runRowBlocks(width, whole.height, [&](int32_t firstLine, int32_t lineCount) {
        // The pitch is in bytes, so the row address is computed on bytes and cast afterwards.
        T* const rows = reinterpret_cast<T*>(start + size_t(firstLine) * size_t(pitch));
        check(pFn(rows, pitch, {width, lineCount}, lutSpec), "pFn");
    });
}

}  // namespace

void ippLUTFunctionCall(LUTInitFunction<Ipp8u> pInitFn, LUTApplyFunction<Ipp8u> pFn, Ipp8u* data,
                        const CImageLayout2D& image, IppDataType dataType,
                        IppiInterpolationType interpolation, IppChannels channels,
                        const Ipp32s* const values[], const Ipp32s* const levels[], const int levelCounts[]) {
    applyInBlocks(pInitFn, pFn, data, image, dataType, interpolation, channels, values, levels, levelCounts);
}

void ippLUTFunctionCall(LUTInitFunction<Ipp16u> pInitFn, LUTApplyFunction<Ipp16u> pFn, Ipp16u* data,
                        const CImageLayout2D& image, IppDataType dataType,
                        IppiInterpolationType interpolation, IppChannels channels,
                        const Ipp32s* const values[], const Ipp32s* const levels[], const int levelCounts[]) {
    applyInBlocks(pInitFn, pFn, data, image, dataType, interpolation, channels, values, levels, levelCounts);
}

const int32_t* identityLevels() {
    // A function-local static: its initialisation is race-free.
    static const std::vector<int32_t> levels = [] {
        // The 65537 entries are one more than the 16-bit values, so the last level, 65536, closes
        // the interval of sample 65535.
        std::vector<int32_t> v(kIdentityLevelCount);
        for (int i = 0; i < kIdentityLevelCount; ++i) {
            v[size_t(i)] = i;
        }
        return v;
    }();
    // The pointer refers to the static vector, so callers must not free it.
    return levels.data();
}

}  // namespace kz
