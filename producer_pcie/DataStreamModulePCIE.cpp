#include "producer_pcie/DataStreamModulePCIE.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DeviceModulePCIE.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

constexpr uint32_t waitLengthMark = 0x0BADCAFE;
constexpr unsigned queueThreadWaitMs = 300;
constexpr unsigned listenWaitMs = 100;

// Runs one round of a stream thread; what it raises is logged, and the thread goes on with its next round.
// Returns whether the round ran to its end.
template <class Round>
bool threadRound(LogMsgWriter* log, const char* function, Round&& round) {
    try {
        round();
        return true;
    } catch (const Ekz& e) {
        if (log != nullptr)
            log->logError("%s(%d): %s(%d).\n", function, __LINE__, e.getErrorString().c_str(),
                          e.getErrorCode());
    } catch (const std::exception& e) {
        if (log != nullptr)
            log->logError("%s(%d): %s.\n", function, __LINE__, e.what());
    } catch (...) {
        if (log != nullptr)
            log->logError("%s(%d): unknown exception.\n", function, __LINE__);
    }
    return false;
}

}  // namespace

StreamThreadHooks& streamThreadHooks() {
    static StreamThreadHooks hooks;
    return hooks;
}

DataStreamModulePCIE::DataStreamModulePCIE(uint16_t streamIndex, DeviceModulePCIE& device)
    : DataStreamModule(&device, streamIndex, device.logWriter()), device_(device) {
    Configure(10, 1, 0);
    EnsureDriverOpen();
    queueThread_.setName("kzStreamQueue");
    queueThread_.setPriority(6);
    queueThread_.begin(&DataStreamModulePCIE::queueThread, engineStackSize, this);
}

DataStreamModulePCIE::~DataStreamModulePCIE() {
    if (queueThread_.isRunning()) {
        queueThread_.clearRunningFlag();
        queuedBuffers_.close();
        queueThread_.end(waitInfinite);
    }
    driver_.Close();
}

// A stopped stream can still hold buffers in the driver (queued after the stop), and the listen thread may
// wait on one of them: only their release ends that wait, so they are released before the thread is ended.
void DataStreamModulePCIE::Terminate() {
    if (!running()) {
        CLockGuard serial(queueSerial_);
        CLockGuard guard(kernelLock_);
        FlushKernelBufferQueue(0);
    }
    DataStreamModule::Terminate();
}

void DataStreamModulePCIE::Read(uint64_t address, void* pBuffer, size_t* piSize) {
    const uint64_t payload = readOnlyWindowBase + (streamreg::payloadSize - streamreg::readWriteSize);
    if (*piSize > 0 && address <= payload + 3 && address + *piSize - 1 >= payload) {
        const uint32_t size = device_.GetPayloadSize();
        CLockGuard guard(announceLock());
        registers().setU32(streamreg::payloadSize, size);
    }
    DataStreamModule::Read(address, pBuffer, piSize);
}

GenTLBuffer* DataStreamModulePCIE::CreateBuffer(void* memory, uint64_t size, void* userPointer) {
    return new GenTLBufferPCIE(memory, size, userPointer, device_.GetTimestampFrequency(), log(),
                               device_.GetBufferAlignment());
}

uint64_t DataStreamModulePCIE::GetBufferAlignment() {
    return device_.GetBufferAlignment();
}

uint64_t DataStreamModulePCIE::GetNumQueuedBuffers() {
    return queuedBuffers_.count() + kernelPoolBuffersUsed_.load();
}

bool DataStreamModulePCIE::CanQueueInKernel() {
    return !flushInProgress_.load() && kernelPoolBuffersUsed_.load() < kernelPoolBuffersMax_.load();
}

uint64_t DataStreamModulePCIE::kernelPoolMaxFor(uint32_t rawImageSize, uint64_t current) {
    if (rawImageSize == 0)
        return current;
    return std::min<uint64_t>((0xFFFC0000u / rawImageSize) / 2, kernelPoolLimit);
}

