#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware/RegisterSpace.h"
#include "platform/hardware/StreamTrailer.h"

namespace kz::sim {

// Registers of the camera FPGA's DMA engine core (offsets in the register window).
namespace dmareg {
inline constexpr std::uint32_t kBase = 0x800;
inline constexpr std::uint32_t kSize = 0x40;
inline constexpr std::uint32_t kControl = 0x800;         // bit 0: run
inline constexpr std::uint32_t kMaxReadRequest = 0x804;  // in units of 8 bytes
inline constexpr std::uint32_t kRingBaseHigh = 0x808;
inline constexpr std::uint32_t kRingBaseLow = 0x80C;
inline constexpr std::uint32_t kReset = 0x810;     // any write: engine back to ring entry 0, no doorbells
inline constexpr std::uint32_t kDoorbell = 0x814;  // each write of 1: one more ring entry to process
inline constexpr std::uint32_t kInterruptStatus = 0x820;  // bits 0..3, cleared by reading
inline constexpr std::uint32_t kCompletion = 0x830;  // bits 16..31: ring index up to which entries are done
inline constexpr std::uint32_t kControlRun = 0x1;
inline constexpr unsigned kCompletionShift = 16;
}  // namespace dmareg

// The camera's four interrupt sources, by message number and status bit.
enum class InterruptSource : unsigned { Dma = 0, Io = 1, Statistic = 2, SensorController = 3 };

// Geometry of the frames the engine produces.
struct FrameFormat {
    std::uint32_t width = 640;
    std::uint32_t height = 480;
    std::uint32_t pixelFormat = 0x01080001;  // Mono8: 8 bits per pixel in bits 16..23
    std::uint32_t offsetX = 0;
    std::uint32_t offsetY = 0;
    std::uint32_t imageByteCount() const { return width * height * ((pixelFormat >> 16) & 0xFF) / 8; }
};

// How frames are paced.
enum class Pacing {
    FreeRun,  // a frame whenever a ring entry is ready
    Rate,     // frames at a fixed rate; a frame that finds no ring entry is lost
    Manual,   // frames only as trigger() allows
};

// What the engine did with one frame, for the state dump.
struct FrameRecord {
    std::uint64_t frameId = 0;
    std::uint32_t ringIndex = 0;
    std::uint32_t ringWord0 = 0;
    std::uint64_t firstGroup = 0;       // device address of the descriptor list
    std::uint64_t secondGroup = 0;      // from the link entry, 0 without one
    std::uint64_t trailerChunk = 0;     // entry 0 of the list: the buffer's last chunk
    std::vector<std::uint64_t> chunks;  // image chunks 1 .. n-1, in order
    std::uint64_t terminator = 0;       // the entry after chunk n-1 (0 in a well-formed list)
    std::uint64_t bytesWritten = 0;     // image bytes written (without the trailer page)
    bool cut = false;                   // the frame did not fit the buffer
    StreamTrailerFields trailer;        // what its trailer page says
};

// The white-balance core's register image as the sensor controller's packet 71 carries it: the control word
// (bit 0 on) and the factors of the four Bayer slots in 1/256. Slot k of pixel (x, y) is ((x + 1) & 1) +
// 2 (y & 1), the wide layout of this board's core.
struct WhiteBalanceFactors {
    static constexpr std::uint16_t kOn = 0x1, kUnit = 256;
    std::uint16_t control = 0;
    std::array<std::uint16_t, 4> slots{};
    static std::uint32_t slotOf(std::uint64_t x, std::uint64_t y) {
        return static_cast<std::uint32_t>(((x + 1) & 1) + 2 * (y & 1));
    }
};

// A frame the sensor controller started: its geometry and pixel format, the bytes its payload register asks
// for, the trailer it gives (frame id, time stamp of its start, window and gains) and its white balance.
struct SensorFrame {
    FrameFormat format;
    std::uint32_t payloadBytes = 0;
    StreamTrailerFields trailer;
    WhiteBalanceFactors whiteBalance;
};

struct DmaEngineDump {
    std::uint32_t control = 0;
    std::uint32_t maxReadRequest = 0;
    std::uint64_t ringBase = 0;
    std::uint32_t engineIndex = 0;
    std::uint32_t completionIndex = 0;
    std::uint64_t doorbells = 0;       // writes of 1 to the doorbell
    std::uint64_t doorbellCredit = 0;  // ring entries rung and not processed yet
    std::uint64_t resets = 0;
    std::uint64_t framesWritten = 0;
    std::uint64_t framesDropped = 0;  // by the drop options or for want of a ring entry
    std::uint64_t framesCut = 0;
    std::uint64_t invalidEntries = 0;     // ring entries without the valid bit: the engine halts on them
    std::uint64_t dmaFaults = 0;          // accesses the IOMMU refused
    std::vector<FrameRecord> lastFrames;  // the last few, oldest first
};

// The DMA engine core: walks the host ring, writes frames and their trailer page into the queued buffers
// and raises the DMA interrupt. Thread-safe; frames are written by its own thread.
class QuillDmaEngine final : public RegisterCore {
public:
    static constexpr std::uint32_t kRingEntries = 1024;
    static constexpr std::uint32_t kChunkSize = 4096;
    static constexpr std::uint32_t kEntriesPerFirstGroup = 16383;  // entry 16383 links to the second group
    static constexpr std::size_t kFramesKept = 4;

