/*
 * Limits the stream's data rate by programming a fraction of clock beats, together with packet and
 * block lengths, into an FPGA core. The core is found by name in a device list, so the init
 * function must have linked it in before open can return it. One setter derives the fraction from
 * a target bandwidth, the other from a delay between packets. Both switch the core off while its
 * fields change.
 */
#include "firmware/core/StreamBrake.h"

#include "firmware/core/FpgaAccess.h"

alt_llist stream_adjustable_brake_dev_list = FW_EMPTY_LIST(stream_adjustable_brake_dev_list);

namespace {
// The list links this static object itself, so a caller that opens the device does not own it.
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/stream_adjustable_brake_0", 0x40000};
}  // namespace

std::int32_t stream_adjustable_brake_init(void) {
    return alt_dev_llist_insert(&device0, &stream_adjustable_brake_dev_list);
}

FpgaCoreDevice* stream_adjustable_brake_open(const char* name) {
    return alt_find_dev(name, &stream_adjustable_brake_dev_list);
}

namespace {
constexpr std::uint32_t kBytesPerBeat = 16, kClockHz = 125000000;
constexpr std::uint64_t kFullRate = std::uint64_t{kBytesPerBeat} * kClockHz;
constexpr std::int32_t kEnable = 0, kNumerator = 4, kDenominatorMinus1 = 8, kPacketLength = 12,
                       kBlockLength = 16;
constexpr std::uint32_t kFieldMask = 0xFFFF, kLargestDenominator = 65535;
}  // namespace

// The error is the distance of d * ratio from a whole number. Ratio 0.5 first gives 7/15 with
// error 0.5, then 8/16 with error 0, which no later d beats because the comparison is strict.
// Ratios below 0.1 search denominators up to 134 instead of 29. The ratio must not be negative.
fw::brake::Fraction fw::brake::bestFraction(double ratio) {
    Fraction best{0, 15};
    double bestError = 1e9;
    const std::uint32_t last = ratio < 0.1 ? 134 : 29;
    for (std::uint32_t d = 15; d <= last; ++d) {
        const double x = d * ratio;
        const auto n = static_cast<std::uint32_t>(x);
        if (x - n < bestError) {
            bestError = x - n;
            best = {n, d};
        }
        if (n + 1 - x < bestError) {
            bestError = n + 1 - x;
            best = {n + 1, d};
        }
    }
    return best;
}

// Despite the name, the rate is in bytes per second, set against a full rate of 16 * 125000000 =
// 2000000000. Half of that gives 8/16, and the result is 125000000 * 8 = 1000000000. Packets of
// 256 bytes, 32 to a block, program lengths of 17 and 513 beats.
std::uint32_t stream_adjustable_brake_set_bandwidth_in_mb_per_second(FpgaCoreDevice* device,
                                                                     std::uint64_t bytesPerSecond,
                                                                     std::uint32_t packetBytes,
                                                                     std::uint32_t packetsPerBlock) {
    if (!device)
        return 0;
    const fw::brake::Fraction f =
        fw::brake::bestFraction(static_cast<double>(bytesPerSecond) / static_cast<double>(kFullRate));
    const auto base = static_cast<std::int32_t>(device->base);
    IoWrite32(base, kEnable, 0);
    IoWrite32(base, kNumerator, f.n);
    IoWrite32(base, kDenominatorMinus1, f.d - 1);
    IoWrite32(base, kPacketLength, packetBytes / kBytesPerBeat + 1);
    IoWrite32(base, kBlockLength, packetBytes * packetsPerBlock / kBytesPerBeat + 1);
    IoWrite32(base, kEnable, 1);
    return static_cast<std::uint32_t>(kFullRate / f.d) * f.n;
}

float stream_adjustable_brake_set_inter_packet_delay(FpgaCoreDevice* device, float divisor,
                                                     std::uint32_t packetBytes, float delay, float rate,
                                                     std::uint32_t mode) {
    if (!device)
        return 0;
    const auto base = static_cast<std::int32_t>(device->base);
    const float beats = static_cast<float>(packetBytes) / static_cast<float>(kBytesPerBeat);
    const float t = beats / static_cast<float>(kClockHz);
    // One packet's time including its delay. For 1600 bytes, t is 0.8 us; at 1e9 bytes per second
    // with a 1.6 us delay the period is 3.2 us, so share is 0.25, p is 100 and q is 400.
    const float period = delay / divisor + static_cast<float>(packetBytes) / rate;
    const float share = period > 0 ? t / period : 1.0f;
    const auto roundedBeats = static_cast<std::uint32_t>(beats + 0.5f);
    std::uint32_t p = roundedBeats & kFieldMask;
    // A packet shorter than half a beat has nothing to pace; P = 0 would program 0/0.
    if (!(delay > 0 && share > 0) || p == 0) {
        IoWrite32(base, kEnable, 0);
        return rate;
    }
    std::uint32_t q;
    // The fields hold 16 bits, so p shrinks when q would not fit: p = 100 with share 0.001 would
    // need q = 100000, and becomes 65 / 65535.
    if (static_cast<float>(p) / share > static_cast<float>(kLargestDenominator)) {
        q = kLargestDenominator;
        p = static_cast<std::uint32_t>(share * static_cast<float>(kLargestDenominator));
    } else {
        q = static_cast<std::uint32_t>(static_cast<float>(p) / share);
    }
    const std::uint32_t length = roundedBeats + 2;
    std::uint32_t gap;
    // For 256 beats the gap is 4, 8 or 128 beats in modes 1 to 3, and 2560 otherwise.
    switch (mode) {
        case 1:
            gap = roundedBeats >> 6;
            break;
        case 2:
            gap = roundedBeats >> 5;
            break;
        case 3:
            gap = roundedBeats >> 1;
            break;
        default:
            gap = (10 * roundedBeats) & kFieldMask;
            break;
    }
    IoWrite32(base, kEnable, 0);
    IoWrite32(base, kNumerator, p & kFieldMask);
    IoWrite32(base, kDenominatorMinus1, q & kFieldMask);
    IoWrite32(base, kPacketLength, length & kFieldMask);
    IoWrite32(base, kBlockLength, (length + gap) & kFieldMask);
    IoWrite32(base, kEnable, 1);
    return static_cast<float>(packetBytes) / (t / (static_cast<float>(p) / static_cast<float>(q)));
}