void DataStreamModulePCIE::QueueBufferToEngine(GenTLBuffer* buffer) {
    queuedBuffers_.push(AcquisitionEngineCommand{queuedBufferCommand, nullptr,
                                                 static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer))});
    if (!running()) {
        kernelPoolBuffersMax_.store(
            kernelPoolMaxFor(device_.GetRawImageSize(), kernelPoolBuffersMax_.load()));
        FillKernelQueue();
    }
}

void DataStreamModulePCIE::pushBack(GenTLBuffer* buffer, uint32_t flags) {
    buffer->setReceivedPackets(0);
    buffer->SetSizeFilled(0);
    PushToResultQueue(buffer, flags);
}

void DataStreamModulePCIE::FillKernelQueue() {
    for (;;) {
        GenTLBufferPCIE* buffer = nullptr;
        uint32_t refusal = 0;
        {
            // The consumer's thread before the start and the queue thread may both fill: one at a time, so
            // that the records stay in ring order and the pool limit holds, and never during a flush, which
            // would miss a buffer on its way into the driver. Pushes happen outside it.
            CLockGuard serial(queueSerial_);
            if (!CanQueueInKernel())
                return;
            AcquisitionEngineCommand command;
            if (queuedBuffers_.pop(0, &command) != CQueue<AcquisitionEngineCommand>::popItem)
                return;
            buffer = reinterpret_cast<GenTLBufferPCIE*>(static_cast<uintptr_t>(command.parameter));
            refusal = QueueRawBufferInKernel(buffer);
        }
        if (refusal == 0) {
            PostPipeCommand(pipeTakeBuffer);
        } else if (buffer->queueCount() > 0) {
            pushBack(buffer, refusal);
        }
    }
}

// A buffer that cannot hold the transfer never reaches the driver: the camera would write past it.
// Called with queueSerial_ held, which keeps flushes out; the driver's work on the buffer runs outside
// kernelLock_, so that a take never waits for it.
uint32_t DataStreamModulePCIE::QueueRawBufferInKernel(GenTLBufferPCIE* buffer) {
    buffer->setPayloadType(PAYLOAD_TYPE_IMAGE);
    const uint32_t rawImageSize = device_.GetRawImageSize();
    int32_t result = invalidParameterResult;
    uint32_t refusal = pcieflags::refused;
    if (rawImageSize != 0 && buffer->size() < rawImageSize) {
        refusal = pcieflags::tooSmall;
    } else if (rawImageSize != 0) {
        quill::KernelBufferRecord record{};
        record.userAddress = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer->base()));
        record.length = rawImageSize;
        uint32_t queueFlags = buffer->queueFlags();
        std::memcpy(&record.timeoutMs, &queueFlags, sizeof queueFlags);
        result = driver_.IOCtl(quill::IOCTL_FPGAUIO_QUEUE_BUFFER, &record, sizeof record);
        if (result == 0) {
            CLockGuard guard(kernelLock_);
            // Counted under the lock with the mark: a flush that sees the buffer in the driver also counts
            // it.
            kernelPoolBuffersUsed_.fetch_add(1);
            buffer->inKernel = true;
            buffer->queuedRawSize = rawImageSize;
            kernelBufferRecords_.push(record);
            buffer->SetStateBits(true, bufstate::acquiring);
            return 0;
        }
    }
    if (log() != nullptr) {
        log()->logError("%s(%d): Queuing buffer %p failed - %d\n",
                        "kz::DataStreamModulePCIE::QueueRawBufferInKernel", 461,
                        static_cast<void*>(buffer->base()), static_cast<int>(result));
    }
    return refusal;
}

void DataStreamModulePCIE::PostPipeCommand(uint8_t command) {
    pipe_.push(command);
}

void DataStreamModulePCIE::releasePoolEntry() {
    uint64_t used = kernelPoolBuffersUsed_.load();
    while (used > 0 && !kernelPoolBuffersUsed_.compare_exchange_weak(used, used - 1)) {
    }
    poolSpace_.set();
}

