/*
 * Computes a gamma curve and bursts it into the FPGA's LUT memory, and offers raw writes that
 * count from the LUT's base address. RegisterLutManager hooks the initialise and update functions
 * into the device manager. Initialisation sets a gamma of 1.0 with the LUT off; afterwards an
 * update acts only on writes touching the enable, selector or gamma register, and either switches
 * the LUT off or fills it and switches it on. Parameters are fetched from the register segments on
 * each fill, so nothing is cached here.
 */
#include "firmware/core/LutManager.h"

#include <cmath>
#include <cstdint>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/Utilities.h"

namespace {

namespace lut = fw::lut;
constexpr const char* kName = "LutManager";
constexpr std::uint32_t kLutBase = 0x90000;  // the raw routines' word addresses count from here
constexpr std::uint32_t kSRGBLinearEnd = 36;

// The segment name and its address serve only the error message; the lookup uses address alone.
std::uint32_t* word(std::uint32_t address, const char* segment, std::uint32_t segmentAddress) {
    auto* p = static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", "LutManagerInitialize",
                     __LINE__, segment, segmentAddress);
        osFatalError("LutManagerInitialize", __LINE__);
    }
    return p;
}
std::uint32_t* ac(std::uint32_t address) {
    return word(address, "AC_RW_SEGMENT_OFFSET", 0x1020000);
}
std::uint32_t* cro(std::uint32_t address) {
    return word(address, "COMMONREADONLY_SEGMENT_OFFSET", 0x1000000);
}

void setControl(std::uint32_t value) {
    IoWrite32(static_cast<std::int32_t>(lut::kControl), 0, value);
}

// Maps input 0..2047 to output 0..511. With sRGB, indexes up to 36 follow a straight line and the
// rest an offset power curve; otherwise a is 0 and it is a plain power. The added 0.5 turns
// truncation into rounding: gamma 1 at index 1024 gives 255.62 + 0.5, stored as 256.
std::uint32_t transformed(std::uint32_t i, double g, double a, double slope, bool sRGB) {
    double value;
    if (i > kSRGBLinearEnd || !sRGB) {
        const double v = std::pow(i / 2047.0, g);
        value = a > 0 ? ((1 + a) * v - a) * lut::kMaxValue + 0.5 : v * lut::kMaxValue + 0.5;
    } else {
        value = i * slope + 0.5;
    }
    // Not finite (a divisor of 0) counts as too large.
    if (!std::isfinite(value) || value > lut::kMaxValue) {
        if (fw::dbgEnabled(fw::dbg::kFlow))
            dbgOutput("%s[%d]\tLMGTV WARN: gamma %d > Max %d, index %d\n", "LutManagerGetTransformedValue", 51,
                      std::isfinite(value) && value < 2147483647.0 ? static_cast<int>(value) : 0x7FFFFFFF,
                      static_cast<int>(lut::kMaxValue), static_cast<int>(i));
        return lut::kMaxValue;
    }
    return value < 0 ? 0 : static_cast<std::uint32_t>(value);
}

void fillGamma() {
    const bool sRGB = *ac(lut::kGammaSelector) == lut::kSelectorSRGB;
    float g = 0.45f;
    double a = 0;
    double slope = 0;
    if (!sRGB) {
        // The register holds gamma times the divisor: 450 over 1000 is 0.45.
        g = static_cast<float>(*ac(lut::kGamma)) / static_cast<float>(*cro(lut::kGammaDivisor));
    } else {
        a = 0.096;
        // 0.017578125 is 36/2048. The slope makes the line meet the curve at index 36, at about
        // 41.8 (stored as 42), so the table has no jump there; index 37 gives 43.
        slope = (std::pow(0.017578125, 0.45) * 1.096 - 0.096) * lut::kMaxValue / kSRGBLinearEnd;
    }
    // Both copies are built side by side because 2048 words are 8192 bytes, exactly the distance
    // to the second copy; one burst then covers both.
    std::uint32_t table[2 * lut::kEntries];
    for (std::uint32_t i = 0; i < lut::kEntries; ++i)
        table[i] = table[lut::kEntries + i] = transformed(i, sRGB ? 0.45 : static_cast<double>(g), a, slope, sRGB);
    IoBurstWrite32(static_cast<std::int32_t>(lut::kMemory), 0, table, 2 * lut::kEntries);
}

