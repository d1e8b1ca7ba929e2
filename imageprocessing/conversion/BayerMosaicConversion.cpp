/*
 * Keeps the colour settings of the demosaicing engine and hands them, with views of the source and
 * destination records, to the kernels of kz::demosaic. The setters store values in one shared
 * state and rebuild the lookup tables that depend on them; the conversions only read that state.
 * The bilinear RGB conversions take gains and offsets from the tables, which therefore must match
 * the source's bit depth, while the luminance and packed ones turn the gains into integer weights
 * at each call. White balance runs the other way: it measures a colour record and returns gains
 * that the caller must set.
 */
#include "imageprocessing/conversion/BayerMosaicConversion.h"

#include "imageprocessing/conversion/DemosaicKernels.h"
#include "imageprocessing/conversion/EdgeSensingKernels.h"
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

using namespace kz::demosaic;

namespace {

constexpr int kInitialBitDepth = 8;
constexpr int kMaxRowBlocks = 16;
constexpr float kWeightOne = 32.0f;  // five fraction bits
constexpr double kLumaR = 0.299, kLumaG = 0.587, kLumaB = 0.114;
constexpr int kColours = 3;

}  // namespace

struct BayerMosaicConversionState {
    std::array<std::vector<uint16_t>, kColours> tables;  // R, G, B
    std::vector<int32_t> sharpenTable;
    double sharpenGain = 0.0;
    int sharpenThreshold = 0;
    int sharpenBitDepth = 0;
    uint32_t tableBitDepth = kInitialBitDepth;
    double gains[kColours] = {1.0, 1.0, 1.0};
    double offsets[kColours] = {0.0, 0.0, 0.0};
    double saturation[2] = {1.0, 1.0};
    int parity = 0;
    uint32_t capabilities = 0;
    std::mutex tableLock;  // around the rebuild of the tables
};

namespace {

struct Area {
    int width, height;
};

Area commonArea(const TIMAGE& src, const TIMAGE& dst) {
    return {int(std::min(src.width, dst.width)), int(std::min(src.height, dst.height))};
}

template <typename T>
Source<T> sourceOf(const TIMAGE& src, const Area& a, int parity) {
    return {reinterpret_cast<const T*>(src.pData), int(src.linePitch), a.width, a.height, parity};
}

PackedDestination packedOf(const TIMAGE& dst) {
    return {dst.pData, int(dst.linePitch), int(dst.pixelPitch)};
}

// A 12-bit source gives 4095. bitsPerPixel spans all channels, so the result holds only for a
// source with one channel.
int maxValueOf(const TIMAGE& src) {
    return (1 << src.bitsPerPixel) - 1;
}

// A 2 x 2 area is the smallest that holds a whole Bayer cell. Conversions return without a message
// when this is false and leave the destination as it was.
bool drawable(const TIMAGE& src, const TIMAGE& dst, const Area& a) {
    return src.pData != nullptr && dst.pData != nullptr && a.width >= 2 && a.height >= 2;
}

// Gains become multiples of 1/32 and the rest is cut off: 1.5 gives 48, 1.49 gives 47, and a
// positive gain below 1/32 gives 0.
int fixedPoint(double gain) {
    return int(float(gain) * kWeightOne);
}

}  // namespace

BayerMosaicConversion::BayerMosaicConversion() : m_state(std::make_unique<BayerMosaicConversionState>()) {
    BuildGainTables(kInitialBitDepth);
}

BayerMosaicConversion::~BayerMosaicConversion() = default;

// Entry i holds i * gain + offset, cut to an integer and limited to the range of the depth. At 8
// bits with gain 1.5 and offset 10, entry 100 is 160 and entry 200, at 310, becomes 255. Sixteen
// is the largest usable depth, as m must fit into uint16_t.
void BayerMosaicConversion::BuildGainTables(int bitDepth) {
    std::lock_guard<std::mutex> hold(m_state->tableLock);
    m_state->tableBitDepth = uint32_t(bitDepth);
    const size_t n = size_t(1) << bitDepth;
    const uint16_t m = uint16_t(n - 1);
    for (int c = 0; c < kColours; ++c) {
        std::vector<uint16_t>& table = m_state->tables[size_t(c)];
        // At an unchanged depth the entries are rewritten in place, so pointers from GetGainTable
        // stay valid; a new depth may move the storage.
        if (table.size() != n)
            table.assign(n, 0);
        for (size_t i = 0; i < n; ++i) {
            const int64_t v = int64_t(double(i) * m_state->gains[c] + m_state->offsets[c]);
            table[i] = v > m ? m : v < 0 ? uint16_t(0) : uint16_t(v);
        }
    }
}