unsigned DataStreamModulePCIE::queueThread(void* argument) {
    auto& stream = *static_cast<DataStreamModulePCIE*>(argument);
    while (stream.queueThread_.isRunning()) {
        if (!threadRound(stream.log(), "kz::DataStreamModulePCIE::queueThread",
                         [&] { stream.QueueRound(); })) {
            // Not round after round at full speed while the failure lasts.
            stream.poolSpace_.wait(queueThreadWaitMs);
        }
    }
    return 0;
}

void DataStreamModulePCIE::QueueRound() {
    if (streamThreadHooks().queueRound)
        streamThreadHooks().queueRound();
    // A refusing pop waits for the first queued buffer and leaves it for FillKernelQueue.
    const auto refuse = [](const AcquisitionEngineCommand&) { return false; };
    const int r = queuedBuffers_.popIf(queueThreadWaitMs, nullptr, refuse);
    if (r != CQueue<AcquisitionEngineCommand>::popRefused)
        return;
    if (running() && CanQueueInKernel()) {
        FillKernelQueue();
    } else {
        // Buffers wait for room in the driver, the end of a flush or the start.
        poolSpace_.wait(queueThreadWaitMs);
    }
}

unsigned DataStreamModulePCIE::Listen() {
    while (engineThread().isRunning()) {
        // The device's start event or the stream's start, in either order.
        if (!running()) {
            device_.streamStartEvent().wait(listenWaitMs);
            continue;
        }
        lastFrameID_ = 0;
        while (running() && engineThread().isRunning()) {
            if (!threadRound(log(), "kz::DataStreamModulePCIE::Listen", [&] { ListenRound(); })) {
                threadRound(log(), "kz::DataStreamModulePCIE::Listen", [&] { returnTaken(); });
                engineHolds_.store(nullptr);
            }
        }
    }
    return 0;
}

void DataStreamModulePCIE::setTaken(GenTLBufferPCIE* buffer) {
    {
        std::lock_guard<std::mutex> guard(takeLock_);
        taken_ = buffer;
    }
    if (buffer == nullptr)
        takeOver_.notify_all();
}

void DataStreamModulePCIE::returnTaken() {
    GenTLBufferPCIE* buffer = nullptr;
    {
        std::lock_guard<std::mutex> guard(takeLock_);
        buffer = taken_;
    }
    if (buffer == nullptr)
        return;
    // Pushed before the take ends, so that a stop waiting for it finds the buffer in the output queue.
    try {
        pushBack(buffer, pcieflags::refused);
    } catch (...) {
        releasePoolEntry();
        setTaken(nullptr);
        throw;
    }
    releasePoolEntry();
    setTaken(nullptr);
}

void DataStreamModulePCIE::waitForTakeOver() {
    std::unique_lock<std::mutex> guard(takeLock_);
    takeOver_.wait(guard, [&] { return taken_ == nullptr; });
}

void DataStreamModulePCIE::ListenRound() {
    if (streamThreadHooks().listenRound)
        streamThreadHooks().listenRound();
    uint8_t command = 0;
    if (pipe_.pop(listenWaitMs, &command) != CQueue<uint8_t>::popItem)
        return;
    if (command != pipeTakeBuffer) {
        if (log() != nullptr) {
            log()->logError("%s(%d): Received unhandled pipe command: %d.\n",
                            "kz::DataStreamModulePCIE::Listen", 307, static_cast<int>(command));
        }
        return;
    }
    uint32_t flags = pcieflags::completed;
    GenTLBufferPCIE* buffer = DeQueueRawBufferFromKernel(flags);
    if (buffer == nullptr) {
        engineHolds_.store(nullptr);
        return;
    }
    if (streamThreadHooks().listenTaken)
        streamThreadHooks().listenTaken();
    // The buffer's own state carries IMAGE_PRESENT, which a trailer that made no sense joins: only a buffer
    // whose information was read holds an image, else it would go out complete, empty and with the last
    // frame's geometry.
    if ((flags & pcieflags::completed) != 0 && (flags & pcieflags::badInfo) == 0) {
        buffer->setReceivedPackets(1);
        buffer->SetImageGeometry(additionalInfo_.offsetX, additionalInfo_.offsetY, additionalInfo_.width,
                                 additionalInfo_.height);
        buffer->setPixelFormat(additionalInfo_.pixelFormat);
        buffer->setPadding(0, 0);
    } else {
        buffer->setReceivedPackets(0);
        buffer->SetSizeFilled(0);
    }
    PushToResultQueue(buffer, flags);
    engineHolds_.store(nullptr);
    releasePoolEntry();
    setTaken(nullptr);
}

