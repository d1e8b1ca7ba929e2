/*
 * Simulates the DMA engine of a camera: host writes set up a descriptor ring and add credits, and
 * a worker thread copies frames into host memory through the DMA bus. Frames come either from a
 * generated pattern, paced by a setter, or from a sensor that queues them; a queued sensor frame
 * goes first. The worker picks a frame under the mutex, writes image and trailer with the mutex
 * released, then advances the ring and raises the interrupt. The registers, queues, counters and
 * test switches share that one mutex, and a condition variable wakes the worker when they change.
 */
#include "platform/hardware/QuillDmaEngine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/hardware/DmaBus.h"

namespace kz::sim {

namespace {
// An entry holds the flag and count word at byte 0 and the address of the first descriptor group
// at bytes 4 to 11, high word first.
constexpr std::uint32_t kRingEntrySize = 16;
constexpr std::uint32_t kEntryValid = 0x80000000u;
constexpr std::uint32_t kEntryChunkMask = 0x3FFFFFFFu;
constexpr std::uint64_t kExposureTicks = 10000;  // simulated exposure between the two trailer time stamps

// Built byte by byte, so the result does not depend on the host's byte order or on the alignment
// of p. The bytes 06 00 00 80 give 0x80000006.
std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// The steady clock does not jump when the wall time is set, so later frames do not get earlier
// stamps; its epoch is arbitrary, so the value is no calendar time.
std::uint64_t nowNanoseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}
}  // namespace

QuillDmaEngine::QuillDmaEngine(RaiseInterrupt raise)
    : RegisterCore(dmareg::kBase, dmareg::kSize), raise_(std::move(raise)) {
    // The pattern must exist before the worker starts, because run() hands frame_ to writeFrame(),
    // which dereferences it without a check.
    setFrameFormat(FrameFormat{});
    thread_ = std::thread([this] { run(); });
}