    using RaiseInterrupt = std::function<void(InterruptSource)>;
    explicit QuillDmaEngine(RaiseInterrupt raise);
    ~QuillDmaEngine() override;

    std::uint64_t read(std::uint32_t offset, AccessWidth width) override;
    void write(std::uint32_t offset, std::uint64_t value, AccessWidth width) override;

    void setFrameFormat(const FrameFormat& format);
    void setPacing(Pacing pacing, double framesPerSecond = 0);
    void trigger(unsigned frames);  // Manual pacing: allow this many more frames
    // Frame ids the camera loses (the id advances, no buffer is used), and every k-th id lost; the engine's
    // own frames and the sensor's alike.
    void dropFrames(std::set<std::uint64_t> frameIds);
    void dropEvery(std::uint64_t k);
    // Trailers of these frame ids say width 0, the engine's own frames' and the sensor's.
    void corruptTrailers(std::set<std::uint64_t> frameIds);
    // Frames of only a trailer: no image bytes are written, the trailer still gives the whole frame's byte
    // count.
    void setTrailerOnly(bool on);
    // Every trailer says this width instead of the frame format's (0: the format's own).
    void setTrailerWidth(std::uint32_t width);
    // Every trailer sets the chunk flag (trailer::kFlagChunkDataFollows), the sensor's frames' too.
    void setChunkFlag(bool on);
    // Where the trailers' time stamps come from (by default the steady clock's nanoseconds).
    void setTimestampSource(std::function<std::uint64_t()> source);
    // The next reads of the completion register return these hardware indices, one per read.
    void injectCompletionIndices(std::vector<std::uint32_t> indices);

    // The most of a sensor frame's payload the engine makes up front. A window past any sensor's (written
    // raw into the registers) can ask for gigabytes; the hardware streams them, and this engine writes zeros
    // after the image into a host buffer that holds more.
    static constexpr std::uint64_t kMaxImageBytes = std::uint64_t{64} << 20;
    // The sensor controller's frames: each goes into the next queued buffer while the engine runs (else it is
    // lost), pixel (x, y) of frame f being (x + y + f) modulo 2^bits for 8- and 16-bit pixels (other formats
    // are written zero), then its trailer. With its white balance on, the 8- and 16-bit pixels are multiplied
    // by their slot's factor, saturating, after the statistics tap saw them. Once the controller runs, the engine's own pacing makes no frames
    // until the engine is stopped or reset.
    void startSensorFrame(const SensorFrame& frame);
    // The video path after the sensor: called with every sensor frame's image before it is queued.
    using PixelStage = std::function<void(const FrameFormat&, std::uint64_t frameId, std::vector<std::uint8_t>&)>;
    void setPixelStage(PixelStage stage);
    // Frames of the sensor carry this image (cut or padded with zeros to their payload) instead of the ramp;
    // nullopt: the ramp again.
    void setSensorImage(std::optional<std::vector<std::uint8_t>> image);
    // The image sensor's picture of a frame, in place of the ramp: fills the whole image (sized to the payload;
    // what it does not render it zeroes) and says whether it did, leaving the image alone when it does not;
    // called at the frame's start, on the controller's thread.
    using SensorImageSource = std::function<bool(const FrameFormat&, std::vector<std::uint8_t>&)>;
    void setSensorImageSource(SensorImageSource source);
    // Shown every sensor frame's image as the sensor made it, before it is queued (the statistics core).
    using SensorImageTap = std::function<void(const FrameFormat&, const std::vector<std::uint8_t>&)>;
    void setSensorImageTap(SensorImageTap tap);
    void sensorStarted();
    // While the sensor controller has a frame period it alone paces and sizes the frames: the engine makes
    // none of its own, also before the controller's first frame and after a stop or reset.
    void setSensorPaced(bool paced);
    std::size_t sensorFramesPending() const;
    // Waits until fewer than `count` sensor frames are pending (sensorFramesPending); false on time-out.
    bool waitSensorFramesBelow(std::size_t count, std::chrono::nanoseconds timeout) const;

