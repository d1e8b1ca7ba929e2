#pragma once

// The stream bandwidth limiter core.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist stream_adjustable_brake_dev_list;
KZ_FW_API std::int32_t stream_adjustable_brake_init(void);
KZ_FW_API FpgaCoreDevice* stream_adjustable_brake_open(const char* name);

namespace fw::brake {
// N of every D clock beats carry data.
struct Fraction {
    std::uint32_t n;
    std::uint32_t d;
};
// The fraction nearest to the share of the full rate, the first of equal errors.
Fraction bestFraction(double ratio);
}  // namespace fw::brake

// Programs the limiter; the rate it achieves.
KZ_FW_API std::uint32_t stream_adjustable_brake_set_bandwidth_in_mb_per_second(FpgaCoreDevice* device,
                                                                               std::uint64_t bytesPerSecond,
                                                                               std::uint32_t packetBytes,
                                                                               std::uint32_t packetsPerBlock);
