/*
 * Replaces image samples by the values their channels' look-up tables give, working in the image's
 * own buffer. DoExecute picks the sample width and channel order from the pixel format;
 * InterpolationFor turns the settings into the kit's interpolation, and TablesFor turns the tables
 * into pointer arrays for the kit call. Tables and settings are members, so they have to be set
 * before DoExecute runs. An unknown mode is logged and the image passes on unchanged, whereas an
 * unknown format raises an exception.
 */
#include "imageprocessing/filters/CFltLUT.h"

#include "driver/Buffer.h"
#include "driver/CDriver.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "imageprocessing/filters/LutApplication.h"

#include <algorithm>

namespace kz {

using namespace kzKESTO::acquire;

namespace {

constexpr int kMonoOrder[1] = {0};
// Entry i is the LUT channel of the i-th sample in memory. RGB formats store B, G, R, so the first
// sample takes table 3 (B) and the last takes table 1 (R).
constexpr int kRGBOrder[3] = {3, 2, 1};
constexpr int kBGROrder[3] = {1, 2, 3};
constexpr int kUYVOrder[3] = {2, 1, 3};
// Points at something for an empty table; the kit then refuses its level count.
constexpr Ipp32s kEmptyTable[1] = {0};

template <typename T>
T* dataOf(CImageLayout2D* image) {
    // The cast checks nothing, so T has to match the image's sample size: Ipp8u for the 8-bit
    // formats, Ipp16u for 10 to 16 bits.
    return reinterpret_cast<T*>(image->GetBuffer()->GetAlignedPointer());
}

}  // namespace

CFltLUT::CFltLUT() : CFltBase("LUT", false) {
    // A format added here also needs a case in DoExecute, which otherwise throws
    // EInvalidInputFormat for it.
    for (int format : {ibpfMono8, ibpfMono10, ibpfMono12, ibpfMono14, ibpfMono16, ibpfBGR888Packed,
                       ibpfRGB888Packed, ibpfRGBx888Packed, ibpfRGB101010Packed, ibpfRGB121212Packed,
                       ibpfRGB141414Packed, ibpfRGB161616Packed, ibpfYUV444_UYVPacked,
                       ibpfYUV444_UYV_10Packed, ibpfYUV444Packed, ibpfYUV444_10Packed}) {
        AddSupportedInputFormat(format);
    }
}

bool CFltLUT::InterpolationFor(CDriver& driver, const char* where, int line,
                               IppiInterpolationType& interpolation) const {
    // The output argument is written only when the result is true, so callers have to stop on
    // false.
    switch (m_settings.lutMode) {
        case lmInterpolated:
            switch (m_settings.interpolationMode) {
                case imThreshold:
                    interpolation = ippNearest;
                    return true;
                case imLinear:
                    interpolation = ippLinear;
                    return true;
                case imCubic:
                    interpolation = ippCubic;
                    return true;
                default:
                    driver.logWriter().logError("%s(%d): Unsupported LUT interpolation mode(%d).\n", where,
                                                line, m_settings.interpolationMode);
                    return false;
            }
        // These modes pair with the identity levels in TablesFor, so interpolationMode is not
        // consulted, even if it holds an unknown value.
        case lmGamma:
        case lmDirect:
            interpolation = ippNearest;
            return true;
        default:
            driver.logWriter().logError("%s(%d): Unsupported LUT mode(%d).\n", where, line,
                                        m_settings.lutMode);
            return false;
    }
}

// Slot c serves the c-th sample in memory, not LUT channel c. The value pointers refer straight
// into m_tables, so the tables must not change until the kit call has returned. channelCount may
// be 3 at most, the size of the KitTables arrays.
CFltLUT::KitTables CFltLUT::TablesFor(const int* order, int channelCount) const {
    KitTables kit{};
    for (int c = 0; c < channelCount; ++c) {
        const std::vector<int32_t>& values = m_tables.values[size_t(order[c])];
        size_t count = values.size();
        const int32_t* levels = nullptr;
        if (m_settings.lutMode == lmInterpolated) {
            // Only the pairs present in both tables.
            const std::vector<int32_t>& own = m_tables.levels[size_t(order[c])];
            // With 5 values and 3 levels the count becomes 3, so the kit is not told of the last
            // two values, which have no level.
            count = std::min(count, own.size());
            levels = own.data();
        } else {
            // A table longer than the identity levels is used up to their end.
            count = std::min<size_t>(count, kIdentityLevelCount);
            levels = identityLevels();
        }
        // The data() of an empty vector may be null, so both pointers go to kEmptyTable. This also
        // covers an interpolated channel where only one of the two tables is empty.
        kit.values[c] = count == 0 ? kEmptyTable : values.data();
        kit.levels[c] = count == 0 ? kEmptyTable : levels;
        kit.counts[c] = int(count);
    }
    return kit;
}

CImageLayout2D* CFltLUT::DoExecute(CDriver& driver, CProcHead& request, CImageLayout2D* image) {
    static constexpr const char* kWhere = "kz::CFltLUT::DoExecute";
    SetOutputFormat(image->GetFormat());
    switch (image->GetFormat()) {
        case ibpfMono8:
        case ibpfMono10:
        case ibpfMono12:
        case ibpfMono14:
        case ibpfMono16:
        case ibpfRGBx888Packed: {
            IppiInterpolationType interpolation = ippNearest;
            if (!InterpolationFor(driver, kWhere, __LINE__, interpolation)) {
                // The mode has been logged as unknown; the image is still linked as output below,
                // with its samples untouched.
                break;
            }
            const bool mono = image->GetFormat() != ibpfRGBx888Packed;
            const KitTables kit = TablesFor(mono ? kMonoOrder : kRGBOrder, mono ? 1 : 3);
            if (image->GetFormat() == ibpfMono8) {
                ippLUTFunctionCall<Ipp8u>(ippiLUT_Init_8u, ippiLUT_8u_C1IR, dataOf<Ipp8u>(image), *image,
                                          ipp8u, interpolation, kit.values, kit.levels, kit.counts);
            } else if (mono) {
                ippLUTFunctionCall<Ipp16u>(ippiLUT_Init_16u, ippiLUT_16u_C1IR, dataOf<Ipp16u>(image), *image,
                                           ipp16u, interpolation, kit.values, kit.levels, kit.counts);
            } else {
                // The AC4 form takes three tables and leaves the fourth byte of each pixel as it
                // is.
                ippLUTFunctionCall(ippiLUT_Init_8u, ippiLUT_8u_AC4IR, dataOf<Ipp8u>(image), *image, ipp8u,
                                   interpolation, ippAC4, kit.values, kit.levels, kit.counts);
            }
            break;
        }
        case ibpfRGB888Packed:
            Process_8u_C3_Data(driver, request, image, kRGBOrder);
            break;
        // YUV444Packed stores Y, U, V, which are LUT channels 1, 2, 3. BGR888Packed has R first in
        // memory, so it needs the same order.
        case ibpfBGR888Packed:
        case ibpfYUV444Packed:
            Process_8u_C3_Data(driver, request, image, kBGROrder);
            break;
        case ibpfYUV444_UYVPacked:
            Process_8u_C3_Data(driver, request, image, kUYVOrder);
            break;
        case ibpfRGB101010Packed:
        case ibpfRGB121212Packed:
        case ibpfRGB141414Packed:
        case ibpfRGB161616Packed:
            Process_16u_C3_Data(driver, request, image, kRGBOrder);
            break;
        case ibpfYUV444_10Packed:
            Process_16u_C3_Data(driver, request, image, kBGROrder);
            break;
        case ibpfYUV444_UYV_10Packed:
            Process_16u_C3_Data(driver, request, image, kUYVOrder);
            break;
        default:
            throw EInvalidInputFormat(GetName());
    }
    OutputImageLink() = image;
    return image;
}

void CFltLUT::Process_8u_C3_Data(CDriver& driver, CProcHead&, CImageLayout2D* image, const int order[3]) {
    IppiInterpolationType interpolation = ippNearest;
    // DoExecute does not learn of this return and still hands the image on.
    if (!InterpolationFor(driver, "kz::CFltLUT::Process_8u_C3_Data", __LINE__, interpolation)) {
        return;
    }
    const KitTables kit = TablesFor(order, 3);
    ippLUTFunctionCall(ippiLUT_Init_8u, ippiLUT_8u_C3IR, dataOf<Ipp8u>(image), *image, ipp8u, interpolation,
                       ippC3, kit.values, kit.levels, kit.counts);
}

// Serves the 10 to 16-bit formats alike, since each of their samples fills a 16-bit word.
void CFltLUT::Process_16u_C3_Data(CDriver& driver, CProcHead&, CImageLayout2D* image, const int order[3]) {
    IppiInterpolationType interpolation = ippNearest;
    if (!InterpolationFor(driver, "kz::CFltLUT::Process_16u_C3_Data", __LINE__, interpolation)) {
        return;
    }
    const KitTables kit = TablesFor(order, 3);
    ippLUTFunctionCall(ippiLUT_Init_16u, ippiLUT_16u_C3IR, dataOf<Ipp16u>(image), *image, ipp16u,
                       interpolation, ippC3, kit.values, kit.levels, kit.counts);
}

}  // namespace kz
