#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/kernel/Framework.h"
#include "platform/kernel/NtStatus.h"

// Bus-master DMA: memory descriptor lists over locked user pages, the DMA enabler, common buffers and DMA
// transactions with their scatter/gather lists. Device addresses are the machine's IOMMU bus addresses.

namespace kz::kernel {

// ---- memory descriptor lists ----
struct Mdl;
enum class LockOperation { IoReadAccess, IoWriteAccess, IoModifyAccess };
// Null when the list cannot be allocated.
Mdl* allocateMdl(void* virtualAddress, std::uint32_t length);
// Checks that the pages are mapped and locks them for device access; STATUS_ACCESS_VIOLATION (the exception
// the real probe raises) when they are not.
NTSTATUS probeAndLockPages(Mdl* mdl, ProcessorMode mode, LockOperation operation);
void unlockPages(Mdl* mdl);
void freeMdl(Mdl* mdl);
// Describes other memory with a list that is neither locked nor chained (a receive path's list taken again
// for the next frame, without an allocation): unmapped, as a fresh list is.
void mmInitializeMdl(Mdl* mdl, void* virtualAddress, std::uint32_t length);
void* mdlVirtualAddress(const Mdl* mdl);
std::uint32_t mdlByteOffset(const Mdl* mdl);
std::uint32_t mdlByteCount(const Mdl* mdl);
void flushIoBuffers(Mdl* mdl, bool readOperation, bool dmaOperation);
// The next list of a chain (of a packet or of a network buffer), or null.
Mdl* mdlNext(const Mdl* mdl);
void setMdlNext(Mdl* mdl, Mdl* next);
// Lists allocated and not freed, and lists whose pages are locked.
std::size_t outstandingMdls();
std::size_t lockedMdls();

// ---- DMA enabler and common buffers ----
enum class DmaProfile { ScatterGather64Duplex };
enum class DmaDirection { ReadFromDevice, WriteToDevice };
class DmaEnabler;
struct DmaEnablerConfig {
    DmaProfile profile = DmaProfile::ScatterGather64Duplex;
    std::size_t maximumLength = 0;
    unsigned adapterVersion = 3;
    NTSTATUS (*flush)(DmaEnabler*) = nullptr;
    NTSTATUS (*disable)(DmaEnabler*) = nullptr;
    NTSTATUS (*selfManagedIoStop)(DmaEnabler*) = nullptr;
};

class DmaEnabler {
public:
    static NTSTATUS create(Device* device, const DmaEnablerConfig& config, DmaEnabler** out);
    std::size_t fragmentLength(DmaDirection direction) const;
    void setMaximumScatterGatherElements(std::size_t count) { maximumElements_ = count; }
    std::size_t maximumScatterGatherElements() const { return maximumElements_; }
    Device* device() const { return device_; }

    DmaEnabler(Device* device, const DmaEnablerConfig& config);

private:
    Device* device_;
    DmaEnablerConfig config_;
    std::size_t maximumElements_;
};

class CommonBuffer {
public:
    static NTSTATUS create(DmaEnabler* enabler, std::size_t length, CommonBuffer** out);
    void* virtualAddress() const { return host_; }
    std::uint64_t logicalAddress() const { return bus_; }
    std::size_t length() const { return length_; }

    CommonBuffer(void* host, std::uint64_t bus, std::size_t length) : host_(host), bus_(bus), length_(length) {}
    ~CommonBuffer();

private:
    void* host_;
    std::uint64_t bus_;
    std::size_t length_;
};

// ---- transactions ----
struct ScatterGatherElement {
    std::uint64_t address;
    std::uint32_t length;
};
struct ScatterGatherList {
    std::uint32_t numberOfElements;
    const ScatterGatherElement* elements;
};
class DmaTransaction;
using ProgramDmaCallback = bool (*)(DmaTransaction* transaction, Device* device, void* context,
                                    DmaDirection direction, const ScatterGatherList* list);

class DmaTransaction {
public:
    static NTSTATUS create(DmaEnabler* enabler, DmaTransaction** out);
    // The piece [virtualAddress, virtualAddress + length) must lie inside the locked list.
    NTSTATUS initialize(ProgramDmaCallback program, DmaDirection direction, Mdl* mdl, void* virtualAddress,
                        std::size_t length);
    void setImmediateExecution(bool immediate) { immediate_ = immediate; }
    // Builds the scatter/gather list and calls the program callback in the caller's thread.
    NTSTATUS execute(void* context);
    // The device finished the transfer: true (and the final status) when the transaction is complete.
    bool dmaCompleted(NTSTATUS* status);
    // Deletes the transaction (it is owned by the device until then).
    void remove();

    explicit DmaTransaction(DmaEnabler* enabler) : enabler_(enabler) {}

private:
    DmaEnabler* enabler_;
    ProgramDmaCallback program_ = nullptr;
    DmaDirection direction_ = DmaDirection::ReadFromDevice;
    Mdl* mdl_ = nullptr;
    std::uint8_t* start_ = nullptr;
    std::size_t length_ = 0;
    bool immediate_ = false;
    bool executed_ = false;
    std::vector<ScatterGatherElement> elements_;
};
std::size_t liveDmaTransactions();

}  // namespace kz::kernel