// Gamma and divisor both start at 1000. The table is not filled here, so the LUT has to stay
// disabled until an update has written it.
std::uint32_t LutManagerInitialize(void) {
    *cro(lut::kGammaEnableLock) = 0;
    *cro(lut::kGammaDivisor) = lut::kGammaScale;
    *ac(lut::kGammaEnable) = 0;
    *ac(lut::kGamma) = lut::kGammaScale;
    setControl(0);
    return 0;
}

std::uint32_t LutManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length, DmUpdateContext*) {
    if (reason != kDmReasonWrite)
        return 0;
    // Tests ranges, not exact addresses: one 12-byte write starting at the enable register touches
    // all three features but causes a single fill.
    if (!doesOverlap(lut::kGammaEnable, 4, address, length) && !doesOverlap(lut::kGammaSelector, 4, address, length) &&
        !doesOverlap(lut::kGamma, 4, address, length))
        return 0;
    const bool trace = fw::dbgEnabled(0x2);
    if (trace)
        dbgOutput("+%s\n", "LutManagerUpdate");
    // Any value other than 1 switches the LUT off.
    if (*ac(lut::kGammaEnable) != 1) {
        setControl(0);
    } else {
        // Filling comes first so that a LUT being switched on already holds the new curve.
        fillGamma();
        setControl(1);
    }
    if (trace)
        dbgOutput("-%s\n", "LutManagerUpdate");
    return 0;
}

void writeTwoChannel(std::uint32_t size, std::uint32_t channel, std::uint32_t wordIndex, const std::uint32_t* words,
                     std::uint32_t count) {
    // Channels 0, 1, 2, 3 give f = 0, 4, 2, 6; with size 2048 their bases are words 2048, 4096,
    // 3072 and 5120. Higher channel bits are ignored.
    const std::uint32_t f = 4 * (channel & 1) + (channel & 2);
    const std::uint32_t base = size + f * size / 4;
    IoBurstWrite32(static_cast<std::int32_t>(kLutBase), 4 * (base + wordIndex), words, count);
}

}  // namespace

std::int32_t LutManagerGetLUTSizeInBytes(void) {
    return 0;
}

std::int32_t RegisterLutManager(void) {
    std::int32_t result = DM_RegisterInitializeFunction(kName, LutManagerInitialize);
    // The second registration is attempted even if the first failed; either failure gives -1.
    result |= DM_RegisterUpdateFunction(kName, LutManagerUpdate);
    return result ? -1 : 0;
}

std::int32_t UnregisterLutManager(void) {
    std::int32_t result = DM_UnregisterInitializeFunction(kName);
    result |= DM_UnregisterUpdateFunction(kName);
    return result ? -1 : 0;
}

void LutAccessWriteLutToFPGA(std::uint32_t count, std::uint32_t base, std::uint32_t index, const std::uint32_t* values) {
    // base and index count words, the FPGA offset bytes: base 16 with index 2 is byte 72.
    IoBurstWrite32(static_cast<std::int32_t>(kLutBase), 4 * (base + index), values, count);
}

void LutAccessWriteSingleLutValueToTwoChannelFPGA(std::uint32_t size, std::uint32_t channel, std::uint32_t index,
                                                  std::uint32_t value) {
    const std::uint32_t pair[2] = {value, value};
    // Each value fills two neighbouring words, so index 5 occupies words 10 and 11.
    writeTwoChannel(size, channel, 2 * index, pair, 2);
}

void LutAccessWriteBurstLutValuesToTwoChannelFPGA(std::uint32_t size, std::uint32_t channel, std::uint32_t start,
                                                  const std::uint32_t* values, std::uint32_t count) {
    constexpr std::uint32_t kBurst = 16;
    std::uint32_t words[2 * kBurst];
    for (std::uint32_t done = 0; done < count;) {
        // A count of 40 goes out as 16, 16 and 8 values, each doubled in words; a count of 0
        // writes nothing.
        const std::uint32_t n = count - done < kBurst ? count - done : kBurst;
        for (std::uint32_t k = 0; k < n; ++k)
            words[2 * k] = words[2 * k + 1] = values[done + k];
        writeTwoChannel(size, channel, 2 * (start + done), words, 2 * n);
        done += n;
    }
}
