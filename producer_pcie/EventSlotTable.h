#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gentl/GenTLApi.h"

// The three process-wide tables of event slots (new-buffer events naming data streams, error events naming
// devices, remote-device event containers) and the event handle form ((event type + 1) << 16) | slot.
// The registrations that take the slots come with the events. Guarded by the process lock.
namespace kz {

struct EventSlot {
    uint16_t nextFree;  // the next free slot while free; noSlot while taken and at the end of the list
    uint16_t index;
    void* module;  // not owned; null while free
};

class EventSlotTable {
public:
    static constexpr uint16_t noSlot = 65535;
    static constexpr size_t capacity = 65535;  // slots 0 to 65534

    // The head of the free list, else a new slot at the end; kz::EContainerFull when the table is full.
    uint16_t take(void* module);
    // Puts a taken slot at the head of the free list; a slot outside the table or already free is left.
    void release(uint16_t slot);
    // Frees every slot that names the module, so that no handle of a deleted module is accepted.
    void releaseAllOf(const void* module);
    // The module of a taken slot; null for a slot outside the table or free.
    void* find(uint16_t slot) const;
    // As find, but refuses with kz::ETLInvalidHandle and the table's text.
    void* findOrRefuse(uint16_t slot, const char* refusal) const;

    size_t size() const { return slots_.size(); }
    uint16_t freeHead() const { return freeHead_; }
    const EventSlot& slot(uint16_t index) const { return slots_.at(index); }

private:
    std::vector<EventSlot> slots_;
    uint16_t freeHead_ = noSlot;
};

EventSlotTable& newBufferEventTable();
EventSlotTable& errorEventTable();
EventSlotTable& remoteDeviceEventTable();

EVENT_HANDLE makeEventHandle(int32_t eventType, uint16_t slot);
// The event type and slot of a handle.
void splitEventHandle(EVENT_HANDLE handle, int32_t& eventType, uint16_t& slot);

}  // namespace kz
