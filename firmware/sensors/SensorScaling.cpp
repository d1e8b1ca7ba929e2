/*
 * Divides the requested binning and decimation of the image between the sensor and the FPGA, and
 * derives the image geometry that goes with it. A request is sorted by kind (sum, average,
 * discard) into shared remaining factors; the sensor then takes its part out of them, and the FPGA
 * takes what is left, so these steps must run in that order. The init functions publish the
 * possible factors and area settings from the sensor's parameter record. The update functions
 * compare the live registers with a shadow of the applied ones, recompute limits and sizes, and
 * send the result on. Multi-area readout uses the same state to merge areas into bands and to
 * bring back the single image afterwards.
 */
#include "firmware/sensors/SensorScaling.h"

#include <algorithm>
#include <initializer_list>

#include "firmware/core/Capabilities.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/DeviceControlManager.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/Utilities.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/SensorManager.h"
#include "firmware/sensors/SensorManagerState.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorUserData.h"

// A factor of 1 is the neutral value: products over a group mean no scaling until the first split
// has run.
SensorManagerScaling g_SensorManagerScaling = {{1, 1, 1, 1, 1, 1},
                                               {1, 1, 1, 1, 1, 1},
                                               {1, 1, 1, 1, 1, 1},
                                               {1, 1, 1, 1, 1, 1, 1, 1, 1},
                                               {},
                                               {kSensorUnset, kSensorUnset, kSensorUnset, kSensorUnset},
                                               1,
                                               0};

namespace {

namespace sensor = fw::sensor;
namespace sreg = fw::sreg;
namespace ifc = fw::sreg::ifc;
namespace cro = fw::sreg::cro;
using sensor::manager;
using sensor::setWord;
using sensor::word;

// The numbers are values of the mode registers. Value 1 means sum in a binning mode but discard in
// a decimation mode, so a mode is meaningful only together with its register; value 2 means
// average in both.
constexpr std::uint32_t kSum = 1, kAverage = 2, kDiscard = 1;
constexpr std::uint32_t kModeOff = 0, kModeCombined = 1, kModeOverlapped = 2;
// Number of entries in each area table, and the upper bound of the loops over the per-area
// registers, even if a sensor reports more readable areas.
constexpr std::uint32_t kMaxAreas = 8;
constexpr std::int32_t kParameterScalingUnit = 7;
constexpr std::uint32_t kScalingUnitA = 51, kScalingUnitB = 52;
// In a capability mask the value of a bit is the factor it permits, so a power-of-two factor can
// be tested directly with mask & factor.
constexpr std::uint32_t kFpgaFactors = 0x1E;  // 2, 4, 8, 16

SensorManagerScaling& scaling() {
    return g_SensorManagerScaling;
}
CapsStore* store() {
    return &g_DeviceCapsStore;
}
// The list's storage lives until the call returns, so the pointer passed on must be used within
// CAPS_SetBits.
void setBits(std::uint32_t group, std::initializer_list<std::uint32_t> bits) {
    CAPS_SetBits(store(), group, bits.begin(), static_cast<std::uint32_t>(bits.size()));
}

// 2^floor(log2 m), 1 for 0.
std::uint32_t topFactor(std::uint32_t m) {
    std::uint32_t t = 1;
    // Shifts m down until nothing is left and doubles t at each step: a mask of 0x1E gives 16, a
    // mask of 6 gives 4, a mask of 1 gives 1.
    while (m >>= 1)
        t <<= 1;
    return t;
}

// Gives access to the live interface register itself: a store through the pointer takes effect at
// once and bypasses the command queue used by DM_QueueWriteRegisterCommand. The offset is in
// bytes.
std::uint32_t* ifcWord(std::uint32_t offset) {
    return reinterpret_cast<std::uint32_t*>(manager().ifc + offset);
}
// Shadow of the image format registers as last applied. SM_UpdateScaling finds changes by
// comparing the live registers with it, so writing kSensorUnset into a word makes the next
// comparison see a change.
std::uint8_t* appliedImageFormat() {
    return sensorGetActImageFormatCtrl();
}

}  // namespace

// Replaces the shared remaining factors with a fresh request. Summing can come only from binning
// and discarding only from decimation, while averaging can come from both. Binning by 2 in sum
// mode with decimation by 4 in discard mode gives sumH 2, averageH 1, discardH 4.
void SM_DistributeScaling(std::uint32_t binH, std::uint32_t binV, std::uint32_t decH, std::uint32_t decV,
                          std::uint32_t binHMode, std::uint32_t binVMode, std::uint32_t decHMode,
                          std::uint32_t decVMode) {
    SensorScalingFactors& r = scaling().remaining;
    // A factor of a mode not selected is reset, so that no leftover of an earlier mode is split again.
    r.sumH = binHMode == kSum ? binH : 1;
    r.sumV = binVMode == kSum ? binV : 1;
    // Binning and decimation that both average are one operation with the product as its factor: 2
    // and 2 become averageH 4.
    r.averageH = (binHMode == kAverage ? binH : 1) * (decHMode == kAverage ? decH : 1);
    r.averageV = (binVMode == kAverage ? binV : 1) * (decVMode == kAverage ? decV : 1);
    r.discardH = decHMode == kDiscard ? decH : 1;
    r.discardV = decVMode == kDiscard ? decV : 1;
}

