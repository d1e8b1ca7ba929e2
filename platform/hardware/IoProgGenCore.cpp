/*
 * Models an I/O block in which 32-bit selector words route input lines, sensor signals, counters,
 * delays and logic terms to output lines, sensor trigger inputs and interrupts. Public methods
 * take mutex_, let catchUp handle each moment that fell due, apply their change and evaluate once
 * more at the present time. evaluateInterrupts is the central step: it runs the counters through
 * stepCounters, then looks for edges and fills the pending and capture words. A worker thread does
 * the same for moments that fall due between accesses. The raise_ callback is called only after
 * mutex_ has been released.
 */
#include "platform/hardware/IoProgGenCore.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/hardware/Ieee1588TimerCore.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/SensorControllerCore.h"

namespace kz::sim {

namespace {

// Four output and four input lines at the connector.
constexpr std::uint32_t kLinesPerSide = 4, kLineMask = (1u << kLinesPerSide) - 1, kInputShift = 16;

using namespace ioreg;

// Byte offset of the selector at position x (the first position lies highest).
constexpr std::uint32_t selectorOffset(std::uint32_t x) {
    // Position kSelectorCount would lie at 0x1FFC, so the last valid position, kSelectorCount - 1,
    // lies at 0x2000 and position 0 has the highest offset of the table.
    return 0x1FFC + 4 * (kSelectorCount - x);
}
// Routing words are free to form loops, so sourceLevel needs this limit to end its recursion.
constexpr std::uint32_t kMaxDepth = 16;  // AND and OR terms routed into themselves read low
// Older windows are dropped, so sensorSignalsAt no longer shows their signals at past times.
constexpr std::size_t kFramesKept = 8;
constexpr std::uint32_t kInputCount = 4;           // IN_1 0-3 pass debouncers; 4 is the temperature flag
constexpr std::int64_t kPollNs = 1'000'000;        // machine time moves under the core without telling it

// Only write() asks this. The evaluation and setLogicWord store into words_ directly and are not
// held back by it.
bool readOnly(std::uint32_t offset) {
    return offset == kLineLevels || offset == kPending || offset == kUserOutputLevels ||
           (offset >= kCaptures && offset < kCaptures + 4 * kCaptureCount);
}

}  // namespace

// The thread starts last, when both time marks are set. They begin at the present machine time, so
// no counter is credited with time from before construction.
IoProgGenCore::IoProgGenCore(Ieee1588TimerCore& timer, RaiseInterrupt raise, std::uint32_t ioClockHz)
    : RegisterCore(kBase, kSize), timer_(timer), raise_(std::move(raise)), ioClockHz_(ioClockHz), words_(kSize / 4, 0) {
    evaluatedNs_ = machineNowNs();
    counterNs_ = evaluatedNs_;
    thread_ = std::thread([this] { run(); });
}

IoProgGenCore::~IoProgGenCore() {
    stop();
}

// The flag is set under the mutex so that the worker cannot test it, miss the notification and
// then sleep on. A second call, such as the destructor's after an explicit stop, finds the thread
// no longer joinable and does nothing more. It must not run on the worker thread itself, for
// instance from raise_, because a thread cannot join itself.
void IoProgGenCore::stop() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        shutdown_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// A null controller is allowed and leaves its signals out. The controller is called with mutex_
// held, so its acquiring, triggerReady and triggerInputRose must not call back into a method here
// that takes that lock; readingOut takes none.
void IoProgGenCore::setSensorController(SensorControllerCore* controller) {
    const std::lock_guard<std::mutex> lock(mutex_);
    controller_ = controller;
}

void IoProgGenCore::setExposureNs(std::int64_t ns) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // At least 1 ns keeps the exposure window from being empty. Frames already recorded keep their
    // times, since a FrameWindow stores absolute moments.
    exposureNs_ = std::max<std::int64_t>(ns, 1);
}

void IoProgGenCore::setReadoutNs(std::int64_t ns) {
    const std::lock_guard<std::mutex> lock(mutex_);
    readoutNs_ = std::max<std::int64_t>(ns, 1);
}

// Records the exposure and readout windows of a frame that starts at startNs and returns the line
// levels at the end of its readout. With a trailer it also brings the counters up to the frame's
// start or the present, whichever is later, and copies their values.
std::uint32_t IoProgGenCore::sensorFrame(std::int64_t startNs, StreamTrailerFields* trailer) {
    std::uint32_t lines = 0;
    bool fired = false, wake = true;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // With a start at 1000, exposure of 500 and readout of 300 the window is 1000, 1500, 1800.
        // The ends are exclusive, so the levels below are taken at 1799, the last nanosecond at
        // which the frame's signals are still high.
        const FrameWindow w{startNs, startNs + exposureNs_, startNs + exposureNs_ + readoutNs_};
        frames_.push_back(w);
        if (frames_.size() > kFramesKept)
            frames_.pop_front();
        // The trailer numbers the connector's lines: the outputs first, then the inputs (line L in bit L),
        // where the line register keeps the inputs in its upper half.
        const std::uint32_t levels = linesAt(sensorSignalsAt(w.readoutEndNs - 1));
        // Outputs 0b0101 and inputs 0b0010 arrive as 0x20005 and leave as 0x25.
        lines = (levels & kLineMask) | ((levels >> kInputShift) & kLineMask) << kLinesPerSide;
        // These two copies are atomic so that readingOut can answer without the mutex. They
        // describe the latest frame only.
        readoutFromNs_.store(w.exposureEndNs, std::memory_order_relaxed);
        readoutUntilNs_.store(w.readoutEndNs, std::memory_order_relaxed);
        if (trailer) {
            // The frame's start counts where it is routed before the values are taken.
            const std::int64_t now = std::max(machineNowNs(), startNs);
            fired = catchUp(now);
            advanceCounters(now);
            trailer->lineStatus = lines;
            // Counter values fill the trailer's timers first and then its counters; values beyond
            // both arrays are left out.
            for (std::uint32_t n = 0; n < kCounterCount; ++n) {
                const std::uint32_t value = word(kCounters + 12 * n + 4);
                if (n < trailer->timers.size())
                    trailer->timers[n] = value;
                else if (n - trailer->timers.size() < trailer->counters.size())
                    trailer->counters[n - trailer->timers.size()] = value;
            }
        }
        // The thread is woken only when the frame brings a moment before the one it sleeps until: frames
        // started back to back add none, and each wake would only find nothing due.
        if (sleeping_) {
            // If the thread sleeps until 5 ms, a frame whose first open moment is 3 ms wakes it
            // and one at 6 ms does not. A thread that is not sleeping works out its next moment
            // again anyway.
            const std::optional<std::int64_t> next = nextDueNs();
            wake = next && (!sleepingUntilNs_ || *next < *sleepingUntilNs_);
        }
    }
    if (wake)
        changed_.notify_all();
    // mutex_ is not recursive, so the callback runs after the lock is gone and its handler may
    // read registers here.
    if (fired && raise_)
        raise_(InterruptSource::Io);
    return lines;
}

