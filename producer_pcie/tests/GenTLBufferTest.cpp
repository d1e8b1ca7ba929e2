// The GenTL buffer on its own: its information answers, its port windows and the chunk parser over
// payloads built by hand from the chunk layout (each chunk's data followed by its tag {ID, length}).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "producer_pcie/GenTLBuffer.h"
#include "producer_pcie/ProducerExceptions.h"

namespace {

using kz::GenTLBufferPCIE;

// Writes the ID at the given offset and the length four bytes later; the offset is where the
// chunk's data ends. Eight bytes must be left there, as nothing checks it. Copying with memcpy
// works at offsets that are not aligned.
void putTag(std::vector<uint8_t>& bytes, size_t at, uint32_t id, uint32_t length) {
    std::memcpy(bytes.data() + at, &id, 4);
    std::memcpy(bytes.data() + at + 4, &length, 4);
}

// T must have the size of the answer asked for. An exception from GetInfo is not caught here and
// so fails the test.
template <class T>
T value(GenTLBufferPCIE& buffer, int32_t cmd) {
    T out{};
    size_t size = sizeof out;
    buffer.GetInfo(cmd, &out, &size);
    return out;
}

// An empty result means the information was given, so comparing with an expected text also fails
// when nothing was refused.
std::string refusal(GenTLBufferPCIE& buffer, int32_t cmd) {
    uint64_t out = 0;
    size_t size = sizeof out;
    try {
        buffer.GetInfo(cmd, &out, &size);
    } catch (const kz::Ekz& e) {
        return e.getErrorString();
    }
    return "";
}

struct ChunkCase {
    const char* name;
    std::vector<uint8_t> memory;
    // Kept apart from the memory size so that a case can claim more payload than the buffer holds.
    uint64_t payloadSize;
    // In the order the parser reports them: it walks from the end of the payload to its start, so
    // the last chunk comes first.
    std::vector<SINGLE_CHUNK_DATA> expected;
    const char* failure;  // null: parses
};

std::vector<ChunkCase> chunkCases() {
    std::vector<ChunkCase> cases;
    {
        ChunkCase c{"one chunk of 8 bytes", std::vector<uint8_t>(16), 16, {{0x1000, 0, 8}}, nullptr};
        putTag(c.memory, 8, 0x1000, 8);
        cases.push_back(c);
    }
    {
        // A (4 bytes, ID 1), then B (12 bytes, ID 2): 4 + 8 + 12 + 8 = 32.
        ChunkCase c{
            "two chunks, the last first", std::vector<uint8_t>(32), 32, {{2, 12, 12}, {1, 0, 4}}, nullptr};
        // The walk starts at 32 - 8 = 24, where length 12 puts B's data at 12. The next tag is at
        // 12 - 8 = 4, where length 4 puts A's data at 0 and ends the walk.
        putTag(c.memory, 4, 1, 4);
        putTag(c.memory, 24, 2, 12);
        cases.push_back(c);
    }
    {
        ChunkCase c{
            "a single tag of length 0",
            std::vector<uint8_t>(8),
            8,
            {},
            "Parsing of the chunks in the buffer failed(would need to jump before the start of the payload "
            "buffer for chunk 0)"};
        // The tag fills the payload and has no data before it. Length 0 is not refused as such:
        // the three-chunk test below accepts it in a tag with other chunks before it.
        putTag(c.memory, 0, 7, 0);
        cases.push_back(c);
    }
    {
        // The last tag is sound; the one below it claims more than lies before it.
        ChunkCase c{
            "a length reaching below the base",
            std::vector<uint8_t>(32),
            32,
            {},
            "Parsing of the chunks in the buffer failed(would need to jump before the start of the payload "
            "buffer for the next chunk 1)"};
        // The tag at 24 leads to data at 12 and so to this tag at 4, which claims 100 bytes where
        // 4 lie before it. The error therefore names chunk 1.
        putTag(c.memory, 4, 1, 100);
        putTag(c.memory, 24, 2, 12);
        cases.push_back(c);
    }
    {
        ChunkCase c{
            "a length beyond 32 bits of room",
            std::vector<uint8_t>(16),
            16,
            {},
            "Parsing of the chunks in the buffer failed(would need to jump before the start of the payload "
            "buffer for the next chunk 0)"};
        // In 32-bit arithmetic this length plus the 8 bytes of the tag would wrap to 7 and seem to
        // fit into 16, so the parser has to refuse it without such a wrap.
        putTag(c.memory, 8, 1, 0xFFFFFFFFu);
        cases.push_back(c);
    }
    // Four bytes cannot hold a tag of eight, so there is no place to start the walk.
    cases.push_back(
        {"a buffer below one tag",
         std::vector<uint8_t>(4),
         4,
         {},
         "Parsing of the chunks in the buffer failed(buffer to small to hold even a single chunk tag(4 "
         "bytes))"});
    // The last tag would lie at 24 - 8 = 16, just past the memory, so the sizes have to be
    // compared before a tag is read.
    cases.push_back(
        {"a payload larger than the buffer",
         std::vector<uint8_t>(16),
         24,
         {},
         "Parsing of the chunks in the buffer failed(buffer to small(16 bytes) to hold the reported chunk "
         "payload size(24 bytes)"});
    return cases;
}

TEST(GenTLBufferChunks, ParsesByTheLayoutAndRefusesWhatLeavesThePayload) {
    // The loop keeps the returned vector alive until it ends, so the memory the buffer points into
    // stays valid.
    for (ChunkCase& c : chunkCases()) {
        GenTLBufferPCIE buffer(c.memory.data(), c.memory.size(), nullptr, 1000000000, nullptr, 1);
        buffer.setChunkPayloadSize(c.payloadSize);
        SINGLE_CHUNK_DATA chunks[4] = {};
        size_t count = 4;
        if (c.failure == nullptr) {
            ASSERT_NO_THROW(buffer.GetChunkData(chunks, &count)) << c.name;
            ASSERT_EQ(count, c.expected.size()) << c.name;
            for (size_t i = 0; i < count; ++i) {
                EXPECT_EQ(chunks[i].ChunkID, c.expected[i].ChunkID) << c.name;
                EXPECT_EQ(chunks[i].ChunkOffset, c.expected[i].ChunkOffset) << c.name;
                EXPECT_EQ(chunks[i].ChunkLength, c.expected[i].ChunkLength) << c.name;
            }
        } else {
            try {
                buffer.GetChunkData(chunks, &count);
                ADD_FAILURE() << c.name << " parsed";
            } catch (const kz::ETLParsingChunkData& e) {
                // Only the parser's own exception type is caught; another type escapes and fails
                // the test.
                EXPECT_EQ(e.getErrorString(), c.failure) << c.name;
            }
        }
    }
}

TEST(GenTLBufferChunks, ATooSmallArrayReportsTheNumberAndTheListIsKept) {
    // Three chunks of 4, 4 and 0 bytes: tags at 4, 16 and 24.
    std::vector<uint8_t> memory(32);
    // Data at 0 and its tag at 4, data at 12 and its tag at 16, then a tag at 24 without data: 4 +
    // 8 + 4 + 8 + 0 + 8 = 32.
    putTag(memory, 4, 1, 4);
    putTag(memory, 16, 2, 4);
    putTag(memory, 24, 3, 0);
    GenTLBufferPCIE buffer(memory.data(), memory.size(), nullptr, 0, nullptr, 1);
    buffer.setChunkPayloadSize(32);
    SINGLE_CHUNK_DATA chunks[5] = {};
    // The count goes in as the room in the array and comes out as the number of chunks, also when
    // the call throws.
    size_t count = 2;
    try {
        buffer.GetChunkData(chunks, &count);
        ADD_FAILURE() << "copied into 2";
    } catch (const kz::ETLBufferTooSmall& e) {
        EXPECT_EQ(e.getErrorString(),
                  "Not enough memory(3 chunk entries in this buffer, but only 2 chunk structures to copy "
                  "data into)");
    }
    EXPECT_EQ(count, 3u);
    putTag(memory, 24, 9, 0);  // a second parse would see this
    count = 5;
    buffer.GetChunkData(chunks, &count);
    EXPECT_EQ(count, 3u);
    // The old ID shows that the first parse was kept, although its result did not fit the array.
    EXPECT_EQ(chunks[0].ChunkID, 3u);
    // With a null array the call just reports the number, and a count of 0 is not taken as too
    // small.
    count = 0;
    buffer.GetChunkData(nullptr, &count);
    EXPECT_EQ(count, 3u);
}

TEST(GenTLBufferChunks, ABufferWithoutChunkDataHasNoData) {
    std::vector<uint8_t> memory(64);
    GenTLBufferPCIE buffer(memory.data(), memory.size(), nullptr, 0, nullptr, 1);
    // setChunkPayloadSize() has not been called, so there is nothing to parse.
    size_t count = 1;
    EXPECT_THROW(buffer.GetChunkData(nullptr, &count), kz::ETLNoData);
}

TEST(GenTLBufferInfo, AFreshBufferAnswersItsMemoryButNoAcquisitionFacts) {
    std::vector<uint8_t> memory(4096);
    // Its address serves as a recognisable user pointer that must come back unchanged.
    int user = 0;
    GenTLBufferPCIE buffer(memory.data(), memory.size(), &user, 1000000000, nullptr, 1);
    EXPECT_EQ(value<void*>(buffer, BUFFER_INFO_BASE), memory.data());
    EXPECT_EQ(value<size_t>(buffer, BUFFER_INFO_SIZE), 4096u);
    EXPECT_EQ(value<void*>(buffer, BUFFER_INFO_USER_PTR), &user);
    EXPECT_EQ(value<bool8_t>(buffer, BUFFER_INFO_IS_QUEUED), 0);
    EXPECT_EQ(value<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), 0u);
    char type[8] = {};
    size_t size = sizeof type;
    buffer.GetInfo(BUFFER_INFO_TLTYPE, type, &size);
    EXPECT_STREQ(type, "PCI");
    // The refusal concerns facts that need an acquisition; the tests below call ResetForReuse()
    // first and then get a timestamp and a width.
    EXPECT_EQ(refusal(buffer, BUFFER_INFO_TIMESTAMP),
              "Information 'BUFFER_INFO_TIMESTAMP' is currently not available for this buffer");
    EXPECT_EQ(refusal(buffer, BUFFER_INFO_WIDTH),
              "Information 'BUFFER_INFO_WIDTH' is currently not available for this buffer");
    EXPECT_THROW(buffer.GetNumParts(), kz::ETLNoData);
}

