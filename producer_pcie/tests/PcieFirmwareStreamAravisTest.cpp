// The data stream on the camera's own firmware library: the sensor's frames through the producer as the
// consumer harness takes them, their buffer information against the information chunk that the library
// builds and the trailer that the simulated camera wrote, and a resize between two acquisitions.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "PcieFirmwareFrames.h"

namespace {

constexpr uint64_t kMono8 = 0x01080001;
constexpr uint64_t kInfoChunkId = 0x44455569, kImageChunkId = 0x11223344;
constexpr size_t kInfoChunkBytes = 104;
// Fields of the information chunk.
constexpr size_t kChunkOffsetX = 0, kChunkOffsetY = 4, kChunkWidth = 8, kChunkHeight = 12,
                 kChunkPixelFormat = 16, kChunkTimestamp = 20, kChunkLineStatusAll = 28;

class PcieFirmwareStream : public PcieFirmwareFrames {
protected:
    template <class T>
    T bufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd) {
        return bufferInfoOf<T>(harness_->stream(), buffer, cmd);
    }
    template <class T>
    T streamInfo(STREAM_INFO_CMD cmd) {
        return streamInfoOf<T>(harness_->stream(), cmd);
    }
    // Every buffer the stream holds for delivery, each once; empty when none is waiting.
    std::vector<BUFFER_HANDLE> drain() {
        std::vector<BUFFER_HANDLE> taken;
        for (;;) {
            try {
                taken.push_back(harness_->next(0).buffer);
            } catch (const gentl::Failure& failure) {
                EXPECT_EQ(GC_ERR_TIMEOUT, failure.code()) << failure.what();
                return taken;
            }
        }
    }
    // Every pixel of a full frame against the sensor's ramp, (x + y + f) mod 256 at (x, y) of frame f.
    static size_t offRamp(const gentl::Frame& frame) {
        size_t wrong = 0;
        for (size_t y = 0; y < frame.height; ++y)
            for (size_t x = 0; x < frame.width; ++x)
                wrong += frame.data[y * frame.width + x] != static_cast<uint8_t>(x + y + frame.frameId);
        return wrong;
    }
};

