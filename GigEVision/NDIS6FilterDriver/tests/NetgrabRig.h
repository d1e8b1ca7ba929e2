#pragma once

// netgrab2 loaded by the kernel on simulated adapters, and a GigE Vision client's view of "\\.\netgrab2": every
// record is built and read here by its byte offsets, independently of the driver's own structures.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/hardware/EthernetAdapter.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/NdisMachine.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Wdm.h"
#include "platform/win32/DeviceIo.h"
#include "KzTestPaths.h"

namespace netgrabtest {

namespace kk = kz::kernel;
namespace nd = kz::kernel::ndis;
namespace sim = kz::sim;

constexpr std::uint32_t code(std::uint32_t function) { return 0x120000u | function << 2; }
// Functions of the control codes, as a client knows them.
enum Fn : std::uint32_t {
    ListAdapters = 0x201, OpenChannel = 0x202, GetAdapterStatistics = 0x205, ResetAdapterStatistics = 0x206,
    SetStreamPort = 0x210, SetChannelMode = 0x211, SetDeviceIp = 0x212, SetAdapterOption = 0x213,
    SetPacketSize = 0x214, OpenAdapter = 0x215, GetChannelCount = 0x216, GetPacketSize = 0x217, GetDeviceIp = 0x218,
    GetStreamPort = 0x219, SelectChannel = 0x21A, IsChannelOpen = 0x21B, GetRequestStatistics = 0x21C,
    ResetRequestStatistics = 0x21D, QueueBlockRequest = 0x21E, GetCapabilities = 0x21F, SetResendSourcePort = 0x221,
    GetResendSourcePort = 0x222, SetHostIp = 0x223, GetHostIp = 0x224, SetResendParameters = 0x225,
    GetResendParameters = 0x226, SetResendTest = 0x227, SetChannelIndex = 0x228, GetChannelIndex = 0x229,
    GetAdapterOption = 0x22A, GetResendStatistics = 0x22B, ResetResendStatistics = 0x22C, SetDropSimulation = 0x22D,
    GetDropSimulation = 0x22E, GetResendTest = 0x22F, CancelAllRequests = 0x230, GetPacketStatistics = 0x231,
    ResetPacketStatistics = 0x232, SetDeviceMac = 0x233, GetDeviceMac = 0x234, ResetBlockStatistics = 0x235,
    GetChannelMode = 0x236, GetRssParameters = 0x237,
};

constexpr std::int32_t STATUS_SUCCESS = 0, STATUS_TIMEOUT = 0x102, STATUS_PENDING = 0x103;
constexpr std::int32_t STATUS_BUFFER_OVERFLOW = static_cast<std::int32_t>(0x80000005);
constexpr std::int32_t STATUS_DEVICE_BUSY = static_cast<std::int32_t>(0x80000011);
constexpr std::int32_t STATUS_UNSUCCESSFUL = static_cast<std::int32_t>(0xC0000001);
constexpr std::int32_t STATUS_INVALID_HANDLE = static_cast<std::int32_t>(0xC0000008);
constexpr std::int32_t STATUS_INVALID_PARAMETER = static_cast<std::int32_t>(0xC000000D);
constexpr std::int32_t STATUS_INVALID_DEVICE_REQUEST = static_cast<std::int32_t>(0xC0000010);
constexpr std::int32_t STATUS_ACCESS_DENIED = static_cast<std::int32_t>(0xC0000022);
constexpr std::int32_t STATUS_BUFFER_TOO_SMALL = static_cast<std::int32_t>(0xC0000023);
constexpr std::int32_t STATUS_INSUFFICIENT_RESOURCES = static_cast<std::int32_t>(0xC000009A);
constexpr std::int32_t STATUS_NOT_SUPPORTED = static_cast<std::int32_t>(0xC00000BB);
constexpr std::int32_t STATUS_OBJECT_NAME_NOT_FOUND = static_cast<std::int32_t>(0xC0000034);
constexpr std::int32_t STATUS_CANCELLED = static_cast<std::int32_t>(0xC0000120);
constexpr std::int32_t STATUS_INVALID_DEVICE_STATE = static_cast<std::int32_t>(0xC0000184);

inline void put16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
inline void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
inline void put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
inline std::uint16_t get16(const std::uint8_t* p) { std::uint16_t v; std::memcpy(&v, p, 2); return v; }
inline std::uint32_t get32(const std::uint8_t* p) { std::uint32_t v; std::memcpy(&v, p, 4); return v; }
inline std::uint64_t get64(const std::uint8_t* p) { std::uint64_t v; std::memcpy(&v, p, 8); return v; }

inline std::u16string utf16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// One control call: status, information and the output bytes.
struct Reply {
    std::int32_t status = STATUS_PENDING;
    std::uint64_t information = 0;
    std::vector<std::uint8_t> output;
};

// A block request's control buffer, built by the header's byte offsets.
struct BlockLayout {
    std::uint32_t controlLength = 80 + 256 + 8320 + 64;
    std::uint32_t headerSize = 80;
    std::uint32_t leaderOffset = 80, leaderSize = 256;
    std::uint32_t trailerOffset = 336, trailerSize = 8192;
    std::uint32_t statusOffset = 336 + 8320, statusSize = 64;
    std::int32_t timeout = 0;
    std::uint64_t payloadAddress = 0;
    std::uint64_t payloadSize = 0;
    std::uint32_t magic = 0x4B5A600E;
};

// A layout whose payload is `payload`.
inline BlockLayout layoutFor(std::vector<std::uint8_t>& payload, std::int32_t timeout = 0) {
    BlockLayout l;
    l.payloadAddress = reinterpret_cast<std::uintptr_t>(payload.data());
    l.payloadSize = payload.size();
    l.timeout = timeout;
    return l;
}

inline std::vector<std::uint8_t> controlBuffer(const BlockLayout& l) {
    std::vector<std::uint8_t> b(l.controlLength, 0xA5);
    if (l.controlLength < 80) return b;
    put32(&b[0], l.magic);
    put32(&b[4], l.headerSize);
    put64(&b[8], l.payloadAddress);
    put64(&b[16], l.payloadSize);
    put32(&b[24], static_cast<std::uint32_t>(l.timeout));
    put32(&b[28], l.leaderSize);
    put32(&b[32], l.leaderOffset);
    put32(&b[36], l.trailerSize);
    put32(&b[40], l.trailerOffset);
    put32(&b[44], l.statusSize);
    put32(&b[48], l.statusOffset);
    put64(&b[52], 0x1111111111111111ull);  // result fields the driver zeroes
    put32(&b[60], 7);                       // resend commands: counted on from here
    put32(&b[64], 9);                       // resent packets: counted on from here
    put32(&b[68], 0x22222222);
    put32(&b[72], 0x33333333);
    put32(&b[76], 0x44444444);
    return b;
}

inline sim::EthernetAdapterConfig adapterConfig(int index) {
    sim::EthernetAdapterConfig c;
    c.mac = {0x00, 0x1B, 0x2C, 0x3D, 0x4E, static_cast<std::uint8_t>(0x50 + index)};
    c.interfaceIndex = 7 + static_cast<std::uint32_t>(index);
    char guid[64];
    std::snprintf(guid, sizeof guid, "{8A0C1B11-29D3-4C2E-9F71-0D3C5E7A9B%02X}", index);
    c.guid = guid;
    c.instanceName = "Simulated Gigabit Ethernet Adapter #" + std::to_string(index + 1);
    c.rssParameters = {1, 2, 3, 4, 5, 6, 7, 8};
    return c;
}

using Frames = std::vector<std::vector<std::uint8_t>>;

// The capture tests that hold for both drivers take the rig as a type: this one or netgrab's IntermediateRig,
// with the same members and the answers where the drivers differ.
class NetgrabRig {
public:
    static constexpr const char* kService = "netgrab2";
    static constexpr std::uint32_t kCapabilities = 0x007FD7FF;
    static constexpr std::int32_t kDropSimulationPacketId = 0;  // of a new adapter
    static constexpr bool kSwallowsUnusableStreamFrames = false;
    // The descriptor an own send of the driver takes (a resend command's).
    static constexpr kk::FaultPoint kSendDescriptorFault = kk::FaultPoint::NetBufferListAllocation;
    // Pool blocks the stand-in takes for an indicated frame before the driver sees it.
    static constexpr unsigned kIndicationPoolAllocations = 0;
    // Memory descriptors it takes for an indicated frame (its lists keep their own from one indication to the
    // next).
    static constexpr unsigned kIndicationMdlAllocations = 0;
    static constexpr bool kSwallowsEveryDrop = false;