bool IoProgGenCore::readingOut() const {
    const std::int64_t now = machineNowNs();
    return now >= readoutFromNs_.load(std::memory_order_relaxed) &&
           now < readoutUntilNs_.load(std::memory_order_relaxed);
}

// Offsets beyond the register block read as 0, which as a selector means source 0, a constant low
// level.
std::uint32_t IoProgGenCore::word(std::uint32_t offset) const {
    return offset / 4 < words_.size() ? words_[offset / 4] : 0;
}

// The low kSourceBits bits of a selector name the source. The next two give the edge kind: 0
// passes the level, 1 is rising, 2 falling, 3 both. Any bit set in the eight bits above them
// inverts the source.
std::uint32_t IoProgGenCore::selector(std::uint32_t position) const {
    return word(selectorOffset(position));
}

// The sensor controller's outputs at machine time `ns`: the levels a test set, and those of the frames.
std::uint32_t IoProgGenCore::sensorSignalsAt(std::int64_t ns) const {
    std::uint32_t bits = in2_;
    // Windows of several frames may overlap, so their signals are combined with OR. Exposure and
    // frame valid of one frame never overlap, while frame active spans both.
    for (const FrameWindow& w : frames_) {
        if (ns >= w.startNs && ns < w.exposureEndNs)
            bits |= 1u << kSensorExposure | 1u << kSensorIntegration;
        if (ns >= w.exposureEndNs && ns < w.readoutEndNs)
            bits |= 1u << kSensorFrameValid | 1u << kSensorLineValid;
        if (ns >= w.startNs && ns < w.readoutEndNs)
            bits |= 1u << kSensorFrameActive;
    }
    // These levels are the controller's present ones, whatever moment ns asks for.
    if (controller_) {
        if (controller_->acquiring())
            bits |= 1u << kSensorAcquisitionActive | 1u << kSensorStreaming;
        if (controller_->triggerReady())
            bits |= 1u << kSensorReadyForTrigger;
    }
    return bits;
}

// Resolves a source index to its level, with in2 as the sensor signals of the moment in question.
// Logic terms and user signals are selectors themselves, so they recurse through selectorLevel
// with depth raised by one. The caller holds mutex_.
bool IoProgGenCore::sourceLevel(std::uint32_t index, unsigned depth, std::uint32_t in2) const {
    if (depth > kMaxDepth)
        return false;
    if (index == 1)
        return true;
    if (index >= kFirstUser && index < kFirstIn1)
        return (word(kUserOutputs) >> (index - kFirstUser) & 1) != 0;
    if (index >= kFirstIn1 && index < kFirstIn1 + kIn1Count)
        return (in1_ >> (index - kFirstIn1) & 1) != 0;
    if (index >= kFirstIn2 && index < kFirstIn2 + kIn2Count)
        return (in2 >> (index - kFirstIn2) & 1) != 0;
    if (index >= kFirstOr && index < kFirstAnd) {
        const std::uint32_t term = index - kFirstOr;
        // Each OR term, like each AND term below, owns two neighbouring selector positions: term 3
        // uses kOrPosition + 6 and + 7.
        return selectorLevel(selector(kOrPosition + 2 * term), depth + 1, in2) ||
               selectorLevel(selector(kOrPosition + 2 * term + 1), depth + 1, in2);
    }
    if (index >= kFirstAnd && index < kFirstAnd + 16) {
        const std::uint32_t term = index - kFirstAnd;
        return selectorLevel(selector(kAndPosition + 2 * term), depth + 1, in2) &&
               selectorLevel(selector(kAndPosition + 2 * term + 1), depth + 1, in2);
    }
    if (index >= kFirstIntVar && index < kFirstIntVar + kUserSignalCount) {
        const std::uint32_t position = kUserPosition + index - kFirstIntVar;
        // An edge-type user signal has no lasting level. It is high only while evaluateCounters
        // keeps its bit in pulses_ for the current moment.
        if ((selector(position) >> kSourceBits & 3) != 0)
            return (pulses_[position / 32] >> (position % 32) & 1) != 0;
        return selectorLevel(selector(position), depth + 1, in2);
    }
    if (index >= kFirstDelay && index < kFirstDelay + kDelayCount)
        return delayStates_[index - kFirstDelay].output;
    if (index >= kFirstCounter && index < kFirstCounter + 3 * kCounterCount) {
        // Every counter offers three sources in a row: start pulse, end pulse and active level.
        // Index kFirstCounter + 5 gives n = 1 and remainder 2, the active level of counter 1.
        const std::uint32_t n = (index - kFirstCounter) / 3;
        switch ((index - kFirstCounter) % 3) {
            case 0:
                // pulseAtNs_ is negative outside evaluateCounters. An end flagged by stepCounters
                // therefore stays unseen until the moment is opened, and is then seen by all
                // selectors at once.
                return pulseAtNs_ >= 0 && counterStates_[n].startPulse;
            case 1:
                return pulseAtNs_ >= 0 && counterStates_[n].endPulse;
            default:
                return counterStatus(n) == kCounterActive;
        }
    }
    if (index == kEncoderSource)
        return encoder_;
    return false;  // static 0, unused codes
}

