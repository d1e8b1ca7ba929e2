/*
 * Publishes the settings of the lookup table stage and turns them into tables for a CFltLUT
 * filter. Changes in the settings reach handlers that adjust limits and visibility and mark tables
 * as stale; they compute nothing themselves. The work is done in IsActiveFor, which recalculates a
 * marked table when the current mode needs it and copies levels and values into the request's
 * filter, while ConfigureFilter adds only the two mode settings. Gamma and interpolated tables
 * share one cache slot and one stale flag per LUT, so a change of mode must mark the slot again.
 * FileImport fills the value properties from a text file.
 */
#include "imageprocessing/stages/CImageProcFuncLUT.h"

#include "driver/CDriver.h"
#include "driver/CProcHead.h"
#include "foundation/ErrorCodes.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "foundation/StringHelpers.h"
#include "foundation/ValBuffer.h"
#include "imageprocessing/filters/FilterExceptions.h"
#include "platform/ipp/ippCore.h"
#include "platform/ipp/ippiLut.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <string>

namespace kz {

namespace {

constexpr uint16_t kListPosition = 23;
// Positions within the stage list. They are used for publishing as well as for lookup, and eLUTs
// leads to the sublist that holds one list per LUT.
enum Entry : uint16_t {
    eEnable = 0,
    eMode = 1,
    eInterpolationMode = 2,
    eImplementation = 3,
    eMappingHardware = 4,
    eMappingSoftware = 5,
    eLUTs = 6,
};
// Positions within each LUT's own list. lImport has no counterpart in lutEntries, because it is a
// method that the constructor registers at this position.
enum LUTEntry : uint16_t {
    lGamma = 0,
    lGammaAlpha = 1,
    lGammaMode = 2,
    lGammaStartThreshold = 3,
    lGammaInverter = 4,
    lValueCount = 5,
    lInputValues = 6,
    lOutputValues = 7,
    lDirectValues = 8,
    lFileName = 9,
    lImport = 10,
};
// The numbers must match the dictionary of LUTMode, as the property's integer value is compared
// with them directly.
enum Mode { mInterpolated = 0, mGamma = 1, mDirect = 2 };
constexpr int kGammaModeLinearStart = 1;
// The dictionary published below lists only Software. The value for hardware is tested in
// PropertyChanged and InterpolationModeChanged, and IsActiveFor treats whatever is not Software
// that way when it picks the mapping.
constexpr int kImplementationHardware = 0;
constexpr int kImplementationSoftware = 1;
constexpr int kOn = 1;
// The cubic table is built at four times the output range and shifted back.
constexpr int kCubicScale = 4;
// Must stay the base-two logarithm of kCubicScale. An output of 200 enters the cubic calculation
// as 800, and a curve value of 803 comes back as 803 >> 2 = 200.
constexpr int kCubicShift = 2;
constexpr const char* kImportExtension = ".csv";
constexpr const char* kImportSeparators = ",;";
constexpr const char* kFileImport = "kz::CImageProcFuncLUT::FileImport";
constexpr const char* kCalculateInterpolated = "kz::CImageProcFuncLUT::CalculateInterpolatedLUT";

// The attributes the store keeps for array properties: the count a client may resize to, and its
// allocation.
constexpr int kAttributeMaxCount = 41;
constexpr int kAttributeAllocatedCount = 40;

const char* const kGammaDoc =
    "The following formula is used for the gamma LUT calculation: (1 + GammaAlpha)*inputValue^(1/Gamma) - "
    "GammaAlpha";

const char* const kLUTTexts[CImageProcFuncLUT::kLUTCount] = {
    "GREY channel for MONO images or the GREEN channel of the RED-GREEN lines for Bayer images",
    "RED channel for RGB or Bayer images or the Y channel for YUV images",
    "GREEN channel for RGB images, the U channel for YUV images or the GREEN channel of the BLUE-GREEN lines "
    "for "
    "Bayer images",
    "BLUE channel for RGB or Bayer images or the V channel for YUV images",
};

// The LUT number indexes the text array without a check, so it must lie between 0 and kLUTCount -
// 1.
std::string lutChannelDescription(int lut) {
    return std::string("This LUT will be applied to the ") + kLUTTexts[lut];
}

// The starting values form a consistent set: ValueCount is 2 and both arrays hold two elements,
// mapping 0 to 255 and 255 to 0, which is an inverting line. Several maxima are absent or
// provisional here because they depend on the selected mapping; PropertyChanged writes them.
std::vector<StageEntry> lutEntries() {
    return {
        {.position = lGamma,
         .name = "Gamma",
         .kind = StageEntry::Double,
         .values = {1.0},
         .minimum = 0.01,
         .maximum = 10.0,
         .step = 0.01,
         .doc = kGammaDoc,
         .level = 1},
        {.position = lGammaAlpha,
         .name = "GammaAlpha",
         .kind = StageEntry::Double,
         .values = {0.0},
         .minimum = 0.0,
         .maximum = 1.0,
         .step = 0.001,
         .doc = kGammaDoc,
         .level = 2},
        {.position = lGammaMode,
         .name = "GammaMode",
         .values = {0},
         .dictionary = {{"Standard", 0}, {"LinearStart", 1}},
         .doc = "When 'LUTMode' is set to 'Gamma' this allows the selection of the gamma mode",
         .level = 2},
        {.position = lGammaStartThreshold,
         .name = "GammaStartThreshold",
         .flags = 0x107,
         .values = {12},
         .minimum = 1,
         .doc = "This property defines the first input value, that shall be transformed to the corresponding "
                "output "
                "using gamma correction in GammaMode = LinearStart. Values below that threshold will be "
                "transformed "
                "using linear interpolation.",
         .level = 2},
        {.position = lGammaInverter,
         .name = "GammaInverter",
         .values = {1},
         .dictionary = {{"On", 1}, {"Off", 0}},
         .doc = "Inverts the gamma response function. The default is 'On' since this is the original "
                "behaviour of the "
                "filter while 'Off' would result in the same response as implemented in GenICam compliant "
                "devices",
         .level = 1,
         .representation = kRepresentationOnOff},
        {.position = lValueCount,
         .name = "ValueCount",
         .flags = 0x103,
         .values = {2},
         .minimum = 2,
         .maximum = 256,
         .extra = 2,
         .doc = "This property defines the number of input to output value pairs used for interpolated LUT "
                "modes.",
         .level = 1},
        {.position = lInputValues,
         .name = "InputValues",
         .flags = 0x147,
         .values = {0, 255},
         .minimum = 0,
         .doc = "This property contains the input values that shall be transformed to the corresponding "
                "output values "
                "specified in the OutputValues property. Values between two value pairs will be interpolated "
                "with the "
                "selected interpolation method.",
         .level = 1,
         .count = 2},
        {.position = lOutputValues,
         .name = "OutputValues",
         .flags = 0x147,
         .values = {255, 0},
         .minimum = 0,
         .doc =
             "This property contains the output values for the corresponding input values specified in the "
             "InputValues property. Values between two value pairs will be interpolated with the selected "
             "interpolation method.",
         .level = 1,
         .count = 2},
        {.position = lDirectValues,
         .name = "DirectValues",
         .flags = 0x147,
         .minimum = 0,
         .doc = "When 'LUTMode' is set to 'Direct' this allows a 1:1 access to the LUT values",
         .level = 1},
        {.position = lFileName,
         .name = "FileName",
         .kind = StageEntry::String,
         .text = "",
         .doc = "Selects the file name for import/export operations",
         .level = 1,
         .representation = kRepresentationFileName},
    };
}

// A mapping value: input bits in the high half, output bits in the low one. Depths outside 1..16 give no
// table.
struct Mapping {
    // For 0xA000A the halves are 10 and 10, which gives inCount 1024, inMax 1023 and outMax 1023.
    // With invalid depths the members keep their zero defaults, so a table sized by inCount
    // becomes empty.
    explicit Mapping(uint32_t value) {
        const int inBits = int(value >> 16);
        const int outBits = int(value & 0xFFFFu);
        valid = inBits >= 1 && inBits <= 16 && outBits >= 1 && outBits <= 16;
        if (!valid)
            return;
        inCount = size_t(1) << inBits;
        inMax = double(inCount - 1);
        outCount = int64_t(1) << outBits;
        outMax = int(outCount - 1);
    }
    bool valid = false;
    size_t inCount = 0;
    double inMax = 0.0;
    int64_t outCount = 0;
    int outMax = 0;
};

// Truncation toward zero, then the output range (in that order, without an out-of-range conversion).
int32_t truncClamp(double value, int outMax) {
    // Written as a negated comparison so that NaN also ends here and never reaches the integer
    // conversion. With outMax 255, a value of -3.2 gives 0, 254.9 gives 254 and 300.0 gives 255.
    if (!(value > 0.0))
        return 0;
    if (value >= double(outMax))
        return outMax;
    return int32_t(value);
}

std::vector<int32_t> readInts(int handle) {
    const Property p(handle);
    // A negative count is taken as zero and yields an empty vector instead of a huge size after
    // the unsigned conversion.
    std::vector<int32_t> values(size_t(std::max(p.valueCount(), 0)));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = p.readInt(int32_t(i));
    return values;
}

// Whether the store would take the integer at index 0 (limits, dictionary); nothing is written.
bool acceptsInt(const Property& p, int32_t value) {
    ValBuffer record(FEAT_TYPE_INT, 1);
    record.values[0] = static_cast<uint32_t>(value);
    // The check is made with owner access and against index 0, so the answer for an array property
    // applies to its limits and not to a particular element. Anything other than FEAT_OK counts as
    // a refusal.
    return FeatCheckValues(p.handle(), record.record(), 0, FEAT_WRITE_VALUES, nullptr, 0,
                           FEAT_ACCESS_OWNER) == FEAT_OK;
}

// A whole token as a decimal 32-bit integer.
bool parseInt(const std::string& token, int32_t& value) {
    if (token.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would
    // otherwise look like a failure.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(token.c_str(), &end, 10);
    // The end pointer must reach the end of the token, which rejects "12abc" and "1.5". The range
    // test matters because long long is wider than the target: "3000000000" converts without error
    // but does not fit 32 bits.
    if (errno != 0 || end != token.c_str() + token.size() || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max()) {
        return false;
    }
    value = int32_t(v);
    return true;
}

}  // namespace

std::unique_ptr<CFuncObj::CFuncObjData> CImageProcFuncLUT::CreateData() {
    auto data = std::make_unique<CData>();
    AdoptFilter(*data, std::make_unique<CFltLUT>());
    return data;
}

// Does more than answer the question: it also fills the tables of the request's filter and records
// the switch and the implementation in the request's data. The result is true only when the stage
// is on and set to Software. With another implementation the tables are still prepared, but the
// answer is false.
bool CImageProcFuncLUT::IsActiveFor(CProcHead& request) {
    CData& data = static_cast<CData&>(*GetData(request.GetRequestNr()));
    const int first = request.GetImageProcessingFirstEntry();
    const int enable = StageListEntry(first, kListPosition, eEnable);
    // Without an Enable entry the function leaves early, and the data object keeps the switch and
    // implementation it had before.
    if (enable == -1)
        return false;
    const bool on = ReadInt(enable) == kOn;
    const int implementation = ReadInt(StageListEntry(first, kListPosition, eImplementation));
    bool active = false;
    if (on) {
        const bool software = implementation == kImplementationSoftware;
        // The mapping is packed as input bits and output bits, and each implementation has its own
        // property for it. The choice must agree with the one in PropertyChanged, which derives
        // the limits of the value properties from the same mapping.
        const uint32_t mapping = uint32_t(
            ReadInt(StageListEntry(first, kListPosition, software ? eMappingSoftware : eMappingHardware)));
        const int mode = ReadInt(StageListEntry(first, kListPosition, eMode));
        const int luts = StageListEntry(first, kListPosition, eLUTs);
        LUTTables& tables = data.Filter().Tables();
        for (int n = 0; n < kLUTCount; ++n) {
            const int lut = EntryOfList(luts, uint16_t(n));
            if (lut == -1)
                continue;
            const size_t index = size_t(n);
            const auto entry = [&](uint16_t e) { return EntryOfList(lut, e); };
            // Under Software the input values are read afresh for each request, so they need no
            // stale flag here.
            if (software)
                tables.levels[index] = readInts(entry(lInputValues));
            switch (mode) {
                case mInterpolated:
                    // Software passes the raw pairs on and leaves the interpolation to the filter,
                    // which learns the method in ConfigureFilter. Otherwise the complete table is
                    // calculated here, one output for each input value.
                    if (software) {
                        tables.values[index] = readInts(entry(lOutputValues));
                    } else {
                        // The flag is cleared only after the calculation has returned. If that
                        // throws, the flag stays set and the next request tries again instead of
                        // using a half-filled table. The Gamma handle passed along is just a
                        // member of the LUT's list, from which the LUT number and the other
                        // entries are found.
                        if (m_recalculate[index]) {
                            CalculateInterpolatedLUT(
                                entry(lGamma),
                                ReadInt(StageListEntry(first, kListPosition, eInterpolationMode)), mapping);
                            m_recalculate[index] = 0;
                        }
                        tables.values[index] = m_computedTables[index];
                    }
                    break;
                case mGamma:
                    // The gamma table is calculated under either implementation. Its result stays
                    // in m_computedTables, so later requests only copy it until a handler marks
                    // the LUT again.
                    if (m_recalculate[index]) {
                        CalculateGammaLUT(entry(lGamma), mapping, ReadInt(entry(lGammaInverter)) != 0);
                        m_recalculate[index] = 0;
                    }
                    tables.values[index] = m_computedTables[index];
                    break;
                case mDirect:
                    tables.values[index] = readInts(entry(lDirectValues));
                    // Adds one closing element after the direct values: two to the power of the
                    // output bits, so 256 for the mapping 0x80008. A table of 256 direct values
                    // therefore reaches the filter with 257 elements. The cap on the exponent
                    // keeps the shift within the 64-bit type whatever the low half of the mapping
                    // holds.
                    tables.values[index].push_back(
                        int32_t(int64_t(1) << std::min(int(mapping & 0xFFFFu), 31)));
                    break;
                default:
                    break;
            }
        }
        active = software;
    }
    data.lutSwitch = on;
    data.implementation = implementation;
    return active;
}

// Sets only the two modes. The levels and values were already placed in this same filter by
// IsActiveFor, so the two functions must work on the same data object.
int CImageProcFuncLUT::ConfigureFilter(CProcHead& request, CFuncObjData& data, CFltBase&) {
    const int first = request.GetImageProcessingFirstEntry();
    CFltLUT& filter = static_cast<CData&>(data).Filter();
    filter.SetLUTMode(ReadInt(StageListEntry(first, kListPosition, eMode)));
    filter.SetInterpolationMode(ReadInt(StageListEntry(first, kListPosition, eInterpolationMode)));
    return 0;
}

// Rebuilds the cached table of the LUT that owns the given entry. The handle must be an entry
// inside the LUT's list and not the list itself, because both the number and the sibling settings
// are derived from it.
void CImageProcFuncLUT::CalculateGammaLUT(int lutEntryHandle, uint32_t mappingValue, bool inverter) {
    const int n = LUTNumberOf(lutEntryHandle);
    if (n < 0 || n >= kLUTCount)
        return;
    const Mapping mapping(mappingValue);
    std::vector<int32_t>& table = m_computedTables[size_t(n)];
    // The size comes before the validity check on purpose: an invalid mapping has inCount 0, so
    // the old table is emptied and not left behind. Elements that survive a resize keep their
    // former values until the loops below overwrite them.
    table.resize(mapping.inCount, 0);
    if (!mapping.valid)
        return;
    const Component entry(lutEntryHandle);
    const int mode = ReadInt(entry.listEntry(lGammaMode));
    const double gamma = Property(entry.listEntry(lGamma)).readDouble();
    const double alpha = Property(entry.listEntry(lGammaAlpha)).readDouble();
    // With the inverter on the exponent is 1/Gamma, otherwise Gamma itself. For Gamma 2,
    // GammaAlpha 0 and an 8 to 8 bit mapping, input 64 gives 127 with the inverter on (square
    // root, 127.7 truncated) and 16 with it off (square, 16.06 truncated).
    const double exponent = inverter ? 1.0 / gamma : gamma;
    const auto curve = [&](double j) {
        // Works on the input scaled to 0..1 and scales the result to the output range. A
        // GammaAlpha above zero makes the curve negative for small inputs, down to -GammaAlpha *
        // outMax at input 0; truncClamp turns those values into 0.
        return (std::pow(j / mapping.inMax, exponent) * (alpha + 1.0) - alpha) * mapping.outMax;
    };
    const auto gammaAt = [&](size_t j) { return truncClamp(curve(double(j)), mapping.outMax); };
    // Shared by both loops: the linear part advances it to the threshold, and the gamma part
    // continues from there. In Standard mode, or with a threshold of zero or less, the gamma loop
    // covers the whole table.
    size_t j = 0;
    if (mode == kGammaModeLinearStart) {
        const int threshold = ReadInt(entry.listEntry(lGammaStartThreshold));
        if (threshold > 0) {
            // The line through 0 and the (unclamped) gamma value at the threshold.
            const double slope =
                double(int32_t(std::clamp(curve(double(threshold)), -2147483648.0, 2147483647.0))) /
                threshold;
            // With Gamma 2, GammaAlpha 0, the inverter on, an 8 to 8 bit mapping and threshold 12,
            // the curve gives 55.3 at 12, cut to 55. The slope is 55/12 = 4.58, so input 6 becomes
            // 27, and from 12 on the curve takes over with 55. The bound also covers a threshold
            // beyond the end of the table.
            for (; j < std::min(size_t(threshold), table.size()); ++j)
                table[j] = truncClamp(double(j) * slope, mapping.outMax);
        }
    } else if (mode != 0) {
        return;
    }
    for (; j < table.size(); ++j)
        table[j] = gammaAt(j);
}

// Rebuilds the cached table from the LUT's value pairs. The index p only moves forward, and each
// section continues where the previous one stopped: a ramp below the first level, the chosen
// interpolation between the levels, then a ramp to the end. When the function returns normally,
// each entry has thus been written once, even if the levels are not in ascending order.
void CImageProcFuncLUT::CalculateInterpolatedLUT(int lutEntryHandle, int interpolationMode,
                                                 uint32_t mappingValue) {
    const int n = LUTNumberOf(lutEntryHandle);
    if (n < 0 || n >= kLUTCount)
        return;
    const Mapping mapping(mappingValue);
    std::vector<int32_t>& table = m_computedTables[size_t(n)];
    table.resize(mapping.inCount, 0);
    if (!mapping.valid)
        return;
    const Component entry(lutEntryHandle);
    const std::vector<int32_t> in = readInts(entry.listEntry(lInputValues));
    const std::vector<int32_t> out = readInts(entry.listEntry(lOutputValues));
    // The smallest of the three counts is used, so no pair is read past the end of either array
    // when ValueCount and the array lengths disagree.
    const size_t pairs =
        std::min({size_t(std::max(ReadInt(entry.listEntry(lValueCount)), 0)), in.size(), out.size()});
    // Slope of the ramp outside the levels. It maps the full input range onto the full output
    // range: 1 for equal depths, and 1023/255, about 4.01, for 8 to 10 bits.
    const double d = double(mapping.outMax) / mapping.inMax;
    const int64_t size = int64_t(table.size());
    const int64_t firstLevel = pairs > 0 ? in[0] : 0;
    for (int64_t j = 0; j < std::min(firstLevel, size); ++j)
        table[size_t(j)] = int32_t(double(j) * d);
    // Entries below the first level are already filled. Taking at least 0 keeps the index valid
    // for a negative first level; a first level beyond the table leaves nothing for the sections
    // below to write.
    int64_t p = std::max<int64_t>(firstLevel, 0);
    switch (interpolationMode) {
        case CFltLUT::imThreshold:
            // Holds each output until the next level. The pairs (0,10), (100,50), (255,200) give
            // 10 for inputs 0 to 99 and 50 for 100 to 254. From the last level on, the closing
            // ramp supplies the entries, so the last output does not appear here.
            for (size_t k = 1; k < pairs; ++k) {
                for (; p < std::min<int64_t>(in[k], size); ++p)
                    table[size_t(p)] = truncClamp(out[k - 1], mapping.outMax);
            }
            break;
        case CFltLUT::imLinear:
            for (size_t k = 1; k < pairs; ++k) {
                const int64_t step = int64_t(in[k]) - in[k - 1];
                // Equal neighbouring levels would divide by zero. The differences are formed in 64
                // bits because two 32-bit values far apart could overflow.
                const double slope = step == 0 ? 0.0 : double(int64_t(out[k]) - out[k - 1]) / double(step);
                // Solves the line for its value at input 0. For the pairs (100,200) and (255,255)
                // the slope is 55/155 = 0.355 and the offset 164.5, so input 150 gives 217.7 and
                // is stored as 217.
                const double offset = out[k] - in[k] * slope;
                // The last pair includes its own level; a zero step there gives that pair's output.
                const int64_t end = std::min<int64_t>(k + 1 == pairs ? int64_t(in[k]) + 1 : in[k], size);
                for (; p < end; ++p) {
                    table[size_t(p)] = step == 0 ? truncClamp(out[k], mapping.outMax)
                                                 : truncClamp(double(p) * slope + offset, mapping.outMax);
                }
            }
            break;
        case CFltLUT::imCubic: {
            // With no pairs there is neither a curve nor a last level to read, so the closing ramp
            // alone fills the table.
            if (pairs == 0)
                break;
            std::vector<Ipp32s> scaled(pairs);
            for (size_t k = 0; k < pairs; ++k)
                scaled[k] = int32_t(std::clamp<int64_t>(int64_t(out[k]) * kCubicScale, 0, 0x7FFFFFFF));
            // IPP takes one count and one pointer per channel. The arrays may hold more elements
            // than pairs; this count keeps the library to the pairs in use.
            const int counts[1] = {int(pairs)};
            const Ipp32s* values[1] = {scaled.data()};
            const Ipp32s* levels[1] = {in.data()};
            const IppiSize region{int(mapping.inCount), 1};
            int specSize = 0;
            // Every status other than ippStsNoErr raises an exception, IPP's positive warning
            // codes included. The caller's stale flag is then still set.
            const auto check = [](IppStatus status, const char* call) {
                if (status != ippStsNoErr)
                    raiseInternalFilterExceptionWithCode(kCalculateInterpolated, status,
                                                         std::string("(") + call + ")");
            };
            // IPP needs three steps in this order: ask for the size of the specification,
            // initialise it in a buffer of that size, then apply it.
            check(ippiLUT_GetSize(ippCubic, ipp16u, ippC1, region, counts, &specSize), "ippiLUT_GetSize");
            IppBuffer spec(ippsMalloc_8u(specSize));
            if (!spec)
                check(ippStsNoMemErr, "ippsMalloc_8u");
            auto* const lutSpec = reinterpret_cast<IppiLUT_Spec*>(spec.get());
            check(ippiLUT_Init_16u(ippCubic, ippC1, region, values, levels, counts, lutSpec),
                  "ippiLUT_Init_16u");
            // An image one row high whose pixel values are their own indices. After the in-place
            // lookup, element j holds the curve's value for input j, which is exactly the table
            // wanted. Depths are limited to 16 bits, so each index fits an Ipp16u.
            std::vector<Ipp16u> ramp(mapping.inCount);
            for (size_t j = 0; j < ramp.size(); ++j)
                ramp[j] = Ipp16u(j);
            // The step is given in bytes, hence two per 16-bit element.
            check(ippiLUT_16u_C1IR(ramp.data(), int(2 * ramp.size()), region, lutSpec),
                  "ippiLUT_16u_C1IR");
            // Between the first and the last level the curve; outside them the edges of the other modes: the
            // scaled ramp below, the last pair's output at its level, the ramp above it.
            const int64_t lastLevel = in[pairs - 1];
            for (; p < std::min(lastLevel, size); ++p)
                table[size_t(p)] = std::min<int32_t>(ramp[size_t(p)] >> kCubicShift, mapping.outMax);
            if (p == lastLevel && p < size)
                table[size_t(p++)] = truncClamp(out[pairs - 1], mapping.outMax);
            break;
        }
        default:
            break;
    }
    // Also serves an interpolation mode that matched no case: everything from the first level on
    // then follows the ramp.
    for (; p < size; ++p)
        table[size_t(p)] = truncClamp(double(p) * d, mapping.outMax);
}

// Handlers are registered first, since publishing and binding need their handles. The stage list
// is published next, then the LUT lists are created beneath it, and the handlers are bound to
// their entries last.
CImageProcFuncLUT::CImageProcFuncLUT(CDriver& driver) : CImageProcFunc(driver, "LUTOperations") {
    m_switch = {sslImageProcessing, kListPosition, eEnable};
    using Self = CImageProcFuncLUT;
    const int gammaValue =
        RegisterHandler("LUTGammaValueHandler@ii", &StageHandlerStub<Self, &Self::GammaValueChanged>);
    const int gammaMode =
        RegisterHandler("LUTGammaModeHandler@ii", &StageHandlerStub<Self, &Self::GammaModeChanged>);
    const int interpolationMode = RegisterHandler("LUTInterpolationModeHandler@ii",
                                                  &StageHandlerStub<Self, &Self::InterpolationModeChanged>);
    const int interpolationValues = RegisterHandler(
        "LUTInterpolationValuesHandler@ii", &StageHandlerStub<Self, &Self::InterpolationValuesChanged>);
    const int valueCount = RegisterHandler("LUTInterpolationValueCountHandler@ii",
                                           &StageHandlerStub<Self, &Self::InterpolationValueCountChanged>);
    m_handler =
        RegisterHandler("LUTOperationsPropHandler@ii", &StageHandlerStub<Self, &Self::PropertyChanged>);

    // The general handler is passed as -1 here and bound explicitly at the end of the constructor,
    // because the entries of this list need different handlers.
    const int list = PublishStageList(
        sslImageProcessing,
        {.position = kListPosition,
         .name = "LUTOperations",
         .kind = StageEntry::List,
         .flags = 3,
         .doc = "Features of this filter will allow to apply various LUT operations to an image",
         .level = 1,
         .entries =
             {
                 {.position = eEnable,
                  .name = "LUTEnable",
                  .values = {0},
                  .dictionary = {{"On", 1}, {"Off", 0}},
                  .doc = "Enables the filter",
                  .level = 1,
                  .representation = kRepresentationOnOff},
                 {.position = eMode,
                  .name = "LUTMode",
                  .values = {1},
                  .dictionary = {{"Interpolated", 0}, {"Gamma", 1}, {"Direct", 2}},
                  .doc = "Selects the mode the LUT filter is operated in",
                  .level = 1},
                 {.position = eInterpolationMode,
                  .name = "LUTInterpolationMode",
                  .values = {1},
                  .dictionary = {{"Threshold", 0}, {"Linear", 1}, {"Cubic", 2}},
                  .doc = "When 'LUTMode' is set to 'Interpolated' this will allow the selection of an "
                         "interpolation mode",
                  .level = 2},
                 {.position = eImplementation,
                  .name = "LUTImplementation",
                  .values = {1},
                  .dictionary = {{"Software", 1}},
                  .doc = "Defines where the LUT operation shall take place. When set to 'Hardware' the LUT "
                         "operation will "
                         "NOT introduce additional CPU load",
                  .level = 2},
                 {.position = eMappingHardware,
                  .name = "LUTMappingHardware",
                  .doc = "Selects the LUT mapping for hardware based implementations",
                  .level = 2},
                 {.position = eMappingSoftware,
                  .name = "LUTMappingSoftware",
                  .values = {0x80008},
                  .dictionary = {{"8To8", 0x80008},
                                 {"10To10", 0xA000A},
                                 {"12To12", 0xC000C},
                                 {"14To14", 0xE000E},
                                 {"16To16", 0x100010}},
                  .doc = "Selects the LUT mapping for software based implementations",
                  .level = 2},
                 {.position = eLUTs,
                  .name = "LUTs",
                  .kind = StageEntry::List,
                  .flags = 7,
                  .listReserved = 4,
                  .doc = "Contains features that can be configured per LUT",
                  .level = 1},
             }},
        -1);

    // listEntry searches the list a component belongs to, so the way to an entry goes through the
    // list's first child. The same detour leads to each new LUT list below.
    const int luts = Component(Component(list).firstChild()).listEntry(eLUTs);
    for (int n = 0; n < kLUTCount; ++n) {
        // No table has been calculated yet, so each starts as stale and the first request that
        // needs it builds it.
        m_recalculate[size_t(n)] = 1;
        // Name and text are kept in locals so that the character pointers taken from them stay
        // valid until CreateEntries has returned.
        const std::string name = "LUT-" + std::to_string(n);
        const std::string text = lutChannelDescription(n);
        // The position equals the LUT number. LUTNumberOf relies on this when it reads the number
        // back from the low half of the list's handle.
        CreateEntries(luts,
                      {{.position = uint16_t(n),
                        .name = name.c_str(),
                        .kind = StageEntry::List,
                        .flags = 7,
                        .listReserved = 11,
                        .doc = text.c_str(),
                        .displayText = text.c_str(),
                        .level = 1,
                        .entries = lutEntries()}},
                      -1);
        const int lut = Component(Component(luts).firstChild()).listEntry(uint16_t(n));
        FeatInfoRecord self{};
        self.kind = kUserDataPointerKind;
        // Import is registered directly on the component and not through RegisterHandler, so this
        // object's address is passed along as user data. The object must remain at that address as
        // long as the method can be called.
        self.value = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
        const int import = Component(lut).registerMethod(
            "Import@i", &StageHandlerStub<Self, &Self::FileImport>, &self, 1, 3, lImport);
        Component(import)
            .setDocString(
                "Currently this operation will support *.csv-files with ',' or ';' as separators only. For "
                "'LUTMode = Direct' use one output value per line, for 'LUTMode = Interpolated' use one pair "
                "of "
                "<inputValue><',' or ';'><outputValue>(e.g. 2;3) per line")
            .setLevel(1);
        // DirectValues gets no handler: IsActiveFor reads it for each request, so nothing cached
        // can become stale.
        BindHandler(lut, {lGamma, lGammaAlpha, lGammaStartThreshold, lGammaInverter}, gammaValue);
        BindHandler(lut, {lGammaMode}, gammaMode);
        BindHandler(lut, {lValueCount}, valueCount);
        BindHandler(lut, {lInputValues, lOutputValues}, interpolationValues);
    }
    // The interpolation mode has a separate handler because it affects neither limits nor
    // visibility, only the calculated tables.
    BindHandler(list, {eEnable, eMode, eImplementation, eMappingHardware, eMappingSoftware}, m_handler);
    BindHandler(list, {eInterpolationMode}, interpolationMode);
}

// Reads the number from the low 16 bits of the owner's handle. Given an entry of LUT-2 it returns
// 2; an entry without an owner gives -1. The result may lie outside the LUT range, which callers
// have to check.
int CImageProcFuncLUT::LUTNumberOf(int entryHandle) {
    const int owner = Component(entryHandle).owner();
    return owner == -1 ? -1 : int(uint32_t(owner) & 0xFFFFu);
}

void CImageProcFuncLUT::MarkForRecalculation(int entryHandle) {
    const int lut = LUTNumberOf(entryHandle);
    // A handle that does not belong to a LUT's list is ignored, because its owner's number falls
    // outside the range or is -1.
    if (lut >= 0 && lut < kLUTCount)
        m_recalculate[size_t(lut)] = 1;
}

// Brings limits, array sizes and visibility in line with the switch, mode, implementation and
// mapping. It always works from the current values of all of them, so it does not matter which one
// changed.
int CImageProcFuncLUT::PropertyChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncLUT::PropertyChanged", [&] {
        const Component changed(changedHandle);
        const bool off = ReadInt(changed.listEntry(eEnable)) != 1;
        const bool hardware = ReadInt(changed.listEntry(eImplementation)) == kImplementationHardware;
        const unsigned mapping =
            unsigned(ReadInt(changed.listEntry(hardware ? eMappingHardware : eMappingSoftware)));
        SetHidden(changed.listEntry(eMode), off);
        const int mode = ReadInt(changed.listEntry(eMode));
        SetHidden(changed.listEntry(eInterpolationMode), mode != mInterpolated || off);
        SetHidden(changed.listEntry(eImplementation), off);
        SetHidden(changed.listEntry(eMappingHardware), !hardware || off);
        SetHidden(changed.listEntry(eMappingSoftware), hardware || off);
        const int luts = changed.listEntry(eLUTs);
        SetHidden(luts, off);
        const int inBits = int(mapping >> 16);
        const int outBits = int(mapping & 0xFFFFu);
        // For 8 to 8 bits this gives 256 inputs and a largest output of 255. Bit counts outside 1
        // to 30 give 0, which keeps the shift within an int.
        const int inCount = inBits > 0 && inBits < 31 ? 1 << inBits : 0;
        const int outMax = outBits > 0 && outBits < 31 ? (1 << outBits) - 1 : 0;
        for (int lut = Component(luts).firstChild(); lut != -1 && Component(lut).isValidHandle();
             lut = Component(lut).nextSibling()) {
            SetHidden(lut, off);
            const Component first(Component(lut).firstChild());
            // Writing at kValueIndexMax changes the property's upper limit and not its value.
            Property(first.listEntry(lGammaStartThreshold)).writeInt(outMax, kValueIndexMax);
            Property direct(first.listEntry(lDirectValues));
            // DirectValues needs one element per possible input, so its length follows the
            // mapping: 256 elements for 8 input bits, 65536 for 16.
            direct.writeInfo(kAttributeMaxCount, FEAT_REC_INT64, inCount);
            direct.setValueCount(inCount);
            direct.writeInt(outMax, kValueIndexMax);
            direct.writeInfo(kAttributeAllocatedCount, FEAT_REC_INT64, inCount);
            Property(first.listEntry(lValueCount)).writeInt(inCount, kValueIndexMax);
            Property(first.listEntry(lOutputValues)).writeInt(outMax, kValueIndexMax);
            // ValueCount may reach the number of inputs, but an input value is itself an index
            // into the table, so its limit is one less: 256 and 255 for 8 bits.
            Property(first.listEntry(lInputValues)).writeInt(inCount - 1, kValueIndexMax);
            const bool gammaMode = mode == mGamma;
            const bool interpolated = mode == mInterpolated;
            for (uint16_t e : {lGamma, lGammaAlpha, lGammaMode, lGammaInverter})
                SetHidden(first.listEntry(e), !gammaMode);
            SetHidden(first.listEntry(lGammaStartThreshold),
                      !gammaMode || ReadInt(first.listEntry(lGammaMode)) != kGammaModeLinearStart);
            for (uint16_t e : {lValueCount, lInputValues, lOutputValues})
                SetHidden(first.listEntry(e), !interpolated);
            SetHidden(first.listEntry(lDirectValues), mode != mDirect);
            // The file name and Import are hidden in gamma mode, matching FileImport, which
            // refuses that mode.
            SetHidden(first.listEntry(lFileName), gammaMode);
            SetHidden(first.listEntry(lImport), gammaMode);
            // A table depends on the mode and the mapping, so it is marked on each run in the two
            // modes that may use the cache. The first entry is passed, and not the LUT list,
            // because the number is taken from the owner of the handle.
            if (gammaMode || interpolated)
                MarkForRecalculation(first.handle());
        }
    });
}