GenTLBufferPCIE* DataStreamModulePCIE::DeQueueRawBufferFromKernel(uint32_t& flags) {
    quill::KernelBufferRecord record{};
    uint64_t flushes = 0;
    {
        CLockGuard guard(kernelLock_);
        if (kernelBufferRecords_.pop(0, &record) != CQueue<quill::KernelBufferRecord>::popItem)
            return nullptr;
        flushes = flushes_;
        // Before the look-up: a revoke either took the buffer already or waits until the take is over.
        engineHolds_.store(reinterpret_cast<const void*>(static_cast<uintptr_t>(record.userAddress)));
    }
    auto* buffer = static_cast<GenTLBufferPCIE*>(
        FindBufferByBase(reinterpret_cast<void*>(static_cast<uintptr_t>(record.userAddress))));
    if (buffer == nullptr)
        return nullptr;
    {
        // A buffer a flush took back was pushed by the flush: pushing it here too would double it.
        CLockGuard guard(kernelLock_);
        if (!buffer->inKernel || flushes != flushes_)
            return nullptr;
    }
    // A wait that a release ends completes with 0 and leaves the result fields as they are: they start at
    // 0, so that such a wait is not taken for a transfer.
    quill::KernelBufferRecord wait{};
    wait.userAddress = record.userAddress;
    wait.length = waitLengthMark;
    wait.timeoutMs = 0;
    const int32_t result = driver_.IOCtl(quill::IOCTL_FPGAUIO_WAIT_BUFFER, &wait, sizeof wait);
    {
        CLockGuard guard(kernelLock_);
        // A flush during the wait pushed the buffer, which may be queued in the driver again by now: the
        // wait's end belongs to the flushed transfer, and the new one is taken through its own record.
        if (!buffer->inKernel || flushes != flushes_) {
            flags = pcieflags::flushed;
            return nullptr;
        }
        // Out of the driver and not yet pushed: no flush sees it any more, so a stop waits until it is.
        buffer->inKernel = false;
        setTaken(buffer);
    }
    // Nothing but this thread reaches the buffer now: the trailer is read outside the lock.
    if (result == 0) {
        if (wait.resultLength < pageSize) {
            flags = pcieflags::waitFailed;
            return buffer;
        }
        if (ExtractAdditionalInfo(buffer, buffer->queuedRawSize) == 0)
            flags = pcieflags::badInfo;
        flags |= buffer->stateBits();
        return buffer;
    }
    if (log() != nullptr) {
        log()->logError("%s(%d): DeQueueing buffer %p failed, result=%d.\n",
                        "kz::DataStreamModulePCIE::DeQueueRawBufferFromKernel", 711,
                        static_cast<void*>(buffer->base()), static_cast<int>(result));
    }
    flags = result == -138                     ? pcieflags::timedOut
            : result == invalidParameterResult ? pcieflags::badInfo
                                               : pcieflags::waitFailed;
    return buffer;
}