// Differs from selectorLevel in that an edge selector yields its pulse of the current moment
// instead of low. Only positions covered by the edge sections of evaluateCounters ever get a bit
// in pulses_.
bool IoProgGenCore::pulseLevel(std::uint32_t position, std::uint32_t in2) const {
    const std::uint32_t code = selector(position);
    if ((code >> kSourceBits & 3) != 0)
        return (pulses_[position / 32] >> (position % 32) & 1) != 0;
    return selectorLevel(code, 0, in2);
}

// The counters' registers: duration, value and value at reset at 0x4000 + 12n; activation and control at
// 0x4400 + 12n, the status in the control word's bits 1-2.
std::uint32_t IoProgGenCore::counterStatus(std::uint32_t n) const {
    return word(kCounterTrigger + 12 * n + 4) >> 1 & 3;
}
void IoProgGenCore::setCounterStatus(std::uint32_t n, std::uint32_t status) {
    // The whole control word is replaced, which also clears the start bit 0. Without that the
    // start would be taken again in every round.
    words_[(kCounterTrigger + 12 * n + 4) / 4] = status << 1;
}
// A counter whose count input is a level counts microseconds while it is high.
bool IoProgGenCore::microsecondCounter(std::uint32_t n) const {
    return (selector(kCounterPosition + 3 * n + 1) >> kSourceBits & 3) == 0;
}
// The value is left as it is: the start bit continues from the value in the register, while a
// start by trigger zeroes it first. The part of a microsecond left from an earlier run is
// discarded.
void IoProgGenCore::startCounter(std::uint32_t n, std::int64_t ns) {
    setCounterStatus(n, kCounterActive);
    counterStates_[n].startNs = ns;
    counterStates_[n].startPulse = true;
    counterStates_[n].remainderNs = 0;
}
void IoProgGenCore::endCounter(std::uint32_t n, std::int64_t ns) {
    counterStates_[n].endNs = ns;
    counterStates_[n].endPulse = true;
    // A counter with an activation goes back to waiting and can start again at the same moment,
    // even on its own end pulse. Without one it stays completed until it is started anew.
    setCounterStatus(n, word(kCounterTrigger + 12 * n) != 0 ? kCounterTriggerWait : kCounterCompleted);
}

// Adds the time from counterNs_ to ns to each microsecond counter whose count input is high. The
// inputs are sampled once, at the start of the span, so callers handle earlier due moments first.
// It neither ends counters nor raises pulses; stepCounters does that.
void IoProgGenCore::advanceCounters(std::int64_t ns) {
    if (ns <= counterNs_)
        return;
    const std::uint32_t in2 = sensorSignalsAt(counterNs_);
    for (std::uint32_t n = 0; n < kCounterCount; ++n) {
        if (counterStatus(n) != kCounterActive || !microsecondCounter(n) ||
            !selectorLevel(selector(kCounterPosition + 3 * n + 1), 0, in2))
            continue;
        CounterState& c = counterStates_[n];
        // The remainder carries what is less than a microsecond: 400 ns left over plus a span of
        // 2,700 ns makes 3,100 ns, so the value grows by 3 and 100 ns remain. Dropping it would
        // make the counter slow when it is advanced in small steps.
        const std::int64_t total = c.remainderNs + (ns - counterNs_);
        std::uint32_t& value = words_[(kCounters + 12 * n + 4) / 4];
        const std::uint32_t duration = word(kCounters + 12 * n);
        // The clamp keeps a late call from passing the duration; with duration 0 the value is held
        // at 0. The sum is formed in 64 bits, so a long span cannot wrap it.
        value = static_cast<std::uint32_t>(std::min<std::int64_t>(duration, value + total / 1000));
        c.remainderNs = total % 1000;
    }
    // The mark moves also for counters that stood still, so time with a low count input is not
    // credited later.
    counterNs_ = ns;
}

// Finds the earliest moment at which a microsecond counter reaches its duration or a delay passes
// on a queued change. Counters that count edges have no due time, as they move only within
// evaluateCounters.
std::optional<std::int64_t> IoProgGenCore::nextCounterDueNs() const {
    std::optional<std::int64_t> next;
    const auto consider = [&](std::int64_t t) {
        if (!next || t < *next)
            next = t;
    };
    const std::uint32_t in2 = sensorSignalsAt(counterNs_);
    for (std::uint32_t n = 0; n < kCounterCount; ++n) {
        const std::uint32_t duration = word(kCounters + 12 * n), value = word(kCounters + 12 * n + 4);
        // One that has reached its duration ended there (or ends nowhere at duration 0): nothing is due.
        if (counterStatus(n) == kCounterActive && microsecondCounter(n) && duration > value &&
            selectorLevel(selector(kCounterPosition + 3 * n + 1), 0, in2))
            consider(counterNs_ + std::int64_t{duration - value} * 1000 - counterStates_[n].remainderNs);
    }
    for (const DelayState& d : delayStates_)
        if (!d.queue.empty())
            consider(d.queue.front().first);
    return next;
}