    explicit NetgrabRig(int count = 2, void (*tune)(int, sim::EthernetAdapterConfig&) = nullptr) {
        for (int i = 0; i < count; ++i) {
            sim::EthernetAdapterConfig c = adapterConfig(i);
            if (tune) tune(i, c);
            adapters.push_back(std::make_shared<sim::EthernetAdapter>(c));
            machine().plug(adapters.back());
        }
        kk::Kernel::instance().installDriver({"netgrab2", KZ_NETGRAB2_PATH, {}});
        startStatus = kk::Kernel::instance().startDriver("netgrab2");
    }
    ~NetgrabRig() {
        kk::clearFaults();
        kk::Kernel::instance().stopDriver("netgrab2");
        for (auto& a : adapters) machine().unplug(a);
        kk::flushIoWork();
        kk::thawClock();
    }
    NetgrabRig(const NetgrabRig&) = delete;
    NetgrabRig& operator=(const NetgrabRig&) = delete;

    static nd::NdisMachine& machine() { return nd::NdisMachine::instance(); }

    win32::DeviceFile open(std::uint32_t processId = 0) const {
        std::uint32_t error = 0;
        return win32::DeviceFile::openAsProcess("\\\\.\\netgrab2", true, processId, &error);
    }

    std::u16string miniportName(int i) const { return utf16(adapters[i]->baseMiniportName()); }
    // mdlSplit: each frame's memory in MDLs of this many bytes (0: one); netgrab's packets have one buffer.
    static constexpr bool kSplitsFrames = true;
    void indicate(int i, const Frames& frames, std::uint32_t mdlSplit = 0) {
        nd::IndicateOptions o;
        o.mdlSplit = mdlSplit;
        machine().indicate(adapters[i], frames, o);
    }
    // Receive work waits (an indication blocks its caller) until released.
    void holdReceives(int i, bool hold) { machine().holdReceives(adapters[i], hold); }
    std::size_t heldReceives(int i) { return machine().heldReceives(adapters[i]); }
    // The frames that reached the protocol above the adapter since the last call.
    Frames takePassedUp(int i) {
        Frames out;
        for (const auto& r : machine().protocol(adapters[i]).received())
            out.push_back(r.bytes);
        machine().protocol(adapters[i]).clearReceived();
        return out;
    }
    // The driver lets go of the adapter (a detach).
    void release(int i) { machine().detach(adapters[i]); }
    std::u16string moduleName(int i) const {
        return utf16(adapters[i]->config().guid + "-{5AE7BE79-4F8A-4533-A7C4-0C74762239DB}-0000");
    }

