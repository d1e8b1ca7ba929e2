// What a consumer reads after the open, per sensor board: the registers every sensor starts from, the
// unknown sensor's limits and the capability bits, all through GenTLInterfaceRead as the producer reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace {

namespace reg = fw::reg;
namespace sreg = fw::sreg;
using sensortest::OpenedCamera;

constexpr std::uint32_t kCro = reg::kCommonReadOnly, kIfc = reg::kIfcRw, kAc = reg::kAcRw;
constexpr std::uint32_t kBitField = 0x80000000;

struct Register {
    const char* name;
    std::uint32_t address, value;
};

// The defaults of the open that no sensor changes, then what the unknown sensor's initialisation sets.
const Register kShared[] = {
    {"COMMONREADONLY word 44", kCro + sreg::cro::kWord44, 0},
    {"kzTapBalancingMode", kIfc + reg::ifc::kTapBalancingMode, 1},
    {"kzDeviceClockPLLPhaseShift", kIfc + reg::ifc::kDeviceClockPLLPhaseShift, 0},
    {"PixelFormat", kIfc + reg::ifc::kPixelFormat, sreg::pfnc::kMono8},
    {"kzSensorDigitizationBitDepth", kIfc + sreg::ifc::kSensorDigitizationBitDepth, 4},
    {"TestImageSelector", kIfc + sreg::ifc::kTestImageSelector, 0},
    {"ReverseX", kIfc + sreg::ifc::kReverseX, 0},
    {"ReverseY", kIfc + sreg::ifc::kReverseY, 0},
    {"AcquisitionMode", kAc + sreg::ac::kAcquisitionMode, 1},
    {"AcquisitionFrameCount", kAc + sreg::ac::kFrameCount, 1},
    {"ExposureMode", kAc + reg::ac::kExposureMode, 0},
    {"ExposureTime", kAc + sreg::ac::kExposureTime, 20000},
    {"black-level scale", kCro + sreg::cro::kBlackLevelScale, 1000},
    {"Gain", kAc + reg::ac::kGain, 0},
    {"GainAuto", kAc + sreg::ac::kGainAuto, 0},
    {"BlackLevel", kAc + sreg::ac::kBlackLevel, 0},
    {"BlackLevelAuto", kAc + sreg::ac::kBlackLevelAuto, 0},
    {"kzDigitalGainOffset", kAc + sreg::ac::kDigitalGainOffset, 0},
    {"kzPreGain", kAc + sreg::ac::kPreGain, 0},
    {"COMMONREADONLY word 71", kCro + sreg::cro::kWord71, 0},
    // The unknown sensor.
    {"Width minimum", kCro + sreg::cro::kWidthMin, 16},
    {"Height minimum", kCro + sreg::cro::kHeightMin, 16},
    {"OffsetX", kIfc + reg::ifc::kOffsetX, 0},
    {"OffsetY", kIfc + reg::ifc::kOffsetY, 0},
    {"PixelColorFilter", kCro + sreg::cro::kPixelColorFilter, 0},
    {"first colour filter", kCro + sreg::cro::kColorFilterA, 0},
    {"second colour filter", kCro + sreg::cro::kColorFilterB, 0},
    {"Gain minimum", kCro + sreg::cro::kGainMin, static_cast<std::uint32_t>(-3000)},
    {"Gain maximum", kCro + sreg::cro::kGainMax, 30000},
    {"BlackLevel minimum", kCro + sreg::cro::kBlackLevelMin, 0},
    {"BlackLevel maximum", kCro + sreg::cro::kBlackLevelMax, 15},
    {"ExposureTime minimum", kCro + sreg::cro::kExposureTimeMin, 10},
    {"ExposureTime maximum", kCro + sreg::cro::kExposureTimeMax, 1000000},
    {"kzDeviceClockFrequency", kIfc + sreg::ifc::kDeviceClockFrequency, 10000}};

std::uint32_t bitFieldWord(fwtest::Camera& cam, std::uint32_t group) {
    return cam.read32(kBitField + group);
}