// The table is indexed by a signed value k shifted by 2^d - 1, so that negative values have
// entries too: at 8 bits there are 512 entries, entry 255 stands for k = 0 and k runs from -255 to
// 256. The threshold and gain must be stored before the call.
void BayerMosaicConversion::BuildSharpenTable(int bitDepth) {
    std::lock_guard<std::mutex> hold(m_state->tableLock);
    const size_t n = size_t(1) << (bitDepth + 1);
    const int64_t centre = (int64_t(1) << bitDepth) - 1;
    std::vector<int32_t>& table = m_state->sharpenTable;
    if (table.size() != n)
        table.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const int64_t k = int64_t(i) - centre;
        if (-m_state->sharpenThreshold <= k && k <= m_state->sharpenThreshold) {
            table[i] = 0;
        } else {
            // The product is cut to an integer before the division, which cuts again: gain 150 and
            // k = 11 give 1650 / 100 = 16, and k = -11 gives -16.
            table[i] = int32_t(k * m_state->sharpenGain) / 100;
        }
    }
    m_state->sharpenBitDepth = bitDepth;
}

void BayerMosaicConversion::SetGainsAndOffsets(double rGain, double rOffset, double gGain, double gOffset,
                                               double bGain, double bOffset, int bitDepth) {
    m_state->gains[0] = rGain;
    m_state->gains[1] = gGain;
    m_state->gains[2] = bGain;
    m_state->offsets[0] = rOffset;
    m_state->offsets[1] = gOffset;
    m_state->offsets[2] = bOffset;
    BuildGainTables(bitDepth);
}

void BayerMosaicConversion::SetBitDepth(int bitDepth) {
    BuildGainTables(bitDepth);
}

void BayerMosaicConversion::GetGains(double* rGain, double* rOffset, double* gGain, double* gOffset,
                                     double* bGain, double* bOffset, int* tableBitDepth) const {
    if (rGain)
        *rGain = m_state->gains[0];
    if (rOffset)
        *rOffset = m_state->offsets[0];
    if (gGain)
        *gGain = m_state->gains[1];
    if (gOffset)
        *gOffset = m_state->offsets[1];
    if (bGain)
        *bGain = m_state->gains[2];
    if (bOffset)
        *bOffset = m_state->offsets[2];
    if (tableBitDepth)
        *tableBitDepth = int(m_state->tableBitDepth);
}

void BayerMosaicConversion::SetBayerParity(int parity) {
    m_state->parity = parity;
}

int BayerMosaicConversion::GetBayerParity() const {
    return m_state->parity;
}

void BayerMosaicConversion::SetSaturation(double first, double second) {
    m_state->saturation[0] = first;
    m_state->saturation[1] = second;
}

void BayerMosaicConversion::SetSharpenParameters(int threshold, double gain, int bitDepth) {
    m_state->sharpenThreshold = threshold;
    m_state->sharpenGain = gain;
    BuildSharpenTable(bitDepth);
}

int BayerMosaicConversion::GetSharpenTableBitDepth() const {
    return m_state->sharpenBitDepth;
}

const int32_t* BayerMosaicConversion::GetSharpenTable(size_t* count) const {
    if (count)
        *count = m_state->sharpenTable.size();
    return m_state->sharpenTable.data();
}

const uint16_t* BayerMosaicConversion::GetGainTable(int colour, size_t* count) const {
    const std::vector<uint16_t>& table = m_state->tables[size_t(std::clamp(colour, 0, kColours - 1))];
    if (count)
        *count = table.size();
    return table.data();
}

bool BayerMosaicConversion::testCapabilityFlags() const {
    return m_state->capabilities != 0;
}

// Offsets take no part in this test: with all gains at exactly 1.0 the RGB conversions get no
// tables, whatever the offsets are.
bool BayerMosaicConversion::IsUnity() const {
    return m_state->gains[0] == 1.0 && m_state->gains[1] == 1.0 && m_state->gains[2] == 1.0;
}

namespace {

// Folds the colour gains into the luminance weights, in units of 1/32. Unit gains give 9, 18 and
// 3, since 9.568, 18.784 and 3.648 are cut off, so the weights then sum to 30.
Weights luminanceWeights(const double gains[3]) {
    return {int(double(float(gains[0])) * kLumaR * kWeightOne),
            int(double(float(gains[1])) * kLumaG * kWeightOne),
            int(double(float(gains[2])) * kLumaB * kWeightOne)};
}

Weights fixedWeights(const double gains[3]) {
    return {fixedPoint(gains[0]), fixedPoint(gains[1]), fixedPoint(gains[2])};
}

}  // namespace

void BayerMosaicConversion::ConvertToMono8(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    linearLuminance<uint8_t>(sourceOf<uint8_t>(src, a, m_state->parity), dst.pData, int(dst.linePitch),
                             luminanceWeights(m_state->gains), maxValueOf(src));
}

