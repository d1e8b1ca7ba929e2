/*
 * Replaces the neighbours of the firmware's IO managers with plain memory, so that the managers
 * run in one thread without a device. start() creates the segments and runs the managers' set-up,
 * which hands over their initialize and update functions. After that, write() stores bytes and
 * then calls update, while read() calls update and then copies. Register accesses land in the io
 * array, which generator() exposes. start() must come before read(), write() and peek(), since the
 * segments have no storage until then.
 */
#include "fuzz/firmware_io/FirmwareDouble.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/TimeSync.h"
#include "firmware/sensors/SensorServices.h"

namespace {

constexpr std::uint32_t kIoBase = 0x60000, kIoSize = 0x10000;

struct Segment {
    std::uint32_t address, size;
};
// The segments the IO managers use, with the firmware's sizes.
constexpr Segment kSegments[] = {
    {0x1000000, 1376}, {0x1020000, 1736}, {0x1050000, 616}, {0x10B0000, 80},   {0x10E0000, 336},
    {0x10F0000, 420},  {0x1100000, 196},  {0x11A0000, 8},   {0x80000000, 648},
};
// Keyed by each segment's start address.
std::map<std::uint32_t, std::vector<std::uint8_t>> segments;
std::vector<std::uint32_t> io(kIoSize / 4);
DmInitFunction initialise = nullptr;
DmUpdateFunction update = nullptr;
std::uint8_t fpgaInfo[fw::fpgainfo::kSize];

// The whole range must lie in one segment, else the result is null. In the 8-byte segment at
// 0x11A0000, address 0x11A0004 with length 4 fits, but length 8 does not. The 64-bit sums keep a
// huge length from wrapping back inside.
std::uint8_t* storageFor(std::uint32_t address, std::uint32_t length) {
    for (const Segment& s : kSegments)
        if (address >= s.address && std::uint64_t{address} + length <= std::uint64_t{s.address} + s.size)
            return segments[s.address].data() + (address - s.address);
    return nullptr;
}

std::uint32_t& ioWord(std::int32_t base, std::int32_t offset) {
    // Both parts are taken as unsigned and added in 64 bits, so a negative offset cannot wrap back
    // into the window: -4 becomes 0xFFFFFFFC and aborts below.
    const std::uint64_t at = static_cast<std::uint32_t>(base) + static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset));
    // Nothing of the IO side may reach beyond its core.
    if (at < kIoBase || at + 4 > kIoBase + kIoSize || at % 4 != 0)
        std::abort();
    return io[(at - kIoBase) / 4];
}

}  // namespace

