#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CriticalSection.h"
#include "foundation/LogMsgWriter.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/TransportLayerPort.h"

// One announced buffer of a data stream: the memory the images land in, the facts of its last
// acquisition, its parsed chunks, and a port whose registers describe it and whose data window is the
// memory. The queue count changes under the buffer lock; every other field is written by the engine
// between queueing and delivery and read by consumers under the process lock.
namespace kz {

// State bits of a buffer.
namespace bufstate {
constexpr uint32_t newData = 0x1;
constexpr uint32_t incomplete = 0x2;
constexpr uint32_t acquiring = 0x4;
constexpr uint32_t queued = 0x8;
constexpr uint32_t flushed = 0x20;
constexpr uint32_t timedOut = 0x40;
constexpr uint32_t leaderPresent = 0x80;
constexpr uint32_t trailerPresent = 0x100;
constexpr uint32_t corrupt = 0x200;
constexpr uint32_t imagePresent = 0x400;
constexpr uint32_t badInfo = 0x800;
constexpr uint32_t dataLargerThanBuffer = 0x1000;
// Replaced at every push; the others are added.
constexpr uint32_t replacedByPush = newData | incomplete | queued | flushed | timedOut | dataLargerThanBuffer;
}  // namespace bufstate

constexpr uint64_t bufferDataBaseAddress = 0x80000000;
constexpr size_t bufferInfoFullSize = 224;
constexpr size_t bufferPartRecordSize = 112;
constexpr uint32_t mono8PixelFormat = 0x01080001;

class GenTLBuffer : public TransportLayerLibInternalPort {
public:
    // A null memory pointer makes the buffer allocate size + alignment - 1 bytes and align its base;
    // std::invalid_argument "align: Invalid alignment" for an alignment of 0 or not a power of two.
    GenTLBuffer(void* memory, uint64_t size, void* userPointer, uint64_t timestampFrequency,
                LogMsgWriter* log, uint64_t alignment);
    ~GenTLBuffer() override;

    std::string GetModuleType() override { return "TLBuffer"; }
    std::string GetPortID() override;
    std::string GetPortName() override { return "BufferPort"; }
    void Read(uint64_t address, void* pBuffer, size_t* piSize) override;
    void Write(uint64_t address, const void* pBuffer, size_t* piSize, AfterWrite& after) override;
    uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                               uint64_t* offset) override;

    virtual void ConvertChunkTag(uint8_t* tag) = 0;
    virtual INFO_DATATYPE GetInfoType(int32_t cmd);
    virtual void GetInfo(int32_t cmd, void* pBuffer, size_t* piSize);
    virtual INFO_DATATYPE GetPartInfoType(uint32_t part, int32_t cmd);
    virtual void GetPartInfo(uint32_t part, int32_t cmd, void* pBuffer, size_t* piSize);
    virtual INFO_DATATYPE GetSegmentInfoType(int32_t cmd);
    virtual void GetSegmentInfo(int32_t cmd, void* pBuffer, size_t* piSize);
    virtual uint64_t GetPixelFormatNamespace() = 0;
    virtual uint64_t GetSizeFilled() { return sizeFilled_; }
    virtual void ResetForReuse();
    virtual bool ExpectsLeader() = 0;
    virtual bool ExpectsTrailer() = 0;