QuillDmaEngine::~QuillDmaEngine() {
    {
        // Setting the flag under the mutex keeps the wakeup from being lost: the worker tests its
        // conditions and goes to sleep without releasing the lock in between. A frame in flight is
        // still written to its end before the join returns.
        std::lock_guard lock(mutex_);
        shutdown_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

// The caller holds the lock; the wait releases it, which the worker needs in order to clear
// inFlight_. The worker clears the flag and updates credit and indices in one locked stretch, so
// the caller resumes after the frame's bookkeeping too.
void QuillDmaEngine::stopAndDrain(std::unique_lock<std::mutex>& lock) {
    // A frame in flight is finished before the stop takes effect: afterwards the engine touches no memory.
    changed_.wait(lock, [this] { return !inFlight_; });
}

std::uint64_t QuillDmaEngine::read(std::uint32_t offset, AccessWidth width) {
    std::unique_lock lock(mutex_);
    std::uint64_t value = 0;
    // The offset counts from the start of this core, while the register constants include the
    // core's base. An offset without a case reads as zero.
    switch (dmareg::kBase + offset) {
        case dmareg::kControl:
            value = control_;
            break;
        case dmareg::kMaxReadRequest:
            value = maxReadRequest_;
            break;
        case dmareg::kRingBaseHigh:
            value = ringBaseHigh_;
            break;
        case dmareg::kRingBaseLow:
            value = ringBaseLow_;
            break;
        case dmareg::kInterruptStatus:
            value = interruptStatus_;
            // Reading clears the status. Both steps happen under one lock, so a bit raised by
            // another thread is either returned now or kept for the next read.
            interruptStatus_ = 0;
            break;
        case dmareg::kCompletion:
            // Injected indices go out one per read, in their order, before the real index is seen
            // again; completionIndex_ itself is not changed by them.
            if (!injectedCompletions_.empty()) {
                value = std::uint64_t{injectedCompletions_.front()} << dmareg::kCompletionShift;
                injectedCompletions_.pop_front();
            } else {
                value = std::uint64_t{completionIndex_} << dmareg::kCompletionShift;
            }
            break;
        default:
            break;
    }
    if (width == AccessWidth::Bits64)
        value &= 0xFFFFFFFFull;  // the core's registers are 32 bits wide
    return value;
}

void QuillDmaEngine::write(std::uint32_t offset, std::uint64_t value64, AccessWidth) {
    const auto value = static_cast<std::uint32_t>(value64);
    std::unique_lock lock(mutex_);
    switch (dmareg::kBase + offset) {
        case dmareg::kControl:
            // The new value is stored before draining, so the worker finds the run bit clear and
            // starts no further frame while this thread waits for the current one.
            control_ = value;
            if (!(value & dmareg::kControlRun)) {
                stopAndDrain(lock);
                // Gives frame making back to the pattern generator, until the sensor reports a
                // start or queues a frame again.
                sensorOwned_ = false;
            }
            // Rate pacing counts anew from here. Without this, periods that passed while the
            // sensor owned the engine would come out as a burst of overdue frames.
            nextDue_ = std::chrono::steady_clock::now();
            break;
        case dmareg::kMaxReadRequest:
            maxReadRequest_ = value;
            break;
        case dmareg::kRingBaseHigh:
            ringBaseHigh_ = value;
            break;
        case dmareg::kRingBaseLow:
            ringBaseLow_ = value;
            break;
        case dmareg::kReset:
            // Draining comes first, since a frame in flight would otherwise advance the indices
            // and take a credit after they were zeroed. The control register, the ring base, the
            // pending status bits and the frame numbering survive a reset.
            stopAndDrain(lock);
            sensorOwned_ = false;
            engineIndex_ = 0;
            completionIndex_ = 0;
            credit_ = 0;
            ++stats_.resets;
            break;
        case dmareg::kDoorbell:
            // Each write of exactly 1 adds one credit, which stands for one ring entry and so for
            // one frame; other values are ignored.
            if (value == 1) {
                ++credit_;
                ++stats_.doorbells;
            }
            break;
        default:
            break;
    }
    lock.unlock();
    changed_.notify_all();
}

// The new pattern is built without the lock and then swapped in as a whole. A frame in flight
// keeps the old one alive through its own shared pointer, so a change takes effect from the next
// frame on.
void QuillDmaEngine::setFrameFormat(const FrameFormat& format) {
    auto data = std::make_shared<FrameData>();
    data->format = format;
    data->image.resize(format.imageByteCount());
    // One pattern page repeated, with the page number in each page's first byte, so that a chunk written to
    // the wrong place shows.
    std::uint8_t page[kChunkSize];
    for (std::uint32_t i = 0; i < kChunkSize; ++i)
        page[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t at = 0; at < data->image.size(); at += kChunkSize) {
        const std::size_t n = std::min<std::size_t>(kChunkSize, data->image.size() - at);
        std::memcpy(data->image.data() + at, page, n);
        // The page number wraps at 256, so pages 0 and 256 carry the same mark. The row stamps
        // that writeFrame() adds later may cover it in places.
        data->image[at] = static_cast<std::uint8_t>(at / kChunkSize);
    }
    std::lock_guard lock(mutex_);
    frame_ = std::move(data);
}

void QuillDmaEngine::setPacing(Pacing pacing, double framesPerSecond) {
    {
        std::lock_guard lock(mutex_);
        pacing_ = pacing;
        // 50 frames per second give a period of 20 ms. Zero or a negative rate gives a zero
        // period, with which nextDue_ stays where it is and a frame is due at each check.
        period_ = framesPerSecond > 0 ? std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                            std::chrono::duration<double>(1.0 / framesPerSecond))
                                      : std::chrono::steady_clock::duration{};
        nextDue_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

void QuillDmaEngine::trigger(unsigned frames) {
    {
        std::lock_guard lock(mutex_);
        // Budgets add up over calls. Each manually paced frame takes one unit, also a frame that
        // is deliberately lost.
        manualBudget_ += frames;
    }
    changed_.notify_all();
}

void QuillDmaEngine::dropFrames(std::set<std::uint64_t> frameIds) {
    std::lock_guard lock(mutex_);
    dropIds_ = std::move(frameIds);
}

// Loses the frames whose id is divisible by k, so 3 loses ids 3, 6 and 9; zero turns this off. It
// applies to sensor and pattern frames alike, in addition to the ids given to dropFrames().
void QuillDmaEngine::dropEvery(std::uint64_t k) {
    std::lock_guard lock(mutex_);
    dropEvery_ = k;
}

// The image of such a frame is still written in full; its trailer just reports a width of 0.
void QuillDmaEngine::corruptTrailers(std::set<std::uint64_t> frameIds) {
    std::lock_guard lock(mutex_);
    corruptIds_ = std::move(frameIds);
}

// Like the trailer width override, this affects pattern frames only: run() passes neutral values
// for both with a sensor frame.
void QuillDmaEngine::setTrailerOnly(bool on) {
    std::lock_guard lock(mutex_);
    trailerOnly_ = on;
}

void QuillDmaEngine::setTrailerWidth(std::uint32_t width) {
    std::lock_guard lock(mutex_);
    trailerWidth_ = width;
}

void QuillDmaEngine::setChunkFlag(bool on) {
    std::lock_guard lock(mutex_);
    chunkFlag_ = on;
}

// The source is called by the worker with mutex_ held, so it must not call back into methods that
// lock it. An empty function brings back the steady clock. Sensor frames carry their own time
// stamp and do not use it.
void QuillDmaEngine::setTimestampSource(std::function<std::uint64_t()> source) {
    std::lock_guard lock(mutex_);
    timestampSource_ = std::move(source);
}

void QuillDmaEngine::injectCompletionIndices(std::vector<std::uint32_t> indices) {
    std::lock_guard lock(mutex_);
    injectedCompletions_.assign(indices.begin(), indices.end());
}

namespace {
// Each 8- or 16-bit pixel times its Bayer slot's factor, saturating at the pixel's largest value.
void applyWhiteBalance(const WhiteBalanceFactors& wb, const FrameFormat& format, std::vector<std::uint8_t>& image) {
    // Bits 16 to 23 of the pixel format give the bits per pixel. Packed formats, such as 12 bits,
    // are left as they are because their pixels do not start on byte boundaries.
    const std::uint32_t bits = (format.pixelFormat >> 16) & 0xFF;
    if ((bits != 8 && bits != 16) || format.width == 0)
        return;
    const std::uint64_t bytes = bits / 8, rowBytes = std::uint64_t{format.width} * bytes;
    const std::uint64_t largest = bits == 8 ? 0xFF : 0xFFFF;
    // Only whole rows are scaled; a partial row at the end of a cut image stays unchanged.
    for (std::uint64_t row = 0, y = 0; row + rowBytes <= image.size() && y < format.height; row += rowBytes, ++y)
        for (std::uint64_t x = 0; x < format.width; ++x) {
            std::uint8_t* p = image.data() + row + x * bytes;
            const std::uint64_t v = bytes == 1 ? p[0] : std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8;
            // Multiplying before dividing keeps the fraction of the factor. With a factor of one
            // and a half units, an 8-bit 100 becomes 150, and 200 would become 300 and is held at
            // 255.
            const std::uint64_t out =
                std::min(v * wb.slots[WhiteBalanceFactors::slotOf(x, y)] / WhiteBalanceFactors::kUnit, largest);
            p[0] = static_cast<std::uint8_t>(out);
            if (bytes == 2)
                p[1] = static_cast<std::uint8_t>(out >> 8);
        }
}
}  // namespace

// Runs on the caller's thread and makes the image there: from the image source if one is set and
// it accepts the frame, otherwise as a ramp, or as zeros for pixel sizes other than 8 and 16 bits.
// Both ways end in finishSensorFrame(), which queues the frame for the worker.
void QuillDmaEngine::startSensorFrame(const SensorFrame& sensor) {
    std::shared_ptr<FrameData> data;
    {
        std::lock_guard lock(mutex_);
        // Spare images come back from run() once the worker has written them. Taking one out of
        // the list makes this thread its sole user, so it can be filled without the lock.
        if (!spareFrames_.empty()) {
            data = std::move(spareFrames_.back());
            spareFrames_.pop_back();
        }
    }
    if (!data)
        data = std::make_shared<FrameData>();
    data->format = sensor.format;
    data->payloadBytes = sensor.payloadBytes;
    // At most kMaxImageBytes are really made. payloadBytes keeps the full size, and writeFrame()
    // pads the difference with zeros.
    const auto made = static_cast<std::size_t>(std::min<std::uint64_t>(sensor.payloadBytes, kMaxImageBytes));
    SensorImageSource source;
    {
        // The source is copied under the lock and called after its release, so a slow renderer
        // does not hold up register access.
        std::lock_guard lock(mutex_);
        source = sensorImageSource_;
    }
    if (source) {
        data->image.resize(made);  // a reused image: the source clears what it renders into
        if (source(data->format, data->image)) {
            finishSensorFrame(std::move(data), sensor);
            return;
        }
    }
    const std::uint32_t bits = (sensor.format.pixelFormat >> 16) & 0xFF;
    const std::uint64_t f = sensor.trailer.frameId;
    const std::uint64_t rampRowBytes = std::uint64_t{sensor.format.width} * (bits / 8);
    if ((bits == 8 || bits == 16) && rampRowBytes > 0) {
        data->image.resize(made);  // the ramp writes every byte but an odd 16-bit one
        // The ramp writes whole 16-bit pixels, so in a reused image the odd last byte would still
        // show the previous frame.
        if (bits == 16 && !data->image.empty() && data->image.size() % 2 != 0)
            data->image.back() = 0;
    } else {
        data->image.assign(made, 0);
    }
    if (bits == 8 || bits == 16) {
        // Row by row: an 8-bit row is a copy out of one ramp of 256 + width values, from its first value on.
        const std::uint32_t bytes = bits / 8;
        const std::uint64_t rowBytes = std::uint64_t{sensor.format.width} * bytes;
        std::uint8_t* out = data->image.data();
        const std::uint64_t size = data->image.size();
        std::vector<std::uint8_t> ramp;
        if (bytes == 1) {
            ramp.resize(256 + rowBytes);
            for (std::size_t i = 0; i < ramp.size(); ++i)
                ramp[i] = static_cast<std::uint8_t>(i);
        }
        for (std::uint64_t y = 0, row = 0; rowBytes > 0 && row < size; ++y, row += rowBytes) {
            // A pixel's value is x + y + frame id, so the picture moves by one step from frame to
            // frame. Row 2 of frame 300 starts at 302, which is 46 in 8 bits.
            const std::uint64_t first = y + f;
            const std::uint64_t end = std::min(row + rowBytes, size);
            if (bytes == 1) {
                // The start is at most 255 and a row is at most rowBytes long, so the copy stays
                // within the 256 + rowBytes values of the ramp.
                std::memcpy(out + row, ramp.data() + (first & 0xFF), end - row);
            } else {
                for (std::uint64_t at = row; at + 2 <= end; at += 2) {
                    const std::uint64_t v = first + (at - row) / 2;
                    out[at] = static_cast<std::uint8_t>(v);
                    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
                }
            }
        }
    }
    finishSensorFrame(std::move(data), sensor);
}

// The order matters: a fixed image replaces the pixels first, the tap sees them before white
// balance, and the pixel stage gets the balanced result. The callbacks are copied under the lock
// and run without it.
void QuillDmaEngine::finishSensorFrame(std::shared_ptr<FrameData> data, const SensorFrame& sensor) {
    const std::uint64_t f = sensor.trailer.frameId;
    std::shared_ptr<const std::vector<std::uint8_t>> own;
    SensorImageTap tap;
    PixelStage stage;
    {
        std::lock_guard lock(mutex_);
        own = sensorImage_;
        tap = sensorImageTap_;
        stage = pixelStage_;
    }
    if (own) {
        // A fixed image longer than the frame is cut, and a shorter one is followed by zeros, so
        // the frame keeps its size.
        const std::size_t n = std::min(own->size(), data->image.size());
        std::copy(own->begin(), own->begin() + static_cast<std::ptrdiff_t>(n), data->image.begin());
        std::fill(data->image.begin() + static_cast<std::ptrdiff_t>(n), data->image.end(), 0);
    }
    if (tap)
        tap(data->format, data->image);
    if (sensor.whiteBalance.control & WhiteBalanceFactors::kOn)
        applyWhiteBalance(sensor.whiteBalance, data->format, data->image);
    if (stage)
        stage(data->format, f, data->image);
    {
        std::lock_guard lock(mutex_);
        sensorFrames_.push_back({std::move(data), sensor.trailer});
        // Set together with the push, so that once the queue is empty again the worker waits for
        // the sensor instead of filling in pattern frames.
        sensorOwned_ = true;
    }
    changed_.notify_all();
}

void QuillDmaEngine::setPixelStage(PixelStage stage) {
    std::lock_guard lock(mutex_);
    pixelStage_ = std::move(stage);
}

// nullopt removes the fixed image. The bytes are held as shared constant data, so
// finishSensorFrame() can take them without a copy while another thread replaces them.
void QuillDmaEngine::setSensorImage(std::optional<std::vector<std::uint8_t>> image) {
    std::lock_guard lock(mutex_);
    sensorImage_ = image ? std::make_shared<const std::vector<std::uint8_t>>(std::move(*image)) : nullptr;
}

void QuillDmaEngine::setSensorImageSource(SensorImageSource source) {
    std::lock_guard lock(mutex_);
    sensorImageSource_ = std::move(source);
}

void QuillDmaEngine::setSensorImageTap(SensorImageTap tap) {
    std::lock_guard lock(mutex_);
    sensorImageTap_ = std::move(tap);
}

void QuillDmaEngine::sensorStarted() {
    {
        std::lock_guard lock(mutex_);
        sensorOwned_ = true;
    }
    changed_.notify_all();
}

// Unlike sensorOwned_, this flag is not cleared by a stop or a reset; it keeps the pattern
// generator off until it is set to false here.
void QuillDmaEngine::setSensorPaced(bool paced) {
    {
        std::lock_guard lock(mutex_);
        sensorPaced_ = paced;
    }
    changed_.notify_all();
}

// The frame being written counts as well, although it has already left the queue: with one queued
// and one in flight, a count of 2 still waits. Returns false if the timeout passes first.
bool QuillDmaEngine::waitSensorFramesBelow(std::size_t count, std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mutex_);
    return sensorRoom_.wait_for(lock, timeout,
                                [&] { return sensorFrames_.size() + (inFlight_ ? 1 : 0) < count; });
}

std::size_t QuillDmaEngine::sensorFramesPending() const {
    std::lock_guard lock(mutex_);
    return sensorFrames_.size() + (inFlight_ ? 1 : 0);
}

void QuillDmaEngine::raiseStatus(std::uint32_t bits) {
    {
        std::lock_guard lock(mutex_);
        // The bits are set before the message goes out, so a handler that reads the status at once
        // finds them. raise_ is called without the mutex, because such a read has to take it.
        interruptStatus_ |= bits & 0xF;
    }
    raise_(InterruptSource::Dma);
}

void QuillDmaEngine::raise(InterruptSource source) {
    {
        std::lock_guard lock(mutex_);
        interruptStatus_ |= 1u << static_cast<unsigned>(source);
    }
    raise_(source);
}

std::uint32_t QuillDmaEngine::control() const {
    std::lock_guard lock(mutex_);
    return control_;
}

bool QuillDmaEngine::frameInFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_;
}

DmaEngineDump QuillDmaEngine::dump() const {
    std::lock_guard lock(mutex_);
    DmaEngineDump d = stats_;
    d.control = control_;
    d.maxReadRequest = maxReadRequest_;
    d.ringBase = std::uint64_t{ringBaseHigh_} << 32 | ringBaseLow_;
    d.engineIndex = engineIndex_;
    d.completionIndex = completionIndex_;
    d.doorbellCredit = credit_;
    d.lastFrames.assign(frames_.begin(), frames_.end());
    return d;
}

// Lost frames count like written ones, while a frame stopped by a bad ring entry counts as
// neither. The totals run from construction and are not cleared by a reset.
bool QuillDmaEngine::waitForFrames(std::uint64_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout,
                             [&] { return stats_.framesWritten + stats_.framesDropped >= count; });
}

