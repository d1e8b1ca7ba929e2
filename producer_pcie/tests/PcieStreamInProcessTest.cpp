// Images from the simulated PCIe camera end to end: announced and queued buffers go into the driver's DMA
// ring, the camera fills them, the engine delivers them with their geometry, frame ids and chunk data, and
// stop and flush give every buffer back.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PcieStreamRig.h"
#include "producer_pcie/ErrorHandler.h"

namespace {

TEST_F(PcieStream, DeliversConsecutiveFramesWithTheirGeometryAndPattern) {
    // Eight buffers serve 40 frames, so they have to go round several times; a buffer that got
    // lost on the way would sooner or later stall the loop.
    const auto buffers = announce(8);
    queueAll(buffers);
    start();
    uint64_t previous = 0;
    for (int i = 0; i < 40; ++i) {
        BUFFER_HANDLE buffer = next();
        ASSERT_NE(buffer, nullptr);
        const uint64_t frameId = info<uint64_t>(buffer, BUFFER_INFO_FRAMEID);
        // 0 means that no frame has come yet. The first ID is taken as it is, and from then on a
        // gap or a repetition fails.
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
        // The expected pattern depends on the frame ID, so a reused buffer that still holds an
        // older image does not pass. The check has to come before the buffer is queued again, as
        // the camera may overwrite it from then on.
        expectFramePattern(static_cast<const uint8_t*>(info<void*>(buffer, BUFFER_INFO_BASE)), frameId);
        ASSERT_EQ(DSQueueBuffer(stream_, buffer), GC_ERR_SUCCESS) << lastErrorText();
    }
    stop();
    // The buffers that next() took are what counts. Those that stop() moved to the output queue do
    // not raise the number.
    EXPECT_EQ(streamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), 40u);
    EXPECT_EQ(streamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), 0u);
}

TEST_F(PcieStream, StopGivesEveryBufferBackFlushedAndNoneStaysInTheDriver) {
    const auto buffers = announce(15);
    // With manual pacing the camera sends nothing without a trigger, so all 15 buffers are still
    // unfilled when the stream stops.
    dma().setPacing(kz::sim::Pacing::Manual);
    queueAll(buffers);
    start();
    stop();
    auto& stream = static_cast<kz::DataStreamModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(stream_));
    EXPECT_EQ(stream.kernelPoolBuffersUsed(), 0u);
    EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 15u);
    std::set<BUFFER_HANDLE> seen;
    for (size_t i = 0; i < buffers.size(); ++i) {
        // No waiting: the stop must already have put the buffers into the output queue. The set
        // refuses a handle that comes twice, so 15 successful rounds mean 15 different buffers.
        BUFFER_HANDLE buffer = next(0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(seen.insert(buffer).second);
        // Command 1000 returns the full information record at once; the flag is read from its byte
        // 16.
        uint8_t full[kz::bufferInfoFullSize] = {};
        INFO_DATATYPE type = 0;
        size_t size = sizeof full;
        ASSERT_EQ(DSGetBufferInfo(stream_, buffer, 1000, &type, full, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(full[16], 1) << "FLUSHED";
    }
    // After the 15 buffers the queue has to be empty; a sixteenth would be a duplicate.
    next(0, GC_ERR_TIMEOUT);
}

TEST_F(PcieStream, StartAndImmediateStopLosesAndDoublesNoBuffer) {
    const auto buffers = announce(6);
    // Registered by hand because this test starts the acquisition itself in each round. The
    // registration stays for all 200 rounds, since a second one would be refused.
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    queueAll(buffers);
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS);
        // The camera is switched on and off again at once, so the stop can meet buffers in
        // different states: waiting, in the driver or just filled.
        acquisitionCommand(1);
        acquisitionCommand(0);
        ASSERT_EQ(DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_SUCCESS);
        std::set<BUFFER_HANDLE> seen;
        for (;;) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            // The wait time of 0 makes this a drain: the first answer other than success ends it,
            // normally the time-out of the empty queue.
            if (EventGetData(event_, &data, &size, 0) != GC_ERR_SUCCESS)
                break;
            ASSERT_TRUE(seen.insert(data.BufferHandle).second) << "round " << round;
        }
        // The insertion above catches doubled buffers and this count catches lost ones; together
        // they say that all six came back exactly once.
        ASSERT_EQ(seen.size(), buffers.size()) << "round " << round;
        // Works because the drain took all the buffers out; one still awaiting delivery would be
        // refused here.
        queueAll(buffers);
    }
}