// Moves at most a factor of 2 per direction from the remaining factors to the sensor. The branches
// are ordered by how much they finish: first pairs where both directions are exactly 2, then one
// exact 2 with help for the other direction, then halves of larger factors. SM_DistributeScaling
// must have filled the remaining factors before.
void SM_SplitScalingSensor(const SensorParameter* p) {
    SensorManagerScaling& st = scaling();
    SensorScalingFactors& r = st.remaining;
    SensorScalingFactors& s = st.sensor;
    // Reset before the early return, so that the sensor's share reads as unscaled when it takes
    // nothing, including when p is null.
    s = {1, 1, 1, 1, 1, 1};
    // Smart frame recall, and the readout that doubles the row width, leave every factor to the FPGA.
    if (!p || CCM_IsSmartFrameRecallEnabled() ||
        (p->imxTiming.readoutMode == 2 && p->imxTiming.readoutSubMode == 1))
        return;
    // Bit value 2 of a mask stands for factor 2, the one factor the sensor is ever given here.
    const auto has = [p](SensorScalingMask m) { return (p->scalingCapabilityMasks[m] & 2) != 0; };
    // Leaves the other half to the FPGA: 8 becomes 2 at the sensor and 4 remaining. An odd factor
    // loses its remainder, 3 leaves 1, and the product check in sensor::splitRequested then
    // reports the mismatch.
    const auto take = [](std::uint32_t& remaining, std::uint32_t& atSensor) {
        atSensor = 2;
        remaining = remaining == 2 ? 1 : remaining / 2;
    };
    // Tries to fill the vertical direction after the horizontal one has been settled, so a sensor
    // without a combined mask can still scale both ways.
    const auto vertical = [&] {
        if (r.sumV >= 2 && has(kSumV))
            take(r.sumV, s.sumV);
        else if (r.discardV >= 2 && has(kDiscardV))
            take(r.discardV, s.discardV);
    };
    // The counterpart for a settled vertical direction. Summing is preferred to averaging, and
    // averaging to discarding; one kind at most is taken.
    const auto horizontal = [&] {
        if (r.sumH >= 2 && has(kSumH))
            take(r.sumH, s.sumH);
        else if (r.averageH >= 2 && has(kAverageH))
            take(r.averageH, s.averageH);
        else if (r.discardH >= 2 && has(kDiscardH))
            take(r.discardH, s.discardH);
    };
    // Exact pairs of one kind come first, because after them nothing of that kind is left for the
    // FPGA. They need the combined mask; the two single masks do not count here.
    if (r.sumH == 2 && r.sumV == 2 && has(kSumHV)) {
        take(r.sumH, s.sumH);
        take(r.sumV, s.sumV);
    } else if (r.averageH == 2 && r.averageV == 2 && has(kAverageHV)) {
        take(r.averageH, s.averageH);
        take(r.averageV, s.averageV);
    } else if (r.discardH == 2 && r.discardV == 2 && has(kDiscardHV)) {
        take(r.discardH, s.discardH);
        take(r.discardV, s.discardV);
    } else if (r.sumH == 2 && r.discardV == 2 && has(kSumH) && has(kDiscardV)) {
        // For a mix of kinds there is no combined mask, so both single masks must allow factor 2.
        take(r.sumH, s.sumH);
        take(r.discardV, s.discardV);
    } else if (r.discardH == 2 && r.sumV == 2 && has(kDiscardH) && has(kSumV)) {
        take(r.discardH, s.discardH);
        take(r.sumV, s.sumV);
    } else if (r.sumH == 2 && has(kSumH)) {
        take(r.sumH, s.sumH);
        // The other direction may hold more than 2: with sumH 2, sumV 8 and both single masks, the
        // sensor does 2 by 2 and sumV 4 is left for the FPGA.
        vertical();
    } else if (r.sumV == 2 && has(kSumV)) {
        take(r.sumV, s.sumV);
        horizontal();
    } else if (r.averageH == 2 && has(kAverageH)) {
        take(r.averageH, s.averageH);
        vertical();
    } else if (r.discardH == 2 && has(kDiscardH)) {
        take(r.discardH, s.discardH);
        vertical();
    } else if (r.discardV == 2 && has(kDiscardV)) {
        take(r.discardV, s.discardV);
        horizontal();
    } else if (r.sumH >= 2 && r.sumV >= 2 && has(kSumHV)) {
        // From here on no exact 2 could be used, so the sensor takes half of larger factors: 4 by
        // 4 summing becomes 2 by 2 here and 2 by 2 remaining.
        take(r.sumH, s.sumH);
        take(r.sumV, s.sumV);
    } else if (r.averageH >= 2 && r.averageV >= 2 && has(kAverageHV)) {
        take(r.averageH, s.averageH);
        take(r.averageV, s.averageV);
    } else if (r.discardH >= 2 && r.discardV >= 2 && has(kDiscardHV)) {
        take(r.discardH, s.discardH);
        take(r.discardV, s.discardV);
    } else if (r.sumH >= 2 && r.discardV >= 2 && has(kSumH) && has(kDiscardV)) {
        take(r.sumH, s.sumH);
        take(r.discardV, s.discardV);
    } else if (r.discardH >= 2 && r.sumV >= 2 && has(kDiscardH) && has(kSumV)) {
        take(r.discardH, s.discardH);
        take(r.sumV, s.sumV);
    } else if (r.sumH >= 2 && has(kSumH)) {
        // The last branches serve one direction and leave the other untouched. With sumH 4, sumV 4
        // and no combined mask, the sensor sums horizontally by 2, and sumH 2 and sumV 4 remain.
        take(r.sumH, s.sumH);
    } else if (r.sumV >= 2 && has(kSumV)) {
        take(r.sumV, s.sumV);
    } else if (r.averageH >= 2 && has(kAverageH)) {
        take(r.averageH, s.averageH);
    } else if (r.discardH >= 2 && has(kDiscardH)) {
        take(r.discardH, s.discardH);
    } else if (r.discardV >= 2 && has(kDiscardV)) {
        take(r.discardV, s.discardV);
    }
}

// Gives the FPGA what the sensor left over. Unlike the sensor it takes a factor whole or not at
// all; a factor it cannot do stays in the remaining factors and is missing from the product
// checked by sensor::splitRequested. It must run after SM_SplitScalingSensor, otherwise it would
// take the sensor's part as well.
void SM_SplitScalingFpga(void) {
    SensorManagerScaling& st = scaling();
    st.fpga = {1, 1, 1, 1, 1, 1};
    struct Kind {
        std::uint32_t* remaining;
        std::uint32_t* fpga;
        SensorScalingMask mask;
    };
    SensorScalingFactors& r = st.remaining;
    SensorScalingFactors& f = st.fpga;
    const Kind horizontal[] = {{&r.sumH, &f.sumH, kSumH},
                               {&r.averageH, &f.averageH, kAverageH},
                               {&r.discardH, &f.discardH, kDiscardH}};
    const Kind vertical[] = {{&r.sumV, &f.sumV, kSumV},
                             {&r.averageV, &f.averageV, kAverageV},
                             {&r.discardV, &f.discardV, kDiscardV}};
    // The order of the entries decides which kind wins in a direction. With sumH 2 and discardH 2
    // both left over, sumH is considered and discardH stays undone, whether or not sumH could be
    // taken.
    for (const auto* direction : {horizontal, vertical}) {
        for (int k = 0; k < 3; ++k) {
            const Kind& kind = direction[k];
            const std::uint32_t factor = *kind.remaining;
            if (factor < 2)
                continue;
            // A power of two has a single bit set: 4 & 3 is 0, but 6 & 5 is 4. This must hold
            // before the mask test, since 6 would otherwise match a mask that permits 2 or 4.
            const bool power = factor <= 16 && (factor & (factor - 1)) == 0;
            if (power && (st.fpgaMasks[kind.mask] & factor) != 0) {
                *kind.fpga = factor;
                *kind.remaining = 1;
            }
            break;  // one kind per direction
        }
    }
}

// Splits the factors in the registers and reports whether the split covers the whole request. The
// total of each direction over sensor and FPGA has to equal binning times decimation. If summing
// by 2 goes to the sensor but discarding by 2 finds no taker, 2 differs from 4 and the status is
// set; a later request that works out clears it.
void sensor::splitRequested() {
    const std::uint32_t binH = *ifcWord(ifc::kBinningHorizontal), binV = *ifcWord(ifc::kBinningVertical),
                        decH = *ifcWord(ifc::kDecimationHorizontal),
                        decV = *ifcWord(ifc::kDecimationVertical);
    SM_DistributeScaling(binH, binV, decH, decV, *ifcWord(ifc::kBinningHorizontalMode),
                         *ifcWord(ifc::kBinningVerticalMode), *ifcWord(ifc::kDecimationHorizontalMode),
                         *ifcWord(ifc::kDecimationVerticalMode));
    // Each step consumes what the one before left in the shared state, so none can be left out or
    // swapped.
    SM_SplitScalingSensor(manager().parameter.load(std::memory_order_acquire));
    SM_SplitScalingFpga();
    const SensorManagerScaling& st = scaling();
    const SensorScalingFactors &s = st.sensor, &f = st.fpga;
    // Computed in 64 bits, so that the product of two arbitrary 32-bit register values cannot wrap
    // around to a false match.
    const std::uint64_t h =
        std::uint64_t{s.sumH} * s.averageH * s.discardH * f.sumH * f.averageH * f.discardH;
    const std::uint64_t v =
        std::uint64_t{s.sumV} * s.averageV * s.discardV * f.sumV * f.averageV * f.discardV;
    // A factor above 1 whose mode register selects no known kind is caught here too: it was
    // distributed as 1, so the product falls short.
    if (h != std::uint64_t{binH} * decH || v != std::uint64_t{binV} * decV)
        DCM_SetDeviceRegistersStatus(status::kScalingNotRealisable);
    else
        DCM_UnsetDeviceRegistersStatus(status::kScalingNotRealisable);
}