bool QuillDmaEngine::frameDue(std::chrono::steady_clock::time_point now) const {
    switch (pacing_) {
        case Pacing::FreeRun:
            return true;
        case Pacing::Rate:
            return now >= nextDue_;
        case Pacing::Manual:
            return manualBudget_ > 0;
    }
    return false;
}

void QuillDmaEngine::run() {
    std::unique_lock lock(mutex_);
    while (!shutdown_) {
        const auto now = std::chrono::steady_clock::now();
        // These values hold only while the lock is kept, which is why every wait below is followed
        // by a continue that reads them again.
        const bool running = control_ & dmareg::kControlRun;
        const std::uint64_t ringBase = std::uint64_t{ringBaseHigh_} << 32 | ringBaseLow_;
        std::optional<QueuedSensorFrame> sensor;
        if (!sensorFrames_.empty()) {
            sensor = std::move(sensorFrames_.front());
            sensorFrames_.pop_front();
            // The sensor does not wait for the host: a frame without a ring entry is gone, as is one the
            // test has the camera lose.
            const std::uint64_t id = sensor->trailer.frameId;
            const bool lost = dropIds_.count(id) || (dropEvery_ && id % dropEvery_ == 0);
            if (lost || !running || credit_ == 0) {
                ++stats_.framesDropped;
                changed_.notify_all();
                sensorRoom_.notify_all();
                continue;
            }
        } else {
            const bool sensorFrames = sensorOwned_ || sensorPaced_;
            if (sensorFrames || !frameDue(now)) {
                // Only rate pacing has a deadline to wake for; in the other cases the worker
                // sleeps until a setter, a register write or a new sensor frame notifies it.
                if (!sensorFrames && pacing_ == Pacing::Rate) {
                    changed_.wait_until(lock, nextDue_);
                } else {
                    changed_.wait(lock);
                }
                continue;
            }
            // The id is only looked at here and used up further down, so a frame that has to wait
            // for a credit keeps its number and leaves no gap.
            const std::uint64_t frameId = nextFrameId_;
            const bool lost = dropIds_.count(frameId) || (dropEvery_ && frameId % dropEvery_ == 0);
            // A stopped engine makes no frames; a free-running or triggered one waits for a ring entry, while
            // a paced camera does not wait for the host: its frame is gone.
            if (pacing_ != Pacing::Rate && (!running || (!lost && credit_ == 0))) {
                changed_.wait(lock);
                continue;
            }
            ++nextFrameId_;
            // Adding to the old due time instead of to now keeps delays from building up: with a
            // 10 ms period, a frame made 3 ms late is still followed by one 10 ms after the
            // planned time.
            if (pacing_ == Pacing::Rate)
                nextDue_ += period_;
            if (pacing_ == Pacing::Manual)
                --manualBudget_;
            if (lost || !running || credit_ == 0) {
                ++stats_.framesDropped;
                changed_.notify_all();
                continue;
            }
        }
        // Gathers what the write needs while the lock is held, since setters may change these
        // members once it is released. Entry 3 of a ring at 0x1000 lies at 0x1000 + 48 = 0x1030.
        // The trailer pointer refers to the local sensor frame, which outlives the call.
        Job job = sensor ? Job{ringBase + std::uint64_t{kRingEntrySize} * engineIndex_,
                               sensor->trailer.frameId,
                               corruptIds_.count(sensor->trailer.frameId) > 0,
                               false,
                               0,
                               chunkFlag_,
                               sensor->frame,
                               sensor->trailer.timestamp,
                               &sensor->trailer}
                         : Job{ringBase + std::uint64_t{kRingEntrySize} * engineIndex_,
                               nextFrameId_ - 1,
                               corruptIds_.count(nextFrameId_ - 1) > 0,
                               trailerOnly_,
                               trailerWidth_,
                               chunkFlag_,
                               frame_,
                               timestampSource_ ? timestampSource_() : nowNanoseconds(),
                               nullptr};
        FrameRecord record;
        record.ringIndex = engineIndex_;
        // Must be set before the unlock; otherwise a stop could find nothing in flight and return
        // while this frame is still about to be written.
        inFlight_ = true;
        lock.unlock();
        std::uint64_t faults = 0;
        const bool written = writeFrame(job, record, faults);
        lock.lock();
        inFlight_ = false;
        if (sensor) {
            // The next sensor frame reuses the image: no allocation and no clearing per frame.
            job.frame.reset();
            std::shared_ptr<const FrameData> used = std::move(sensor->frame);
            // A count of 1 means that no one else can still read the image, so it may be
            // overwritten; the job's reference had to go first for that. The list is bounded, and
            // images beyond it are freed.
            if (used.use_count() == 1 && spareFrames_.size() < kSpareFrames)
                spareFrames_.push_back(std::const_pointer_cast<FrameData>(std::move(used)));
        }
        stats_.dmaFaults += faults;
        if (!written) {
            // A bad ring entry halts the engine, as the FPGA does; the host must reset it.
            ++stats_.invalidEntries;
            // Credit and ring index stay as they were and no interrupt is raised. With the run bit
            // clear, later sensor frames are dropped.
            control_ &= ~dmareg::kControlRun;
            changed_.notify_all();
            sensorRoom_.notify_all();
            continue;
        }
        // Cannot wrap below zero: a credit was checked before the write, and a reset, which zeroes
        // them, waits until no frame is in flight.
        --credit_;
        engineIndex_ = (engineIndex_ + 1) % kRingEntries;
        // The completion index names the entry after the last finished one: 1 once entry 0 is
        // done, and 0 again after the last entry of the ring.
        completionIndex_ = engineIndex_;
        interruptStatus_ |= 1u << static_cast<unsigned>(InterruptSource::Dma);
        ++stats_.framesWritten;
        if (record.cut)
            ++stats_.framesCut;
        frames_.push_back(std::move(record));
        if (frames_.size() > kFramesKept)
            frames_.pop_front();
        changed_.notify_all();
        lock.unlock();
        sensorRoom_.notify_all();
        // Called without the lock and after the status bit and completion index are in place, so a
        // handler can read both registers right away.
        raise_(InterruptSource::Dma);
        lock.lock();
    }
}