TEST_F(PcieStream, RequeueingABufferAwaitingDeliveryIsRefused) {
    const auto buffers = announce(2);
    queueAll(buffers);
    start();
    stop();
    // After the stop the buffers belong to the output queue. Until they are fetched or discarded
    // they can be neither queued nor revoked; the discarding flush below makes the revocation
    // possible.
    EXPECT_EQ(DSQueueBuffer(stream_, buffers[0]), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(DSRevokeBuffer(stream_, buffers[0], nullptr, nullptr), GC_ERR_BUSY);
    ASSERT_EQ(DSFlushQueue(stream_, ACQ_QUEUE_OUTPUT_DISCARD), GC_ERR_SUCCESS);
    EXPECT_EQ(DSRevokeBuffer(stream_, buffers[0], nullptr, nullptr), GC_ERR_SUCCESS) << lastErrorText();
}

TEST_F(PcieStream, ABufferSmallerThanTheTransferNeverReachesTheDriver) {
    // 4096 bytes short of what the camera transfers.
    const auto buffers = announce(1, kRawSize - 4096);
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    queueAll(buffers);
    // The acquisition was not started and the wait time is 0, so the buffer must have gone
    // straight to the output queue when it was queued.
    BUFFER_HANDLE buffer = next(0);
    ASSERT_EQ(buffer, buffers[0]);
    EXPECT_EQ(info<bool8_t>(buffer, 1004), 1) << "CORRUPT";
    EXPECT_EQ(info<bool8_t>(buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
}

TEST_F(PcieStream, WithTheChunkFlagTheChunksAreTheInformationChunkAndTheImage) {
    // Set before the start, so that the first frame already carries its chunks.
    dma().setChunkFlag(true);
    const auto buffers = announce(4);
    queueAll(buffers);
    start();
    BUFFER_HANDLE buffer = next();
    ASSERT_NE(buffer, nullptr);
    SINGLE_CHUNK_DATA chunks[4] = {};
    // Goes in as the capacity of the array and comes back as the number of chunks found.
    size_t count = 4;
    ASSERT_EQ(DSGetBufferChunkData(stream_, buffer, chunks, &count), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(chunks[0].ChunkID, 0x44455569u);
    // The information chunk is listed first although it lies behind the image in memory, 8 bytes
    // after its end. The image chunk starts at offset 0 and covers the whole image.
    EXPECT_EQ(chunks[0].ChunkOffset, static_cast<ptrdiff_t>(kImageBytes + 8));
    EXPECT_EQ(chunks[0].ChunkLength, 104u);
    EXPECT_EQ(chunks[1].ChunkID, 0x11223344u);
    EXPECT_EQ(chunks[1].ChunkOffset, 0);
    EXPECT_EQ(chunks[1].ChunkLength, kImageBytes);
    stop();
}

// A trailer that makes no sense (width 0) gives no image: its buffer comes back incomplete, empty and with
// the bad-information bit, never as a complete image of the previous frame's size.
TEST_F(PcieStream, ABufferWhoseTrailerMakesNoSenseComesBackIncompleteAndEmpty) {
    // Spoils the second frame of three, so there is a good frame before it and one after it. That
    // the third is complete again shows that the bad trailer has no lasting effect.
    dma().corruptTrailers({2});
    const auto buffers = announce(4);
    queueAll(buffers);
    start();
    std::vector<uint64_t> complete;
    for (int i = 0; i < 3; ++i) {
        BUFFER_HANDLE buffer = next();
        ASSERT_NE(buffer, nullptr);
        if (info<bool8_t>(buffer, BUFFER_INFO_IS_INCOMPLETE) == 0) {
            complete.push_back(info<uint64_t>(buffer, BUFFER_INFO_FRAMEID));
            EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), kImageBytes);
            continue;
        }
        EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), 0u);
        uint8_t full[kz::bufferInfoFullSize] = {};
        INFO_DATATYPE type = 0;
        size_t size = sizeof full;
        ASSERT_EQ(DSGetBufferInfo(stream_, buffer, 1000, &type, full, &size), GC_ERR_SUCCESS);
        // Byte 184 of the full record carries the flag for this case.
        EXPECT_EQ(full[184], 1) << "bad information";
    }
    stop();
    // The frame ID is collected from complete buffers alone, so frame 2 must be the one that is
    // missing.
    EXPECT_EQ(complete, (std::vector<uint64_t>{1, 3}));
}

TEST_F(PcieStream, ChunkDataOfABufferWithoutChunksIsNoData) {
    const auto buffers = announce(4);
    queueAll(buffers);
    start();
    BUFFER_HANDLE buffer = next();
    ASSERT_NE(buffer, nullptr);
    size_t count = 4;
    // A null array asks for the number of chunks only. Without the chunk flag the answer is an
    // error code and not a count of 0.
    EXPECT_EQ(DSGetBufferChunkData(stream_, buffer, nullptr, &count), GC_ERR_NO_DATA);
    stop();
}

TEST_F(PcieStream, DroppedFramesCountAsLost) {
    // The first ten buffers carry the frames 1 to 4 and 8 to 13. The step from 4 to 8 leaves 8 - 4
    // - 1 = 3 frames that were not delivered.
    dma().dropFrames({5, 6, 7});
    const auto buffers = announce(8);
    queueAll(buffers);
    start();
    // Ten rounds reach well past the gap. A loss can be recognised only when the next frame
    // arrives with a higher ID.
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
    // Discards both queues, so that the old buffers are free to be queued again after the resize.
    ASSERT_EQ(DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    // Hides the rig's helper of the same name: this one always goes to the device's remote port
    // and checks the result. A failure leaves the lambda but not the test.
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
    // The image plus 4096 bytes: 1024 * 768 + 4096 = 790528.
    ASSERT_EQ(payload, 1024u * 768u + 4096u);

    // Without a new announce the old buffers never reach the driver, and nothing is written past them.
    queueAll(old);
    for (size_t i = 0; i < old.size(); ++i) {
        BUFFER_HANDLE buffer = next(0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(info<bool8_t>(buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 1);
        EXPECT_EQ(info<bool8_t>(buffer, 1004), 1);
        // Possible without a flush, because next() has just taken the buffer out of the output
        // queue.
        ASSERT_EQ(DSRevokeBuffer(stream_, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << lastErrorText();
    }
    const auto fresh = announce(3, payload);
    queueAll(fresh);
    // Started by hand, because the event is still registered from the first start and a second
    // registration would be refused.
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
    // Starts as success, so the abort code checked at the end must come from the call in the
    // thread.
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        waited = EventGetData(event_, &data, &size, kForever);
    });
    auto& stream = static_cast<kz::DataStreamModule&>(*static_cast<kz::TransportLayerBasePort*>(stream_));
    // Closing earlier could invalidate the handle before the waiter has used it, and the result
    // would be another code than the abort this test is about.
    EXPECT_TRUE(eventually([&] { return stream.moduleLock().countsForTest().active == 1; }))
        << "the waiter holds the stream's guard";
    EXPECT_EQ(DSClose(stream_), GC_ERR_SUCCESS) << lastErrorText();
    // The handle is dead after DSClose(), so nothing that runs later may use it.
    stream_ = nullptr;
    // The join also makes it correct to read the plain variable waited, which the thread has
    // written.
    waiter.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);
}

TEST_F(PcieStream, ARawImageSizeOf0KeepsThePoolLimitAndRefusesEveryBuffer) {
    constexpr uint64_t kRawImageSizeRegister = 0x1000444;
    auto& stream = static_cast<kz::DataStreamModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(stream_));
    // Remembered before the change, because with a size of 0 no new limit can be calculated and
    // the old one has to stay.
    const uint64_t limit = stream.kernelPoolBuffersMax();
    uint32_t zero = 0;
    size_t size = sizeof zero;
    ASSERT_EQ(GCWritePort(remotePort(device_), kRawImageSizeRegister, &zero, &size), GC_ERR_SUCCESS);
    const auto buffers = announce(2);
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    queueAll(buffers);
    EXPECT_EQ(stream.kernelPoolBuffersMax(), limit);
    for (size_t i = 0; i < buffers.size(); ++i) {
        BUFFER_HANDLE buffer = next(0);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(info<bool8_t>(buffer, 1004), 1) << "CORRUPT";
        // The buffers are reported as corrupt but not as too small: with a size of 0 there is no
        // transfer that could exceed them.
        EXPECT_EQ(info<bool8_t>(buffer, BUFFER_INFO_DATA_LARGER_THAN_BUFFER), 0);
    }
    EXPECT_NE(log().find("failed - -2"), std::string::npos);
}

TEST(PcieStreamPool, TheDriverHoldsAtMostTwoGiBOrAThousandAndTwentyFourBuffers) {
    struct Row {
        uint32_t rawImageSize;
        uint64_t limit;
    };
    // With images of 8 MiB, 256 buffers would fill 2 GiB exactly, and the limit is one fewer, 255.
    // With 1 MiB the memory would allow far more, so the cap of 1024 applies. A size of 0 returns
    // the limit passed in, here 77.
    for (const Row& row : {Row{8u << 20, 255}, Row{1u << 20, 1024}, Row{0, 77}}) {
        EXPECT_EQ(kz::DataStreamModulePCIE::kernelPoolMaxFor(row.rawImageSize, 77), row.limit)
            << row.rawImageSize;
    }
}

TEST_F(PcieStream, ANumberToAcquireOf5EndsTheAcquisitionWithTheFifthBuffer) {
    // Three buffers more than the acquisition needs, so it ends because of its number and not for
    // want of buffers.
    const auto buffers = announce(8);
    queueAll(buffers);
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    ASSERT_EQ(DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, 5), GC_ERR_SUCCESS);
    acquisitionCommand(1);
    for (int i = 0; i < 5; ++i)
        ASSERT_NE(next(), nullptr);
    // The stream has ended the acquisition by itself, before any stop call. That is why
    // DSStopAcquisition() is refused below, while the camera still needs its own stop command.
    EXPECT_EQ(streamInfo<bool8_t>(STREAM_INFO_IS_GRABBING), 0);
    acquisitionCommand(0);
    EXPECT_EQ(DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT), GC_ERR_RESOURCE_IN_USE);
}

