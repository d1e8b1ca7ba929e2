// The GenTL event exports: error events of devices, new-buffer events of data streams and remote-device
// events of devices with a message channel. EventGetData leaves the process lock while it waits; an error
// or new-buffer wait holds its source's guard shared meanwhile, and the closers of those sources wake the
// waiters before they take the guard exclusively. A remote-device wait holds the event object shared and
// looks its handle up again afterwards.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/StringHelpers.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DataStreamModule.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/ErrorHandler.h"
#include "producer_pcie/EventSlotTable.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLDeviceEvent.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

using namespace kz;

namespace {

constexpr size_t errorRecordSize = sizeof(ErrorRecord);  // 516
constexpr size_t newBufferDataSize = sizeof(EVENT_NEW_BUFFER_DATA);
// Consumers hold the record as raw bytes: EventGetData copies it out whole and EventGetDataInfo
// copies it back in. A change of its size would break that exchange, so it stops the build here.
static_assert(errorRecordSize == 516);

bool legacyMode() {
    const SystemModule* system = currentSystemModule();
    return system != nullptr && system->legacyMode();
}

// A consumer's all-ones time-out waits without limit; no large value wraps to a short wait.
unsigned clampedTimeout(uint64_t timeout) {
    // The minimum is taken in 64 bits, before the cast. A time-out of 2^32 + 5 would become 5 in a
    // bare cast to a 32-bit unsigned; here it becomes waitInfinite.
    return static_cast<unsigned>(std::min<uint64_t>(timeout, waitInfinite));
}

// Marked noreturn so that a switch case can end with this call and needs no break or return after
// it.
[[noreturn]] void refuseUnsupportedType(int32_t type, const char* suffix = "") {
    throw ETLNotImplemented(formatString("Unsupported event type(%d(%s))%s", static_cast<int>(type),
                                         eventTypeName(type), suffix));
}

[[noreturn]] void refuseDataInfoCommand(int32_t cmd, int32_t type) {
    throw ETLInvalidParameter(
        formatString("Invalid/unsupported event data info command(%d) for this event type(%d(%s))",
                     static_cast<int>(cmd), static_cast<int>(type), eventTypeName(type)));
}

// An event handle carries a type and a slot number, not the address of its source. The slot has a
// meaning only in the table of its own type, so it has to be looked up there on each use.
struct EventTarget {
    int32_t type;
    uint16_t slot;
};

// How a look-up refuses the kinds this producer does not support (2, 3 and 5) and unknown kinds; each
// export has its own texts.
struct KindRefusals {
    // When false, the text holds only the number of the type and unsupportedSuffix is ignored;
    // when true, the name of the type and the suffix are added.
    bool unsupportedNamed = false;
    std::string unsupportedSuffix;
    const char* unknown = "Invalid event type";
    std::string unknownSuffix;
};

// The type and slot of a handle; refuses 0, the unsupported and the unknown kinds.
EventTarget targetOf(EVENT_HANDLE hEvent, const KindRefusals& refusals = {}) {
    if (hEvent == nullptr)
        throw ETLInvalidHandle("Invalid hEvent parameter(NULL)");
    EventTarget target{};
    // Only the type is judged in this function. The slot may still be free or out of range; the
    // look-up functions below refuse that when they search the table.
    splitEventHandle(hEvent, target.type, target.slot);
    const int type = static_cast<int>(target.type);
    switch (target.type) {
        case EVENT_ERROR:
        case EVENT_NEW_BUFFER:
        case EVENT_REMOTE_DEVICE:
            return target;
        case EVENT_FEATURE_INVALIDATE:
        case EVENT_FEATURE_CHANGE:
        case EVENT_MODULE:
            // For type 2, EventGetData reports "Unsupported event type(2)", while EventFlush,
            // which sets unsupportedNamed and the suffix ".", also gives the name in brackets and
            // ends with a full stop.
            if (refusals.unsupportedNamed) {
                throw ETLInvalidHandle(formatString("Unsupported event type(%d(%s))%s", type,
                                                    eventTypeName(target.type),
                                                    refusals.unsupportedSuffix.c_str()));
            }
            throw ETLInvalidHandle(formatString("Unsupported event type(%d)", type));
        default:
            // With the texts of EventGetInfo, a handle of type 7 and info command 1 give
            // "Invalid/unsupported event type(7) for this operation(1)".
            throw ETLInvalidHandle(
                formatString("%s(%d)%s", refusals.unknown, type, refusals.unknownSuffix.c_str()));
    }
}

DeviceModule& errorDeviceOf(uint16_t slot) {
    return *static_cast<DeviceModule*>(errorEventTable().findOrRefuse(slot, "Invalid error event handle"));
}

ErrorHandler& errorHandlerOf(uint16_t slot) {
    // A device may stand in the table and yet have no handler; that is refused with the same text
    // as a free slot, so callers see one kind of failure.
    ErrorHandler* handler = errorDeviceOf(slot).errorHandler();
    if (handler == nullptr)
        throw ETLInvalidHandle("Invalid error event handle");
    return *handler;
}

DataStreamModule& newBufferStreamOf(uint16_t slot) {
    // GCRegisterEvent stores the entry as a DataStreamModule pointer, so it is cast straight back.
    // Module handles are different: they go through TransportLayerBasePort.
    auto* stream = static_cast<DataStreamModule*>(
        newBufferEventTable().findOrRefuse(slot, "Invalid data stream handle"));
    // A filled slot is not enough; the stream itself must still count its new-buffer event as
    // registered.
    if (!stream->newBufferEventRegistered())
        throw ETLInvalidHandle("No new buffer event has been registered");
    return *stream;
}

GenTLDeviceEvent& remoteEventOf(uint16_t slot) {
    auto* events = static_cast<GenTLDeviceEvent*>(
        remoteDeviceEventTable().findOrRefuse(slot, "Invalid device-Event container handle"));
    // The event object marks the registration: GCRegisterEvent creates it and GCUnregisterEvent
    // deletes it. Callers of this function may therefore use eventObject() without testing it, as
    // long as they keep the process lock.
    if (!events->eventObject())
        throw ETLInvalidHandle("Invalid device-Event handle");
    return *events;
}

DeviceModule* openDeviceOf(EVENTSRC_HANDLE hModule) {
    // Yields null when the handle is not that of an open device, as the casts keep a null pointer
    // null. Callers choose the error to report.
    return static_cast<DeviceModule*>(static_cast<TransportLayerBasePort*>(findOpenDevice(hModule)));
}

GenTLDeviceEvent* deviceEventsOf(DeviceModule& device) {
    return static_cast<GenTLDeviceEvent*>(device.GetMessageChannelEvent());
}

// The three waits of EventGetData; each runs with the process lock taken on entry and exit.
GC_ERROR waitForError(uint16_t slot, void* pBuffer, size_t* piSize, unsigned ms) {
    // The look-up may throw, and it does so before the process lock is released. The guard in
    // EventGetData relies on this: the lock must be held whichever way this function is left.
    ErrorHandler& handler = errorHandlerOf(slot);
    // The caller's size is read once before the wait; the test inside popIf uses this copy, and
    // *piSize is written only after the wait.
    const size_t capacity = *piSize;
    ErrorRecord refused;
    // The shared guard is taken before the process lock is left, so that no closer can get in
    // between and end the handler this wait is about to use.
    handler.moduleLock().lockShared();
    processLock().unlock();
    ErrorRecord* record = nullptr;
    // A record too large for the caller stays at the head of the queue, ahead of newer ones.
    const int r = handler.queue().popIf(ms, &record, [&](ErrorRecord* const& front) {
        // A null entry is the mark of a kill and needs no room, so it is taken even if the
        // caller's buffer is too small.
        if (front != nullptr && capacity < errorRecordSize) {
            // The record is copied while it is still at the head. Once popIf has returned, another
            // reader could take and delete it, and the log text below needs its contents.
            refused = *front;
            return false;
        }
        return true;
    });
    GC_ERROR code = GC_ERR_NO_DATA;
    if (r == CQueue<ErrorRecord*>::popItem) {
        // EventKill posts a null record. It is taken in its turn, so errors queued ahead of it are
        // delivered first and the kill then ends exactly one wait.
        if (record == nullptr) {
            code = GC_ERR_ABORT;
        } else {
            // The queue owned the record through a plain pointer, and the taker must delete it.
            // With a null pBuffer and a sufficient size the record is used up all the same; the
            // caller then learns only its size.
            if (pBuffer != nullptr)
                std::memcpy(pBuffer, record, errorRecordSize);
            delete record;
            code = GC_ERR_SUCCESS;
        }
    } else if (r == CQueue<ErrorRecord*>::popRefused) {
        producerLog().logError(
            "%s(%d): EVENT_ERROR: %d %s received, but there is not enough memory to pass the event to the "
            "user.\n",
            "GenTL::EventGetData", 982, static_cast<int>(GC_ERR_BUFFER_TOO_SMALL),
            TextOfField(refused.text, sizeof refused.text).c_str());
        code = GC_ERR_BUFFER_TOO_SMALL;
    } else if (r == CQueue<ErrorRecord*>::popWoken) {
        // The wait was ended without any entry, as closers do to get the waiters out; the caller
        // sees the same code as for a kill.
        code = GC_ERR_ABORT;
    } else if (r == CSyncObj::waitTimeout) {
        code = GC_ERR_TIMEOUT;
    }
    // The guard is given up before the process lock is asked for. In the opposite order, a closer
    // holding the process lock and waiting for the guard exclusively would block this thread, and
    // this thread would block the closer.
    handler.moduleLock().unlock();
    processLock().lock();
    // The size is written when an entry was at the head: 516 for a delivered record, for one that
    // did not fit and for a kill mark. After a time-out or a wake-up the caller's value is left
    // alone.
    if (r == CQueue<ErrorRecord*>::popItem || r == CQueue<ErrorRecord*>::popRefused)
        *piSize = errorRecordSize;
    return code;
}

GC_ERROR waitForNewBuffer(uint16_t slot, void* pBuffer, size_t* piSize, unsigned ms) {
    DataStreamModule& stream = newBufferStreamOf(slot);
    // The size of this event is fixed, so a buffer that is too small is refused before waiting and
    // no delivered buffer is lost. With a null pBuffer the value of *piSize is not looked at.
    if (pBuffer != nullptr && *piSize < newBufferDataSize) {
        *piSize = newBufferDataSize;
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    stream.moduleLock().lockShared();
    processLock().unlock();
    GenTLBuffer* buffer = nullptr;
    const int r = stream.WaitForDeliveredBuffer(ms, &buffer, true);
    // This start value stands when the wait ends with none of the three known results and the
    // output queue is empty; if buffers are queued at that point, the call logs the matter and
    // returns GC_ERR_ERROR.
    GC_ERROR code = GC_ERR_NO_DATA;
    if (r == DataStreamModule::deliveryTaken) {
        if (pBuffer != nullptr) {
            // The event holds two pointers, the buffer's handle and the consumer's own pointer.
            // EventGetDataInfo later reads the same structure back from the caller's copy.
            EVENT_NEW_BUFFER_DATA data{buffer->handle(), buffer->userPointer()};
            std::memcpy(pBuffer, &data, sizeof data);
        }
        // The buffer's state is changed while the shared guard is still held, so closers of the
        // stream cannot have taken the guard exclusively yet.
        buffer->SetStateBits(false, bufstate::queued);
        code = GC_ERR_SUCCESS;
    } else if (r == DataStreamModule::deliveryAborted) {
        code = GC_ERR_ABORT;
    } else if (r == DataStreamModule::deliveryTimeout) {
        code = GC_ERR_TIMEOUT;
    } else if (stream.outputQueueCount() > 0) {
        producerLog().logError("%s: There has neither been a new buffer, nor a timeout nor a kill event?!\n",
                               "GenTL::EventGetData");
        code = GC_ERR_ERROR;
    }
    // Guard first, process lock second, for the same reason as in waitForError. Every result that
    // gets this far, a time-out included, reports the event size to the caller.
    stream.moduleLock().unlock();
    processLock().lock();
    *piSize = newBufferDataSize;
    return code;
}

GC_ERROR waitForRemoteDevice(uint16_t slot, void* pBuffer, size_t* piSize, unsigned ms) {
    GenTLDeviceEvent* events = &remoteEventOf(slot);
    bool timedOut = false;
    // A zero time-out or a message already queued skips the wait, and then the process lock is not
    // released at all.
    if (ms != 0 && events->messagesQueued() == 0) {
        // Shared with the wait: an unregister or the device's end may drop the object meanwhile.
        std::shared_ptr<CEvent> object = events->eventObject();
        processLock().unlock();
        const int w = object->wait(ms);
        processLock().lock();
        timedOut = w == CSyncObj::waitTimeout;
        // While the process lock was free, the event may have been unregistered or the device
        // closed, so the old pointer must not be used. The slot is looked up again, and if the
        // registration is gone the call ends with an invalid handle error.
        events = &remoteEventOf(slot);
    }
    // The kill comes before the time-out and before queued messages, which stay for the next call.
    // Clearing the flag makes one EventKill end one call; with several waiters, the first to get
    // the process lock takes it.
    if (events->killFlag()) {
        events->setKillFlag(false);
        return GC_ERR_ABORT;
    }
    // Two cases give a time-out: the wait ran its full time, or the caller polled with zero and
    // found nothing. A message arriving just as the wait runs out stays queued.
    if (timedOut || (ms == 0 && events->messagesQueued() == 0))
        return GC_ERR_TIMEOUT;
    // The event was signalled but no message is left, for instance because another waiter was
    // faster.
    if (events->messagesQueued() == 0) {
        *piSize = events->GetMaxMessageSize();
        return GC_ERR_NO_DATA;
    }
    // The caller's size is compared with the largest possible message, not with the one at hand.
    // If the maximum were 512, a 100-byte buffer would be refused even for a 20-byte message,
    // which stays in the queue.
    if (*piSize < events->GetMaxMessageSize()) {
        *piSize = events->GetMaxMessageSize();
        return GC_ERR_BUFFER_TOO_SMALL;
    }
    // The message now belongs to this function and is freed on return. On success *piSize becomes
    // its actual length, not the maximum.
    std::unique_ptr<GenTLDeviceEvent::Message> message = events->PopMessage();
    if (message == nullptr)
        return GC_ERR_NO_DATA;
    if (pBuffer != nullptr)
        std::memcpy(pBuffer, message->bytes.data(), message->bytes.size());
    *piSize = message->bytes.size();
    return GC_ERR_SUCCESS;
}

}  // namespace

extern "C" {

GC_ERROR GCRegisterEvent(EVENTSRC_HANDLE hModule, EVENT_TYPE iEventID, EVENT_HANDLE* phEvent) {
    return runExport("GCRegisterEvent", false, [&](ExportOutcome&) {
        // Tested before anything is registered, because a registration whose handle cannot be
        // handed over would be of no use to the caller.
        if (phEvent == nullptr)
            throw ETLInvalidParameter("Invalid input parameter(NULL for phEvent)");
        const PortRecord record = checkPortHandle(hModule);
        // Numbers outside 0 to 5 are invalid parameters. Those within the range that this producer
        // does not offer, such as 5, pass here and end as not implemented in the default case.
        if (iEventID < 0 || iEventID >= 6)
            throw ETLInvalidParameter(formatString("Invalid event type(%d)", static_cast<int>(iEventID)));
        EVENT_HANDLE handle = nullptr;
        switch (iEventID) {
            case EVENT_ERROR: {
                // Any other module, and a device that is not open, gives null here and is refused
                // as not implemented.
                DeviceModule* device = openDeviceOf(hModule);
                if (device == nullptr)
                    refuseUnsupportedType(iEventID);
                // The device takes care of the whole registration and returns the finished handle,
                // so no slot is taken here, unlike in the other two cases.
                handle = device->RegisterErrorEvent();
                break;
            }
            case EVENT_NEW_BUFFER: {
                if (record.kind != PortKind::dataStream) {
                    throw ETLNotImplemented(
                        formatString("The event type(%d(%s)) is only supported for the data stream module",
                                     static_cast<int>(iEventID), eventTypeName(iEventID)));
                }
                auto* stream = static_cast<DataStreamModule*>(
                    static_cast<TransportLayerBasePort*>(checkStreamHandle(hModule)));
                stream->RegisterNewBufferEvent();
                try {
                    // Taking the slot can fail after the stream has been registered. The
                    // registration is then undone and the error passed on, so the stream does not
                    // keep an event that has no handle.
                    handle = makeEventHandle(EVENT_NEW_BUFFER, newBufferEventTable().take(stream));
                } catch (...) {
                    stream->UnregisterNewBufferEvent();
                    throw;
                }
                break;
            }
            case EVENT_REMOTE_DEVICE: {
                DeviceModule* device = record.kind == PortKind::device ? openDeviceOf(hModule) : nullptr;
                if (device == nullptr)
                    refuseUnsupportedType(iEventID);
                if (!device->SupportsMessageChannel())
                    throw ETLNotImplemented("This device does not support a message channel");
                GenTLDeviceEvent* events = deviceEventsOf(*device);
                if (events == nullptr) {
                    throw ETLNotImplemented(formatString(
                        "This device (%s) has not instantiated an EventHandler", device->GetID().c_str()));
                }
                // A device has at most one message event; a second registration is refused and the
                // first stays as it is.
                if (events->eventObject()) {
                    throw ETLResourceAlreadyInUse(
                        formatString("A message event has already been registered for device %s",
                                     device->GetID().c_str()));
                }
                // The slot comes before the event object. If the table refuses, the device has no
                // object yet and still counts as unregistered, so a later attempt is possible.
                const uint16_t slot = remoteDeviceEventTable().take(events);
                events->CreateEventObject(nullptr);
                handle = makeEventHandle(EVENT_REMOTE_DEVICE, slot);
                break;
            }
            default:
                refuseUnsupportedType(iEventID);
        }
        *phEvent = handle;
    });
}

GC_ERROR GCUnregisterEvent(EVENTSRC_HANDLE hModule, EVENT_TYPE iEventID) {
    return runExport("GCUnregisterEvent", false, [&](ExportOutcome&) {
        const bool legacy = legacyMode();
        PortRecord record;
        // Legacy mode leaves out this general check; record then keeps its default value and must
        // not be consulted. Each case below checks the handle in its own way.
        if (!legacy)
            record = checkPortHandle(hModule);
        switch (iEventID) {
            case EVENT_ERROR: {
                // In legacy mode the handle check finds the device; otherwise the look-up of open
                // devices does, and its null result leads to the refusal below.
                DeviceModule* device =
                    legacy ? static_cast<DeviceModule*>(
                                 static_cast<TransportLayerBasePort*>(checkDeviceHandle(hModule)))
                           : openDeviceOf(hModule);
                if (device == nullptr)
                    refuseUnsupportedType(iEventID);
                device->UnregisterErrorEvent();
                return;
            }
            case EVENT_NEW_BUFFER: {
                if (!legacy && record.kind != PortKind::dataStream) {
                    throw ETLNotImplemented(
                        formatString("The event type(%d(%s)) is only supported for the data stream module",
                                     static_cast<int>(iEventID), eventTypeName(iEventID)));
                }
                auto* stream = static_cast<DataStreamModule*>(
                    static_cast<TransportLayerBasePort*>(checkStreamHandle(hModule)));
                stream->UnregisterNewBufferEvent();
                // This call receives the module and not the event handle, so the slot is unknown
                // and the table is searched for the entry that points to this stream.
                for (size_t i = 0; i < newBufferEventTable().size(); ++i) {
                    if (newBufferEventTable().find(static_cast<uint16_t>(i)) == stream) {
                        newBufferEventTable().release(static_cast<uint16_t>(i));
                        return;
                    }
                }
                throw EInvalidInputData("object is not registered");
            }
            case EVENT_REMOTE_DEVICE: {
                DeviceModule* device = openDeviceOf(hModule);
                // An unknown or closed device is reported as not initialised here, whereas
                // GCRegisterEvent answers not implemented for the same handle.
                if (device == nullptr)
                    throw ETLModuleNotInitialised(
                        formatString("Invalid event type(%d)", static_cast<int>(iEventID)));
                GenTLDeviceEvent* events = deviceEventsOf(*device);
                if (events == nullptr) {
                    throw ETLModuleNotInitialised(
                        "Invalid handle(This device does not support events of type 'EVENT_REMOTE_DEVICE'");
                }
                // A thread in waitForRemoteDevice holds its own share of the object, so deleting
                // it here does not pull it from under the wait. That thread looks its slot up
                // afterwards and is refused.
                events->DeleteEventObject();
                for (size_t i = 0; i < remoteDeviceEventTable().size(); ++i) {
                    if (remoteDeviceEventTable().find(static_cast<uint16_t>(i)) == events) {
                        remoteDeviceEventTable().release(static_cast<uint16_t>(i));
                        return;
                    }
                }
                throw EInvalidInputData("object is not registered");
            }
            case EVENT_FEATURE_INVALIDATE:
            case EVENT_FEATURE_CHANGE:
            case EVENT_MODULE:
                // No break is needed, since the call does not return.
                refuseUnsupportedType(iEventID);
            default:
                throw ETLInvalidParameter(formatString("Invalid event type(%d)", static_cast<int>(iEventID)));
        }
    });
}

GC_ERROR EventGetData(EVENT_HANDLE hEvent, void* pBuffer, size_t* piSize, uint64_t iTimeout) {
    const std::string name = qualifiedExportName("EventGetData");
    // The guard takes the lock once and expects to release it at the end, while the wait functions
    // release and retake it in between. They therefore have to come back with the lock held,
    // whether they return or throw.
    CLockGuard<CCriticalSection> lock(processLock());
    ExportOutcome outcome;
    try {
        requireInitialised(name);
        if (piSize == nullptr)
            throw ETLInvalidParameter("Invalid piSize parameter(NULL)");
        const EventTarget target = targetOf(hEvent);
        const unsigned ms = clampedTimeout(iTimeout);
        switch (target.type) {
            case EVENT_ERROR:
                outcome.code = waitForError(target.slot, pBuffer, piSize, ms);
                break;
            case EVENT_NEW_BUFFER:
                outcome.code = waitForNewBuffer(target.slot, pBuffer, piSize, ms);
                break;
            // targetOf lets only three types through, so this can only be EVENT_REMOTE_DEVICE.
            default:
                outcome.code = waitForRemoteDevice(target.slot, pBuffer, piSize, ms);
                break;
        }
    } catch (...) {
        outcomeOfCurrentException(outcome);
    }
    return finishExport(name, outcome);
}

GC_ERROR EventGetDataInfo(EVENT_HANDLE hEvent, const void* pInBuffer, size_t iInSize,
                          EVENT_DATA_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pOutBuffer,
                          size_t* piOutSize) {
    return runExport("EventGetDataInfo", true, [&](ExportOutcome&) {
        CheckInfoPointers(piType, piOutSize);
        if (pInBuffer == nullptr)
            throw ETLInvalidParameter("Invalid pInBuffer parameter(NULL)");
        // The four values are, in order, the switch for named refusals, its suffix, the text for
        // unknown types and its suffix.
        const EventTarget target = targetOf(hEvent, {true, "", "Unsupported event type", ""});
        switch (target.type) {
            case EVENT_ERROR: {
                // The caller passes back the bytes that EventGetData delivered. They are decoded
                // from that copy alone, without touching the queue or looking up the slot.
                if (iInSize < errorRecordSize) {
                    throw ETLInvalidParameter(
                        formatString("Invalid iInSize parameter(needed at least: %zu, got: %zu)",
                                     errorRecordSize, iInSize));
                }
                ErrorRecord record;
                // The bytes are copied into a local record since the caller's buffer need not be
                // aligned for one.
                std::memcpy(&record, pInBuffer, sizeof record);
                if (iInfoCmd == EVENT_DATA_ID) {
                    *piType = INFO_DATATYPE_INT32;
                    return CopyOutInt32(record.code, pOutBuffer, piOutSize);
                }
                if (iInfoCmd == EVENT_DATA_VALUE) {
                    *piType = INFO_DATATYPE_STRING;
                    if (pOutBuffer != nullptr && *piOutSize >= sizeof record.text)
                        std::memcpy(pOutBuffer, record.text, sizeof record.text);
                    *piOutSize = sizeof record.text;
                    return;
                }
                if (iInfoCmd == EVENT_DATA_NUMID) {
                    *piType = INFO_DATATYPE_UINT64;
                    // The code is widened with its sign before it becomes unsigned. A code of
                    // -1003 is reported as 18446744073709550613, which a consumer can cast back to
                    // a signed 64-bit -1003.
                    return CopyOutUInt64(static_cast<uint64_t>(static_cast<int64_t>(record.code)), pOutBuffer,
                                         piOutSize);
                }
                refuseDataInfoCommand(iInfoCmd, target.type);
            }
            case EVENT_NEW_BUFFER: {
                if (iInSize < newBufferDataSize) {
                    throw ETLInvalidParameter(formatString("Invalid iInSize parameter(needed: %zu, got: %zu)",
                                                           newBufferDataSize, iInSize));
                }
                // The result is not used. The call is made for its refusals: a free slot or a
                // stream without a registered event ends the export here.
                newBufferStreamOf(target.slot);
                EVENT_NEW_BUFFER_DATA data;
                std::memcpy(&data, pInBuffer, sizeof data);
                // EVENT_DATA_ID yields the buffer's handle and EVENT_DATA_VALUE the consumer's own
                // pointer, both as pointer-sized values.
                if (iInfoCmd == EVENT_DATA_ID || iInfoCmd == EVENT_DATA_VALUE) {
                    *piType = INFO_DATATYPE_PTR;
                    return CopyOutSizeT(
                        reinterpret_cast<uintptr_t>(iInfoCmd == EVENT_DATA_ID ? data.BufferHandle
                                                                              : data.pUserPointer),
                        pOutBuffer, piOutSize);
                }
                // This command is known but has no value for a new-buffer event, so it gets a
                // different error from that of an unknown command.
                if (iInfoCmd == EVENT_DATA_NUMID) {
                    *piType = INFO_DATATYPE_UINT64;
                    throw ETLResourceOrDataNotAvailable(
                        formatString("%d(%s) not available for this event type(%d(%s))",
                                     static_cast<int>(iInfoCmd), eventDataInfoCmdName(iInfoCmd),
                                     static_cast<int>(target.type), eventTypeName(target.type)));
                }
                refuseDataInfoCommand(iInfoCmd, target.type);
            }
            default:
                // The layout of a device message is left to the event object, which also checks
                // the input size and the command.
                remoteEventOf(target.slot)
                    .GetEventDataInfo(pInBuffer, iInSize, iInfoCmd, piType, pOutBuffer, piOutSize);
                return;
        }
    });
}

GC_ERROR EventGetInfo(EVENT_HANDLE hEvent, EVENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                      size_t* piSize) {
    return runExport("EventGetInfo", true, [&](ExportOutcome&) {
        CheckInfoPointers(piType, piSize);
        const std::string suffix = formatString(" for this operation(%d)", static_cast<int>(iInfoCmd));
        const EventTarget target = targetOf(hEvent, {true, suffix, "Invalid/unsupported event type", suffix});
        uint64_t queued = 0;
        uint64_t fired = 0;
        uint64_t sizeMax = 0;
        // All three figures are gathered before the command is looked at. Even a plain question
        // for the event type therefore needs a handle whose source is still registered.
        switch (target.type) {
            case EVENT_ERROR: {
                ErrorHandler& handler = errorHandlerOf(target.slot);
                queued = handler.queue().count();
                fired = handler.firedCount();
                sizeMax = errorRecordSize;
                break;
            }
            case EVENT_NEW_BUFFER: {
                DataStreamModule& stream = newBufferStreamOf(target.slot);
                queued = stream.outputQueueCount();
                fired = stream.firedCount();
                sizeMax = newBufferDataSize;
                break;
            }
            default: {
                GenTLDeviceEvent& events = remoteEventOf(target.slot);
                queued = events.messagesQueued();
                fired = events.messagesAdded();
                sizeMax = events.GetMaxMessageSize();
                break;
            }
        }
        switch (iInfoCmd) {
            case EVENT_EVENT_TYPE:
                *piType = INFO_DATATYPE_INT32;
                return CopyOutInt32(target.type, pBuffer, piSize);
            case EVENT_NUM_IN_QUEUE:
                *piType = INFO_DATATYPE_SIZET;
                return CopyOutSizeT(queued, pBuffer, piSize);
            case EVENT_NUM_FIRED:
                *piType = INFO_DATATYPE_UINT64;
                return CopyOutUInt64(fired, pBuffer, piSize);
            // Both commands get the same answer: the buffer size with which EventGetData is sure
            // to succeed for this type.
            case EVENT_SIZE_MAX:
            case EVENT_INFO_DATA_SIZE_MAX:
                *piType = INFO_DATATYPE_SIZET;
                return CopyOutSizeT(sizeMax, pBuffer, piSize);
            default:
                throw ETLNotImplemented(formatString("Unsupported value for iInfoCmd(%d(%s)) in type section",
                                                     static_cast<int>(iInfoCmd), eventInfoCmdName(iInfoCmd)));
        }
    });
}

GC_ERROR EventFlush(EVENT_HANDLE hEvent) {
    return runExport("EventFlush", false, [&](ExportOutcome&) {
        const EventTarget target = targetOf(hEvent, {true, ".", "Invalid event type", ""});
        switch (target.type) {
            case EVENT_ERROR: {
                ErrorHandler& handler = errorHandlerOf(target.slot);
                ErrorRecord* record = nullptr;
                // A zero time-out keeps the loop from waiting; it ends as soon as no entry is at
                // hand. Kill marks still in the queue are removed too, and deleting their null
                // pointer does nothing.
                while (handler.queue().pop(0, &record) == CQueue<ErrorRecord*>::popItem)
                    delete record;
                return;
            }
            case EVENT_NEW_BUFFER:
                newBufferStreamOf(target.slot).DiscardOutputQueue();
                return;
            default: {
                GenTLDeviceEvent& events = remoteEventOf(target.slot);
                // Each message is owned by the temporary that PopMessage returns and is freed at
                // once. The kill flag is not part of the queue and survives the flush.
                while (events.PopMessage() != nullptr) {
                }
                return;
            }
        }
    });
}

GC_ERROR EventKill(EVENT_HANDLE hEvent) {
    return runExport("EventKill", false, [&](ExportOutcome&) {
        const EventTarget target = targetOf(hEvent, {true, "", "Invalid event type", ""});
        switch (target.type) {
            case EVENT_ERROR:
                // The null record takes its place in the queue behind errors already there;
                // waitForError turns it into GC_ERR_ABORT.
                errorHandlerOf(target.slot).Post(nullptr);
                return;
            case EVENT_NEW_BUFFER:
                newBufferStreamOf(target.slot).KillWaiters();
                return;
            default: {
                GenTLDeviceEvent& events = remoteEventOf(target.slot);
                // The event only wakes the waiter; the flag tells it why. Without the flag, a
                // waiter that finds no message would return GC_ERR_NO_DATA instead of
                // GC_ERR_ABORT. If nobody is waiting, the flag remains set for a later
                // EventGetData.
                events.setKillFlag(true);
                events.eventObject()->set();
                return;
            }
        }
    });
}

}  // extern "C"