// One moment of the counter and delay network: edge selectors pulse, counters start, count, reset and end,
// and what they pulse reaches the others at the same moment.
void IoProgGenCore::evaluateCounters(std::int64_t ns) {
    ++moments_;
    const std::uint32_t in2 = sensorSignalsAt(ns);
    // The level after inversion but with the edge kind ignored, which is what edge detection
    // compares between moments.
    const auto raw = [&](std::uint32_t position) {
        const std::uint32_t code = selector(position);
        return sourceLevel(code & ((1u << kSourceBits) - 1), 0, in2) != ((code >> (kSourceBits + 2) & 0xFF) != 0);
    };
    // Kind 0 counts as a rising edge here, which matters for reset inputs; a count input of kind 0
    // belongs to a microsecond counter and is never counted by edges.
    const auto edgeOf = [](std::uint32_t kind, bool before, bool now) {
        switch (kind) {
            case 1:
                return !before && now;
            case 2:
                return before && !now;
            case 3:
                return before != now;
            default:
                return !before && now;
        }
    };
    // A change of delay k's input: passed on at once without delay, else queued; true when the output moved.
    const auto feedDelay = [&](std::uint32_t k) {
        DelayState& d = delayStates_[k];
        const bool input = pulseLevel(kDelayPosition + k, in2);
        if (input == d.input)
            return false;
        d.input = input;
        // Only the first word of each delay's register group is used, as a delay in microseconds.
        const std::uint32_t ticks = word(kDelays + 4 * k * kDelayFifoDepth);
        if (ticks != 0) {
            d.queue.emplace_back(ns + std::int64_t{ticks} * 1000, input);
            return false;
        }
        d.output = input;
        return true;
    };
    // The selectors whose edges pulse: user signals, the sensor controller's inputs, the delays' inputs.
    constexpr std::pair<std::uint32_t, std::uint32_t> edgeSections[] = {
        {kUserPosition, kUserSignalCount}, {kOut2Position, kOut2Count}, {kDelayPosition, kDelayCount}};
    // From here on the counters' start and end pulses are visible to sourceLevel.
    pulseAtNs_ = ns;
    // Each round lets pulses and starts of the round before reach further selectors. It ends with
    // the first round that changes nothing; the limit of 8 stops a routing loop that would keep
    // changing.
    for (int round = 0; round < 8; ++round) {
        bool changed = false;
        std::uint32_t pulses[4] = {};
        const auto edgeSelector = [&](std::uint32_t position) {
            const std::uint32_t code = selector(position);
            const bool now = raw(position);
            const bool before = (edgeLevels_[position / 32] >> (position % 32) & 1) != 0;
            if ((code >> kSourceBits & 3) != 0 && edgeOf(code >> kSourceBits & 3, before, now))
                pulses[position / 32] |= 1u << (position % 32);
            // What changes later in this round is an edge for the next one.
            edgeLevels_[position / 32] =
                (edgeLevels_[position / 32] & ~(1u << position % 32)) | (now ? 1u << position % 32 : 0);
        };
        for (const auto& [first, count] : edgeSections)
            for (std::uint32_t x = first; x < first + count; ++x)
                edgeSelector(x);
        // New pulses are merged only after all selectors were looked at, so within a round each
        // one sees the same pulses whatever its position. A pulse once raised stays up for the
        // rest of the moment.
        for (std::uint32_t w = 0; w < 4; ++w) {
            changed |= (pulses[w] & ~pulses_[w]) != 0;
            pulses_[w] |= pulses[w];
        }
        for (std::uint32_t k = 0; k < kDelayCount; ++k)
            changed |= feedDelay(k);
        for (std::uint32_t n = 0; n < kCounterCount; ++n) {
            CounterState& c = counterStates_[n];
            std::uint32_t& control = words_[(kCounterTrigger + 12 * n + 4) / 4];
            if (control & 1) {  // the start bit: at once
                startCounter(n, ns);
                changed = true;
            }
            const std::uint32_t activation = word(kCounterTrigger + 12 * n);
            const bool trigger = raw(kCounterPosition + 3 * n);
            bool event = false;
            // Activation 1 starts on a rising trigger, 5 on a falling one and 2 on either.
            // Activation 3 starts while the trigger is high and 4 while it is low; with other
            // values the trigger has no effect.
            switch (activation) {
                case 1:
                    event = !c.inputs[0] && trigger;
                    break;
                case 5:
                    event = c.inputs[0] && !trigger;
                    break;
                case 2:
                    event = c.inputs[0] != trigger;
                    break;
                case 3:
                    event = trigger;
                    break;
                case 4:
                    event = !trigger;
                    break;
                default:
                    break;
            }
            c.inputs[0] = trigger;
            // A trigger during an active run is ignored, so it neither restarts the counter nor
            // clears its value.
            if (event && activation != 0 && counterStatus(n) != kCounterActive) {
                words_[(kCounters + 12 * n + 4) / 4] = 0;
                startCounter(n, ns);
                changed = true;
            }
            const std::uint32_t countCode = selector(kCounterPosition + 3 * n + 1);
            const bool count = raw(kCounterPosition + 3 * n + 1);
            // Edge counting: with duration 3 the value goes 1, 2, 3 and the third edge ends the
            // counter. The end asks for another round so that its pulse reaches selectors already
            // passed.
            if (!microsecondCounter(n) && edgeOf(countCode >> kSourceBits & 3, c.inputs[1], count) &&
                counterStatus(n) == kCounterActive) {
                std::uint32_t& value = words_[(kCounters + 12 * n + 4) / 4];
                ++value;
                if (value >= word(kCounters + 12 * n)) {
                    endCounter(n, ns);
                    changed = true;
                }
            }
            c.inputs[1] = count;
            const std::uint32_t resetCode = selector(kCounterPosition + 3 * n + 2);
            const bool reset = raw(kCounterPosition + 3 * n + 2);
            // An all-zero selector means no reset is routed. A reset saves the value in the third
            // register before clearing it and leaves the status alone. No source depends on the
            // value, so this needs no further round.
            if (resetCode != 0 && edgeOf(resetCode >> kSourceBits & 3, c.inputs[2], reset)) {
                words_[(kCounters + 12 * n + 8) / 4] = word(kCounters + 12 * n + 4);
                words_[(kCounters + 12 * n + 4) / 4] = 0;
                c.remainderNs = 0;
            }
            c.inputs[2] = reset;
        }
        if (!changed)
            break;
    }
    // The sensor controller's trigger inputs that rose at this moment, pulses included.
    std::uint32_t out2 = 0;
    // Taken while the pulses are still up, and compared with the quiet levels left by the previous
    // moment. Thus an edge selector triggers the controller once for each moment in which it
    // pulses.
    for (std::uint32_t n = 0; n < kOut2Count; ++n)
        if (pulseLevel(kOut2Position + n, in2))
            out2 |= 1u << n;
    if (controller_)
        for (std::uint32_t n = 0; n < kOut2Count; ++n)
            if ((out2 & ~out2Levels_) >> n & 1)
                controller_->triggerInputRose(n, ns);
    // The timestamp-reset output resets the 1588 timer at its rising edge.
    const bool timestampReset = pulseLevel(kTimestampResetOutput, in2);
    if (timestampReset && !timestampResetLevel_) {
        timer_.resetFromLine();
        ++timestampResets_;
    }
    // After the moment the pulses are over; their falling edges count nowhere.
    pulseAtNs_ = -1;
    for (std::uint32_t w = 0; w < 4; ++w)
        pulses_[w] = 0;
    for (CounterState& c : counterStates_)
        c.startPulse = c.endPulse = false;
    // The stored levels are read again now that the pulses are gone. Otherwise a source that
    // pulses at the next moment too would look as if it had stayed high, and its new rising edge
    // would be lost.
    for (std::uint32_t n = 0; n < kCounterCount; ++n)
        for (std::uint32_t i = 0; i < 3; ++i)
            counterStates_[n].inputs[i] = raw(kCounterPosition + 3 * n + i);
    for (const auto& [first, count] : edgeSections)
        for (std::uint32_t x = first; x < first + count; ++x)
            edgeLevels_[x / 32] = (edgeLevels_[x / 32] & ~(1u << x % 32)) | (raw(x) ? 1u << x % 32 : 0);
    // A delay input that followed a pulse falls again here. With a delay set, rise and fall are
    // queued with the same due time, and stepCounters passes them on in two separate moments.
    for (std::uint32_t k = 0; k < kDelayCount; ++k)
        feedDelay(k);
    // The baseline for the next moment is likewise the level without pulses.
    out2Levels_ = 0;
    for (std::uint32_t n = 0; n < kOut2Count; ++n)
        if (pulseLevel(kOut2Position + n, in2))
            out2Levels_ |= 1u << n;
    timestampResetLevel_ = pulseLevel(kTimestampResetOutput, in2);
}

