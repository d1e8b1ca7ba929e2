// A data stream of the first simulated PCIe camera, opened through the exports compiled into the test, with
// the small steps of an acquisition.
#pragma once

#include <cstring>
#include <vector>

#include "PcieRig.h"
#include "producer_pcie/DataStreamModulePCIE.h"
#include "producer_pcie/GenTLExtensions.h"

// Holds one stream's life for a test. SetUp plugs in a camera and leaves device_ and stream_ open;
// the test then announces buffers, queues them and calls start(), which also registers the event
// that next() waits on. A buffer taken with next() stays out of use until the test queues it
// again. expectFramePattern checks the image bytes, and TearDown closes the handles.
inline constexpr uint64_t kAcquisitionCommand = 0x10201AC;
inline constexpr uint32_t kWidth = 640, kHeight = 480;
inline constexpr uint32_t kImageBytes = kWidth * kHeight;
// 640 * 480 = 307200 bytes is exactly 75 pages of 4096, so the trailer page follows the image
// without padding: 311296 in all.
inline constexpr uint32_t kRawSize = kImageBytes + 4096;  // the image on the page grid and the trailer page
// All bits set is GenTL's infinite count: acquisition runs until stop().
inline constexpr uint64_t kForever = ~uint64_t{0};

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
    // Runs even when an assertion in SetUp failed, hence the null checks. The stream closes before
    // the device that owns it.
    void TearDown() override {
        if (stream_ != nullptr)
            DSClose(stream_);
        if (device_ != nullptr)
            DevClose(device_);
        PcieRig::TearDown();
    }

    kz::sim::QuillDmaEngine& dma() { return cameras_.at(0)->dma(); }

    // Uses EXPECT because ASSERT needs a void function; a buffer that failed to announce can stay
    // null in the result.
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
    // The event and the host side come first, so the stream is ready before the camera sends its
    // first frame.
    void start() {
        ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS) << lastErrorText();
        ASSERT_EQ(DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS)
            << lastErrorText();
        acquisitionCommand(1);
    }
    // Reverses start(): the camera is told to stop before the stream is.
    void stop() {
        acquisitionCommand(0);
        ASSERT_EQ(DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS) << lastErrorText();
    }
    // The next delivered buffer, null on a failure.
    BUFFER_HANDLE next(uint64_t timeout = 5000, GC_ERROR expected = GC_ERR_SUCCESS) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        const GC_ERROR result = EventGetData(event_, &data, &size, timeout);
        // A test that wants no frame passes the error it expects, and then gets null without a
        // failure.
        EXPECT_EQ(result, expected) << lastErrorText();
        return result == GC_ERR_SUCCESS ? data.BufferHandle : nullptr;
    }
    template <class T>
    T info(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd, GC_ERROR expected = GC_ERR_SUCCESS) {
        return bufferInfoOf<T>(stream_, buffer, cmd, expected);
    }
    template <class T>
    T streamInfo(STREAM_INFO_CMD cmd) {
        return streamInfoOf<T>(stream_, cmd);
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
        // 997 shares no factor with 640 or 4096, so about 309 samples spread over differing
        // columns and page offsets.
        for (uint32_t at = 0; at < kImageBytes; at += 997) {
            if (at % kWidth < 12)
                continue;
            // Offset 997, for example, expects (997 * 7 + 3) mod 256 = 70.
            const uint8_t expected =
                at % 4096 == 0 ? static_cast<uint8_t>(at / 4096) : static_cast<uint8_t>((at % 4096) * 7 + 3);
            ASSERT_EQ(image[at], expected) << "offset " << at;
        }
    }

    DEV_HANDLE device_ = nullptr;
    DS_HANDLE stream_ = nullptr;
    EVENT_HANDLE event_ = nullptr;
};
