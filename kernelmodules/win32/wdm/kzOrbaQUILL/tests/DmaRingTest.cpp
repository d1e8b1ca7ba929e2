/*
 * Drives the driver's buffer queue, wait, cancel and reset requests against a simulated camera,
 * and compares the answers with what the simulated DMA engine recorded. The usual path is to open
 * a handle, queue page-aligned buffers, write the run bit to the DMA control register, trigger
 * frames by hand, wait for each buffer and then read the engine's dump. The last page of a queued
 * buffer takes the trailer, so a buffer of n pages holds n - 1 pages of image. Counters for locked
 * MDLs and live DMA transactions show whether a path gave back what it took.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/DmaBus.h"
#include "platform/kernel/Dma.h"
#include "platform/kernel/Fault.h"

namespace {

using namespace quilltest;
using namespace std::chrono_literals;

// Run bit of the DMA control register. The tests write it alone to start the engine and write 0 to
// stop it.
constexpr std::uint32_t kRun = 1;
// Valid flag in the first word of a ring entry. The chunk count sits from bit 1 upwards, so a
// valid entry of 512 chunks reads 0x80000400.
constexpr std::uint32_t kEntryValid = 0x80000000u;

// The counter belongs to the bus and not to one rig, so a test notes the value first and compares
// against it afterwards.
std::uint64_t faultsBefore() { return sim::dmaBus().faults(); }

// A frame of exactly `bytes` image bytes (Mono8, one line).
sim::FrameFormat frameOf(std::uint32_t bytes) {
    // With a height of one, the width alone gives the image size.
    sim::FrameFormat f;
    f.width = bytes;
    f.height = 1;
    return f;
}

// A buffer queued before the start must not reach the engine's doorbell register yet. The start
// request itself rings once per held buffer and only then sets the run bit, and the register log
// proves that order.
TEST(DmaRing, DoorbellsAreHeldWhileTheEngineIsStoppedAndRungBeforeItStarts) {
    QuillRig rig;
    // No frames while the log is read: completions would add register writes of their own.
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer a(8192), b(8192), c(8192);
    for (auto* buffer : {&a, &b, &c}) ASSERT_EQ(0, rig.queue(file, buffer->address(), 8192));
    EXPECT_EQ(0u, rig.camera->dma().dump().doorbells);
    // Cleared here so that the log begins with the stop write and leaves out what opening and
    // queueing wrote.
    rig.camera->clearAccessLog();
    // A write to the control register without the run bit must not let the held doorbells go.
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, 0));
    EXPECT_EQ(0u, rig.camera->dma().dump().doorbells);
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    const auto log = rig.camera->accessLog();
    std::vector<std::uint32_t> writes;
    for (const auto& access : log) {
        // Only the order of writes matters, so register reads are left out of the comparison.
        if (access.write) writes.push_back(access.offset);
    }
    // The stop, then three doorbells, then the start.
    EXPECT_EQ((std::vector<std::uint32_t>{0x800, 0x814, 0x814, 0x814, 0x800}), writes);
    EXPECT_EQ(3u, rig.camera->dma().dump().doorbells);
    // Programmed while running: rung at once.
    PageBuffer d(8192);
    // With the engine running there is no later start that could ring for this buffer, so the
    // count must rise from 3 to 4 within the request.
    ASSERT_EQ(0, rig.queue(file, d.address(), 8192));
    EXPECT_EQ(4u, rig.camera->dma().dump().doorbells);
}

// One buffer size for the layout test, and whether its descriptor list is expected to continue in
// a second group.
struct LayoutCase {
    // Size of the buffer in 4096-byte pages, trailer page included.
    std::uint32_t chunks;
    bool secondGroup;
};

class DescriptorLayout : public ::testing::TestWithParam<LayoutCase> {};

// Queues one buffer of n pages, lets one frame fill it exactly and checks the list the engine
// walked as well as the bytes that arrived.
TEST_P(DescriptorLayout, ListCarriesEveryChunkWithTheTrailerPageInEntryZero) {
    const std::uint32_t n = GetParam().chunks;
    QuillRig rig;
    // The image fills all pages but the last. For n = 1 that makes an empty image, and only the
    // trailer is transferred.
    rig.camera->dma().setFrameFormat(frameOf((n - 1) * 4096));
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer buffer(std::size_t{n} * 4096);
    const std::uint64_t faults = faultsBefore();
    ASSERT_EQ(0, rig.queue(file, buffer.address(), n * 4096));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(1);
    const WaitResult done = rig.wait(file, buffer.address());
    ASSERT_EQ(0, done.status);
    // The result length covers the whole buffer with its trailer page, not just the image: 512
    // chunks give 2097152.
    EXPECT_EQ(n * 4096u, done.record.resultLength);
    EXPECT_EQ(0u, done.record.resultSequence);

    const auto dump = rig.camera->dma().dump();
    ASSERT_EQ(1u, dump.lastFrames.size());
    const sim::FrameRecord& f = dump.lastFrames.back();
    // The shift binds tighter than the or, so this is the valid flag plus the count from bit 1.
    // For n = 16383 the word is 0x80007FFE.
    EXPECT_EQ(kEntryValid | n << 1, f.ringWord0);
    // The trailer page has its own entry at the head of the list, so the image chunks number one
    // less than the pages.
    EXPECT_EQ(n - 1, f.chunks.size());
    EXPECT_EQ(0u, f.terminator);
    EXPECT_EQ(GetParam().secondGroup, f.secondGroup != 0);
    EXPECT_FALSE(f.cut);
    // Consecutive pages of the buffer: each chunk 4096 on from the one before, the trailer page last.
    for (std::size_t k = 1; k < f.chunks.size(); ++k) EXPECT_EQ(f.chunks[k - 1] + 4096, f.chunks[k]) << k;
    // A buffer of one page has no image chunks, and there is nothing for the trailer page to
    // follow.
    if (!f.chunks.empty()) {
        EXPECT_EQ(f.chunks.back() + 4096, f.trailerChunk);
    }
    EXPECT_EQ(faults, sim::dmaBus().faults());

    // What landed in memory: the image with the frame id in front, the trailer in the last page.
    const std::uint8_t* trailer = buffer.data() + std::size_t{n - 1} * 4096;
    // Frame ids in the trailer count from 1, while the sequence in the wait result counts from 0.
    // The first frame therefore shows 1 here and 0 above.
    EXPECT_EQ(1u, be64(trailer + 0x10));
    // The trailer states the image size in bytes as a big-endian word at 0xA8.
    EXPECT_EQ((n - 1) * 4096u, be32(trailer + 0xA8));
    // For n = 1 the first page is the trailer itself, so there is no image byte to look at.
    if (n > 1) {
        EXPECT_EQ(1u, buffer.data()[0]);
    }
}

// 16382 and 16383 sit on either side of the limit: the first still fits in one group, the second
// is the smallest that needs another. One chunk covers the list with nothing but a trailer.
INSTANTIATE_TEST_SUITE_P(Sizes, DescriptorLayout,
                         ::testing::Values(LayoutCase{1, false}, LayoutCase{512, false}, LayoutCase{16382, false},
                                           LayoutCase{16383, true}),
                         [](const auto& p) { return "Chunks" + std::to_string(p.param.chunks); });

TEST(DmaRing, TwoMiBBufferTakesTwoDescriptorPages) {
    // 512 chunks need entries 0..512: two pages. A second buffer of the same size then starts two pages on.
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    // One page of image is enough here. The length of a descriptor list follows the queued buffer,
    // not the frame that arrives.
    rig.camera->dma().setFrameFormat(frameOf(4096));
    auto file = rig.open();
    PageBuffer a(2 << 20), b(2 << 20);
    ASSERT_EQ(0, rig.queue(file, a.address(), 2 << 20));
    ASSERT_EQ(0, rig.queue(file, b.address(), 2 << 20));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(2);
    ASSERT_EQ(0, rig.wait(file, a.address()).status);
    ASSERT_EQ(0, rig.wait(file, b.address()).status);
    const auto frames = rig.camera->dma().dump().lastFrames;
    ASSERT_EQ(2u, frames.size());
    // Two descriptor pages of 4096 bytes lie between the lists, so the second starts 8192 bytes
    // after the first.
    EXPECT_EQ(frames[0].firstGroup + 2 * 4096, frames[1].firstGroup);
}

TEST(DmaRing, DescriptorRunsAreFirstFitAndNeverCrossADescriptorBuffer) {
    // Sixteen 2 MiB buffers take the 32 pages of the first descriptor buffer, two each: the next run goes to
    // another buffer, and the run that a wait frees is the first fit again.
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    rig.camera->dma().setFrameFormat(frameOf(4096));
    auto file = rig.open();
    // Held by pointer so that each buffer keeps its address while the vector grows, as the driver
    // still has its pages queued.
    std::vector<std::unique_ptr<PageBuffer>> filling;
    for (int i = 0; i < 16; ++i) {
        filling.push_back(std::make_unique<PageBuffer>(2 << 20));
        ASSERT_EQ(0, rig.queue(file, filling.back()->address(), 2 << 20));
    }
    PageBuffer beyond(8192), refill(8192);
    ASSERT_EQ(0, rig.queue(file, beyond.address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    // Triggers one frame, waits for the given buffer and returns where its descriptor list began.
    // The engine fills buffers in the order they were queued, so calls must follow that order or
    // the wait names the wrong buffer.
    const auto groupOf = [&](const PageBuffer& buffer) {
        rig.camera->dma().trigger(1);
        EXPECT_EQ(0, rig.wait(file, buffer.address()).status);
        return rig.camera->dma().dump().lastFrames.back().firstGroup;
    };
    // This wait frees the two descriptor pages of the first buffer, which is the only gap among
    // the first 32 pages.
    const std::uint64_t base = groupOf(*filling[0]);
    // Queued while the other fifteen runs are still in use, so it can land at the base only by
    // taking the freed run.
    ASSERT_EQ(0, rig.queue(file, refill.address(), 8192));
    // Each earlier buffer took two pages: number 3 starts 3 * 8192 = 24576 bytes after the base.
    for (int i = 1; i < 16; ++i) EXPECT_EQ(base + i * 2 * 4096u, groupOf(*filling[i]));
    // Only a lower bound, because the distance between two descriptor buffers is not fixed. The
    // first one spans 32 * 4096 = 131072 bytes.
    EXPECT_GE(groupOf(beyond), base + 32 * 4096u);
    // The refill was queued last, so its frame comes after the one for the buffer beyond.
    EXPECT_EQ(base, groupOf(refill));
}

// A frame that does not fit is shortened and still completes with success. Only the trailer lets
// the caller see that image data is missing.
TEST(DmaRing, LargerFrameIsCutAndItsTrailerSaysHowLargeItWas) {
    QuillRig rig;
    rig.camera->dma().setFrameFormat(frameOf(40000));
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer buffer(4 * 4096 + 4096);  // room for 4 image chunks; guard page behind it stays untouched
    std::memset(buffer.data() + 4 * 4096, 0x5A, 4096);
    // Only four of the five pages are queued. Three take 12288 image bytes, the fourth takes the
    // trailer, and the fifth must never be written.
    ASSERT_EQ(0, rig.queue(file, buffer.address(), 4 * 4096));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(1);
    ASSERT_EQ(0, rig.wait(file, buffer.address()).status);
    const auto f = rig.camera->dma().dump().lastFrames.back();
    EXPECT_TRUE(f.cut);
    EXPECT_EQ(3u * 4096, f.bytesWritten);
    // The full 40000 bytes of the frame, not the 12288 that were stored.
    EXPECT_EQ(40000u, be32(buffer.data() + 3 * 4096 + 0xA8));
    EXPECT_EQ(0x5A, buffer.data()[4 * 4096]);
}

TEST(DmaRing, BuffersOffAPageBoundaryOrEmptyAreRefused) {
    QuillRig rig;
    auto file = rig.open();
    PageBuffer buffer(16384);
    std::uint32_t error = 0;
    // A start address 16 bytes into a page is refused even though the range lies inside the
    // buffer.
    EXPECT_EQ(kk::STATUS_INVALID_PARAMETER, rig.queue(file, buffer.address() + 16, 4096, &error));
    EXPECT_EQ(win32::error::invalidParameter, error);
    EXPECT_EQ(kk::STATUS_INVALID_PARAMETER, rig.queue(file, buffer.address(), 0));
    // A refused request must not leave any pages locked.
    EXPECT_EQ(0u, kk::lockedMdls());
    // The ring did not move: the next buffer takes slot 0.
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    // A single page is a valid buffer: it has room for the trailer and none for the image.
    ASSERT_EQ(0, rig.queue(file, buffer.address(), 4096));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(1);
    ASSERT_EQ(0, rig.wait(file, buffer.address()).status);
    EXPECT_EQ(0u, rig.camera->dma().dump().lastFrames.back().ringIndex);
}

// The address is page-aligned, so this is turned down for its missing memory with another status
// than a misaligned one, and the MDL set up for it has to be freed again.
TEST(DmaRing, UnmappedBufferIsRefused) {
    QuillRig rig;
    auto file = rig.open();
    EXPECT_EQ(kk::STATUS_UNSUCCESSFUL, rig.queue(file, 0x1000, 4096));  // nothing is mapped at page 1
    EXPECT_EQ(0u, kk::outstandingMdls());
}

// Makes the DMA transaction fail after the request has begun its work. Pages, transaction and ring
// slot must all be given back, or the next buffer would land one slot further on.
TEST(DmaRing, FailedQueueRollsTheWriteIndexBack) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    rig.camera->dma().setFrameFormat(frameOf(4096));
    auto file = rig.open();
    PageBuffer a(8192), b(8192);
    // Armed before the request that is meant to fail.
    kk::injectFault(kk::FaultPoint::DmaTransactionExecute, 1, kk::STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(kk::STATUS_INSUFFICIENT_RESOURCES, rig.queue(file, a.address(), 8192));
    EXPECT_EQ(0u, kk::lockedMdls());
    EXPECT_EQ(0u, kk::liveDmaTransactions());
    // With slot 0 given back, this buffer takes it. Had the index stayed advanced, the engine
    // would have started on an empty entry.
    ASSERT_EQ(0, rig.queue(file, b.address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(1);
    const WaitResult done = rig.wait(file, b.address());
    ASSERT_EQ(0, done.status);
    // The engine found the buffer in slot 0, not behind a slot that was never programmed.
    EXPECT_EQ(0u, rig.camera->dma().dump().lastFrames.back().ringIndex);
    EXPECT_EQ(0u, rig.camera->dma().dump().invalidEntries);
    // Injected faults are not tied to the rig, so they are cleared before other tests run.
    kk::clearFaults();
}

// A wait that times out leaves the buffer queued, so a later wait can still collect the frame. A
// wait that succeeds uses the slot up.
TEST(DmaRing, WaitTimesOutAndCanBeRepeated) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    rig.camera->dma().setFrameFormat(frameOf(4096));
    auto file = rig.open();
    PageBuffer buffer(8192);
    ASSERT_EQ(0, rig.queue(file, buffer.address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    WaitResult first = rig.wait(file, buffer.address(), 20);
    EXPECT_EQ(0u, first.error);  // a success-class answer: only the status tells
    EXPECT_EQ(kk::STATUS_TIMEOUT, first.status);
    // No frame has been reported, so the record shows this marker. The first real sequence number
    // would be 0 and could not be told from a cleared field.
    EXPECT_EQ(0xDEADBEEFu, first.record.resultSequence);
    rig.camera->dma().trigger(1);
    WaitResult second = rig.wait(file, buffer.address(), 0);
    EXPECT_EQ(0, second.status);
    // The length of the buffer, 8192, although the image has only 4096 bytes.
    EXPECT_EQ(8192u, second.record.resultLength);
    EXPECT_EQ(0u, second.record.resultSequence);
    // Waited for already: the slot is free again.
    EXPECT_EQ(kk::STATUS_INVALID_PARAMETER, rig.wait(file, buffer.address(), 10).status);
}

// A user APC ends the wait early. The buffer must stay queued, which the successful cancel at the
// end shows.
TEST(DmaRing, AlertedWaitLeavesTheSlotInPlace) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer buffer(8192);
    ASSERT_EQ(0, rig.queue(file, buffer.address(), 8192));
    WaitResult result;
    pthread_t waiter{};
    std::atomic<bool> started{false};
    std::thread t([&] {
        // Stored before the flag is set: the main thread reads the thread id only after it has
        // seen the flag.
        waiter = pthread_self();
        started = true;
        result = rig.wait(file, buffer.address());
    });
    while (!started) std::this_thread::yield();
    while (!kk::queueUserApc(waiter)) std::this_thread::sleep_for(1ms);
    // The loop above ends only when the APC has been accepted, so no frame is needed to end the
    // wait and this join returns.
    t.join();
    EXPECT_EQ(kk::STATUS_USER_APC, result.status);
    EXPECT_EQ(0, rig.cancel(file, buffer.address()));
}

// The first cancel releases the buffer and its pages. The second finds no slot for that address
// and must change nothing.
TEST(DmaRing, CancelTwiceAnswersUnknownTheSecondTime) {
    QuillRig rig;
    auto file = rig.open();
    PageBuffer buffer(8192);
    ASSERT_EQ(0, rig.queue(file, buffer.address(), 8192));
    EXPECT_EQ(0, rig.cancel(file, buffer.address()));
    EXPECT_EQ(kk::STATUS_ABANDONED, rig.cancel(file, buffer.address()));
    EXPECT_EQ(0u, kk::lockedMdls());
}

// Cancelling a buffer that the engine may already be using has to stop the engine, yet must leave
// the other slots and their waiters alone.
TEST(DmaRing, CancelOfAProgrammedSlotStopsTheEngineAndWakesOnlyItsWaiter) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    rig.camera->dma().setFrameFormat(frameOf(4096));
    auto file = rig.open();
    PageBuffer first(8192), second(8192);
    ASSERT_EQ(0, rig.queue(file, first.address(), 8192));
    ASSERT_EQ(0, rig.queue(file, second.address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    WaitResult waited;
    std::thread waiter([&] { waited = rig.wait(file, second.address()); });
    while (kk::kernelEventWaiters() == 0) std::this_thread::sleep_for(1ms);
    // Sent only once a thread is blocked on a kernel event. An earlier cancel could remove the
    // slot before the wait had found it.
    EXPECT_EQ(0, rig.cancel(file, second.address()));
    waiter.join();
    // A wait released by a cancel also answers success, so a caller has to look at the record to
    // tell it from a frame.
    EXPECT_EQ(0, waited.status);
    EXPECT_EQ(0xDEADBEEFu, waited.record.resultSequence);  // released, not completed
    EXPECT_EQ(0u, rig.camera->dma().dump().control & kRun);
    // The first buffer was neither completed nor released by that cancel.
    EXPECT_EQ(kk::STATUS_TIMEOUT, rig.wait(file, first.address(), 10).status);
    // Of the two queued buffers only the first still has its pages locked.
    EXPECT_EQ(1u, kk::lockedMdls());
    // The usual flow: cancel the rest, reset, start again.
    EXPECT_EQ(0, rig.cancel(file, first.address()));
    // Both slots are empty by now, so after the reset the next buffer can take slot 0, where the
    // engine starts again.
    EXPECT_EQ(0, rig.resetDma(file));
    ASSERT_EQ(0, rig.queue(file, first.address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(1);
    EXPECT_EQ(0, rig.wait(file, first.address()).status);
    EXPECT_EQ(0u, rig.camera->dma().dump().dmaFaults);
    EXPECT_EQ(0u, rig.camera->dma().dump().invalidEntries);
}

// A reset moves the ring back to its start but releases no buffer. Each one stays in its slot
// until it is cancelled, and an occupied slot 0 blocks the next queue request.
TEST(DmaRing, ResetStartsTheRingAtSlotZeroAgain) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer a(4096), b(4096), c(4096);
    ASSERT_EQ(0, rig.queue(file, a.address(), 4096));
    ASSERT_EQ(0, rig.queue(file, b.address(), 4096));
    EXPECT_EQ(0, rig.resetDma(file));
    EXPECT_EQ(1u, rig.camera->dma().dump().resets - 1);  // one at start-up, one now
    // Slot 0 still holds a buffer: the next queue request fails.
    EXPECT_EQ(kk::STATUS_UNSUCCESSFUL, rig.queue(file, c.address(), 4096));
    // Frees slot 0, so the same request that failed just before now goes through.
    EXPECT_EQ(0, rig.cancel(file, a.address()));
    EXPECT_EQ(0, rig.queue(file, c.address(), 4096));
    // Queued before the reset and still known to the driver after it.
    EXPECT_EQ(0, rig.cancel(file, b.address()));
    EXPECT_EQ(0, rig.cancel(file, c.address()));
}

// Doorbells held for buffers that were cancelled must not be rung at the next start, since their
// ring entries no longer describe memory the engine may write to.
TEST(DmaRing, ResetForgetsDoorbellsOfBuffersThatAreGone) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    rig.camera->dma().setFrameFormat(frameOf(4096));
    auto file = rig.open();
    PageBuffer a(8192), b(8192), c(8192);
    ASSERT_EQ(0, rig.queue(file, a.address(), 8192));  // engine stopped: doorbells pending
    ASSERT_EQ(0, rig.queue(file, b.address(), 8192));
    EXPECT_EQ(0, rig.cancel(file, a.address()));
    EXPECT_EQ(0, rig.cancel(file, b.address()));
    EXPECT_EQ(0, rig.resetDma(file));
    ASSERT_EQ(0, rig.queue(file, c.address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    // One for the buffer queued after the reset. The two held from before would make it 3.
    EXPECT_EQ(1u, rig.camera->dma().dump().doorbells);
    // The second frame has no buffer. With a doorbell too many the engine would fetch an entry
    // that is not valid for it.
    rig.camera->dma().trigger(2);
    EXPECT_EQ(0, rig.wait(file, c.address()).status);
    EXPECT_EQ(0u, rig.camera->dma().dump().invalidEntries);
}

// The driver takes the hardware's index as a hint only. Two reports of an index outside the ring
// may complete the oldest buffer, but must not run on through the slots behind it.
TEST(DmaRing, HardwareIndexOutOfRangeTwiceCompletesOneSlot) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    rig.camera->dma().setFrameFormat(frameOf(4096));
    auto file = rig.open();
    PageBuffer a(8192), b(8192);
    ASSERT_EQ(0, rig.queue(file, a.address(), 8192));
    ASSERT_EQ(0, rig.queue(file, b.address(), 8192));
    // Set before the engine starts, so the first completion already carries the false index.
    rig.camera->dma().injectCompletionIndices({1100, 1100});
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(1);
    EXPECT_EQ(0, rig.wait(file, a.address()).status);
    EXPECT_EQ(kk::STATUS_TIMEOUT, rig.wait(file, b.address(), 10).status);
}

// Queued buffers belong to the device and not to the handle that queued them. They are released
// when the last handle closes.
TEST(DmaRing, SecondHandleKeepsBuffersTheLastCleanupReleases) {
    QuillRig rig;
    auto first = rig.open();
    auto second = rig.open();
    PageBuffer buffer(8192);
    ASSERT_EQ(0, rig.queue(first, buffer.address(), 8192));
    first.close();
    EXPECT_EQ(1u, kk::lockedMdls());
    second.close();
    EXPECT_EQ(0u, kk::lockedMdls());
    EXPECT_EQ(0u, kk::liveDmaTransactions());
}

// Checks both sides of the size limit with the same memory, so only the length differs. 32766
// pages are 134209536 bytes and accepted; one page more is refused.
TEST(DmaRing, BufferOfMoreThan32766ChunksIsRefused) {
    QuillRig rig;
    auto file = rig.open();
    PageBuffer buffer(std::size_t{32767} * 4096);
    EXPECT_EQ(kk::STATUS_UNSUCCESSFUL, rig.queue(file, buffer.address(), 32767 * 4096));
    EXPECT_EQ(0, rig.queue(file, buffer.address(), 32766 * 4096));
    EXPECT_EQ(0, rig.cancel(file, buffer.address()));
}

// Splits one buffer over several DMA transactions and checks that the engine still sees a single
// list without gaps.
TEST(DmaRing, BufferInSeveralPiecesIsOneList) {
    // The option belongs to the kernel instance shared by the tests, so the old value is kept and
    // put back at the end.
    const std::size_t fragment = kk::Kernel::instance().options().dmaFragmentLength;
    kk::Kernel::instance().options().dmaFragmentLength = 0x10000;  // 16 pages per transaction
    {
        QuillRig rig;
        rig.camera->dma().setPacing(sim::Pacing::Manual);
        // 255 image pages and the trailer page fill the 1 MiB buffer exactly.
        rig.camera->dma().setFrameFormat(frameOf(255 * 4096));
        auto file = rig.open();
        PageBuffer buffer(1 << 20), tooLarge(std::size_t{65} * 0x10000);
        EXPECT_EQ(kk::STATUS_UNSUCCESSFUL, rig.queue(file, tooLarge.address(), 65 * 0x10000));  // 65 pieces
        // 1 MiB in pieces of 0x10000 bytes makes 16 transactions of 16 pages each.
        ASSERT_EQ(0, rig.queue(file, buffer.address(), 1 << 20));
        ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
        rig.camera->dma().trigger(1);
        ASSERT_EQ(0, rig.wait(file, buffer.address()).status);
        const auto f = rig.camera->dma().dump().lastFrames.back();
        // The count covers all 16 pieces: 256 shifted by one is 0x200, so the word reads
        // 0x80000200.
        EXPECT_EQ(kEntryValid | 256u << 1, f.ringWord0);
        for (std::size_t k = 1; k < f.chunks.size(); ++k) EXPECT_EQ(f.chunks[k - 1] + 4096, f.chunks[k]) << k;
        EXPECT_EQ(0u, f.terminator);
        EXPECT_EQ(1u, be64(buffer.data() + 255 * 4096 + 0x10));
        // No transaction of any piece may outlive the completed wait.
        EXPECT_EQ(0u, kk::liveDmaTransactions());
    }
    // Restored outside the inner scope, after the rig that used the short fragments is gone.
    kk::Kernel::instance().options().dmaFragmentLength = fragment;
}

TEST(DmaRing, BadTrailerAndPacedLossesAreTheCamerasOwn) {
    QuillRig rig;
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    rig.camera->dma().setFrameFormat(frameOf(4096));
    // Picks the second frame by its id, which is the one that goes into b.
    rig.camera->dma().corruptTrailers({2});
    auto file = rig.open();
    PageBuffer a(8192), b(8192);
    ASSERT_EQ(0, rig.queue(file, a.address(), 8192));
    ASSERT_EQ(0, rig.queue(file, b.address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(2);
    ASSERT_EQ(0, rig.wait(file, a.address()).status);
    ASSERT_EQ(0, rig.wait(file, b.address()).status);
    // The width field of the trailer. It is 0 in the damaged one, yet the wait for that buffer
    // succeeded: checking the trailer is left to the caller.
    EXPECT_EQ(4096u, be32(a.data() + 4096 + 0x7C));
    EXPECT_EQ(0u, be32(b.data() + 4096 + 0x7C));
    // A paced camera with no buffer to fill loses its frames.
    rig.camera->dma().setPacing(sim::Pacing::Rate, 2000);
    // Lost frames count here too. Two were written, so reaching 7 means at least five were
    // dropped.
    EXPECT_TRUE(rig.camera->dma().waitForFrames(2 + 5, std::chrono::seconds(10)));
    EXPECT_GE(rig.camera->dma().dump().framesDropped, 5u);
    EXPECT_EQ(2u, rig.camera->dma().dump().framesWritten);
}

// Reads eight bytes as a little-endian number, starting at the highest byte so that p[0] ends up
// lowest. The trailer fields are big-endian and go through be32 and be64 instead.
std::uint64_t le64At(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int b = 7; b >= 0; --b)
        v = v << 8 | p[b];
    return v;
}

// Checks the marks at the start of each image row, then switches the camera to sending trailers
// without image data.
TEST(DmaRing, EveryRowCarriesItsFrameIdAndRowAndTrailerOnlyFramesLeaveTheImageAlone) {
    QuillRig rig;
    sim::FrameFormat format;
    format.width = 100;  // 5000 image bytes: two chunks and the trailer page
    format.height = 50;
    rig.camera->dma().setFrameFormat(format);
    rig.camera->dma().setPacing(sim::Pacing::Manual);
    auto file = rig.open();
    PageBuffer a(3 * 4096), b(3 * 4096);
    ASSERT_EQ(0, rig.queue(file, a.address(), 3 * 4096));
    ASSERT_EQ(0, rig.queue(file, b.address(), 3 * 4096));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    rig.camera->dma().trigger(1);
    ASSERT_EQ(0, rig.wait(file, a.address()).status);
    // Rows follow each other without padding, so row 49 begins at byte 4900, in the second chunk.
    for (std::uint32_t row = 0; row < 50; ++row) {
        const std::uint8_t* at = a.data() + std::size_t{row} * 100;
        EXPECT_EQ(1u, le64At(at)) << row;
        // The row number takes only the low 32 bits of the second eight bytes. The upper half is
        // masked off and not checked.
        EXPECT_EQ(row, static_cast<std::uint32_t>(le64At(at + 8) & 0xFFFFFFFFu)) << row;
    }
    EXPECT_EQ(0u, be32(a.data() + 2 * 4096 + 0xA0));
    EXPECT_EQ(100u, be32(a.data() + 2 * 4096 + 0x7C));

    // Trailer only, a chosen width above 32768 and the chunk flag.
    rig.camera->dma().setTrailerOnly(true);
    rig.camera->dma().setTrailerWidth(40000);
    rig.camera->dma().setChunkFlag(true);
    // Buffer b was queued before the settings changed. They take effect because the camera applies
    // them when it sends the frame.
    rig.camera->dma().trigger(1);
    ASSERT_EQ(0, rig.wait(file, b.address()).status);
    for (std::size_t i = 0; i < 2 * 4096; ++i)
        ASSERT_EQ(0, b.data()[i]) << i;
    const std::uint8_t* trailer = b.data() + 2 * 4096;
    EXPECT_EQ(2u, be64(trailer + 0x10));
    EXPECT_EQ(40000u, be32(trailer + 0x7C));
    EXPECT_EQ(0x8000u, be32(trailer + 0xA0));
    // The trailer still states the nominal 5000 image bytes, although the engine wrote none of
    // them.
    EXPECT_EQ(5000u, be32(trailer + 0xA8));
    EXPECT_EQ(0u, rig.camera->dma().dump().lastFrames.back().bytesWritten);
}

}  // namespace