void BayerMosaicConversion::ConvertToMono16(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    linearLuminance<uint16_t>(sourceOf<uint16_t>(src, a, m_state->parity),
                              reinterpret_cast<uint16_t*>(dst.pData), int(dst.linePitch),
                              luminanceWeights(m_state->gains), maxValueOf(src));
}

void BayerMosaicConversion::SplitToPlanes8(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    splitToPlanes<uint8_t>(sourceOf<uint8_t>(src, a, m_state->parity), dst.pData, int(dst.linePitch));
}

void BayerMosaicConversion::SplitToPlanes16(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    splitToPlanes<uint16_t>(sourceOf<uint16_t>(src, a, m_state->parity),
                            reinterpret_cast<uint16_t*>(dst.pData), int(dst.linePitch));
}

namespace {

// The smallest table size is passed as the one limit, so an index below it is valid in all three
// tables. The pointers refer to the engine's own tables and may not outlive a rebuild for another
// depth.
GainTables tablesOf(const std::array<std::vector<uint16_t>, 3>& tables) {
    return {tables[0].data(), tables[1].data(), tables[2].data(),
            std::min({tables[0].size(), tables[1].size(), tables[2].size()})};
}

}  // namespace

void BayerMosaicConversion::ConvertToRGB888Packed(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    linearRgb<uint8_t>(sourceOf<uint8_t>(src, a, m_state->parity), packedOf(dst),
                       IsUnity() ? GainTables{} : tablesOf(m_state->tables), maxValueOf(src));
}

void BayerMosaicConversion::ConvertToRGBx888Packed(const TIMAGE& src, TIMAGE& dst) const {
    ConvertToRGB888Packed(src, dst);  // the pixel pitch of the record tells the two apart
}

void BayerMosaicConversion::ConvertToRGB16Packed(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    linearRgb<uint16_t>(sourceOf<uint16_t>(src, a, m_state->parity), packedOf(dst),
                        IsUnity() ? GainTables{} : tablesOf(m_state->tables), maxValueOf(src));
}

// Packed conversions scale by fixed-point weights instead of tables, so a gain only acts in steps
// of 1/32 and offsets do not apply. A null pointer selects the path without gains.
void BayerMosaicConversion::ConvertPacked8(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    const Weights w = fixedWeights(m_state->gains);
    packedInterpolation<uint8_t>(sourceOf<uint8_t>(src, a, m_state->parity), packedOf(dst),
                                 IsUnity() ? nullptr : &w, 255);
}

void BayerMosaicConversion::ConvertPacked16(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    const Weights w = fixedWeights(m_state->gains);
    packedInterpolation<uint16_t>(sourceOf<uint16_t>(src, a, m_state->parity), packedOf(dst),
                                  IsUnity() ? nullptr : &w, maxValueOf(src));
}

// The step from one plane to the next is a half-height plane of whole lines: with a line pitch of
// 640 and a height of 480 it is 640 * 240 = 153600 bytes. It follows the destination's own height,
// not the common area, and the weights are passed even at unit gains.
void BayerMosaicConversion::ConvertPackedPlanar(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    packedInterpolationPlanar(sourceOf<uint8_t>(src, a, m_state->parity), dst.pData, int(dst.linePitch),
                              size_t(dst.linePitch) * (dst.height / 2), fixedWeights(m_state->gains));
}

void BayerMosaicConversion::ConvertLinearPacked8(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    const Weights w = fixedWeights(m_state->gains);
    linearPacked<uint8_t>(sourceOf<uint8_t>(src, a, m_state->parity), packedOf(dst), IsUnity() ? nullptr : &w,
                          255);
}

void BayerMosaicConversion::ConvertLinearPacked16(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    const Weights w = fixedWeights(m_state->gains);
    linearPacked<uint16_t>(sourceOf<uint16_t>(src, a, m_state->parity), packedOf(dst),
                           IsUnity() ? nullptr : &w, maxValueOf(src));
}

void BayerMosaicConversion::ConvertLinearPackedPlanar(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    linearPackedPlanar(sourceOf<uint8_t>(src, a, m_state->parity), dst.pData, int(dst.linePitch),
                       size_t(dst.linePitch) * (dst.height / 2), fixedWeights(m_state->gains));
}

