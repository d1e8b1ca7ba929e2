#pragma once

#include <atomic>

#include "GigEVision/capture/CaptureContext.h"
#include "platform/kernel/Ndis.h"

// One attachment of the filter above an adapter. Its three names live behind the record in the same block.

namespace netgrab2 {

enum class ModuleState : std::uint32_t { Pausing = 2, Paused = 3, Running = 4 };

struct FilterModule {
    kz::kernel::ListEntry links;  // the global module list; guarded by the global lock
    kz::kernel::ndis::NDIS_HANDLE filterHandle;
    kz::kernel::ndis::NdisString moduleName;     // what IOCTL_NETGRAB_LIST_ADAPTERS returns
    kz::kernel::ndis::NdisString instanceName;
    kz::kernel::ndis::NdisString miniportName;   // what the open codes match
    std::uint32_t interfaceIndex;
    kz::kernel::ndis::NDIS_HANDLE bufferListPool;
    ModuleState state;                           // guarded by lock
    kz::kernel::SpinLock lock;                   // receive, send and request paths, pause and restart
    kz::kernel::KIRQL savedIrql;
    kz::kernel::ndis::NdisOidRequest* requestInFlight;  // the clone sent down; guarded by lock
    netgrab::NETGRAB_ADAPTER_CONTEXT* adapter;
    // Requests of the driver's own on this module outside every lock (after an open); detach waits for them.
    std::atomic<std::uint32_t> ownRequestsOutside;
};

// The driver's own information request on a module (PASSIVE_LEVEL): waits without limit when it pends and
// returns the bytes written (read for a set), never more than `size`.
kz::kernel::ndis::NDIS_STATUS OwnRequest(FilterModule* module, kz::kernel::ndis::NDIS_REQUEST_TYPE type,
                                         kz::kernel::ndis::NDIS_OID oid, void* buffer, std::uint32_t size,
                                         std::uint32_t* bytes);

}  // namespace netgrab2