// Machine time may jump by hours: of a longer span only its last 100 ms is stepped event by event; before
// it, a microsecond counter restarting on its own end keeps its phase, any other one ends once, and the
// delays' queues pass on their last change.
void IoProgGenCore::skipCounters(std::int64_t ns) {
    // The caller holds mutex_. Spans up to this length return untouched and are stepped in full by
    // stepCounters.
    constexpr std::int64_t kSteppedNs = 100'000'000;
    if (ns - counterNs_ <= kSteppedNs)
        return;
    const std::int64_t to = ns - kSteppedNs;
    const std::uint32_t in2 = sensorSignalsAt(counterNs_);
    ++moments_;
    for (std::uint32_t n = 0; n < kCounterCount; ++n) {
        if (counterStatus(n) != kCounterActive || !microsecondCounter(n) ||
            !selectorLevel(selector(kCounterPosition + 3 * n + 1), 0, in2))
            continue;
        CounterState& c = counterStates_[n];
        const std::int64_t total = c.remainderNs + (to - counterNs_);
        const std::int64_t gapUs = total / 1000;
        c.remainderNs = total % 1000;
        std::uint32_t& value = words_[(kCounters + 12 * n + 4) / 4];
        const std::uint32_t duration = word(kCounters + 12 * n);
        // True when the counter's trigger source is its own end pulse, that is, when it runs
        // periodically. The end pulse is the second of its three sources, hence the + 1.
        const bool ownEnd = word(kCounterTrigger + 12 * n) != 0 &&
                            (selector(kCounterPosition + 3 * n) & ((1u << kSourceBits) - 1)) ==
                                kFirstCounter + 3 * n + 1;
        if (ownEnd && duration > 0) {
            // Value 7 with duration 10 and a gap of 25 us gives 32 % 10 = 2, the phase that
            // stepping through each period would have reached.
            value = static_cast<std::uint32_t>((value + gapUs) % duration);
        } else if (value + gapUs >= duration) {
            value = duration;
            // The recorded end is the end of the skipped span, not the earlier moment at which the
            // duration was reached.
            endCounter(n, to);
        } else {
            value += static_cast<std::uint32_t>(gapUs);
        }
    }
    for (DelayState& d : delayStates_)
        while (!d.queue.empty() && d.queue.front().first <= to) {
            d.output = d.queue.front().second;
            d.queue.pop_front();
        }
    for (CounterState& c : counterStates_)
        c.startPulse = c.endPulse = false;  // the pulses of a skipped span reach no one
    // evaluatedNs_ stays behind, so frame moments within the skipped span are still found by
    // nextDueNs.
    counterNs_ = to;
}

// Brings counters and delays to ns, one due moment after the other. For each it advances the
// values, ends what reached its duration, passes on a delayed change and evaluates the network, in
// that order, so that selectors see the end pulse and the new delay output at the proper time.
void IoProgGenCore::stepCounters(std::int64_t ns) {
    constexpr int kMaxEvents = 100'000;  // a guard: every due moment lies after the one handled before it
    skipCounters(ns);
    // Time the counters have handled does not come again: a change that arrives late is taken now.
    ns = std::max(ns, counterNs_);
    // Whatever reaches its duration ends at that moment, also a value or duration the firmware just wrote.
    const auto endReached = [this](std::int64_t t) {
        for (std::uint32_t n = 0; n < kCounterCount; ++n) {
            const std::uint32_t duration = word(kCounters + 12 * n);
            if (counterStatus(n) == kCounterActive && microsecondCounter(n) && duration > 0 &&
                word(kCounters + 12 * n + 4) >= duration)
                endCounter(n, t);
        }
    };
    // Handles registers written since the last step before any due time is computed, because
    // nextCounterDueNs passes over a counter already at its duration.
    endReached(counterNs_);
    for (int i = 0; i < kMaxEvents; ++i) {
        const std::optional<std::int64_t> due = nextCounterDueNs();
        if (!due || *due > ns)
            break;
        const std::int64_t t = std::max(*due, counterNs_);
        advanceCounters(t);
        endReached(t);
        for (DelayState& d : delayStates_)
            if (!d.queue.empty() && d.queue.front().first <= t) {
                d.output = d.queue.front().second;
                d.queue.pop_front();
                // A rise and a fall due at the same time take two passes of the outer loop:
                // evaluateCounters sees the output high in the first and low in the second. Other
                // delays due now wait for their own pass as well.
                break;  // one change a moment: a delayed pulse stays a pulse
            }
        evaluateCounters(t);
    }
    advanceCounters(ns);
    // Evaluated even when nothing was due, because the caller may just have changed an input, a
    // sensor signal or a register.
    evaluateCounters(ns);
}

