#pragma once

// Intrusive doubly linked lists with a head entry, as kernel code keeps them. An empty list's head points to
// itself; so does a lone entry that was reset to itself.

namespace kz::kernel {

struct ListEntry {
    ListEntry* flink = nullptr;
    ListEntry* blink = nullptr;
};

inline void initializeListHead(ListEntry* head) { head->flink = head->blink = head; }
inline bool isListEmpty(const ListEntry* head) { return head->flink == head; }

inline void insertHeadList(ListEntry* head, ListEntry* entry) {
    entry->flink = head->flink;
    entry->blink = head;
    head->flink->blink = entry;
    head->flink = entry;
}

inline void insertTailList(ListEntry* head, ListEntry* entry) {
    entry->blink = head->blink;
    entry->flink = head;
    head->blink->flink = entry;
    head->blink = entry;
}

// Returns true when the list became empty.
inline bool removeEntryList(ListEntry* entry) {
    ListEntry* next = entry->flink;
    ListEntry* previous = entry->blink;
    previous->flink = next;
    next->blink = previous;
    return next == previous;
}

inline ListEntry* removeHeadList(ListEntry* head) {
    ListEntry* entry = head->flink;
    removeEntryList(entry);
    return entry;
}

// The record that holds `entry` as its member `Member`.
template <class Record, ListEntry Record::*Member>
Record* containingRecord(ListEntry* entry) {
    const auto offset = reinterpret_cast<std::size_t>(&(static_cast<Record*>(nullptr)->*Member));
    return reinterpret_cast<Record*>(reinterpret_cast<char*>(entry) - offset);
}

}  // namespace kz::kernel
