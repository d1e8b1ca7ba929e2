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

    static win32::DeviceFile open() {
        std::uint32_t error = 0;
        return win32::DeviceFile::openAsProcess("\\\\.\\netgrab", true, 0, &error);
    }
    // The lower adapter's device name, which the open codes take.
    std::u16string miniportName(int i) const { return utf16(adapters[i]->baseMiniportName()); }
    nd::UpperProtocol& upper(int i = 0) { return ndis5().upper(adapters[i]); }

    std::vector<std::shared_ptr<sim::EthernetAdapter>> adapters;
    kk::NTSTATUS startStatus = 0;
    std::vector<kk::NTSTATUS> bindStatus;
};

}  // namespace netgrabtest
