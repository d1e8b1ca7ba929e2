/*
 * Checks how fillMemory writes a ramp, a fixed value or a repeated pattern, and how
 * MemoryInitRecord hands out settings. The fill tests go through a helper that prefills the area
 * with a marker byte, so bytes the fill leaves alone can be told from written ones. Values above
 * 255 are written as 16-bit words, which leaves the last byte of an odd-sized area untouched.
 */
#include "driver/MemoryInit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kUntouched = 0xA5;

// Returns just the size bytes of the area; the guard byte is checked and then removed, so results
// compare directly with the expected contents.
std::vector<uint8_t> fill(uint64_t size, int mode, int value, std::vector<uint8_t> pattern = {}) {
    kz::MemoryInitSettings settings;
    settings.enable = true;
    settings.mode = mode;
    settings.value = value;
    settings.pattern = std::move(pattern);
    // One guard byte behind the area shows that nothing is written past it.
    std::vector<uint8_t> memory(size + 1, kUntouched);
    kz::fillMemory(memory.data(), size, settings);
    EXPECT_EQ(memory.back(), kUntouched);
    memory.pop_back();
    return memory;
}

// Reads the i-th 16-bit word in the machine's own byte order; memcpy avoids an aliased or
// misaligned access.
uint16_t wordAt(const std::vector<uint8_t>& memory, size_t i) {
    uint16_t w;
    std::memcpy(&w, memory.data() + 2 * i, sizeof(w));
    return w;
}

TEST(FillMemory, ByteRampRestartsAfterTheValue) {
    // The value itself belongs to the ramp, so 3 gives a period of four bytes.
    const auto memory = fill(10, kz::mimRamp, 3);
    EXPECT_EQ(memory, (std::vector<uint8_t>{0, 1, 2, 3, 0, 1, 2, 3, 0, 1}));
}

TEST(FillMemory, RampAbove255WritesWordsOverHalfTheSize) {
    // 2001 bytes hold 1000 words and one spare byte. With 300 as the last value the period is 301
    // words, so word 300 holds 300 and word 301 holds 0 again.
    const uint64_t size = 2 * 1000 + 1;
    const auto memory = fill(size, kz::mimRamp, 300);
    for (size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(wordAt(memory, i), i % 301) << i;
    }
    EXPECT_EQ(memory[size - 1], kUntouched);
}

TEST(FillMemory, FixedWordLeavesAnOddLastByte) {
    // 0x1234 does not fit a byte, so seven bytes take three words and byte 6 keeps the marker.
    const auto memory = fill(7, kz::mimFixedValue, 0x1234);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(wordAt(memory, i), 0x1234);
    }
    EXPECT_EQ(memory[6], kUntouched);
}

TEST(FillMemory, FixedByteFillsEveryByte) {
    EXPECT_EQ(fill(5, kz::mimFixedValue, 0x7F), std::vector<uint8_t>(5, 0x7F));
}

TEST(FillMemory, UnknownModeFillsLikeFixedValue) {
    EXPECT_EQ(fill(3, 9, 1), std::vector<uint8_t>(3, 1));
}

TEST(FillMemory, PatternRepeatsAndTheLastCopyIsCut) {
    EXPECT_EQ(fill(8, kz::mimPattern, 0, {1, 2, 3}), (std::vector<uint8_t>{1, 2, 3, 1, 2, 3, 1, 2}));
    EXPECT_EQ(fill(2, kz::mimPattern, 0, {1, 2, 3}), (std::vector<uint8_t>{1, 2}));
}

TEST(FillMemory, EmptyPatternWritesNothing) {
    EXPECT_EQ(fill(4, kz::mimPattern, 0), std::vector<uint8_t>(4, kUntouched));
}

TEST(FillMemory, LongRampKeepsItsPeriodAcrossTheCopies) {
    // The period of 251 does not divide 100000 (398 periods and 102 bytes), so a piece copied at
    // the wrong phase would show up as a mismatch.
    const auto memory = fill(100000, kz::mimRamp, 250);
    for (size_t i = 0; i < memory.size(); ++i) {
        ASSERT_EQ(memory[i], i % 251) << i;
    }
}

TEST(MemoryInitRecord, StartsDisabledAndHandsOutThePublishedCopy) {
    kz::MemoryInitRecord record;
    EXPECT_FALSE(record.current()->enable);
    auto settings = std::make_shared<kz::MemoryInitSettings>();
    settings->enable = true;
    settings->pattern = {9};
    record.publish(settings);
    const auto held = record.current();
    // Publishing replaces the record's current settings, while held still refers to the earlier
    // object.
    record.publish(std::make_shared<const kz::MemoryInitSettings>());
    // A copy taken before a change stays whole while it is used.
    EXPECT_TRUE(held->enable);
    EXPECT_EQ(held->pattern, std::vector<uint8_t>{9});
    EXPECT_FALSE(record.current()->enable);
}

}  // namespace
