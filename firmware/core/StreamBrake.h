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

// Shapes packets with a gap instead: `delay` / `divisor` seconds after each packet of `packetBytes` sent at
// `rate` bytes per second; `mode` picks the gap's length in beats. The rate it achieves, or `rate` with the
// limiter off when there is no delay or no beat to pace.
KZ_FW_API float stream_adjustable_brake_set_inter_packet_delay(FpgaCoreDevice* device, float divisor,
                                                               std::uint32_t packetBytes, float delay,
                                                               float rate, std::uint32_t mode);