TEST_F(PcieStream, AnErrorRecordTooLargeForTheCallerStaysAtTheHead) {
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GCRegisterEvent(device_, EVENT_ERROR, &errors), GC_ERR_SUCCESS) << lastErrorText();
    // Two records, so that the reads below can show that the refused call neither dropped the
    // first nor changed the order.
    for (int32_t code : {-1005, -1001}) {
        auto* record = new kz::ErrorRecord;
        record->code = code;
        std::snprintf(record->text, sizeof record->text, "record %d", code);
        pcieOf(device_).errorHandler()->Post(record);
    }
    kz::ErrorRecord out;
    // Smaller than a record. The refused call reports the needed 516 bytes through the same
    // variable.
    size_t size = 100;
    EXPECT_EQ(EventGetData(errors, &out, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 516u);
    for (int32_t code : {-1005, -1001}) {
        // Set anew in each round, because the call before has overwritten it.
        size = sizeof out;
        ASSERT_EQ(EventGetData(errors, &out, &size, 0), GC_ERR_SUCCESS);
        EXPECT_EQ(out.code, code);
    }
    EXPECT_NE(log().find("EVENT_ERROR: -1016 record -1005"), std::string::npos);
    EXPECT_EQ(GCUnregisterEvent(device_, EVENT_ERROR), GC_ERR_SUCCESS);
}

TEST_F(PcieStream, UnregisteringTheErrorEventEndsAnEndlessWait) {
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GCRegisterEvent(device_, EVENT_ERROR, &errors), GC_ERR_SUCCESS) << lastErrorText();
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        kz::ErrorRecord out;
        size_t size = sizeof out;
        waited = EventGetData(errors, &out, &size, kForever);
    });
    // Waits until the thread is inside the call. This time the guard is that of the error handler,
    // as the error event belongs to the device and not to the stream.
    EXPECT_TRUE(eventually([&] {
        return pcieOf(device_).errorHandler()->moduleLock().countsForTest().active == 1;
    })) << "the waiter holds the error handler's guard";
    EXPECT_EQ(GCUnregisterEvent(device_, EVENT_ERROR), GC_ERR_SUCCESS) << lastErrorText();
    waiter.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);
}

TEST_F(PcieStream, InLegacyModeClosingEndsAWaiterThatHasNotStartedItsWait) {
    uint8_t on = 1;
    INFO_DATATYPE type = INFO_DATATYPE_BOOL8;
    size_t size = 1;
    ASSERT_EQ(TLIKZ_GCSetParam(TL_INFO_LEGACY_MODE, &type, &on, &size), GC_ERR_SUCCESS) << lastErrorText();
    // The stream that the set-up opened dates from before the mode change, so it is closed and a
    // new one is opened with the mode switched on.
    ASSERT_EQ(DSClose(stream_), GC_ERR_SUCCESS);
    char id[256] = {};
    size = sizeof id;
    ASSERT_EQ(DevGetDataStreamID(device_, 0, id, &size), GC_ERR_SUCCESS);
    ASSERT_EQ(DevOpenDataStream(device_, id, &stream_), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    auto& stream = static_cast<kz::DataStreamModule&>(*static_cast<kz::TransportLayerBasePort*>(stream_));
    // The closer starts once the waiter holds the stream's guard, before its pop; the latch opens once the
    // closer has closed the output queue and waits for that guard. Started earlier, the close would refuse
    // the waiter's handle instead.
    std::mutex latch;
    // Taken before the waiter exists, so that the hook below is certain to block on it.
    latch.lock();
    std::atomic<bool> reached{false};
    // Runs in the waiter's thread between taking the guard and starting the wait. It reports that
    // this point is reached and then stands still until the main thread opens the latch.
    stream.setBeforeDeliveryWaitForTest([&] {
        reached.store(true);
        std::lock_guard hold(latch);
    });
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t dataSize = sizeof data;
        waited = EventGetData(event_, &data, &dataSize, kForever);
    });
    EXPECT_TRUE(eventually([&] { return reached.load(); }));
    GC_ERROR closed = GC_ERR_ERROR;
    std::thread closer([&] { closed = DSClose(stream_); });
    // A waiting writer means that DSClose() is blocked on the guard the waiter holds. Opening the
    // latch now sends the waiter into a wait on a queue that is already closed, and that wait must
    // end at once.
    EXPECT_TRUE(eventually([&] { return stream.moduleLock().countsForTest().waitingWriters == 1; }));
    latch.unlock();
    closer.join();
    waiter.join();
    stream_ = nullptr;
    // Both threads are joined by now. The close has to succeed even though a waiter was inside the
    // stream when it began.
    EXPECT_EQ(closed, GC_ERR_SUCCESS);
    EXPECT_EQ(waited, GC_ERR_ABORT);
}

