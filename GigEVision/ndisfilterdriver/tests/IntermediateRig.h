#pragma once

// netgrab loaded by the kernel on simulated lower adapters bound through the NDIS 5 layer, with the client
// harness of the capture drivers' tests.

#include "GigEVision/NDIS6FilterDriver/tests/NetgrabRig.h"
#include "platform/kernel/Ndis5Machine.h"

namespace netgrabtest {

inline nd::Ndis5Machine& ndis5() {
    return nd::Ndis5Machine::instance();
}

class IntermediateRig {
public:
    static constexpr const char* kService = "netgrab";
    static constexpr std::uint32_t kCapabilities = 0x005FD7FF;
    static constexpr std::int32_t kDropSimulationPacketId = -1;
    static constexpr bool kSwallowsUnusableStreamFrames = true;
    // The descriptor an own send of the driver takes (a resend command's).
    static constexpr kk::FaultPoint kSendDescriptorFault = kk::FaultPoint::PacketAllocation;
    // Pool blocks and memory descriptors the stand-in takes for an indication of packets before the driver
    // sees the first: the memory of its one packet and its buffer, which carry each frame in turn.
    static constexpr unsigned kIndicationPoolAllocations = 1;
    static constexpr unsigned kIndicationMdlAllocations = 1;
    static constexpr bool kSwallowsEveryDrop = true;
    static constexpr bool kSplitsFrames = false;

    explicit IntermediateRig(int count = 1, nd::LowerAdapterOptions options = {}, bool bindAll = true,
                             void (*tune)(int, sim::EthernetAdapterConfig&) = nullptr) {
        for (int i = 0; i < count; ++i) {
            sim::EthernetAdapterConfig c = adapterConfig(i);
            if (tune)
                tune(i, c);
            adapters.push_back(std::make_shared<sim::EthernetAdapter>(c));
            ndis5().plug(adapters.back(), options);
        }
        kk::Kernel::instance().installDriver({"netgrab", KZ_NETGRAB_PATH, {}});
        startStatus = kk::Kernel::instance().startDriver("netgrab");
        if (bindAll) {
            for (auto& a : adapters)
                bindStatus.push_back(ndis5().bind(a));
        }
    }
    ~IntermediateRig() {
        kk::clearFaults();
        kk::Kernel::instance().stopDriver("netgrab");
        for (auto& a : adapters)
            ndis5().unplug(a);
        kk::flushIoWork();
        kk::thawClock();
    }
    IntermediateRig(int count, void (*tune)(int, sim::EthernetAdapterConfig&))
        : IntermediateRig(count, {}, true, tune) {}
    IntermediateRig(const IntermediateRig&) = delete;
    IntermediateRig& operator=(const IntermediateRig&) = delete;

    static win32::DeviceFile open(std::uint32_t processId = 0) {
        std::uint32_t error = 0;
        return win32::DeviceFile::openAsProcess("\\\\.\\netgrab", true, processId, &error);
    }
    // The lower adapter's device name, which the open codes take.
    std::u16string miniportName(int i) const { return utf16(adapters[i]->baseMiniportName()); }
    nd::UpperProtocol& upper(int i = 0) { return ndis5().upper(adapters[i]); }
    // As packets of one buffer each.
    void indicate(int i, const Frames& frames) { ndis5().indicate(adapters[i], frames); }
    // Receive work waits (an indication blocks its caller) until released.
    void holdReceives(int i, bool hold) { ndis5().holdReceives(adapters[i], hold); }
    std::size_t heldReceives(int i) { return ndis5().heldReceives(adapters[i]); }
    Frames takePassedUp(int i) {
        Frames out;
        for (const auto& r : upper(i).received())
            out.push_back(r.bytes);
        upper(i).clearReceived();
        return out;
    }
    // The driver lets go of the adapter (an unbind).
    void release(int i) { ndis5().unbind(adapters[i]); }

    std::vector<std::shared_ptr<sim::EthernetAdapter>> adapters;
    kk::NTSTATUS startStatus = 0;
    std::vector<kk::NTSTATUS> bindStatus;
};

}  // namespace netgrabtest