// Reads the trailer page at the transfer's last page and writes the chunk area behind the image; stays
// inside the buffer whatever the trailer says. 0 when the trailer makes no sense.
uint64_t DataStreamModulePCIE::ExtractAdditionalInfo(GenTLBufferPCIE* buffer, uint32_t rawImageSize) {
    const auto badTrailer = [&] {
        if (log() != nullptr) {
            log()->logError("%s(%d): Error in chunk data format.\n",
                            "kz::DataStreamModulePCIE::ExtractAdditionalInfo", 602);
        }
        return uint64_t{0};
    };
    const uint64_t t = rawImageSize;
    if (t < pageSize)
        return badTrailer();
    const uint64_t trailerOffset = (t - 1) & ~uint64_t{pageSize - 1};
    if (trailerOffset + pageSize > buffer->size())
        return badTrailer();
    std::vector<uint8_t> page(buffer->base() + trailerOffset, buffer->base() + trailerOffset + pageSize);
    uint8_t chunk[fwrec::infochunk::size] = {};
    fwrec::BufferInfoRecord info{};
    const int32_t chunkLength = device_.ConstructInfoChunkOfBuffer(chunk, page.data(), &info);
    if (chunkLength <= 0 || chunkLength > static_cast<int32_t>(sizeof chunk))
        return badTrailer();
    additionalInfo_ = info;
    buffer->setFrameID(info.frameId);
    buffer->setTimestamp(info.timestamp);
    if (info.frameId != 0 && lastFrameID_ != 0 && info.frameId - 1 > lastFrameID_)
        addLostFrames(info.frameId - lastFrameID_ - 1);
    lastFrameID_ = info.frameId;
    const uint64_t s = info.totalSize;
    const uint64_t rounded = (t + pageSize - 1) & ~uint64_t{pageSize - 1};
    if (s < pageSize)
        return badTrailer();
    uint64_t length = 0;
    uint64_t chunkBytes = 0;
    if (s <= rounded) {
        length = s - pageSize;
        const uint64_t area = 8 + static_cast<uint64_t>(chunkLength);
        if (length + area > buffer->size())
            return badTrailer();
        DeviceModulePCIE::WriteChunkAreaHeader(buffer->base() + length, static_cast<uint32_t>(length));
        std::memcpy(buffer->base() + length + 8, chunk, static_cast<size_t>(chunkLength));
        if ((info.flags & fwrec::infochunk::chunkFlag) != 0)
            chunkBytes = area;
        buffer->setChunkPayloadSize(chunkBytes != 0 ? length + chunkBytes : 0);
    } else {
        buffer->SetStateBits(true, bufstate::dataLargerThanBuffer);
        length = t - pageSize;
        buffer->setChunkPayloadSize(0);
    }
    buffer->SetSizeFilled(length + chunkBytes);
    buffer->setDataSize(length + chunkBytes);
    return length;
}

void DataStreamModulePCIE::FlushKernelBufferQueue(uint64_t) {
    ++flushes_;
    if (kernelPoolBuffersUsed_.load() == 0)
        return;
    quill::KernelBufferRecord discarded{};
    while (kernelBufferRecords_.pop(0, &discarded) == CQueue<quill::KernelBufferRecord>::popItem) {
    }
    std::vector<GenTLBufferPCIE*> inKernel;
    {
        CLockGuard guard(announceLock());
        for (GenTLBuffer* buffer : announced()) {
            auto* pcie = static_cast<GenTLBufferPCIE*>(buffer);
            if (pcie->inKernel)
                inKernel.push_back(pcie);
        }
    }
    for (GenTLBufferPCIE* buffer : inKernel) {
        uint64_t address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer->base()));
        const int32_t result = driver_.IOCtl(quill::IOCTL_FPGAUIO_CANCEL_BUFFER, &address, sizeof address);
        const bool released = result == 0 || result == -19;
        if (released)
            releasePoolEntry();
        if (buffer->queueCount() == 0)
            continue;
        if (released) {
            buffer->inKernel = false;
            pushBack(buffer, result == -19 ? pcieflags::refused : pcieflags::flushed);
        } else {
            buffer->SetStateBits(true, bufstate::flushed);
        }
    }
    if (kernelPoolBuffersUsed_.load() != 0 && log() != nullptr) {
        log()->logError(
            "%s(%d): We shouldn't have any buffers in the kernel now -something went wrong: "
            "kernelPoolBuffersUsed_=%d\n",
            "kz::DataStreamModulePCIE::FlushKernelBufferQueue", 387,
            static_cast<int>(kernelPoolBuffersUsed_.load()));
    }
}