TEST_F(PcieStream, UnregisteringTheRemoteDeviceEventEndsAnEndlessWait) {
    EVENT_HANDLE remote = nullptr;
    ASSERT_EQ(GCRegisterEvent(device_, EVENT_REMOTE_DEVICE, &remote), GC_ERR_SUCCESS) << lastErrorText();
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        uint8_t message[1024];
        size_t size = sizeof message;
        waited = EventGetData(remote, message, &size, kForever);
    });
    // Gives the thread time to enter its wait; this test has no counter to poll for that.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(GCUnregisterEvent(device_, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS) << lastErrorText();
    waiter.join();
    // This event kind answers with an invalid handle, unlike the new-buffer and error events,
    // whose waits end with an abort.
    EXPECT_EQ(waited, GC_ERR_INVALID_HANDLE);
}

TEST_F(PcieStream, DestroyingTheDeviceEndsAnEndlessRemoteDeviceWait) {
    EVENT_HANDLE remote = nullptr;
    ASSERT_EQ(GCRegisterEvent(device_, EVENT_REMOTE_DEVICE, &remote), GC_ERR_SUCCESS) << lastErrorText();
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        uint8_t message[1024];
        size_t size = sizeof message;
        waited = EventGetData(remote, message, &size, kForever);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Closing the system takes the device and the stream with it, so both handles are cleared
    // below. tl_ keeps its value, which makes the rig's TearDown() still close the library.
    ASSERT_EQ(TLClose(tl_), GC_ERR_SUCCESS) << lastErrorText();
    waiter.join();
    stream_ = nullptr;
    device_ = nullptr;
    EXPECT_EQ(waited, GC_ERR_INVALID_HANDLE);
}

// A sleep releases every buffer of the ring; each wait ends with 0 and an untouched record, which is
// not a transfer. (After the wake the driver refuses every request until the device restarts.)
TEST_F(PcieStream, BuffersThatASleepReleasedComeBackCorruptAndFlushedNotAsFrames) {
    const auto buffers = announce(4);
    // No frame may arrive on its own, so all four buffers are still in the driver when the machine
    // goes to sleep.
    dma().setPacing(kz::sim::Pacing::Manual);
    queueAll(buffers);
    start();
    kernel().sleep();
    kernel().wake();
    std::set<BUFFER_HANDLE> seen;
    for (size_t i = 0; i < buffers.size(); ++i) {
        BUFFER_HANDLE buffer = next();
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(seen.insert(buffer).second);
        uint8_t full[kz::bufferInfoFullSize] = {};
        INFO_DATATYPE type = 0;
        size_t size = sizeof full;
        ASSERT_EQ(DSGetBufferInfo(stream_, buffer, 1000, &type, full, &size), GC_ERR_SUCCESS);
        // Bytes 16 and 168 of the full record are the flags; the two queries after them confirm
        // that the buffer is not offered as a new image.
        EXPECT_EQ(full[16], 1) << "FLUSHED";
        EXPECT_EQ(full[168], 1) << "CORRUPT";
        EXPECT_EQ(info<bool8_t>(buffer, BUFFER_INFO_NEW_DATA), 0);
        EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), 0u);
    }
    // The message would appear if the unfilled buffers had been searched for image information.
    EXPECT_EQ(log().find("Error in chunk data format"), std::string::npos) << "no trailer was read";
}