// The level a selector passes: an edge selector passes a one-tick pulse, low at any moment one looks.
bool IoProgGenCore::selectorLevel(std::uint32_t code, unsigned depth, std::uint32_t in2) const {
    if ((code >> kSourceBits & 3) != 0)
        return false;
    const bool inverted = (code >> (kSourceBits + 2) & 0xFF) != 0;
    return sourceLevel(code & ((1u << kSourceBits) - 1), depth, in2) != inverted;
}

std::uint32_t IoProgGenCore::userSignalLevels(std::uint32_t in2) const {
    // User outputs take bits 0-3 and user signals follow from bit 4. Edge-type signals show as
    // low.
    std::uint32_t levels = word(kUserOutputs) & 0xF;
    for (std::uint32_t s = 0; s < kUserSignalCount; ++s)
        if (selectorLevel(selector(kUserPosition + s), 0, in2))
            levels |= 1u << (4 + s);
    return levels;
}

// Outputs lie from bit 0 and the connector's inputs from bit 16. The output selectors are the
// first positions of the table, so n is used as the position directly.
std::uint32_t IoProgGenCore::linesAt(std::uint32_t in2) const {
    std::uint32_t levels = (in1_ & kLineMask) << kInputShift;
    for (std::uint32_t n = 0; n < kOut1Count; ++n)
        if (selectorLevel(selector(n), 0, in2))
            levels |= 1u << n;
    return levels;
}

std::uint32_t IoProgGenCore::lineLevels() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return linesAt(sensorSignalsAt(machineNowNs()));
}

// The time is in microseconds of the 1588 timer, at full width, unlike the shortened capture
// register. An interrupt number out of range gives 0.
std::uint64_t IoProgGenCore::lastEdgeTime(std::uint32_t interrupt) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return interrupt < kInterruptCount ? edgeTimes_[interrupt] : 0;
}

// Counts accepted level changes in both directions; changes that a debouncer suppressed are not
// included.
std::uint64_t IoProgGenCore::inputEdges(std::uint32_t n) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return n < kIn1Count ? inputEdges_[n] : 0;
}

// Steps the counters to ns, then compares each interrupt source with its stored level and records
// the edges. Returns true when one became pending; the caller, who holds mutex_, raises the
// interrupt after unlocking.
bool IoProgGenCore::evaluateInterrupts(std::int64_t ns) {
    bool fired = false;
    stepCounters(ns);
    // The mark never moves back, so nextDueNs does not offer a frame moment a second time.
    evaluatedNs_ = std::max(evaluatedNs_, ns);
    const bool enabled = (word(kControl) & kControlInterrupts) != 0;
    const std::uint32_t in2 = sensorSignalsAt(ns);
    for (std::uint32_t i = 0; i < kInterruptCount; ++i) {
        const std::uint32_t code = selector(kInterruptPosition + i);
        const bool inverted = (code >> (kSourceBits + 2) & 0xFF) != 0;
        const bool level = sourceLevel(code & ((1u << kSourceBits) - 1), 0, in2) != inverted;
        const bool previous = (interruptLevels_ >> i & 1) != 0;
        bool edge = false;
        switch (code >> kSourceBits & 3) {
            case 0:
                // A level interrupt is recorded at every evaluation while its source is high. Code
                // 0 means nothing is routed.
                edge = code != 0 && level;
                break;
            case 1:
                edge = !previous && level;
                break;
            case 2:
                edge = previous && !level;
                break;
            default:
                edge = previous != level;
                break;
        }
        // Stored also while interrupts are disabled, so enabling them later does not report an
        // edge from before.
        interruptLevels_ = (interruptLevels_ & ~(1u << i)) | (level ? 1u << i : 0);
        if (edge && enabled) {
            words_[kPending / 4] |= 1u << i;
            // The 1588 time at the edge, also when machine time has moved on since.
            const std::int64_t late = std::max<std::int64_t>(0, machineNowNs() - ns);
            // If machine time is 2,500,000 ns past the edge, 2,500 us are taken off the timer's
            // present reading.
            const std::uint64_t at = timer_.microseconds() - static_cast<std::uint64_t>(late / 1000);
            edgeTimes_[i] = at;
            // The first interrupts have a capture word each; all from kCaptureCount - 1 on share
            // the last word, which keeps the latest edge.
            const std::uint32_t capture = i < kCaptureCount - 1 ? i : kCaptureCount - 1;
            words_[(kCaptures + 4 * capture) / 4] = static_cast<std::uint32_t>(at & ((1u << kCaptureBits) - 1));
            fired = true;
        }
    }
    return fired;
}

// Applies the debounced changes due by ns in order of their due times, each evaluated at its own
// time. With input 0 due at 300 and input 2 at 200, input 2 goes first; at equal times the lower
// number does.
bool IoProgGenCore::settleInputs(std::int64_t ns) {
    bool fired = false;
    for (;;) {
        std::optional<std::uint32_t> next;
        for (std::uint32_t n = 0; n < kIn1Count; ++n)
            if (pendingInputs_[n] && pendingInputs_[n]->dueNs <= ns &&
                (!next || pendingInputs_[n]->dueNs < pendingInputs_[*next]->dueNs))
                next = n;
        if (!next)
            return fired;
        const PendingInput change = *pendingInputs_[*next];
        pendingInputs_[*next].reset();
        in1_ = (in1_ & ~(1u << *next)) | (change.level ? 1u << *next : 0);
        ++inputEdges_[*next];
        // The call stands first in the OR: the other way round, an earlier hit would skip the
        // evaluation. The same order is needed wherever fired is combined.
        fired = evaluateInterrupts(change.dueNs) || fired;
    }
}

// Handles each moment up to now that has not been evaluated. Callers run it before they change
// state, so that past moments are judged by the old state. It makes no evaluation at now itself
// unless something is due then.
bool IoProgGenCore::catchUp(std::int64_t now) {
    bool fired = false;
    skipCounters(now);
    for (std::optional<std::int64_t> due = nextDueNs(); due && *due <= now; due = nextDueNs()) {
        fired = settleInputs(*due) || fired;
        fired = evaluateInterrupts(*due) || fired;
    }
    return settleInputs(now) || fired;
}

