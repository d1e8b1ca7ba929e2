#pragma once

#include <string>

#include "platform/kernel/NtStatus.h"

namespace kz::kernel {

// Places where the kernel stand-in can be told to fail, for tests of failure paths.
enum class FaultPoint {
    PoolAllocation,
    MdlAllocation,
    ProbeAndLock,
    CommonBufferCreate,
    DmaEnablerCreate,
    DmaTransactionCreate,
    DmaTransactionInitialize,
    DmaTransactionExecute,
    InterruptCreate,
    QueryBusInterface,
    MapIoSpace,
    QueueCreate,
    DeviceInterfaceCreate,
    ObjectReference,
    MdlSystemMapping,       // the system-space mapping of a locked list
    NetBufferListPool,      // a buffer-list pool
    NetBufferListAllocation,
    CloneOidRequest,
    Count
};

// The nth next call at `point` (1 = the next one) fails with `status`, once.
void injectFault(FaultPoint point, unsigned nth, NTSTATUS status);
void clearFaults();
// Called by the stand-in at each point: true (and the status) when this call is to fail.
bool faultHit(FaultPoint point, NTSTATUS* status);

}  // namespace kz::kernel