TEST_F(PcieStream, ACompositeAnnounceWithoutSegmentArraysIsRefused) {
    BUFFER_HANDLE buffer = nullptr;
    // Segments are checked in order, and for each the pointer before the size. Without a pointer
    // array the complaint is therefore about the pointer of segment 0.
    EXPECT_EQ(DSAnnounceCompositeBuffer(stream_, 2, nullptr, nullptr, nullptr, &buffer),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid segment pointer passed(NULL) for segment 0");
    // The address merely has to be non-null to get past the pointer check. The missing size array
    // then counts as size 0.
    void* segments[2] = {this, this};
    EXPECT_EQ(DSAnnounceCompositeBuffer(stream_, 2, segments, nullptr, nullptr, &buffer),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid segment size passed(0) for segment 0");
    // Segment 0 is valid now, so the message has to name segment 1.
    size_t sizes[2] = {16, 0};
    EXPECT_EQ(DSAnnounceCompositeBuffer(stream_, 2, segments, sizes, nullptr, &buffer),
              GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid segment size passed(0) for segment 1");
    sizes[1] = 16;
    // With all arguments valid the call gets past the checks and ends with the code for an
    // unsupported function.
    EXPECT_EQ(DSAnnounceCompositeBuffer(stream_, 2, segments, sizes, nullptr, &buffer),
              GC_ERR_NOT_IMPLEMENTED);
}

}  // namespace

namespace {

TEST_F(PcieStream, ConsumerMistakesGetTheirCodes) {
    BUFFER_HANDLE none = nullptr;
    EXPECT_EQ(DSAllocAndAnnounceBuffer(stream_, 0, nullptr, &none), GC_ERR_INVALID_PARAMETER)
        << lastErrorText();
    const auto buffers = announce(2);
    queueAll(buffers);
    start();
    ASSERT_EQ(DSQueueBuffer(stream_, next()), GC_ERR_SUCCESS);
    // Announced while the acquisition runs but not queued, so it has never been filled and has no
    // time stamp to give.
    const auto late = announce(1);
    info<uint64_t>(late[0], BUFFER_INFO_TIMESTAMP, GC_ERR_NOT_AVAILABLE);
    // During the acquisition this buffer is in use by the stream. It can be revoked after the stop
    // and a flush that empties both queues.
    EXPECT_EQ(DSRevokeBuffer(stream_, buffers[0], nullptr, nullptr), GC_ERR_BUSY);
    stop();
    ASSERT_EQ(DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
    for (BUFFER_HANDLE buffer : buffers)
        EXPECT_EQ(DSRevokeBuffer(stream_, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << lastErrorText();
}

// Six buffers everywhere: two delivered and two that stop flushed in the output queue, one queued, one only
// announced. Each flush mode moves its queues.
TEST_F(PcieStream, TheFiveFlushModesMoveTheirQueues) {
    struct Row {
        ACQ_QUEUE_TYPE mode;
        size_t queued, awaitingDelivery;
    };
    // Each row starts with 4 buffers in the output queue, 1 queued and 1 idle. Input to output
    // gives 4 + 1 = 5, all to input gives 4 + 1 + 1 = 6, and unqueued to input gives 1 + 1 = 2
    // while the 4 stay where they are.
    const Row rows[] = {
        {ACQ_QUEUE_INPUT_TO_OUTPUT, 0, 5},   {ACQ_QUEUE_OUTPUT_DISCARD, 1, 0}, {ACQ_QUEUE_ALL_TO_INPUT, 6, 0},
        {ACQ_QUEUE_UNQUEUED_TO_INPUT, 2, 4}, {ACQ_QUEUE_ALL_DISCARD, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        const auto buffers = announce(6);
        dma().setPacing(kz::sim::Pacing::Manual);
        // Buffers 0 to 3 take part in the acquisition; 4 and 5 are kept for the states set up
        // after the stop.
        queueAll({buffers.begin(), buffers.begin() + 4});
        // The registration outlives a round, so only the first one makes it.
        if (event_ == nullptr) {
            ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
        }
        ASSERT_EQ(DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS);
        acquisitionCommand(1);
        dma().trigger(2);
        // Waits at most 500 times 2 ms, about a second, for the two triggered frames. Stopping
        // sooner could flush buffers that were meant to arrive filled.
        for (int wait = 0; wait < 500 && streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY) < 2; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stop();
        ASSERT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 4u);
        // Queued after the stop, so no driver takes it and it stays in the input queue.
        ASSERT_EQ(DSQueueBuffer(stream_, buffers[4]), GC_ERR_SUCCESS);
        ASSERT_EQ(DSFlushQueue(stream_, row.mode), GC_ERR_SUCCESS) << lastErrorText();
        EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_QUEUED), row.queued);
        EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), row.awaitingDelivery);
        // A flush moves buffers between queues but does not undo their announcement.
        EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_ANNOUNCED), 6u);
        // Leaves no buffer in a queue, which the revocations need, so that the next row starts
        // from nothing.
        ASSERT_EQ(DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD), GC_ERR_SUCCESS);
        for (BUFFER_HANDLE buffer : buffers)
            ASSERT_EQ(DSRevokeBuffer(stream_, buffer, nullptr, nullptr), GC_ERR_SUCCESS) << lastErrorText();
    }
}

TEST_F(PcieStream, TimeOutsAndKills) {
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    // Once without waiting and once with a real wait, as both have to end with the same code.
    next(0, GC_ERR_TIMEOUT);
    next(20, GC_ERR_TIMEOUT);
    GC_ERROR waited = GC_ERR_SUCCESS;
    std::thread waiter([&] {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        waited = EventGetData(event_, &data, &size, kForever);
    });
    // Outside legacy mode, the kill ends the wait whether it comes before the wait starts or during it.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(EventKill(event_), GC_ERR_SUCCESS);
    waiter.join();
    EXPECT_EQ(waited, GC_ERR_ABORT);
    // Nobody is waiting now, so this kill is kept for the next wait. That one ends at once
    // although it may last for ever, and it uses the kill up: the wait after it simply times out.
    ASSERT_EQ(EventKill(event_), GC_ERR_SUCCESS);
    next(kForever, GC_ERR_ABORT);
    next(0, GC_ERR_TIMEOUT);
}

}  // namespace

