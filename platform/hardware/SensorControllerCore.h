#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/QuillDmaEngine.h"
#include "platform/hardware/RegisterSpace.h"

namespace kz::sim {

class Ieee1588TimerCore;
class StreamSequencerCore;

// Registers of the FPGA's sensor controller (byte offsets from its base).
namespace sensorreg {
inline constexpr std::uint32_t kBase = 0x20000;
inline constexpr std::uint32_t kSize = 0x4000;
inline constexpr std::uint32_t kControl = 0x00;
inline constexpr std::uint32_t kStartStrobe = 0x04;  // reads: the dual-control error bits
inline constexpr std::uint32_t kBlockCounter = 0x40;
inline constexpr std::uint32_t kAcquisitionCount = 0x48;  // bits 0..15 frames (0xFFFF: until stopped)
inline constexpr std::uint32_t kTimerPeriod = 0x70;       // exact frame-rate timer: microseconds - 1
inline constexpr std::uint32_t kTimerFraction = 0x74;  // bit 31: tenths of a microsecond in bits 16..19, + 1
inline constexpr std::uint32_t kTimerMask = 0x78;      // 0: timer off
inline constexpr std::uint32_t kStatus = 0x80;
inline constexpr std::uint32_t kFrameIdLow = 0x84;
inline constexpr std::uint32_t kFrameIdHigh = 0x88;
inline constexpr std::uint32_t kSensorPhaseStep = 0xC0;
inline constexpr std::uint32_t kOutputPhaseStep = 0xC4;
inline constexpr std::uint32_t kControlRam = 0x2000;  // word 2048 of the core
inline constexpr std::uint32_t kPinState = 0x008;      // the sensor's pins: bit 4 out of reset, bit 7 XHS
inline constexpr std::uint32_t kBlackRowsToSkip = 0x404;
inline constexpr std::uint32_t kLineTiming = 0x410;  // bits 16 up: the line time, less 26 ticks
inline constexpr std::uint32_t kLineTimingTicksAdded = 26;
inline constexpr std::uint32_t kDynamicRegisters = 0x1BC0;  // eight words state machine 2 reads per frame

inline constexpr std::uint32_t kRun = 0x1, kStopRequest = 0x40, kFrameStarted = 0x80, kIdle = 0x200,
                               kResetFrameNumber = 0x400, kLogicReset = 0x80000000;
inline constexpr std::uint32_t kStatusTriggerReady = 0x400;
inline constexpr std::uint32_t kStatusMachineRunning = 0x10000;  // while control bit 0 runs the machine
inline constexpr std::uint32_t kCountFrames = 0xFFFF, kCountUntilStopped = 0xFFFF;
}  // namespace sensorreg

// What the controller made of its control RAM at the last frame start.
struct SensorFrameStart {
    std::uint64_t frameId = 0;
    std::uint32_t width = 0;  // packet 15: beats x 16; lines end at the window where it ends in the last beat
    std::uint32_t height = 0;
    std::uint32_t sequencer[5] = {};  // packet 87's words: stream registers 688, 692, 596, 592, 920
    StreamTrailerFields trailer;      // packet 23: sequencer set, offsets, width, gains
    WhiteBalanceFactors whiteBalance;  // packet 71: control, then the four slots' factors, u16 as stored
    std::uint32_t dynamicRegisters[8] = {};  // as state machine 2 reads them for the frame (1: exposure ticks)
    std::int64_t machineNs = 0;       // the frame's start on the machine's clock
};

// The sensor controller ("sensor_ctrl_multi") at 0x20000: a register file of 4096 words with the control
// word's run, stop-request and idle logic, the acquisition count, the frame id, the exact frame-rate timer
// and the control RAM, decoded at every frame start. Frames start on machine time, the first one period after
// the controller starts to run: each timer period while word 30 is non-zero, else at the free-running period
// a test sets (back to back, or none by default). Standing in for a sensor's trigger program, a test may
// switch it to one frame per rising edge of one of its trigger inputs (the IO generator's OUT_2 outputs)
// instead, at the edge's moment. A frame start sets control bit 7 until the word is read,
// hands the frame to the DMA engine and raises the sensor controller's interrupt; while the controller has a
// frame period, the engine makes no frames of its own. Thread-safe; frames are started by its own thread.
class SensorControllerCore final : public RegisterCore {
public:
    using RaiseInterrupt = std::function<void(InterruptSource)>;
    // `symbolsPerBeat`: the beat width of the control RAM's dimension packet (the FPGA profile's).
    SensorControllerCore(QuillDmaEngine& engine, StreamSequencerCore& sequencer, Ieee1588TimerCore& timer,
                         RaiseInterrupt raise, std::uint32_t symbolsPerBeat = 16);
    ~SensorControllerCore() override;
    // Ends the controller's thread; the owner calls it before the cores it uses go.
    void stop();

    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    // A write as the FPGA's own logic makes it: stored as it stands, read-only bits included.
    void setLogicWord(std::uint32_t offset, std::uint32_t value);
    // Machine time from a stop request to idle; nullopt: the controller never gets idle.
    void setStopDelay(std::optional<std::int64_t> ns);
    // With the timer off: a free-running sensor's frame period (0: back to back); nullopt: no frames.
    void setFreeRunPeriod(std::optional<std::int64_t> ns);
    // Triggered: one frame per rising edge of trigger input n, in place of any period; nullopt: periodic.
    void setFrameTriggerInput(std::optional<std::uint32_t> n);
    // Trigger input n rose at machine time `ns` (the IO generator tells, under its own lock: this takes only
    // the controller's). While the controller runs in triggered mode on n, a frame starts at `ns`.
    void triggerInputRose(std::uint32_t n, std::int64_t ns);
    // What reads of the start strobe give.
    void setDualControlErrors(std::uint32_t bits);
    // How often the start strobe was read: a poller has seen a value once two reads followed its setting.
    std::uint64_t dualControlReads() const;
    void setTriggerReady(bool ready);
    // Status bit 16 stays clear although the machine runs.
    void holdMachineRunningClear(bool hold);
    // The accesses of the control machine's words (control, start strobe, acquisition count, status), in
    // order, each with where it stands on the machine (the last 100000).
    struct Access {
        bool write;
        std::uint32_t offset, value;  // the value written or read
        MachineStamp stamp;
    };
    std::vector<Access> accessLog() const;
    void clearAccessLog();
    // The frame id's low word carries into the high word right after the next read of the low word.
    void injectFrameIdCarry();
    void setFrameId(std::uint64_t id);

