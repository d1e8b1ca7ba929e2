/*
 * Driver-side DMA is modelled here on top of the simulated bus: a memory descriptor list describes
 * a page-rounded range, locking maps it to a bus address, and a transaction cuts a piece of it
 * into scatter/gather elements for the driver's program callback. The order is allocateMdl,
 * probeAndLockPages, then a transaction's create, initialize and execute; the pages are unlocked
 * once the transfer is over. Enablers, common buffers and transactions are owned by the device's
 * child list, while a descriptor list belongs to its caller until freeMdl. Atomic counters track
 * lists, locked lists and transactions still alive.
 */
#include "platform/kernel/Dma.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/hardware/DmaBus.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/KernelInternal.h"

namespace kz::kernel {

namespace {
constexpr std::uintptr_t kPage = sim::DmaBus::kPageSize;
std::atomic<std::size_t> mdlCount{0};
std::atomic<std::size_t> lockedCount{0};
std::atomic<std::size_t> transactionCount{0};

// Gives the device ownership and returns a plain pointer, valid until the device drops the child:
// at its own destruction, or earlier for a transaction through remove.
template <class T>
T* adopt(Device* device, std::shared_ptr<T> object) {
    std::lock_guard lock(device->childrenMutex_);
    device->children_.push_back(object);
    return object.get();
}
}  // namespace

// ---- memory descriptor lists ----
Mdl* allocateMdl(void* virtualAddress, std::uint32_t length) {
    if (faultHit(FaultPoint::MdlAllocation, nullptr)) return nullptr;
    const auto va = reinterpret_cast<std::uintptr_t>(virtualAddress);
    // The second test refuses a range that wraps past the top of the address space.
    if (length == 0 || va + length < va) return nullptr;
    // Start rounds down and end rounds up to page bounds. With 4096-byte pages, address 0x1FFC and
    // length 8 give 0x1000 to 0x3000: two pages for eight bytes.
    const std::uintptr_t start = va & ~(kPage - 1);
    const std::uintptr_t end = (va + length + kPage - 1) & ~(kPage - 1);
    mdlCount.fetch_add(1);
    return new Mdl{static_cast<std::uint8_t*>(virtualAddress), length, reinterpret_cast<std::uint8_t*>(start),
                   end - start, false, 0, nullptr, false};  // freeMdl
}

void mmInitializeMdl(Mdl* mdl, void* virtualAddress, std::uint32_t length) {
    // Overwriting a locked list would lose the bus address needed to unmap it, and overwriting a
    // chained one would drop the rest of its chain.
    if (mdl->locked || mdl->next)
        bugCheck("a locked or chained memory descriptor list initialised again");
    const auto va = reinterpret_cast<std::uintptr_t>(virtualAddress);
    const std::uintptr_t start = va & ~(kPage - 1);
    const std::uintptr_t end = (va + length + kPage - 1) & ~(kPage - 1);
    *mdl = Mdl{static_cast<std::uint8_t*>(virtualAddress),
               length,
               reinterpret_cast<std::uint8_t*>(start),
               end - start,
               false,
               0,
               nullptr,
               false};
}

NTSTATUS probeAndLockPages(Mdl* mdl, ProcessorMode, LockOperation) {
    NTSTATUS status = STATUS_ACCESS_VIOLATION;
    if (faultHit(FaultPoint::ProbeAndLock, &status)) return status;
    if (!mdl || mdl->locked) return STATUS_INVALID_PARAMETER;
    // Every page of the range must be mapped in this process. An asynchronous msync does nothing but refuse
    // a range that is not wholly mapped, and it walks the mappings rather than every page.
    if (mdl->pageStart == nullptr || ::msync(mdl->pageStart, mdl->pageBytes, MS_ASYNC) != 0) {
        return STATUS_ACCESS_VIOLATION;
    }
    // Whole pages are mapped, so the bus address belongs to pageStart and not to the caller's
    // address; DmaTransaction::execute adds the distance from pageStart to it.
    mdl->busAddress = sim::dmaBus().map(mdl->pageStart, mdl->pageBytes);
    mdl->locked = true;
    mdl->mapped = true;
    lockedCount.fetch_add(1);
    return STATUS_SUCCESS;
}

void unlockPages(Mdl* mdl) {
    // A null or unlocked list is left alone, so a repeated unlock neither unmaps twice nor takes
    // lockedCount below its true value.
    if (!mdl || !mdl->locked) return;
    sim::dmaBus().unmap(mdl->busAddress);
    mdl->locked = false;
    mdl->mapped = false;
    lockedCount.fetch_sub(1);
}

void freeMdl(Mdl* mdl) {
    if (!mdl) return;
    // The list holds the bus address, so the mapping has to go before the list does. Only this
    // list is freed; the rest of a chain stays with the caller.
    if (mdl->locked) {
        std::fprintf(stderr, "kernel: memory descriptor list freed with its pages locked\n");
        unlockPages(mdl);
    }
    mdlCount.fetch_sub(1);
    delete mdl;
}

void* mdlVirtualAddress(const Mdl* mdl) { return mdl->virtualAddress; }
std::uint32_t mdlByteOffset(const Mdl* mdl) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(mdl->virtualAddress) & (kPage - 1));
}
std::uint32_t mdlByteCount(const Mdl* mdl) { return mdl->length; }
void flushIoBuffers(Mdl*, bool, bool) {}
Mdl* mdlNext(const Mdl* mdl) { return mdl->next; }
void setMdlNext(Mdl* mdl, Mdl* next) { mdl->next = next; }
std::size_t outstandingMdls() { return mdlCount.load(); }
std::size_t lockedMdls() { return lockedCount.load(); }