// Translates the nine capability masks of the sensor into capability bits, default modes and
// maximum factors, and decides whether the FPGA scales at all. The parameter record must already
// be set, as it is dereferenced without a test.
void SM_InitScalingCaps(void) {
    sensor::ManagerState& m = manager();
    SensorManagerScaling& st = scaling();
    const SensorParameter& p = *m.parameter.load(std::memory_order_acquire);
    std::uint32_t* const factors[4] = {ifcWord(ifc::kBinningHorizontal), ifcWord(ifc::kBinningVertical),
                                       ifcWord(ifc::kDecimationHorizontal),
                                       ifcWord(ifc::kDecimationVertical)};
    std::uint32_t* const modes[4] = {ifcWord(ifc::kBinningHorizontalMode), ifcWord(ifc::kBinningVerticalMode),
                                     ifcWord(ifc::kDecimationHorizontalMode),
                                     ifcWord(ifc::kDecimationVerticalMode)};
    std::uint32_t maxima[4] = {1, 1, 1, 1};  // BinningH, BinningV, DecimationH, DecimationV
    // Start from no scaling; a mode stays 0 if neither the sensor nor the FPGA offers the feature.
    for (int i = 0; i < 4; ++i) {
        *factors[i] = 1;
        *modes[i] = 0;
    }
    enum { bH, bV, dH, dV };
    namespace caps = sreg::caps;
    const std::uint32_t* mask = p.scalingCapabilityMasks;
    // The highest bit of a mask is the largest factor of that kind. An empty mask gives 1, which
    // keeps it usable as a factor and as a divisor below.
    const auto t = [mask](SensorScalingMask i) { return topFactor(mask[i]); };
    if (mask[kSumH] > 1) {
        setBits(caps::kImageFormat, {16, 17});
        setBits(caps::kBinningHorizontalMode, {0});
        *modes[bH] = kSum;
        // Maxima of different kinds multiply: a sensor that can sum by 2 and average by 2
        // horizontally reports a binning maximum of 4.
        maxima[bH] *= t(kSumH);
    }
    if (mask[kSumV] > 1) {
        setBits(caps::kImageFormat, {18, 19});
        setBits(caps::kBinningVerticalMode, {0});
        *modes[bV] = kSum;
        maxima[bV] *= t(kSumV);
    }
    if (mask[kSumHV] > 1) {
        setBits(caps::kImageFormat, {16, 17, 18, 19});
        setBits(caps::kBinningHorizontalMode, {0});
        setBits(caps::kBinningVerticalMode, {0});
        *modes[bH] = *modes[bV] = kSum;
        // Swaps the single-direction part of the maximum for the larger combined one. With a
        // largest kSumH of 2 and a largest kSumHV of 4, the maximum goes from 2 to 2 * 4 / 2 = 4.
        // The division is exact because t(kSumH) was multiplied in earlier.
        if (t(kSumHV) > t(kSumH))
            maxima[bH] = maxima[bH] * t(kSumHV) / t(kSumH);
        if (t(kSumHV) > t(kSumV))
            maxima[bV] = maxima[bV] * t(kSumHV) / t(kSumV);
    }
    if (mask[kAverageH] > 1) {
        // Averaging is offered through binning as well as through decimation, so both feature
        // groups, modes and maxima are set from one mask.
        setBits(caps::kImageFormat, {16, 17, 20, 21});
        setBits(caps::kBinningHorizontalMode, {1});
        setBits(caps::kDecimationHorizontalMode, {1});
        *modes[bH] = *modes[dH] = kAverage;
        // The block order fixes the default mode: averaging replaces summing for binning here, and
        // discarding replaces averaging for decimation further down.
        maxima[bH] *= t(kAverageH);
        maxima[dH] *= t(kAverageH);
    }
    if (mask[kAverageV] > 1) {
        setBits(caps::kImageFormat, {18, 19, 22, 23});
        setBits(caps::kBinningVerticalMode, {1});
        setBits(caps::kDecimationVerticalMode, {1});
        *modes[bV] = *modes[dV] = kAverage;
        maxima[bV] *= t(kAverageV);
        maxima[dV] *= t(kAverageV);
    }
    if (mask[kAverageHV] > 1) {
        setBits(caps::kImageFormat, {16, 17, 18, 19, 20, 21, 22, 23});
        for (std::uint32_t group : {caps::kBinningHorizontalMode, caps::kBinningVerticalMode,
                                    caps::kDecimationHorizontalMode, caps::kDecimationVerticalMode})
            setBits(group, {1});
        *modes[bH] = *modes[bV] = *modes[dH] = *modes[dV] = kAverage;
        // Same replacement as for summing, applied to binning and decimation alike because both
        // carry the averaging part.
        if (t(kAverageHV) > t(kAverageH)) {
            maxima[bH] = maxima[bH] * t(kAverageHV) / t(kAverageH);
            maxima[dH] = maxima[dH] * t(kAverageHV) / t(kAverageH);
        }
        if (t(kAverageHV) > t(kAverageV)) {
            maxima[bV] = maxima[bV] * t(kAverageHV) / t(kAverageV);
            maxima[dV] = maxima[dV] * t(kAverageHV) / t(kAverageV);
        }
    }
    if (mask[kDiscardH] > 1) {
        setBits(caps::kImageFormat, {20, 21});
        setBits(caps::kDecimationHorizontalMode, {0});
        *modes[dH] = kDiscard;
        // Multiplies onto the averaging part if there is one: averaging by 2 and discarding by 4
        // give a decimation maximum of 8.
        maxima[dH] *= t(kDiscardH);
    }
    if (mask[kDiscardV] > 1) {
        setBits(caps::kImageFormat, {22, 23});
        setBits(caps::kDecimationVerticalMode, {0});
        *modes[dV] = kDiscard;
        maxima[dV] *= t(kDiscardV);
    }
    if (mask[kDiscardHV] > 1) {
        setBits(caps::kImageFormat, {20, 21, 22, 23});
        setBits(caps::kDecimationHorizontalMode, {0});
        setBits(caps::kDecimationVerticalMode, {0});
        *modes[dH] = *modes[dV] = kDiscard;
        if (t(kDiscardHV) > t(kDiscardH))
            maxima[dH] = maxima[dH] * t(kDiscardHV) / t(kDiscardH);
        if (t(kDiscardHV) > t(kDiscardV))
            maxima[dV] = maxima[dV] * t(kDiscardHV) / t(kDiscardV);
    }

    // Mask 1 permits factor 1 alone, so SM_SplitScalingFpga takes nothing until the FPGA factors
    // are added below.
    std::fill(std::begin(st.fpgaMasks), std::end(st.fpgaMasks), 1u);
    // An opt-out yields 0, which matches neither scaling unit and so leaves the FPGA out.
    const std::uint32_t unit =
        m.fpgaScalingOptOut ? 0
                            : static_cast<std::uint32_t>(GetAdditionalSystemParameter(kParameterScalingUnit));
    if (p.noScalingFeatures != 1 && (unit == kScalingUnitA || unit == kScalingUnitB)) {
        setBits(caps::kImageFormat, {16, 17, 18, 19, 20, 21, 22, 23});
        for (std::uint32_t group : {caps::kBinningHorizontalMode, caps::kBinningVerticalMode,
                                    caps::kDecimationHorizontalMode, caps::kDecimationVerticalMode})
            setBits(group, {0, 1});
        // The split looks only at these masks, so this is what actually switches the FPGA part on.
        for (std::uint32_t& fm : st.fpgaMasks)
            fm |= kFpgaFactors;
        // Value 1 selects summing for the binning modes and discarding for the decimation modes,
        // replacing the defaults chosen from the sensor masks.
        for (std::uint32_t* mode : modes)
            *mode = 1;
        // Assigned, not multiplied: the highest FPGA factor becomes the limit in place of the one
        // derived from the sensor.
        std::fill(std::begin(maxima), std::end(maxima), 16u);
    }
    // The four maximum registers are consecutive words in the same order as the maxima array;
    // reordering one requires reordering the other.
    for (int i = 0; i < 4; ++i)
        setWord(m.cro, cro::kBinningHorizontalMax + 4 * static_cast<std::uint32_t>(i), maxima[i]);
}

