/*
 * Checks which buffers the manager creates for a memory type and what it publishes about its
 * active pool. Heap buffers take the manager's heap alignment, while pool buffers need an active
 * pool, which the tests set through MemPoolTestAccess together with its alignment and offset. The
 * statistics tests prefill a property list and then look at which entries UpdateStatistics has
 * changed.
 */
#include "driver/MemMGR.h"
#include "driver/tests/MemPoolTestAccess.h"
#include "foundation/Component.h"
#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using kz::MemPoolTestAccess;

TEST(MemMGR, CreatesHeapBuffersWithTheHeapAlignment) {
    kz::CMemMGR manager(nullptr);
    manager.SetHeapAlignment(4096);
    const auto buffer = manager.CreateBuffer(kz::kMemoryTypeHeap);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetAlignment(), 4096);
    EXPECT_EQ(buffer->GetAlignmentOffset(), 0);
    EXPECT_FALSE(buffer->IsRingBlock());
    EXPECT_TRUE(buffer->CanResize());
    // No pool has been activated on this manager, so a pool buffer cannot be made and the result
    // is null.
    EXPECT_EQ(manager.CreateBuffer(kz::kMemoryTypePool), nullptr);
    EXPECT_EQ(manager.CreateBuffer(2), nullptr);
}

TEST(MemMGR, CreatesBlocksOfTheActivePool) {
    kz::CMemMGR manager(nullptr);
    std::vector<unsigned char> memory(2048);
    MemPoolTestAccess::giveMemory(MemPoolTestAccess::ringPool(manager), memory.data(), memory.size());
    MemPoolTestAccess::activate(manager, &MemPoolTestAccess::ringPool(manager), 64, 8);
    const auto buffer = manager.CreateBuffer(kz::kMemoryTypePool);
    ASSERT_NE(buffer, nullptr);
    EXPECT_TRUE(buffer->IsRingBlock());
    EXPECT_EQ(buffer->GetAlignment(), 64);
    EXPECT_EQ(buffer->GetAlignmentOffset(), 8);
    // Reserving is what takes the block; the count on the ring pool shows that the buffer draws
    // from the pool made active above.
    buffer->Reserve(100);
    EXPECT_EQ(MemPoolTestAccess::ringPool(manager).GetBlocksInUse(), 1u);
}

namespace {

class MemMGRStatisticsTest : public testing::Test {
protected:
    void SetUp() override {
        FeatTestReset();
        kz::Component list(kz::Component(0).createList("Statistics", 0, 0x3, kz::kEntryAppend));
        // Five entries at positions 0 to 4 start at -7, a value no byte or block count can have,
        // so an entry still holding it was not written.
        for (uint16_t i = 0; i < 5; ++i) {
            entries.emplace_back(
                list.createProperty("Value" + std::to_string(i), FEAT_TYPE_INT, 0x5, 1, "", i));
            entries.back().writeInt(-7);
        }
        // The manager is given the handle of the first entry, not that of the list component.
        MemPoolTestAccess::setStatisticsList(manager, kz::Component(entries.front().handle()));
        MemPoolTestAccess::giveMemory(MemPoolTestAccess::blockPool(manager), memory.data(), 512, 2);
    }
    void TearDown() override { FeatTestReset(); }

    kz::CMemMGR manager{nullptr};
    std::vector<unsigned char> memory = std::vector<unsigned char>(1024);
    std::vector<kz::Property> entries;
};

}  // namespace

TEST_F(MemMGRStatisticsTest, PublishesTheActivePoolsUse) {
    manager.UpdateStatistics();  // no active pool: nothing written
    EXPECT_EQ(entries[3].readInt(), -7);

    MemPoolTestAccess::activate(manager, &MemPoolTestAccess::blockPool(manager), 0, 0);
    const auto buffer = manager.CreateBuffer(kz::kMemoryTypePool);
    buffer->Reserve(100);
    manager.UpdateStatistics();
    // Entry 3 receives the bytes in use, counted in whole blocks: 100 requested bytes occupy one
    // block of 512. Entry 4 receives the number of blocks, and entry 2 stays as it was.
    EXPECT_EQ(entries[3].readInt(), 512);
    EXPECT_EQ(entries[4].readInt(), 1);
    EXPECT_EQ(entries[2].readInt(), -7);
}

TEST_F(MemMGRStatisticsTest, WithoutAListNothingIsWritten) {
    MemPoolTestAccess::setStatisticsList(manager, kz::Component());
    // With a pool active, the missing list is the one reason left for the entry to stay at -7.
    MemPoolTestAccess::activate(manager, &MemPoolTestAccess::blockPool(manager), 0, 0);
    manager.UpdateStatistics();
    EXPECT_EQ(entries[3].readInt(), -7);
}
