/*
 * Backs a register address space with lazily created memory segments and lets named managers hook
 * into its use. Managers register functions by kind in a linked list, and each change publishes a
 * fresh table that the read and write roads walk without a lock. A write passes the pre-write
 * functions and the mapper hook, is stored, and then reaches the acquisition, non-volatile and
 * update handling. A read of certain segments runs the updates first, so that it returns refreshed
 * values. Start-up is expected as FPGA load, initialize, post-initialize; a wrong order is
 * recorded in an error word but stops nothing.
 */
#include "firmware/core/DeviceManager.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "firmware/core/DeviceDispatcher.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/Utilities.h"

// Must stay sorted by ascending address: the lookup takes the first segment that ends beyond the
// address and reports a gap if that segment starts later. For 0x1010140 the second segment has
// just ended (0x1010000 + 320), the third starts at 0x1020000, so the address is in a gap. The
// storage pointers stay null until the first lookup in their segment.
RegisterSegment g_segmentTable_kzOrbaQUILL[28] = {
    {0x1000000, 1376, nullptr},  {0x1010000, 320, nullptr},   {0x1020000, 1736, nullptr},  {0x1030000, 560, nullptr},
    {0x1040000, 12, nullptr},    {0x1050000, 616, nullptr},   {0x1060000, 4564, nullptr},  {0x1070000, 1836, nullptr},
    {0x1080000, 904, nullptr},   {0x1090000, 81920, nullptr}, {0x10B0000, 80, nullptr},    {0x10C0000, 16, nullptr},
    {0x10E0000, 336, nullptr},   {0x10F0000, 420, nullptr},   {0x1100000, 196, nullptr},   {0x1110000, 24, nullptr},
    {0x1120000, 68, nullptr},    {0x1130000, 8, nullptr},     {0x1140000, 28, nullptr},    {0x1150000, 36, nullptr},
    {0x1160000, 64, nullptr},    {0x1170000, 44, nullptr},    {0x1180000, 56, nullptr},    {0x1190000, 16, nullptr},
    {0x11A0000, 8, nullptr},     {0x11B0000, 8, nullptr},     {0x80000000, 648, nullptr},  {0xC0000000, 131071, nullptr},
};

// Each range covers a whole segment of the table above, so the lengths must change together with
// the segment sizes. A write that touches one of them calls StreamingSetPayloadSize before the
// managers' updates run.
const RegisterRange g_payloadSizeAffectingSegments[3] = {{0x1010000, 0x140}, {0x1020000, 0x6C8}, {0x1120000, 0x44}};
const std::uint32_t g_payloadSizeAffectingSegmentsCnt = 3;
// Segments whose contents the managers refresh on demand: a read that overlaps one runs the update
// functions with the read reason before copying. DM_ReadMemory passes the entry count as a literal
// 6, which has to follow this array.
const RegisterRange UpdateOnReadSegments[6] = {{0x1000000, 1376}, {0x1100000, 196}, {0x10E0000, 336},
                                               {0x1070000, 1836}, {0x10F0000, 420}, {0x1110000, 24}};

// While this is 0, a write only checks its address and stores its bytes, and a read only copies;
// no manager function or mapper hook runs on either road.
std::uint8_t g_bDMInitialized = 0;
std::uint8_t g_FpgaLoaded = 0;
std::uint8_t g_InitializeDone = 0;
std::uint8_t g_PostInitializeDone = 0;
// Collects the ordering error bits below. Bits are only ever added here, so the word tells which
// mistakes happened, not how often or in which order.
std::uint32_t g_RunTimeErrorDetection = 0;

