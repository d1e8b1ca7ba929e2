#pragma once

#include <cstdint>
#include <mutex>

#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

// The FPGA's IEEE 1588 timer (0x70000): a 64-bit count of microseconds with a sub-counter. Each tick of its
// 90 MHz clock adds M to the sub-counter, which carries one microsecond at N (M at +4, N - 1 at +8), so that
// M 10000, N 900000 runs at machine time's own rate. +0 control: a write with bit 31 resets the count, to the
// preload (+12 high, +16 low) and the sub-counter written to +40 when bit 30 is set, else to 0. A write of
// +24 adds the adjustment (+20 high, +24 low, +28 fraction of 2^-32 microseconds), a 96-bit two's complement
// value. A read of +32 (count low) latches the high word (+36) and the sub-counter (+40) for the reads that
// follow; a write to +32 or +36 sets that half of the count (the logic's own write, for tests). Thread-safe.
class Ieee1588TimerCore final : public RegisterCore {
public:
    static constexpr std::uint32_t kBase = 0x70000, kSize = 0x30;
    static constexpr std::uint32_t kControl = 0, kModuloM = 4, kNMinus1 = 8, kPreloadHigh = 12,
                                   kPreloadLow = 16, kAddHigh = 20, kAddLow = 24, kAddFraction = 28,
                                   kTimeLow = 32, kTimeHigh = 36, kSubCounter = 40;
    static constexpr std::uint32_t kControlReset = 0x80000000, kControlPreloadOnReset = 0x40000000;
    static constexpr std::uint64_t kClockHz = 90'000'000;

    Ieee1588TimerCore();
    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // The count in microseconds now, on the machine's clock.
    std::uint64_t microseconds();
    // The count at an earlier machine time (at the current rate): what a latch at that moment held.
    std::uint64_t microsecondsAt(std::int64_t machineNs);

private:
    using Fixed = unsigned __int128;  // microseconds x 2^32
    // Folds the time run since the last fold into the count at the current rate.
    void advance();
    std::uint32_t readWord(std::uint32_t offset);
    std::uint64_t whole() const { return static_cast<std::uint64_t>(count_ >> 32); }

    std::mutex mutex_;
    // All below guarded by mutex_.
    Fixed count_ = 0;
    std::int64_t foldedAtNs_;
    std::uint32_t control_ = 0, m_ = 10000, nMinus1_ = 899999;
    std::uint32_t preloadHigh_ = 0, preloadLow_ = 0, addHigh_ = 0, addLow_ = 0, addFraction_ = 0;
    std::uint32_t subCounterWritten_ = 0, latchedHigh_ = 0, latchedSubCounter_ = 0;
};

}  // namespace kz::sim