// The next moment a sensor signal or a debounced input changes.
std::optional<std::int64_t> IoProgGenCore::nextDueNs() const {
    std::optional<std::int64_t> next;
    const auto consider = [&](std::int64_t t) {
        // Moments already evaluated are left out, which lets the loop in catchUp progress and end.
        if (t > evaluatedNs_ && (!next || t < *next))
            next = t;
    };
    for (const FrameWindow& w : frames_) {
        consider(w.startNs);
        consider(w.exposureEndNs);
        consider(w.readoutEndNs);
    }
    for (const auto& p : pendingInputs_)
        if (p)
            consider(std::max(p->dueNs, evaluatedNs_ + 1));
    if (const std::optional<std::int64_t> counter = nextCounterDueNs())
        consider(std::max(*counter, evaluatedNs_ + 1));
    return next;
}

// The worker handles one due moment per pass and holds the mutex except while it waits or calls
// raise_.
void IoProgGenCore::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!shutdown_) {
        // Machine time may have jumped far ahead: the counters cross the span at once, not period by period.
        const std::int64_t now = machineNowNs();
        skipCounters(now);
        const std::optional<std::int64_t> due = nextDueNs();
        if (!due || now < *due) {
            sleeping_ = true;
            // sensorFrame compares a new frame with this time to decide whether to wake the
            // thread.
            sleepingUntilNs_ = due;
            if (!due) {
                // With nothing due there is no timeout, so only a notification leads to a new
                // look. After any wake the loop works everything out again, so a spurious one does
                // no harm.
                changed_.wait(lock);
            } else {
                std::int64_t wait = kPollNs;
                // With a manual counter the distance in machine time is no measure of the real
                // wait, so the thread looks again every kPollNs. Otherwise it sleeps for the
                // distance, but at most that long.
                if (!machineCounter().manual())
                    wait = std::clamp<std::int64_t>(*due - now, 0, kPollNs);
                changed_.wait_for(lock, std::chrono::nanoseconds(wait));
            }
            sleeping_ = false;
            continue;
        }
        // Each change at its own moment, so that the handler can see every edge apart.
        const bool settled = settleInputs(*due);
        const bool fired = evaluateInterrupts(*due) || settled;
        if (fired && raise_) {
            // The handler may read registers here, which takes the mutex. Other threads can change
            // state meanwhile, so nothing computed before the call is used after it.
            lock.unlock();
            raise_(InterruptSource::Io);
            lock.lock();
        }
    }
}

std::uint64_t IoProgGenCore::read(std::uint32_t offset, AccessWidth) {
    bool fired = false;
    std::uint64_t value = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        const std::int64_t now = machineNowNs();
        // Edges due by now must be in the pending and capture words before they are read.
        fired = catchUp(now);
        // The catch-up handled every event due by now; the values count on up to it.
        if (offset >= kCounters && offset < kCounters + 12 * kCounterCount)
            advanceCounters(now);
        if (offset == kLineLevels) {
            value = linesAt(sensorSignalsAt(now));
        } else if (offset == kPending) {
            value = word(kPending) & 0xFFFF;
            // Reading acknowledges: all pending bits are cleared in the same locked step, so an
            // edge recorded later cannot be lost between read and clear.
            words_[kPending / 4] = 0;
        } else if (offset == kUserOutputLevels) {
            value = userSignalLevels(sensorSignalsAt(now));
        } else {
            value = word(offset);
        }
    }
    if (fired && raise_)
        raise_(InterruptSource::Io);
    return value;
}

void IoProgGenCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth) {
    // Writes to read-only or nonexistent registers are dropped without effect.
    if (offset / 4 >= words_.size() || readOnly(offset))
        return;
    bool fired = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // One moment for the whole write: a later reading could pass an edge that the catch-up did not see
        // and that the rewritten selector's present level would then swallow.
        const std::int64_t now = machineNowNs();
        // The time up to now is settled with the old register contents; the new word counts from
        // now on.
        fired = catchUp(now);
        words_[offset / 4] = static_cast<std::uint32_t>(value);
        // A rewritten interrupt selector starts from its source's present level: only later edges count.
        const std::uint32_t in2 = sensorSignalsAt(now);
        for (std::uint32_t i = 0; i < kInterruptCount; ++i)
            if (offset == selectorOffset(kInterruptPosition + i)) {
                const std::uint32_t code = static_cast<std::uint32_t>(value);
                const bool level = sourceLevel(code & ((1u << kSourceBits) - 1), 0, in2) !=
                                   ((code >> (kSourceBits + 2) & 0xFF) != 0);
                interruptLevels_ = (interruptLevels_ & ~(1u << i)) | (level ? 1u << i : 0);
            }
        fired = evaluateInterrupts(now) || fired;
    }
    // The new word may have created an earlier due moment, such as that of a started counter, so
    // the worker must compute its sleep again.
    changed_.notify_all();
    if (fired && raise_)
        raise_(InterruptSource::Io);
}

// Stores a word without the read-only check, without evaluating and without waking the worker. Its
// effect shows at the next evaluation.
void IoProgGenCore::setLogicWord(std::uint32_t offset, std::uint32_t value) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (offset / 4 < words_.size())
        words_[offset / 4] = value;
}

// Sets the raw level of an input. The level takes effect at once without a debounce time,
// otherwise when the level has held that long.
void IoProgGenCore::setInput(std::uint32_t n, bool level) {
    bool fired = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (n >= kIn1Count)
            return;
        const std::int64_t now = machineNowNs();
        fired = catchUp(now);
        const bool current = (in1_ >> n & 1) != 0;
        // Each debouncer has two words, the time for a rising change first and for a falling one 4
        // bytes later. Inputs from kInputCount on have none.
        const std::uint32_t ticks =
            n < kInputCount ? word(kDebouncers + 8 * n + (level ? 0 : 4)) & kDebounceMask : 0;
        if (level == current) {
            pendingInputs_[n].reset();  // a change shorter than its debounce time
        } else if (ticks == 0) {
            pendingInputs_[n].reset();
            in1_ = (in1_ & ~(1u << n)) | (level ? 1u << n : 0);
            ++inputEdges_[n];
            fired = evaluateInterrupts(now) || fired;
        } else if (!pendingInputs_[n] || pendingInputs_[n]->level != level) {
            pendingInputs_[n] = PendingInput{
                level, now + static_cast<std::int64_t>(ticks) * 1'000'000'000 / static_cast<std::int64_t>(ioClockHz_)};
        }
    }
    changed_.notify_all();
    if (fired && raise_)
        raise_(InterruptSource::Io);
}