namespace {

constexpr std::uint32_t kRingSlots = 4;
// Marks an empty ring. A separate mark is needed because equal read and write positions already
// mean that exactly one command is waiting.
constexpr std::uint32_t kRingUnused = 0xFFFFFFFF;
// Index into the segment table, not an address; it has to move when entries are added or removed
// before the last one.
constexpr std::int32_t kDescriptionSegment = 27;  // 0xC0000000

// Ordering error bits.
constexpr std::uint32_t kInitBeforeFpgaLoad = 0x1, kInitAfterPostInit = 0x2, kPostInitBeforeFpgaLoad = 0x4,
                        kPostInitBeforeInit = 0x8, kUpdateBeforeFpgaLoad = 0x10, kUpdateBeforePostInit = 0x20,
                        kUpdateBeforeInit = 0x40;

// The acquire load pairs with the release store in setFlag: a thread that sees a phase flag set
// also sees what the setting thread wrote before it.
bool flag(const std::uint8_t& f) { return __atomic_load_n(&f, __ATOMIC_ACQUIRE) != 0; }
void setFlag(std::uint8_t& f) { __atomic_store_n(&f, 1, __ATOMIC_RELEASE); }
// An atomic OR, so that two threads noting different errors at once both keep their bit.
void noteOrderError(std::uint32_t bit) { __atomic_fetch_or(&g_RunTimeErrorDetection, bit, __ATOMIC_RELAXED); }

// One recursive lock per instance around every road: register accesses never overlap.
std::recursive_mutex& registerLock() {
    // Recursive because the roads nest on one thread: DM_WriteMemory holds the lock while
    // doWriteMemory takes it again, and a manager's function may access registers from inside a
    // write. As a local static it is constructed on first use, whatever the order of static
    // initialization.
    static std::recursive_mutex lock;
    return lock;
}

// Segment storage is created on first lookup, from any thread, once.
std::mutex storageLock;

// ---- manager registry ----
enum Kind { kPostInitialize, kInitialize, kUpdate, kPreWrite, kPostUpdate, kUninitialize, kKinds };
// Indexed by Kind and used only in messages; the order must match the enumerators.
constexpr const char* kKindNames[kKinds] = {"PostInitialize", "Initialize", "Update",
                                            "PreWrite",       "PostUpdate", "Uninitialize"};

// Guards the manager list, its slots and the retired tables. callAll does not take it, so a
// function called from a table can change the registry without deadlock.
std::mutex registryLock;
// Sentinel of a circular doubly linked list. It points to itself when the list is empty, so
// insertion and walks need no null checks, and its own slots are never called.
DmManagerEntry managers{&managers, &managers, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "head"};

using AnyFunction = void (*)();

// Brings the differently typed slots to one pointer type so that they fit one table. Such a
// pointer may be called only after casting it back to its real type, which callAll does through
// its F parameter.
AnyFunction slotOf(const DmManagerEntry& e, Kind kind) {
    switch (kind) {
        case kPostInitialize: return reinterpret_cast<AnyFunction>(e.postInitialize);
        case kInitialize: return reinterpret_cast<AnyFunction>(e.initialize);
        case kUpdate: return reinterpret_cast<AnyFunction>(e.update);
        case kPreWrite: return reinterpret_cast<AnyFunction>(e.preWrite);
        case kPostUpdate: return reinterpret_cast<AnyFunction>(e.postUpdate);
        default: return reinterpret_cast<AnyFunction>(e.uninitialize);
    }
}

// A null function clears the slot. The casts rely on the caller pairing the kind with the matching
// function type.
void setSlot(DmManagerEntry& e, Kind kind, AnyFunction f) {
    switch (kind) {
        case kPostInitialize: e.postInitialize = reinterpret_cast<DmInitFunction>(f); break;
        case kInitialize: e.initialize = reinterpret_cast<DmInitFunction>(f); break;
        case kUpdate: e.update = reinterpret_cast<DmUpdateFunction>(f); break;
        case kPreWrite: e.preWrite = reinterpret_cast<DmPreWriteFunction>(f); break;
        case kPostUpdate: e.postUpdate = reinterpret_cast<DmUpdateFunction>(f); break;
        default: e.uninitialize = reinterpret_cast<DmInitFunction>(f); break;
    }
}

// Compares names by their text, so two registrations with equal names share one entry. Call with
// registryLock held and a non-null name.
DmManagerEntry* findManager(const char* name) {
    for (DmManagerEntry* e = managers.next; e != &managers; e = e->next) {
        if (std::strcmp(e->name, name) == 0) return e;
    }
    return nullptr;
}

// The functions of each kind in registration order, rebuilt under the registry lock after every change and
// published whole, so that the roads read them without a lock; a manager's function may register or
// unregister managers while it runs. Replaced tables stay until the library goes: a road may still walk one.
struct Tables {
    // Holds only functions that are set; empty slots are left out, which is why callAll can call
    // each element unchecked.
    std::array<std::vector<AnyFunction>, kKinds> byKind;
};
std::atomic<const Tables*> published{nullptr};
std::vector<std::unique_ptr<const Tables>> retired;  // guarded by registryLock

// Builds a new table instead of editing the published one, which a road may be walking. The walk
// follows the previous links, from the oldest entry to the newest: after registering A and then B
// the list reads head, B, A, head.previous is A, and the table gets A, B. Call with registryLock
// held.
void republish() {
    auto tables = std::make_unique<Tables>();
    for (DmManagerEntry* e = managers.previous; e != &managers; e = e->previous) {
        for (int k = 0; k < kKinds; ++k) {
            if (AnyFunction f = slotOf(*e, static_cast<Kind>(k))) tables->byKind[k].push_back(f);
        }
    }
    published.store(tables.get(), std::memory_order_release);
    retired.push_back(std::move(tables));
}

// Loads the table once, so a registration made by one of the called functions takes effect from
// the next call on. Direction 0 runs in registration order, any other value in reverse. Every
// function runs whatever the earlier ones returned, and the results are ORed: 0x1 and 0x4 give
// 0x5. F must be the type registered for that kind. Before the first registration there is no
// table and the result is 0.
template <class F, class... Args>
std::uint32_t callAll(Kind kind, std::int32_t direction, Args... args) {
    const Tables* tables = published.load(std::memory_order_acquire);
    if (!tables) return 0;
    const std::vector<AnyFunction>& functions = tables->byKind[kind];
    std::uint32_t result = 0;
    if (direction == 0) {
        for (AnyFunction f : functions) result |= reinterpret_cast<F>(f)(args...);
    } else {
        for (auto it = functions.rbegin(); it != functions.rend(); ++it) result |= reinterpret_cast<F>(*it)(args...);
    }
    return result;
}

std::int32_t registerLocked(const char* caller, const char* manager, Kind kind, AnyFunction function);
std::int32_t unregisterLocked(const char* caller, const char* manager, Kind kind);

std::int32_t registerFunction(const char* caller, const char* manager, Kind kind, AnyFunction function) {
    if (!manager) return 1;
    return fw::guarded(caller, 1, [&] { return registerLocked(caller, manager, kind, function); });
}

// Returns 0, or 1 when the slot is taken. A new entry keeps the name pointer and not a copy of the
// text, so the string must stay valid as long as the entry does, which is until the library is
// unloaded.
std::int32_t registerLocked(const char* caller, const char* manager, Kind kind, AnyFunction function) {
    std::lock_guard guard(registryLock);
    DmManagerEntry* entry = findManager(manager);
    if (!entry) {
        // New managers go to the front: walking back from the head's far end visits registration order.
        entry = new DmManagerEntry{managers.next, &managers, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   manager};
        managers.next->previous = entry;
        managers.next = entry;
    }
    // One function per manager and kind: a second registration is refused and does not replace the
    // first, so a change needs an unregister before it.
    if (slotOf(*entry, kind)) {
        dbgOutput("%s(%d): '%s' already has a '%s' function registered\n", caller, __LINE__, manager, kKindNames[kind]);
        return 1;
    }
    setSlot(*entry, kind, function);
    republish();
    FW_DBG(fw::dbg::kInfo, "%s(%d): '%s' registered '%s' in list\n", caller, __LINE__, manager, kKindNames[kind]);
    return 0;
}

std::int32_t unregisterFunction(const char* caller, const char* manager, Kind kind) {
    if (!manager) return 1;
    return fw::guarded(caller, 1, [&] { return unregisterLocked(caller, manager, kind); });
}

// Only empties the slot; the entry stays in the list. A manager that registers again under the
// same name therefore keeps its old place in the calling order. A road that already loaded the
// previous table may still call the removed function.
std::int32_t unregisterLocked(const char* caller, const char* manager, Kind kind) {
    std::lock_guard guard(registryLock);
    DmManagerEntry* entry = findManager(manager);
    if (!entry || !slotOf(*entry, kind)) return 1;
    setSlot(*entry, kind, nullptr);
    republish();
    FW_DBG(fw::dbg::kInfo, "%s(%d): '%s' unregistered '%s' from list\n", caller, __LINE__, manager, kKindNames[kind]);
    return 0;
}

// The instance's storage and manager entries go with the loaded library: the producer unloads a camera's
// copy when the camera goes, and a copy loaded again starts afresh.
struct InstanceTeardown {
    ~InstanceTeardown() {
        for (RegisterSegment& s : g_segmentTable_kzOrbaQUILL) {
            std::free(s.storage);
            s.storage = nullptr;
        }
        // std::exchange reads e->next and moves e on before the old entry is deleted, so the loop
        // never touches freed memory.
        for (DmManagerEntry* e = managers.next; e != &managers;) delete std::exchange(e, e->next);
        managers.next = managers.previous = &managers;
    }
} instanceTeardown;

// ---- shared state of the roads (guarded by the register lock) ----
DmUpdateContext updateContext{{0, 0, 1, 1, 1}};
// Set by DM_Init and called once the managers' post-initialize functions have run.
DmPostInitializeCallback postInitializeCallback = nullptr;
std::array<DmCustomReadFunction, fw::seg::kSegmentCount> customReads{};
std::array<DmCustomWriteFunction, fw::seg::kSegmentCount> customWrites{};
DmPropertyMapperHook mapperPreWrite = nullptr;   // atomically read and written
DmPropertyMapperHook mapperPostWrite = nullptr;  // atomically read and written

struct QueuedWrite {
    std::uint32_t address;
    std::uint32_t value;
};
std::array<QueuedWrite, kRingSlots> ring{};
// ringWrite is the slot filled last and ringRead the slot to take next; both are kRingUnused when
// nothing waits.
std::uint32_t ringWrite = kRingUnused, ringRead = kRingUnused;

using RegisterLockGuard = fw::RegisterLockHold;

// Records and logs only; the caller runs the updates regardless. With none of the three phases
// finished, the bits 0x40, 0x20 and 0x10 add up to 0x70.
void checkUpdateOrder(const char* caller) {
    if (!flag(g_InitializeDone)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: CallAllUpdates() before PostInit completed!\n", caller, __LINE__);
        noteOrderError(kUpdateBeforeInit);
    }
    if (!flag(g_PostInitializeDone)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: CallAllUpdates() before PostInit completed!\n", caller, __LINE__);
        noteOrderError(kUpdateBeforePostInit);
    }
    if (!flag(g_FpgaLoaded)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: CallAllUpdates() before FPGA load finished!\n", caller, __LINE__);
        noteOrderError(kUpdateBeforeFpgaLoad);
    }
}

// Every update function runs before the first post-update function, so the latter can build on
// finished updates. The first result is stored in its own statement because the operands of | have
// no fixed order of evaluation. All functions get the same context object, so a change one makes
// is seen by the next.
std::uint32_t runUpdates(std::int32_t direction, std::uint32_t reason, std::uint32_t address, std::uint32_t length) {
    const std::uint32_t updates =
        callAll<DmUpdateFunction>(kUpdate, direction, reason, address, length, &updateContext);
    return updates | callAll<DmUpdateFunction>(kPostUpdate, direction, reason, address, length, &updateContext);
}

bool overlapsAny(const RegisterRange* ranges, std::size_t count, std::uint32_t address, std::uint32_t length) {
    for (std::size_t i = 0; i < count; ++i) {
        if (doesOverlap(ranges[i].address, ranges[i].length, address, length)) return true;
    }
    return false;
}

// The storage of [address, address + length), or null (with the lookup's message) when the range is not
// inside one segment.
std::uint8_t* storageFor(std::uint32_t address, std::uint32_t length, std::int32_t* index) {
    auto* at = static_cast<std::uint8_t*>(DM_GetSegmentAddressAndIndex(address, index));
    if (!at) return nullptr;
    const RegisterSegment& s = g_segmentTable_kzOrbaQUILL[*index];
    // Summed in 64 bits so that a large length cannot wrap: 0xC0000000 plus 0x50000000 would
    // become 0x10000000 in 32 bits and pass. Eight bytes at 0x1130004 are refused, as they end at
    // 0x113000C and the segment ends at 0x1130008.
    if (std::uint64_t{address} + length > std::uint64_t{s.address} + s.size) {
        FW_DBG(fw::dbg::kFlow, "%s(%d): Invalid access 0x%08x of %u bytes beyond the segment's end 0x%08x\n",
               "storageFor", __LINE__, address, length, s.address + s.size);
        return nullptr;
    }
    return at;
}

// One write from check to post hook, without the queued commands, which DM_WriteMemory runs
// afterwards. The status is 0, an error for a refused write, or the ORed results of the handlers
// that ran after the store.
std::uint32_t doWriteMemory(std::uint32_t address, const void* data, std::uint32_t length, std::uint32_t* written) {
    if (!data && length) return kGenCpInvalidParameter;
    RegisterLockGuard lock;
    const bool running = flag(g_bDMInitialized);
    // A nonzero result from any pre-write function cancels the write. The status is still 0 and
    // *written is left alone, so a caller can notice the cancellation only from the byte count.
    // The mapper hooks do not run in this case.
    if (running && callAll<DmPreWriteFunction>(kPreWrite, 0, address, data, length) != 0) return 0;
    // Both hooks are loaded before either is called, so a registration during this write cannot
    // change which post hook it ends with.
    const DmPropertyMapperHook pre = __atomic_load_n(&mapperPreWrite, __ATOMIC_ACQUIRE);
    const DmPropertyMapperHook post = __atomic_load_n(&mapperPostWrite, __ATOMIC_ACQUIRE);
    if (running && pre) pre(address, length, data);
    std::int32_t index = -1;
    std::uint8_t* storage = storageFor(address, length, &index);
    // The post hook also runs for a refused write, so that the pre hook call above has its
    // counterpart.
    if (!storage) {
        if (running && post) post(address, length, data);
        return kGenCpInvalidAddress;
    }
    if (index == kDescriptionSegment) {
        // The description is data of the library: refused like an address nothing backs.
        if (running && post)
            post(address, length, data);
        return kGenCpAccessDenied;
    }
    if (fw::dbgEnabled(fw::dbg::kRegisterWrites)) {
        std::uint32_t first = 0;
        if (length) std::memcpy(&first, data, length < 4 ? length : 4);
        dbgOutput("%s(%d): WriteMem, addr 0x%08x len %d data 0x%08x(%d) preWrite=%s\n", "doWriteMemory", __LINE__,
                  address, static_cast<int>(length), first, static_cast<int>(first), "false");
    }
    if (length) std::memmove(storage, data, length);  // the data may be a copy out of the register space itself
    // Set before the handlers run: a nonzero status from them does not mean that the bytes were
    // not stored.
    if (written) *written = length;
    if (!running) return 0;
    if (overlapsAny(g_payloadSizeAffectingSegments, g_payloadSizeAffectingSegmentsCnt, address, length))
        StreamingSetPayloadSize();
    std::uint8_t runUpdatesFlag = 0;
    std::uint32_t status = UpdateNonVolatileParameters(address, static_cast<std::uint16_t>(length));
    status |= HandleAcquisitionRegisterChanges(address, length, &runUpdatesFlag);
    // If the flag stays 0, the managers' updates are skipped for this write, but the post hook
    // below still runs.
    if (runUpdatesFlag == 1) {
        checkUpdateOrder("doWriteMemory");
        status |= runUpdates(0, kDmReasonWrite, address, length);
    }
    // Comes last, so that the hook finds the registers as the updates left them.
    if (post) post(address, length, data);
    return status;
}

// Copies the command out and frees its slot before the caller executes it, so that the write can
// queue further commands. With slots 0 and 1 filled, the first call moves ringRead to 1; the
// second finds it equal to ringWrite and marks the ring empty.
bool takeQueuedWrite(QueuedWrite& out) {
    if (ringRead == kRingUnused) return false;
    out = ring[ringRead];
    if (ringRead == ringWrite) {
        ringRead = ringWrite = kRingUnused;
    } else {
        ringRead = (ringRead + 1) % kRingSlots;
    }
    return true;
}

}  // namespace

