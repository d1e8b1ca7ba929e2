#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "foundation/CriticalSection.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Queue.h"
#include "foundation/SyncObj.h"
#include "foundation/Thread.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/GenTLBuffer.h"
#include "producer_pcie/TransportLayerPort.h"

// The generic data stream: a port with its register image, the announced buffers, the output queue that
// the new-buffer event takes delivered buffers from, the command pipe to the acquisition engine, the engine
// thread and the statistics. The transport (input pool, engine loop, buffer class, alignment) comes from a
// stream-specific class.
//
// Locks, in nesting order: the event lock, then the announce lock, then the output queue's own lock (push);
// the announce lock, then a buffer's lock (queueing); the event lock, then a buffer's lock (delivery and
// discard). No lock of this class is held while waiting on an event. Consumer threads call in under the
// process lock, which EventGetData leaves while it waits for a delivery.
namespace kz {

struct AcquisitionEngineCommand {
    uint32_t code = 0;  // engineStart, engineStop, engineFlush, or the PCIe stream's queued-buffer code
    CEvent* completion = nullptr;
    uint64_t parameter = 0;
};

constexpr uint32_t engineStart = 0;
constexpr uint32_t engineStop = 1;
constexpr uint32_t engineFlush = 2;

// Offsets of the stream's register image (344 bytes: read-write, read-only, implemented words).
namespace streamreg {
constexpr size_t readWriteSize = 76;
constexpr size_t readOnlySize = 256;
constexpr size_t implementedSize = 12;
constexpr size_t resendTimeoutMin = 76;
constexpr size_t resendTimeoutMax = 80;
constexpr size_t streamID = 104;
constexpr size_t streamIDSize = 128;
constexpr size_t streamType = 232;
constexpr size_t driverTechnology = 236;
constexpr size_t driverTechnologySize = 32;
constexpr size_t announcedCount = 272;
constexpr size_t announceMinimum = 276;
constexpr size_t announceMaximum = 280;
constexpr size_t deliveredCount = 284;  // u64
constexpr size_t lostCount = 292;       // u64
constexpr size_t inputCount = 300;
constexpr size_t outputCount = 304;
constexpr size_t startedCount = 308;  // u64
constexpr size_t payloadSize = 316;
constexpr size_t isGrabbing = 320;
constexpr size_t chunkCountMaximum = 324;
constexpr size_t bufferAlignment = 328;
constexpr size_t implementedWord0 = 332;
constexpr size_t implementedWord1 = 336;
constexpr size_t implementedWord2 = 340;
}  // namespace streamreg

class DataStreamModule : public TransportLayerLibInternalPort {
public:
    // WaitForDeliveredBuffer's results.
    static constexpr int deliveryTaken = 1;
    static constexpr int deliveryAborted = 0;
    static constexpr int deliveryTimeout = 2;
    static constexpr unsigned engineStackSize = 0x40000;

    explicit DataStreamModule(TransportLayerBasePort* device, uint16_t streamIndex = 0,
                              LogMsgWriter* log = nullptr);
    ~DataStreamModule() override;

    std::string GetModuleType() override { return "TLDataStream"; }
    std::string GetPortID() override;
    std::string GetPortName() override { return "StreamPort"; }
    void Read(uint64_t address, void* pBuffer, size_t* piSize) override;
    uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                               uint64_t* offset) override;

