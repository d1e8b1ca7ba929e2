#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorManager.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using namespace std::chrono_literals;
namespace reg = fw::reg;
namespace sreg = fw::sreg;
constexpr int kRounds = 40;
constexpr std::int64_t kFramePeriodNs = 500'000;

std::atomic<std::uint32_t> framesSeen{0};
void countFrame(void*, std::int32_t) {
    framesSeen.fetch_add(1, std::memory_order_relaxed);
}

// A camera opened through the entry points on the machine's real time, so that its controller's frames and
// their interrupts come on their own threads.
class SensorManagerThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
        parameter = camera.fw.data<SensorParameter*>("g_pSensorParameter");
        ASSERT_NE(nullptr, parameter);
    }
    void TearDown() override {
        if (parameter)
            setGlobalReset(false);
        camera.destroy();
    }
    // The interrupt thread reads the flag in the synchronous update's callback.
    void setGlobalReset(bool on) {
        __atomic_store_n(&parameter->globalResetActive, on ? 1u : 0u, __ATOMIC_RELAXED);
    }

    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    SensorParameter* parameter = nullptr;
};

// The controller's frame interrupts (the SCDM callbacks, the interrupt counters, the user-data rewrite)
// on the interrupt thread, while a register thread writes Width, ExposureTime with the synchronous
// dynamic-register callback registered and cleared in turn, and gains through the entry point.
TEST_F(SensorManagerThreads, FrameInterruptsBesideRegisterWrites) {
    auto statusCount = camera.fw.fn<decltype(GetSensCtrlStatusIRQCount)>("GetSensCtrlStatusIRQCount");
    ASSERT_EQ(
        0, camera.fw.fn<decltype(SM_RegisterSCDMCallback)>("SM_RegisterSCDMCallback")(countFrame, nullptr));

    rig.camera().sensorController().setFreeRunPeriod(kFramePeriodNs);
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (statusCount() == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(1ms);
    ASSERT_NE(0u, statusCount());

    const std::uint32_t framesBefore = framesSeen.load();
    std::atomic<std::uint32_t> refused{0};
    std::thread registers([&] {
        for (int i = 0; i < kRounds; ++i) {
            const bool odd = i % 2 != 0;
            refused += camera.write32(reg::kIfcRw + reg::ifc::kWidth, odd ? 128 : 256) != 0;
            setGlobalReset(odd);
            refused += camera.write32(reg::kAcRw + sreg::ac::kExposureTime, odd ? 2000 : 1000) != 0;
            const std::uint32_t gains[2] = {odd ? 100u : 0u, odd ? 50u : 10u};
            refused += camera.write(reg::kAcRw + reg::ac::kGain, gains, sizeof gains) != 0;
        }
    });
    registers.join();
    EXPECT_EQ(0u, refused.load());
    // Interrupts kept coming beside the writes.
    const auto later = std::chrono::steady_clock::now() + 10s;
    while (framesSeen.load() == framesBefore && std::chrono::steady_clock::now() < later)
        std::this_thread::sleep_for(1ms);
    EXPECT_GT(framesSeen.load(), framesBefore);
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    camera.fw.fn<decltype(SM_UnregisterSCDMCallback)>("SM_UnregisterSCDMCallback")(countFrame);
}

// A frame's synchronous update does not wait for a register access on another thread, nor runs beside it.
TEST_F(SensorManagerThreads, TheSynchronousUpdateLeavesTheSensorToARunningAccess) {
    setGlobalReset(true);
    auto callback =
        camera.fw.fn<decltype(SensorManagerSyncDynRegsCallback)>("SensorManagerSyncDynRegsCallback");
    auto accessesOfAFrame = [&] {
        rig.camera().clearAccessLog();
        std::thread frame(callback, nullptr, 0);  // as the interrupt thread calls it
        frame.join();
        return rig.camera().accessLog().size();
    };
    EXPECT_NE(0u, accessesOfAFrame());
    camera.fw.fn<decltype(LockRegisterAccess)>("LockRegisterAccess")();
    EXPECT_EQ(0u, accessesOfAFrame());
    camera.fw.fn<decltype(UnlockRegisterAccess)>("UnlockRegisterAccess")();
    EXPECT_NE(0u, accessesOfAFrame());
}

}  // namespace