    // Sets bit `source` of the interrupt status and raises its message.
    void raise(InterruptSource source);
    // Sets several status bits and raises one interrupt (message 0), as a single-interrupt device does.
    void raiseStatus(std::uint32_t bits);

    DmaEngineDump dump() const;
    std::uint32_t control() const;
    bool frameInFlight() const;
    // Waits until framesWritten + framesDropped reaches `count`; false on time-out.
    bool waitForFrames(std::uint64_t count, std::chrono::milliseconds timeout) const;

private:
    struct FrameData {
        FrameFormat format;
        // A fixed pattern; written with the frame id (8 bytes) and the row (4 bytes), little-endian, in the
        // first 12 bytes of every row, so the frame's first 8 bytes are its id.
        std::vector<std::uint8_t> image;
        // A sensor frame's payload register: more than the image holds when the image stops at kMaxImageBytes.
        std::uint64_t payloadBytes = 0;
    };
    void run();
    bool frameDue(std::chrono::steady_clock::time_point now) const;
    struct Job {
        std::uint64_t ringEntryAddress;
        std::uint64_t frameId;
        bool corruptTrailer;
        bool trailerOnly;
        std::uint32_t trailerWidth;
        bool chunkFlag;
        std::shared_ptr<const FrameData> frame;
        std::uint64_t timestamp;                   // the frame's start
        const StreamTrailerFields* sensorTrailer;  // a sensor frame's own trailer, its image not stamped
    };
    // Runs without the lock; false when the ring entry or its list could not be used.
    bool writeFrame(const Job& job, FrameRecord& record, std::uint64_t& faults);
    void stopAndDrain(std::unique_lock<std::mutex>& lock);
    // The fixed image, the tap and the video path, then the queue.
    void finishSensorFrame(std::shared_ptr<FrameData> data, const SensorFrame& sensor);

    RaiseInterrupt raise_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Told only when a pending sensor frame leaves (written or lost): the controller waits for that alone.
    mutable std::condition_variable sensorRoom_;
    // All below guarded by mutex_.
    std::uint32_t control_ = 0;
    std::uint32_t maxReadRequest_ = 0;
    std::uint32_t ringBaseHigh_ = 0, ringBaseLow_ = 0;
    std::uint32_t engineIndex_ = 0;
    std::uint32_t completionIndex_ = 0;
    std::uint32_t interruptStatus_ = 0;
    std::uint64_t credit_ = 0;
    bool inFlight_ = false;
    bool shutdown_ = false;
    Pacing pacing_ = Pacing::FreeRun;
    std::chrono::steady_clock::duration period_{};
    std::chrono::steady_clock::time_point nextDue_{};
    std::uint64_t manualBudget_ = 0;
    std::uint64_t nextFrameId_ = 1;
    std::set<std::uint64_t> dropIds_;
    std::uint64_t dropEvery_ = 0;
    bool trailerOnly_ = false;
    std::uint32_t trailerWidth_ = 0;
    bool chunkFlag_ = false;
    std::set<std::uint64_t> corruptIds_;
    std::deque<std::uint32_t> injectedCompletions_;
    std::shared_ptr<const FrameData> frame_;
    struct QueuedSensorFrame {
        std::shared_ptr<const FrameData> frame;
        StreamTrailerFields trailer;
    };
    std::deque<QueuedSensorFrame> sensorFrames_;
    std::shared_ptr<const std::vector<std::uint8_t>> sensorImage_;
    SensorImageTap sensorImageTap_;
    SensorImageSource sensorImageSource_;
    static constexpr std::size_t kSpareFrames = 2;
    std::vector<std::shared_ptr<FrameData>> spareFrames_;  // images of written sensor frames, for reuse
    bool sensorOwned_ = false;  // the sensor controller ran since the last stop or reset
    bool sensorPaced_ = false;
    std::function<std::uint64_t()> timestampSource_;
    PixelStage pixelStage_;  // guarded by mutex_
    DmaEngineDump stats_;
    std::deque<FrameRecord> frames_;
    std::vector<std::uint8_t> firstList_, secondList_;  // the engine thread's alone

    std::thread thread_;
};

}  // namespace kz::sim