TEST(GenTLBufferInfo, ImageFactsNeedTheImagePresentBit) {
    std::vector<uint8_t> memory(4096);
    GenTLBufferPCIE buffer(memory.data(), memory.size(), nullptr, 1000000000, nullptr, 1);
    buffer.ResetForReuse();
    buffer.SetImageGeometry(0, 0, 64, 32);
    EXPECT_EQ(value<size_t>(buffer, BUFFER_INFO_WIDTH), 64u);
    EXPECT_EQ(value<size_t>(buffer, BUFFER_INFO_IMAGEOFFSET), 0u);
    // Leaves newData without the image bit, so the geometry set above is no longer given out. The
    // refusal now names the payload type, unlike that of a fresh buffer.
    buffer.setStateBits(kz::bufstate::newData);
    EXPECT_EQ(refusal(buffer, BUFFER_INFO_WIDTH),
              "'BUFFER_INFO_WIDTH' is not available for this buffer(payload type: PAYLOAD_TYPE_IMAGE)");
    EXPECT_EQ(refusal(buffer, BUFFER_INFO_IMAGEOFFSET),
              "BUFFER_INFO_IMAGEOFFSET not available for this buffer(payload type: PAYLOAD_TYPE_IMAGE)");
}

TEST(GenTLBufferInfo, TheTimestampInNanosecondsByFrequency) {
    struct Row {
        uint64_t frequency;
        uint64_t nanoseconds;
    };
    std::vector<uint8_t> memory(4096);
    // Nanoseconds are ticks times 1,000,000,000 divided by the frequency: at 125 MHz a tick lasts
    // 8 ns, so 1,000,000 ticks give 8,000,000 ns.
    for (const Row& row : {Row{1000000000, 1000000}, Row{125000000, 8000000}}) {
        GenTLBufferPCIE buffer(memory.data(), memory.size(), nullptr, row.frequency, nullptr, 1);
        buffer.ResetForReuse();
        buffer.setTimestamp(1000000);
        EXPECT_EQ(value<uint64_t>(buffer, BUFFER_INFO_TIMESTAMP_NS), row.nanoseconds) << row.frequency;
    }
    // With a frequency of 0 there is nothing to divide by, so the value is refused.
    GenTLBufferPCIE unknown(memory.data(), memory.size(), nullptr, 0, nullptr, 1);
    unknown.ResetForReuse();
    EXPECT_EQ(refusal(unknown, BUFFER_INFO_TIMESTAMP_NS),
              "Information 'BUFFER_INFO_TIMESTAMP_NS' is currently not available for this buffer");
}