// The gains do not reach this kernel; CFltBayer::Convert applies them to the raw samples first.
// The source's pixel pitch is the size of one sample, so with 16-bit data the three pointers start
// 4, 2 and 0 bytes into the pixel, as R, G and B in a pixel stored B, G, R.
void BayerMosaicConversion::ConvertAdaptiveEdgeSensing(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    const int s = src.pixelPitch;
    demosaicAdaptiveEdgeSensing(src.pData, int(src.linePitch), src.bitsPerPixel, m_state->parity,
                                dst.pData + 2 * s, dst.pData + s, dst.pData, int(dst.linePitch),
                                dst.pixelPitch, a.width, a.height, kMaxRowBlocks);
}

void BayerMosaicConversion::ConvertAdaptiveEdgeSensingPlus(const TIMAGE& src, TIMAGE& dst) const {
    const Area a = commonArea(src, dst);
    if (!drawable(src, dst, a))
        return;
    const int s = src.pixelPitch;
    // The table must have been built by SetSharpenParameters for the source's depth; before the
    // first such call it has size 0. The last argument below tells the kernel whether the sharpen
    // gain differs from 0.
    const SharpenTable table{m_state->sharpenTable.data(), m_state->sharpenTable.size()};
    demosaicAdaptiveEdgeSensingPlus(src.pData, int(src.linePitch), src.bitsPerPixel, m_state->parity,
                                    dst.pData + 2 * s, dst.pData + s, dst.pData, int(dst.linePitch),
                                    dst.pixelPitch, a.width, a.height, kMaxRowBlocks, table,
                                    m_state->sharpenGain != 0.0);
}

void BayerMosaicConversion::ConvertToYUV422Packed(const TIMAGE&, TIMAGE&, bool) const {}

bool BayerMosaicConversion::MeasureChannelMeans(const TIMAGE& rgb, int x, int y, int width, int height,
                                                int* rMean, int* gMean, int* bMean) const {
    const bool eightBit = rgb.channelCount == 4 && rgb.bitsPerPixel == 32;
    // Three channels of 8 bits, 24 in all, are refused, because this branch reads every sample as
    // 16 bits.
    const bool deep = rgb.channelCount == 3 && rgb.bitsPerPixel > 24;
    if (rgb.pData == nullptr || (!eightBit && !deep))
        return false;
    // The area may reach past the edges: x = -10 with width 50 covers columns 0 to 39. The sums
    // are formed in 64 bits so that a large width cannot overflow.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<int64_t>(int64_t(x) + width, rgb.width));
    const int y1 = int(std::min<int64_t>(int64_t(y) + height, rgb.height));
    if (x1 <= x0 || y1 <= y0)
        return false;
    const int rows = y1 - y0, columns = x1 - x0;
    // Each row has its own slot, so row blocks that run at the same time never write to the same
    // element and need no lock.
    std::vector<std::array<uint64_t, 3>> rowSums(static_cast<size_t>(rows));
    kz::runRowBlocks(columns, rows, [&](int32_t first, int32_t count) {
        for (int r = first; r < first + count; ++r) {
            const uint8_t* line = rgb.pData + ptrdiff_t(y0 + r) * rgb.linePitch;
            std::array<uint64_t, 3> sums{};
            for (int c = x0; c < x1; ++c) {
                for (int k = 0; k < 3; ++k) {
                    sums[size_t(k)] +=
                        eightBit ? line[4 * c + k] : reinterpret_cast<const uint16_t*>(line)[3 * c + k];
                }
            }
            rowSums[size_t(r)] = sums;
        }
    });
    std::array<uint64_t, 3> total{};
    for (const auto& s : rowSums)
        for (int k = 0; k < 3; ++k)
            total[size_t(k)] += s[size_t(k)];
    // Cannot be zero, since an empty area has already returned. The means below are cut to whole
    // numbers, so 127.9 counts as 127.
    const uint64_t pixels = uint64_t(rows) * uint64_t(columns);
    if (bMean)
        *bMean = int(total[0] / pixels);
    if (gMean)
        *gMean = int(total[1] / pixels);
    if (rMean)
        *rMean = int(total[2] / pixels);
    return true;
}

bool BayerMosaicConversion::CalculateWhiteBalance(const TIMAGE& rgb, int x, int y, int width, int height,
                                                  double* rGain, double* gGain, double* bGain) const {
    int r = 0, g = 0, b = 0;
    if (!MeasureChannelMeans(rgb, x, y, width, height, &r, &g, &b))
        return false;
    // A channel with mean 0 counts as 1, which avoids a division by zero. Means of 50, 100 and 80
    // give the gains 2.0, 1.0 and 1.25, so no gain falls below 1.0.
    const double rr = r == 0 ? 1 : r, gg = g == 0 ? 1 : g, bb = b == 0 ? 1 : b;
    const double m = std::max({rr, gg, bb});
    if (rGain)
        *rGain = m / rr;
    if (gGain)
        *gGain = m / gg;
    if (bGain)
        *bGain = m / bb;
    return true;
}