// ---- enabler and common buffers ----
DmaEnabler::DmaEnabler(Device* device, const DmaEnablerConfig& config)
    : device_(device), config_(config), maximumElements_(0xFFFFFFFF) {}

NTSTATUS DmaEnabler::create(Device* device, const DmaEnablerConfig& config, DmaEnabler** out) {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (faultHit(FaultPoint::DmaEnablerCreate, &status)) return status;
    if (!device || config.maximumLength == 0) return STATUS_INVALID_PARAMETER;
    *out = adopt(device, std::make_shared<DmaEnabler>(device, config));
    return STATUS_SUCCESS;
}

std::size_t DmaEnabler::fragmentLength(DmaDirection) const {
    // The smaller limit wins: a configured 65536 with a kernel option of 4096 gives 4096.
    // DmaTransaction::initialize refuses anything longer, so larger transfers must be split by the
    // caller.
    return std::min(config_.maximumLength, kernelOptions().dmaFragmentLength);
}

CommonBuffer::~CommonBuffer() {
    // Unmapped before the memory is freed, so that no bus address still leads to memory the
    // allocator may hand out again.
    sim::dmaBus().unmap(bus_);
    std::free(host_);
}

NTSTATUS CommonBuffer::create(DmaEnabler* enabler, std::size_t length, CommonBuffer** out) {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (faultHit(FaultPoint::CommonBufferCreate, &status)) return status;
    if (!enabler || length == 0) return STATUS_INVALID_PARAMETER;
    // aligned_alloc expects a multiple of the alignment, so 5000 bytes become 8192 with 4096-byte
    // pages; length() still reports the 5000 asked for.
    const std::size_t bytes = (length + kPage - 1) & ~(kPage - 1);
    void* host = std::aligned_alloc(kPage, bytes);
    if (!host) return STATUS_INSUFFICIENT_RESOURCES;
    std::memset(host, 0xCC, bytes);  // common buffers come uninitialised
    const std::uint64_t bus = sim::dmaBus().map(host, bytes);
    *out = adopt(enabler->device(), std::make_shared<CommonBuffer>(host, bus, length));
    return STATUS_SUCCESS;
}