// Publishes the multi-area features and gives the area registers usable starting values. It reads
// the width, height and offset increments, so these must have been written before.
void SM_InitMultiAreaCaps(void) {
    sensor::ManagerState& m = manager();
    SensorManagerScaling& st = scaling();
    const SensorParameter& p = *m.parameter.load(std::memory_order_acquire);
    // Stored as at least 1, so that a sensor reporting no areas is treated like a sensor with a
    // single one.
    st.readableAreas = p.maxAreas >= 2 ? p.maxAreas : 1;
    st.appliedMultiAreaMode = kModeOff;
    if (p.maxAreas >= 2)
        setWord(m.cro, cro::kMultiAreaAvailable, 1);
    if (st.readableAreas < 2)
        return;
    namespace caps = sreg::caps;
    setBits(caps::kImageFormat, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
    setBits(caps::kMultiAreaMode, {0, 1});
    const std::uint32_t n = st.readableAreas;
    if (n == 2)
        setBits(caps::kAreaSelector, {0, 1});
    else if (n == 4)
        setBits(caps::kAreaSelector, {0, 1, 2, 3});
    else if (n == 8)
        setBits(caps::kAreaSelector, {0, 1, 2, 3, 4, 5, 6, 7});
    // An increment of 0 or 1 leaves the value as it is, which also avoids a division by zero.
    const auto down = [](std::uint32_t v, std::uint32_t inc) { return inc > 1 ? v / inc * inc : v; };
    const std::uint32_t wInc = word(m.cro, cro::kWidthIncrement), hInc = word(m.cro, cro::kHeightIncrement),
                        xInc = word(m.cro, cro::kOffsetXIncrement),
                        yInc = word(m.cro, cro::kOffsetYIncrement);
    // Places the areas along the diagonal, each in the middle of its own n-th part and half as
    // large as that part. With n = 2 and a sensor 4000 wide, each area is 1000 wide and starts at
    // 500 and 2500, before rounding to the increments.
    for (std::uint32_t i = 0; i < std::min(n, kMaxAreas); ++i) {
        const std::uint32_t w = std::max(down(p.sensorWidth / (2 * n), wInc), p.widthMin);
        const std::uint32_t h = std::max(down(p.sensorHeight / (2 * n), hInc), p.heightMin);
        // If the minimum size enlarged the area, the offset is pulled back so that the area still
        // ends inside the sensor. The subtraction needs a minimum no larger than the sensor.
        const std::uint32_t x =
            std::min(down((4 * i + 1) * p.sensorWidth / (4 * n), xInc), p.sensorWidth - w);
        const std::uint32_t y =
            std::min(down((4 * i + 1) * p.sensorHeight / (4 * n), yInc), p.sensorHeight - h);
        // The first two areas start enabled, so choosing a multi-area mode has something to read
        // out straight away.
        setWord(m.ifc, ifc::kAreaEnable + 4 * i, i < 2 ? 1 : 0);
        setWord(m.ifc, ifc::kAreaWidth + 4 * i, w);
        setWord(m.ifc, ifc::kAreaHeight + 4 * i, h);
        setWord(m.ifc, ifc::kAreaOffsetX + 4 * i, x);
        setWord(m.ifc, ifc::kAreaOffsetY + 4 * i, y);
    }
    setWord(m.ifc, ifc::kMultiAreaMode, kModeOff);
}

// Keeps the single-image geometry before multi-area readout overwrites the registers. The order of
// the entries is relied on elsewhere: restoreSavedRegisters uses the same list, and
// SM_UpdateMultiAreas reads entries 0 to 3 by index.
void SM_SaveImageGeometry(void) {
    std::uint32_t* saved = scaling().savedGeometry;
    namespace r = fw::reg::ifc;
    const std::uint32_t offsets[5] = {r::kWidth, r::kHeight, r::kOffsetX, r::kOffsetY,
                                      r::kBlockscanLinesPerBlock};
    for (int i = 0; i < 5; ++i)
        saved[i] = *ifcWord(offsets[i]);
}

namespace {
// Writes back exactly what SM_SaveImageGeometry stored, so the offset lists of both must stay
// identical. The registers are written directly and not through the command queue.
void restoreSavedRegisters() {
    const std::uint32_t* saved = scaling().savedGeometry;
    namespace r = fw::reg::ifc;
    const std::uint32_t offsets[5] = {r::kWidth, r::kHeight, r::kOffsetX, r::kOffsetY,
                                      r::kBlockscanLinesPerBlock};
    for (int i = 0; i < 5; ++i)
        *ifcWord(offsets[i]) = saved[i];
}
// Number of merged column bands, 1 for a single image. Words 0 and 1 of the same array hold the
// offsets of the combined image.
std::uint32_t& areasInUse(SensorParameter& p) {
    return p.areaWords[2];
}
}  // namespace

// Ends multi-area readout and brings back the single image. It records the mode now in the
// register as applied, so calling it again with the mode unchanged does not overwrite a geometry
// set in the meantime.
void SM_RestoreImageGeometry(void) {
    SensorManagerScaling& st = scaling();
    SensorParameter& p = *manager().parameter.load(std::memory_order_acquire);
    const std::uint32_t mode = *ifcWord(ifc::kMultiAreaMode);
    // Both conditions are needed: leaving a mode must have happened, and a multi-area mode must
    // have been active, otherwise the saved geometry does not belong to the current image.
    if (st.appliedMultiAreaMode != mode && st.appliedMultiAreaMode != kModeOff) {
        for (SensorArea& a : p.horizontalAreas)
            a.inUse = 0;
        for (SensorArea& a : p.verticalAreas)
            a.inUse = 0;
        // While streaming, the registers keep their values; SM_UpdateMultiAreas likewise skips
        // saving them then.
        if (!sensor::registerStreamingActive())
            restoreSavedRegisters();
    }
    st.appliedMultiAreaMode = mode;
    setWord(appliedImageFormat(), ifc::kMultiAreaMode, mode);
    // Forgetting the last combined geometry makes SM_UpdateMultiAoiPacket treat all four values as
    // changed when areas are next in use.
    std::fill(std::begin(st.savedMultiArea), std::end(st.savedMultiArea), kSensorUnset);
    areasInUse(p) = 1;
}

// Joins nothing itself: it moves the entries in use to the front and sorts them by start.
// resultingPosition and the packet rely on this, since the former stops at the first unused entry.
// It expects mergeOverlapping to have run, which leaves gaps where entries were absorbed.
void SM_MergeAreaTables(void) {
    SensorParameter& p = *manager().parameter.load(std::memory_order_acquire);
    for (SensorArea* table : {p.horizontalAreas, p.verticalAreas}) {
        SensorArea* end =
            std::stable_partition(table, table + kMaxAreas, [](const SensorArea& a) { return a.inUse; });
        // Sorts just the used part; the stale ranges of unused entries must not mix with it.
        std::stable_sort(table, end,
                         [](const SensorArea& a, const SensorArea& b) { return a.first < b.first; });
    }
}

// Hands the area tables to the stream packets and invalidates the shadow geometry where the
// combined image changed, so that SM_UpdateScaling does not return early but sends the window
// again.
void SM_UpdateMultiAoiPacket(void) {
    SensorManagerScaling& st = scaling();
    SensorParameter& p = *manager().parameter.load(std::memory_order_acquire);
    std::uint8_t* applied = appliedImageFormat();
    namespace r = fw::reg::ifc;
    const std::uint32_t registers[4] = {r::kWidth, r::kHeight, r::kOffsetX, r::kOffsetY};
    // Without multi-area support there is nothing to compare, so the whole geometry is marked as
    // not applied.
    if (st.readableAreas < 2) {
        for (std::uint32_t offset : registers)
            setWord(applied, offset, kSensorUnset);
        return;
    }
    // Looking at the horizontal table is enough, because both tables get the same use flags and
    // merging leaves at least one used entry in each.
    bool inUse = false;
    for (const SensorArea& a : p.horizontalAreas)
        inUse = inUse || a.inUse;
    if (inUse) {
        VS_SetMultiAOIDynVarPacket(p.horizontalAreas, p.verticalAreas, p.areaWidth * p.areaHeight);
        // Listed in the same order as the registers array: index i must mean the same quantity in
        // both.
        const std::uint32_t combined[4] = {p.areaWidth, p.areaHeight, p.areaWords[0], p.areaWords[1]};
        for (int i = 0; i < 4; ++i)
            if (combined[i] != st.savedMultiArea[i]) {
                st.savedMultiArea[i] = combined[i];
                setWord(applied, registers[i], kSensorUnset);
            }
    } else {
        VS_SetMultiAOIDynVarPacket(p.horizontalAreas, p.verticalAreas, kSensorUnset);
        std::fill(std::begin(st.savedMultiArea), std::end(st.savedMultiArea), kSensorUnset);
    }
}

namespace {

// Merges overlapping entries of one table into the lower one; entries that only touch stay apart.
void mergeOverlapping(SensorArea* table, std::uint32_t count) {
    for (std::uint32_t pi = 0; pi < count; ++pi) {
        SensorArea& a = table[pi];
        if (!a.inUse)
            continue;
        for (std::uint32_t q = 0; q < count; ++q) {
            SensorArea& b = table[q];
            if (q == pi || !b.inUse)
                continue;
            const bool disjoint = a.first >= b.last || b.first >= a.last;
            if (disjoint)
                continue;
            // The entry with the lower index takes the union of both ranges: 100 to 299 and 200 to
            // 499 become 100 to 499. The other is marked unused, not removed, which
            // SM_MergeAreaTables cleans up afterwards.
            SensorArea& low = pi < q ? a : b;
            SensorArea& high = pi < q ? b : a;
            low.first = std::min(low.first, high.first);
            low.last = std::max(low.last, high.last);
            high.inUse = 0;
            // The entry being examined was itself absorbed, so the outer loop goes on with the
            // next one.
            if (!a.inUse)
                break;
            q = 0;  // the scan over the others starts again at index 1
        }
    }
}

// The area's position inside the image made of the merged entries laid side by side.
void resultingPosition(const SensorArea* table, std::uint32_t offset, std::uint32_t& position,
                       std::uint32_t& index) {
    // Expects a sorted table with the used entries in front. It starts from the distance to the
    // first band and then subtracts each gap passed. With bands 100 to 199 and 500 to 699, offset
    // 550 gives 450, less the gap of 300, so position 150 in band 1.
    position = offset - table[0].first;
    index = 0;
    for (std::uint32_t k = 1; k < kMaxAreas && table[k].inUse; ++k)
        if (offset > table[k - 1].last) {
            // The term is minus the width of the gap. In unsigned arithmetic it wraps, and the
            // addition wraps back to the right result.
            position += 1 + table[k - 1].last - table[k].first;
            ++index;
        }
}

}  // namespace

// Reacts to a write of length bytes at address: if it touches the multi-area registers, the areas
// are merged into column and row bands and the image size is set from them. It returns 0 on every
// path, including when nothing was to be done.
std::uint32_t SM_UpdateMultiAreas(std::uint32_t, std::uint32_t address, std::uint32_t length,
                                  DmUpdateContext*) {
    sensor::ManagerState& m = manager();
    SensorManagerScaling& st = scaling();
    if (st.readableAreas < 2)
        return 0;
    // The second range covers 160 bytes, enough for five words for each of the eight areas, so a
    // write to any part of that block counts.
    const bool touched = doesOverlap(fw::reg::kIfcRw + ifc::kMultiAreaMode, 4, address, length) ||
                         doesOverlap(fw::reg::kIfcRw + ifc::kAreaEnable, 5 * 32, address, length);
    if (!touched)
        return 0;
    SensorParameter& p = *m.parameter.load(std::memory_order_acquire);
    namespace r = fw::reg::ifc;
    const std::uint32_t mode = *ifcWord(ifc::kMultiAreaMode);
    if (mode == kModeOff) {
        SM_RestoreImageGeometry();
    } else if (mode == kModeCombined || mode == kModeOverlapped) {
        if (st.appliedMultiAreaMode != mode) {
            // Saves only on the way from off to a multi-area mode. When switching between the two
            // multi-area modes the registers already hold the combined size, and saving it would
            // lose the single image.
            if (st.appliedMultiAreaMode == kModeOff && !sensor::registerStreamingActive())
                SM_SaveImageGeometry();
            st.appliedMultiAreaMode = mode;
            setWord(appliedImageFormat(), ifc::kMultiAreaMode, mode);
        }
        const std::uint32_t n = std::min(st.readableAreas, kMaxAreas);
        std::uint32_t enabled = 0;
        for (std::uint32_t i = 0; i < kMaxAreas; ++i) {
            // Entries beyond the readable areas are still written, but as unused, so that nothing
            // from an earlier pass survives in the tables.
            const bool use = i < n && *ifcWord(ifc::kAreaEnable + 4 * i) != 0;
            const std::uint32_t x = *ifcWord(ifc::kAreaOffsetX + 4 * i),
                                y = *ifcWord(ifc::kAreaOffsetY + 4 * i);
            // The last column is inclusive: offset 100 and width 200 give 100 to 299.
            p.horizontalAreas[i] = {use ? 1u : 0u, x, x + *ifcWord(ifc::kAreaWidth + 4 * i) - 1};
            p.verticalAreas[i] = {use ? 1u : 0u, y, y + *ifcWord(ifc::kAreaHeight + 4 * i) - 1};
            // Preset to unset, so the indices also read as unset when no area is enabled and the
            // calculation below is skipped.
            setWord(m.cro, cro::kAreaResultingHorizontalIndex + 4 * i, kSensorUnset);
            setWord(m.cro, cro::kAreaResultingVerticalIndex + 4 * i, kSensorUnset);
            enabled += use ? 1 : 0;
        }
        // With every area switched off, the image falls back to the saved single geometry although
        // the mode stays on.
        if (enabled == 0) {
            restoreSavedRegisters();
            p.areaWidth = st.savedGeometry[0];
            p.areaHeight = st.savedGeometry[1];
            p.areaWords[0] = st.savedGeometry[2];
            p.areaWords[1] = st.savedGeometry[3];
        } else {
            // Columns and rows are merged independently, so the image is a grid of column bands
            // and row bands. Two areas that overlap only in their columns share one column band
            // but keep two row bands.
            mergeOverlapping(p.horizontalAreas, kMaxAreas);
            mergeOverlapping(p.verticalAreas, kMaxAreas);
            SM_MergeAreaTables();
            for (std::uint32_t i = 0; i < kMaxAreas; ++i) {
                std::uint32_t x = 0, y = 0, hIndex = kSensorUnset, vIndex = kSensorUnset;
                // Tells the host where each enabled area, as requested, ends up in the combined
                // image; a disabled one gets position 0 and an unset index. The tables must be
                // merged and sorted by now.
                if (i < n && *ifcWord(ifc::kAreaEnable + 4 * i) != 0) {
                    resultingPosition(p.horizontalAreas, *ifcWord(ifc::kAreaOffsetX + 4 * i), x, hIndex);
                    resultingPosition(p.verticalAreas, *ifcWord(ifc::kAreaOffsetY + 4 * i), y, vIndex);
                }
                setWord(m.cro, cro::kAreaResultingOffsetX + 4 * i, x);
                setWord(m.cro, cro::kAreaResultingOffsetY + 4 * i, y);
                setWord(m.cro, cro::kAreaResultingHorizontalIndex + 4 * i, hIndex);
                setWord(m.cro, cro::kAreaResultingVerticalIndex + 4 * i, vIndex);
            }
            // The combined image has no gaps: bands 100 to 199 and 500 to 699 give a width of 100
            // + 200 = 300.
            std::uint32_t w = 0, h = 0, used = 0;
            for (const SensorArea& a : p.horizontalAreas)
                if (a.inUse) {
                    w += a.last - a.first + 1;
                    ++used;
                }
            for (const SensorArea& a : p.verticalAreas)
                if (a.inUse)
                    h += a.last - a.first + 1;
            p.areaWidth = w;
            p.areaHeight = h;
            p.areaWords[0] = p.areaWords[1] = 0;
            // Counts column bands after merging, which can be fewer than the enabled areas.
            areasInUse(p) = used;
            // In block scan the combined height is the height of one block, so the image is that
            // many lines times the block count: 4 blocks of 300 lines give 1200.
            const bool blockScan = *ifcWord(r::kDeviceScanType) == 2;
            *ifcWord(r::kWidth) = w;
            *ifcWord(r::kHeight) = blockScan ? *ifcWord(r::kBlockscanBlockCount) * h : h;
            DM_QueueWriteRegisterCommand(fw::reg::kIfcRw + r::kBlockscanLinesPerBlock, h);
            setWord(m.cro, cro::kScaledSensorHeight, h);
            *ifcWord(r::kOffsetX) = 0;
            *ifcWord(r::kOffsetY) = 0;
        }
    }
    SM_UpdateMultiAoiPacket();
    DM_QueueWriteRegisterCommand(fw::reg::kIfcRw + r::kWidth, *ifcWord(r::kWidth));
    return 0;
}

namespace {

// An increment of 0 or 1 means no grid and returns v unchanged, so no division by zero can occur;
// with increment 16, 250 becomes 240.
std::uint32_t roundDown(std::uint32_t v, std::uint32_t inc) {
    return inc > 1 ? v / inc * inc : v;
}
// With increment 16, 250 becomes 256. The addition can wrap for values close to the 32-bit limit.
std::uint32_t roundUp(std::uint32_t v, std::uint32_t inc) {
    return inc > 1 ? (v + inc - 1) / inc * inc : v;
}
// If the limits contradict each other, low wins over high.
std::uint32_t clampTo(std::uint32_t v, std::uint32_t low, std::uint32_t high) {
    return std::max(low, std::min(v, high));
}

// Total horizontal factor of one stage; kinds that are not in use contribute 1.
std::uint32_t horizontalOf(const SensorScalingFactors& f) {
    return f.discardH * f.averageH * f.sumH;
}
std::uint32_t verticalOf(const SensorScalingFactors& f) {
    return f.discardV * f.averageV * f.sumV;
}

// The split factors sent as one window to the sensor and as the image size of the control packets.
void sendWindow(std::uint32_t offsetX, std::uint32_t offsetY, std::uint32_t width, std::uint32_t height) {
    const SensorParameter& p = *manager().parameter.load(std::memory_order_acquire);
    const SensorManagerScaling& st = scaling();
    const SensorScalingFactors &s = st.sensor, &f = st.fpga;
    // Lens calibration reads the whole sensor unscaled, whatever window is requested; the control
    // packets below still carry the requested size and factors.
    if (word(manager().ac, sreg::ac::kLensCalibrationEnable) == 1) {
        SENSOR_UpdateScalingAndWindow(1, 1, 1, 1, 1, 1, 0, 0, p.sensorWidth, p.sensorHeight);
    } else {
        // The window is given in output pixels, so the sensor has to deliver more by the FPGA's
        // factor: at a horizontal factor of 2, offset 100 and width 1000 make the sensor read 2000
        // from 200. The sensor's own factors are passed alongside and are not multiplied in.
        const std::uint32_t fh = horizontalOf(f), fv = verticalOf(f);
        SENSOR_UpdateScalingAndWindow(s.sumH, s.sumV, s.averageH, s.averageV, s.discardH, s.discardV,
                                      fh * offsetX, fv * offsetY, fh * width,
                                      std::max(p.heightMin, fv * height));
    }
    setControlPacketParameters_ImageSize(width, height, offsetX, offsetY, f.sumH, f.sumV, f.averageH,
                                         f.averageV, f.discardH, f.discardV);
    SensorCtrlSetUpdateUserDataNecessary(1);
}

// Runs the three split steps in their required order and leaves the result in the shared state for
// sendWindow. Unlike sensor::splitRequested it does not touch the device status.
void splitFactors(std::uint32_t binH, std::uint32_t binV, std::uint32_t decH, std::uint32_t decV,
                  std::uint32_t binHMode, std::uint32_t binVMode, std::uint32_t decHMode,
                  std::uint32_t decVMode) {
    SM_DistributeScaling(binH, binV, decH, decV, binHMode, binVMode, decHMode, decVMode);
    SM_SplitScalingSensor(manager().parameter.load(std::memory_order_acquire));
    SM_SplitScalingFpga();
}
void splitRegisters() {
    splitFactors(*ifcWord(ifc::kBinningHorizontal), *ifcWord(ifc::kBinningVertical),
                 *ifcWord(ifc::kDecimationHorizontal), *ifcWord(ifc::kDecimationVertical),
                 *ifcWord(ifc::kBinningHorizontalMode), *ifcWord(ifc::kBinningVerticalMode),
                 *ifcWord(ifc::kDecimationHorizontalMode), *ifcWord(ifc::kDecimationVerticalMode));
}

// One axis of the image kept in place when its factor changes.
struct Axis {
    std::uint32_t size, offset;        // registers as they stand
    std::uint32_t oldMax, max;         // the maximum before and after
    std::uint32_t minimum, increment;  // of the size
    std::uint32_t offsetIncrement;
    // Total factor, binning times decimation, before and after. The new one is a divisor and must
    // not be 0; SM_UpdateScaling raises it to at least 1.
    std::uint32_t oldFactor, factor;
    std::uint32_t sizeMin;  // heightMin or widthMin
};
// Keeps showing the same part of the sensor after a change of factor: size times factor stays
// about constant. Going from factor 1 to 2, size 1000 at offset 200 becomes 500 at 100. An image
// that filled the old maximum (full) fills the new one instead.
void keepInPlace(const Axis& a, bool full, std::uint32_t& size, std::uint32_t& offset) {
    if (!full) {
        std::uint32_t n = a.oldFactor * a.size / a.factor;
        // A size at or below the sensor's minimum is not put on the increment grid; the clamp that
        // follows still applies to it.
        if (n > a.sizeMin)
            n = roundUp(n, a.increment);
        size = clampTo(n, a.minimum, a.max);
    } else {
        size = a.max;
    }
    std::uint32_t y = a.oldFactor * a.offset / a.factor;
    if (a.offsetIncrement > 1)
        y += y % a.offsetIncrement;
    // The comparison prevents an unsigned wrap when the size leaves no room. Capping by the room
    // and then rounding down keeps offset plus size within the maximum.
    const std::uint32_t room = a.max > size ? a.max - size : 0;
    offset = roundDown(std::min(y, room), a.offsetIncrement);
}

}  // namespace

// Brings limits, geometry, sensor window and control packets into line with the registers, and
// returns early if nothing differs from the shadow. The old factors and maxima are read before
// they are overwritten, since the geometry is converted from old to new. The context may be null.
std::uint32_t SM_UpdateScaling(DmUpdateContext* context) {
    sensor::ManagerState& m = manager();
    SensorParameter& p = *m.parameter.load(std::memory_order_acquire);
    std::uint8_t* applied = appliedImageFormat();
    std::uint8_t* appliedAc = sensorGetActAcquisitionReg();
    namespace r = fw::reg::ifc;
    namespace a = sreg::ac;
    const auto reg = [](std::uint32_t offset) { return *ifcWord(offset); };
    const auto app = [applied](std::uint32_t offset) { return word(applied, offset); };

    bool scalingChanged = false;
    // Relies on the scaling modes and factors lying in one unbroken run of words between these two
    // offsets.
    for (std::uint32_t offset = ifc::kBinningHorizontalMode; offset <= ifc::kDecimationVertical; offset += 4)
        scalingChanged = scalingChanged || reg(offset) != app(offset);
    const bool geometryChanged = reg(r::kHeight) != app(r::kHeight) || reg(r::kOffsetX) != app(r::kOffsetX) ||
                                 reg(r::kOffsetY) != app(r::kOffsetY);
    const bool widthChanged = reg(r::kWidth) != app(r::kWidth);
    bool lensChanged = false;
    // The lens registers are compared only if the capability is present. The shadow is updated at
    // once, so the flag is what carries the change to the later steps.
    if (CAPS_ReadBit(store(), sreg::caps::kLensCalibration, 0) == 1 &&
        word(m.ac, a::kLensCalibrationEnable) != word(appliedAc, a::kLensCalibrationEnable)) {
        setWord(appliedAc, a::kLensCalibrationEnable, word(m.ac, a::kLensCalibrationEnable));
        lensChanged = true;
    }
    const bool modesChanged =
        word(m.ac, a::kSmartFrameRecallEnable) != word(appliedAc, a::kSmartFrameRecallEnable) ||
        word(m.ac, a::kFeatureMode) != word(appliedAc, a::kFeatureMode) ||
        reg(ifc::kImageCompressionMode) != app(ifc::kImageCompressionMode);
    const bool scanChanged = reg(r::kDeviceScanType) != app(r::kDeviceScanType);
    if (!scalingChanged && !geometryChanged && !widthChanged && !lensChanged && !modesChanged && !scanChanged)
        return 0;

    // Unsigned arithmetic throughout: the shadow's first 0xFFFFFFFF factors multiply to 1.
    const std::uint32_t hOld = app(ifc::kDecimationHorizontal) * app(ifc::kBinningHorizontal);
    const std::uint32_t vOld = app(ifc::kBinningVertical) * app(ifc::kDecimationVertical);
    // Needed below to tell whether the image filled the sensor; the registers are overwritten with
    // the new maxima before that test.
    const std::uint32_t oldWidthMax = word(m.cro, cro::kWidthMax),
                        oldHeightMax = word(m.cro, cro::kHeightMax);
    const std::uint32_t width = reg(r::kWidth), height = reg(r::kHeight);
    // Has to come before the height limit, which depends on whether the sensor itself scales
    // vertically.
    splitRegisters();
    // A register holding 0 would otherwise lead to a division by zero below.
    const std::uint32_t h = std::max(1u, reg(ifc::kDecimationHorizontal) * reg(ifc::kBinningHorizontal));
    const std::uint32_t v = std::max(1u, reg(ifc::kBinningVertical) * reg(ifc::kDecimationVertical));
    const bool blockScan = reg(r::kDeviceScanType) == 2;

    const std::uint32_t widthInc = word(m.cro, cro::kWidthIncrement);
    // Rounded down to the increment so that the maximum itself is a valid width: 4112 at factor 2
    // gives 2056, and with increment 16 gives 2048.
    const std::uint32_t widthMax = roundDown(word(m.cro, cro::kSensorWidth) / h, widthInc);
    std::uint32_t heightMax = word(m.cro, cro::kSensorHeight) / v;
    const SensorScalingFactors& s = scaling().sensor;
    // The separate limit applies only if the sensor does part of the vertical scaling; scaling
    // done wholly by the FPGA does not trigger it.
    if (verticalOf(s) > 1 && p.scaledHeightMax != kSensorUnset)
        heightMax = std::min(heightMax, p.scaledHeightMax);
    heightMax = roundDown(heightMax, p.heightIncrement);
    // In block scan the line limit replaces the computed maximum altogether.
    if (blockScan)
        heightMax = word(m.cro, cro::kBlockScanLineLimit);
    setWord(m.cro, cro::kWidthMax, widthMax);
    setWord(m.cro, cro::kHeightMax, heightMax);
    setWord(m.cro, cro::kScaledSensorHeight, p.sensorHeight / v);
    const std::uint32_t widthMinimum = roundUp(p.widthMin / h, widthInc);
    setWord(m.cro, cro::kWidthMin, widthMinimum);

    const std::uint32_t lines = reg(r::kBlockscanLinesPerBlock);
    // The present height converted to the new factor: 1000 lines at factor 1 are 500 at factor 2.
    const std::uint32_t hs = vOld * (blockScan ? lines : height) / v;
    std::uint32_t heightMinimum = word(m.cro, cro::kHeightMin),
                  heightInc = word(m.cro, cro::kHeightIncrement);
    // A colour sensor keeps its two-row step: its Bayer pattern repeats every second row.
    const std::uint32_t rowStep = std::max(p.heightIncrement, p.sensorInfo.colorMode == 1 ? 2u : 1u);
    // A tall enough image uses the normal minimum and step. If neither this nor the next condition
    // holds, the factor has not changed and both registers keep their values.
    if (hs >= p.heightMin && (!blockScan || height >= p.heightMin)) {
        heightMinimum = p.heightMin;
        heightInc = rowStep;
    } else if (v != vOld) {
        // Scaling has shrunk the image below the usual minimum, so the minimum drops to that
        // height, made even and at least 2. A converted height of 13 with increment 4 gives a
        // minimum of 16; 7 with increment 1 gives 8.
        heightMinimum = std::max(2u, roundUp(std::min(hs, heightMax), p.heightIncrement));
        heightMinimum += heightMinimum & 1;
        heightInc = std::min(heightMinimum, p.heightIncrement);
    }
    setWord(m.cro, cro::kHeightMin, heightMinimum);
    setWord(m.cro, cro::kHeightIncrement, heightInc);

    for (std::uint32_t offset = ifc::kBinningHorizontalMode; offset <= ifc::kDecimationVertical; offset += 4)
        setWord(applied, offset, reg(offset));

    // The geometry is adapted only when a total factor really changed and no stream is running.
    // Swapping binning by 2 for decimation by 2 leaves the size alone.
    if (!sensor::registerStreamingActive() && (h != hOld || v != vOld)) {
        // Skips registers that already hold the value, so that no needless write command is
        // queued.
        const auto queue = [](std::uint32_t offset, std::uint32_t value) {
            if (*ifcWord(offset) != value)
                DM_QueueWriteRegisterCommand(fw::reg::kIfcRw + offset, value);
        };
        std::uint32_t newHeight = 0, newY = 0, newWidth = 0, newX = 0;
        // In block scan a height equal to the old maximum is not taken as a full image; it is
        // converted like any other.
        keepInPlace({height, reg(r::kOffsetY), oldHeightMax, heightMax, heightMinimum, heightInc,
                     word(m.cro, cro::kOffsetYIncrement), vOld, v, p.heightMin},
                    height == oldHeightMax && !blockScan, newHeight, newY);
        keepInPlace({width, reg(r::kOffsetX), oldWidthMax, widthMax, widthMinimum, widthInc,
                     word(m.cro, cro::kOffsetXIncrement), hOld, h, p.widthMin},
                    width == oldWidthMax, newWidth, newX);
        if (blockScan) {
            // The height register covers all blocks, so it is divided back into lines per block; a
            // block count of 0 is treated as 1. A new height of 1000 in 4 blocks gives 250 lines
            // each.
            const std::uint32_t blocks = std::max(1u, reg(r::kBlockscanBlockCount));
            std::uint32_t perBlock = newHeight / blocks;
            if (perBlock > p.heightMin)
                perBlock = roundUp(perBlock, heightInc);
            // Limits one block to the scaled sensor height, but the minimum wins if the two
            // conflict.
            perBlock = std::max(std::min(perBlock, word(m.cro, cro::kScaledSensorHeight)), heightMinimum);
            queue(r::kBlockscanLinesPerBlock, perBlock);
            const std::uint32_t limit = word(m.cro, cro::kScaledSensorHeight);
            // The offset is limited by the height of a single block, not of the whole image, and
            // becomes 0 if a block leaves no room.
            newY = std::min(newY, limit > newHeight / blocks ? limit - newHeight / blocks : 0);
        }
        queue(r::kHeight, newHeight);
        queue(r::kOffsetY, newY);
        queue(r::kWidth, newWidth);
        queue(r::kOffsetX, newX);
    }
    if (lensChanged)
        DM_QueueWriteRegisterCommand(fw::reg::kIfcRw + r::kWidth, roundUp(reg(r::kWidth), widthInc));

    // What the registers hold now counts as applied; if any of them holds something else at the
    // next call, that call does a full pass again.
    for (std::uint32_t offset : {r::kWidth, r::kHeight, r::kOffsetX, r::kOffsetY, r::kDeviceScanType})
        setWord(applied, offset, reg(offset));
    setWord(appliedAc, a::kExposureTime, 0xFFFFFFFC);

    // A change of mode takes precedence over a change of scaling or width; for other changes the
    // flags stay as they are.
    if (modesChanged)
        p.updateFlags = 3;
    else if (scalingChanged || (widthChanged && DoesSensorNeedHmaxRelatedUpdateForWidthChanges() == 1))
        p.updateFlags = 1;
    setWord(appliedAc, a::kSmartFrameRecallEnable, word(m.ac, a::kSmartFrameRecallEnable));
    setWord(appliedAc, a::kFeatureMode, word(m.ac, a::kFeatureMode));
    setWord(applied, ifc::kImageCompressionMode, reg(ifc::kImageCompressionMode));

    // sendWindow takes its factors from the shared state, so the split is made from the registers
    // right before it.
    splitRegisters();
    sendWindow(reg(r::kOffsetX), reg(r::kOffsetY), reg(r::kWidth), reg(r::kHeight));
    internalSensorUpdateScalingData(context ? context->values : nullptr);

    // The FPGA's line buffer holds 8192 pixels, 4096 of a colour sensor.
    const SensorScalingFactors& f = scaling().fpga;
    const std::uint32_t lineBuffer = p.sensorInfo.colorMode == 1 ? 4096 : 8192;
    // Only summing and averaging of rows count, since rows have to be held to be combined;
    // discarding them is not part of the test. A colour image 5000 wide with averageV 2 at the
    // FPGA sets the status, a monochrome one does not.
    if (f.averageV * f.sumV > 1 && reg(r::kWidth) > lineBuffer)
        DCM_SetDeviceRegistersStatus(sensor::status::kTooWideForFpgaScaling);
    else
        DCM_UnsetDeviceRegistersStatus(sensor::status::kTooWideForFpgaScaling);
    // Repeats the split for the sake of its check, which sets or clears the status for factors
    // that could not be fully placed.
    sensor::splitRequested();
    SENSOR_CalculateRowTime();
    return 0;
}

// Applies factors and a window given by the caller instead of those in the registers. Registers,
// shadow and limits are left alone, so the shared split describes this call until the next split
// from the registers replaces it.
void SM_SetScaling(std::uint32_t binH, std::uint32_t binV, std::uint32_t decH, std::uint32_t decV,
                   std::uint32_t binHMode, std::uint32_t binVMode, std::uint32_t decHMode,
                   std::uint32_t decVMode, std::uint32_t offsetX, std::uint32_t offsetY, std::uint32_t width,
                   std::uint32_t height) {
    splitFactors(binH, binV, decH, decV, binHMode, binVMode, decHMode, decVMode);
    sendWindow(offsetX, offsetY, width, height);
}
