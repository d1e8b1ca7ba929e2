/*
 * Feeds hand-built stream trailers to the firmware's ConstructInfoChunk and checks both of its
 * outputs, the 112-byte chunk and the BufferInfoRecord. The trailer is big-endian and the chunk
 * little-endian, so the helpers write one order and read the other. One test follows the trailer's
 * words to their places, the other walks the limits at which a trailer is refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

#include "firmware/core/InfoChunk.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareRig;

// A trailer as the FPGA writes it: every value big-endian at its offset.
struct Trailer {
    // Zeroed, so a word that a test does not set reads as 0.
    StreamTrailer t{};
    Trailer& be32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            t.bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        return *this;
    }
    // High word first: 0x00000001FFFFFFF0 at 0 puts 1 into the word at 0 and 0xFFFFFFF0 into the
    // word at 4.
    Trailer& be64(std::size_t at, std::uint64_t v) {
        be32(at, static_cast<std::uint32_t>(v >> 32));
        return be32(at + 4, static_cast<std::uint32_t>(v));
    }
};

// Copies instead of casting, since a byte array need not be aligned for 32-bit access. The value
// comes out in the host's byte order, which must be little-endian here.
std::uint32_t le32(const std::uint8_t* chunk, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, chunk + at, 4);
    return v;
}

class InfoChunk : public ::testing::Test {
protected:
    // No camera is needed: the function under test gets all its data through its arguments.
    FirmwareRig rig{{.cameras = 0}};
    decltype(ConstructInfoChunk)* construct =
        rig.copy().fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
};

TEST_F(InfoChunk, EveryFieldComesFromItsTrailerWord) {
    Trailer tr;
    // The exposure time in the chunk at offset 72 is end minus start over the full 64 bits:
    // 0x200000010 - 0x1FFFFFFF0 = 0x20.
    tr.be64(0x00, 0x00000001FFFFFFF0ull)  // the exposure's start and end straddle a 32-bit wrap
        .be64(0x08, 0x0000000200000010ull)
        .be64(0x10, 0x0102030405060708ull)
        .be32(0x40, 0x0003FFFF)
        .be32(0x44, 0x44)
        .be32(0x48, 0x48)
        .be32(0x4C, 0x4C)
        .be32(0x50, 0x50)
        .be32(0x54, 0x54)
        .be32(0x58, 0x58)
        .be32(0x70, 3)
        .be32(0x74, 16)
        .be32(0x78, 8)
        .be32(0x7C, 640)
        .be32(0x84, 0x84)
        .be32(0x88, 0x88)
        .be32(0x8C, 0x8C)
        .be32(0x90, 0x90)
        .be32(0x94, 0x94)
        .be32(0x98, 0xC0FFEE)
        .be32(0xA0, 0x8000)
        .be32(0xA4, 0x010C0047)  // 12 bits per pixel
        .be32(0xA8, 640 * 480 * 12 / 8);
    std::uint8_t chunk[112];
    // With this filler, the zeros expected at offsets 48 and 60 prove that those words were
    // written.
    std::memset(chunk, 0xAB, sizeof chunk);
    BufferInfoRecord info{};
    ASSERT_EQ(112, construct(chunk, &tr.t, &info));

    // The height is not in the trailer but derived: 460800 payload bytes * 8 / (640 pixels * 12
    // bits) = 480. The last two words are the tag and the length of the 104 bytes before it.
    const std::pair<std::size_t, std::uint32_t> words[] = {
        {0, 16},    {4, 8},       {8, 640},   {12, 480},       {16, 0x010C0047},  {20, 0xFFFFFFF0},
        {24, 1},    {28, 0xEFFF},  // low half, bit 12 cleared
        {32, 0x4C}, {36, 0x50},   {40, 0x54}, {44, 0x58},      {48, 0},           {60, 0},
        {64, 0x44}, {68, 0x48},   {72, 0x20}, {76, 3},         {80, 0x84},        {84, 0x88},
        {88, 0x8C}, {92, 0x90},   {96, 0x94}, {100, 0xC0FFEE}, {104, 0x44455569}, {108, 104}};
    for (const auto& [at, expected] : words)
        EXPECT_EQ(expected, le32(chunk, at)) << "offset " << at;
    EXPECT_EQ(0, std::memcmp(chunk + 104, "iUED", 4));

    EXPECT_EQ(640u, info.width);
    EXPECT_EQ(480u, info.height);
    EXPECT_EQ(16u, info.offsetX);
    EXPECT_EQ(8u, info.offsetY);
    EXPECT_EQ(0x010C0047u, info.pixelFormat);
    // The record's payload size counts 4096 bytes on top of the image data.
    EXPECT_EQ(460800u + 4096u, info.payloadSize);
    EXPECT_EQ(0x0102030405060708ull, info.frameId);
    EXPECT_EQ(0x00000001FFFFFFF0ull, info.timestamp);
    EXPECT_EQ(0x8000ull, info.flags);
}

TEST_F(InfoChunk, NonsenseTrailersGiveNothing) {
    struct Case {
        std::uint32_t width;
        std::uint32_t pixelFormat;
        std::int32_t result;
    };
    // Width is accepted from 1 to 32768. The bits per pixel, taken from bits 16-23 of the pixel
    // format, must not be 0, and 0x10080001 is refused for its top byte while 0x0FFFFFFF still
    // passes.
    const Case cases[] = {{40000, 0x01080001, 0}, {0, 0x01080001, 0},     {640, 0x01000001, 0},  // 0 bits
                          {640, 0x10080001, 0},   {32769, 0x01080001, 0}, {32768, 0x01080001, 112},
                          {1, 0x0FFFFFFF, 112}};
    for (const Case& c : cases) {
        Trailer tr;
        tr.be32(0x7C, c.width).be32(0xA4, c.pixelFormat).be32(0xA8, 32768);
        std::uint8_t chunk[112];
        std::memset(chunk, 0xAB, sizeof chunk);
        BufferInfoRecord info;
        // A pattern other than the chunk's tells an untouched record from a zeroed one.
        std::memset(&info, 0xCD, sizeof info);
        EXPECT_EQ(c.result, construct(chunk, &tr.t, &info)) << c.width << " " << std::hex << c.pixelFormat;
        if (c.result == 0) {
            EXPECT_EQ(0u, le32(chunk, 104));     // zeroed
            EXPECT_EQ(0xCDCDCDCDu, info.width);  // untouched
        }
    }
}

}  // namespace
