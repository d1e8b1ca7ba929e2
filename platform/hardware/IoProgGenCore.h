#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/QuillDmaEngine.h"
#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

class Ieee1588TimerCore;

// Registers of the FPGA's IO programming generator (byte offsets from its base).
namespace ioreg {
inline constexpr std::uint32_t kBase = 0x60000;
inline constexpr std::uint32_t kSize = 0x10000;
inline constexpr std::uint32_t kControl = 0x0, kUserOutputs = 0x8, kLineLevels = 0x400, kPending = 0x1000,
                               kSelectors = 0x2000, kUserOutputLevels = 0x5000, kCaptures = 0x7000;
inline constexpr std::uint32_t kControlInterrupts = 0x4;
// This build's layout: sources and selector positions.
inline constexpr std::uint32_t kSelectorCount = 111, kSourceBits = 7;
inline constexpr std::uint32_t kFirstUser = 2, kFirstIn1 = 6, kFirstIn2 = 11, kFirstOr = 29, kFirstAnd = 41,
                               kFirstIntVar = 75, kSourceCount = 80;
inline constexpr std::uint32_t kOut1Count = 5, kIn1Count = 5, kIn2Count = 10, kInterruptCount = 8,
                               kUserSignalCount = 4, kCaptureCount = 3, kCaptureBits = 17;
inline constexpr std::uint32_t kAndPosition = 43, kOrPosition = 75, kInterruptPosition = 99,
                               kUserPosition = 107;
}  // namespace ioreg

// The IO programming generator at 0x60000: each destination takes the level of the source whose code its
// selector holds (index in bits 0-6, edge in bits 7-8, an inverting level byte in bits 9-16). Modelled:
// static levels, user outputs (register bits and user signals), the digital inputs and temperature flag
// (IN_1, set by the test), the sensor controller's signals (IN_2, set by their owner), AND and OR terms, the
// digital outputs in the line register, and interrupts: an enabled interrupt selector's edge (or high level)
// sets its pending bit, captures the 1588 time's low 17 bits and raises the IO interrupt. Counters, delays
// and the encoder read back what was written. Thread-safe.
class IoProgGenCore final : public RegisterCore {
public:
    using RaiseInterrupt = std::function<void(InterruptSource)>;
    IoProgGenCore(Ieee1588TimerCore& timer, RaiseInterrupt raise);

    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // A write as the core's own logic makes it (read-only registers included), without side effects.
    void setLogicWord(std::uint32_t offset, std::uint32_t value);
    // IN_1 source n (0-3 the digital inputs, 4 temperature out of range).
    void setInput(std::uint32_t n, bool level);
    // IN_2 source n (the sensor controller's outputs).
    void setSensorSignal(std::uint32_t n, bool level);

    std::uint32_t lineLevels() const;
    // Text form: control word, user outputs, lines, pending bits and each digital output's decoded source.
    std::string dumpText() const;

private:
    std::uint32_t word(std::uint32_t offset) const;
    std::uint32_t selector(std::uint32_t position) const;
    bool sourceLevel(std::uint32_t index, unsigned depth) const;
    bool selectorLevel(std::uint32_t code, unsigned depth) const;
    std::uint32_t userSignalLevels() const;
    // Re-evaluates the interrupt selectors against their last levels; true when one fired.
    bool evaluateInterrupts();

    Ieee1588TimerCore& timer_;
    RaiseInterrupt raise_;
    mutable std::mutex mutex_;
    // All below guarded by mutex_.
    std::vector<std::uint32_t> words_;
    std::uint32_t in1_ = 0, in2_ = 0;
    std::uint32_t interruptLevels_ = 0;  // bit i: interrupt i's selector level at the last evaluation
};

}  // namespace kz::sim