namespace {

TEST_F(PcieStream, BufferIndicesOutsideTheAnnouncedOnesAreRefusedWithTheirReason) {
    BUFFER_HANDLE buffer = nullptr;
    // An empty stream has no highest index that could be named, so it answers with its own text.
    EXPECT_EQ(DSGetBufferID(stream_, 0, &buffer), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(lastErrorText(), "Buffer index(0) is invalid as there are no buffers allowed at the moment!");
    const auto buffers = announce(2);
    // Two buffers have the indices 0 and 1, so 2 is the first one outside.
    EXPECT_EQ(DSGetBufferID(stream_, 2, &buffer), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(lastErrorText(), "Buffer index(2) is greater than the maximum allowed(1)!");
    ASSERT_EQ(DSGetBufferID(stream_, 1, &buffer), GC_ERR_SUCCESS);
    // Either handle is accepted, because the test does not rely on the order in which indices are
    // given out.
    EXPECT_TRUE(buffer == buffers[0] || buffer == buffers[1]);
}

}  // namespace

namespace {

TEST_F(PcieStream, EachEventKindAnswersItsInformation) {
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GCRegisterEvent(device_, EVENT_ERROR, &errors), GC_ERR_SUCCESS) << lastErrorText();
    const auto buffers = announce(2);
    dma().setPacing(kz::sim::Pacing::Manual);
    queueAll(buffers);
    start();
    dma().trigger(1);
    // The first buffer is taken and queued again, so both buffers are with the stream when it
    // stops.
    ASSERT_EQ(DSQueueBuffer(stream_, next()), GC_ERR_SUCCESS);
    stop();
    struct Row {
        EVENT_HANDLE event;
        EVENT_INFO_CMD cmd;
        INFO_DATATYPE type;
        uint64_t value;
    };
    // The stop flushed both buffers into the output queue after the first was taken and requeued.
    const Row rows[] = {
        {errors, EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, EVENT_ERROR},
        {errors, EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 0},
        {errors, EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 0},
        {errors, EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, 516},
        {errors, EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, 516},
        {event_, EVENT_EVENT_TYPE, INFO_DATATYPE_INT32, EVENT_NEW_BUFFER},
        {event_, EVENT_NUM_IN_QUEUE, INFO_DATATYPE_SIZET, 2},
        {event_, EVENT_NUM_FIRED, INFO_DATATYPE_UINT64, 3},
        {event_, EVENT_SIZE_MAX, INFO_DATATYPE_SIZET, 16},
        {event_, EVENT_INFO_DATA_SIZE_MAX, INFO_DATATYPE_SIZET, 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.cmd);
        // Wide enough for all the types in the table and zeroed, so an answer of 4 bytes does not
        // leave stray upper bytes.
        uint64_t value = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        ASSERT_EQ(EventGetInfo(row.event, row.cmd, &type, &value, &size), GC_ERR_SUCCESS) << lastErrorText();
        EXPECT_EQ(type, row.type);
        EXPECT_EQ(size, row.type == INFO_DATATYPE_INT32 ? 4u : 8u);
        // A 32-bit answer fills the lower half only, so just that half is compared.
        EXPECT_EQ(row.type == INFO_DATATYPE_INT32 ? value & 0xFFFFFFFF : value, row.value);
    }
    EXPECT_EQ(GCUnregisterEvent(device_, EVENT_ERROR), GC_ERR_SUCCESS) << lastErrorText();
}

TEST_F(PcieStream, ANewBufferEventHandleIsRefusedOnceUnregisteredAndItsSlotTakenAgain) {
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    // The handle is a small number and not an address; without its low 16 bits the value 2
    // remains.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(event_) >> 16, 2u);
    ASSERT_EQ(GCUnregisterEvent(stream_, EVENT_NEW_BUFFER), GC_ERR_SUCCESS) << lastErrorText();
    size_t queued = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof queued;
    // The handle is refused as soon as the event is unregistered, while the stream itself is still
    // open.
    EXPECT_EQ(EventGetInfo(event_, EVENT_NUM_IN_QUEUE, &type, &queued, &size), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastErrorText(), "Invalid data stream handle");
    EXPECT_EQ(GCUnregisterEvent(stream_, EVENT_NEW_BUFFER), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastErrorText(), "Trying to remove an unregistered event from the stream");
    const EVENT_HANDLE freed = event_;
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    // A new registration takes the freed slot and so gets the same handle value as before.
    EXPECT_EQ(event_, freed);
}

TEST_F(PcieStream, AClosedStreamsEventHandleIsRefusedUnfollowed) {
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    ASSERT_EQ(DSClose(stream_), GC_ERR_SUCCESS) << lastErrorText();
    stream_ = nullptr;
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    // The endless wait is deliberate: the call has to refuse the handle at once, or the test would
    // hang here.
    EXPECT_EQ(EventGetData(event_, &data, &size, kForever), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastErrorText(), "Invalid data stream handle");
    EXPECT_EQ(EventKill(event_), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(EventFlush(event_), GC_ERR_INVALID_HANDLE);
}

TEST_F(PcieStream, RegistrationsOfUnsupportedKindsAndSecondOnesAreRefusedWithTheirTexts) {
    ASSERT_EQ(GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_), GC_ERR_SUCCESS);
    char id[256] = {};
    size_t size = sizeof id;
    INFO_DATATYPE type = 0;
    // The last row's message ends with the stream's ID, so that is read first.
    ASSERT_EQ(DSGetInfo(stream_, STREAM_INFO_ID, &type, id, &size), GC_ERR_SUCCESS);
    struct Row {
        void* module;
        EVENT_TYPE type;
        GC_ERROR code;
        std::string text;
    };
    // Known event types that a module does not offer give "not implemented", whereas the unknown
    // number 6 is an invalid parameter. The last row is a supported kind that is registered
    // already.
    const Row rows[] = {
        {stream_, EVENT_MODULE, GC_ERR_NOT_IMPLEMENTED, "Unsupported event type(5(EVENT_MODULE))"},
        {device_, EVENT_MODULE, GC_ERR_NOT_IMPLEMENTED, "Unsupported event type(5(EVENT_MODULE))"},
        {device_, EVENT_FEATURE_INVALIDATE, GC_ERR_NOT_IMPLEMENTED,
         "Unsupported event type(2(EVENT_FEATURE_INVALIDATE))"},
        {device_, EVENT_FEATURE_CHANGE, GC_ERR_NOT_IMPLEMENTED,
         "Unsupported event type(3(EVENT_FEATURE_CHANGE))"},
        {device_, 6, GC_ERR_INVALID_PARAMETER, "Invalid event type(6)"},
        {stream_, EVENT_ERROR, GC_ERR_NOT_IMPLEMENTED, "Unsupported event type(0(EVENT_ERROR))"},
        {device_, EVENT_NEW_BUFFER, GC_ERR_NOT_IMPLEMENTED,
         "The event type(1(EVENT_NEW_BUFFER)) is only supported for the data stream module"},
        {stream_, EVENT_NEW_BUFFER, GC_ERR_RESOURCE_IN_USE,
         std::string("A new buffer event has already been registered for data stream ") + id},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EVENT_HANDLE handle = nullptr;
        EXPECT_EQ(GCRegisterEvent(row.module, row.type, &handle), row.code);
        EXPECT_EQ(lastErrorText(), row.text);
        // A refused registration must leave the caller's handle alone.
        EXPECT_EQ(handle, nullptr);
    }
}

TEST_F(PcieStream, AWaitWithoutABufferStillTakesTheDeliveredBuffer) {
    const auto buffers = announce(1);
    queueAll(buffers);
    start();
    stop();
    size_t size = 0;
    // A null pointer with size 0 is not a harmless size query here: it reports the size, but the
    // buffer leaves the output queue all the same and its handle is not delivered.
    EXPECT_EQ(EventGetData(event_, nullptr, &size, 0), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(size, sizeof(EVENT_NEW_BUFFER_DATA));
    EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), 0u);
}

}  // namespace