    struct PhaseSteps {
        std::uint64_t ones = 0, zeros = 0;
    };
    // The LVDS receive lock that reads of 0x410 give (0 without one; writes there are the line timing), by the receive phase (0xC0 steps: 0 one up, 1 one
    // down): clean inside [cleanFrom, cleanTo), bit 0 and one lane bit within `edge` of it, fully out of lock
    // (bit 0 and the lanes the data mask at 0x408 enables) elsewhere. While the output phase (0xC4 steps) is
    // one of `outputOutOfLock`, fully out of lock too. `samplesDiffer`: within the clean window reads after the first
    // six (one lock sample) since the last receive phase step have bit 0 set.
    struct LvdsLock {
        std::int64_t cleanFrom = 0, cleanTo = 0, edge = 0;
        bool samplesDiffer = false;
        std::vector<std::int64_t> outputOutOfLock;
    };
    void setLvdsLock(std::optional<LvdsLock> lock);
    PhaseSteps phaseSteps(bool output) const;
    std::uint64_t framesStarted() const;
    // Whether the controller runs an acquisition, and whether it is ready for a trigger (status bit 10).
    bool acquiring() const;
    bool triggerReady() const;
    // Told of every frame start, outside the controller's lock; fills what the trailer carries of the IO side
    // (the line levels, the timers and counters).
    using FrameObserver = std::function<void(std::int64_t startNs, StreamTrailerFields& trailer)>;
    void setFrameObserver(FrameObserver observer);
    // Whether a frame is being read out now; while one is, the frame id registers read one more, as a sensor
    // counts the next frame from the read-out on. Called under the controller's lock: it takes no lock of a
    // core that calls the controller.
    // Whether the sensor delivers the frame the controller starts now (a sensor in reset or standby, or without
    // its line sync, sends none: the start is counted and yields nothing). Called outside the controller's
    // lock; it may read the controller's words.
    using FrameGate = std::function<bool(std::int64_t startNs)>;
    void setFrameGate(FrameGate gate);
    std::uint64_t framesWithoutSensor() const;
    // Told of every write of the pin state, under the controller's lock: it takes no lock of a core that
    // calls the controller.
    using PinObserver = std::function<void(std::uint32_t pins)>;
    void setPinObserver(PinObserver observer);
    using ReadoutProbe = std::function<bool()>;
    void setReadoutProbe(ReadoutProbe probe);
    std::vector<SensorFrameStart> lastFrames() const;  // the last few, oldest first
    // Text form of the state: control word, count, frame id, timer, frames started.
    std::string dumpText() const;
    // The register as stored (without the reads' side effects).
    std::uint32_t word(std::uint32_t offset) const;
    // The period frames start at: the timer's while it runs, else the free-running one.
    std::optional<std::int64_t> framePeriodNs() const;

private:
    std::uint64_t readLocked(std::uint32_t offset);
    void noteAccess(bool write, std::uint32_t offset, std::uint32_t value);
    const std::uint32_t symbolsPerBeat_;
    bool runnable() const;
    std::uint64_t shownFrameId() const;
    std::optional<std::int64_t> periodNs() const;
    // Tells the DMA engine whether the frames are the controller's alone (it has a frame period).
    void publishPacing();
    bool idle(std::int64_t now) const;
    SensorFrameStart decodeControlRam() const;
    std::uint32_t lvdsStatus();
    void run();
    // Starts a frame at machine time `startNs`; leaves the lock while it hands the frame on.
    void startFrame(std::unique_lock<std::mutex>& lock, std::int64_t startNs);