void DataStreamModulePCIE::FlushOuterBufferQueue() {
    AcquisitionEngineCommand command;
    while (queuedBuffers_.pop(0, &command) == CQueue<AcquisitionEngineCommand>::popItem) {
        auto* buffer = reinterpret_cast<GenTLBuffer*>(static_cast<uintptr_t>(command.parameter));
        if (buffer->queueCount() > 0)
            pushBack(buffer, pcieflags::flushed);
    }
    const uint64_t left = queuedBuffers_.count();
    if (left != 0 && log() != nullptr) {
        log()->logError(
            "%s(%d): We shouldn't have any buffers in the queue now -something went wrong: "
            "queuedBuffers_ count=%d\n",
            "kz::DataStreamModulePCIE::FlushOuterBufferQueue", 413, static_cast<int>(left));
    }
}

bool DataStreamModulePCIE::EnsureDriverOpen() {
    if (driver_.isOpen())
        return true;
    return driver_.Open(device_.deviceNumber(), device_.instanceID()) == 0;
}

void DataStreamModulePCIE::FlushEverything(uint64_t stopFlags) {
    flushInProgress_.store(true);
    uint8_t discarded = 0;
    while (pipe_.pop(0, &discarded) == CQueue<uint8_t>::popItem) {
    }
    {
        CLockGuard serial(queueSerial_);
        CLockGuard guard(kernelLock_);
        FlushKernelBufferQueue(stopFlags);
        FlushOuterBufferQueue();
        if (EnsureDriverOpen()) {
            uint32_t zero = 0;
            driver_.IOCtl(quill::IOCTL_FPGAUIO_RESET_DMA, &zero, sizeof zero);
        }
    }
    // A buffer that a take had out of the driver was beyond the flush's reach: once the stop or flush has
    // returned, it is in the output queue too.
    waitForTakeOver();
    flushInProgress_.store(false);
}

void DataStreamModulePCIE::ProcessEngineCommand(uint32_t) {
    AcquisitionEngineCommand command;
    if (commandQueue().pop(0, &command) != CQueue<AcquisitionEngineCommand>::popItem)
        return;
    // The completion is signalled whatever the command's work throws: its sender waits without limit.
    try {
        switch (command.code) {
            case engineStart:
                setRunning(true);
                poolSpace_.set();
                break;
            case engineStop:
                setRunning(false);
                FlushEverything(command.parameter);
                break;
            case engineFlush: {
                const bool wasRunning = running();
                if (wasRunning)
                    device_.StopMicroSequencer(1000);
                FlushEverything(0);
                if (running())
                    device_.StartMicroSequencer();
                break;
            }
            default:
                break;
        }
    } catch (const Ekz& failure) {
        if (log() != nullptr) {
            log()->logError("%s: %s.\n", "kz::DataStreamModulePCIE::ProcessEngineCommand",
                            failure.getErrorString().c_str());
        }
    }
    if (command.completion != nullptr)
        command.completion->set();
}

void DataStreamModulePCIE::GetInfo(int32_t cmd, void* pBuffer, size_t* piSize) {
    if (cmd == STREAM_INFO_PAYLOAD_SIZE) {
        const uint64_t size = device_.GetPayloadSize();
        if (pBuffer != nullptr) {
            if (*piSize < sizeof size) {
                throw ETLBufferTooSmall(
                    formatString("Buffer too small. Got %zu while %zu where needed", *piSize, sizeof size));
            }
            std::memcpy(pBuffer, &size, sizeof size);
        }
        *piSize = sizeof size;
        return;
    }
    if (cmd == STREAM_INFO_DEFINES_PAYLOADSIZE) {
        if (pBuffer != nullptr) {
            if (*piSize == 0)
                throw ETLBufferTooSmall("Buffer too small. Got 0 while 1 where needed");
            *static_cast<uint8_t*>(pBuffer) = 1;
        }
        *piSize = 1;
        return;
    }
    DataStreamModule::GetInfo(cmd, pBuffer, piSize);
}

}  // namespace kz
