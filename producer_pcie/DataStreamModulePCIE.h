#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "foundation/CriticalSection.h"
#include "foundation/Queue.h"
#include "foundation/SyncObj.h"
#include "foundation/Thread.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "producer_pcie/DataStreamModule.h"
#include "producer_pcie/DriverAccess.h"
#include "producer_pcie/FirmwareRecords.h"

// The data stream of a PCIe camera: queued buffers go into the kernel driver's DMA ring, the engine thread
// (Listen) takes them back as the camera fills them, lets the firmware library turn the trailer page into
// the information chunk and delivers them.
//
// Threads: consumers (under the process lock), the queue thread, the engine thread. kernelLock_ serialises
// marking buffers as in the driver, taking them back and the flushes, and guards each buffer's in-kernel
// flag; the driver's own work on a queued buffer and the wait for a completion run outside it, so that a
// take never waits for a queue and a flush can cancel a buffer that Listen waits for. queueSerial_
// serialises the hand-offs to the driver, in ring order, with the flushes; it is taken before kernelLock_.
// takeLock_ (innermost) guards the buffer that a take has out of the driver and not yet pushed, which a
// flush waits for.
namespace kz {

class DeviceModulePCIE;

// Push flags of the engine.
namespace pcieflags {
constexpr uint32_t completed = bufstate::imagePresent;
constexpr uint32_t badInfo = bufstate::badInfo;
constexpr uint32_t timedOut = bufstate::timedOut;
constexpr uint32_t waitFailed = bufstate::corrupt | bufstate::flushed;
constexpr uint32_t flushed = bufstate::flushed;
constexpr uint32_t refused = bufstate::corrupt;
constexpr uint32_t tooSmall = bufstate::corrupt | bufstate::dataLargerThanBuffer;
}  // namespace pcieflags

// Test seam of the static library (never exported): steps that the queue thread and the engine thread run
// at the start of each round, so that a test can make a round throw. Set them while no stream is open.
struct StreamThreadHooks {
    std::function<void()> queueRound;
    std::function<void()> listenRound;
    // Once a round's buffer has left the driver, before it is delivered.
    std::function<void()> listenTaken;
};
StreamThreadHooks& streamThreadHooks();

constexpr uint32_t queuedBufferCommand = 3;
constexpr uint32_t pipeTakeBuffer = 0;

class DataStreamModulePCIE : public DataStreamModule {
public:
    static constexpr uint64_t kernelPoolLimit = 1024;
    static constexpr uint32_t pageSize = 4096;
    static constexpr int32_t invalidParameterResult = -2;

    DataStreamModulePCIE(uint16_t streamIndex, DeviceModulePCIE& device);
    ~DataStreamModulePCIE() override;

    std::string GetTLType() override { return "PCI"; }
    void Read(uint64_t address, void* pBuffer, size_t* piSize) override;
    unsigned Listen() override;
    void Terminate() override;
    bool EngineHolds(const void* base) override { return base != nullptr && engineHolds_.load() == base; }
    GenTLBuffer* CreateBuffer(void* memory, uint64_t size, void* userPointer) override;
    void QueueBufferToEngine(GenTLBuffer* buffer) override;
    void ProcessEngineCommand(uint32_t code) override;
    void GetInfo(int32_t cmd, void* pBuffer, size_t* piSize) override;
    void OnNumToZeverivReached() override { setRunning(false); }
    uint64_t GetBufferAlignment() override;
    std::string GetDriverTechnology() override { return "PCIeKernelStreaming"; }
    uint64_t GetNumQueuedBuffers() override;
    virtual bool CanQueueInKernel();
    // Lets go of the driver before the camera is reset; a wait in progress returns its buffer. The next
    // flush opens the driver again.
    void CloseDriverHandle() { driver_.Close(); }
    // False when a request on the closed handle has not returned within timeoutMs.
    bool WaitForClosedDriverHandle(unsigned timeoutMs) { return driver_.WaitForClosedHandles(timeoutMs); }

    // The limit of buffers in the driver for a raw image size; a size of 0 keeps the current one.
    static uint64_t kernelPoolMaxFor(uint32_t rawImageSize, uint64_t current);
    uint64_t kernelPoolBuffersMax() const { return kernelPoolBuffersMax_.load(); }
    uint64_t kernelPoolBuffersUsed() const { return kernelPoolBuffersUsed_.load(); }

private:
    static unsigned queueThread(void* stream);
    void QueueRound();
    void ListenRound();
    // 0 when the driver took the buffer, else the push flags of its refusal.
    uint32_t QueueRawBufferInKernel(GenTLBufferPCIE* buffer);
    GenTLBufferPCIE* DeQueueRawBufferFromKernel(uint32_t& flags);
    uint64_t ExtractAdditionalInfo(GenTLBufferPCIE* buffer, uint32_t rawImageSize);
    void FlushKernelBufferQueue(uint64_t stopFlags);
    void FlushOuterBufferQueue();
    void FillKernelQueue();
    bool EnsureDriverOpen();
    void PostPipeCommand(uint8_t command);
    void FlushEverything(uint64_t stopFlags);
    void releasePoolEntry();
    // Marks the buffer a take has out of the driver (null: the take is over); kernelLock_ held to mark one.
    void setTaken(GenTLBufferPCIE* buffer);
    // A round that threw after its buffer left the driver: the buffer goes to the output queue as corrupt.
    void returnTaken();
    void waitForTakeOver();
    // Clears the received count and filled size and pushes with flags.
    void pushBack(GenTLBuffer* buffer, uint32_t flags);

    CQueue<quill::KernelBufferRecord> kernelBufferRecords_;
    CCriticalSection kernelLock_;
    CCriticalSection queueSerial_;
    DriverAccess driver_;
    CQueue<uint8_t> pipe_;
    DeviceModulePCIE& device_;
    fwrec::BufferInfoRecord additionalInfo_{};  // engine thread
    uint64_t lastFrameID_ = 0;                  // engine thread
    CQueue<AcquisitionEngineCommand> queuedBuffers_{0x7FFFFFFF};
    CThread queueThread_;
    CEvent poolSpace_{false, false};  // a buffer left the driver
    std::atomic<uint64_t> kernelPoolBuffersUsed_{0};
    std::atomic<uint64_t> kernelPoolBuffersMax_{kernelPoolLimit};
    std::atomic<bool> flushInProgress_{false};
    uint64_t flushes_ = 0;  // kernelLock_; a take that spans a flush is the flushed transfer's
    // The base of the buffer whose completion the engine thread is taking, null between takes.
    std::atomic<const void*> engineHolds_{nullptr};
    std::mutex takeLock_;
    std::condition_variable takeOver_;
    GenTLBufferPCIE* taken_ = nullptr;  // takeLock_
};

}  // namespace kz
