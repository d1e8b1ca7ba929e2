/*
 * Hands out 16-bit slot numbers for module pointers and packs them with an event type into opaque
 * handles. Freed slots form a last-in, first-out list threaded through the entries, which take
 * drains before it grows the vector. Entries are not erased, so a slot number stays a valid index.
 */
#include "producer_pcie/EventSlotTable.h"

#include "producer_pcie/ProducerExceptions.h"

namespace kz {

// With slots 0 to 2 taken, release(1) and then release(0) make the next three calls return 0, 1
// and 3.
uint16_t EventSlotTable::take(void* module) {
    uint16_t index = freeHead_;
    if (index != noSlot) {
        freeHead_ = slots_[index].nextFree;
    } else {
        if (slots_.size() >= capacity) {
            throw EContainerFull();
        }
        index = static_cast<uint16_t>(slots_.size());
        slots_.push_back(EventSlot{noSlot, index, nullptr});
    }
    slots_[index] = EventSlot{noSlot, index, module};
    return index;
}

void EventSlotTable::release(uint16_t slot) {
    // Linking a free slot a second time would make the list loop.
    if (find(slot) == nullptr) {
        return;
    }
    slots_[slot].module = nullptr;
    slots_[slot].nextFree = freeHead_;
    freeHead_ = slot;
}

void EventSlotTable::releaseAllOf(const void* module) {
    for (EventSlot& entry : slots_) {
        if (entry.module != nullptr && entry.module == module) {
            release(entry.index);
        }
    }
}

void* EventSlotTable::find(uint16_t slot) const {
    return slot < slots_.size() ? slots_[slot].module : nullptr;
}

void* EventSlotTable::findOrRefuse(uint16_t slot, const char* refusal) const {
    void* module = find(slot);
    if (module == nullptr) {
        throw ETLInvalidHandle(refusal);
    }
    return module;
}

EventSlotTable& newBufferEventTable() {
    static EventSlotTable table;
    return table;
}

EventSlotTable& errorEventTable() {
    static EventSlotTable table;
    return table;
}

EventSlotTable& remoteDeviceEventTable() {
    static EventSlotTable table;
    return table;
}

EVENT_HANDLE makeEventHandle(int32_t eventType, uint16_t slot) {
    // Type 0 with slot 5 gives 0x10005; the added one keeps type 0, slot 0 from becoming a null
    // handle.
    const uintptr_t value = (static_cast<uintptr_t>(eventType + 1) << 16) | slot;
    return reinterpret_cast<EVENT_HANDLE>(value);
}

void splitEventHandle(EVENT_HANDLE handle, int32_t& eventType, uint16_t& slot) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    eventType = static_cast<int32_t>(value >> 16) - 1;
    slot = static_cast<uint16_t>(value & 0xFFFF);
}

}  // namespace kz
