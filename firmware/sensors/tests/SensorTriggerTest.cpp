// The IO routing each trigger setting asks for, as the trigger line logs it, with the acquisition trigger and
// end modes and the sensor's trigger mode that go with it. Each case starts from the open's trigger
// defaults, written back: every source Line4, every mode Off.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/win32/DebugOutput.h"

namespace {

namespace sreg = fw::sreg;
namespace ac = fw::sreg::ac;
using sensortest::OpenedCamera;

constexpr std::uint32_t kOn = 1;

// Each trigger register is an array with one 32-bit word per selector, so entry s lies 4 * s bytes
// past the first: s = 3 gives reg + 12. The result is still an offset within AC_RW, and the caller
// adds kAcRw.
std::uint32_t selector(std::uint32_t reg, std::uint32_t s) {
    return reg + 4 * s;
}

TEST(SensorTriggers, RoutingPerTriggerCase) {
    namespace t = sreg::trig;
    // One trigger setting. The writes are made in their listed order on top of the defaults, and
    // the log and the three modes are compared after the last of them.
    struct Case {
        const char* what;
        bool burstAsFrameStart;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // AC_RW offset, value
        std::vector<const char*> routed;                              // in this order
        std::vector<const char*> notRouted;
        std::uint32_t acquisitionTriggerMode, acquisitionEndMode, sensorTriggerMode;
    };
    // In the expected lines dstSig is 2 for a frame start, 3 for an acquisition start, 4 for an
    // acquisition end and 1 for the timestamp reset. srcSigGenICam repeats the source value,
    // except for the 61 that follows switching the timestamp reset off. Acquisition trigger mode 7
    // goes with the cases left without an acquisition trigger; a start gives 1 for rising, 2 for
    // any edge, 3 for level high and 5 for falling. The sensor's trigger mode is 1 just where
    // dstSig 2 is connected.
    const Case cases[] = {
        {"frame start with a delay",
         false,
         {{selector(ac::kTriggerDelay, t::kFrameStart), 25},
          {selector(ac::kTriggerMode, t::kFrameStart), kOn}},
         {"+ConnectTriggerLine dstSig: 2 srcSigGenICam: 4 trigtype: 0 delay: 25"},
         {},
         7,
         0,
         1},
        {"acquisition start rising, acquisition end falling",
         false,
         {{selector(ac::kTriggerSource, t::kAcquisitionEnd), 5},
          {selector(ac::kTriggerActivation, t::kAcquisitionEnd), t::kFallingEdge},
          {selector(ac::kTriggerMode, t::kAcquisitionEnd), kOn},
          {selector(ac::kTriggerMode, t::kAcquisitionStart), kOn}},
         {"+ConnectTriggerLine dstSig: 3 srcSigGenICam: 4 trigtype: -1 delay: 0", "+ConnectTriggerLine dstSig: 4 srcSigGenICam: 5 trigtype: -1 delay: 0"},
         {},
         1,
         5,
         0},
        {"acquisition start any edge",
         false,
         {{selector(ac::kTriggerActivation, t::kAcquisitionStart), t::kAnyEdge},
          {selector(ac::kTriggerMode, t::kAcquisitionStart), kOn}},
         {"+ConnectTriggerLine dstSig: 3 srcSigGenICam: 4 trigtype: -1 delay: 0"},
         {},
         2,
         0,
         0},
        {"acquisition active, level high",
         false,
         {{selector(ac::kTriggerSource, t::kAcquisitionActive), 6},
          {selector(ac::kTriggerMode, t::kAcquisitionActive), kOn}},
         {"+ConnectTriggerLine dstSig: 3 srcSigGenICam: 6 trigtype: -1 delay: 0", "+ConnectTriggerLine dstSig: 4 srcSigGenICam: 6 trigtype: -1 delay: 0"},
         {},
         3,
         5,
         0},
        {"playback: no acquisition trigger",
         false,
         {{ac::kAcquisitionMemoryMode, 2}, {selector(ac::kTriggerMode, t::kAcquisitionStart), kOn}},
         {},
         {"+ConnectTriggerLine dstSig: 3 srcSigGenICam: 4 trigtype: -1 delay: 0"},
         7,
         0,
         0},
        {"frame burst start as an acquisition trigger",
         false,
         {{selector(ac::kTriggerActivation, t::kFrameBurstStart), t::kFallingEdge},
          {selector(ac::kTriggerMode, t::kFrameBurstStart), kOn}},
         {"+ConnectTriggerLine dstSig: 3 srcSigGenICam: 4 trigtype: -1 delay: 0"},
         {},
         5,
         0,
         0},
        {"frame burst start as the frame start",
         true,
         {{selector(ac::kTriggerSource, t::kFrameBurstStart), 7},
          {selector(ac::kTriggerMode, t::kFrameBurstStart), kOn}},
         {"+ConnectTriggerLine dstSig: 2 srcSigGenICam: 7 trigtype: 0 delay: 0"},
         {"+ConnectTriggerLine dstSig: 3 srcSigGenICam: 7 trigtype: -1 delay: 0"},
         7,
         0,
         1},
        {"frame burst active: the frame start from its line",
         false,
         {{selector(ac::kTriggerSource, t::kFrameBurstActive), 5},
          {selector(ac::kTriggerMode, t::kFrameBurstActive), kOn}},
         {"+ConnectTriggerLine dstSig: 2 srcSigGenICam: 5 trigtype: 3 delay: 0"},
         {},
         7,
         0,
         1},
        {"timestamp reset on, then off",
         false,
         {{selector(ac::kTriggerSource, t::kTimestampReset), 5},
          {selector(ac::kTriggerActivation, t::kTimestampReset), t::kAnyEdge},
          {selector(ac::kTriggerMode, t::kTimestampReset), kOn},
          {selector(ac::kTriggerMode, t::kTimestampReset), 0}},
         {"+ConnectTriggerLine dstSig: 1 srcSigGenICam: 5 trigtype: 2 delay: 0", "+ConnectTriggerLine dstSig: 1 srcSigGenICam: 61 trigtype: 5 delay: 0"},
         {},
         7,
         0,
         0}};
    // The cases share this one camera, so what one of them writes stays in force until
    // writeDefaults puts it back.
    OpenedCamera open(nullptr);
    fwtest::Camera& cam = open.camera;
    // Mode goes to 0 before the source, activation and delay of the same selector, so these change
    // while their trigger is off. The memory mode is reset too, because the playback case leaves
    // it at 2 and the acquisition trigger of a later case would then not be routed.
    const auto writeDefaults = [&] {
        cam.write32(fw::reg::kAcRw + ac::kAcquisitionMemoryMode, 0);
        for (std::uint32_t s = 0; s < ac::kTriggerSelectors; ++s) {
            cam.write32(fw::reg::kAcRw + selector(ac::kTriggerMode, s), 0);
            cam.write32(fw::reg::kAcRw + selector(ac::kTriggerSource, s), 4);
            // Cases that write no activation run with what is left here: "acquisition active,
            // level high" gets its level from this line, and "acquisition start rising" its edge.
            cam.write32(fw::reg::kAcRw + selector(ac::kTriggerActivation, s),
                        s == 3 || s == 5 || s == 8 || s == 14 ? t::kLevelHigh : t::kRisingEdge);
            cam.write32(fw::reg::kAcRw + selector(ac::kTriggerDelay, s), 0);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeDefaults();
        // Set before the case's writes, because the routing happens during them. The same burst
        // start trigger connects dstSig 3 with this at 0 and dstSig 2 with it at 1.
        open.parameter().burstAsFrameStart = c.burstAsFrameStart ? 1 : 0;
        // Info output is on just around the case's own writes, so the lines that writeDefaults
        // causes cannot satisfy or spoil an expectation.
        __atomic_store_n(&cam.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kInfo, __ATOMIC_RELAXED);
        win32::DebugOutputCapture capture;
        for (const auto& [offset, value] : c.writes)
            cam.write32(fw::reg::kAcRw + offset, value);
        __atomic_store_n(&cam.fw.data<std::uint32_t>("g_dbgMask"), 0, __ATOMIC_RELAXED);
        const std::string log = capture.text();
        std::size_t at = 0;
        for (const char* line : c.routed) {
            // The line end is part of the search, so an expected "delay: 0" has to close its line.
            // Starting at the previous match is what checks the order of the lines.
            const std::size_t found = log.find(std::string(line) + "\r\n", at);
            EXPECT_NE(std::string::npos, found) << line << "\n" << log;
            // After a miss the position stays at the last match. Searching on from npos would make
            // each later line fail as well and hide which one is really absent.
            at = found == std::string::npos ? at : found;
        }
        // These are searched from the start of the log and without a line end, so the text must
        // not occur at any place in it.
        for (const char* line : c.notRouted)
            EXPECT_EQ(std::string::npos, log.find(line)) << line << "\n" << log;
        // Read after all writes of the case, so the timestamp case shows the modes with its
        // trigger switched off again.
        const SensorParameter& p = open.parameter();
        EXPECT_EQ(c.acquisitionTriggerMode, p.acquisitionTriggerMode);
        EXPECT_EQ(c.acquisitionEndMode, p.acquisitionEndMode);
        EXPECT_EQ(c.sensorTriggerMode, p.triggerMode);
    }
}

}  // namespace