TEST(GenTLBufferInfo, TheFullRecordIsCutToTheCallersSize) {
    std::vector<uint8_t> memory(4096);
    GenTLBufferPCIE buffer(memory.data(), memory.size(), nullptr, 0, nullptr, 1);
    buffer.ResetForReuse();
    buffer.SetSizeFilled(0x123);
    // Smaller than the full record: the call fills what fits and still reports the full size, so a
    // caller can see that the record was cut.
    uint8_t record[16];
    std::memset(record, 0xEE, sizeof record);
    size_t size = sizeof record;
    buffer.GetInfo(1000, record, &size);
    EXPECT_EQ(size, kz::bufferInfoFullSize);
    uint64_t filled = 0;
    // The filled size sits in the eight bytes from offset 8 of the record.
    std::memcpy(&filled, record + 8, 8);
    EXPECT_EQ(filled, 0x123u);
    size = 0;
    buffer.GetInfo(1000, record, &size);
    EXPECT_EQ(size, kz::bufferInfoFullSize);
}

TEST(GenTLBufferMemory, OwnMemoryIsAlignedAndABadAlignmentLeavesNothing) {
    // A null base makes the buffer allocate its own memory, here on a 4096-byte boundary.
    // Alignments that are not a power of two, such as 3000 or 0, are refused.
    GenTLBufferPCIE own(nullptr, 10000, nullptr, 0, nullptr, 4096);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(own.base()) % 4096, 0u);
    EXPECT_TRUE(own.ownsMemory());
    EXPECT_THROW(GenTLBufferPCIE(nullptr, 100, nullptr, 0, nullptr, 3000), std::invalid_argument);
    EXPECT_THROW(GenTLBufferPCIE(nullptr, 100, nullptr, 0, nullptr, 0), std::invalid_argument);
}

