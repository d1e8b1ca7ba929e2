#include <cstring>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/SensorServices.h"

namespace {
constexpr std::uint32_t kScanType = 0x10, kBlockScan = 2, kLinesPerBlock = 0x30, kBlockCount = 0x34;
std::uint32_t ifcWord(std::uint32_t offset) {
    std::uint32_t v = 0;
    if (const void* p = DM_GetSegmentAddress(fw::reg::kIfcRw + offset))
        std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

// Registers its functions once the sensor layer exists.
std::int32_t SEQM_RegisterSequencerCtrlManager(void) {
    return 0;
}

// Without a sequencer the largest area is the current one.
std::uint32_t SEQM_CalculateBiggestDimensions(std::uint32_t* width, std::uint32_t* height) {
    const std::uint32_t w = ifcWord(fw::reg::ifc::kWidth);
    const std::uint32_t h = ifcWord(kScanType) == kBlockScan ? ifcWord(kLinesPerBlock) * ifcWord(kBlockCount)
                                                             : ifcWord(fw::reg::ifc::kHeight);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return h;
}
