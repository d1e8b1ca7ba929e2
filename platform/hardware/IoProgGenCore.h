#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware/QuillDmaEngine.h"
#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

class Ieee1588TimerCore;
class SensorControllerCore;

// Registers of the FPGA's IO programming generator (byte offsets from its base).
namespace ioreg {
inline constexpr std::uint32_t kBase = 0x60000;
inline constexpr std::uint32_t kSize = 0x10000;
inline constexpr std::uint32_t kControl = 0x0, kUserOutputs = 0x8, kLineLevels = 0x400, kPending = 0x1000,
                               kSelectors = 0x2000, kUserOutputLevels = 0x5000, kCaptures = 0x7000;
inline constexpr std::uint32_t kControlInterrupts = 0x4;
// The IO stream converter's debouncers: rising and falling time of input k in ticks of the IO clock (8 ns at
// 125 MHz, 6.67 ns at 150 MHz).
inline constexpr std::uint32_t kDebouncers = 0x600, kDebounceMask = 0x7FFFF;
// IN_2 numbers of the sensor controller's signals.
inline constexpr std::uint32_t kSensorLineValid = 0, kSensorFrameValid = 1, kSensorIntegration = 2,
                               kSensorExposure = 3, kSensorStreaming = 4, kSensorReadyForTrigger = 5,
                               kSensorFrameActive = 6, kSensorAcquisitionActive = 9;
// This build's layout: sources and selector positions.
inline constexpr std::uint32_t kSelectorCount = 111, kSourceBits = 7;
inline constexpr std::uint32_t kFirstUser = 2, kFirstIn1 = 6, kFirstIn2 = 11, kFirstOr = 29, kFirstAnd = 41,
                               kFirstIntVar = 75, kSourceCount = 80;
inline constexpr std::uint32_t kOut1Count = 5, kIn1Count = 5, kIn2Count = 10, kInterruptCount = 8,
                               kUserSignalCount = 4, kCaptureCount = 3, kCaptureBits = 17;
inline constexpr std::uint32_t kAndPosition = 43, kOrPosition = 75, kInterruptPosition = 99,
                               kUserPosition = 107;
// Counters (the timers first) and delays: selectors, sources and registers.
inline constexpr std::uint32_t kCounterCount = 6, kDelayCount = 8, kCounterPosition = 17, kDelayPosition = 35,
                               kOut2Position = 5, kOut2Count = 8, kFirstDelay = 21, kFirstCounter = 57,
                               kEncoderSource = 79;
// OUT_1 output 4 resets the 1588 timer.
inline constexpr std::uint32_t kTimestampResetOutput = 4;
inline constexpr std::uint32_t kCounters = 0x4000, kCounterTrigger = 0x4400, kDelays = 0x3000,
                               kDelayFifoDepth = 32;
// Counter status (control >> 1).
inline constexpr std::uint32_t kCounterIdle = 0, kCounterTriggerWait = 1, kCounterActive = 2,
                               kCounterCompleted = 3;
}  // namespace ioreg

