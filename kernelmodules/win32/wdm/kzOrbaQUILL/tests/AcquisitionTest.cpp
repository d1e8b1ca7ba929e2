/*
 * Runs a thousand simulated frames through sixteen buffers and checks what the driver reports
 * against what the camera wrote. Both tests share acquire, which queues the buffers, starts the
 * engine, waits for them in queue order and returns the frame ids from the trailers. The tests
 * differ in the drop setting and in the id sequence they expect. The engine is stopped before the
 * DMA reset and the check for leftover page locks.
 */
#include <gtest/gtest.h>

#include <deque>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/DmaBus.h"
#include "platform/kernel/Dma.h"

namespace {

using namespace quilltest;

constexpr std::uint32_t kWidth = 640, kHeight = 480, kMono8 = 0x01080001;
constexpr std::uint32_t kImageBytes = kWidth * kHeight;
// 640 * 480 = 307200 bytes fill exactly 75 pages, so with the trailer page the size is 311296.
constexpr std::uint32_t kRawSize = ((kImageBytes + 4095) & ~4095u) + 4096;  // image pages plus the trailer page
constexpr unsigned kBuffers = 16, kFrames = 1000;

// Runs kFrames frames through kBuffers buffers, requeueing each as it completes; returns the frame ids seen.
std::vector<std::uint64_t> acquire(QuillRig& rig, std::uint64_t dropEvery) {
    sim::FrameFormat format;
    format.width = kWidth;
    format.height = kHeight;
    format.pixelFormat = kMono8;
    format.offsetX = 16;
    format.offsetY = 8;
    rig.camera->dma().setFrameFormat(format);
    rig.camera->dma().setPacing(sim::Pacing::FreeRun);
    rig.camera->dma().dropEvery(dropEvery);
    auto file = rig.open();
    std::vector<std::unique_ptr<PageBuffer>> buffers;
    std::deque<PageBuffer*> inDriver;
    for (unsigned i = 0; i < kBuffers; ++i) {
        buffers.push_back(std::make_unique<PageBuffer>(kRawSize));
        EXPECT_EQ(0, rig.queue(file, buffers.back()->address(), kRawSize));
        inDriver.push_back(buffers.back().get());
    }
    EXPECT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, 1));

    std::vector<std::uint64_t> ids;
    std::uint64_t lastTimestamp = 0;
    while (ids.size() < kFrames) {
        PageBuffer* buffer = inDriver.front();
        inDriver.pop_front();
        const WaitResult done = rig.wait(file, buffer->address());
        EXPECT_EQ(0, done.status);
        EXPECT_EQ(kRawSize, done.record.resultLength);
        // The sequence counts completions from 0 and has no gaps even when the camera drops
        // frames; the ids start at 1 and do skip.
        EXPECT_EQ(ids.size(), done.record.resultSequence);
        // Start of the last page: 311295 rounded down to a page is 307200, right behind the image.
        const std::uint8_t* t = buffer->data() + ((kRawSize - 1) & ~4095u);
        const std::uint64_t id = be64(t + 0x10);
        ids.push_back(id);
        const std::uint64_t timestamp = be64(t + 0x00);
        EXPECT_GE(timestamp, lastTimestamp);
        lastTimestamp = timestamp;
        EXPECT_EQ(timestamp + 10000, be64(t + 0x08));
        EXPECT_EQ(16u, be32(t + 0x74));
        EXPECT_EQ(8u, be32(t + 0x78));
        EXPECT_EQ(kWidth, be32(t + 0x7C));
        EXPECT_EQ(0u, be32(t + 0xA0));
        EXPECT_EQ(kMono8, be32(t + 0xA4));
        EXPECT_EQ(kImageBytes, be32(t + 0xA8));
        EXPECT_EQ(static_cast<std::uint8_t>(id), buffer->data()[0]);  // the pixels belong to this trailer
        // Wipes the trailer so that a requeued buffer cannot pass the checks with its previous
        // contents.
        std::memset(buffer->data() + (t - buffer->data()), 0, 4096);
        // Requeues only while collected and queued frames stay below the goal. From the 985th
        // frame on, 985 + 15 reaches 1000, and the remaining buffers drain.
        if (ids.size() + inDriver.size() < kFrames) {
            EXPECT_EQ(0, rig.queue(file, buffer->address(), kRawSize));
            inDriver.push_back(buffer);
        }
    }
    EXPECT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, 0));
    for (PageBuffer* buffer : inDriver) EXPECT_EQ(0, rig.cancel(file, buffer->address()));
    EXPECT_EQ(0, rig.resetDma(file));
    EXPECT_EQ(0u, kk::lockedMdls());
    EXPECT_EQ(0u, rig.camera->dma().dump().dmaFaults);
    return ids;
}

TEST(Acquisition, ThousandFramesThroughSixteenBuffersWithoutGaps) {
    QuillRig rig;
    const auto ids = acquire(rig, 0);
    ASSERT_EQ(kFrames, ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(i + 1, ids[i]);
}

TEST(Acquisition, DroppedFramesShowAsGapsWhereTheCameraMadeThem) {
    QuillRig rig;
    const auto ids = acquire(rig, 97);
    ASSERT_EQ(kFrames, ids.size());
    // Ids that are multiples of 97 must be missing: 96 is followed by 98. The thousandth frame
    // then has id 1010, after 10 drops.
    std::uint64_t expected = 1;
    for (std::uint64_t id : ids) {
        while (expected % 97 == 0) ++expected;
        ASSERT_EQ(expected, id);
        ++expected;
    }
    // A lower bound, because the engine is stopped only after the last wait and may have dropped
    // later frames too.
    EXPECT_GE(rig.camera->dma().dump().framesDropped, ids.back() / 97);
}

}  // namespace
