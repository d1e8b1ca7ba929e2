/*
 * Checks the firmware's small helpers for byte order, address ranges, bit positions, sorting,
 * CRC-32 and memory copies. Each function is fetched by name from a firmware copy that runs
 * without cameras, then compared with fixed values or with std::sort and zlib as the reference.
 * The three comparison functions and Record serve the sort test, which puts the same kinds of data
 * through every sort. Random data comes from fixed seeds, so a failure repeats on the next run.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "firmware/core/Utilities.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;

class Utilities : public ::testing::Test {
protected:
    // Has to stay ahead of fw, which refers to the copy inside it.
    FirmwareRig rig{{.cameras = 0}};
    const FirmwareCopy& fw = rig.copy();
};

// On a little-endian host both directions are the same byte reversal, so each pair expects one
// result. The double versions work on byte arrays on their big-endian side: one reads eight bytes,
// the other fills them.
TEST_F(Utilities, ByteOrderSwapsEachWidthBothWays) {
    EXPECT_EQ(0x3412, fw.fn<decltype(beToHost_s)>("beToHost_s")(0x1234));
    EXPECT_EQ(0x3412, fw.fn<decltype(hostToBe_s)>("hostToBe_s")(0x1234));
    EXPECT_EQ(0x78563412u, fw.fn<decltype(beToHost_l)>("beToHost_l")(0x12345678));
    EXPECT_EQ(0x78563412u, fw.fn<decltype(hostToBe_l)>("hostToBe_l")(0x12345678));
    EXPECT_EQ(0x0807060504030201ull, fw.fn<decltype(beToHost_ll)>("beToHost_ll")(0x0102030405060708ull));
    EXPECT_EQ(0x0807060504030201ull, fw.fn<decltype(hostToBe_ll)>("hostToBe_ll")(0x0102030405060708ull));
    // 1.5 is 0x3FF8000000000000, most significant byte first.
    const std::uint8_t bytes[8] = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(1.5, fw.fn<decltype(beToHost_d)>("beToHost_d")(bytes));
    std::uint8_t out[8] = {};
    fw.fn<decltype(hostToBe_d)>("hostToBe_d")(-2.0, out);
    const std::uint8_t minusTwo[8] = {0xC0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(out, minusTwo, 8));
}

// A range ends at start + length - 1. For 0x1050000 and 96 that is 0x105005F, so a range starting
// at 0x1050060 just misses it, and a length of 0 overlaps nothing.
TEST_F(Utilities, OverlapTestsCompareInclusiveEnds) {
    auto overlap = fw.fn<decltype(doesOverlap)>("doesOverlap");
    auto overlap2 = fw.fn<decltype(doesOverlap2)>("doesOverlap2");
    auto overlapEx = fw.fn<decltype(doesOverlapEx)>("doesOverlapEx");
    struct Case {
        std::uint32_t a, lengthA, b, lengthB;
        bool expected;
    };
    const Case cases[] = {{0x1050000, 96, 0x1050060, 4, false},  // the first register after the range
                          {0x1050000, 96, 0x105005C, 8, true},
                          {0x1050000, 96, 0x105005C, 4, true},
                          {0x1050010, 4, 0x1050000, 0x100, true},
                          {0x1050000, 0, 0x1050000, 4, false},
                          {0x1050000, 4, 0x1050000, 0, false},
                          {0x1050004, 4, 0x1050000, 4, false},
                          {0xFFFFFFFC, 4, 0xFFFFFFFF, 1, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, overlap(c.a, c.lengthA, c.b, c.lengthB)) << std::hex << c.a << " " << c.b;
        // This form takes the first range's exclusive end in place of its length; in the last case
        // the value passed is the wrapped 0.
        EXPECT_EQ(c.expected, overlap2(c.a, c.a + c.lengthA, c.b, c.lengthB)) << std::hex << c.a << " " << c.b;
    }
    std::uint32_t first = 0, last = 0;
    // The second range runs to 0x1050063 but is cut at the first one's end, so the common part is
    // 0x105005C to 0x105005F.
    EXPECT_TRUE(overlapEx(0x1050000, 96, 0x105005C, 8, &first, &last));
    EXPECT_EQ(0x105005Cu, first);
    EXPECT_EQ(0x105005Fu, last);
    // Both outputs are optional; null leaves the answer unchanged.
    EXPECT_TRUE(overlapEx(0x1050000, 96, 0x105005C, 8, nullptr, nullptr));
    // The 7 is a marker: without an overlap the output keeps what the caller had in it.
    first = last = 7;
    EXPECT_FALSE(overlapEx(0x1050000, 96, 0x1050060, 4, &first, &last));
    EXPECT_EQ(7u, first);
}

TEST_F(Utilities, BitPositionOfASingleBit) {
    auto bitPos = fw.fn<decltype(getBitPos)>("getBitPos");
    for (std::uint32_t bit = 0; bit < 32; ++bit) EXPECT_EQ(bit, bitPos(1u << bit)) << bit;
    // Zero has no bit set, and the answer is a value no real position can take.
    EXPECT_EQ(0xFFFFFFFFu, bitPos(0));
}

// Non-zero when x may stay in front of y: ascending order.
std::int32_t ascending16(const void* x, const void* y) {
    std::uint16_t a, b;
    std::memcpy(&a, x, 2);
    std::memcpy(&b, y, 2);
    // Equal elements also give non-zero. This differs from std::sort, whose comparison must be
    // false for equals.
    return a <= b;
}
std::int32_t ascending32(const void* x, const void* y) {
    std::uint32_t a, b;
    std::memcpy(&a, x, 4);
    std::memcpy(&b, y, 4);
    return a <= b;
}
// Four bytes of key and nine of payload, padded to 16 with the usual alignment, so the sorts must
// also move elements wider than a machine word.
struct Record {
    std::uint32_t key;
    std::uint8_t payload[9];
};
std::int32_t ascendingRecords(const void* x, const void* y) {
    return static_cast<const Record*>(x)->key <= static_cast<const Record*>(y)->key;
}

TEST_F(Utilities, EachSortOrdersAsStdSortUnderItsComparison) {
    const char* names[] = {"sortBubbled", "sortHeaped", "sortQuick"};
    std::mt19937 random(17);
    for (const char* name : names) {
        // One function type serves all three names, so the sorts must keep the same signature.
        auto sort = fw.fn<decltype(sortBubbled)>(name);
        for (std::uint32_t count : {2u, 3u, 7u, 64u, 257u}) {
            std::vector<std::uint32_t> words(count);
            // With 50 possible values, the runs of 64 and 257 are certain to contain equal
            // elements.
            for (auto& w : words) w = random() % 50;  // with repeats
            auto expected = words;
            std::sort(expected.begin(), expected.end());
            sort(words.data(), &ascending32, count, 4);
            EXPECT_EQ(expected, words) << name << " " << count;

            std::vector<std::uint16_t> halves(count);
            for (auto& h : halves) h = static_cast<std::uint16_t>(random());
            auto expectedHalves = halves;
            std::sort(expectedHalves.begin(), expectedHalves.end());
            sort(halves.data(), &ascending16, count, 2);
            EXPECT_EQ(expectedHalves, halves) << name << " " << count;

            std::vector<Record> records(count);
            for (auto& r : records) {
                r.key = static_cast<std::uint32_t>(random());
                // The payload repeats the key's low byte, for example 0x78 for key 0x12345678, so
                // a payload parted from its key shows up below.
                std::memset(r.payload, static_cast<int>(r.key & 0xFF), sizeof r.payload);
            }
            sort(records.data(), &ascendingRecords, count, sizeof(Record));
            for (std::uint32_t i = 0; i < count; ++i) {
                if (i) {
                    EXPECT_LE(records[i - 1].key, records[i].key);
                }
                EXPECT_EQ(records[i].key & 0xFF, records[i].payload[8]);  // whole elements moved
            }
        }
        // Two u16 in descending order come out ascending; bytes, one element and null arguments stay.
        std::uint16_t two[2] = {9, 3};
        sort(two, &ascending16, 2, 2);
        EXPECT_EQ(3, two[0]);
        EXPECT_EQ(9, two[1]);
        // One-byte elements are not sorted: 3 stays in front although the array is descending.
        std::uint8_t bytes[3] = {3, 2, 1};
        sort(bytes, &ascending16, 3, 1);
        EXPECT_EQ(3, bytes[0]);
        std::uint32_t one = 5;
        sort(&one, &ascending32, 1, 4);
        // The count claims four elements where there is none, or one in the next call, so the sort
        // has to return before it touches them.
        sort(nullptr, &ascending32, 4, 4);
        sort(&one, nullptr, 4, 4);
        EXPECT_EQ(5u, one);
    }
}

TEST_F(Utilities, Crc32IsZlibsAndTheStepwiseFormAgrees) {
    auto crc = fw.fn<decltype(crc_32)>("crc_32");
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits. An empty or null
    // input gives 0.
    EXPECT_EQ(0xCBF43926u, crc("123456789", 9));
    EXPECT_EQ(0u, crc("x", 0));
    EXPECT_EQ(0u, crc(nullptr, 4));
    std::mt19937 random(5);
    auto init = fw.fn<decltype(HASH_Crc32bInit)>("HASH_Crc32bInit");
    auto addArray = fw.fn<decltype(HASH_Crc32bAddArray)>("HASH_Crc32bAddArray");
    auto addChar = fw.fn<decltype(HASH_Crc32bAddChar)>("HASH_Crc32bAddChar");
    auto end = fw.fn<decltype(HASH_Crc32bEnd)>("HASH_Crc32bEnd");
    auto oneGo = fw.fn<decltype(HASH_Crc32bCalculateAllInOneGo)>("HASH_Crc32bCalculateAllInOneGo");
    auto step = fw.fn<decltype(update_crc_32)>("update_crc_32");
    // The lengths include 1, odd values and 65537, which no longer fits in 16 bits.
    for (std::uint32_t length : {1u, 3u, 17u, 255u, 1001u, 65537u}) {
        std::vector<std::uint8_t> data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(random());
        const auto expected = static_cast<std::uint32_t>(::crc32(0, data.data(), length));
        EXPECT_EQ(expected, crc(data.data(), length)) << length;
        EXPECT_EQ(expected, oneGo(data.data(), length)) << length;
        std::uint32_t running = 0;
        init(&running);
        // The first half goes in as a block and the rest byte by byte, which shows that the two
        // ways can be mixed. For length 1 the block is empty.
        addArray(&running, data.data(), length / 2);
        std::uint32_t viaSteps = running;
        for (std::uint32_t i = length / 2; i < length; ++i) {
            // viaSteps still holds the state from before this byte, because addChar changes
            // running. Both functions therefore start from the same state, whichever argument is
            // evaluated first.
            EXPECT_EQ(step(viaSteps, data[i]), addChar(&running, data[i]));
            viaSteps = running;
        }
        // The running state is compared with zlib's result only after this closing step.
        end(&running);
        EXPECT_EQ(expected, running) << length;
    }
}

TEST_F(Utilities, ASha1ContextCopyIsWhole) {
    Sha1Context source{}, copy{};
    auto* raw = reinterpret_cast<std::uint8_t*>(&source);
    // Bytes go 1, 8, 15 and so on, so neighbours differ and a piece left out or shifted in the
    // copy is noticed.
    for (std::size_t i = 0; i < sizeof source; ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + 1);
    fw.fn<decltype(HASH_Sha1CopyContext)>("HASH_Sha1CopyContext")(&source, &copy);
    EXPECT_EQ(0, std::memcmp(&source, &copy, sizeof copy));
    std::uint8_t a = 1, b = 2;
    // Size 0 must leave both bytes alone; size 1 exchanges them.
    fw.fn<decltype(swapElementBySize)>("swapElementBySize")(&a, &b, 0);
    EXPECT_EQ(1, a);
    fw.fn<decltype(swapElementBySize)>("swapElementBySize")(&a, &b, 1);
    EXPECT_EQ(2, a);
}

}  // namespace