// The IO programming generator at 0x60000: each destination takes the level of the source whose code its
// selector holds (index in bits 0-6, edge in bits 7-8, an inverting level byte in bits 9-16). Modelled:
// static levels, user outputs (register bits and user signals), the digital inputs and temperature flag
// (IN_1, set by the test), the sensor controller's signals (IN_2, set by their owner), AND and OR terms, the
// digital outputs in the line register, and interrupts: an enabled interrupt selector's edge (or high level)
// sets its pending bit, captures the 1588 time's low 17 bits and raises the IO interrupt. Counters 0-5 (the
// two timers first): the start bit or a trigger event (activation at 0x4400, 0: the start bit only) starts
// one; an active one counts its count input's edges, or microseconds while a level input is high; at its
// duration it pulses its end and, with a trigger, waits for the next, else stays completed; its reset input
// latches the value at reset and zeroes it. Delays pass their input's changes on d microseconds later; edge
// selectors of user signals, delays and the sensor controller's inputs pass a pulse at their edge; the
// encoder source is set by the test. On machine time: each frame the sensor controller starts is
// exposed for the exposure time, then read out (frame valid) for the read-out time; its own thread raises the
// interrupts of those edges when machine time reaches them. Inputs pass the debouncers: a change shorter than
// the debounce time of its direction never reaches the generator. Each rising edge of an OUT_2 output (the
// sensor controller's trigger inputs), a pulse included, is told to the controller with its moment; the core
// calls the controller under its own lock, never the reverse. A rising edge of OUT_1 output 4 resets the 1588
// timer (to its preload when enabled). Thread-safe.
class IoProgGenCore final : public RegisterCore {
public:
    using RaiseInterrupt = std::function<void(InterruptSource)>;
    IoProgGenCore(Ieee1588TimerCore& timer, RaiseInterrupt raise, std::uint32_t ioClockHz = 125'000'000);
    ~IoProgGenCore() override;
    // Ends the core's thread; the owner calls it before the cores it uses go.
    void stop();
    // The controller whose acquisition and trigger readiness the sensor signals show; null: none.
    void setSensorController(SensorControllerCore* controller);
    // A frame the controller started at `startNs`; the line levels at the frame's end, line L in bit L
    // (outputs 0-3, then inputs 0-3), as the trailer carries them. With a trailer: that line status, and the
    // timers' and counters' values once the frame's start has reached them (trailer words 0x44-0x58: the two
    // timers, then the counters).
    std::uint32_t sensorFrame(std::int64_t startNs, StreamTrailerFields* trailer = nullptr);
    // Whether the last frame is being read out now; lock-free, for the controller.
    bool readingOut() const;
    void setExposureNs(std::int64_t ns);
    void setReadoutNs(std::int64_t ns);

    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // A write as the core's own logic makes it (read-only registers included), without side effects.
    void setLogicWord(std::uint32_t offset, std::uint32_t value);
    // IN_1 source n (0-3 the digital inputs, 4 temperature out of range).
    void setInput(std::uint32_t n, bool level);
    // IN_2 source n (the sensor controller's outputs).
    void setSensorSignal(std::uint32_t n, bool level);
    // The encoder source's level, which the test drives.
    void setEncoder(bool level);
    // OUT_2 output n's level (the sensor controller's trigger inputs).
    bool sensorInput(std::uint32_t n) const;

    std::uint32_t lineLevels() const;
    // The 1588 time of interrupt i's last edge (the full count the capture holds the low bits of).
    std::uint64_t lastEdgeTime(std::uint32_t interrupt) const;
    // Edges of input n that passed the debouncer.
    std::uint64_t inputEdges(std::uint32_t n) const;
    // Text form: control word, user outputs, lines, pending bits and each digital output's decoded source.
    std::string dumpText() const;

private:
    struct FrameWindow {
        std::int64_t startNs, exposureEndNs, readoutEndNs;
    };
    struct PendingInput {
        bool level;
        std::int64_t dueNs;
    };
    std::uint32_t word(std::uint32_t offset) const;
    std::uint32_t selector(std::uint32_t position) const;
    std::uint32_t sensorSignalsAt(std::int64_t ns) const;
    bool sourceLevel(std::uint32_t index, unsigned depth, std::uint32_t in2) const;
    bool selectorLevel(std::uint32_t code, unsigned depth, std::uint32_t in2) const;
    std::uint32_t userSignalLevels(std::uint32_t in2) const;
    std::uint32_t linesAt(std::uint32_t in2) const;
    // Applies the input changes due by `ns`, each with its own interrupt evaluation; true when one fired.
    bool settleInputs(std::int64_t ns);
    // Re-evaluates the interrupt selectors at machine time `ns` against their last levels; true when one fired.
    bool evaluateInterrupts(std::int64_t ns);
    // Every change due by `now`, each at its own moment.
    bool catchUp(std::int64_t now);
    std::optional<std::int64_t> nextDueNs() const;
    void run();
    // Counters and delays, on machine time: every event up to `ns` at its own moment.
    void stepCounters(std::int64_t ns);
    void skipCounters(std::int64_t ns);
    void advanceCounters(std::int64_t ns);
    void evaluateCounters(std::int64_t ns);
    std::optional<std::int64_t> nextCounterDueNs() const;
    bool microsecondCounter(std::uint32_t n) const;
    std::uint32_t counterStatus(std::uint32_t n) const;
    void setCounterStatus(std::uint32_t n, std::uint32_t status);
    void startCounter(std::uint32_t n, std::int64_t ns);
    void endCounter(std::uint32_t n, std::int64_t ns);
    // A selector's level at the evaluation moment: edge selectors pass their edge as a pulse.
    bool pulseLevel(std::uint32_t position, std::uint32_t in2) const;
    std::string counterDump() const;

