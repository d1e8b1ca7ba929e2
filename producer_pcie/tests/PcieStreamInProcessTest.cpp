// Images from the simulated PCIe camera end to end: announced and queued buffers go into the driver's DMA
// ring, the camera fills them, the engine delivers them with their geometry, frame ids and chunk data, and
// stop and flush give every buffer back.

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "PcieRig.h"
#include "producer_pcie/DataStreamModulePCIE.h"

namespace {

constexpr uint64_t kAcquisitionCommand = 0x10201AC;
constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kImageBytes = kWidth * kHeight;
constexpr uint32_t kRawSize = kImageBytes + 4096;  // the image on the page grid and the trailer page
constexpr uint64_t kForever = ~uint64_t{0};

class PcieStream : public PcieRig {
protected:
    void SetUp() override {
        PcieRig::SetUp();
        plug({rigCamera(4, 0xA0)});
        openInterface();
        device_ = openDevice(0);
        ASSERT_NE(device_, nullptr);
        char id[256] = {};
        size_t size = sizeof id;
        ASSERT_EQ(DevGetDataStreamID(device_, 0, id, &size), GC_ERR_SUCCESS) << lastErrorText();
        ASSERT_EQ(DevOpenDataStream(device_, id, &stream_), GC_ERR_SUCCESS) << lastErrorText();
    }
    void TearDown() override {
        if (stream_ != nullptr)
            DSClose(stream_);
        if (device_ != nullptr)
            DevClose(device_);
        PcieRig::TearDown();
    }

    kz::sim::QuillDmaEngine& dma() { return cameras_.at(0)->dma(); }

    std::vector<BUFFER_HANDLE> announce(size_t count, size_t size = kRawSize) {
        std::vector<BUFFER_HANDLE> buffers(count);
        for (auto& buffer : buffers)
            EXPECT_EQ(DSAllocAndAnnounceBuffer(stream_, size, nullptr, &buffer), GC_ERR_SUCCESS)
                << lastErrorText();
        return buffers;
    }
    void queueAll(const std::vector<BUFFER_HANDLE>& buffers) {
        for (BUFFER_HANDLE buffer : buffers)
            ASSERT_EQ(DSQueueBuffer(stream_, buffer), GC_ERR_SUCCESS) << lastErrorText();
    }
    void acquisitionCommand(uint32_t value) {
        size_t size = sizeof value;
        ASSERT_EQ(GCWritePort(remotePort(device_), kAcquisitionCommand, &value, &size), GC_ERR_SUCCESS)
            << lastErrorText();
    }
    void start() {
        ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS) << lastErrorText();
        ASSERT_EQ(DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS)
            << lastErrorText();
        acquisitionCommand(1);
    }
    void stop() {
        acquisitionCommand(0);
        ASSERT_EQ(DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << lastErrorText();
    }
    // The next delivered buffer, null on a failure.
    BUFFER_HANDLE next(uint64_t timeout = 5000, GC_ERROR expected = GC_ERR_SUCCESS) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR result = EventGetData(event_, &data, &size, timeout);
        EXPECT_EQ(result, expected) << lastErrorText();
        return result == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
    }
    template <class T>
    T info(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd, GC_ERROR expected = GC_ERR_SUCCESS) {
        T value{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetBufferInfo(stream_, buffer, cmd, &type, &value, &size), expected)
            << cmd << ": " << lastErrorText();
        return value;
    }
    template <class T>
    T streamInfo(STREAM_INFO_CMD cmd) {
        T value{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream_, cmd, &type, &value, &size), GC_ERR_SUCCESS) << lastErrorText();
        return value;
    }

    // Each row's first 12 bytes: the frame id and the row number; the rest the page pattern.
    static void expectFramePattern(const uint8_t* image, uint64_t frameId) {
        for (uint32_t row = 0; row < kHeight; ++row) {
            uint64_t id = 0;
            uint32_t stampedRow = 0;
            std::memcpy(&id, image + row * kWidth, 8);
            std::memcpy(&stampedRow, image + row * kWidth + 8, 4);
            ASSERT_EQ(id, frameId) << "row " << row;
            ASSERT_EQ(stampedRow, row);
        }
        for (uint32_t at = 0; at < kImageBytes; at += 997) {
            if (at % kWidth < 12)
                continue;
            const uint8_t expected =
                at % 4096 == 0 ? static_cast<uint8_t>(at / 4096) : static_cast<uint8_t>((at % 4096) * 7 + 3);
            ASSERT_EQ(image[at], expected) << "offset " << at;
        }
    }

    DEV_HANDLE device_ = nullptr;
    DS_HANDLE stream_ = nullptr;
    EVENT_HANDLE event_ = nullptr;
};

