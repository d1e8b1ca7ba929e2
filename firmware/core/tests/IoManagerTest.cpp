/*
 * Checks how the firmware's IO manager turns writes to the digital IO registers into routing in
 * the FPGA's IO generator. Writes enter as the producer's do, through the camera; results are read
 * back from the generator's own registers, from the simulated line levels and from the status
 * registers. Most tests compare an output's selector, which holds a source index in its low bits
 * and a level byte from bit 9 up. Others cover refused writes, a sequencer driving user outputs,
 * registers streaming in, and line writes racing with frames on other threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/DescriptionLayout.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/TimeSync.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/hardware/SensorControllerCore.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace dio = fw::dio;
namespace sim = kz::sim;
constexpr std::uint32_t kIo = 0x60000;
constexpr std::uint32_t kOut0Selector = 0x21B8;  // digital output n lies 4n lower
// Added to a capability group's offset, this addresses the bit field that tells which enumeration
// values the firmware offers.
constexpr std::uint32_t kBitField = 0x80000000;

// A created camera as the producer drives it: every DIO access passes the IO manager.
class IoManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
    }
    void TearDown() override { camera.destroy(); }
    // Reads the FPGA register directly, past the firmware, so a test sees what was really
    // programmed and not what the firmware has stored.
    std::uint32_t generator(std::uint32_t offset) {
        return static_cast<std::uint32_t>(rig.camera().readRegister(kIo + offset, sim::AccessWidth::Bits32));
    }
    std::uint32_t outputSelector(std::uint32_t n) { return generator(kOut0Selector - 4 * n); }
    // Drops the status, because several tests send values that are meant to be refused and judge
    // them by the routing afterwards.
    void dioWrite(std::uint32_t offset, std::uint32_t value) { camera.write32(dio::kDioRw + offset, value); }
    std::uint32_t dioRead(std::uint32_t offset) { return camera.read32(dio::kDioRw + offset); }
    std::uint32_t status(std::uint32_t offset) { return camera.read32(dio::kDioRo + offset); }
    // The bits lie in consecutive 32-bit words: bit 40 is bit 8 of the word at group + 4.
    bool capsBit(std::uint32_t group, std::uint32_t bit) {
        return (camera.read32(kBitField + group + bit / 32 * 4) >> (bit % 32) & 1) != 0;
    }
    sim::IoProgGenCore& io() { return rig.camera().ioProgGen(); }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
};

TEST_F(IoManager, InitialisationProgramsTheGeneratorAndDeclaresTheLines) {
    EXPECT_EQ(124u, generator(0x4));  // prescaler: one microsecond per tick at 125 MHz
    // Lines 0-3 outputs, 4-7 inputs, the rest absent.
    for (std::uint32_t l = 0; l < 8; ++l) {
        EXPECT_EQ(l < 4 ? dio::kCapsOutputLine : dio::kCapsInputLine, status(dio::kLineCapabilities + 4 * l)) << l;
        EXPECT_EQ(l < 4 ? 2u : 1u, dioRead(dio::kLineMode + 4 * l)) << l;
        EXPECT_TRUE(capsBit(dio::kCapsLineSelector, l)) << l;
    }
    EXPECT_EQ(0u, status(dio::kLineCapabilities + 4 * 8));
    EXPECT_FALSE(capsBit(dio::kCapsLineSelector, 8));
    // One bit for each of the eight lines that exist.
    EXPECT_EQ(0xFFu, camera.fw.fn<decltype(GetLineMask)>("GetLineMask")());
    // The line sources offered: the fixed list and the table's ranges (4 user outputs from 3, OR outputs).
    for (std::uint32_t v : {0u, 1u, 3u, 6u, 11u, 13u, 21u, 27u, 28u, 31u, 33u})
        EXPECT_TRUE(capsBit(dio::kCapsLineSource, v)) << v;
    for (std::uint32_t v : {2u, 7u, 32u})
        EXPECT_FALSE(capsBit(dio::kCapsLineSource, v)) << v;
    for (std::uint32_t u = 0; u < 8; ++u)
        EXPECT_EQ(u < 4, capsBit(dio::kCapsUserOutputSelector, u)) << u;
    EXPECT_TRUE(capsBit(dio::kCapsTriggerSource, 60));
    EXPECT_TRUE(capsBit(dio::kCapsLogicGateAndSource1, 40));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(0x1000000 + dio::kCroCounterMaximum));
}

TEST_F(IoManager, LinesFollowUserOutputsAndInputs) {
    dioWrite(dio::kLineSource, dio::kLsUserOutput0);
    dioWrite(dio::kUserOutputValue, 1);
    EXPECT_EQ(1u, io().lineLevels() & 1);  // the generator's output 0
    EXPECT_EQ(1u, status(dio::kLineStatus));
    // Generator inputs count from Line4, so input 0 appears as bit 4 of the common status: 0x11 is
    // Line0 and Line4 together.
    io().setInput(0, true);
    EXPECT_EQ(1u, status(dio::kLineStatus + 4 * 4));
    EXPECT_EQ(0x11u, status(dio::kLineStatusAll));
    io().setInput(0, false);
    io().setInput(2, true);
    EXPECT_EQ(0x41u, status(dio::kLineStatusAll));  // Line0 and Line6
    dioWrite(dio::kUserOutputValue, 0);
    EXPECT_EQ(0x40u, status(dio::kLineStatusAll));
}

TEST_F(IoManager, UserOutputValueAllChangesOnlyItsMaskedBits) {
    // Line2 follows user output 2, which makes that output visible in the line levels at the end.
    dioWrite(dio::kLineSource + 4 * 2, dio::kLsUserOutput0 + 2);
    dioWrite(dio::kUserOutputValueAllMask, 0x1);
    // Of 0b101 just bit 0 passes the mask. Reading the register back gives the outputs' real
    // state, not the value written.
    dioWrite(dio::kUserOutputValueAll, 0x5);
    EXPECT_EQ(1u, dioRead(dio::kUserOutputValue));
    EXPECT_EQ(0u, dioRead(dio::kUserOutputValue + 8));  // kept
    EXPECT_EQ(0x1u, dioRead(dio::kUserOutputValueAll));  // bit 2 rewritten from it
    EXPECT_EQ(0x1u, generator(0x8) & 0xF);
    // The write to a single output is not subject to the mask, which still holds 1.
    dioWrite(dio::kUserOutputValue + 8, 7);  // any non-zero value is high
    EXPECT_EQ(0x5u, dioRead(dio::kUserOutputValueAll));
    // User output 0 is high as well, but no line was routed to it, so Line2 alone is up.
    EXPECT_EQ(0x4u, io().lineLevels() & 0xF);
}

TEST_F(IoManager, LineSourcesRouteTheirSignalsAtTheirLevel) {
    // The sums spell out the generator's index map: user outputs start at 2, OR terms at 29, AND
    // terms at 41, counters at 57 with three signals each, user signals at 75. Timer 2 is the
    // generator's counter 1, so its active signal is 57 + 3 + 2 = 62.
    const struct {
        std::uint32_t source, inverter;
        std::uint32_t code;  // the output's selector: level byte << 9 | index
    } cases[] = {
        {dio::kLsOff, 0, 0},
        {dio::kLsOff, 1, 1u << 9},
        {dio::kLsUserOutput0 + 1, 0, 3},
        {dio::kLsExposureActive, 0, 41 + 4},                 // AND term 4: exposure while acquiring
        {dio::kLsExposureSensorActive, 0, 11 + 3},           // exposure alone
        {dio::kLsFrameTriggerWait, 0, 75 + 1},               // user signal 1: the sensor ready for trigger
        {dio::kLsTemperatureOutOfRange, 0, 1u << 9 | 10},    // low-active
        {dio::kLsTemperatureOutOfRange, 1, 10},              // inverted: the signal as it is
        {dio::kLsTimer1Active + 1, 0, 57 + 3 + 2},           // timer 2 active
        {dio::kLsCounter1Active, 0, 57 + 6 + 2},             // counter 1 active: after the timers
        {dio::kLsLogicGateOr1Output + 3, 0, 29 + 3},
    };
    for (const auto& c : cases) {
        // Both registers keep their values between cases, so each case sets both; the selector is
        // compared after the second write.
        dioWrite(dio::kLineInverter + 4, c.inverter);
        dioWrite(dio::kLineSource + 4, c.source);
        EXPECT_EQ(c.code, outputSelector(1)) << c.source << " " << c.inverter;
    }
}

TEST_F(IoManager, AnUnknownLineSourceIsRefusedAndKeepsTheRouting) {
    dioWrite(dio::kLineSource, dio::kLsUserOutput0);
    const std::uint32_t routed = outputSelector(0);
    // Firmware messages are collected from both standard error and the debug output, and the check
    // accepts them from either.
    fwtest::StderrCapture err;
    win32::DebugOutputCapture debug;
    for (std::uint32_t v : {std::uint32_t(dio::kLsExposureSensor2Active), 7u, 0xFFFFFFFFu, 0x80000000u})
        dioWrite(dio::kLineSource, v);
    EXPECT_EQ(routed, outputSelector(0));
    const std::string text = err.text() + debug.text();
    // The message prints the refused value as a signed number, hence -1 for 0xFFFFFFFF.
    EXPECT_NE(std::string::npos, text.find("SetLineSource Unknown LineSource[0] = 2\r\n")) << text;
    EXPECT_NE(std::string::npos, text.find("SetLineSource Unknown LineSource[0] = -1\r\n")) << text;
}

TEST_F(IoManager, AWriteOverSeveralLinesRoutesEveryOne) {
    const std::uint32_t sources[3] = {dio::kLsUserOutput0 + 1, dio::kLsUserOutput0 + 2, dio::kLsUserOutput0 + 3};
    // One 12-byte write covers the sources of Line0 to Line2; the manager has to route every line
    // it touches, not just the first.
    ASSERT_EQ(0u, camera.write(dio::kDioRw + dio::kLineSource, sources, sizeof sources));
    EXPECT_EQ(3u, outputSelector(0));
    EXPECT_EQ(4u, outputSelector(1));
    EXPECT_EQ(5u, outputSelector(2));
    const std::uint32_t inverters[2] = {1, 1};
    // Starts at Line1's inverter, so Line0 must keep its plain selector 3.
    ASSERT_EQ(0u, camera.write(dio::kDioRw + dio::kLineInverter + 4, inverters, sizeof inverters));
    EXPECT_EQ(3u, outputSelector(0));
    EXPECT_EQ(1u << 9 | 4, outputSelector(1));
    EXPECT_EQ(1u << 9 | 5, outputSelector(2));
}

TEST_F(IoManager, DebounceTimesBecomeTicksOfAtMostTheField) {
    // One microsecond is 125 ticks and the field has 19 bits: 4194 * 125 = 524250 fits below
    // 0x7FFFF = 524287, 4195 * 125 = 524375 does not. Merely cutting 10000 * 125 = 0x1312D0 to the
    // field would leave 0x312D0, a far shorter time.
    const struct {
        std::uint32_t microseconds, ticks;
    } cases[] = {
        {0, 0},
        {1, 125},
        {100, 12500},
        {4194, 524250},      // the features' maximum
        {4195, 0x7FFFF},     // beyond the field: the longest it has
        {10000, 0x7FFFF},    // not 0x312D0 (1.6 ms)
        {0xFFFFFFFF, 0x7FFFF},
    };
    for (const auto& c : cases) {
        dioWrite(dio::kDebounceRising + 4 * 5, c.microseconds);  // Line5: input 1
        // Half the time goes into the falling edge, so a mix-up of the two registers would show.
        dioWrite(dio::kDebounceFalling + 4 * 5, c.microseconds / 2);
        // Each input has a pair of registers 8 bytes apart from the next, rising at 0x600 and
        // falling at 0x604; input 1 is therefore at + 8.
        EXPECT_EQ(c.ticks, generator(0x600 + 8)) << c.microseconds;
        // The product is formed in 64 bits, as the largest time would overflow 32 bits before the
        // limit is applied.
        EXPECT_EQ(std::min<std::uint64_t>(std::uint64_t{c.microseconds / 2} * 125, 0x7FFFF), generator(0x604 + 8))
            << c.microseconds;
    }
    EXPECT_EQ(dio::kDebounceMaxUs, 4194u);
}

TEST_F(IoManager, ExposureActiveFollowsTheExposureOnlyWhileAcquiring) {
    camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // machine time stands still
    // Line1 takes the gated exposure signal and Line2 the sensor's own; the mask 0x6 below picks
    // out these two.
    dioWrite(dio::kLineSource + 4, dio::kLsExposureActive);
    dioWrite(dio::kLineSource + 8, dio::kLsExposureSensorActive);
    io().setExposureNs(100'000);
    io().setReadoutNs(100'000);
    io().sensorFrame(kz::sim::machineNowNs());  // the controller does not run: no acquisition
    EXPECT_EQ(0x4u, status(dio::kLineStatusAll) & 0x6);
    sim::SensorControllerCore& controller = rig.camera().sensorController();
    // The controller must be acquiring before the second frame, since the gated signal is the
    // exposure combined with that state.
    controller.setLogicWord(sim::sensorreg::kAcquisitionCount, sim::sensorreg::kCountUntilStopped);
    controller.setLogicWord(sim::sensorreg::kControl, sim::sensorreg::kRun);
    ASSERT_TRUE(controller.acquiring());
    // Longer than the first frame's 100 us exposure plus 100 us readout, so the second frame
    // starts from idle.
    kz::sim::machineCounter().advanceNs(300'000);
    io().sensorFrame(kz::sim::machineNowNs());
    EXPECT_EQ(0x6u, status(dio::kLineStatusAll) & 0x6);
    // 150 us into the frame lies past the 100 us exposure and inside the readout.
    kz::sim::machineCounter().advanceNs(150'000);  // read out: the exposure is over
    EXPECT_EQ(0x0u, status(dio::kLineStatusAll) & 0x6);
    controller.setLogicWord(sim::sensorreg::kControl, 0);
}

// The pulse command fails even after a signal has been selected, and its register reads back as
// all ones like other commands.
TEST_F(IoManager, ASoftwareSignalPulseWithoutSoftwareSignalsFails) {
    camera.write32(dio::kSsRw + dio::kSoftwareSignalSelector, 1);
    EXPECT_EQ(0x8FFFu, camera.write32(dio::kSsRw + dio::kSoftwareSignalPulse, 1));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(dio::kSsRw + dio::kSoftwareSignalPulse));
}

TEST_F(IoManager, BadWritesIntoTheLineRegistersKeepTheRouting) {
    dioWrite(dio::kLineSource, dio::kLsUserOutput0);
    dioWrite(dio::kLineSource + 4, dio::kLsUserOutput0 + 1);
    // Taken before the bad writes; the selectors must match these values again at the end.
    const std::uint32_t routed[2] = {outputSelector(0), outputSelector(1)};
    fwtest::StderrCapture err;
    win32::DebugOutputCapture debug;
    // The length allows partial words and writes that run over the end of the segment. It never
    // exceeds 4, the size of the value it is copied from.
    const struct {
        std::uint32_t offset, value, length;
    } cases[] = {
        {dio::kLineMode + 4 * 4, 2, 4},        // an input line made an output: no output to route
        {dio::kLineMode, 7, 4},                // no mode: an output-only line is not routed
        {dio::kLineMode + 4 * 23, 2, 4},       // a line that does not exist
        {dio::kLineSource + 4 * 9, 3, 4},      // the same
        {dio::kLineSource + 2, 0xFFFF, 2},     // half words over two lines
        {dio::kLineInverter + 4 * 4, 5, 4},    // an input's inverter
        {dio::kUserOutputValueAllMask, 0xFFFFFFFF, 4},
        {dio::kDioRwSize - 4, 0xFFFFFFFF, 4},  // the segment's last word
        {dio::kDioRwSize - 2, 0xFFFF, 4},      // across its end
        {dio::kDebounceFalling + 4 * 23, 0xFFFFFFFF, 1},
    };
    for (const auto& c : cases)
        camera.write(dio::kDioRw + c.offset, &c.value, c.length);
    const std::string text = err.text() + debug.text();
    EXPECT_NE(std::string::npos, text.find("line 4: 251 + Invalid Destination Number    given\n")) << text;
    EXPECT_EQ(routed[0], outputSelector(0) & 0x7F);  // the inverter may change, the source does not
    // With valid modes and an empty mask again, both selectors must equal the saved ones in full,
    // level bits included.
    dioWrite(dio::kLineMode, 2);
    dioWrite(dio::kLineMode + 4 * 4, 1);
    dioWrite(dio::kUserOutputValueAllMask, 0);
    EXPECT_EQ(routed[0], outputSelector(0));
    EXPECT_EQ(routed[1], outputSelector(1));
}

// The description's line sources and selector entries against what the firmware declares and routes.
TEST_F(IoManager, TheDescriptionsLineEntriesAreServedWhereImplemented) {
    namespace d = fw::description;
    // Counts the entries compared, so that a renamed feature cannot make the test pass without
    // checking anything.
    unsigned checked = 0;
    for (const d::Feature& f : d::features()) {
        const std::string name = f.name;
        if (name != "LineSource" && name != "LineSelector" && name != "UserOutputSelector")
            continue;
        for (const d::Entry& e : f.entries) {
            const bool implemented = capsBit(e.implementedGroup, e.value);
            if (name == "LineSource") {
                // Fresh captures for every entry keep a refusal of an earlier source from counting
                // against this one.
                win32::DebugOutputCapture debug;
                fwtest::StderrCapture err;
                dioWrite(dio::kLineSource + 4, dio::kLsOff);
                // The description may list a source that the firmware lacks. Its capability bit
                // must then be clear and the write refused; for the two selectors every entry has
                // to be implemented.
                dioWrite(dio::kLineSource + 4, e.value);
                const bool routed = (err.text() + debug.text()).find("Unknown LineSource") == std::string::npos;
                EXPECT_EQ(implemented, routed) << e.name;
            } else {
                EXPECT_TRUE(implemented) << name << " " << e.name;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

// Frames raise the frame valid's interrupts on the interrupt thread while one thread switches the frame
// events on and off and another writes line sources and user outputs through the register road.
TEST_F(IoManager, LineWritesWhileFramesFlowAndFrameEventsToggle) {
    auto configure = camera.fw.fn<decltype(ipguConfigInterrupt)>("ipguConfigInterrupt");
    // The acquisition is started before the interrupts are configured and the frames begin to
    // flow.
    camera.fw.fn<decltype(SM_SetStateAcquisitionStart)>("SM_SetStateAcquisitionStart")();
    camera.fw.fn<decltype(ipguAcquisitionStart)>("ipguAcquisitionStart")();
    configure(4, 1, 0, IOPG_ACT_RISING);
    // The interrupt thread changes this counter while the test reads it, hence the atomic loads.
    // Relaxed order is enough, since no other data depends on the count.
    const std::uint32_t& count = camera.fw.data<std::uint32_t>("g_IRQCnt");
    const std::uint32_t before = __atomic_load_n(&count, __ATOMIC_RELAXED);
    constexpr int kFrames = 200;
    std::atomic<bool> done{false};
    std::thread frames([&] {
        io().setExposureNs(100'000);
        io().setReadoutNs(100'000);
        for (int f = 0; f < kFrames; ++f) {
            io().sensorFrame(sim::machineNowNs());
            // Four steps of 100 us carry the clock past the 200 us of exposure and readout, so
            // every frame is over before the next begins. This is the one thread in the test body
            // that advances the time.
            for (int step = 0; step < 4; ++step) {
                sim::machineCounter().advanceNs(100'000);
                io().lineLevels();  // a register access settles the edges due
            }
        }
        // Ends the two other loops, which run for as long as frames flow.
        done = true;
    });
    std::thread events([&] {
        for (std::uint32_t i = 0; !done; ++i) {
            // Runs through four steps: event 5 on, 6 on, 5 off, 6 off.
            configure(5 + i % 2, (i / 2) % 2 == 0, 1, i % 2 ? IOPG_ACT_FALLING : 0);
            std::this_thread::yield();
        }
    });
    for (std::uint32_t i = 0; !done; ++i) {
        // Odd rounds select the exposure signal, even rounds a user output, so lines keep changing
        // their routing under the running frames.
        dioWrite(dio::kLineSource + 4 * (i % 4), i % 2 ? dio::kLsExposureActive : dio::kLsUserOutput0 + i % 4);
        // Every third write is low; as 3 and 4 share no factor, each of the four outputs gets both
        // levels in turn.
        dioWrite(dio::kUserOutputValue + 4 * (i % 4), i % 3 != 0);
        status(dio::kLineStatusAll);
    }
    frames.join();
    events.join();
    // The interrupt thread may run the last edges' handler after the frames have ended.
    EXPECT_TRUE(fwtest::eventually([&] { return __atomic_load_n(&count, __ATOMIC_RELAXED) > before; }));
}

TEST_F(IoManager, TheSequencerDrivesTheMaskedUserOutputsThatChanged) {
    auto sequencer = camera.fw.fn<decltype(IOM_SetUserOutputsFromSequencer)>("IOM_SetUserOutputsFromSequencer");
    // An output is driven where old and new bits differ and the mask is set, and the results carry
    // over from case to case: 0xF with output 1 cleared leaves 0xD. The old bits are the caller's
    // word, not the outputs' state, as the second case passes 0 while two outputs are already
    // high.
    const struct {
        std::uint32_t oldBits, newBits, mask, values;  // values: UserOutputValue 0-3 as bits afterwards
    } cases[] = {
        {0x0, 0xF, 0x5, 0x5},   // only the masked ones
        {0x0, 0xF, 0xF, 0xF},
        {0xF, 0x0, 0x2, 0xD},
        {0x8, 0x8, 0x8, 0xD},   // unchanged: not driven again
        {0x0, 0xFF, 0xF0, 0xD}, // beyond the four user outputs
    };
    for (const auto& c : cases) {
        sequencer(c.oldBits, c.newBits, c.mask);
        std::uint32_t values = 0;
        for (std::uint32_t u = 0; u < 4; ++u)
            values |= dioRead(dio::kUserOutputValue + 4 * u) << u;
        EXPECT_EQ(c.values, values) << c.mask;
        EXPECT_EQ(c.values, generator(0x8) & 0xF) << c.mask;
    }
}

TEST_F(IoManager, WhileRegistersStreamEveryLineIsRoutedAgain) {
    // The segments' memory inside the library, indexed in 32-bit words; byte offsets are therefore
    // divided by 4 below.
    auto* commonRo = static_cast<std::uint32_t*>(
        camera.fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(0x1000000));
    ASSERT_NE(nullptr, commonRo);
    auto* dioRw = static_cast<std::uint32_t*>(
        camera.fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(dio::kDioRw));
    // Stored without the road, as a user set's registers stream in.
    dioRw[(dio::kLineSource + 4) / 4] = dio::kLsUserOutput0 + 1;
    dioRw[(dio::kLineSource + 8) / 4] = dio::kLsUserOutput0 + 2;
    // While this word is set, registers count as streaming in, and a write to one line routes all
    // lines from their stored values.
    commonRo[0xC0 / 4] = 1;
    // Touches Line3 alone, yet Line1 and Line2 must pick up the sources stored above.
    dioWrite(dio::kLineInverter + 12, 1);
    commonRo[0xC0 / 4] = 0;
    EXPECT_EQ(3u, outputSelector(1));  // user outputs 1 and 2
    EXPECT_EQ(4u, outputSelector(2));
    EXPECT_EQ(1u << 9, outputSelector(3));  // Off, inverted
}

TEST_F(IoManager, DebugOutputsDriveTheirLineStatically) {
    // High is the generator's constant source 1 and low is source 0, put straight into the line's
    // selector.
    camera.fw.fn<decltype(IOM_GenerateHighForDebugging)>("IOM_GenerateHighForDebugging")(2);
    EXPECT_EQ(1u, outputSelector(2));
    EXPECT_EQ(0x4u, status(dio::kLineStatusAll));
    camera.fw.fn<decltype(IOM_GenerateLowForDebugging)>("IOM_GenerateLowForDebugging")(2);
    EXPECT_EQ(0u, outputSelector(2));
    camera.fw.fn<decltype(IOM_GenerateHighForDebugging)>("IOM_GenerateHighForDebugging")(4);  // no such output
    EXPECT_EQ(0u, status(dio::kLineStatusAll));
}

}  // namespace