    virtual unsigned Listen() { return 0; }
    virtual void BeforeAnnounce() {}
    // True while the engine thread may still read the buffer at this base (announce lock).
    virtual bool EngineHolds(const void* /*base*/) { return false; }
    virtual GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userPointer) = 0;
    virtual void QueueBufferToEngine(GenTLBuffer* buffer) = 0;
    virtual void ProcessEngineCommand(uint32_t code);
    virtual uint32_t GetNumFlows();
    virtual INFO_DATATYPE GetFlowInfoType(uint32_t flow, int32_t cmd);
    virtual void GetFlowInfo(uint32_t flow, int32_t cmd, void* pBuffer, size_t* piSize);
    virtual INFO_DATATYPE GetInfoType(int32_t cmd);
    virtual void GetInfo(int32_t cmd, void* pBuffer, size_t* piSize);
    virtual int GetThreadPriority() { return 6; }
    virtual void OnNumToZeverivReached() = 0;
    virtual void PushToResultQueue(GenTLBuffer* buffer, uint32_t state);
    virtual void ResetStatistics() {}
    virtual void SetParam(int32_t cmd, const void* pBuffer, size_t* piSize);
    virtual void GetGenDCPrefetchDescriptor();
    virtual uint64_t GetBufferAlignment() { return 1; }
    virtual std::string GetDriverTechnology() = 0;
    virtual uint64_t GetNumQueuedBuffers() = 0;
    // Ends acquisition when it runs, ends the engine thread and refuses later deliveries.
    virtual void Terminate();

    void Configure(uint32_t streamType, int32_t implementedWord0, int32_t announceMaximum);
    void StartEngineThread(const std::string& streamID);

    GenTLBuffer* AnnounceBuffer(void* memory, uint64_t size, void* userPointer);
    GenTLBuffer* AnnounceCompositeBuffer(size_t segments, void** memory, size_t* sizes, void* userPointer);
    void RevokeBuffer(GenTLBuffer* buffer, void** memory, void** userPointer);
    bool TryRevokeBuffer(GenTLBuffer* buffer, void** memory, void** userPointer);
    size_t GetAnnouncedBufferCount();
    GenTLBuffer* GetBufferByIndex(uint32_t index);
    GenTLBuffer* FindAnnouncedBuffer(const void* handle);
    // The announced buffer whose memory starts at base, or null; announce lock.
    GenTLBuffer* FindBufferByBase(const void* base);
    void QueueBuffer(GenTLBuffer* buffer);
    void QueueUnqueuedBuffers();

    void DiscardOutputQueue();
    void FlushInputToOutput();
    void FlushAllDiscard();
    void FlushQueue(int32_t mode);
    void StartAcquisition(uint64_t numberToAcquire);
    void StopAcquisition(uint32_t stopFlags);
    int WaitForDeliveredBuffer(uint32_t timeoutMs, GenTLBuffer** buffer, bool countAsDelivered);
    uint64_t CountAcquiringBuffers();

    void RegisterNewBufferEvent();
    void UnregisterNewBufferEvent();
    bool newBufferEventRegistered();
    // EventKill of the new-buffer event: the waiter (or, outside legacy mode, the next one) ends aborted.
    void KillWaiters();
    uint64_t firedCount();
    uint64_t outputQueueCount() { return outputQueue_.count(); }

    // The output queue's legacy-kill flag, which the device sets from the producer-wide legacy mode.
    void setOutputQueueLegacyKill(bool legacyKill);
    bool outputQueueLegacyKill() const { return outputQueueLegacyKill_; }

    // Test seam: runs in WaitForDeliveredBuffer before its first pass, in the waiter's thread.
    void setBeforeDeliveryWaitForTest(std::function<void()> hook) { beforeDeliveryWait_ = std::move(hook); }

    bool running() const { return running_.load(); }
    uint16_t streamIndex() const { return streamIndex_; }
    uint64_t deliveredCount();
    uint64_t lostCount();
    void addLostFrames(uint64_t n);
    uint64_t pendingCount();

protected:
    void setRunning(bool running) { running_.store(running); }
    LogMsgWriter* log() const { return log_; }
    RegisterImage& registers() { return registers_; }
    CThread& engineThread() { return engineThread_; }
    CQueue<AcquisitionEngineCommand>& commandQueue() { return commandQueue_; }
    CQueueEvent<AcquisitionEngineCommand>& engineWakeUp() { return engineWakeUp_; }
    CCriticalSection& announceLock() { return announceLock_; }
    const std::set<GenTLBuffer*>& announced() const { return announced_; }  // announce lock

private:
    static unsigned EngineThreadProc(void* stream);
    void MarkQueued(GenTLBuffer* buffer);  // announce lock
    void SendEngineCommand(uint32_t code, uint64_t parameter);
    void RefreshRegisters(uint64_t address, size_t size);
    [[noreturn]] void RefuseStreamInfo(int32_t cmd, const char* section);
    void setU64(size_t offset, uint64_t value);
    uint64_t u64(size_t offset);

    CQueue<GenTLBuffer*> outputQueue_;
    bool newBufferEventRegistered_ = false;  // event lock
    CCriticalSection eventLock_;
    CEvent commandCompletion_{false, false};
    RegisterImage registers_;
    CThread engineThread_;
    uint64_t numberToAcquire_ = ~uint64_t{0};
    uint64_t pushedSinceStart_ = 0;
    uint32_t pixelEndianness_ = 1;
    std::atomic<bool> running_{false};
    LogMsgWriter* log_;  // the device's, not owned
    uint16_t streamIndex_;
    CQueueEvent<AcquisitionEngineCommand> engineWakeUp_;
    CQueue<AcquisitionEngineCommand> commandQueue_{0x7FFFFFFF};
    std::atomic<uint64_t> delivered_{0};  // changed under the event lock
    std::atomic<uint64_t> lost_{0};       // changed under the announce lock
    uint64_t fired_ = 0;                  // event lock
    uint64_t pending_ = 0;                // announce lock
    CCriticalSection announceLock_;
    std::set<GenTLBuffer*> announced_;  // owned; ordered by address
    bool outputQueueLegacyKill_ = true;
    bool terminated_ = false;
    std::function<void()> beforeDeliveryWait_;
};

}  // namespace kz