TEST_F(PcieStream, DeliversConsecutiveFramesWithTheirGeometryAndPattern) {
    const auto buffers = announce(8);
    queueAll(buffers);
    start();
    uint64_t previous = 0;
    for (int i = 0; i < 40; ++i) {
        BUFFER_HANDLE buffer = next();
        ASSERT_NE(buffer, nullptr);
        const uint64_t frameId = info<uint64_t>(buffer, BUFFER_INFO_FRAMEID);
        if (previous != 0) {
            EXPECT_EQ(frameId, previous + 1);
        }
        previous = frameId;
        EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_WIDTH), kWidth);
        EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_HEIGHT), kHeight);
        EXPECT_EQ(info<uint64_t>(buffer, BUFFER_INFO_PIXELFORMAT), 0x01080001u);
        EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), kImageBytes);
        EXPECT_EQ(info<bool8_t>(buffer, BUFFER_INFO_IS_INCOMPLETE), 0);
        EXPECT_NE(info<uint64_t>(buffer, BUFFER_INFO_TIMESTAMP), 0u);
        expectFramePattern(static_cast<const uint8_t*>(info<void*>(buffer, BUFFER_INFO_BASE)), frameId);
        ASSERT_EQ(DSQueueBuffer(stream_, buffer), GC_ERR_SUCCESS) << lastErrorText();
    }
    stop();
    EXPECT_EQ(streamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 40u);
    EXPECT_EQ(streamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 0u);
}

TEST_F(PcieStream, StopGivesEveryBufferBackFlushedAndNoneStaysInTheDriver) {
    const auto buffers = announce(15);
    dma().setPacing(kz::sim::Pacing::Manual);
    queueAll(buffers);
    start();
    stop();
    auto& stream = static_cast<kz::DataStreamModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(stream_));
    EXPECT_EQ(stream.kernelPoolBuffersUsed(), 0u);
    EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 15u);
    std::set<BUFFER_HANDLE> seen;
    for (size_t i = 0; i < buffers.size(); ++i) {
        BUFFER_HANDLE buffer = next(0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(seen.insert(buffer).second);
        uint8_t full[kz::bufferInfoFullSize] = {};
        INFO_DATATYPE type = 0;
        size_t size = sizeof full;
        ASSERT_EQ(DSGetBufferInfo(stream_, buffer, 1000, &type, full, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(full[16], 1) << "FLUSHED";
    }
    next(0, GC_ERR_TIMEOUT);
}

TEST_F(PcieStream, StartAndImmediateStopLosesAndDoublesNoBuffer) {
    const auto buffers = announce(6);
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    queueAll(buffers);
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS);
        acquisitionCommand(1);
        acquisitionCommand(0);
        ASSERT_EQ(DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        std::set<BUFFER_HANDLE> seen;
        for (;;) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            if (EventGetData(event_, &data, &size, 0) != GC_ERR_SUCCESS)
                break;
            ASSERT_TRUE(seen.insert(data.BufferHandle).second) << "round " << round;
        }
        ASSERT_EQ(seen.size(), buffers.size()) << "round " << round;
        queueAll(buffers);
    }
}