// Only marks the LUT; the calculation waits for the next request. Several edits in a row, say of
// Gamma and then GammaAlpha, therefore cost a single recalculation.
int CImageProcFuncLUT::GammaValueChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncLUT::GammaValueChanged",
                          [&] { MarkForRecalculation(changedHandle); });
}

int CImageProcFuncLUT::GammaModeChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncLUT::GammaModeChanged", [&] {
        const Component changed(changedHandle);
        // The threshold has meaning only in LinearStart. PropertyChanged applies the same
        // condition and adds the LUT mode to it.
        SetHidden(changed.listEntry(lGammaStartThreshold),
                  ReadInt(changed.listEntry(lGammaMode)) != kGammaModeLinearStart);
        MarkForRecalculation(changedHandle);
    });
}

int CImageProcFuncLUT::InterpolationModeChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncLUT::InterpolationModeChanged", [&] {
        const Component changed(changedHandle);
        // The interpolation mode enters a calculated table only in this combination; Software
        // hands it to the filter for each request. If it changes in another state, nothing is
        // lost, because the change of switch, mode or implementation that leads here runs
        // PropertyChanged, which marks the tables.
        if (ReadInt(changed.listEntry(eEnable)) == 1 && ReadInt(changed.listEntry(eMode)) == mInterpolated &&
            ReadInt(changed.listEntry(eImplementation)) == kImplementationHardware) {
            // One interpolation mode applies to all LUTs, so all of them become stale.
            m_recalculate.fill(1);
        }
    });
}

