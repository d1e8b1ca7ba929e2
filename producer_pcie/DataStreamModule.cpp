/*
 * Keeps the buffers of one data stream and moves them between the consumer and the acquisition
 * engine. A buffer is announced, queued to the engine, pushed to the output queue with its final
 * state bits and then taken by a waiting consumer or discarded, after which it can be queued again
 * or revoked. Its queue count marks it as busy from queueing until it is taken. announceLock_
 * guards the buffer set and the pending count, eventLock_ the event registration and the handover
 * to consumers; where both are needed, eventLock_ comes first.
 */
#include "producer_pcie/DataStreamModule.h"

#include <chrono>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

DataStreamModule::DataStreamModule(TransportLayerBasePort* device, uint16_t streamIndex, LogMsgWriter* log)
    : TransportLayerLibInternalPort(portTypeDataStream, device, PortKind::dataStream),
      registers_(streamreg::readWriteSize, streamreg::readOnlySize, streamreg::implementedSize),
      log_(log),
      streamIndex_(streamIndex) {
    // These defaults restrict nothing: one buffer is enough, the maximum is the largest 32-bit
    // value, and any address meets an alignment of 1. Configure may later lower the maximum.
    registers_.setU32(streamreg::announceMinimum, 1);
    registers_.setU32(streamreg::announceMaximum, 0xFFFFFFFFu);
    registers_.setU32(streamreg::bufferAlignment, 1);
    registers_.setU32(streamreg::resendTimeoutMin, 1);
    registers_.setU32(streamreg::resendTimeoutMax, 1000);
    // A wait on a closed output queue ends, so that closing never waits for an endless EventGetData.
    outputQueue_.setWakeWhenClosed(true);
}

DataStreamModule::~DataStreamModule() {
    // The summary is written before the announce lock is taken below, because GetPortID takes that
    // lock itself.
    if (log_ != nullptr) {
        log_->logStandardMessage("%s(%d)(%s): Buffers delivered: %lld, blocks lost: %lld.\n",
                                 "kz::DataStreamModule::~DataStreamModule", 87, GetPortID().c_str(),
                                 static_cast<long long>(delivered_.load()),
                                 static_cast<long long>(lost_.load()));
    }
    CLockGuard guard(announceLock_);
    // The set owns its buffers, so whatever the consumer did not revoke is deleted here, queued or
    // not. The engine must have ended by then.
    for (GenTLBuffer* buffer : announced_)
        delete buffer;
    announced_.clear();
}

std::string DataStreamModule::GetPortID() {
    CLockGuard guard(announceLock_);
    return registers_.text(streamreg::streamID, streamreg::streamIDSize);
}

uint8_t* DataStreamModule::GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                                             uint64_t* offset) {
    return registers_.window(address, writable, size, offset);
}

// The value is copied bytewise, so the offset into the register image need not be aligned to eight
// bytes. The offset is not checked.
void DataStreamModule::setU64(size_t offset, uint64_t value) {
    std::memcpy(registers_.bytes() + offset, &value, sizeof value);
}

uint64_t DataStreamModule::u64(size_t offset) {
    uint64_t value = 0;
    std::memcpy(&value, registers_.bytes() + offset, sizeof value);
    return value;
}

// Sets up the registers for a stream type. A zero or negative implementedWord0 or announceMaximum
// means "keep what is there", so the constructor's unlimited maximum survives unless a positive
// one is given.
void DataStreamModule::Configure(uint32_t streamType, int32_t implementedWord0, int32_t announceMaximum) {
    CLockGuard guard(announceLock_);
    registers_.setU32(streamreg::streamType, streamType);
    for (size_t offset : {4, 12, 16, 20, 24, 32, 36, 40})
        registers_.setU32(offset, 0);
    registers_.setU32(streamreg::implementedWord1, 0);
    if (implementedWord0 > 0)
        registers_.setU32(streamreg::implementedWord0, static_cast<uint32_t>(implementedWord0));
    if (announceMaximum > 0)
        registers_.setU32(streamreg::announceMaximum, static_cast<uint32_t>(announceMaximum));
}

unsigned DataStreamModule::EngineThreadProc(void* stream) {
    return static_cast<DataStreamModule*>(stream)->Listen();
}

