#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
    MdlSystemMapping,   // the system-space mapping of a locked list
    NetBufferListPool,  // a buffer-list pool
    NetBufferListAllocation,
    CloneOidRequest,
    PacketPool,  // an NDIS 5 packet pool
    PacketAllocation,
    BufferPool,
    ProtocolRegistration,
    Count
};

// The nth next call at `point` (1 = the next one) fails with `status`, once.
void injectFault(FaultPoint point, unsigned nth, NTSTATUS status);
// Also clears the user-request faults below.
void clearFaults();
// Called by the stand-in at each point: true (and the status) when this call is to fail.
bool faultHit(FaultPoint point, NTSTATUS* status);

// User-mode requests on open device files, as a test sees them.
enum class UserRequestKind { Read, Write, DeviceControl };

struct UserRequestRecord {
    UserRequestKind kind;
    std::uint64_t offset;  // reads and writes
    std::uint32_t length;  // bytes asked for (a device control: its output length)
    std::uint32_t code;    // device controls
};

// The nth next request of that kind (1 = the next one) completes with `status`, without reaching the driver,
// once.
void injectUserRequestFault(UserRequestKind kind, unsigned nth, NTSTATUS status);
// Called by the stand-in for every user-mode request: records it (while recording) and says whether it fails.
bool userRequestFaultHit(const UserRequestRecord& request, NTSTATUS* status);

// Device controls with this code hold their file for `ms` after their completion before letting go of it, as
// a thread that runs late does (0: at once); a closed handle's file lives that much longer. Cleared with the
// faults.
void delayFileReleaseAfter(std::uint32_t code, unsigned ms);
// The delay for a device control's code.
unsigned fileReleaseDelayMs(std::uint32_t code);

// Every request from now on is recorded, until the recording stops; starting again clears the record.
void startRecordingUserRequests();
void stopRecordingUserRequests();
std::vector<UserRequestRecord> recordedUserRequests();

}  // namespace kz::kernel