// Locks nest on one thread, and each needs its own unlock from that same thread.
void LockRegisterAccess(void) { registerLock().lock(); }
void UnlockRegisterAccess(void) { registerLock().unlock(); }
// Also succeeds when the calling thread already holds the lock. A true result must be matched by
// UnlockRegisterAccess.
bool fw::tryLockRegisterAccess() { return registerLock().try_lock(); }

// Clears the custom functions, so those have to be registered after this call. Registered
// managers, mapper hooks, segment contents and the phase flags are left as they are.
void DM_Init(DmPostInitializeCallback postInitialize) {
    RegisterLockGuard lock;
    updateContext = DmUpdateContext{{0, 0, 1, 1, 1}};
    customReads.fill(nullptr);
    customWrites.fill(nullptr);
    postInitializeCallback = postInitialize;
}

// Checks only the one address; a caller with a range needs storageFor as well. On failure the
// result is null and *index, if given, is -1.
void* DM_GetSegmentAddressAndIndex(std::uint32_t address, std::int32_t* index) {
    if (index) *index = -1;
    for (std::uint32_t i = 0; i < fw::seg::kSegmentCount; ++i) {
        RegisterSegment& s = g_segmentTable_kzOrbaQUILL[i];
        if (std::uint64_t{s.address} + s.size <= address) continue;
        if (address < s.address) {
            FW_DBG(fw::dbg::kFlow, "%s(%d): Invalid address 0x%08x (gap)\n", "DM_GetSegmentAddressAndIndex", __LINE__,
                   address);
            return nullptr;
        }
        // The first check avoids the lock once storage exists. The second, under the lock, keeps
        // two threads from both allocating, and the release store makes the zeroed memory visible
        // before the pointer is.
        void* storage = __atomic_load_n(&s.storage, __ATOMIC_ACQUIRE);
        if (!storage) {
            std::lock_guard guard(storageLock);
            storage = __atomic_load_n(&s.storage, __ATOMIC_ACQUIRE);
            if (!storage) {
                storage = std::calloc(1, s.size);
                if (!storage) osFatalError("DM_GetSegmentAddressAndIndex", __LINE__);
                __atomic_store_n(&s.storage, storage, __ATOMIC_RELEASE);
            }
        }
        if (index) *index = static_cast<std::int32_t>(i);
        return static_cast<std::uint8_t*>(storage) + (address - s.address);
    }
    FW_DBG(fw::dbg::kFlow, "%s(%d): Invalid address: 0x%08x\n", "DM_GetSegmentAddressAndIndex", __LINE__, address);
    return nullptr;
}