// Runs on the worker thread without the mutex, so it relies on the job alone for settings. The
// ring entry and descriptor lists are read and checked before the first write, so a false return
// means host memory was not touched. Failed bus writes only add to the faults; the frame still
// counts as written.
bool QuillDmaEngine::writeFrame(const Job& job, FrameRecord& record, std::uint64_t& faults) {
    DmaBus& bus = dmaBus();
    const std::uint64_t faultsBefore = bus.faults();
    std::uint8_t entry[kRingEntrySize];
    if (!bus.read(job.ringEntryAddress, entry, sizeof entry)) {
        faults = bus.faults() - faultsBefore;
        return false;
    }
    record.frameId = job.frameId;
    record.ringWord0 = le32(entry);
    if (!(record.ringWord0 & kEntryValid) || (record.ringWord0 & 1))
        return false;
    // The count sits in bits 1 to 30, and the mask removes the valid flag that the shift moved to
    // bit 30. A word of 0x80000006 gives n = 3: two image chunks and the trailer page.
    const std::uint32_t n = (record.ringWord0 >> 1) & kEntryChunkMask;
    if (n == 0)
        return false;
    record.firstGroup = std::uint64_t{le32(entry + 4)} << 32 | le32(entry + 8);

    // Descriptor list: entry 0 = last chunk (the trailer page), entries 1.. = image chunks, a zero after
    // them; entry 16383 of the first group links (high word first) to the second group.
    // The lists are read into buffers kept from frame to frame: only this thread writes frames.
    const std::uint32_t firstCount = std::min<std::uint32_t>(n + 1, kEntriesPerFirstGroup + 1);
    std::vector<std::uint8_t>& first = firstList_;
    first.resize(std::size_t{firstCount} * 8);
    if (!bus.read(record.firstGroup, first.data(), first.size())) {
        faults = bus.faults() - faultsBefore;
        return false;
    }
    std::vector<std::uint8_t>& second = secondList_;
    second.clear();
    // At n = 16383 the terminator would fall on the link's place, so the second group already
    // exists then and holds just the terminator. With n = 16385 it holds two image chunks and the
    // terminator.
    if (n >= kEntriesPerFirstGroup) {
        const std::uint8_t* link = first.data() + std::size_t{kEntriesPerFirstGroup} * 8;
        record.secondGroup = std::uint64_t{le32(link)} << 32 | le32(link + 4);
        second.resize(std::size_t{n - kEntriesPerFirstGroup + 1} * 8);
        if (!bus.read(record.secondGroup, second.data(), second.size())) {
            faults = bus.faults() - faultsBefore;
            return false;
        }
    }
    // List positions 1 .. n: the image chunks, then the terminator; past entry 16382 in the second group.
    record.trailerChunk = le64(first.data());
    // With n = 1 there is a trailer page but no image chunk; the room below is then zero and only
    // the trailer is written.
    record.chunks.resize(n - 1);
    const std::uint32_t inFirst = std::min<std::uint32_t>(n, kEntriesPerFirstGroup);
    for (std::uint32_t k = 1; k < inFirst; ++k)
        record.chunks[k - 1] = le64(first.data() + std::size_t{k} * 8);
    for (std::uint32_t k = inFirst; k < n; ++k)
        record.chunks[k - 1] = le64(second.data() + std::size_t{k - kEntriesPerFirstGroup} * 8);
    record.terminator = n < kEntriesPerFirstGroup ? le64(first.data() + std::size_t{n} * 8)
                                                  : le64(second.data() + std::size_t{n - kEntriesPerFirstGroup} * 8);

    const FrameData& frame = *job.frame;
    // For a sensor frame larger than the part really made, the payload size counts, so the cut
    // flag and the trailer's byte count refer to the full frame.
    const std::uint64_t imageBytes = std::max<std::uint64_t>(frame.image.size(), frame.payloadBytes);
    const std::uint64_t room = std::uint64_t{n - 1} * kChunkSize;
    record.cut = imageBytes > room;
    const std::uint64_t toWrite = job.trailerOnly ? 0 : std::min(imageBytes, room);
    const auto made = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(toWrite, frame.image.size()));

    // The frame's own copy of the pattern, with the frame id and the row in the first 12 bytes of every row,
    // so that a dropped, repeated or torn frame shows. A sensor frame's image is written as it stands.
    // A sensor frame made only in part (a huge one) is padded with zeros in a copy.
    const bool direct = job.sensorTrailer && frame.image.size() >= toWrite;
    std::vector<std::uint8_t> image;
    if (toWrite > 0 && !direct) {
        image.assign(frame.image.begin(), frame.image.begin() + made);
        image.resize(toWrite);
    }
    if (toWrite > 0 && !job.sensorTrailer) {
        // At least 1, so that the loop moves on even for a width or pixel size of zero. A width of
        // 1920 at 12 bits gives 2880 bytes per row.
        const std::uint64_t rowBytes = std::max<std::uint64_t>(
            1, std::uint64_t{frame.format.width} * ((frame.format.pixelFormat >> 16) & 0xFF) / 8);
        std::uint32_t row = 0;
        for (std::uint64_t at = 0; at < toWrite; at += rowBytes, ++row) {
            std::uint8_t stamp[12];
            for (unsigned b = 0; b < 8; ++b)
                stamp[b] = static_cast<std::uint8_t>(job.frameId >> (8 * b));
            for (unsigned b = 0; b < 4; ++b)
                stamp[8 + b] = static_cast<std::uint8_t>(row >> (8 * b));
            // The last row may have fewer than 12 bytes left, so the stamp is shortened to stay
            // inside the image.
            std::memcpy(image.data() + at, stamp,
                        static_cast<std::size_t>(std::min<std::uint64_t>(12, toWrite - at)));
        }
    }

    // Image chunks, merged into one bus write where they are contiguous.
    const std::uint8_t* source = direct ? frame.image.data() : image.data();
    std::uint64_t done = 0;
    std::size_t k = 0;
    while (done < toWrite) {
        // The index stays in range: toWrite is at most the room of all chunks, and each chunk but
        // the last one used takes a full kChunkSize, so a chunk is left while bytes remain.
        const std::uint64_t runStart = record.chunks[k];
        std::uint64_t runBytes = 0;
        while (k < record.chunks.size() && done + runBytes < toWrite &&
               record.chunks[k] == runStart + runBytes) {
            runBytes += std::min<std::uint64_t>(kChunkSize, toWrite - done - runBytes);
            ++k;
        }
        if (runBytes == 0) {  // a zero or repeated chunk address: write just that chunk
            runBytes = std::min<std::uint64_t>(kChunkSize, toWrite - done);
            ++k;
        }
        bus.write(runStart, source + done, runBytes);
        done += runBytes;
    }
    record.bytesWritten = toWrite;

    // The trailer goes out after the image, and run() signals completion only after both, so a
    // host that waits for the completion finds the whole frame. A sensor frame starts from the
    // sensor's own fields, and a pattern frame from the defaults.
    StreamTrailerFields fields = job.sensorTrailer ? *job.sensorTrailer : StreamTrailerFields{};
    if (job.sensorTrailer) {
        fields.exposureEndTimestamp = fields.timestamp + kExposureTicks;
        fields.counters[0] = static_cast<std::uint32_t>(job.frameId);
        fields.pixelFormat = frame.format.pixelFormat;
        fields.imageByteCount = static_cast<std::uint32_t>(imageBytes);
        if (job.corruptTrailer)
            fields.width = 0;
        if (job.chunkFlag)
            fields.flags |= trailer::kFlagChunkDataFollows;
        std::uint8_t page[trailer::kPageSize];
        writeStreamTrailer(fields, page);
        bus.write(record.trailerChunk, page, sizeof page);
        record.trailer = fields;
        faults = bus.faults() - faultsBefore;
        return true;
    }
    fields.timestamp = job.timestamp;
    fields.exposureEndTimestamp = fields.timestamp + kExposureTicks;
    fields.frameId = job.frameId;
    fields.counters[0] = static_cast<std::uint32_t>(job.frameId);
    fields.offsetX = frame.format.offsetX;
    fields.offsetY = frame.format.offsetY;
    // A corrupt trailer wins over the width override, which in turn wins over the real width; an
    // override of 0 means none.
    fields.width = job.corruptTrailer ? 0 : job.trailerWidth != 0 ? job.trailerWidth : frame.format.width;
    if (job.chunkFlag)
        fields.flags |= trailer::kFlagChunkDataFollows;
    fields.pixelFormat = frame.format.pixelFormat;
    fields.imageByteCount = static_cast<std::uint32_t>(imageBytes);  // the whole frame, also when it was cut
    std::uint8_t page[trailer::kPageSize];
    writeStreamTrailer(fields, page);
    bus.write(record.trailerChunk, page, sizeof page);
    record.trailer = fields;
    faults = bus.faults() - faultsBefore;
    return true;
}

}  // namespace kz::sim