void IoProgGenCore::setEncoder(bool level) {
    bool fired = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Due moments are handled with the old encoder level before the new one is stored.
        fired = catchUp(machineNowNs());
        encoder_ = level;
        fired = evaluateInterrupts(machineNowNs()) || fired;
    }
    changed_.notify_all();
    if (fired && raise_)
        raise_(InterruptSource::Io);
}

// Pulses exist only within evaluateCounters, which holds the mutex, so an edge selector reads low
// here.
bool IoProgGenCore::sensorInput(std::uint32_t n) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return n < kOut2Count && pulseLevel(kOut2Position + n, sensorSignalsAt(machineNowNs()));
}

void IoProgGenCore::setSensorSignal(std::uint32_t n, bool level) {
    bool fired = false;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (n >= kIn2Count)
            return;
        const std::int64_t now = machineNowNs();
        // These levels are combined by OR with those of the frames and the controller, so clearing
        // a bit does not pull down a signal that one of them holds high.
        in2_ = (in2_ & ~(1u << n)) | (level ? 1u << n : 0);
        fired = catchUp(now);
        fired = evaluateInterrupts(now) || fired;
    }
    if (fired && raise_)
        raise_(InterruptSource::Io);
}

// A snapshot that changes nothing: it does not catch up on due moments and does not clear the
// pending word.
std::string IoProgGenCore::dumpText() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::uint32_t in2 = sensorSignalsAt(machineNowNs());
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line,
                  "io: control 0x%x user 0x%x lines 0x%x pending 0x%x inputs 0x%x sensor 0x%x\n",
                  word(kControl), userSignalLevels(in2), linesAt(in2), word(kPending), in1_, in2);
    out += line;
    for (std::uint32_t n = 0; n < kOut1Count; ++n) {
        const std::uint32_t code = selector(n);
        std::snprintf(line, sizeof line, "io: out %u <- source %u edge %u level 0x%x\n", n,
                      code & ((1u << kSourceBits) - 1), code >> kSourceBits & 3,
                      code >> (kSourceBits + 2) & 0xFF);
        out += line;
    }
    // The routed sensor controller inputs (OUT_2), OUT_3 and user signals.
    const struct {
        const char* name;
        std::uint32_t position, count;
    } routed[] = {{"sensor input", kOut2Position, kOut2Count},
                  {"out3", kOut2Position + kOut2Count, kCounterPosition - kOut2Position - kOut2Count},
                  {"user signal", kUserPosition, kUserSignalCount}};
    for (const auto& r : routed)
        for (std::uint32_t n = 0; n < r.count; ++n) {
            const std::uint32_t code = selector(r.position + n);
            if (code == 0)
                continue;
            std::snprintf(line, sizeof line, "io: %s %u <- source %u edge %u level 0x%x\n", r.name, n,
                          code & ((1u << kSourceBits) - 1), code >> kSourceBits & 3,
                          code >> (kSourceBits + 2) & 0xFF);
            out += line;
        }
    for (std::uint32_t i = 0; i < kInterruptCount; ++i) {
        const std::uint32_t code = selector(kInterruptPosition + i);
        if (code == 0)
            continue;
        std::snprintf(line, sizeof line, "io: interrupt %u <- source %u edge %u level 0x%x last edge %llu\n", i,
                      code & ((1u << kSourceBits) - 1), code >> kSourceBits & 3,
                      code >> (kSourceBits + 2) & 0xFF, static_cast<unsigned long long>(edgeTimes_[i]));
        out += line;
    }
    out += counterDump();
    for (std::uint32_t n = 0; n < kInputCount; ++n) {
        std::snprintf(line, sizeof line, "io: input %u edges %llu debounce %u/%u ticks\n", n,
                      static_cast<unsigned long long>(inputEdges_[n]), word(kDebouncers + 8 * n) & kDebounceMask,
                      word(kDebouncers + 8 * n + 4) & kDebounceMask);
        out += line;
    }
    return out;
}

// Takes no lock, because dumpText calls it with mutex_ already held and a second lock would block.
std::string IoProgGenCore::counterDump() const {
    // Indexed by the two status bits of the control word, so the four entries cover every possible
    // value.
    static constexpr const char* kStates[] = {"idle", "trigger wait", "active", "completed"};
    std::string out;
    char line[200];
    std::snprintf(
        line, sizeof line, "io: counters at %lld evaluated %lld moments %llu timestamp resets %llu\n",
        static_cast<long long>(counterNs_), static_cast<long long>(evaluatedNs_),
        static_cast<unsigned long long>(moments_), static_cast<unsigned long long>(timestampResets_));
    out += line;
    for (std::uint32_t n = 0; n < kCounterCount; ++n) {
        std::snprintf(line, sizeof line, "io: counter %u %s value %u duration %u at reset %u last start %lld end %lld\n", n,
                      kStates[counterStatus(n)], word(kCounters + 12 * n + 4), word(kCounters + 12 * n),
                      word(kCounters + 12 * n + 8), static_cast<long long>(counterStates_[n].startNs),
                      static_cast<long long>(counterStates_[n].endNs));
        out += line;
    }
    for (std::uint32_t k = 0; k < kDelayCount; ++k) {
        const DelayState& d = delayStates_[k];
        // A delay with nothing queued and a low output has nothing to tell.
        if (d.queue.empty() && !d.output)
            continue;
        std::snprintf(line, sizeof line, "io: delay %u output %d queued %zu next %lld\n", k, d.output ? 1 : 0,
                      d.queue.size(), d.queue.empty() ? -1LL : static_cast<long long>(d.queue.front().first));
        out += line;
    }
    return out;
}

}  // namespace kz::sim
