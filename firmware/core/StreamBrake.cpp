#include "firmware/core/StreamBrake.h"

#include "firmware/core/FpgaAccess.h"

alt_llist stream_adjustable_brake_dev_list = FW_EMPTY_LIST(stream_adjustable_brake_dev_list);

namespace {
FpgaCoreDevice device0{{nullptr, nullptr}, "/dev/stream_adjustable_brake_0", 0x40000};
}  // namespace

std::int32_t stream_adjustable_brake_init(void) { return alt_dev_llist_insert(&device0, &stream_adjustable_brake_dev_list); }

FpgaCoreDevice* stream_adjustable_brake_open(const char* name) { return alt_find_dev(name, &stream_adjustable_brake_dev_list); }

namespace {
constexpr std::uint32_t kBytesPerBeat = 16, kClockHz = 125000000;
constexpr std::uint64_t kFullRate = std::uint64_t{kBytesPerBeat} * kClockHz;
}  // namespace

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

std::uint32_t stream_adjustable_brake_set_bandwidth_in_mb_per_second(FpgaCoreDevice* device,
                                                                     std::uint64_t bytesPerSecond,
                                                                     std::uint32_t packetBytes,
                                                                     std::uint32_t packetsPerBlock) {
    if (!device)
        return 0;
    const fw::brake::Fraction f =
        fw::brake::bestFraction(static_cast<double>(bytesPerSecond) / static_cast<double>(kFullRate));
    const auto base = static_cast<std::int32_t>(device->base);
    IoWrite32(base, 0, 0);
    IoWrite32(base, 4, f.n);
    IoWrite32(base, 8, f.d - 1);
    IoWrite32(base, 12, packetBytes / kBytesPerBeat + 1);
    IoWrite32(base, 16, packetBytes * packetsPerBlock / kBytesPerBeat + 1);
    IoWrite32(base, 0, 1);
    return static_cast<std::uint32_t>(kFullRate / f.d) * f.n;
}