// Gives direct access to the storage: a change made through this pointer runs no pre-write check,
// hook or update.
void* DM_GetSegmentAddress(std::uint32_t address) { return DM_GetSegmentAddressAndIndex(address, nullptr); }

// The updates run before the copy so that the buffer gets refreshed values. The storage pointer
// taken earlier stays valid, since a segment's memory does not move once created. The updates'
// status is dropped, and a null buffer with a nonzero length gives the same error as a bad
// address.
std::uint32_t DM_ReadMemory(std::uint32_t address, void* buffer, std::uint32_t length) {
    RegisterLockGuard lock;
    std::int32_t index = -1;
    const std::uint8_t* storage = storageFor(address, length, &index);
    if (flag(g_bDMInitialized) && overlapsAny(UpdateOnReadSegments, 6, address, length)) {
        checkUpdateOrder("DM_ReadMemory");
        runUpdates(0, kDmReasonRead, address, length);
    }
    if (!storage || (!buffer && length)) return kGenCpInvalidAddress;
    if (length) std::memcpy(buffer, storage, length);
    return 0;
}

std::uint32_t DM_ReadRegister(std::uint32_t address, void* buffer) { return DM_ReadMemory(address, buffer, 4); }

// Commands queued while the write runs, for instance by an update function, are carried out after
// it and not in its middle. The loop also takes commands that those writes queue in turn. The
// caller gets the status and byte count of its own write only.
std::uint32_t DM_WriteMemory(std::uint32_t address, const void* data, std::uint32_t length, std::uint32_t* written) {
    RegisterLockGuard lock;
    if (written) *written = 0;
    if (!data && length) return kGenCpInvalidParameter;
    const std::uint32_t status = doWriteMemory(address, data, length, written);
    QueuedWrite queued{};
    while (takeQueuedWrite(queued)) {
        std::uint32_t ignored = 0;
        doWriteMemory(queued.address, &queued.value, sizeof queued.value, &ignored);
    }
    return status;
}

