/*
 * Models a sensor controller as a register file plus a thread that starts frames on machine time.
 * Register accesses and option setters change shared state under mutex_, and those that can affect
 * pacing wake the thread through changed_. The thread's loop decides from the run state and either
 * queued trigger edges or the current period when a frame is due. It then builds the frame from
 * the decoded control RAM and the stream registers, hands it to the DMA engine and raises the
 * interrupt. Calls to other cores during a frame start run without the lock, and those cores must
 * outlive the thread, so stop() has to come before they go.
 */
#include "platform/hardware/SensorControllerCore.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "platform/hardware/Ieee1588TimerCore.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/StreamSequencerCore.h"

namespace kz::sim {

namespace {
using namespace sensorreg;
constexpr std::uint32_t kWords = kSize / 4;
// Byte offset 0x2010, four words into the control RAM; writes below it do not invalidate the
// decoded packets.
constexpr std::uint32_t kPacketStart = 2052;  // word of the first control packet
constexpr std::uint32_t kPacketMark = 0x100;  // header and last data word
constexpr std::uint8_t kDimensionPacket = 15, kWindowPacket = 23, kWhiteBalancePacket = 71,
                       kMicroSequencerPacket = 87;
// Packet 87's big-endian words and the stream registers they go to at frame start.
constexpr std::uint32_t kSequencerBytes[5] = {12, 28, 44, 60, 76};
// The last entry is also kPayloadRegister, so packet 87 sets the payload size that startFrame
// reads back.
constexpr std::uint32_t kSequencerRegisters[5] = {688, 692, 596, 592, 920};
constexpr std::uint32_t kPayloadRegister = 920, kPixelFormatRegister = 924, kChunkModeRegister = 928;
constexpr std::size_t kFramesKept = 16;
// Back to back, a frame starts while the engine writes the last one: the FPGA's line buffer holds one.
constexpr std::size_t kBackToBackFrames = 2;
constexpr std::int64_t kPollNs = 1'000'000;  // machine time moves under the controller without telling it
constexpr std::uint32_t kLvdsStatus = 0x410, kDataMaskRegister = 0x408;
constexpr std::uint64_t kReadsPerSample = 6;  // the firmware's lock sample in a clean window
constexpr std::size_t kTriggersKept = 64;     // edges faster than the frames are dropped beyond these

std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // A packet too short for the word gives 0 instead of a read past its end.
    if (at + 4 > bytes.size())
        return 0;
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}
// A line is received in whole beats; where the window's width ends inside the last beat, the rest of that
// beat is fill, and the line passed on is the window's width.
std::uint32_t lineWidth(const SensorFrameStart& start, std::uint32_t symbolsPerBeat) {
    // With 16 symbols per beat and 1936 received, a window of 1930 ends in the last beat (1930 +
    // 16 > 1936) and gives 1930. A window of 1920 leaves a whole beat over, so the line stays
    // 1936. A zero window, or one wider than the line, also leaves the received width.
    const std::uint32_t window = start.trailer.width;
    return window != 0 && window <= start.width && window + symbolsPerBeat > start.width ? window : start.width;
}
}  // namespace

SensorControllerCore::SensorControllerCore(QuillDmaEngine& engine, StreamSequencerCore& sequencer,
                                           Ieee1588TimerCore& timer, RaiseInterrupt raise,
                                           std::uint32_t symbolsPerBeat)
    : RegisterCore(kBase, kSize),
      symbolsPerBeat_(symbolsPerBeat),
      engine_(engine),
      sequencer_(sequencer),
      timer_(timer),
      raise_(std::move(raise)),
      words_(kWords, 0) {
    // Started in the body, once every member is constructed, because run() uses them at once.
    thread_ = std::thread([this] { run(); });
}

SensorControllerCore::~SensorControllerCore() {
    stop();
}