TEST(GenTLBufferMemory, ThePortReachesTheMemoryWithinItsBounds) {
    std::vector<uint8_t> memory(64, 0);
    GenTLBufferPCIE buffer(memory.data(), memory.size(), nullptr, 0, nullptr, 1);
    uint8_t out[16] = {};
    size_t size = sizeof out;
    try {
        // Starts at offset 56 of 64, so 8 of the 16 bytes wanted exist. The read is refused, not
        // shortened, and the size comes back as the 8 that were possible; 0x38 in the message is
        // the 56.
        buffer.Read(kz::bufferDataBaseAddress + 64 - 8, out, &size);
        ADD_FAILURE() << "read past the memory";
    } catch (const kz::ETLInvalidAddress& e) {
        EXPECT_EQ(e.getErrorString(),
                  "Too much data requested (wanted: 16, possible at address 0x80000038: 8)");
    }
    EXPECT_EQ(size, 8u);
    const uint32_t word = 0xA1B2C3D4;
    // Set anew because the refused read has changed it.
    size = sizeof word;
    kz::AfterWrite after;
    buffer.Write(kz::bufferDataBaseAddress, &word, &size, after);
    EXPECT_EQ(std::memcmp(memory.data(), &word, sizeof word), 0);
    size = 4;
    // The first address past the memory has no byte left to give, so this must throw as well.
    EXPECT_THROW(buffer.Read(kz::bufferDataBaseAddress + 64, out, &size), kz::ETLInvalidAddress);
}

}  // namespace
