// A script of register accesses: per step one operation byte, a 16-bit offset into the family's segment (up to
// 8 bytes past its end), a length byte (0..16) and the value bytes. Whatever the script, the IO side stays
// inside its core, programs only sources the generator has, keeps its debouncers in their field and reports
// only the lines it has.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <cstring>

#include "firmware/core/IoManager.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/RegisterMap.h"
#include "fuzz/firmware_io/FirmwareDouble.h"

namespace {

namespace dio = fw::dio;
namespace ctr = fw::ctr;

// AC_RW's trigger tables, up to kzAcquisitionMemoryMode.
constexpr std::uint32_t kTriggerBlock = fw::reg::kAcRw + ctr::kTriggerMode,
                        kTriggerBlockSize = ctr::kAcquisitionMemoryMode + 4 - ctr::kTriggerMode;

// The register families the script reaches; another family adds its segment here.
struct Family {
    std::uint32_t address, size;
    bool write;
};
constexpr Family kFamilies[] = {
    {dio::kDioRw, dio::kDioRwSize, true},
    {dio::kDioRo, dio::kDioRoSize, false},
    {dio::kDioRw, dio::kDioRwSize, false},
    {dio::kCntTimRw, dio::kCntTimRwSize, true},
    {dio::kCntTimRw, dio::kCntTimRwSize, false},
    {dio::kCounterValueAtReset, dio::kCounterValueAtResetSize, false},
    {fw::reg::kAdvRw, dio::kAdvRwSize, true},
    {kTriggerBlock, kTriggerBlockSize, true},
    {fw::reg::kKzW, dio::kKzWSize, true},
};

constexpr std::uint32_t kIdle = 0xFFFFFFFF, kCounterActivations = 0x4400, kCounterStride = 12,
                        kLastActivation = 5;

std::uint32_t word(std::uint32_t address) {
    std::uint32_t value = 0;
    iodouble::peek(address, &value, 4);
    return value;
}

constexpr std::uint32_t kSelectors = 0x2000, kSelectorCount = 111, kSourceIndexBits = 7, kSources = 80;

void check(const Family& family) {
    // Every selector written holds an index of a source the generator has.
    for (std::uint32_t x = 0; x < kSelectorCount; ++x) {
        const std::uint32_t code = iodouble::generator(kSelectors + 4 * x);
        if ((code & ((1u << kSourceIndexBits) - 1)) >= kSources)
            std::abort();
    }
    for (std::uint32_t k = 0; k < 8; ++k)
        if (iodouble::generator(0x400 + dio::kDebouncerRegisters + 4 * k) > dio::kDebounceMaxTicks)
            std::abort();
    std::uint32_t all = 0;
    iodouble::read(dio::kDioRo + dio::kLineStatusAll, &all, 4);
    if (all & ~0xFFu)
        std::abort();
    // The counters' activations are the generator's codes; reset commands (once a counter write ran them: the
    // initialisation leaves the second timer's at 0) and a software trigger of a selector on Software have run
    // by the time the write returns.
    for (std::uint32_t n = 0; n < dio::kCounters + dio::kTimers; ++n)
        if (iodouble::generator(kCounterActivations + kCounterStride * n) > kLastActivation)
            std::abort();
    static bool countersWritten = false;
    countersWritten = countersWritten || (family.write && family.address == dio::kCntTimRw);
    for (std::uint32_t c = 0; c < dio::kCounters && countersWritten; ++c)
        if (word(dio::kCntTimRw + ctr::kCounterReset + 4 * c) != kIdle)
            std::abort();
    for (std::uint32_t t = 0; t < dio::kTimers && countersWritten; ++t)
        if (word(dio::kCntTimRw + ctr::kTimerReset + 4 * t) != kIdle)
            std::abort();
    if (word(fw::reg::kAcRw + ctr::kTriggerSource) == static_cast<std::uint32_t>(ctr::kTriggerSourceSoftware) &&
        word(fw::reg::kKzW + ctr::kTriggerSoftware) != kIdle)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    iodouble::start();
    std::size_t at = 0;
    while (at + 4 <= size) {
        const Family& f = kFamilies[data[at] % std::size(kFamilies)];
        const std::uint32_t offset = (data[at + 1] | data[at + 2] << 8) % (f.size + 8);
        const std::uint32_t length = data[at + 3] % 17;
        at += 4;
        std::uint8_t bytes[16] = {};
        const std::size_t n = std::min<std::size_t>(length, size - at);
        std::memcpy(bytes, data + at, n);
        at += n;
        if (f.write)
            iodouble::write(f.address + offset, bytes, length);
        else
            iodouble::read(f.address + offset, bytes, length);
        check(f);
    }
    return 0;
}
