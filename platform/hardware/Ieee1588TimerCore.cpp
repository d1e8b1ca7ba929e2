#include "platform/hardware/Ieee1588TimerCore.h"

#include "platform/hardware/PerformanceCounter.h"

namespace kz::sim {

namespace {
constexpr unsigned kFractionBits = 32;
constexpr std::uint64_t kNsPerSecond = 1'000'000'000;
// The count is 64 bits of microseconds and 32 of fraction.
constexpr unsigned __int128 kCountMask = (static_cast<unsigned __int128>(1) << 96) - 1;
}  // namespace

Ieee1588TimerCore::Ieee1588TimerCore() : RegisterCore(kBase, kSize), foldedAtNs_(machineNowNs()) {}

void Ieee1588TimerCore::advance() {
    const std::int64_t now = machineNowNs();
    const std::int64_t elapsed = now - foldedAtNs_;
    if (elapsed <= 0)
        return;
    // Ticks x M / N microseconds, kept to 2^-32 of one.
    const Fixed ticks = static_cast<Fixed>(elapsed) * kClockHz;
    count_ += (ticks * m_ << kFractionBits) / (static_cast<Fixed>(nMinus1_ + 1ull) * kNsPerSecond);
    count_ &= kCountMask;
    foldedAtNs_ = now;
}

std::uint64_t Ieee1588TimerCore::microseconds() {
    std::lock_guard lock(mutex_);
    advance();
    return whole();
}

std::uint64_t Ieee1588TimerCore::microsecondsAt(std::int64_t machineNs) {
    std::lock_guard lock(mutex_);
    advance();
    const std::int64_t before = foldedAtNs_ - machineNs;
    if (before <= 0)
        return whole();
    const Fixed ticks = static_cast<Fixed>(before) * kClockHz;
    const Fixed back = (ticks * m_ << kFractionBits) / (static_cast<Fixed>(nMinus1_ + 1ull) * kNsPerSecond);
    return static_cast<std::uint64_t>(((count_ - back) & kCountMask) >> 32);
}

// A 64-bit access reads two registers, the lower one first: the count's low word latches the high word for
// the upper half.
std::uint64_t Ieee1588TimerCore::read(std::uint32_t offset, AccessWidth width) {
    std::lock_guard lock(mutex_);
    const std::uint64_t low = readWord(offset);
    return width == AccessWidth::Bits64 ? low | std::uint64_t{readWord(offset + 4)} << 32 : low;
}

std::uint32_t Ieee1588TimerCore::readWord(std::uint32_t offset) {
    switch (offset) {
        case kControl:
            return control_;
        case kModuloM:
            return m_;
        case kNMinus1:
            return nMinus1_;
        case kPreloadHigh:
            return preloadHigh_;
        case kPreloadLow:
            return preloadLow_;
        case kAddHigh:
            return addHigh_;
        case kAddLow:
            return addLow_;
        case kAddFraction:
            return addFraction_;
        case kTimeLow: {
            advance();
            const std::uint64_t t = whole();
            latchedHigh_ = static_cast<std::uint32_t>(t >> 32);
            const auto fraction = static_cast<std::uint64_t>(static_cast<std::uint32_t>(count_));
            latchedSubCounter_ = static_cast<std::uint32_t>((fraction * (nMinus1_ + 1ull)) >> kFractionBits);
            return static_cast<std::uint32_t>(t);
        }
        case kTimeHigh:
            return latchedHigh_;
        case kSubCounter:
            return latchedSubCounter_;
        default:
            return 0;
    }
}

void Ieee1588TimerCore::write(std::uint32_t offset, std::uint64_t value64, AccessWidth) {
    const auto value = static_cast<std::uint32_t>(value64);
    std::lock_guard lock(mutex_);
    advance();
    switch (offset) {
        case kControl:
            control_ = value & ~kControlReset;
            if (value & kControlReset) {
                count_ = 0;
                if (value & kControlPreloadOnReset) {
                    const std::uint64_t preload = std::uint64_t{preloadHigh_} << 32 | preloadLow_;
                    const Fixed fraction =
                        (static_cast<Fixed>(subCounterWritten_) << kFractionBits) / (nMinus1_ + 1ull);
                    count_ = (static_cast<Fixed>(preload) << kFractionBits) + fraction;
                }
            }
            break;
        // The rate changes from now on: the time up to here was folded in at the old one.
        case kModuloM:
            m_ = value;
            break;
        case kNMinus1:
            nMinus1_ = value;
            break;
        case kPreloadHigh:
            preloadHigh_ = value;
            break;
        case kPreloadLow:
            preloadLow_ = value;
            break;
        case kAddHigh:
            addHigh_ = value;
            break;
        case kAddLow: {
            addLow_ = value;
            const Fixed adjustment =
                static_cast<Fixed>(addHigh_) << 64 | static_cast<Fixed>(addLow_) << 32 | addFraction_;
            count_ += adjustment;  // in 96 bits, a negative one wraps below
            break;
        }
        case kAddFraction:
            addFraction_ = value;
            break;
        case kTimeLow:
            count_ = (((count_ >> 64) << 32 | value) << kFractionBits) | static_cast<std::uint32_t>(count_);
            break;
        case kTimeHigh:
            count_ = ((static_cast<Fixed>(value) << 32 | static_cast<std::uint32_t>(count_ >> 32))
                      << kFractionBits) |
                     static_cast<std::uint32_t>(count_);
            break;
        case kSubCounter:
            subCounterWritten_ = value;
            break;
        default:
            break;
    }
    count_ &= kCountMask;
}

}  // namespace kz::sim