    // The roads of the DSGetBuffer*Info exports.
    void InfoQuery(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    void PartInfoQuery(uint32_t part, int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    void SegmentInfoQuery(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    uint32_t GetNumParts();

    // Chunks: the descriptors of the chunk payload, parsed once per delivery.
    void ParseChunks();
    void GetChunkData(SINGLE_CHUNK_DATA* chunks, size_t* piNumChunks);

    void SetSizeFilled(uint64_t size);
    void SetImageGeometry(uint64_t x, uint64_t y, uint64_t width, uint64_t height);
    // Whether any bit of mask was set; clears them, then sets them when set is true.
    bool SetStateBits(bool set, uint32_t mask);
    bool IncrementQueueCount();
    bool DecrementQueueCount();
    uint32_t queueCount();

    uint8_t* base() const { return base_; }
    uint64_t alignment() const { return alignment_; }
    uint64_t size() const { return registers_[1]; }
    void* userPointer() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(registers_[2])); }
    bool ownsMemory() const { return allocation_ != nullptr; }
    uint32_t stateBits() const { return state_; }
    void setStateBits(uint32_t bits) { state_ = bits; }
    uint32_t payloadType() const { return payloadType_; }
    void setPayloadType(uint32_t type) { payloadType_ = type; }
    void setPixelFormat(uint64_t format) { pixelFormat_ = format; }
    void setPixelEndianness(uint32_t endianness) { pixelEndianness_ = endianness; }
    void setPadding(uint64_t x, uint64_t y) {
        xPadding_ = x;
        yPadding_ = y;
    }
    uint64_t frameID() const { return frameID_; }
    void setFrameID(uint64_t id) { frameID_ = id; }
    void setTimestamp(uint64_t timestamp) { timestamp_ = timestamp; }
    void setDataSize(uint64_t size) { dataSize_ = size; }
    uint64_t chunkPayloadSize() const { return chunkPayloadSize_; }
    void setChunkPayloadSize(uint64_t size) { chunkPayloadSize_ = size; }
    uint64_t receivedPackets() const { return receivedPackets_; }
    void setReceivedPackets(uint64_t n) { receivedPackets_ = n; }
    uint64_t expectedPackets() const { return expectedPackets_; }
    void setExpectedPackets(uint64_t n) { expectedPackets_ = n; }
    uint64_t recoveredPackets() const { return recoveredPackets_; }
    uint64_t resendsIssued() const { return resendsIssued_; }
    void setQueueFlags(uint32_t flags) { queueFlags_ = flags; }
    uint32_t queueFlags() const { return queueFlags_; }

protected:
    LogMsgWriter* log() const { return log_; }

private:
    size_t DataTransferSize(uint64_t address, size_t requested);
    void BuildFullRecord(uint8_t* record);
    [[noreturn]] void RefuseUnknownCommand(int32_t cmd, const char* section);
    void CheckFilled(int32_t cmd);
    void CheckImage(int32_t cmd);
    void CheckChunk(int32_t cmd);

    uint64_t registers_[3];  // user-data length (8), buffer size, user pointer
    uint64_t alignment_;
    uint64_t xOffset_ = 0, yOffset_ = 0, width_ = 0, height_ = 0;
    uint64_t frameID_ = 0;
    uint32_t state_ = 0;
    CCriticalSection bufferLock_;
    uint64_t sizeFilled_ = 0;
    uint64_t dataSize_ = 0;
    uint32_t payloadType_ = 0;
    uint64_t pixelFormat_ = mono8PixelFormat;
    uint32_t pixelEndianness_ = 1;
    std::unique_ptr<uint8_t[]> allocation_;
    uint8_t* base_ = nullptr;
    uint64_t expectedPackets_ = 0, receivedPackets_ = 0, recoveredPackets_ = 0, resendsIssued_ = 0;
    uint64_t xPadding_ = 0, yPadding_ = 0;
    uint64_t reserved_ = 0;
    uint64_t timestamp_ = 0;
    uint64_t timestampFrequency_;
    uint32_t queueFlags_ = 0;
    uint64_t chunkPayloadSize_ = 0;
    uint64_t chunkLayoutID_ = 0;
    uint32_t queueCount_ = 0;  // guarded by bufferLock_
    LogMsgWriter* log_;        // not owned
    std::vector<std::array<uint64_t, 14>> parts_;
    std::vector<SINGLE_CHUNK_DATA> chunks_;
};

// The buffer of a PCIe stream: an image buffer that the kernel driver's DMA ring fills.
class GenTLBufferPCIE : public GenTLBuffer {
public:
    using GenTLBuffer::GenTLBuffer;

    std::string GetTLType() override { return "PCI"; }
    void ConvertChunkTag(uint8_t*) override {}
    uint64_t GetPixelFormatNamespace() override { return 4; }
    void ResetForReuse() override;
    bool ExpectsLeader() override { return false; }
    bool ExpectsTrailer() override { return false; }

    // Guarded by the stream's kernel lock: in the driver's ring, and the raw image size it was queued with
    // (the driver's record holds other values by the time the transfer is read).
    bool inKernel = false;
    uint32_t queuedRawSize = 0;
};

}  // namespace kz