TEST_F(PcieFirmwareStream, TheBufferInformationIsTheInformationChunksAndTheSensorsTrailers) {
    constexpr uint64_t kWidth = 128, kHeight = 64, kOffsetX = 16, kOffsetY = 8;
    set("Width", kWidth);
    set("Height", kHeight);
    set("OffsetX", kOffsetX);
    set("OffsetY", kOffsetY);
    choose("PixelFormat", "Mono8");
    flag("ChunkModeActive", true);
    struct Seen {
        uint64_t frameId, timestamp, width, height, offsetX, offsetY, pixelFormat;
        std::vector<SINGLE_CHUNK_DATA> chunks;
        std::vector<uint8_t> info;
    };
    std::vector<Seen> seen;
    startFrames();
    for (int i = 0; i < 3; ++i) {
        const gentl::Frame frame = nextFrame();
        ASSERT_NE(nullptr, frame.buffer);
        ASSERT_FALSE(frame.incomplete);
        Seen s{frame.frameId,
               frame.timestamp,
               frame.width,
               frame.height,
               bufferInfo<size_t>(frame.buffer, BUFFER_INFO_XOFFSET),
               bufferInfo<size_t>(frame.buffer, BUFFER_INFO_YOFFSET),
               frame.pixelFormat,
               {},
               {}};
        EXPECT_NO_THROW(s.chunks = harness_->chunks(frame));
        for (const SINGLE_CHUNK_DATA& c : s.chunks)
            if (c.ChunkID == kInfoChunkId && c.ChunkLength == kInfoChunkBytes)
                s.info.assign(frame.data + c.ChunkOffset, frame.data + c.ChunkOffset + c.ChunkLength);
        requeue(frame);
        seen.push_back(std::move(s));
    }
    stopFrames();

    const std::vector<kz::sim::FrameRecord> written = camera().dma().dump().lastFrames;
    const uint64_t image = kWidth * kHeight;
    for (const Seen& s : seen) {
        SCOPED_TRACE("frame " + std::to_string(s.frameId));
        // The information chunk behind the image (its 8-byte chunk area header first), then the image.
        ASSERT_EQ(2u, s.chunks.size());
        EXPECT_EQ(kInfoChunkId, s.chunks[0].ChunkID);
        EXPECT_EQ(static_cast<ptrdiff_t>(image + 8), s.chunks[0].ChunkOffset);
        EXPECT_EQ(kInfoChunkBytes, s.chunks[0].ChunkLength);
        EXPECT_EQ(kImageChunkId, s.chunks[1].ChunkID);
        EXPECT_EQ(0, s.chunks[1].ChunkOffset);
        EXPECT_EQ(image, s.chunks[1].ChunkLength);
        ASSERT_EQ(kInfoChunkBytes, s.info.size());

        const auto frame = std::find_if(written.begin(), written.end(), [&](const kz::sim::FrameRecord& f) {
            return f.frameId == s.frameId;
        });
        ASSERT_NE(written.end(), frame) << "the camera wrote no such frame";
        const kz::sim::StreamTrailerFields& trailer = frame->trailer;
        const auto u32At = [&](size_t at) {
            uint32_t value = 0;
            std::memcpy(&value, s.info.data() + at, sizeof value);
            return value;
        };
        uint64_t chunkTimestamp = 0;
        std::memcpy(&chunkTimestamp, s.info.data() + kChunkTimestamp, sizeof chunkTimestamp);
        struct Row {
            const char* what;
            uint64_t bufferInfo, infoChunk, written, expected;
        };
        const Row rows[] = {
            {"width", s.width, u32At(kChunkWidth), trailer.width, kWidth},
            {"height", s.height, u32At(kChunkHeight), trailer.imageByteCount / trailer.width, kHeight},
            {"x offset", s.offsetX, u32At(kChunkOffsetX), trailer.offsetX, kOffsetX},
            {"y offset", s.offsetY, u32At(kChunkOffsetY), trailer.offsetY, kOffsetY},
            {"pixel format", s.pixelFormat, u32At(kChunkPixelFormat), trailer.pixelFormat, kMono8},
            {"time stamp", s.timestamp, chunkTimestamp, trailer.timestamp, trailer.timestamp},
        };
        for (const Row& row : rows) {
            EXPECT_EQ(row.bufferInfo, row.infoChunk) << row.what;
            EXPECT_EQ(row.infoChunk, row.written) << row.what;
            EXPECT_EQ(row.expected, row.written) << row.what;
        }
        EXPECT_EQ(trailer.frameId, s.frameId);
        EXPECT_EQ(trailer.lineStatus & 0xFFFF & ~0x1000u, u32At(kChunkLineStatusAll));
    }
    // Consecutive frames, stamped on one clock.
    for (size_t i = 1; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i - 1].frameId + 1, seen[i].frameId);
        EXPECT_LT(seen[i - 1].timestamp, seen[i].timestamp);
    }
}