int CImageProcFuncLUT::InterpolationValuesChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncLUT::InterpolationValuesChanged",
                          [&] { MarkForRecalculation(changedHandle); });
}

// Keeps InputValues and OutputValues as long as ValueCount says. FileImport depends on this: it
// writes the count first and then the two columns into the resized arrays.
int CImageProcFuncLUT::InterpolationValueCountChanged(int changedHandle) {
    return GuardedHandler("kz::CImageProcFuncLUT::InterpolationValueCountChanged", [&] {
        const Component changed(changedHandle);
        const int count = ReadInt(changed.listEntry(lValueCount));
        for (uint16_t e : {lOutputValues, lInputValues}) {
            Property values(changed.listEntry(e));
            values.writeInfo(kAttributeMaxCount, FEAT_REC_INT64, count);
            values.setValueCount(count);
            values.writeInfo(kAttributeAllocatedCount, FEAT_REC_INT64, count);
        }
        MarkForRecalculation(changedHandle);
    });
}

// Reads the whole file into rows, checks them against the limits of the target properties and only
// then writes. Errors found while checking are logged and returned as codes with the LUT
// unchanged.
int CImageProcFuncLUT::FileImport(int methodHandle) {
    LogMsgWriter& log = logWriter();
    try {
        const Component method(methodHandle);
        const int lut = method.owner();
        // Climbs from the method to its LUT and on to the LUTs list, whose neighbours include the
        // mode. The LUT's own properties are found directly from the method, as they share its
        // list.
        const int luts = Component(lut).owner();
        const Component modeEntry(Component(luts).listEntry(eMode));
        const int mode = ReadInt(modeEntry.handle());
        if (mode != mDirect && mode != mInterpolated) {
            log.logError("%s: ERROR! LUT mode %s does not support file imports.\n", kFileImport,
                         modeEntry.readValueAsString().c_str());
            return errc::importModeUnsupported;
        }
        const bool direct = mode == mDirect;
        const size_t columns = direct ? 1 : 2;
        const Property directValues(method.listEntry(lDirectValues));
        const Property valueCount(method.listEntry(lValueCount));
        // Direct mode allows as many rows as the property has elements, interpolated mode as many
        // pairs as the upper limit of ValueCount. With 8 input bits both are 256.
        const size_t limit =
            size_t(std::max(direct ? directValues.valueCount() : valueCount.readInt(kValueIndexMax), 0));
        const std::string fileName = Property(method.listEntry(lFileName)).readString();
        if (fileName.empty()) {
            log.logError("%s: ERROR! Not input file name specified.\n", kFileImport);
            return errc::parameterMissing;
        }
        int32_t result = errc::ok;
        const std::string extension = kImportExtension;
        if (fileName.size() < extension.size() ||
            fileName.compare(fileName.size() - extension.size(), extension.size(), extension) != 0) {
            log.logError("%s: ERROR! Invalid file type. Supported file extensions: %s.\n", kFileImport,
                         kImportExtension);
            // The wrong extension is only remembered here. The file is still opened and checked,
            // so an error in opening or content is returned in preference to this one, and the
            // function leaves before the first write.
            result = errc::parameterMissing;
        }
        std::ifstream file(fileName);
        if (!file.is_open()) {
            log.logError("%s: ERROR! Failed to open file %s.\n", kFileImport, fileName.c_str());
            return errc::importFileCannotOpen;
        }
        // Every row is checked before anything is written.
        std::vector<std::vector<std::string>> rows;
        const Property targets[2] = {direct ? directValues : Property(method.listEntry(lInputValues)),
                                     Property(method.listEntry(lOutputValues))};
        std::string word;
        // Reads at most one row more than allowed, enough to detect a file that is too long
        // without loading it all. Extraction splits at white space, so blank lines are skipped,
        // and a pair must be written without spaces: "2; 3" arrives as two words and is rejected.
        while (rows.size() <= limit && file >> word) {
            std::vector<std::string> tokens;
            splitString(word, kImportSeparators, tokens);
            if (tokens.size() < columns) {
                log.logError(
                    "%s: ERROR while importing LUT file: Strange line in file detected: %s(not enough "
                    "data)\n",
                    kFileImport, word.c_str());
                return EInvalidFileContent::errorCode;
            }
            for (size_t c = 0; c < columns; ++c) {
                int32_t value = 0;
                // The value must be a whole integer and must also be accepted by the property of
                // its column, whose limits follow the current mapping.
                if (!parseInt(tokens[c], value) || !acceptsInt(targets[c], value)) {
                    log.logError(
                        "%s: ERROR while importing LUT file: Strange line in file detected: %s(invalid "
                        "value '%s')\n",
                        kFileImport, word.c_str(), tokens[c].c_str());
                    return EInvalidFileContent::errorCode;
                }
            }
            // Further columns are dropped without an error: in interpolated mode "2;3;9" counts as
            // the pair 2 and 3.
            tokens.resize(columns);
            rows.push_back(std::move(tokens));
        }
        if (rows.size() > limit) {
            log.logError("%s: ERROR while importing LUT file: More lines in file than the LUT holds(%zu)\n",
                         kFileImport, limit);
            return EInvalidFileContent::errorCode;
        }
        // ValueCount has a minimum of 2, so a file with no pair or a single pair is refused here.
        if (!direct && !acceptsInt(valueCount, int32_t(rows.size()))) {
            log.logError("%s: ERROR while importing LUT file: %zu value pairs in file do not fit the LUT\n",
                         kFileImport, rows.size());
            return EInvalidFileContent::errorCode;
        }
        if (result != errc::ok)
            return result;
        std::vector<std::string> column[2];
        for (const std::vector<std::string>& row : rows) {
            for (size_t c = 0; c < columns; ++c)
                column[c].push_back(row[c]);
        }
        if (direct) {
            Property(directValues).writeStringVector(column[0], 0);
        } else {
            // The count must be written before the columns, because its handler resizes both
            // arrays to the number of rows.
            Property(valueCount).writeInt(int32_t(rows.size()), 0);
            Property(targets[0]).writeStringVector(column[0], 0);
            Property(targets[1]).writeStringVector(column[1], 0);
        }
        return errc::ok;
    } catch (const Ekz& e) {
        log.logError("%s: ERROR while importing LUT file(exception: %s(%d))\n", kFileImport,
                     e.getErrorString().c_str(), e.getErrorCode());
        return e.getErrorCode();
    }
}

}  // namespace kz