TEST(SensorRegisters, WhatTheOpenLeavesForEachSensorBoard) {
    using namespace sensortest::records;
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* record;
        std::uint32_t revisionMajor, revisionMinor;
        bool colour;
    };
    const Case cases[] = {{"no EEPROM", nullptr, 0, 0, false},
                          {"IMX565", &imx565, 1, 2, false},
                          {"IMX545", &imx545, 3, 4, false},
                          {"GMAX3265", &gmax, 0, 0, false},
                          {"colour mode 1", &colour, 0, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedCamera open(c.record);
        fwtest::Camera& cam = open.camera;
        for (const Register& r : kShared)
            EXPECT_EQ(r.value, cam.read32(r.address)) << r.name;
        for (std::uint32_t s = 0; s < sreg::ac::kTriggerSelectors; ++s) {
            EXPECT_EQ(0u, cam.read32(kAc + sreg::ac::kTriggerMode + 4 * s)) << s;
            EXPECT_EQ(0u, cam.read32(kAc + sreg::ac::kTriggerDelay + 4 * s)) << s;
        }
        EXPECT_EQ(c.revisionMajor, cam.read32(kCro + sreg::cro::kSensorRevisionMajor));
        EXPECT_EQ(c.revisionMinor, cam.read32(kCro + sreg::cro::kSensorRevisionMinor));
        // The limit the frame rate is first asked for; the camera then runs at what the sensor allows.
        EXPECT_EQ(cam.read32(kCro + sreg::cro::kFrameRateAbsoluteMax),
                  cam.read32(kAc + sreg::ac::kFrameRate));
        EXPECT_EQ(cam.read32(kCro + sreg::cro::kIpguDestination2), open.parameter().ipguDestination2);

        // Capability bits, as the description's implemented entries read them.
        namespace caps = sreg::caps;
        EXPECT_EQ((1u << caps::kMono8) | (1u << caps::kMono16) | (1u << caps::kMono12p),
                  bitFieldWord(cam, caps::kPixelFormat));
        EXPECT_EQ(0u, bitFieldWord(cam, caps::kPixelFormat + 4));
        EXPECT_EQ(bitFieldWord(cam, caps::kPixelFormat), bitFieldWord(cam, caps::kChunkPixelFormat));
        EXPECT_EQ(c.colour ? 2u : 1u, bitFieldWord(cam, caps::kSensorColorMode));  // BayerMosaic or Grey
        EXPECT_EQ(1u, bitFieldWord(cam, caps::kClockFrequency) & 1u);              // kHz_10000
        EXPECT_EQ(1u, bitFieldWord(cam, caps::kGainSelector) & 1u);                // AnalogAll
        EXPECT_EQ(1u, bitFieldWord(cam, caps::kBlackLevelSelector) & 1u);          // All
        EXPECT_EQ(1u << 2, bitFieldWord(cam, caps::kTriggerMode) & (1u << 2));     // kzLowLatency
        const std::uint32_t selectors =
            (1u << sreg::trig::kFrameStart) | (1u << sreg::trig::kAcquisitionStart) |
            (1u << sreg::trig::kAcquisitionEnd) | (1u << sreg::trig::kAcquisitionActive) |
            (1u << sreg::trig::kFrameBurstStart);
        EXPECT_EQ(selectors,
                  bitFieldWord(cam, caps::kTriggerSelector) & ~(1u << sreg::trig::kTimestampReset));
    }
}

// The FPGA-reaching debug registers act only while the debug unlock is in effect; otherwise a write, also a
// restored dump of the whole block, is stored and reaches none of the FPGA registers they address.
TEST(SensorRegisters, TheDebugHandlersNeedTheUnlock) {
    namespace dbg = fw::sensor::debugreg;
    using Access = std::pair<bool, std::uint32_t>;  // write, FPGA offset
    constexpr std::uint32_t kController = sensortest::kController;
    constexpr std::uint32_t kInternal = kController + 0x100;  // an LVDS alignment register of the controller
    constexpr std::uint32_t kDumpWord = 0x0101;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;  // written from `offset` on
        std::uint32_t offset;
        std::vector<Access> unlocked;  // the accesses the write makes while unlocked
        bool readsBack;                // the LVDS registers read as the selection in effect and -1
    };
    const std::vector<std::uint32_t> dump((dbg::kLvdsAlignment + 4 - dbg::kSensorRegister) / 4, kDumpWord);
    const Case cases[] = {
        {"kzInternalRegister", {kInternal}, dbg::kInternalRegister, {{false, kInternal}}, true},
        {"kzInternalRegisterValue", {0x1234}, dbg::kInternalRegisterValue, {{true, kInternal}}, true},
        {"kzMSeqRegister", {0x1123}, dbg::kMSeqRegister, {{false, 0x123 * 4}}, true},
        {"kzLVDSSelection", {0x5}, dbg::kLvdsSelection, {{true, kController + 0xFC}}, false},
        {"kzLVDSAlignment",
         {0x7},
         dbg::kLvdsAlignment,
         {{true, kController + 0x100}, {true, kController + 0x108}},
         false},
        {"a restored dump of the block", dump, dbg::kSensorRegister, {}, false}};
    // Every FPGA register the handlers could reach with these values; other threads of the library touch
    // other cores meanwhile.
    const auto reachable = [&](std::uint32_t offset) {
        return offset == kInternal || offset == 0x123 * 4 || offset == (kDumpWord & ~3u) ||
               offset == (kDumpWord & 0xFFF) * 4 ||
               (offset >= kController + 0xFC && offset <= kController + 0x120);
    };
    for (bool unlocked : {false, true}) {
        OpenedCamera open(nullptr);
        fwtest::Camera& cam = open.camera;
        cam.write32(reg::kKzRw + 0x2F0, unlocked ? reg::kDefaultDebugUnlock : 0);
        cam.write32(reg::kCommonRw + dbg::kInternalRegister, kInternal);
        cam.write32(reg::kCommonRw + dbg::kLvdsSelection, 0x5);
        cam.write32(reg::kCommonRw + dbg::kInternalRegisterValue, 0x77);
        open.rig.camera().setLogicRegister(kInternal, 0x5A5A);
        for (const Case& c : cases) {
            if (unlocked && c.unlocked.empty())
                continue;
            SCOPED_TRACE(std::string(c.what) + (unlocked ? ", unlocked" : ", locked"));
            open.rig.camera().clearAccessLog();
            EXPECT_EQ(0u, cam.write(reg::kCommonRw + c.offset, c.words.data(),
                                    static_cast<std::uint32_t>(4 * c.words.size())));
            std::vector<Access> accesses;
            for (const kz::sim::RegisterAccess& a : open.rig.camera().accessLog())
                if (reachable(a.offset))
                    accesses.push_back({a.write, a.offset});
            if (unlocked) {
                for (const Access& a : c.unlocked)
                    EXPECT_NE(accesses.end(), std::find(accesses.begin(), accesses.end(), a))
                        << std::hex << a.second;
            } else {
                EXPECT_TRUE(accesses.empty())
                    << accesses.size() << " accesses, first at " << std::hex << accesses.front().second;
            }
            if (c.readsBack) {
                EXPECT_EQ(c.words.back(), cam.read32(reg::kCommonRw + c.offset + 4 * (c.words.size() - 1)));
            }
            EXPECT_EQ(0u, cam.read32(reg::kCommonReadOnly + reg::cro::kDeviceRegistersStatus));
            // kzInternalRegister's read fills kzInternalRegisterValue only while unlocked.
            if (c.offset == dbg::kInternalRegister && c.words.size() == 1) {
                EXPECT_EQ(unlocked ? 0x5A5Au : 0x77u,
                          cam.read32(reg::kCommonRw + dbg::kInternalRegisterValue));
            }
        }
        // The selection in effect, and the LVDS registers the dump left as they were.
        EXPECT_EQ(unlocked ? 5u : 0u, cam.read32(reg::kCommonRw + dbg::kLvdsSelection));
        EXPECT_EQ(unlocked ? 7u : 0u,
                  open.rig.camera().readRegister(kController + 0x108, kz::sim::AccessWidth::Bits32));
    }
}