namespace {

// What a consumer reads of a buffer, what the information chunk in it says and what the camera wrote into
// its trailer (the simulator's record of the frame) agree.
TEST_F(PcieStream, TheBufferInformationIsTheInformationChunksAndTheTrailers) {
    kz::sim::FrameFormat format;
    // Offsets other than 0, so that a field nobody filled in cannot agree by chance.
    format.offsetX = 16;
    format.offsetY = 8;
    dma().setFrameFormat(format);
    dma().setChunkFlag(true);
    // A fixed value that needs more than 32 bits, so a time stamp cut to its lower half would be
    // noticed.
    dma().setTimestampSource([] { return uint64_t{0x0123456789AB}; });
    dma().setPacing(kz::sim::Pacing::Manual);
    const auto buffers = announce(2);
    queueAll(buffers);
    start();
    dma().trigger(1);
    BUFFER_HANDLE buffer = next();
    ASSERT_NE(buffer, nullptr);
    stop();

    const uint64_t frameId = info<uint64_t>(buffer, BUFFER_INFO_FRAMEID);
    const auto frames = dma().dump().lastFrames;
    // The simulator keeps several frames, so the record is looked up by the ID that the buffer
    // reports.
    const auto written = std::find_if(frames.begin(), frames.end(),
                                      [&](const kz::sim::FrameRecord& f) { return f.frameId == frameId; });
    ASSERT_NE(written, frames.end()) << "frame " << frameId;
    const kz::sim::StreamTrailerFields& trailer = written->trailer;
    EXPECT_EQ(trailer.frameId, frameId);

    SINGLE_CHUNK_DATA chunks[2] = {};
    size_t count = 2;
    ASSERT_EQ(DSGetBufferChunkData(stream_, buffer, chunks, &count), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(chunks[0].ChunkLength, 104u);
    // The chunk's offset counts from the start of the buffer, so the base address is added to it.
    const auto* chunk =
        static_cast<const uint8_t*>(info<void*>(buffer, BUFFER_INFO_BASE)) + chunks[0].ChunkOffset;
    const auto u32At = [&](size_t at) {
        uint32_t value = 0;
        // Copied and not read through a cast pointer, as the chunk's address need not be aligned.
        // The time stamp at offset 20 is copied for the same reason.
        std::memcpy(&value, chunk + at, sizeof value);
        return value;
    };
    uint64_t chunkTimestamp = 0;
    std::memcpy(&chunkTimestamp, chunk + 20, sizeof chunkTimestamp);

    struct Row {
        const char* what;
        uint64_t bufferInfo, infoChunk, written;
    };
    // The height is calculated as image bytes divided by width, which holds because the pixel
    // format has one byte per pixel.
    const Row rows[] = {
        {"width", info<size_t>(buffer, BUFFER_INFO_WIDTH), u32At(8), trailer.width},
        {"height", info<size_t>(buffer, BUFFER_INFO_HEIGHT), u32At(12),
         trailer.imageByteCount / trailer.width},
        {"x offset", info<size_t>(buffer, BUFFER_INFO_XOFFSET), u32At(0), trailer.offsetX},
        {"y offset", info<size_t>(buffer, BUFFER_INFO_YOFFSET), u32At(4), trailer.offsetY},
        {"pixel format", info<uint64_t>(buffer, BUFFER_INFO_PIXELFORMAT), u32At(16), trailer.pixelFormat},
        {"time stamp", info<uint64_t>(buffer, BUFFER_INFO_TIMESTAMP), chunkTimestamp, trailer.timestamp},
    };
    for (const Row& row : rows) {
        // Two comparisons tie the three sources together: what the consumer reads equals the
        // chunk, and the chunk equals what the camera wrote.
        EXPECT_EQ(row.bufferInfo, row.infoChunk) << row.what;
        EXPECT_EQ(row.infoChunk, row.written) << row.what;
    }
    // Three sources could also agree on a wrong value, so some fields are checked against known
    // numbers as well.
    EXPECT_EQ(trailer.width, 640u);
    EXPECT_EQ(trailer.offsetX, 16u);
    EXPECT_EQ(trailer.timestamp, 0x0123456789ABu);
}

}  // namespace

namespace {

// The addresses lie inside the 256-byte part that starts at kReadOnlyPart: the input count is at
// offset 0xE0, and the alignment at 0xFC fills the last four bytes.
constexpr uint64_t kInputCountRegister = 0x020000E0, kOutputCountRegister = 0x020000E4,
                   kStartedCountRegister = 0x020000E8, kGrabbingRegister = 0x020000F4,
                   kAlignmentRegister = 0x020000FC, kReadOnlyPart = 0x02000000;
constexpr size_t kReadOnlyPartSize = 256;

// The dynamic registers of the stream, as one read of the whole read-only part or of the two counts sees
// them, against the stream information.
TEST_F(PcieStream, ReadsRefreshTheDynamicRegistersTheyCover) {
    const auto buffers = announce(4);
    dma().setPacing(kz::sim::Pacing::Manual);
    queueAll(buffers);
    start();
    dma().trigger(1);
    // The buffer must have arrived before the table below is filled, because that reads the live
    // counts.
    ASSERT_TRUE(eventually([&] { return streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY) == 1; }));
    // Fetches the whole part with one call, so the registers in it have to be brought up to date
    // together.
    const auto part = [&] {
        std::vector<uint8_t> bytes(kReadOnlyPartSize);
        size_t size = bytes.size();
        EXPECT_EQ(GCReadPort(stream_, kReadOnlyPart, bytes.data(), &size), GC_ERR_SUCCESS) << lastErrorText();
        return bytes;
    };
    const auto at = [](const std::vector<uint8_t>& bytes, uint64_t address, size_t width) {
        // Zeroed, so that a register of 4 bytes leaves the upper half empty and can be compared as
        // a 64-bit number.
        uint64_t value = 0;
        std::memcpy(&value, bytes.data() + (address - kReadOnlyPart), width);
        return value;
    };
    struct Row {
        uint64_t address;
        size_t width;
        uint64_t running, stopped;
    };
    const Row rows[] = {
        {kInputCountRegister, 4, streamInfo<size_t>(STREAM_INFO_NUM_QUEUED), 0},
        {kOutputCountRegister, 4, 1, 4},
        // A buffer handed to the driver stays ACQUIRING until it is reset for reuse.
        {kStartedCountRegister, 8, streamInfo<uint64_t>(STREAM_INFO_NUM_STARTED), 4},
        {kGrabbingRegister, 4, 1, 0},
        {kAlignmentRegister, 4, streamInfo<size_t>(STREAM_INFO_BUF_ALIGNMENT),
         streamInfo<size_t>(STREAM_INFO_BUF_ALIGNMENT)},
    };
    // Checks the values that the table took from the stream itself: 4 buffers less the one
    // delivered leaves 3, and the alignment is one page of 4096 bytes.
    EXPECT_EQ(rows[0].running, 3u);
    EXPECT_EQ(rows[4].running, 4096u);
    const auto running = part();
    // The stop moves the remaining three buffers to the output queue, which then holds all 4.
    stop();
    const auto stopped = part();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(at(running, row.address, row.width), row.running);
        EXPECT_EQ(at(stopped, row.address, row.width), row.stopped);
    }
    ASSERT_EQ(DSFlushQueue(stream_, ACQ_QUEUE_ALL_TO_INPUT), GC_ERR_SUCCESS);
    uint32_t counts[2] = {};
    size_t size = sizeof counts;
    // Eight bytes from the input count on also cover the output count right behind it, so one read
    // has to refresh both.
    ASSERT_EQ(GCReadPort(stream_, kInputCountRegister, counts, &size), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(counts[0], 4u) << "input";
    EXPECT_EQ(counts[1], 0u) << "output";
}

TEST_F(PcieStream, TheConfiguredRegistersOfAPcieStream) {
    struct Row {
        uint64_t address;
        uint32_t value;
    };
    const Row rows[] = {
        {0x0200009C, 10},          // StreamType: PCI
        {0x80000000, 1},           // implemented word 0: PayloadSize
        {0x80000004, 0},           // implemented word 1: no resend, multi-core or memory-mode feature
        {0x020000CC, 0xFFFFFFFF},  // kzStreamAnnounceBufferMaximum
        {0x020000C8, 1},           // StreamAnnounceBufferMinimum
        {0x02000000, 1},           // the resend response time-outs' limits
        {0x02000004, 1000},
    };
    // Each address is read on its own through the stream's port; the stream does not have to be
    // running for this.
    for (const Row& row : rows)
        EXPECT_EQ(read32(stream_, row.address), row.value) << std::hex << row.address;
}

TEST_F(PcieStream, StreamInformationOfThePcieStreamAndItsRefusals) {
    struct Row {
        STREAM_INFO_CMD cmd;
        GC_ERROR code;
        const char* text;
    };
    // 1001 is refused while its type is looked up. 1004 gets past that step and fails at the
    // value, because it can be set but not read.
    const Row rows[] = {
        {STREAM_INFO_FLOW_TABLE, GC_ERR_NOT_IMPLEMENTED,
         "The number of flows cannot be queried for this data stream"},
        {STREAM_INFO_GENDC_PREFETCH_DESCRIPTOR, GC_ERR_NOT_IMPLEMENTED,
         "The GenDC prefetch descriptor cannot be queried for this data stream"},
        {1001, GC_ERR_INVALID_PARAMETER,
         "Unsupported value for iInfoCmd(1001(STREAM_INFO_RESEND_PARAMS)) in type section"},
        {1004, GC_ERR_INVALID_PARAMETER,
         "Unsupported value for iInfoCmd(1004(STREAM_INFO_DO_RESET_STATISTICS)) in value section"},
    };
    for (const Row& row : rows) {
        uint8_t value[64] = {};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream_, row.cmd, &type, value, &size), row.code) << row.cmd;
        EXPECT_EQ(lastErrorText(), row.text);
    }
    INFO_DATATYPE type = 0;
    uint64_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(DSGetFlowInfo(stream_, 0, FLOW_INFO_SIZE, &type, &value, &size), GC_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(type, INFO_DATATYPE_SIZET) << "the type is answered before the value is refused";
    // The call before may have changed the size, so it is set again.
    size = sizeof value;
    ASSERT_EQ(DSGetInfo(stream_, STREAM_INFO_PAYLOAD_SIZE, &type, &value, &size), GC_ERR_SUCCESS)
        << "the PCIe stream answers the device's payload size";
    // The value is the full transfer, so a buffer announced with it is large enough for the data
    // behind the image too.
    EXPECT_EQ(value, kRawSize);
    EXPECT_EQ(streamInfo<bool8_t>(STREAM_INFO_DEFINES_PAYLOADSIZE), 1);
    uint8_t on = 1;
    const uint64_t delivered = streamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED);
    type = 0;
    size = 1;
    EXPECT_EQ(TLIKZ_DSSetStreamParam(stream_, 1004, &type, &on, &size), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
    EXPECT_EQ(streamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), delivered);
    // Information that can be read is not thereby writable: the delivered count refuses to be set.
    EXPECT_EQ(TLIKZ_DSSetStreamParam(stream_, STREAM_INFO_NUM_DELIVERED, &type, &on, &size),
              GC_ERR_INVALID_PARAMETER);
    size = sizeof value;
    ASSERT_EQ(DSGetInfo(stream_, 1002, &type, &value, &size), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(type, INFO_DATATYPE_SIZET);
    EXPECT_EQ(size, 8u);
}