    Ieee1588TimerCore& timer_;
    RaiseInterrupt raise_;
    const std::uint32_t ioClockHz_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // All below guarded by mutex_.
    std::vector<std::uint32_t> words_;
    std::uint32_t in1_ = 0, in2_ = 0;    // in1_: the levels past the debouncers
    std::uint32_t interruptLevels_ = 0;  // bit i: interrupt i's selector level at the last evaluation
    std::optional<PendingInput> pendingInputs_[ioreg::kIn1Count];
    std::uint64_t inputEdges_[ioreg::kIn1Count] = {};
    std::uint64_t edgeTimes_[ioreg::kInterruptCount] = {};
    std::deque<FrameWindow> frames_;
    std::int64_t exposureNs_ = 100'000, readoutNs_ = 200'000;
    std::int64_t evaluatedNs_ = 0;  // the machine time of the last interrupt evaluation
    SensorControllerCore* controller_ = nullptr;
    bool shutdown_ = false;
    // While the core's thread sleeps: the moment it evaluates next (nullopt: none until woken).
    bool sleeping_ = false;
    std::optional<std::int64_t> sleepingUntilNs_;
    std::atomic<std::int64_t> readoutFromNs_{0}, readoutUntilNs_{0};  // the last frame's read-out
    struct CounterState {
        std::int64_t remainderNs = 0;     // of the microsecond not yet counted
        bool inputs[3] = {};              // trigger, count and reset levels at the last evaluation
        std::int64_t startNs = -1, endNs = -1;  // the last start and end pulses
        // A start or end pulse not yet seen by an evaluated moment: a moment evaluated again (several
        // accesses at one machine time) does not pass it twice.
        bool startPulse = false, endPulse = false;
    };
    struct DelayState {
        bool input = false, output = false;
        std::deque<std::pair<std::int64_t, bool>> queue;  // the input's changes, due at the output
    };
    CounterState counterStates_[ioreg::kCounterCount];
    DelayState delayStates_[ioreg::kDelayCount];
    std::int64_t counterNs_ = 0;    // the machine time the counters stand at
    std::uint64_t moments_ = 0;     // moments of the counter network evaluated or skipped, in the dump
    std::int64_t pulseAtNs_ = -1;   // the moment whose pulses read high
    std::uint32_t edgeLevels_[4] = {};  // bit x % 32 of word x / 32: selector x's source level last looked at
    std::uint32_t pulses_[4] = {};      // the same: selectors whose edge happened at pulseAtNs_
    bool encoder_ = false;
    std::uint32_t out2Levels_ = 0;  // bit n: OUT_2 output n's level after the last moment
    bool timestampResetLevel_ = false;  // the same of OUT_1's timestamp-reset output
    std::uint64_t timestampResets_ = 0;
    std::thread thread_;
};

}  // namespace kz::sim
