// Set switches on an interrupt thread and automatic exposure and white balance on a statistics thread while
// the register thread writes what they drive, stops and restarts the sequencer: no race, no deadlock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "firmware/core/IoManager.h"
#include "firmware/core/Statistics.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/AnalogCtrlManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace {

namespace seq = fw::seq;
namespace reg = fw::reg;
namespace acm = fw::acm;
namespace ana = fw::ana;
constexpr int kRounds = 150;

using ControlManagersThreads = sensortest::CreatedCamera;

// The outcome of the race is not compared with fixed values. A deadlock shows as a test that does
// not end, and the counters prove that both threads really ran beside the register writes.
TEST_F(ControlManagersThreads, SwitchesAndAutoFunctionsBesideTheRegisterThread) {
    auto* cr = static_cast<std::uint8_t*>(
        fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(reg::kCommonReadOnly));
    segmentWord(cr, fw::sreg::cro::kColorFilterA) = 1;
    // The exposure control skips statistics while the resulting frame rate is zero, so without
    // this word its step would do no work; 3000 stands for 30 frames per second.
    segmentWord(cr, fw::sreg::cro::kResultingFrameRate) = 3000;
    ASSERT_EQ(0u, fn<decltype(AnalogCtrlManagerInitialize)>("AnalogCtrlManagerInitialize")());
    // The status is dropped, so a refused write does not end the test.
    const auto write = [&](std::uint32_t address, std::uint32_t value) { camera.write32(address, value); };
    write(reg::kAcRw + fw::sreg::ac::kAcquisitionMode, acm::kSingleFrame);
    write(reg::kAcRw + reg::ac::kExposureAuto, acm::kContinuous);
    write(reg::kAcRw + ana::kBalanceWhiteAuto, ana::kContinuous);
    for (std::uint32_t f : {seq::kExposureTimeFeature, seq::kGainFeature, seq::kUserOutputFeature})
        write(reg::kSeqcRw + seq::kFeatureEnable + 4 * f, 1);
    // Set 0 waits for user output 0; set 2 drives it from its pattern.
    write(reg::kSeqcRw + seq::kTriggerSource, seq::kUserOutput0);
    write(reg::kSeqcRw + seq::kTriggerActivation, 3);  // LevelHigh
    write(reg::kSeqcRw + seq::kOutputs + 4 * 2, 1);
    write(reg::kSeqcRw + seq::kOutputsMask + 4 * 2, 1);
    write(reg::kSeqcRw + seq::kMode, 1);

    const auto startSet = fn<decltype(SEQM_SetStartSet)>("SEQM_SetStartSet");
    const auto stopped = fn<decltype(SEQM_SetStopped)>("SEQM_SetStopped");
    const auto loadLast = fn<decltype(SEQM_LoadLastSet)>("SEQM_LoadLastSet");
    const auto lock = fn<decltype(LockRegisterAccess)>("LockRegisterAccess");
    const auto unlock = fn<decltype(UnlockRegisterAccess)>("UnlockRegisterAccess");
    // The acquisition command's start and stop, as the road runs them.
    const auto start = [&] {
        lock();
        startSet();
        unlock();
    };
    // Both calls share one hold of the lock, so a thread that takes the same lock cannot get in
    // between stopping and loading the last set.
    const auto stop = [&] {
        lock();
        stopped();
        loadLast();
        unlock();
    };
    start();

    std::atomic<bool> done{false};
    std::atomic<std::uint32_t> frames{0}, statistics{0};
    const auto frame = fn<decltype(SEQM_FrameCallback)>("SEQM_FrameCallback");
    // Stands in for the frame interrupt. It calls the callback without taking the register lock
    // here, unlike start and stop, so a set switch can fall at any point of a register write.
    std::thread interrupt([&] {
        while (!done.load()) {
            frame(nullptr, 0);
            frames.fetch_add(1);
            std::this_thread::yield();
        }
    });
    AutoControlRecord* record = fn<decltype(ACM_GetAutoControlRecord)>("ACM_GetAutoControlRecord")();
    const auto exposureStep =
        fn<decltype(AcquisitionCtrlStatisticsCallback)>("AcquisitionCtrlStatisticsCallback");
    const auto whiteStep = fn<decltype(AutoWhiteBalance)>("AutoWhiteBalance");
    std::thread statistic([&] {
        StatisticResult result{};
        result.meanR = 40;
        result.meanG1 = result.meanG2 = 60;
        result.meanB = 50;
        while (!done.load()) {
            // The brightness runs from 20 to 79 and starts again (count 59 gives 79, count 60
            // gives 20), so the exposure control keeps getting new levels. The colour means stay
            // fixed.
            result.brightness = 20 + statistics.load() % 60;
            exposureStep(record, &result);
            whiteStep(nullptr, &result);
            statistics.fetch_add(1);
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < kRounds; ++i) {
        write(reg::kAcRw + reg::ac::kExposureTime, 1000 + 10 * static_cast<std::uint32_t>(i));
        write(reg::kAcRw + reg::ac::kGain, static_cast<std::uint32_t>(i % 7));
        write(reg::kSeqcRw + seq::kExposureTime + 4 * (i % 4), 500 + static_cast<std::uint32_t>(i));
        // Links the sets in a ring, 0 to 1, 1 to 2, 2 to 3 and 3 back to 0. The next-set words lie
        // 8 bytes apart, the exposure times 4.
        write(reg::kSeqcRw + seq::kSetNext + 8 * (i % 4), (i % 4 + 1) % 4);
        float ratio = 1.0f + static_cast<float>(i % 5) / 10;
        camera.write(reg::kAcRw + ana::kBalanceRatio, &ratio, 4);
        write(fw::dio::kDioRw + fw::dio::kUserOutputValue, static_cast<std::uint32_t>(i % 2));
        // Stops at rounds 12, 37 and so on up to 137, and starts again eight rounds later, the
        // last time at 145. Writes therefore meet both a running and a stopped sequencer, and the
        // loop ends with it running, which the stop after the joins undoes.
        if (i % 25 == 12)
            stop();
        if (i % 25 == 20)
            start();
    }
    // Each side made progress while the other two ran.
    const std::uint32_t f0 = frames.load(), s0 = statistics.load();
    // The loop may be over before a thread has had its turn, so five more passes of each are
    // awaited. A thread that hangs keeps the test here.
    while (frames.load() < f0 + 5 || statistics.load() < s0 + 5)
        std::this_thread::yield();
    // The flag has to be set before the joins, as both threads loop until they see it.
    done = true;
    interrupt.join();
    statistic.join();
    stop();
    EXPECT_GT(frames.load(), 0u);
    EXPECT_GT(statistics.load(), 0u);
}

}  // namespace