std::uint32_t DM_WriteRegister(std::uint32_t address, const void* data) {
    std::uint32_t written = 0;
    return DM_WriteMemory(address, data, 4, &written);
}

// Stores the command for the end of the next DM_WriteMemory, or of the one in progress on this
// thread; nothing is written here.
void DM_QueueWriteRegisterCommand(std::uint32_t address, std::uint32_t value) {
    RegisterLockGuard lock;
    if (ringWrite == kRingUnused) {
        ring[0] = {address, value};
        ringWrite = ringRead = 0;
        return;
    }
    // With all four slots filled from 0, ringWrite is 3 and ringRead is 0, so next is (3 + 1) % 4
    // = 0 and meets ringRead. The oldest commands are kept and the new one is lost.
    const std::uint32_t next = (ringWrite + 1) % kRingSlots;
    if (next == ringRead) return;  // full: the command is dropped
    ring[next] = {address, value};
    ringWrite = next;
}

// This and the register functions below differ in the kind and pointer type they pass on. The two
// must match, because callAll picks the type to cast back to by kind. The result is 0, or 1 for a
// null name or an occupied slot.
std::int32_t DM_RegisterInitializeFunction(const char* manager, DmInitFunction function) {
    return registerFunction("DM_RegisterInitializeFunction", manager, kInitialize,
                            reinterpret_cast<AnyFunction>(function));
}
std::int32_t DM_RegisterPostInitializeFunction(const char* manager, DmInitFunction function) {
    return registerFunction("DM_RegisterPostInitializeFunction", manager, kPostInitialize,
                            reinterpret_cast<AnyFunction>(function));
}
std::int32_t DM_RegisterUpdateFunction(const char* manager, DmUpdateFunction function) {
    return registerFunction("DM_RegisterUpdateFunction", manager, kUpdate, reinterpret_cast<AnyFunction>(function));
}
std::int32_t DM_RegisterPostUpdateFunction(const char* manager, DmUpdateFunction function) {
    return registerFunction("DM_RegisterPostUpdateFunction", manager, kPostUpdate,
                            reinterpret_cast<AnyFunction>(function));
}
std::int32_t DM_RegisterPreWriteFunction(const char* manager, DmPreWriteFunction function) {
    return registerFunction("DM_RegisterPreWriteFunction", manager, kPreWrite,
                            reinterpret_cast<AnyFunction>(function));
}
std::int32_t DM_RegisterUninitializeFunction(const char* manager, DmInitFunction function) {
    return registerFunction("DM_RegisterUninitializeFunction", manager, kUninitialize,
                            reinterpret_cast<AnyFunction>(function));
}