void DataStreamModule::StartEngineThread(const std::string& streamID) {
    {
        // The ID and technology texts are in place before the thread starts, so the engine finds a
        // complete port ID from its first step. The inner scope releases the lock before the
        // thread begins.
        CLockGuard guard(announceLock_);
        registers_.setText(streamreg::streamID, streamreg::streamIDSize, streamID);
        registers_.setText(streamreg::driverTechnology, streamreg::driverTechnologySize,
                           GetDriverTechnology());
    }
    engineThread_.setName("kzStreamEngine");
    engineThread_.setPriority(GetThreadPriority());
    engineThread_.begin(&DataStreamModule::EngineThreadProc, engineStackSize, this);
}

// Registers are refreshed and copied under the announce lock: the engine changes the counts meanwhile.
void DataStreamModule::Read(uint64_t address, void* pBuffer, size_t* piSize) {
    CLockGuard guard(announceLock_);
    RefreshRegisters(address, *piSize);
    TransportLayerLibInternalPort::Read(address, pBuffer, piSize);
}

// Brings the live values into the register image before Read copies from it; the caller holds the
// announce lock. The delivered and lost counts are cheap and written every time, the others only
// when the requested range overlaps them.
void DataStreamModule::RefreshRegisters(uint64_t address, size_t size) {
    // An empty range touches nothing, and address + size - 1 would wrap for address 0.
    if (size == 0)
        return;
    const uint64_t last = address + size - 1;
    // Translates an offset in the image to its address in the read-only window and tests two
    // inclusive ranges for overlap. For a register at 100 to 103, a read of 4 bytes from 102 ends
    // at 105 and touches it; one from 104 does not.
    const auto touches = [&](size_t imageOffset, size_t width) {
        const uint64_t first = readOnlyWindowBase + (imageOffset - streamreg::readWriteSize);
        return address <= first + width - 1 && last >= first;
    };
    setU64(streamreg::deliveredCount, delivered_.load());
    setU64(streamreg::lostCount, lost_.load());
    if (touches(streamreg::inputCount, 4))
        registers_.setU32(streamreg::inputCount, static_cast<uint32_t>(GetNumQueuedBuffers()));
    if (touches(streamreg::outputCount, 4))
        registers_.setU32(streamreg::outputCount, static_cast<uint32_t>(outputQueue_.count()));
    if (touches(streamreg::startedCount, 8)) {
        uint64_t started = 0;
        for (GenTLBuffer* buffer : announced_)
            started += (buffer->stateBits() & bufstate::acquiring) != 0 ? 1 : 0;
        setU64(streamreg::startedCount, started);
    }
    if (touches(streamreg::isGrabbing, 4))
        registers_.setU32(streamreg::isGrabbing, running_.load() ? 1 : 0);
    if (touches(streamreg::bufferAlignment, 4))
        registers_.setU32(streamreg::bufferAlignment, static_cast<uint32_t>(GetBufferAlignment()));
}

// Checks the memory and the buffer limit, then creates the buffer and adds it to the set. Null
// memory skips the duplicate and alignment checks, as there is no caller address to test.
GenTLBuffer* DataStreamModule::AnnounceBuffer(void* memory, uint64_t size, void* userPointer) {
    {
        CLockGuard guard(announceLock_);
        if (memory != nullptr) {
            for (GenTLBuffer* buffer : announced_) {
                // Only memory supplied by a caller can clash; a buffer that owns its memory is
                // passed over.
                if (buffer->base() == memory && !buffer->ownsMemory()) {
                    throw ETLResourceAlreadyInUse(
                        formatString("Memory location %p has already been announced and is currently "
                                     "attached to buffer %p",
                                     memory, buffer->handle()));
                }
            }
        }
    }
    const uint64_t alignment = GetBufferAlignment();
    if (alignment != 0 && memory != nullptr) {
        // A power of two shares no bit with its predecessor: 64 & 63 is 0, while 48 & 47 is 32 and
        // is refused.
        if ((alignment & (alignment - 1)) != 0)
            throw std::invalid_argument("align: Invalid alignment");
        if (reinterpret_cast<uintptr_t>(memory) % alignment != 0) {
            throw ETLInvalidBuffer(
                formatString("Buffer memory(%p) is not aligned properly. This stream requires "
                             "buffers to be aligned to %d byte boundaries",
                             memory, static_cast<int>(alignment)));
        }
    }
    {
        CLockGuard guard(announceLock_);
        const uint32_t maximum = registers_.u32(streamreg::announceMaximum);
        // The count is taken before the new buffer is added, so a maximum of 4 admits the fourth
        // buffer and refuses the fifth.
        if (announced_.size() >= maximum) {
            throw ETLInvalidParameter(
                formatString("This data stream implementation does not support more than %u buffers being "
                             "announced at a time",
                             maximum));
        }
    }
    BeforeAnnounce();
    GenTLBuffer* buffer = CreateBuffer(memory, size, userPointer);
    CLockGuard guard(announceLock_);
    announced_.insert(buffer);
    // The register mirrors the size of the set and has to be updated wherever the set changes,
    // here and in TryRevokeBuffer.
    registers_.setU32(streamreg::announcedCount, static_cast<uint32_t>(announced_.size()));
    return buffer;
}

