#pragma once

#include <atomic>

#include "GigEVision/capture/CaptureContext.h"
#include "platform/kernel/Ndis5.h"

// One binding of the intermediate driver to a lower adapter, with its virtual miniport above. The two device
// names live behind the record in the same block.
//
// The capture state's adapter lock is the binding lock: it guards the power flags, the forwarded request and
// all capture state. The global lock guards the binding list, the miniport count and the control device's
// state.

namespace netgrab {

struct BindingContext {
    kz::kernel::ListEntry links;  // the global binding list
    kz::kernel::ndis::NDIS_HANDLE bindingHandle;
    kz::kernel::ndis::NDIS_HANDLE miniportHandle;
    kz::kernel::ndis::NDIS_HANDLE sendPool, receivePool, ownSendPool, bufferPool;
    kz::kernel::ndis::NdisEvent event;  // open and close completion
    kz::kernel::ndis::NDIS_STATUS status;
    bool bufferPoolValid;
    kz::kernel::ndis::NDIS_MEDIUM medium;
    // The single forwarded request, and where the caller's counters are.
    kz::kernel::ndis::NdisRequest request;
    std::uint32_t* bytesDone;
    std::uint32_t* bytesNeeded;
    bool requestOutstanding, requestHeld, standingBy, unbinding, halted;
    kz::kernel::ndis::NDIS_DEVICE_POWER_STATE miniportPower, adapterPower;
    kz::kernel::ndis::NdisString upperBindings, deviceName;
    std::atomic<std::uint32_t> referenceCount;  // 1 for the binding, one per open handle
    bool miniportInitializing;
    kz::kernel::ndis::NdisEvent miniportInitialized;
    kz::kernel::ndis::NDIS_STATUS lastIndicatedStatus, latestUnindicatedStatus;
    bool indicateReceiveComplete;
    std::atomic<std::uint32_t> pendingSends;
    NETGRAB_ADAPTER_CONTEXT* capture;  // its `module` names this binding
    // The driver's own request for the MAC address; its completion feeds the resend frames.
    kz::kernel::ndis::NdisRequest macRequest;
    std::uint8_t macBuffer[6];
    std::uint32_t size;  // of the whole block
};

}  // namespace netgrab