    QuillDmaEngine& engine_;
    StreamSequencerCore& sequencer_;
    Ieee1588TimerCore& timer_;
    RaiseInterrupt raise_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // All below guarded by mutex_.
    std::vector<std::uint32_t> words_;
    std::uint64_t frameId_ = 0;
    bool carryAfterLowRead_ = false;
    std::uint32_t dualControlErrors_ = 0;
    std::uint64_t dualControlReads_ = 0;
    bool triggerReady_ = true;
    bool holdRunningClear_ = false;
    std::optional<std::int64_t> stopDelayNs_ = 0;
    std::optional<std::int64_t> stopAtNs_;  // a stop request not yet idle
    std::optional<std::int64_t> freeRunNs_;
    std::optional<std::uint32_t> triggerInput_;
    std::deque<std::int64_t> triggers_;  // edges not yet started as frames, oldest first
    bool paced_ = false;            // what the DMA engine was last told
    std::int64_t lastStartNs_ = 0;  // of the last frame, or of the run while none started yet
    PhaseSteps steps_[2];
    std::optional<LvdsLock> lvdsLock_;
    std::uint64_t lvdsReads_ = 0;  // since the last receive phase step
    std::uint64_t framesStarted_ = 0;
    std::vector<SensorFrameStart> frames_;
    // The control RAM as the last frame start decoded it, again while no write has changed the words.
    SensorFrameStart decoded_;
    bool decodedValid_ = false;
    bool shutdown_ = false;
    FrameObserver observer_;  // set before frames start
    ReadoutProbe readoutProbe_;
    FrameGate gate_;
    PinObserver pinObserver_;
    std::uint64_t framesWithoutSensor_ = 0;
    std::vector<Access> accessLog_;

    std::thread thread_;
};

}  // namespace kz::sim