// The unregister functions return 1 when the name is null or unknown, or when nothing is
// registered for that kind.
std::int32_t DM_UnregisterInitializeFunction(const char* manager) {
    return unregisterFunction("DM_UnregisterInitializeFunction", manager, kInitialize);
}
std::int32_t DM_UnregisterPostInitializeFunction(const char* manager) {
    return unregisterFunction("DM_UnregisterPostInitializeFunction", manager, kPostInitialize);
}
std::int32_t DM_UnregisterUpdateFunction(const char* manager) {
    return unregisterFunction("DM_UnregisterUpdateFunction", manager, kUpdate);
}
std::int32_t DM_UnregisterPostUpdateFunction(const char* manager) {
    return unregisterFunction("DM_UnregisterPostUpdateFunction", manager, kPostUpdate);
}
std::int32_t DM_UnregisterPreWriteFunction(const char* manager) {
    return unregisterFunction("DM_UnregisterPreWriteFunction", manager, kPreWrite);
}
std::int32_t DM_UnregisterUninitializeFunction(const char* manager) {
    return unregisterFunction("DM_UnregisterUninitializeFunction", manager, kUninitialize);
}

// Does not take the register lock; a write that has already loaded its hooks finishes with them.
// Null turns a hook off.
std::int32_t DM_RegisterPropertyMapper(DmPropertyMapperHook preWrite, DmPropertyMapperHook postWrite) {
    __atomic_store_n(&mapperPreWrite, preWrite, __ATOMIC_RELEASE);
    __atomic_store_n(&mapperPostWrite, postWrite, __ATOMIC_RELEASE);
    return 0;
}

