#include "driver/MemMGR.h"
#include "driver/tests/MemPoolTestAccess.h"

#include <gtest/gtest.h>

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
    buffer->Reserve(100);
    EXPECT_EQ(MemPoolTestAccess::ringPool(manager).GetBlocksInUse(), 1u);
}