// The pixel formats offered by the colour filter the sensor delivers: the 8-, 16-bit and 12p entries the
// video path packs of the filter's parity (or the mono ones), and for a colour sensor the colour formats the
// packer makes, with PixelFormat starting at RGB8; otherwise at the filter's 8-bit entry.
TEST(SensorRegisters, PixelFormatsFollowTheColourFilter) {
    namespace caps = sreg::caps;
    namespace pf = sreg::pfnc;
    struct Case {
        const char* what;
        std::uint32_t filter;  // 0 none, 1 RG, 2 GB, 3 GR, 4 BG
        std::uint32_t colourMode;
        std::uint32_t bits;  // of the first word of the group
        std::uint32_t second;
        std::uint32_t format;
    };
    const auto bit = [](caps::PixelFormatBit b) { return 1u << b; };
    const auto high = [](caps::PixelFormatBit b) { return 1u << (b - 32); };
    const Case cases[] = {
        {"monochrome", 0, 0, bit(caps::kMono8) | bit(caps::kMono16) | bit(caps::kMono12p), 0, pf::kMono8},
        {"RG", 1, 0, bit(caps::kBayerRG8) | bit(caps::kBayerRG16) | bit(caps::kBayerRG12p), 0, pf::kBayerRG8},
        {"GB", 2, 0, bit(caps::kBayerGB8) | bit(caps::kBayerGB16) | bit(caps::kBayerGB12p), 0, pf::kBayerGB8},
        {"GR", 3, 0, bit(caps::kBayerGR8) | bit(caps::kBayerGR16) | bit(caps::kBayerGR12p), 0, pf::kBayerGR8},
        {"BG, colour mode 1", 4, 1,
         bit(caps::kBayerBG8) | bit(caps::kBayerBG16) | bit(caps::kBayerBG12p) | bit(caps::kRGB8),
         high(caps::kBGR8) | high(caps::kYUV422_8_UYVY) | high(caps::kYUV422_8) | high(caps::kYUV8_UYV), pf::kRGB8}};
    OpenedCamera open(&sensortest::records::colour);
    fwtest::Camera& cam = open.camera;
    std::uint8_t* cro = static_cast<std::uint8_t*>(
        cam.fw.fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(reg::kCommonReadOnly));
    const auto initCaps = open.fn<decltype(sensorInitPixelFormatCaps)>("sensorInitPixelFormatCaps");
    auto& store = cam.fw.data<CapsStore>("g_DeviceCapsStore");
    const auto value = open.fn<decltype(CAPS_GetValue)>("CAPS_GetValue");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(cro + sreg::cro::kColorFilterA, &c.filter, 4);
        open.parameter().sensorInfo.colorMode = static_cast<std::uint16_t>(c.colourMode);
        EXPECT_EQ(0u, initCaps());
        std::uint32_t words[2] = {};
        value(&store, caps::kPixelFormat, &words[0]);
        value(&store, caps::kPixelFormat + 4, &words[1]);
        EXPECT_EQ(c.bits, words[0]);
        EXPECT_EQ(c.second, words[1]);
        EXPECT_EQ(c.format, cam.read32(kIfc + reg::ifc::kPixelFormat));
    }
}

}  // namespace