// ---- transactions ----
NTSTATUS DmaTransaction::create(DmaEnabler* enabler, DmaTransaction** out) {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (faultHit(FaultPoint::DmaTransactionCreate, &status)) return status;
    if (!enabler) return STATUS_INVALID_PARAMETER;
    transactionCount.fetch_add(1);
    // The deleter takes the count back, so liveDmaTransactions falls when the last reference goes,
    // whether through remove or the device's destruction.
    auto transaction = std::shared_ptr<DmaTransaction>(new DmaTransaction(enabler), [](DmaTransaction* t) {
        transactionCount.fetch_sub(1);
        delete t;
    });
    *out = adopt(enabler->device(), std::move(transaction));
    return STATUS_SUCCESS;
}

NTSTATUS DmaTransaction::initialize(ProgramDmaCallback program, DmaDirection direction, Mdl* mdl,
                                    void* virtualAddress, std::size_t length) {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (faultHit(FaultPoint::DmaTransactionInitialize, &status)) return status;
    auto* start = static_cast<std::uint8_t*>(virtualAddress);
    // The piece is checked against the rounded pages, which are what the bus mapping covers, and
    // the list must already be locked because execute reads its bus address.
    if (!program || !mdl || !mdl->locked || length == 0 || start < mdl->pageStart ||
        start + length > mdl->pageStart + mdl->pageBytes) {
        return STATUS_INVALID_PARAMETER;
    }
    if (length > enabler_->fragmentLength(direction)) return STATUS_INVALID_PARAMETER;
    program_ = program;
    direction_ = direction;
    mdl_ = mdl;
    start_ = start;
    length_ = length;
    return STATUS_SUCCESS;
}

NTSTATUS DmaTransaction::execute(void* context) {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (faultHit(FaultPoint::DmaTransactionExecute, &status)) return status;
    // A transaction runs once: initialize does not reset executed_, so the next transfer needs a
    // new transaction.
    if (!program_ || executed_) return STATUS_INVALID_DEVICE_REQUEST;
    // Elements break where the bus run breaks: at every multiple of the element length.
    const std::size_t run = kernelOptions().scatterGatherElementLength;
    elements_.clear();
    std::uint64_t bus = mdl_->busAddress + static_cast<std::uint64_t>(start_ - mdl_->pageStart);
    std::size_t left = length_;
    while (left > 0) {
        // With a run of 4096, bus address 0x10F00 and length 0x300, the first piece is 0x100 bytes
        // up to 0x11000 and the second the remaining 0x200. The run must not be zero.
        const std::uint64_t toBoundary = run - (bus % run);
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, toBoundary));
        elements_.push_back(ScatterGatherElement{bus, piece});
        bus += piece;
        left -= piece;
    }
    // Too many elements end the call before executed_ is set and before the driver's callback has
    // seen the transfer.
    if (elements_.size() > enabler_->maximumScatterGatherElements()) return STATUS_INSUFFICIENT_RESOURCES;
    executed_ = true;
    // The list header lives on this stack frame, so the callback must not keep its address; the
    // element array belongs to the transaction and lasts as long as it does.
    const ScatterGatherList list{static_cast<std::uint32_t>(elements_.size()), elements_.data()};
    return program_(this, enabler_->device(), context, direction_, &list) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

bool DmaTransaction::dmaCompleted(NTSTATUS* status) {
    // initialize holds a transfer to one fragment, so the first completion is also the last.
    if (status) *status = STATUS_SUCCESS;
    return true;
}

void DmaTransaction::remove() {
    Device* device = enabler_->device();
    std::shared_ptr<void> keep;  // destroyed after the lock is released
    std::lock_guard lock(device->childrenMutex_);
    // From the newest: a transaction lives for one buffer, behind the objects made at device add.
    auto it = std::find_if(device->children_.rbegin(), device->children_.rend(),
                           [this](const std::shared_ptr<void>& c) { return c.get() == this; });
    if (it != device->children_.rend()) {
        keep = std::move(*it);
        // The base of a reverse iterator lies one past its element, hence the step before
        // converting it for erase.
        device->children_.erase(std::next(it).base());
    }
}

std::size_t liveDmaTransactions() { return transactionCount.load(); }

}  // namespace kz::kernel