GenTLBuffer* DataStreamModule::AnnounceCompositeBuffer(size_t, void**, size_t*, void*) {
    throw ETLNotImplemented("AnnounceCompositeBuffer is currently not implemented");
}

void DataStreamModule::RevokeBuffer(GenTLBuffer* buffer, void** memory, void** userPointer) {
    // A flush may hand a buffer back while the engine still looks at it after its wait in the driver: the
    // buffer goes only once the engine has let go of it.
    while (!TryRevokeBuffer(buffer, memory, userPointer))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Makes one attempt under the announce lock. False means just that the engine still holds the
// memory and the caller should retry; an unknown or queued buffer throws and ends the retries. The
// lock is free between attempts.
bool DataStreamModule::TryRevokeBuffer(GenTLBuffer* buffer, void** memory, void** userPointer) {
    CLockGuard guard(announceLock_);
    if (announced_.count(buffer) == 0)
        throw ETLInvalidBuffer("Invalid buffer(not announced)");
    // The queue count falls only when a consumer takes the buffer or the output queue is
    // discarded, so a buffer awaiting delivery is refused as well.
    if (buffer->queueCount() != 0)
        throw ETLBusy("A queued buffer can't be revoked");
    if (EngineHolds(buffer->base()))
        return false;
    announced_.erase(buffer);
    registers_.setU32(streamreg::announcedCount, static_cast<uint32_t>(announced_.size()));
    // The outputs are filled before the delete, since they are read from the buffer. Memory that
    // the buffer owns is reported as null, so the caller doesn't mistake it for its own.
    if (memory != nullptr)
        *memory = buffer->ownsMemory() ? nullptr : buffer->base();
    if (userPointer != nullptr)
        *userPointer = buffer->userPointer();
    delete buffer;
    return true;
}

size_t DataStreamModule::GetAnnouncedBufferCount() {
    CLockGuard guard(announceLock_);
    return announced_.size();
}

GenTLBuffer* DataStreamModule::GetBufferByIndex(uint32_t index) {
    CLockGuard guard(announceLock_);
    // Tested first because size() - 1 below would wrap around for an empty set.
    if (announced_.empty()) {
        throw ETLInvalidIndex(formatString(
            "Buffer index(%u) is invalid as there are no buffers allowed at the moment!", index));
    }
    if (index > announced_.size() - 1) {
        throw ETLInvalidIndex(formatString("Buffer index(%u) is greater than the maximum allowed(%u)!", index,
                                           static_cast<unsigned>(announced_.size() - 1)));
    }
    // The index is a position in the set at this moment; announcing or revoking a buffer between
    // two calls can shift it.
    return *std::next(announced_.begin(), index);
}

// Matches by comparing handles and does not dereference the one passed in, so a stale handle ends
// in the exception.
GenTLBuffer* DataStreamModule::FindAnnouncedBuffer(const void* handle) {
    CLockGuard guard(announceLock_);
    for (GenTLBuffer* buffer : announced_) {
        if (buffer->handle() == handle)
            return buffer;
    }
    throw ETLInvalidHandle("Invalid buffer handle(not announced)");
}

GenTLBuffer* DataStreamModule::FindBufferByBase(const void* base) {
    CLockGuard guard(announceLock_);
    for (GenTLBuffer* buffer : announced_) {
        if (buffer->base() == base)
            return buffer;
    }
    // Unlike FindAnnouncedBuffer, a miss is an ordinary answer here and callers must expect null.
    return nullptr;
}

// The engine gets the buffer after the announce lock is left: it may push a refused buffer at once,
// which takes the event lock, and that lock comes before the announce lock.
void DataStreamModule::QueueBuffer(GenTLBuffer* buffer) {
    {
        CLockGuard guard(announceLock_);
        if (announced_.count(buffer) == 0)
            throw ETLInvalidBuffer("Invalid buffer(not announced)");
        // One memory twice in the DMA ring would corrupt both frames.
        if (buffer->queueCount() != 0) {
            throw ETLResourceAlreadyInUse(formatString("Buffer %p is queued already", buffer->handle()));
        }
        MarkQueued(buffer);
    }
    QueueBufferToEngine(buffer);
}

// Needs the announce lock held by the caller. The two counts end at different points: pending_
// drops when the engine pushes the buffer, the queue count only when the buffer leaves the output
// queue.
void DataStreamModule::MarkQueued(GenTLBuffer* buffer) {
    ++pending_;
    buffer->IncrementQueueCount();
    buffer->ResetForReuse();
    buffer->SetStateBits(true, bufstate::queued);
}

// Buffers still in the driver or awaiting delivery have a queue count and are skipped.
void DataStreamModule::QueueUnqueuedBuffers() {
    // Buffers are marked and collected under the lock and handed to the engine after it is
    // released, for the same lock order as in QueueBuffer. Marking them first keeps a second
    // caller from queueing them again meanwhile.
    std::vector<GenTLBuffer*> queued;
    {
        CLockGuard guard(announceLock_);
        for (GenTLBuffer* buffer : announced_) {
            if ((buffer->stateBits() & bufstate::queued) != 0 || buffer->queueCount() != 0)
                continue;
            MarkQueued(buffer);
            queued.push_back(buffer);
        }
    }
    for (GenTLBuffer* buffer : queued)
        QueueBufferToEngine(buffer);
}

// Finishes a buffer: works out its final state bits, stores them and puts it in the output queue.
// The state must be complete before the push, because a waiting consumer can take the buffer at
// once.
void DataStreamModule::PushToResultQueue(GenTLBuffer* buffer, uint32_t state) {
    if (buffer == nullptr)
        return;
    uint32_t next = state;
    // A single received packet is enough for new data, so a buffer can be both new and incomplete:
    // 8 packets of 10 set both bits, 0 of 10 only the incomplete one.
    if (buffer->receivedPackets() != 0)
        next |= bufstate::newData;
    const uint32_t bits = buffer->stateBits();
    const bool flushed = (next & bufstate::flushed) != 0;
    // The trailer matters only for buffers that expect no leader. With an expected leader present,
    // a missing trailer is not tested and the packet count below decides.
    if ((buffer->ExpectsLeader() && (bits & bufstate::leaderPresent) == 0) ||
        (!buffer->ExpectsLeader() && buffer->ExpectsTrailer() && (bits & bufstate::trailerPresent) == 0)) {
        next |= bufstate::incomplete;
        // A flushed buffer is expected to be unfinished, so it still gets the incomplete bit but
        // no error in the log.
        if (!flushed && log_ != nullptr) {
            log_->logError(
                "%s(%d)(%d): Got %lld packets of %lld expected for block 0x%llx (leader is %s, trailer is "
                "%s)(lost block count: %lld). %lld packets have been recovered from %lld resend "
                "commands issued.\n",
                "kz::DataStreamModule::PushToResultQueue", 683, streamIndex_,
                static_cast<long long>(buffer->receivedPackets()),
                static_cast<long long>(buffer->expectedPackets()),
                static_cast<unsigned long long>(buffer->frameID()),
                (bits & bufstate::leaderPresent) != 0 ? "there" : "missing",
                (bits & bufstate::trailerPresent) != 0 ? "there" : "missing",
                static_cast<long long>(lost_.load()), static_cast<long long>(buffer->recoveredPackets()),
                static_cast<long long>(buffer->resendsIssued()));
        }
    } else if (buffer->expectedPackets() > buffer->receivedPackets()) {
        next |= bufstate::incomplete;
        if (!flushed && log_ != nullptr) {
            log_->logError(
                "%s(%d)(%d): Got %lld packets of %lld expected for block 0x%llx (lost block count: "
                "%lld). %lld packets have been recovered from %lld resend commands issued.\n",
                "kz::DataStreamModule::PushToResultQueue", 691, streamIndex_,
                static_cast<long long>(buffer->receivedPackets()),
                static_cast<long long>(buffer->expectedPackets()),
                static_cast<unsigned long long>(buffer->frameID()), static_cast<long long>(lost_.load()),
                static_cast<long long>(buffer->recoveredPackets()),
                static_cast<long long>(buffer->resendsIssued()));
        }
    }
    // Bits within replacedByPush are cleared and take their new value from next; the others carry
    // over from the buffer's earlier state.
    buffer->setStateBits((bits & ~bufstate::replacedByPush) | next);
    buffer->setPixelEndianness(pixelEndianness_);
    bool reached = false;
    // Held until the end, so that a consumer who pops the buffer right after the push waits in
    // WaitForDeliveredBuffer until the push has also been counted in fired_.
    CLockGuard events(eventLock_);
    {
        CLockGuard guard(announceLock_);
        // The test keeps the count from wrapping below zero.
        if (pending_ > 0)
            --pending_;
        // Zero means no limit and no counting. With a limit of 3 the third push reports it; the
        // comparison is for equality, so a fourth push does not report it again.
        if (numberToAcquire_ != 0) {
            ++pushedSinceStart_;
            reached = pushedSinceStart_ == numberToAcquire_;
        }
        // Runs with both locks held and before the last buffer is in the output queue, so an
        // override must not wait for a consumer or for a thread that needs either lock.
        if (reached)
            OnNumToZeverivReached();
        outputQueue_.push(buffer);  // dropped once the queue is closed
    }
    ++fired_;
}

// Waits for a buffer and turns the queue's result into a delivery code. Woken and abandoned waits
// both count as aborted; a result that is neither these nor a timeout is passed through. In every
// case but a taken buffer, *buffer becomes null.
int DataStreamModule::WaitForDeliveredBuffer(uint32_t timeoutMs, GenTLBuffer** buffer,
                                             bool countAsDelivered) {
    if (beforeDeliveryWait_)
        beforeDeliveryWait_();
    GenTLBuffer* taken = nullptr;
    // The wait runs without the event lock; holding it would keep PushToResultQueue from ever
    // delivering the buffer waited for.
    const int r = outputQueue_.pop(timeoutMs, &taken);
    if (r == CQueue<GenTLBuffer*>::popItem) {
        CLockGuard events(eventLock_);
        // From here on the buffer is the consumer's: with its queue count lowered it can be queued
        // again or revoked.
        taken->DecrementQueueCount();
        if (countAsDelivered)
            delivered_.fetch_add(1);
        *buffer = taken;
        return deliveryTaken;
    }
    *buffer = nullptr;
    if (r == CQueue<GenTLBuffer*>::popWoken || r == CSyncObj::waitAbandoned)
        return deliveryAborted;
    if (r == CSyncObj::waitTimeout)
        return deliveryTimeout;
    return r;
}

// The delivered count stays: it counts what consumers took.
void DataStreamModule::DiscardOutputQueue() {
    for (;;) {
        GenTLBuffer* taken = nullptr;
        // A timeout of 0 takes what is there without waiting; the first result other than an item
        // ends the loop.
        const int r = outputQueue_.pop(0, &taken);
        if (r != CQueue<GenTLBuffer*>::popItem)
            return;
        CLockGuard events(eventLock_);
        taken->DecrementQueueCount();
        taken->ResetForReuse();
    }
}

// Runs a command to its end: the command is queued with the completion event, processed, and the
// call returns only once that event is set. Any processing path that drops a command without
// setting the event would block the caller for good.
void DataStreamModule::SendEngineCommand(uint32_t code, uint64_t parameter) {
    commandQueue_.push(AcquisitionEngineCommand{code, &commandCompletion_, parameter});
    ProcessEngineCommand(code);
    commandCompletion_.wait(waitInfinite);
}

// Takes at most one command and works by the code stored in it, not by the argument. Only start
// and stop change running_ here; any other code, engineFlush included, is just acknowledged.
void DataStreamModule::ProcessEngineCommand(uint32_t) {
    AcquisitionEngineCommand command;
    if (commandQueue_.pop(0, &command) != CQueue<AcquisitionEngineCommand>::popItem)
        return;
    if (command.code == engineStart)
        running_.store(true);
    else if (command.code == engineStop)
        running_.store(false);
    // Set last, so that the sender sees the new running state when its wait ends.
    if (command.completion != nullptr)
        command.completion->set();
}

void DataStreamModule::FlushInputToOutput() {
    SendEngineCommand(engineFlush, 0);
}

void DataStreamModule::FlushAllDiscard() {
    // The flush comes first: buffers the engine hands back land in the output queue and are
    // dropped along with those already there.
    SendEngineCommand(engineFlush, 0);
    DiscardOutputQueue();
}

// Maps the consumer's flush modes to the steps above; an unknown mode is refused by name and
// changes nothing.
void DataStreamModule::FlushQueue(int32_t mode) {
    switch (mode) {
        case ACQ_QUEUE_INPUT_TO_OUTPUT:
            return FlushInputToOutput();
        case ACQ_QUEUE_OUTPUT_DISCARD:
            return DiscardOutputQueue();
        case ACQ_QUEUE_ALL_TO_INPUT:
            // Discarding lowers the queue counts of the buffers awaiting delivery, which
            // QueueUnqueuedBuffers would otherwise skip. Buffers still with the engine keep their
            // count and stay where they are.
            DiscardOutputQueue();
            return QueueUnqueuedBuffers();
        case ACQ_QUEUE_UNQUEUED_TO_INPUT:
            return QueueUnqueuedBuffers();
        case ACQ_QUEUE_ALL_DISCARD:
            return FlushAllDiscard();
        default:
            throw ETLInvalidParameter(acqQueueTypeName(mode));
    }
}

void DataStreamModule::StartAcquisition(uint64_t numberToAcquire) {
    if (running_.load())
        throw ETLResourceAlreadyInUse("The acquisition for this data stream is already running");
    {
        // The counters are set before the engine starts, so its first push already counts against
        // the new limit. The lost count restarts with each acquisition, the delivered count does
        // not.
        CLockGuard guard(announceLock_);
        numberToAcquire_ = numberToAcquire;
        pushedSinceStart_ = 0;
        lost_.store(0);
    }
    SendEngineCommand(engineStart, 0);
}

// Stopping a stream that isn't running is an error, not a no-op. The flags are passed on with the
// command and aren't interpreted here.
void DataStreamModule::StopAcquisition(uint32_t stopFlags) {
    if (!running_.load()) {
        throw ETLResourceAlreadyInUse(
            "The acquisition has already been terminated or it has not been started for this data stream");
    }
    SendEngineCommand(engineStop, stopFlags);
}

// The output queue is closed first: a waiter in EventGetData ends aborted and leaves the stream's guard,
// which the device takes exclusively before it deletes the stream.
void DataStreamModule::Terminate() {
    outputQueue_.close();
    // A repeated call does nothing beyond closing the queue again.
    if (terminated_)
        return;
    terminated_ = true;
    // The engine is stopped first and its thread joined after that, without a time limit. This
    // must be done before destruction, as the destructor deletes the buffers without ending the
    // thread.
    if (running_.load())
        SendEngineCommand(engineStop, 0);
    running_.store(false);
    engineThread_.end(waitInfinite);
}

uint64_t DataStreamModule::CountAcquiringBuffers() {
    CLockGuard guard(announceLock_);
    uint64_t n = 0;
    for (GenTLBuffer* buffer : announced_)
        n += (buffer->stateBits() & bufstate::acquiring) != 0 ? 1 : 0;
    return n;
}

// Allows one registration per stream; a second one throws until the first is removed. GetPortID
// takes the announce lock inside the event lock, which is the permitted order.
void DataStreamModule::RegisterNewBufferEvent() {
    CLockGuard events(eventLock_);
    if (newBufferEventRegistered_) {
        throw ETLResourceAlreadyInUse(formatString(
            "A new buffer event has already been registered for data stream %s", GetPortID().c_str()));
    }
    newBufferEventRegistered_ = true;
}

void DataStreamModule::UnregisterNewBufferEvent() {
    CLockGuard events(eventLock_);
    if (!newBufferEventRegistered_)
        throw ETLInvalidHandle("Trying to remove an unregistered event from the stream");
    newBufferEventRegistered_ = false;
}

bool DataStreamModule::newBufferEventRegistered() {
    CLockGuard events(eventLock_);
    return newBufferEventRegistered_;
}

// Ends waits without a buffer: a woken WaitForDeliveredBuffer returns deliveryAborted. The queue
// stays open, unlike after Terminate.
void DataStreamModule::KillWaiters() {
    outputQueue_.wakeWaiters();
}

// Counts pushes, not deliveries, so buffers that were later discarded are included.
uint64_t DataStreamModule::firedCount() {
    CLockGuard events(eventLock_);
    return fired_;
}

void DataStreamModule::setOutputQueueLegacyKill(bool legacyKill) {
    outputQueueLegacyKill_ = legacyKill;
    outputQueue_.setDiscardStaleWake(legacyKill);
}

uint64_t DataStreamModule::deliveredCount() {
    return delivered_.load();
}

uint64_t DataStreamModule::lostCount() {
    return lost_.load();
}

void DataStreamModule::addLostFrames(uint64_t n) {
    // StartAcquisition clears the count under the same lock, and Read holds it from refresh to
    // copy, so the number doesn't change within either.
    CLockGuard guard(announceLock_);
    lost_.fetch_add(n);
}

uint64_t DataStreamModule::pendingCount() {
    CLockGuard guard(announceLock_);
    return pending_;
}

uint32_t DataStreamModule::GetNumFlows() {
    throw ETLNotImplemented("The number of flows cannot be queried for this data stream");
}

INFO_DATATYPE DataStreamModule::GetFlowInfoType(uint32_t, int32_t cmd) {
    if (cmd == 0)
        return INFO_DATATYPE_SIZET;
    throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in type section",
                                           static_cast<int>(cmd), flowInfoCmdName(cmd)));
}

