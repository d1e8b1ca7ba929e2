// Writes of any offset, length and value into EVT_RW and the LineMode words of DIO_RW, with the registers
// streaming or not, on line capabilities and an IO line count taken from the input. After every write an
// event's indicator is set only while its notification is On. At the end one notification per interrupt bit,
// all fetched: each one queued or dropped, a queued one with its interrupt on, each queued one fetched once
// with a served id and the marker of its kind; and every debug line is one of the manager's messages.
//
// Input: u8 input-capable lines 0-7, u8 output-capable lines 0-7, u8 four IO lines (bit 0), then records of
// u8 kind, u8 offset, u8 length and that many bytes (fewer at the end).

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"

namespace evt = fw::evt;

namespace {

struct Segment {
    std::uint32_t address;
    std::uint32_t size;
    alignas(4) std::uint8_t bytes[1376];
};
Segment segments[] = {{evt::kEvtRw, evt::kEvtRwSize, {}},
                      {fw::reg::kCommonReadOnly, 1376, {}},
                      {evt::kDioRw, 616, {}},
                      {evt::kDioRo, 196, {}}};

DmInitFunction initialize = nullptr;
DmUpdateFunction update = nullptr;
std::int8_t fpgaInfo[fw::fpgainfo::kSize];

struct Interrupt {
    bool enabled;
    std::uint32_t activation;
};
Interrupt interrupts[8];

Segment* segmentOf(std::uint32_t address) {
    for (Segment& s : segments)
        if (address >= s.address && address - s.address < s.size)
            return &s;
    return nullptr;
}
std::uint32_t* word(std::uint32_t address) {
    Segment* s = segmentOf(address);
    return reinterpret_cast<std::uint32_t*>(s->bytes + (address - s->address));
}

// The write road: stored and updated when it lies inside one segment, else refused as the device manager
// refuses it.
void write(std::uint32_t address, const std::uint8_t* data, std::uint32_t length) {
    Segment* s = segmentOf(address);
    if (!s || std::uint64_t{address} - s->address + length > s->size)
        return;
    std::memcpy(s->bytes + (address - s->address), data, length);
    update(kDmReasonWrite, address, length, nullptr);
}

bool served(std::uint16_t id) {
    for (const evt::EventInfo& e : evt::kEventInfo)
        if (e.name && e.id == id)
            return true;
    return false;
}

void checkIndicators() {
    for (std::uint32_t e = 0; e < evt::kEvents; ++e) {
        const evt::EventInfo& info = evt::kEventInfo[e];
        if (!info.indicator)
            continue;
        const std::uint32_t indicator = *word(fw::reg::kCommonReadOnly + info.indicator);
        const std::uint32_t notification = *word(evt::kEvtRw + evt::kNotification + 4 * e);
        if (indicator > 1 || (indicator == 1 && notification != evt::kNotificationOn))
            std::abort();
    }
}

}  // namespace