void SensorControllerCore::stop() {
    {
        // Setting the flag under the mutex keeps the thread from missing it between its loop test
        // and its wait. The join means stop() must not be called from a callback running on the
        // controller's thread; a second call finds nothing to join.
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool SensorControllerCore::idle(std::int64_t now) const {
    // Idle is either latched in the control word or implied by a stop time that has passed; the
    // callers that may modify the word latch the second form into the first.
    return (words_[0] & kIdle) || (stopAtNs_ && now >= *stopAtNs_);
}

std::uint64_t SensorControllerCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard lock(mutex_);
    // Accesses work on whole words: the low two address bits are dropped and the access width is
    // ignored.
    offset &= ~3u;
    const std::uint64_t value = readLocked(offset);
    noteAccess(false, offset, static_cast<std::uint32_t>(value));
    return value;
}

void SensorControllerCore::noteAccess(bool write, std::uint32_t offset, std::uint32_t value) {
    if (offset != kControl && offset != kStartStrobe && offset != kAcquisitionCount && offset != kStatus)
        return;
    // Dropping the oldest half in one go avoids shifting the whole log on every access once it is
    // full; after a trim it holds 50001 entries and grows again.
    if (accessLog_.size() >= 100000)
        accessLog_.erase(accessLog_.begin(), accessLog_.begin() + 50000);
    accessLog_.push_back({write, offset, value, machineStamp()});
}

std::vector<SensorControllerCore::Access> SensorControllerCore::accessLog() const {
    std::lock_guard lock(mutex_);
    return accessLog_;
}

void SensorControllerCore::clearAccessLog() {
    std::lock_guard lock(mutex_);
    accessLog_.clear();
}

std::uint64_t SensorControllerCore::readLocked(std::uint32_t offset) {
    switch (offset) {
        case kControl: {
            // No timer sets the idle bit when a stop falls due, so the read latches it here.
            if (idle(machineNowNs()))
                words_[0] |= kIdle;
            // Taken before the clear, so one reader sees the frame-start flag once and the next
            // read finds it gone.
            const std::uint32_t value = words_[0];
            words_[0] &= ~kFrameStarted;
            return value;
        }
        case kStartStrobe:
            ++dualControlReads_;
            return dualControlErrors_;
        case kStatus:
            // The two live bits are added to the stored word and never written into it, so word()
            // does not show them.
            return words_[kStatus / 4] | (triggerReady_ ? kStatusTriggerReady : 0) |
                   ((words_[0] & kRun) != 0 && !holdRunningClear_ ? kStatusMachineRunning : 0);
        case kFrameIdLow: {
            const auto low = static_cast<std::uint32_t>(shownFrameId());
            // Sampled before the carry, to produce a torn 64-bit read: with id 5 the low read
            // gives 5, the id becomes 0x100000000, and the following high read gives 1.
            if (carryAfterLowRead_) {
                carryAfterLowRead_ = false;
                frameId_ = (frameId_ | 0xFFFFFFFFull) + 1;
            }
            return low;
        }
        case kFrameIdHigh:
            return static_cast<std::uint32_t>(shownFrameId() >> 32);
        case kLvdsStatus:  // written, the line timing; read, the lock status (clean without a model)
            // Each such read counts towards the lock sample, so the result can depend on how often
            // it was read.
            return lvdsLock_ ? lvdsStatus() : 0;
        default:
            return words_[offset / 4];
    }
}

void SensorControllerCore::write(std::uint32_t offset, std::uint64_t value64, AccessWidth) {
    const auto value = static_cast<std::uint32_t>(value64);
    {
        std::lock_guard lock(mutex_);
        // Compared with the state after the write, so only a change from stopped to running
        // restarts the frame schedule.
        const bool before = runnable();
        offset &= ~3u;
        noteAccess(true, offset, value);
        switch (offset) {
            case kControl: {
                const std::uint32_t old = words_[0];
                const std::int64_t now = machineNowNs();
                // A stop that fell due before this write is latched first, or rebuilding the word
                // below would lose it.
                if (idle(now))
                    words_[0] |= kIdle;
                if (value & (kResetFrameNumber | kLogicReset))
                    frameId_ = 0;
                // A logic reset also forgets a pending stop, which would otherwise make the
                // controller idle again later.
                if (value & kLogicReset) {
                    stopAtNs_.reset();
                    words_[0] &= ~(kIdle | kFrameStarted);
                }
                // Idle and the frame-start flag are the controller's own; the strobes do not stay.
                words_[0] = (value & ~(kIdle | kFrameStarted | kResetFrameNumber | kLogicReset)) |
                            (words_[0] & (kIdle | kFrameStarted));
                // Only a rising request on a controller that is not idle starts the delay;
                // repeating the bit does not push the stop time out. Without a delay the stop time
                // is INT64_MAX, which leaves the controller running.
                if ((value & kStopRequest) && !(old & kStopRequest) && !(words_[0] & kIdle)) {
                    if (stopDelayNs_)
                        stopAtNs_ = now + *stopDelayNs_;
                    else
                        stopAtNs_ = INT64_MAX;
                }
                // Withdrawing the request cancels a pending stop, but leaving idle takes the run
                // bit as well.
                if (!(value & kStopRequest)) {
                    stopAtNs_.reset();
                    if (value & kRun)
                        words_[0] &= ~kIdle;
                }
                // Uses the same `now` as the stop time, so a delay of 0 makes the controller idle
                // within this very write.
                if (idle(now))
                    words_[0] |= kIdle;
                break;
            }
            // Nothing is stored, since reads of this offset return the dual-control error bits;
            // the write leaves only its log entry.
            case kStartStrobe:
                break;
            case kSensorPhaseStep:
            case kOutputPhaseStep: {
                // Index 0 counts receive phase steps and index 1 output phase steps; any non-zero
                // value counts as a one.
                PhaseSteps& steps = steps_[offset == kOutputPhaseStep];
                (value ? steps.ones : steps.zeros)++;
                // A new receive phase begins a new lock sample; an output phase step does not.
                if (offset == kSensorPhaseStep)
                    lvdsReads_ = 0;
                words_[offset / 4] = value;
                break;
            }
            case kPinState:
                words_[offset / 4] = value;
                // The mutex is held here and is not recursive, so an observer that calls a locking
                // method of this class, even word(), would deadlock.
                if (pinObserver_)
                    pinObserver_(value);
                break;
            default:
                words_[offset / 4] = value;
                // Any write to the packet area makes the next frame start decode it again.
                if (offset / 4 >= kPacketStart)
                    decodedValid_ = false;
                break;
        }
        // The start time is the base for the first period and the lower limit for trigger edges.
        if (!before && runnable()) {
            lastStartNs_ = machineNowNs();
            engine_.sensorStarted();  // before any buffer the host queues next
        }
        publishPacing();
    }
    // Notified after the lock is released, so the woken thread does not block on it straight away.
    changed_.notify_all();
}

void SensorControllerCore::setFrameGate(FrameGate gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
}

std::uint64_t SensorControllerCore::framesWithoutSensor() const {
    std::lock_guard lock(mutex_);
    return framesWithoutSensor_;
}

void SensorControllerCore::setPinObserver(PinObserver observer) {
    std::lock_guard lock(mutex_);
    pinObserver_ = std::move(observer);
}

void SensorControllerCore::setLogicWord(std::uint32_t offset, std::uint32_t value) {
    {
        std::lock_guard lock(mutex_);
        const bool before = runnable();
        offset = (offset & ~3u) % kSize;
        words_[offset / 4] = value;
        if (offset / 4 >= kPacketStart)
            decodedValid_ = false;
        // Without this a stop time already passed would keep idle() true whatever the new word
        // says.
        if (offset == kControl && !(value & kStopRequest))
            stopAtNs_.reset();
        if (!before && runnable()) {
            lastStartNs_ = machineNowNs();
            engine_.sensorStarted();  // before any buffer the host queues next
        }
        publishPacing();
    }
    changed_.notify_all();
}

void SensorControllerCore::setLvdsLock(std::optional<LvdsLock> lock) {
    std::lock_guard lock_(mutex_);
    lvdsLock_ = std::move(lock);
    lvdsReads_ = 0;
}

std::uint32_t SensorControllerCore::lvdsStatus() {
    const LvdsLock& lock = *lvdsLock_;
    // The counters are unsigned, but the wrapped difference becomes negative when cast: 2 zeros
    // and 5 ones give phase -3.
    const auto phase = static_cast<std::int64_t>(steps_[0].zeros - steps_[0].ones);
    const auto output = static_cast<std::int64_t>(steps_[1].zeros - steps_[1].ones);
    // A set mask bit disables its lane: mask 0xFFF0 leaves lanes 0x000F, so out of lock reads as
    // 0x000F0001.
    const std::uint32_t lanes = ~words_[kDataMaskRegister / 4] & 0xFFFF;
    const std::uint32_t outOfLock = 1 | lanes << 16;
    ++lvdsReads_;
    if (std::find(lock.outputOutOfLock.begin(), lock.outputOutOfLock.end(), output) != lock.outputOutOfLock.end())
        return outOfLock;
    // The read was counted above, so with samplesDiffer reads one to six give 0 and the seventh
    // gives 1.
    if (phase >= lock.cleanFrom && phase < lock.cleanTo)
        return lock.samplesDiffer && lvdsReads_ > kReadsPerSample ? 1u : 0u;
    // With a clean window of [10, 20) and an edge of 2, phases 8, 9, 20 and 21 land here.
    if (phase >= lock.cleanFrom - lock.edge && phase < lock.cleanTo + lock.edge)
        return 1 | 1u << 16;
    return outOfLock;
}

void SensorControllerCore::setStopDelay(std::optional<std::int64_t> ns) {
    std::lock_guard lock(mutex_);
    // Applies to later stop requests; one already pending keeps the stop time it was given.
    stopDelayNs_ = ns;
}

void SensorControllerCore::setFreeRunPeriod(std::optional<std::int64_t> ns) {
    {
        std::lock_guard lock(mutex_);
        freeRunNs_ = ns;
        publishPacing();
    }
    changed_.notify_all();
}

void SensorControllerCore::setFrameTriggerInput(std::optional<std::uint32_t> n) {
    {
        std::lock_guard lock(mutex_);
        triggerInput_ = n;
        // Edges queued from the former input must not start frames under the new setting.
        triggers_.clear();
        publishPacing();
    }
    changed_.notify_all();
}

void SensorControllerCore::triggerInputRose(std::uint32_t n, std::int64_t ns) {
    {
        std::lock_guard lock(mutex_);
        // An empty triggerInput_ compares unequal to every n, so periodic mode ignores edges, as
        // does a controller that is not running.
        if (triggerInput_ != n || !runnable())
            return;
        // When full, the oldest edge goes, so the queue keeps the most recent ones.
        if (triggers_.size() >= kTriggersKept)
            triggers_.pop_front();
        // An edge stamped before the last start is moved up to it, so a frame is not dated before
        // the run or the frame preceding it.
        triggers_.push_back(std::max(ns, lastStartNs_));
    }
    changed_.notify_all();
}

void SensorControllerCore::setDualControlErrors(std::uint32_t bits) {
    std::lock_guard lock(mutex_);
    dualControlErrors_ = bits;
}

std::uint64_t SensorControllerCore::dualControlReads() const {
    std::lock_guard lock(mutex_);
    return dualControlReads_;
}

void SensorControllerCore::setTriggerReady(bool ready) {
    std::lock_guard lock(mutex_);
    triggerReady_ = ready;
}

void SensorControllerCore::holdMachineRunningClear(bool hold) {
    std::lock_guard lock(mutex_);
    holdRunningClear_ = hold;
}

void SensorControllerCore::injectFrameIdCarry() {
    std::lock_guard lock(mutex_);
    carryAfterLowRead_ = true;
}

void SensorControllerCore::setFrameId(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // The next frame carries id + 1, because startFrame increments before use.
    frameId_ = id;
}

SensorControllerCore::PhaseSteps SensorControllerCore::phaseSteps(bool output) const {
    std::lock_guard lock(mutex_);
    return steps_[output];
}

std::uint64_t SensorControllerCore::framesStarted() const {
    std::lock_guard lock(mutex_);
    return framesStarted_;
}

std::vector<SensorFrameStart> SensorControllerCore::lastFrames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::string SensorControllerCore::dumpText() const {
    std::lock_guard lock(mutex_);
    // Large enough with every number at its widest: 188 characters and the terminator. The frame
    // id shown is the stored one, without the read-out increment.
    char line[200];
    std::snprintf(
        line, sizeof line,
        "sensor controller: control 0x%08x count 0x%x frame id %llu timer %u/0x%08x/%u frames %llu without "
        "sensor %llu\n",
        words_[0], words_[kAcquisitionCount / 4], static_cast<unsigned long long>(frameId_),
        words_[kTimerPeriod / 4], words_[kTimerFraction / 4], words_[kTimerMask / 4],
        static_cast<unsigned long long>(framesStarted_), static_cast<unsigned long long>(framesWithoutSensor_));
    return line;
}

std::uint32_t SensorControllerCore::word(std::uint32_t offset) const {
    std::lock_guard lock(mutex_);
    return words_[(offset & ~3u) % kSize / 4];
}

std::optional<std::int64_t> SensorControllerCore::framePeriodNs() const {
    std::lock_guard lock(mutex_);
    return periodNs();
}

bool SensorControllerCore::runnable() const {
    // All three must hold: the run bit, not idle, and frames left in the low 16 bits of the count.
    // Callers hold the mutex.
    return (words_[0] & kRun) && !idle(machineNowNs()) && (words_[kAcquisitionCount / 4] & kCountFrames) != 0;
}

void SensorControllerCore::publishPacing() {
    // Called after whatever may change the pacing, with the mutex held; the engine is told only
    // when the answer differs from the last one.
    const bool paced = triggerInput_.has_value() || periodNs().has_value();
    if (paced != paced_) {
        paced_ = paced;
        engine_.setSensorPaced(paced);
    }
}

std::optional<std::int64_t> SensorControllerCore::periodNs() const {
    // A zero mask turns the timer off and leaves the free-running period, which may be empty.
    if (words_[kTimerMask / 4] == 0)
        return freeRunNs_;
    const std::uint32_t fraction = words_[kTimerFraction / 4];
    // Example: period word 99 and fraction 0x80040000 give 100 microseconds plus 5 tenths, 100500
    // ns. The timer's shortest period is 1000 ns, so a period of 0 can come only from the
    // free-running setting.
    const std::int64_t tenths = (fraction & 0x80000000u) ? ((fraction >> 16) & 0xF) + 1 : 0;
    return (std::int64_t{words_[kTimerPeriod / 4]} + 1) * 1000 + tenths * 100;
}

// Walks the packets and keeps the fields of four known ids; others are stepped over by their
// length. Frame id, start time and dynamic registers stay at their defaults for startFrame to fill
// in.
SensorFrameStart SensorControllerCore::decodeControlRam() const {
    SensorFrameStart start;
    std::uint32_t at = kPacketStart;
    // The list ends at a word without the mark, at id 0 or at the end of the RAM.
    while (at < kWords && (words_[at] & kPacketMark)) {
        const auto id = static_cast<std::uint8_t>(words_[at]);
        if (id == 0)
            break;
        std::vector<std::uint8_t> data;
        // Each word carries one data byte in its low 8 bits. The mark, which opened the packet on
        // its header, closes it on the last data word, and that word's byte still belongs to the
        // data.
        for (++at; at < kWords; ++at) {
            data.push_back(static_cast<std::uint8_t>(words_[at]));
            if (words_[at] & kPacketMark) {
                ++at;
                break;
            }
        }
        // Four bytes give one 16-bit number, highest nibble first: 0, 0, 7, 8 is 0x78 = 120, which
        // at 16 symbols per beat is a width of 1920.
        auto nibbles = [&](std::size_t from) {
            std::uint32_t v = 0;
            for (std::size_t i = from; i < from + 4 && i < data.size(); ++i)
                v = v << 4 | (data[i] & 0xF);
            return v;
        };
        if (id == kDimensionPacket) {
            start.width = nibbles(0) * symbolsPerBeat_;
            start.height = nibbles(4);
        } else if (id == kMicroSequencerPacket) {
            for (std::size_t i = 0; i < 5; ++i)
                start.sequencer[i] = be32(data, kSequencerBytes[i]);
        } else if (id == kWhiteBalancePacket) {
            // The driver's register image in host order: little-endian u16.
            const auto u16 = [&](std::size_t from) {
                // Bytes 0x34, 0x12 give 0x1234; a pair that is not wholly inside the packet gives
                // 0.
                return static_cast<std::uint16_t>(from + 1 < data.size() ? data[from] | data[from + 1] << 8 : 0);
            };
            start.whiteBalance.control = u16(0);
            for (std::size_t k = 0; k < start.whiteBalance.slots.size(); ++k)
                start.whiteBalance.slots[k] = u16(2 + 2 * k);
        } else if (id == kWindowPacket) {
            // Big-endian words, unlike packet 71; bytes 16 to 19 are not used, so the gains begin
            // at 20.
            start.trailer.sequencerSet = be32(data, 0);
            start.trailer.offsetX = be32(data, 4);
            start.trailer.offsetY = be32(data, 8);
            start.trailer.width = be32(data, 12);
            for (std::size_t i = 0; i < start.trailer.gains.size(); ++i)
                start.trailer.gains[i] = be32(data, 20 + 4 * i);
        }
    }
    return start;
}

// A sensor counts the next frame once it has started reading one out.
std::uint64_t SensorControllerCore::shownFrameId() const {
    return frameId_ + (readoutProbe_ && readoutProbe_() ? 1 : 0);
}

void SensorControllerCore::setReadoutProbe(ReadoutProbe probe) {
    std::lock_guard lock(mutex_);
    readoutProbe_ = std::move(probe);
}

bool SensorControllerCore::acquiring() const {
    std::lock_guard lock(mutex_);
    return runnable();
}

bool SensorControllerCore::triggerReady() const {
    std::lock_guard lock(mutex_);
    return triggerReady_;
}

void SensorControllerCore::setFrameObserver(FrameObserver observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void SensorControllerCore::run() {
    // Held throughout except while waiting and where startFrame hands a frame on; every pass
    // decides afresh, since registers may have changed in between.
    std::unique_lock lock(mutex_);
    while (!shutdown_) {
        if (triggerInput_) {
            const std::int64_t now = machineNowNs();
            // Edges left from a run that has ended must not start frames in the next one.
            if (!runnable())
                triggers_.clear();
            if (triggers_.empty()) {
                changed_.wait(lock);  // an edge or a register write
                continue;
            }
            // The edge lies ahead of machine time, which advances without a notification, so it is
            // polled.
            if (now < triggers_.front()) {
                changed_.wait_for(lock, std::chrono::nanoseconds(kPollNs));
                continue;
            }
            const std::int64_t startNs = triggers_.front();
            triggers_.pop_front();
            startFrame(lock, startNs);
            continue;
        }
        const bool runnableNow = runnable();
        const std::optional<std::int64_t> period = periodNs();
        const std::int64_t now = machineNowNs();
        // The first frame one period after the start, as a sensor delivers it after its first exposure.
        const bool due = runnableNow && period && now >= lastStartNs_ + *period &&
                         (*period > 0 || engine_.sensorFramesPending() < kBackToBackFrames);
        // Not running or without a period, no passing of time can make a frame due, so an untimed
        // wait is enough.
        if (!due && !(runnableNow && period)) {
            changed_.wait(lock);  // only a register write or a test option changes that
            continue;
        }
        if (!due && *period == 0) {
            // Back to back: the next frame as soon as the engine has room for it.
            lock.unlock();
            // Waited for without the lock, so register accesses go on meanwhile; the timeout
            // brings the loop back to notice a stop or shutdown.
            engine_.waitSensorFramesBelow(kBackToBackFrames, std::chrono::nanoseconds(kPollNs));
            lock.lock();
            continue;
        }
        if (!due) {
            std::int64_t wait = kPollNs;
            // On a running clock the wait is the time left, at most 1 ms: 300 microseconds left
            // waits 300, 16 ms left waits 1 ms. A manual clock has no relation to real time, so it
            // is polled at the full interval.
            if (!machineCounter().manual())
                wait = std::clamp<std::int64_t>(lastStartNs_ + *period - now, 0, kPollNs);
            changed_.wait_for(lock, std::chrono::nanoseconds(wait));
            continue;
        }
        // Dated at the scheduled moment, not at `now`, so lateness does not add up: with a 10 ms
        // period and the last start at 100 ms, waking at 110.4 ms still gives 110 and then 120.
        // After a stall the missed periods follow one by one.
        startFrame(lock, lastStartNs_ + *period);
    }
}

void SensorControllerCore::startFrame(std::unique_lock<std::mutex>& lock, std::int64_t startNs) {
    // Set before the gate is asked, so a start that yields no frame still moves the schedule on.
    lastStartNs_ = startNs;
    // A copy, because setFrameGate may replace the member while the lock is released; the gate may
    // read this controller's words, which takes the mutex.
    if (const FrameGate gate = gate_) {
        lock.unlock();
        const bool delivered = gate(startNs);
        lock.lock();
        // A withheld frame uses up neither the acquisition count nor a frame id, and raises no
        // interrupt.
        if (!delivered) {
            ++framesWithoutSensor_;
            return;
        }
    }
    std::uint32_t& count = words_[kAcquisitionCount / 4];
    // 0xFFFF is never counted down. Otherwise 3 becomes 2 with the upper bits kept, while 1 clears
    // the whole word, after which runnable() is false.
    if ((count & kCountFrames) != kCountUntilStopped) {
        const std::uint32_t left = (count & kCountFrames) - 1;
        count = left == 0 ? 0 : (count & ~kCountFrames) | left;  // 0: the acquisition is done
    }
    words_[0] |= kFrameStarted;
    ++framesStarted_;
    // Decoding is repeated only after a write to the packet area, so steady frames reuse the last
    // result.
    if (!decodedValid_) {
        decoded_ = decodeControlRam();
        decodedValid_ = true;
    }
    SensorFrameStart start = decoded_;
    // Incremented first, so the first frame after a reset of the number has id 1.
    start.frameId = ++frameId_;
    start.machineNs = startNs;
    // Copied for every frame, since these words lie below the packet area and writes to them do
    // not invalidate the cached decode.
    for (std::size_t i = 0; i < std::size(start.dynamicRegisters); ++i)
        start.dynamicRegisters[i] = words_[kDynamicRegisters / 4 + i];
    frames_.push_back(start);
    if (frames_.size() > kFramesKept)
        frames_.erase(frames_.begin());
    const FrameObserver observer = observer_;
    // From here on only local copies and the other cores are used, so their calls may come back to
    // this controller without deadlock.
    lock.unlock();

    // Must precede the payload read below, which takes register 920 as just written.
    for (std::size_t i = 0; i < 5; ++i)
        sequencer_.write(kSequencerRegisters[i], start.sequencer[i], AccessWidth::Bits32);
    SensorFrame frame;
    frame.format.width = lineWidth(start, symbolsPerBeat_);
    frame.format.height = start.height;
    frame.format.pixelFormat = sequencer_.word(kPixelFormatRegister);
    frame.format.offsetX = start.trailer.offsetX;
    frame.format.offsetY = start.trailer.offsetY;
    frame.payloadBytes = sequencer_.word(kPayloadRegister);
    frame.trailer = start.trailer;
    frame.trailer.frameId = start.frameId;
    frame.whiteBalance = start.whiteBalance;
    // The stream sequencer's chunk mode sets the trailer's flag that chunk data follow the image.
    frame.trailer.flags |= sequencer_.word(kChunkModeRegister) & trailer::kFlagChunkDataFollows;
    // The 1588 time at the frame's start, also when the controller saw it late.
    frame.trailer.timestamp = timer_.microsecondsAt(startNs);
    // Runs after the trailer's own fields are set and before the hand-over, so what it fills in
    // reaches the engine.
    if (observer)
        observer(startNs, frame.trailer);
    // Handed over before the interrupt, so the engine already has the frame when the interrupt is
    // raised.
    engine_.startSensorFrame(frame);
    raise_(InterruptSource::SensorController);
    // The caller's loop goes on reading guarded state and expects to own the lock again.
    lock.lock();
}

}  // namespace kz::sim