void DataStreamModule::GetFlowInfo(uint32_t, int32_t, void*, size_t*) {
    // Fails through GetNumFlows, so the caller learns that flows are not implemented, and neither
    // the buffer nor the size is written.
    GetNumFlows();
}

void DataStreamModule::GetGenDCPrefetchDescriptor() {
    throw ETLNotImplemented("The GenDC prefetch descriptor cannot be queried for this data stream");
}

void DataStreamModule::RefuseStreamInfo(int32_t cmd, const char* section) {
    throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in %s section",
                                           static_cast<int>(cmd), streamInfoCmdName(cmd), section));
}

// Names the type of each command's value. It must agree with the copy function that GetInfo uses
// for the same command, since callers size and read their buffer by it: a UINT64 goes with
// CopyOutUInt64, a SIZET with CopyOutSizeT.
INFO_DATATYPE DataStreamModule::GetInfoType(int32_t cmd) {
    switch (cmd) {
        case STREAM_INFO_ID:
        case STREAM_INFO_TLTYPE:
            return INFO_DATATYPE_STRING;
        case STREAM_INFO_NUM_DELIVERED:
        case STREAM_INFO_NUM_UNDERRUN:
        case STREAM_INFO_NUM_STARTED:
        case 1000:
            return INFO_DATATYPE_UINT64;
        case STREAM_INFO_NUM_ANNOUNCED:
        case STREAM_INFO_NUM_QUEUED:
        case STREAM_INFO_NUM_AWAIT_DELIVERY:
        case STREAM_INFO_PAYLOAD_SIZE:
        case STREAM_INFO_NUM_CHUNKS_MAX:
        case STREAM_INFO_BUF_ANNOUNCE_MIN:
        case STREAM_INFO_BUF_ALIGNMENT:
        case 1002:
            return INFO_DATATYPE_SIZET;
        case STREAM_INFO_IS_GRABBING:
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
        // Has a type but no value: GetInfo refuses this command, and SetParam is where it takes
        // effect.
        case 1004:
            return INFO_DATATYPE_BOOL8;
        case STREAM_INFO_FLOW_TABLE:
        case STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR:
            return INFO_DATATYPE_BUFFER;
        default:
            // This call throws, which is why no return follows the switch.
            RefuseStreamInfo(cmd, "type");
    }
}