// Entries in order: the first refused one ends the call with its code, those before it keep their answers
// and those after it stay as the caller left them.
TEST_F(PcieStream, AStackedBufferQueryStopsAtItsFirstRefusedEntry) {
    const auto buffers = announce(1);
    size_t announcedSize = 0;
    uint64_t untouched = 0xA5A5A5A5A5A5A5A5;
    uint64_t refused = 0;
    // The middle entry is the one that fails, since a buffer that was never filled has no time
    // stamp. The 77 in the result fields shows whether the call writes there.
    DS_BUFFER_INFO_STACKED entries[3] = {
        {BUFFER_INFO_SIZE, 0, &announcedSize, sizeof announcedSize, 77},
        {BUFFER_INFO_TIMESTAMP, 0, &refused, sizeof refused, 77},
        {BUFFER_INFO_SIZE, 0, &untouched, sizeof untouched, 77},
    };
    EXPECT_EQ(DSGetBufferInfoStacked(stream_, buffers[0], entries, 3), GC_ERR_NOT_AVAILABLE);
    EXPECT_EQ(announcedSize, kRawSize);
    EXPECT_EQ(entries[0].iType, INFO_DATATYPE_SIZET);
    EXPECT_EQ(entries[0].iSize, sizeof(size_t));
    EXPECT_EQ(entries[0].iResult, 77) << "the result field is not written";
    // The third entry still has its type 0, its size and its value, so the call did not go on
    // after the refusal.
    EXPECT_EQ(entries[2].iType, 0);
    EXPECT_EQ(entries[2].iSize, sizeof untouched);
    EXPECT_EQ(untouched, 0xA5A5A5A5A5A5A5A5u);
    // The arguments are checked before any entry is looked at: a missing array and a count of 0
    // have their own messages.
    EXPECT_EQ(DSGetBufferInfoStacked(stream_, buffers[0], nullptr, 3), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "pInfoStacked is invalid(NULL)");
    EXPECT_EQ(DSGetBufferInfoStacked(stream_, buffers[0], entries, 0), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "iNumInfos is invalid(0)");
}

}  // namespace
