/*
 * Exercises the user data packets that the sensor controller keeps in its control RAM, and the
 * stepping of its clock phases. The packets live in the device's userData table: allocation
 * creates the elements, building the control RAM gives them their place, and an update copies
 * their bytes there. The tests call these steps in different orders and judge them by return
 * codes, by the logged register writes and by reading the RAM back. The last test runs updates on
 * a second thread while the first one changes the packet contents.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorUserData.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/hardware/PerformanceCounter.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using sensortest::Writes;
namespace sim = kz::sim;
constexpr std::uint32_t kBase = sensortest::kController;

// Starts from a created camera and adds a way to tell which packets an update wrote, by finding
// their header words in the register write log.
class SensorUserData : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        CreatedCamera::SetUp();
        // The tests and position() dereference device, so a missing one has to stop the test here.
        ASSERT_NE(nullptr, device);
    }
    // The packet headers written since the log was cleared.
    std::set<std::uint64_t> headersWritten() {
        std::set<std::uint64_t> out;
        // A write counts as a header when bit 0x100 is set, the low byte is at least 23 and it
        // lands on the first word of the packet it names. The place matters, as a data word
        // elsewhere could hold the same value. Packet 23 is 0x17, so its header is 0x117.
        for (const auto& [offset, value] : writesTo(kBase + 4 * 2125, kBase + 4 * 2301))
            if (value & 0x100 && (value & 0xFF) >= 23 && offset == kBase + 4 * (2048 + position(value)))
                out.insert(value);
        return out;
    }
    std::uint32_t position(std::uint64_t header) {
        for (std::uint32_t e = 0; e < device->userDataCount; ++e)
            if ((device->userData[e].packetId | 0x100u) == header)
                return device->userData[e].ramPosition;
        // An unknown header gets position 0, which is word 2048. The searched range begins at word
        // 2125, so such a write is not taken for a header.
        return 0;
    }
};

TEST_F(SensorUserData, TheFourElementsAndTheirLookups) {
    auto get = fn<decltype(SensorCtrlGetUserDataElement)>("SensorCtrlGetUserDataElement");
    // Packet id and length of each element, in index order. The ids 23, 55, 71 and 87 are the
    // headers 0x117, 0x137, 0x147 and 0x157 in the next test.
    const std::pair<std::uint8_t, std::uint8_t> defined[] = {{23, 44}, {55, 32}, {71, 16}, {87, 80}};
    for (std::int32_t i = 0; i < 4; ++i) {
        void* element = nullptr;
        ASSERT_EQ(0, get(i, &element)) << i;
        EXPECT_EQ(defined[i].first, static_cast<SensorCtrlUserDataElement*>(element)->packetId) << i;
        EXPECT_EQ(defined[i].second, static_cast<SensorCtrlUserDataElement*>(element)->length) << i;
    }
    EXPECT_EQ(4u, device->userDataCount);
    // The first index on either side of the valid range 0 to 3.
    for (std::int32_t index : {-1, 4}) {
        // Points at a known address rather than null, so that even a null written by the failing
        // lookup would be noticed.
        void* untouched = &index;
        EXPECT_EQ(-4, get(index, &untouched)) << index;
        EXPECT_EQ(&index, untouched) << index;
    }
    EXPECT_EQ(0xFFFFFFFFu, camera.fw.data<std::uint32_t>("g_UserDataElementIndexFramebuffer"));
    // Without elements every lookup and update fails.
    auto free = fn<decltype(SensorCtrlFreeUserDataElements)>("SensorCtrlFreeUserDataElements");
    EXPECT_EQ(0, free(device));
    // A second free finds no elements and reports it, so a caller cannot expect 0 from freeing
    // twice.
    EXPECT_EQ(-4, free(device));
    void* element = nullptr;
    EXPECT_EQ(-4, get(0, &element));
    EXPECT_EQ(-4, fn<decltype(SensorCtrlUpdateUserDataElements)>("SensorCtrlUpdateUserDataElements")());
    EXPECT_EQ(0,
              fn<decltype(SensorCtrlAllocateUserDataElements)>("SensorCtrlAllocateUserDataElements")(device));
    // Index 3 is the last element, so the new allocation has brought back the whole table.
    EXPECT_EQ(0, get(3, &element));
}

TEST_F(SensorUserData, AWindowOnlyUpdateRewritesPacket23Alone) {
    auto update = fn<decltype(SensorCtrlUpdateUserDataElements)>("SensorCtrlUpdateUserDataElements");
    auto necessary = fn<decltype(SensorCtrlIsUpdateUserDataNecessary)>("SensorCtrlIsUpdateUserDataNecessary");
    // The open built the control RAM for its sensor; elements handed over anew are not placed in it.
    ASSERT_EQ(0, fn<decltype(SensorCtrlFreeUserDataElements)>("SensorCtrlFreeUserDataElements")(device));
    ASSERT_EQ(0,
              fn<decltype(SensorCtrlAllocateUserDataElements)>("SensorCtrlAllocateUserDataElements")(device));
    EXPECT_EQ(1, necessary());  // the first update writes every element
    // Not placed yet: nothing is written over the control RAM's head.
    rig.camera().clearAccessLog();
    // An update with unplaced elements still succeeds and uses up the pending request, although it
    // writes nothing.
    EXPECT_EQ(0, update());
    EXPECT_TRUE(writesTo(kBase + 4 * 2048, kBase + 0x4000).empty());
    EXPECT_EQ(0, necessary());

    // Gives the elements their places in the control RAM; from here on an update has somewhere to
    // write.
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, 256, 256, 65536);
    // Narrows the next update to the window packet. The request flag is raised separately on the
    // next line.
    fn<decltype(SensorCtrlUpdateAOIAndSequencerSetOnly)>("SensorCtrlUpdateAOIAndSequencerSetOnly")();
    fn<decltype(SensorCtrlSetUpdateUserDataNecessary)>("SensorCtrlSetUpdateUserDataNecessary")(1);
    rig.camera().clearAccessLog();
    EXPECT_EQ(0, update());
    EXPECT_EQ((std::set<std::uint64_t>{0x117}), headersWritten());
    EXPECT_EQ(0, necessary());
    rig.camera().clearAccessLog();
    // The narrowing lasted for one update. This one writes all four packets even though none was
    // marked necessary, so the update itself does not look at that flag.
    EXPECT_EQ(0, update());
    EXPECT_EQ((std::set<std::uint64_t>{0x117, 0x137, 0x147, 0x157}), headersWritten());
}

TEST_F(SensorUserData, ClockPhaseSteps) {
    struct Case {
        const char* function;
        std::int16_t steps;
        std::uint32_t offset;
        Writes writes;
        // The least simulated time the call has to take. With 0 the check holds for any duration.
        std::int64_t pausedNs;
    };
    // One write is made per step, and the sign chooses its value: -3 gives three writes of 1, 2
    // gives two writes of 0, and 0 gives none. The 4Output variant must also let at least 2 ms
    // pass for its two steps.
    const Case cases[] = {
        {"PLL_SetClockShift", -3, 0xC0, {{kBase + 0xC0, 1}, {kBase + 0xC0, 1}, {kBase + 0xC0, 1}}, 0},
        {"PLL_SetClockShift", 2, 0xC0, {{kBase + 0xC0, 0}, {kBase + 0xC0, 0}}, 0},
        {"PLL_SetClockShift", 0, 0xC0, {}, 0},
        {"sensorSetClockShift4Output", 2, 0xC4, {{kBase + 0xC4, 0}, {kBase + 0xC4, 0}}, 2'000'000},
    };
    camera.fw.fn<void()>("TimerThreadDelete")();  // its ticks would move the clock too
    for (const Case& c : cases) {
        rig.camera().clearAccessLog();
        const std::int64_t before = sim::machineNowNs();
        EXPECT_EQ(0, fn<std::int32_t(std::int16_t)>(c.function)(c.steps)) << c.function << c.steps;
        // The range covers both 0xC0 and 0xC4, so a step sent to the other register fails the
        // comparison too.
        EXPECT_EQ(c.writes, writesTo(kBase + 0xC0, kBase + 0xC8)) << c.function << c.steps;
        EXPECT_LE(c.pausedNs, sim::machineNowNs() - before) << c.function << c.steps;
    }
    EXPECT_EQ(75000u, fn<decltype(set_int_pll_var)>("set_int_pll_var")(4, 74250, 0, nullptr));
    EXPECT_EQ(720u, fn<decltype(internalSensorGetMaxControlPhaseShifts)>(
                        "internalSensorGetMaxControlPhaseShifts")());
    EXPECT_EQ(128u,
              fn<decltype(internalSensorGetMaxLVDSPhaseShifts)>("internalSensorGetMaxLVDSPhaseShifts")());
}

// The interrupt side rewrites the packets while the register side changes their data: the lock of the
// elements keeps every packet whole (ThreadSanitizer watches the two).
TEST_F(SensorUserData, TheRewriteBesideThePacketSettersAndAutomaticGain) {
    ASSERT_EQ(0u, sensorInit());
    // Done before the second thread starts, so the rewrites have placed packets to fill and the
    // placement itself does not run beside them.
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, 256, 256, 256 * 256);
    auto rewrite = fn<decltype(SensorCtrlUpdateUserDataElements)>("SensorCtrlUpdateUserDataElements");
    auto imageSize =
        fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize");
    auto gains = fn<decltype(setControlPacketParameters_Gain)>("setControlPacketParameters_Gain");
    auto autoGain = fn<decltype(SENSOR_SetAutoGain)>("SENSOR_SetAutoGain");
    segmentWord(ctrl.acRw, fw::reg::ac::kGainAuto) = 1;
    // Shared by both threads. A plain bool would be a data race of the test's own and
    // ThreadSanitizer would report it.
    std::atomic<bool> done{false};
    std::thread interrupt([&] {
        // A frame's rewrite comes once per frame, not back to back: the yield lets the setters have the lock.
        while (!done.load()) {
            rewrite();
            std::this_thread::yield();
        }
    });
    // Each round changes the window, the gains and the automatic gain in turn. In the last round i
    // is 100, so the offsets are 100 and 200, and the automatic gain of 1000 + 100 replaces the
    // first gain value of 100.
    for (std::uint32_t i = 1; i <= 100; ++i) {
        imageSize(256, 256, i, 2 * i, 1, 1, 1, 1, 1, 1);
        const std::uint32_t values[5] = {i, i + 1, i + 2, i + 3, i + 4};
        gains(values);
        autoGain(0, 1000 + i, 0);
    }
    done = true;
    // The thread has to be finished before the final rewrite, or the RAM could be read while it is
    // being written.
    interrupt.join();
    // The last rewrite leaves the last values in the control RAM: offsets 100 and 200, gain 1100.
    rewrite();
    const SensorCtrlUserDataElement& window = device->userData[0];
    // Five 32-bit values with the high byte first: 100, 200, 256, 256 and 1100, which is 0x044C.
    const std::uint8_t expected[] = {0, 0, 0, 100, 0, 0, 0, 200, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x04, 0x4C};
    // Each RAM word carries one packet byte in its low eight bits, and the first value begins five
    // words after the packet's header.
    for (std::uint32_t n = 0; n < sizeof expected; ++n)
        EXPECT_EQ(expected[n], controller(4 * (2048 + window.ramPosition + 5 + n)) & 0xFF) << n;
}

}  // namespace
