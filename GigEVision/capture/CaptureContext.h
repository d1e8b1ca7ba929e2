#pragma once

#include <cstdint>

#include "GigEVision/capture/CaptureRecords.h"
#include "platform/kernel/List.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Wdm.h"

// The state the capture logic keeps per adapter, channel, block request and handle, and the table through which
// each driver binding supplies what differs between the two drivers.
//
// Locks, outermost first: the binding's global lock (taken alone), the binding's module lock, the adapter lock
// (all channel state, statistics and settings), a channel's queue lock. The cancel spin lock is released before
// the adapter lock is taken.

namespace netgrab {

using kz::kernel::NTSTATUS;

inline constexpr std::uint32_t kContextTag = kz::kernel::poolTag("kzFD");
inline constexpr std::uint32_t kRequestTag = kz::kernel::poolTag("RDAT");

inline constexpr std::uint32_t kStandardResendFrameLength = 62;
inline constexpr std::uint32_t kExtendedResendFrameLength = 70;
inline constexpr std::uint32_t kCountBufferLength = 65535;
inline constexpr std::uint32_t kRssParametersCapacity = 8192;

struct NETGRAB_ADAPTER_CONTEXT;

// The driver context of a handle that opened an adapter. A second open on the same handle links the earlier
// context, so that close releases every slot the handle ever took.
struct NETGRAB_HANDLE_CONTEXT {
    std::uint32_t referenceCount;
    std::uint32_t slotIndex;
    std::uint8_t adapterMac[6];
    std::uint32_t processId;          // of the process that opened the handle
    void* binding;                    // the binding's own context for this handle (netgrab), else null
    NETGRAB_HANDLE_CONTEXT* previous;  // the context of an earlier open on the same handle
};

struct NETGRAB_CHANNEL;

// One queued block request; its pointer is kept in the request's first driver-context word.
struct NETGRAB_BLOCK_REQUEST {
    std::uint8_t* controlBuffer;
    std::uint32_t controlLength;
    kz::kernel::Mdl* payloadMdl;
    std::uint8_t* payloadAddress;
    std::uint64_t payloadByteCount;
    std::uint8_t deviceControlPath;  // 1 device control, 0 read
    std::uint8_t pagesLocked;
    std::uint8_t* returnBuffer;
    std::uint32_t informationLength;
    std::uint64_t blockId;
    std::uint8_t extendedId;
    std::uint32_t nextExpectedPacketId;
    std::int64_t blockTimeout;
    std::int64_t lastPacketTime;
    std::int64_t resendInterval;
    std::int64_t lastTimerPassTime;
    std::uint8_t resendTestCounters[32];
    std::uint32_t payloadPacketSize;
    std::uint32_t trailerPacketId;
    std::uint32_t remainingBudget;
    std::uint32_t nextWindowThreshold;
    std::uint32_t missingScanStart;  // no status byte below it is above 30
    NETGRAB_BLOCK_REQUEST_HEADER header;
    // Where the request lives: its completion and cancellation reach the adapter lock through these.
    kz::kernel::Irp* irp;
    NETGRAB_ADAPTER_CONTEXT* adapter;
    NETGRAB_CHANNEL* channel;
    std::uint8_t countsAsTimerUser;  // the request was pended and took part in the timer accounting
};

struct NETGRAB_REQUEST_QUEUE {
    kz::kernel::ListEntry waiting;  // guarded by lock
    kz::kernel::SpinLock lock;
    void (*start)(NETGRAB_CHANNEL* channel, kz::kernel::Irp* irp);
    std::int32_t holdCount;
    kz::kernel::Irp* active;
    kz::kernel::KernelEvent activeTakenOff;
};

struct NETGRAB_CHANNEL {
    NETGRAB_REQUEST_QUEUE queue;
    NETGRAB_HANDLE_CONTEXT* owner;
    std::uint8_t resendFrame[kStandardResendFrameLength];
    std::uint8_t resendFrameExtended[kExtendedResendFrameLength];
    std::uint8_t deviceMacLearned;
    std::uint64_t discardBlockId;
    std::uint32_t discardPacketCount;
    std::uint64_t lastCompletedBlockId;
    kz::kernel::Irp* closing;
    kz::kernel::DeviceObject* deviceObject;
    NETGRAB_REQUEST_STATISTICS requestStatistics;
    NETGRAB_PACKET_STATISTICS packetStatistics;
    NETGRAB_RESEND_STATISTICS resendStatistics;
    NETGRAB_BLOCK_STATISTICS blockStatistics;
    std::uint32_t deviceIp;    // network order
    std::uint32_t packetSize;
    std::uint16_t streamPort;  // network order
    std::uint16_t mode;
    std::uint8_t* countBuffer;
    std::uint16_t resendSourcePort;
    std::uint32_t hostIp;  // host order
    std::uint64_t deviceMac;
    std::uint16_t channelIndex;
    std::uint32_t addressingSet;  // the addressing fields a client set (kept for the slot's next owner)
    std::uint32_t firstWindowThreshold;
    NETGRAB_RESEND_PARAMETERS resendParameters;
    NETGRAB_RESEND_TEST resendTest;
    NETGRAB_ADAPTER_CONTEXT* adapter;
    // Requests pended on the slot and not completed: the slot is a timer user while this is not 0. (The held
    // count also covers requests still being checked outside the lock, so it cannot decide this.)
    std::uint32_t timedRequests;
};

// One per adapter MAC address; lives from the first attach of that adapter until the driver unloads.
struct NETGRAB_ADAPTER_CONTEXT {
    kz::kernel::ListEntry links;
    void* module;  // the binding's attached module, null while detached
    kz::kernel::SpinLock lock;
    kz::kernel::KIRQL savedIrql;
    std::uint32_t optionWord;
    kz::kernel::Dpc timerDpc;
    kz::kernel::Timer timer;
    std::uint32_t timerUsers;
    std::int64_t timerDueTime;
    std::uint8_t mac[6];
    std::uint8_t rssValid;
    std::uint8_t rssParameters[kRssParametersCapacity];
    std::uint32_t rssLength;
    std::uint32_t highWaterMark;
    NETGRAB_ADAPTER_STATISTICS statistics;
    NETGRAB_DROP_SIMULATION dropSimulation;
    NETGRAB_CHANNEL channels[kChannelSlots];
};

// What differs between the bindings. Every entry is required.
struct CaptureBinding {
    // The adapter context a handle context names, or null.
    NETGRAB_ADAPTER_CONTEXT* (*adapterOfHandle)(const NETGRAB_HANDLE_CONTEXT* handle);
    // The adapter of an open code's name (UTF-16, `bytes` long): STATUS_SUCCESS or the binding's not-found
    // status. `binding`: the binding's own context for the handle, with a reference the handle keeps (or
    // null).
    NTSTATUS (*adapterOfName)(const std::uint8_t* name, std::uint32_t bytes, NETGRAB_ADAPTER_CONTEXT** adapter,
                              void** binding);
    // Drops the reference of adapterOfName's `binding` (null: nothing).
    void (*releaseBinding)(void* binding);
    // Writes the adapter list; returns the status and the information.
    NTSTATUS (*listAdapters)(std::uint8_t* output, std::uint32_t outputLength, std::uint64_t* information);
    // STATUS_SUCCESS when channel codes may run on this adapter now.
    NTSTATUS (*channelCodeState)(NETGRAB_ADAPTER_CONTEXT* adapter);
    // Under the adapter lock: whether a module is attached, so that a request can be queued.
    bool (*adapterAttached)(NETGRAB_ADAPTER_CONTEXT* adapter);
    // Hands one frame of the driver to the adapter; the frame is the binding's from then on.
    NTSTATUS (*sendOwnFrame)(NETGRAB_ADAPTER_CONTEXT* adapter, std::uint8_t* frame, std::uint32_t length);
    // Under the adapter lock: the receive-side-scaling answer.
    NTSTATUS (*rssParameters)(NETGRAB_ADAPTER_CONTEXT* adapter, std::uint8_t* output, std::uint32_t outputLength,
                              std::uint64_t* information);
    // After an open that found its adapter, at PASSIVE_LEVEL outside every lock.
    void (*afterOpen)(NETGRAB_ADAPTER_CONTEXT* adapter);
    std::uint32_t capabilities;
    std::int32_t dropSimulationPacketId;  // the packet id of a new adapter's drop simulation
    // A registered stream's truncated frames and unusable GVSP headers (block id 0 aside) are swallowed, not
    // passed up.
    bool swallowsUnusableStreamFrames;
    // Dropped packets are swallowed in every drop-simulation mode, not only in mode 1.
    bool swallowsEveryDrop;
};

// The newest handle context of a file object, or null (read under the capture logic's handle lock).
NETGRAB_HANDLE_CONTEXT* HandleContextOf(const kz::kernel::IoFileObject* file);

// The binding of this driver; set once at driver entry.
void CaptureInitialize(const CaptureBinding* binding);
const CaptureBinding& Binding();

}  // namespace netgrab