// The doubles of what the manager calls.
CapsStore g_DeviceCapsStore{};
std::uint32_t g_dbgMask = fw::dbg::kFlow;
std::int32_t CAPS_SetBits(CapsStore*, std::uint32_t, const std::uint32_t*, std::uint32_t) {
    return 0;
}
void* DM_GetSegmentAddress(std::uint32_t address) {
    return segmentOf(address) ? word(address) : nullptr;
}
std::int32_t DM_RegisterInitializeFunction(const char*, DmInitFunction function) {
    initialize = function;
    return 0;
}
std::int32_t DM_RegisterUpdateFunction(const char*, DmUpdateFunction function) {
    update = function;
    return 0;
}
const std::int8_t* get_fpga_info(void) {
    return fpgaInfo;
}
void ipguConfigInterrupt(std::uint32_t interrupt, std::int32_t enable, std::int32_t, std::uint32_t activation) {
    if (interrupt >= 8)
        std::abort();
    Interrupt& i = interrupts[interrupt];
    if (enable && !i.enabled)
        i = {true, activation};
    else if (!enable)
        i.enabled = false;
}
std::uint32_t ipguGetEnabledInterrupts(void) {
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < 8; ++i)
        if (interrupts[i].enabled)
            mask |= 1u << i;
    return mask;
}
void osCriticalSectionEnter(void*) {}
void osCriticalSectionLeave(void*) {}
void osFatalError(const char*, std::uint32_t) {
    std::abort();
}
void dbgOutput(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const std::string line = text;
    const std::string head = "EventCtrlManagerUpdate: ";
    if (line.rfind(head, 0) != 0)
        std::abort();
    const std::string name = line.substr(head.size(), line.find(' ', head.size()) - head.size());
    bool known = false;
    for (const evt::EventInfo& e : evt::kEventInfo)
        known = known || (e.name && name == e.name);
    const std::string state = line.substr(head.size() + name.size(), 5);
    if (!known || (state != " On W" && state != " Off "))
        std::abort();
}
void fw::dbgError(const char*, ...) {}
void* fw::eventLock() {
    return nullptr;
}
struct CallbackManager {};
CallbackManager* cbmCreateCallbackMgr(std::int32_t) {
    static CallbackManager manager;
    return &manager;
}
void cbmDeleteCallbackMgr(CallbackManager*) {}
std::int32_t cbmRegisterCallback(CallbackManager*, CbmFunction, void*) {
    return 0;
}
std::int32_t cbmUnregisterCallback(CallbackManager*, CbmFunction) {
    return 0;
}
void cbmCall(CallbackManager*, std::int32_t) {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    for (Segment& s : segments)
        std::memset(s.bytes, 0, sizeof s.bytes);
    std::memset(interrupts, 0, sizeof interrupts);
    std::memset(fpgaInfo, 0, sizeof fpgaInfo);
    fpgaInfo[fw::fpgainfo::kDigitalInputs] = (data[2] & 1) ? 4 : 2;
    for (std::uint32_t line = 0; line < 8; ++line)
        *word(evt::kDioRo + 4 * line) = ((data[0] >> line) & 1 ? evt::kLineCapInput : 0) |
                                        ((data[1] >> line) & 1 ? evt::kLineCapOutput : 0);
    if (!initialize)
        RegisterEventCtrlManager(nullptr);
    initialize();

    for (std::size_t at = 3; at + 3 <= size;) {
        const std::uint8_t kind = data[at] % 3, offset = data[at + 1];
        const std::uint32_t length = std::min<std::size_t>(data[at + 2] % 0x48, size - at - 3);
        const std::uint8_t* bytes = data + at + 3;
        at += 3 + length;
        if (kind == 0)
            write(evt::kEvtRw + offset % 0x48, bytes, length);
        else if (kind == 1)
            write(evt::kDioRw + offset % 0x68, bytes, length);
        else
            *word(fw::reg::kCommonReadOnly + fw::reg::cro::kRegistersStreaming) = offset & 1;
        checkIndicators();
    }

    // One notification per interrupt bit, then everything fetched.
    std::uint32_t before = 0;
    evt::EventCounts c{};
    for (std::uint32_t e = 0; e < evt::kEvents; ++e)
        if (ECM_GetEventCounts(e, &c) == 0)
            before += c.queued + c.dropped;
    for (std::uint32_t bit = 0; bit < 8; ++bit) {
        const std::uint32_t fill = ECM_GetRingFill();
        ECM_SingleEventIrNotify(1u << bit, bit, bit, 100 + bit);
        // A queued line or frame event has its interrupt on (bit 7 has no interrupt of its own).
        if (ECM_GetRingFill() != fill && bit < 7 && !interrupts[bit].enabled)
            std::abort();
    }
    std::uint32_t after = 0, queued = 0;
    for (std::uint32_t e = 0; e < evt::kEvents; ++e)
        if (ECM_GetEventCounts(e, &c) == 0) {
            after += c.queued + c.dropped;
            queued += c.queued;
        }
    if (after - before != 8 || ECM_GetRingFill() != queued)
        std::abort();
    std::uint32_t fetched = 0;
    EcmEventEntry entry{};
    while (ECM_EventCheck(1, &entry)) {
        ++fetched;
        const bool frameEvent = entry.event == 0x9000 || entry.event == 0x9001;
        if (!served(entry.event) || entry.marker != (frameEvent ? 0 : evt::kLineEventMarker) ||
            (!frameEvent && (entry.frameIdHigh | entry.frameIdLow) != 0))
            std::abort();
    }
    if (fetched != queued || ECM_GetRingFill() != 0)
        std::abort();
    return 0;
}