// Any address inside a segment selects the whole segment, and a later registration replaces the
// earlier one. The lookup also creates the segment's storage. Returns -1 for an address in no
// segment.
std::int32_t DM_RegisterCustomReadFunction(std::uint32_t address, DmCustomReadFunction function) {
    std::int32_t index = -1;
    if (!DM_GetSegmentAddressAndIndex(address, &index)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tDM_RegCustom_RD ERR: addr 0x%x index %d\n", "DM_RegisterCustomReadFunction",
               __LINE__, address, index);
        return -1;
    }
    RegisterLockGuard lock;
    customReads[static_cast<std::size_t>(index)] = function;
    return 0;
}

std::int32_t DM_RegisterCustomWriteFunction(std::uint32_t address, DmCustomWriteFunction function) {
    std::int32_t index = -1;
    if (!DM_GetSegmentAddressAndIndex(address, &index)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tDM_RegCustom_WR ERR: addr 0x%x index %d\n", "DM_RegisterCustomWriteFunction",
               __LINE__, address, index);
        return -1;
    }
    RegisterLockGuard lock;
    customWrites[static_cast<std::size_t>(index)] = function;
    return 0;
}

// A wrong order is noted but the functions still run: without a loaded FPGA and after
// post-initialize the bits are 0x1 and 0x2, together 0x3. The done flag is set even if a function
// reported an error, so success must be judged by the result.
std::uint32_t DM_CallAllInitializeFunctions(std::int32_t direction) {
    const char* self = "DM_CallAllInitializeFunctions";
    if (!flag(g_FpgaLoaded)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: CallAllInits() before FPGA load finished!\n", self, __LINE__);
        noteOrderError(kInitBeforeFpgaLoad);
    }
    if (flag(g_PostInitializeDone)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: CallAllInits() after PostInit completed!\n", self, __LINE__);
        noteOrderError(kInitAfterPostInit);
    }
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s started\n", self, __LINE__, self);
    const std::uint32_t result = callAll<DmInitFunction>(kInitialize, direction);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s done\n", self, __LINE__, self);
    setFlag(g_InitializeDone);
    return result;
}

