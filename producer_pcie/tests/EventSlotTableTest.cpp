// The event slot tables' rules and the handle checks of the device and stream kinds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "producer_pcie/EventSlotTable.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/ProducerExceptions.h"

namespace {

// Pins how an EventSlotTable hands out slot numbers for modules, takes them back through a free
// list and refuses numbers that are free or out of range, and how an event handle packs such a
// number with its event type. The last test turns to the sets of open devices and streams that the
// handle checks consult; these are shared by the process, so it removes what it adds. The array
// only lends distinct addresses to stand for modules, and its values play no part.
int modules[4];

TEST(EventSlotTable, FreedSlotsAreTakenAgainFromTheHeadOfTheFreeList) {
    kz::EventSlotTable table;
    EXPECT_EQ(table.take(&modules[0]), 0);
    EXPECT_EQ(table.take(&modules[1]), 1);
    EXPECT_EQ(table.take(&modules[2]), 2);
    table.release(0);
    table.release(2);
    // A release puts the slot at the head: after 0 and then 2 the list reads 2, 0, so the next
    // take gets 2 and not the lowest number.
    EXPECT_EQ(table.freeHead(), 2);
    EXPECT_EQ(table.slot(2).nextFree, 0);
    EXPECT_EQ(table.slot(2).module, nullptr);
    EXPECT_EQ(table.take(&modules[3]), 2);
    EXPECT_EQ(table.freeHead(), 0);
    const kz::EventSlot& taken = table.slot(2);
    EXPECT_EQ(taken.nextFree, kz::EventSlotTable::noSlot);
    EXPECT_EQ(taken.index, 2);
    EXPECT_EQ(taken.module, &modules[3]);
    EXPECT_EQ(table.take(&modules[0]), 0);
    // The free list is empty again, so the table grows by one slot. One module may hold several,
    // here 0 and 3.
    EXPECT_EQ(table.take(&modules[0]), 3);
    EXPECT_EQ(table.size(), 4u);
}

TEST(EventSlotTable, SlotsBeyondTheTableOrFreeAreRefused) {
    kz::EventSlotTable table;
    table.take(&modules[0]);
    table.take(&modules[1]);
    table.release(1);
    EXPECT_EQ(table.find(0), &modules[0]);
    EXPECT_EQ(table.find(1), nullptr);
    // A number past the end gives the same null as a free slot.
    EXPECT_EQ(table.find(7), nullptr);
    try {
        table.findOrRefuse(7, "Invalid data stream handle");
        FAIL();
    } catch (const kz::ETLInvalidHandle& e) {
        EXPECT_EQ(e.getErrorString(), "Invalid data stream handle");
    }
    table.release(1);  // twice: no second entry in the free list
    // A double entry would hand out slot 1 to both takes. With a single one the second take finds
    // the list empty and grows the table to slot 2.
    EXPECT_EQ(table.take(&modules[2]), 1);
    EXPECT_EQ(table.take(&modules[2]), 2);
}

TEST(EventSlotTable, ADeletedModuleLosesEverySlot) {
    kz::EventSlotTable table;
    table.take(&modules[0]);
    table.take(&modules[1]);
    table.take(&modules[0]);
    // The module holds slots 0 and 2, on both sides of another module's slot, which must survive.
    table.releaseAllOf(&modules[0]);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(1), &modules[1]);
    EXPECT_EQ(table.find(2), nullptr);
}

TEST(EventSlotTable, The65536thRegistrationFails) {
    kz::EventSlotTable table;
    for (size_t i = 0; i < kz::EventSlotTable::capacity; ++i) {
        ASSERT_EQ(table.take(&modules[0]), i);
    }
    kz::ExportOutcome outcome;
    try {
        table.take(&modules[0]);
    } catch (...) {
        // Mapped as for an export, to check the code and text that a full table leads to.
        kz::outcomeOfCurrentException(outcome);
    }
    EXPECT_EQ(outcome.code, GC_ERR_ERROR);
    EXPECT_EQ(outcome.message, "Can't store any more data");
    // A full table is not stuck: the freed slot comes back under its old number.
    table.release(100);
    EXPECT_EQ(table.take(&modules[1]), 100);
}

TEST(EventSlotTable, EventHandlesCarryTypeAndSlot) {
    const EVENT_HANDLE handle = kz::makeEventHandle(EVENT_REMOTE_DEVICE, 0x1234);
    // The type sits above the 16 bits of the slot: 5 and 0x1234 make 0x51234.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(handle), (5u << 16) | 0x1234u);
    // Neither start value is the expected one, so an output left unwritten shows.
    int32_t type = -9;
    uint16_t slot = 0;
    kz::splitEventHandle(handle, type, slot);
    EXPECT_EQ(type, EVENT_REMOTE_DEVICE);
    EXPECT_EQ(slot, 0x1234);
    kz::splitEventHandle(kz::makeEventHandle(EVENT_ERROR, 0), type, slot);
    EXPECT_EQ(type, EVENT_ERROR);
}

TEST(HandleChecks, DeviceAndStreamHandlesAreValidWhileInTheirSets) {
    kz::addOpenDevice(&modules[0]);
    kz::addOpenStream(&modules[1], nullptr);
    EXPECT_EQ(kz::checkDeviceHandle(&modules[0]), &modules[0]);
    EXPECT_EQ(kz::checkStreamHandle(&modules[1]), &modules[1]);
    // The address is open as a stream, yet the device lookup does not find it: the two kinds are
    // kept apart.
    EXPECT_EQ(kz::findOpenDevice(&modules[1]), nullptr);
    EXPECT_EQ(kz::findOpenDevice(&modules[0]), &modules[0]);
    kz::removeOpenDevice(&modules[0]);
    kz::removeOpenStream(&modules[1]);
    char expected[96];
    // The message contains the pointer, whose printed form changes from run to run, so the
    // expected text is built here.
    std::snprintf(expected, sizeof expected, "Invalid device handle(source pointer: 0x%p)",
                  static_cast<void*>(&modules[0]));
    try {
        kz::checkDeviceHandle(&modules[0]);
        FAIL();
    } catch (const kz::ETLInvalidHandle& e) {
        EXPECT_EQ(e.getErrorString(), expected);
    }
    EXPECT_THROW(kz::checkStreamHandle(&modules[1]), kz::ETLInvalidHandle);
    EXPECT_THROW(kz::checkDeviceHandle(nullptr), kz::ETLInvalidHandle);
}

}  // namespace