// Answers a command from live state, not from the register image, except for the port ID and the
// announce maximum. A null pBuffer asks for the size alone, as the copy functions define it.
void DataStreamModule::GetInfo(int32_t cmd, void* pBuffer, size_t* piSize) {
    switch (cmd) {
        case STREAM_INFO_ID:
            return CopyOutString(GetPortID(), pBuffer, piSize);
        case STREAM_INFO_NUM_DELIVERED:
            return CopyOutUInt64(delivered_.load(), pBuffer, piSize);
        case STREAM_INFO_NUM_UNDERRUN:
            return CopyOutUInt64(lostCount(), pBuffer, piSize);
        case STREAM_INFO_NUM_ANNOUNCED:
            return CopyOutSizeT(GetAnnouncedBufferCount(), pBuffer, piSize);
        case STREAM_INFO_NUM_QUEUED:
            return CopyOutSizeT(GetNumQueuedBuffers(), pBuffer, piSize);
        case STREAM_INFO_NUM_AWAIT_DELIVERY:
            return CopyOutSizeT(outputQueue_.count(), pBuffer, piSize);
        case STREAM_INFO_NUM_STARTED:
            return CopyOutUInt64(CountAcquiringBuffers(), pBuffer, piSize);
        case STREAM_INFO_PAYLOAD_SIZE:
            throw ETLNotImplemented(
                "This data stream doesn't define a custom payload size. Query the payload size "
                "from the device instead");
        case STREAM_INFO_IS_GRABBING:
            return CopyOutBool8(running_.load(), pBuffer, piSize);
        case STREAM_INFO_DEFINES_PAYLOADSIZE:
            // Belongs with the refusal of STREAM_INFO_PAYLOAD_SIZE above: the stream says it
            // defines no payload size, and the caller turns to the device.
            return CopyOutBool8(false, pBuffer, piSize);
        case STREAM_INFO_TLTYPE:
            return CopyOutString(GetTLType(), pBuffer, piSize);
        case STREAM_INFO_NUM_CHUNKS_MAX:
            return CopyOutSizeT(0, pBuffer, piSize);
        case STREAM_INFO_BUF_ANNOUNCE_MIN:
            return CopyOutSizeT(1, pBuffer, piSize);
        case STREAM_INFO_BUF_ALIGNMENT:
            return CopyOutSizeT(GetBufferAlignment(), pBuffer, piSize);
        case STREAM_INFO_FLOW_TABLE:
            GetNumFlows();
            return;
        case STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR:
            GetGenDCPrefetchDescriptor();
            return;
        case 1000:
            // Buffers queued but not yet pushed by the engine; those awaiting delivery are no
            // longer in this number.
            return CopyOutUInt64(pendingCount(), pBuffer, piSize);
        case 1002: {
            uint32_t maximum = 0;
            {
                // The inner scope copies the maximum under the lock and releases it before the
                // caller's buffer is written.
                CLockGuard guard(announceLock_);
                maximum = registers_.u32(streamreg::announceMaximum);
            }
            // Eight bytes, as its SIZET type says.
            return CopyOutSizeT(maximum, pBuffer, piSize);
        }
        default:
            RefuseStreamInfo(cmd, "value");
    }
}

// The one command accepted is 1004, which resets the statistics; the value and size passed with it
// are ignored.
void DataStreamModule::SetParam(int32_t cmd, const void*, size_t*) {
    if (cmd != 1004)
        RefuseStreamInfo(cmd, "value");
    ResetStatistics();
}

}  // namespace kz