std::uint32_t DM_CallAllPostInitializeFunctions(std::int32_t direction) {
    const char* self = "DM_CallAllPostInitializeFunctions";
    if (!flag(g_FpgaLoaded)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: CallAllPostInits() before FPGA load finished!\n", self, __LINE__);
        noteOrderError(kPostInitBeforeFpgaLoad);
    }
    if (!flag(g_InitializeDone)) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\tERROR: CallAllPostInits() before Init completed!\n", self, __LINE__);
        noteOrderError(kPostInitBeforeInit);
    }
    const std::uint32_t result = callAll<DmInitFunction>(kPostInitialize, direction);
    // Set before the callback, so that updates triggered from inside it are not noted as coming
    // before post-initialize.
    setFlag(g_PostInitializeDone);
    DmPostInitializeCallback callback = nullptr;
    {
        // The lock covers only the copy of the pointer; this function does not hold it while the
        // callback runs.
        RegisterLockGuard lock;
        callback = postInitializeCallback;
    }
    if (callback) callback();
    return result;
}

// Leaves the phase flags set. A nonzero direction takes the managers down in the reverse of their
// registration order.
std::uint32_t DM_CallAllUninitializeFunctions(std::int32_t direction) {
    return callAll<DmInitFunction>(kUninitialize, direction);
}

// Runs the updates without testing g_bDMInitialized, which the read and write roads do first.
std::uint32_t DM_CallAllUpdateFunctions(std::int32_t direction, std::uint32_t reason, std::uint32_t address,
                                        std::uint32_t length) {
    checkUpdateOrder("DM_CallAllUpdateFunctions");
    return runUpdates(direction, reason, address, length);
}

// Only reports the ORed results; what a nonzero value means for the write is up to the caller.
std::uint32_t DM_CallAllPreWriteFunctions(std::int32_t direction, std::uint32_t address, const void* data,
                                          std::uint32_t length) {
    return callAll<DmPreWriteFunction>(kPreWrite, direction, address, data, length);
}

// Mode 1 reads, any other value writes. The blocks lie back to back in the buffer: with lengths 8
// and 4 the second starts at offset 8 and the buffer needs 12 bytes. Reading copies the storage
// without running updates, while writing goes through the full write road. The first failure ends
// the call with -1, and the blocks before it stay transferred.
std::int32_t SettingBlockRW(std::int32_t mode, const RegisterRange* blocks, std::int32_t count, void* buffer) {
    if (count > 0 && (!blocks || !buffer)) return -1;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    const bool reading = mode == 1;
    std::size_t at = 0;
    // Held over all blocks, so that no other thread's register access falls between two of them.
    RegisterLockGuard lock;
    for (std::int32_t i = 0; i < count; ++i) {
        const RegisterRange& b = blocks[i];
        bool ok = false;
        if (reading) {
            std::int32_t index = -1;
            if (const std::uint8_t* storage = storageFor(b.address, b.length, &index)) {
                std::memcpy(bytes + at, storage, b.length);
                ok = true;
            }
        } else {
            std::uint32_t written = 0;
            DM_WriteMemory(b.address, bytes + at, b.length, &written);
            // Judged by the byte count and not the status: a write cancelled by a pre-write
            // function counts as failed, one that was stored but drew a nonzero status from a
            // handler does not.
            ok = written >= b.length;
        }
        if (!ok) {
            fw::dbgError("%s(%d): %s block 0x%08x of %u bytes failed\n", "SettingBlockRW", __LINE__,
                         reading ? "Reading" : "Writing", b.address, b.length);
            return -1;
        }
        at += b.length;
    }
    return 0;
}

// Logs the value and always returns 0; a null name is printed as empty text.
std::int32_t OnUnhandledEnumValue(const char* name, std::uint32_t value) {
    dbgOutput("%s(%d): UNKNOWN or UNHANDLED '%s' value: 0x%08x(%d)\n", "OnUnhandledEnumValue", __LINE__,
              name ? name : "", value, static_cast<int>(value));
    return 0;
}

// The address of the one shared context. DM_Init assigns new contents in place, so a kept pointer
// stays valid across it.
DmUpdateContext* fw::dmUpdateContext() {
    return &updateContext;
}