    std::vector<std::shared_ptr<sim::EthernetAdapter>> adapters;
    kk::NTSTATUS startStatus = 0;
};

// Synchronous control call (waits for a held request).
inline Reply call(win32::DeviceFile& f, std::uint32_t fn, const void* input, std::uint32_t inputLength,
                  std::uint32_t outputLength, std::uint8_t fill = 0xCD) {
    Reply r;
    r.output.assign(outputLength, fill);
    win32::Overlapped o;
    std::uint32_t returned = 0;
    const std::uint32_t error =
        f.control(code(fn), input, inputLength, r.output.empty() ? nullptr : r.output.data(), outputLength, &returned, &o);
    if (error == win32::error::ioPending) o.wait(win32::infinite);
    r.status = o.status();
    r.information = o.information();
    return r;
}

inline Reply callNoInput(win32::DeviceFile& f, std::uint32_t fn, std::uint32_t outputLength) {
    return call(f, fn, nullptr, 0, outputLength);
}

template <class T>
Reply set(win32::DeviceFile& f, std::uint32_t fn, const T& value) {
    return call(f, fn, &value, sizeof(T), 0);
}

inline Reply openChannel(win32::DeviceFile& f, const std::u16string& name, std::uint32_t fn = OpenChannel) {
    return call(f, fn, name.data(), static_cast<std::uint32_t>(name.size() * 2), 0);
}

inline std::uint32_t get32Of(win32::DeviceFile& f, std::uint32_t fn) { return get32(callNoInput(f, fn, 4).output.data()); }

// A block request in flight by device control, with its buffers alive until it completes.
struct PendingBlock {
    std::vector<std::uint8_t> control;
    std::vector<std::uint8_t> output;
    win32::Overlapped overlapped;
    std::uint32_t error = 0;
    bool byRead = false;
};

inline std::unique_ptr<PendingBlock> queueBlock(win32::DeviceFile& f, std::vector<std::uint8_t> control,
                                                bool byRead = false, std::uint32_t outputLength = ~0u) {
    auto p = std::make_unique<PendingBlock>();
    p->control = std::move(control);
    p->byRead = byRead;
    std::uint32_t returned = 0;
    const auto length = static_cast<std::uint32_t>(p->control.size());
    if (byRead) {
        p->error = f.read(p->control.data(), length, &returned, &p->overlapped);
    } else {
        p->output.assign(outputLength == ~0u ? length : outputLength, 0xEE);
        p->error = f.control(code(QueueBlockRequest), p->control.data(), length,
                             p->output.empty() ? nullptr : p->output.data(),
                             static_cast<std::uint32_t>(p->output.size()), &returned, &p->overlapped);
    }
    return p;
}

// The request statistics of the selected slot, by offset.
struct RequestCounts {
    std::uint32_t received, held, pended, cancelled, timedOut, succeeded, other, unsuccessful, left, lowest, highest;
};
inline RequestCounts requestCounts(win32::DeviceFile& f) {
    const Reply r = callNoInput(f, GetRequestStatistics, 152);
    const std::uint8_t* s = r.output.data();
    return {get32(s + 88),  get32(s + 92),  get32(s + 96),  get32(s + 100), get32(s + 104), get32(s + 108),
            get32(s + 112), get32(s + 116), get32(s + 120), get32(s + 124), get32(s + 128)};
}

inline std::uint32_t timerTicks(win32::DeviceFile& f) { return get32(callNoInput(f, GetAdapterStatistics, 128).output.data() + 36); }

}  // namespace netgrabtest