// Stop, a larger Width and Height, then a restart: the old buffers are too small and come back at once
// without reaching the driver; buffers of the new PayloadSize take the larger frames.
TEST_F(PcieFirmwareStream, AfterAResizeOldBuffersComeBackTooSmallAndNewOnesTakeTheLargerFrames) {
    constexpr size_t kBuffers = 3;
    choose("PixelFormat", "Mono8");
    set("Width", 128);
    set("Height", 64);
    startFrames(kBuffers);
    EXPECT_EQ(1u, takeFrames(1).size());
    stopFrames();

    const int64_t smaller = get("PayloadSize");
    set("Width", 256);
    set("Height", 256);
    const int64_t payload = get("PayloadSize");
    EXPECT_EQ(256 * 256 + 4096, payload);
    ASSERT_GT(payload, smaller);
    startFrames();
    for (size_t i = 0; i < kBuffers; ++i) {
        const gentl::Frame frame = nextFrame();
        ASSERT_NE(nullptr, frame.buffer);
        EXPECT_TRUE(frame.incomplete);
        EXPECT_EQ(1, bufferInfo<bool8_t>(frame.buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER));
    }
    stopFrames();

    ASSERT_NO_THROW(harness_->reannounce(kBuffers, static_cast<size_t>(payload)));
    startFrames();
    for (int i = 0; i < 3; ++i) {
        const gentl::Frame frame = nextFrame();
        ASSERT_NE(nullptr, frame.buffer);
        ASSERT_FALSE(frame.incomplete);
        EXPECT_EQ(256u, frame.width);
        EXPECT_EQ(256u, frame.height);
        EXPECT_EQ(256u * 256u, frame.sizeFilled);
        EXPECT_EQ(0u, offRamp(frame)) << "frame " << frame.frameId;
        // Chunk mode is off: the buffer holds no chunk data, which is no data, not an error of the call.
        size_t count = 0;
        EXPECT_EQ(GC_ERR_NO_DATA, DSGetBufferChunkData(harness_->stream(), frame.buffer, nullptr, &count));
        requeue(frame);
    }
    stopFrames();
}

// Start and an immediate stop, round after round, the camera's acquisition commands between them: every
// buffer comes back each round, none twice.
TEST_F(PcieFirmwareStream, StartAndImmediateStopLosesAndDoublesNoBuffer) {
    constexpr size_t kBuffers = 6;
    constexpr int kRounds = 200;
    ASSERT_NO_THROW(harness_->prepare(kBuffers, static_cast<size_t>(get("PayloadSize"))));
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_THROW(harness_->start());
        execute("AcquisitionStart");
        execute("AcquisitionStop");
        ASSERT_NO_THROW(harness_->stop());
        const std::vector<BUFFER_HANDLE> taken = drain();
        ASSERT_EQ(kBuffers, taken.size());
        ASSERT_EQ(kBuffers, std::set<BUFFER_HANDLE>(taken.begin(), taken.end()).size());
        ASSERT_NO_THROW(harness_->requeueAll());
    }
}

// Sixteen buffers, each delivered one queued again at once (incomplete ones too), while the camera drops
// frames and spoils trailers: the good frames come once each, the spoiled ones as incomplete buffers, the
// dropped ones count as lost, and no buffer is starved.
class PcieFastFirmwareStream : public PcieFirmwareStream {
protected:
    void SetUp() override { setUpCamera(0xA3, 2'000'000); }
};

TEST_F(PcieFastFirmwareStream, AllBuffersRequeuedOverFramesWithDropsAndSpoiledTrailers) {
    constexpr size_t kBuffers = 16, kFrames = 300;
    camera().dma().dropEvery(9);
    camera().dma().corruptTrailers({20, 21, 100});
    startFrames(kBuffers);
    std::multiset<uint64_t> frameIds;
    std::set<BUFFER_HANDLE> used;
    size_t spoiled = 0;
    for (size_t i = 0; i < kFrames; ++i) {
        const gentl::Frame frame = nextFrame();
        ASSERT_NE(nullptr, frame.buffer) << i;
        used.insert(frame.buffer);
        if (frame.incomplete)
            ++spoiled;
        else
            frameIds.insert(frame.frameId);
        requeue(frame);
    }
    stopFrames();
    EXPECT_EQ(std::set<uint64_t>(frameIds.begin(), frameIds.end()).size(), frameIds.size())
        << "a frame twice";
    EXPECT_EQ(3u, spoiled);
    EXPECT_EQ(kBuffers, used.size());
    EXPECT_GE(streamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), kFrames);
    EXPECT_GT(streamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), kFrames / 10);
}

}  // namespace