// The firmware's neighbours.
void* DM_GetSegmentAddressAndIndex(std::uint32_t address, std::int32_t* index) {
    // No segment has an index here, so the caller is given -1.
    if (index)
        *index = -1;
    // Only a segment's exact start address is found: 0x1020000 resolves, 0x1020004 gives null.
    auto found = segments.find(address);
    return found == segments.end() ? nullptr : found->second.data();
}
void* DM_GetSegmentAddress(std::uint32_t address) {
    return DM_GetSegmentAddressAndIndex(address, nullptr);
}
std::int32_t DM_RegisterInitializeFunction(const char*, DmInitFunction function) {
    initialise = function;
    return 0;
}
std::int32_t DM_RegisterUpdateFunction(const char*, DmUpdateFunction function) {
    update = function;
    return 0;
}
std::int32_t DM_UnregisterInitializeFunction(const char*) {
    initialise = nullptr;
    return 0;
}
std::int32_t DM_UnregisterUpdateFunction(const char*) {
    update = nullptr;
    return 0;
}
std::uint32_t IoRead32(std::int32_t base, std::int32_t offset) {
    std::uint32_t& word = ioWord(base, offset);
    // Copied first, because word is a reference and the clearing below would otherwise wipe the
    // value to return.
    const std::uint32_t value = word;
    if (static_cast<std::uint32_t>(base + offset) == kIoBase + fw::iopg::kPending)
        word = 0;  // read clears
    return value;
}
std::int32_t IoWrite32(std::int32_t base, std::int32_t offset, std::uint32_t value) {
    // A plain store for every register, kPending included: writing there sets the value and clears
    // nothing.
    ioWord(base, offset) = value;
    return 0;
}
// The generator is the only core registered here.
FpgaCoreDevice* registered = nullptr;
std::int32_t alt_dev_llist_insert(FpgaCoreDevice* device, alt_llist*) {
    // There is one slot: a later insert replaces the earlier device, and a null device empties it.
    registered = device;
    return device ? 0 : -1;
}
FpgaCoreDevice* alt_find_dev(const char* name, alt_llist*) {
    return registered && std::strcmp(registered->name, name) == 0 ? registered : nullptr;
}
const std::int8_t* get_fpga_info(void) {
    return reinterpret_cast<const std::int8_t*>(fpgaInfo);
}
std::uint32_t iostream_converter_read(std::uint32_t offset) {
    // The converter's registers start 0x400 bytes into the same window, so offset 8 is address
    // 0x60408, word 258 of io.
    return IoRead32(kIoBase, static_cast<std::int32_t>(0x400 + offset));
}
std::int32_t iostream_converter_write(std::uint32_t offset, std::uint32_t value) {
    IoWrite32(kIoBase, static_cast<std::int32_t>(0x400 + offset), value);
    return 0;
}
void fpgaSleep_ms(std::uint32_t) {}
void* fw::eventLock() {
    return nullptr;  // one thread: the event manager's lock is not needed
}
// One thread: the register lock that the sensor layer's and the sequencer's calls take is not needed either.
void LockRegisterAccess(void) {}
void UnlockRegisterAccess(void) {}
std::int32_t osRegisterIRQCallBack(std::int32_t, void*, CbmFunction, std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0;
}
std::uint64_t UTILS_IEEEGetTimestamp64_raw(std::uint32_t) {
    return 0x123456789ull;
}
std::uint64_t SensorManagerGetCurrentFrameId(void) {
    return 1;
}
std::int32_t SM_IsStateAcquisitionActive(void) {
    return 0;
}

// Only the first call does the work. Later calls return at once and reset nothing, so segments and
// registers carry over from one input to the next.
void iodouble::start() {
    static bool started = false;
    if (started)
        return;
    started = true;
    for (const Segment& s : kSegments)
        segments[s.address].assign(s.size, 0);
    fw::fpgainfo::build(fpgaInfo, fw::fpgainfo::kOptionFourIos, 0);
    Iopg_Init();
    CAPS_STD_Open(&g_DeviceCapsStore);
    ipguInitIoPrgGen();
    RegisterIOManager(0);
    // The set-up above must have registered both functions, as initialise is called next and
    // update by each read and write.
    if (!initialise || !update)
        std::abort();
    initialise();
}

std::uint32_t iodouble::write(std::uint32_t address, const void* data, std::uint32_t length) {
    std::uint8_t* storage = storageFor(address, length);
    if (!storage)
        return kGenCpInvalidAddress;
    // The bytes are stored before update is called, and they stay stored whatever update answers.
    std::memmove(storage, data, length);
    return update(kDmReasonWrite, address, length, nullptr);
}

std::uint32_t iodouble::read(std::uint32_t address, void* data, std::uint32_t length) {
    const std::uint8_t* storage = storageFor(address, length);
    if (!storage)
        return kGenCpInvalidAddress;
    // Called before the copy, so that whatever the update function refreshes in the segment is
    // what the caller gets. Its result is not passed on.
    update(kDmReasonRead, address, length, nullptr);
    std::memcpy(data, storage, length);
    return 0;
}

// Unlike read(), it does not call update, so looking at a segment changes nothing. A range outside
// the segments aborts instead of returning an error.
void iodouble::peek(std::uint32_t address, void* data, std::uint32_t length) {
    const std::uint8_t* storage = storageFor(address, length);
    if (!storage)
        std::abort();
    std::memcpy(data, storage, length);
}

std::uint32_t iodouble::generator(std::uint32_t offset) {
    // Takes a byte offset from the start of the window, which must be below 0x10000. It bypasses
    // IoRead32, so looking at kPending does not clear it.
    return io[offset / 4];
}