TEST_F(PcieStream, RequeueingABufferAwaitingDeliveryIsRefused) {
    const auto buffers = announce(2);
    queueAll(buffers);
    start();
    stop();
    EXPECT_EQ(DSQueueBuffer(stream_, buffers[0]), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(DSRevokeBuffer(stream_, buffers[0], nullptr, nullptr), GC_ERR_BUSY);
    ASSERT_EQ(DSFlushQueue(stream_, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(DSRevokeBuffer(stream_, buffers[0], nullptr, nullptr), GC_ERR_SUCCESS) << lastErrorText();
}

TEST_F(PcieStream, ABufferSmallerThanTheTransferNeverReachesTheDriver) {
    const auto buffers = announce(1, kRawSize - 4096);
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    queueAll(buffers);
    BUFFER_HANDLE buffer = next(0);
    ASSERT_EQ(buffer, buffers[0]);
    EXPECT_EQ(info<bool8_t>(buffer, 1004), 1) << "CORRUPT";
    EXPECT_EQ(info<bool8_t>(buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
}

TEST_F(PcieStream, WithTheChunkFlagTheChunksAreTheInformationChunkAndTheImage) {
    dma().setChunkFlag(true);
    const auto buffers = announce(4);
    queueAll(buffers);
    start();
    BUFFER_HANDLE buffer = next();
    ASSERT_NE(buffer, nullptr);
    SINGLE_CHUNK_DATA chunks[4] = {};
    size_t count = 4;
    ASSERT_EQ(DSGetBufferChunkData(stream_, buffer, chunks, &count), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(chunks[0].ChunkID, 0x44455569u);
    EXPECT_EQ(chunks[0].ChunkOffset, static_cast<ptrdiff_t>(kImageBytes + 8));
    EXPECT_EQ(chunks[0].ChunkLength, 104u);
    EXPECT_EQ(chunks[1].ChunkID, 0x11223344u);
    EXPECT_EQ(chunks[1].ChunkOffset, 0);
    EXPECT_EQ(chunks[1].ChunkLength, kImageBytes);
    stop();
}

TEST_F(PcieStream, ChunkDataOfABufferWithoutChunksIsNoData) {
    const auto buffers = announce(4);
    queueAll(buffers);
    start();
    BUFFER_HANDLE buffer = next();
    ASSERT_NE(buffer, nullptr);
    size_t count = 4;
    EXPECT_EQ(DSGetBufferChunkData(stream_, buffer, nullptr, &count), GC_ERR_NO_DATA);
    stop();
}

TEST_F(PcieStream, DroppedFramesCountAsLost) {
    dma().dropFrames({5, 6, 7});
    const auto buffers = announce(8);
    queueAll(buffers);
    start();
    for (int i = 0; i < 10; ++i) {
        BUFFER_HANDLE buffer = next();
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(DSQueueBuffer(stream_, buffer), GC_ERR_SUCCESS);
    }
    stop();
    EXPECT_EQ(streamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 3u);
}

TEST_F(PcieStream, AfterAResizeOldBuffersComeBackTooSmallAndNewOnesTakeTheLargerFrames) {
    constexpr uint64_t kWidthRegister = 0x1000100, kHeightRegister = 0x1000104, kPayloadRegister = 0x100047C;
    auto old = announce(3);
    queueAll(old);
    start();
    ASSERT_EQ(DSQueueBuffer(stream_, next()), GC_ERR_SUCCESS);
    stop();
    ASSERT_EQ(DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    const auto write32 = [&](uint64_t address, uint32_t value) {
        size_t size = sizeof value;
        ASSERT_EQ(GCWritePort(remotePort(device_), address, &value, &size), GC_ERR_SUCCESS)
            << lastErrorText();
    };
    write32(kWidthRegister, 1024);
    write32(kHeightRegister, 768);
    uint32_t payload = 0;
    size_t size = sizeof payload;
    ASSERT_EQ(GCReadPort(remotePort(device_), kPayloadRegister, &payload, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(payload, 1024u * 768u + 4096u);

    // Without a new announce the old buffers never reach the driver, and nothing is written past them.
    queueAll(old);
    for (size_t i = 0; i < old.size(); ++i) {
        BUFFER_HANDLE buffer = next(0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(info<bool8_t>(buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
        EXPECT_EQ(info<bool8_t>(buffer, 1004), 1);
        ASSERT_EQ(DSRevokeBuffer(stream_, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << lastErrorText();
    }
    const auto fresh = announce(3, payload);
    queueAll(fresh);
    ASSERT_EQ(DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS);
    acquisitionCommand(1);
    BUFFER_HANDLE buffer = next();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_WIDTH), 1024u);
    EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_HEIGHT), 768u);
    EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), 1024u * 768u);
    stop();
}

TEST_F(PcieStream, ClosingTheStreamEndsAnEndlessWait) {
    const auto buffers = announce(2);
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        waited = EventGetData(event_, &data, &size, kForever);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DSClose(stream_), GC_ERR_SUCCESS) << lastErrorText();
    stream_ = nullptr;
    waiter.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);
}

}  // namespace
