#pragma once

#include "GigEVision/capture/CaptureContext.h"

// Stream channels and their block requests: slots, the request queue of each slot, activation, completion,
// time-outs, cancellation and the 1 ms channel timer. Functions marked "adapter lock held" run at
// DISPATCH_LEVEL under the adapter's lock.

namespace netgrab {

// A zeroed adapter context for a MAC (pool "kzFD"), null without memory; FreeAdapterContext at unload.
NETGRAB_ADAPTER_CONTEXT* CreateAdapterContext(const std::uint8_t mac[6]);
void FreeAdapterContext(NETGRAB_ADAPTER_CONTEXT* adapter);
// Each time a module attaches: timer, queues, receive-side scaling unknown; counters stay.
void InitializeAdapterForAttach(NETGRAB_ADAPTER_CONTEXT* adapter);

// Adapter lock held: the slot gets its owner and is initialised for it.
void InitializeChannelForOpen(NETGRAB_ADAPTER_CONTEXT* adapter, NETGRAB_CHANNEL* channel,
                              NETGRAB_HANDLE_CONTEXT* owner);
void WriteStatisticsSizes(NETGRAB_CHANNEL* channel);

// A read request or QUEUE_BLOCK_REQUEST: returns STATUS_PENDING or completes the request.
NTSTATUS QueueBlockRequest(kz::kernel::Irp* irp, bool deviceControl);

// Adapter lock held.
kz::kernel::Irp* TakeNextRequest(NETGRAB_CHANNEL* channel);
void CompleteSlotRequest(NETGRAB_CHANNEL* channel, kz::kernel::Irp* irp, NTSTATUS status);
void CancelAllRequests(NETGRAB_CHANNEL* channel);

// Cleanup: the waiting requests of this file object on every slot of the adapter end with STATUS_CANCELLED.
void FlushFileRequests(NETGRAB_ADAPTER_CONTEXT* adapter, kz::kernel::IoFileObject* file);

// Pause and restart of the adapter's module.
void StopChannelTimer(NETGRAB_ADAPTER_CONTEXT* adapter);
void RestartChannelTimer(NETGRAB_ADAPTER_CONTEXT* adapter);  // adapter lock held

// The resend pass the channel timer runs on a request (adapter lock held); the receive path fills it.
void TimerResendPass(NETGRAB_CHANNEL* channel, NETGRAB_BLOCK_REQUEST* request, bool closing, std::int64_t now,
                     std::int64_t frequency);

}  // namespace netgrab
