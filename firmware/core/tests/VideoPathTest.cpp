// The video path on a created camera: the gamma LUT, the packer and colour converter the pixel formats set
// up, the binning element, white balance and debayer, the colour transformation of a colour camera and the
// custom command protocol, read back at the simulated FPGA's cores.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/ColorTransCtrlManager.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/LutManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/VideoStream.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorUserData.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace lut = fw::lut;
namespace vs = fw::vs;
namespace ccm = fw::ccm;
namespace color = fw::color;
namespace reg = fw::reg;
namespace pf = fw::sreg::pfnc;

// Every test calls open itself, because a sensor record, where there is one, has to be placed
// between init and create; SetUp stays empty for that reason. The member order matters: the
// machine time exists before the rig, and the rig before the camera that is built on it. They are
// destroyed in reverse, after TearDown has run.
class VideoPath : public ::testing::Test {
protected:
    // Without a record the simulated EEPROM keeps its own content. A failed assertion ends this
    // function with created still false, and TearDown then leaves out the destroy.
    void open(const std::vector<std::uint8_t>* sensorRecord = nullptr) {
        ASSERT_EQ(0, camera.init());
        if (sensorRecord)
            std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), sensorRecord->data(), sensorRecord->size());
        // The record must already be in the EEPROM here; a test that needs another sensor type
        // cannot change it after create.
        ASSERT_EQ(0, camera.create());
        created = true;
    }
    void SetUp() override {}
    void TearDown() override {
        if (created)
            camera.destroy();
    }
    // F comes from decltype of the declared function, so the pointer's type follows the header and
    // a changed signature shows up as a compile error at the call.
    template <class F>
    F* fn(const char* name) {
        return camera.fw.fn<F>(name);
    }
    // The pointer leads to the live register memory. A store through it is a plain memory write
    // that passes by camera.write, which lets a test plant a value without the handling of a
    // register write.
    void* segment(std::uint32_t address) {
        return fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(address);
    }
    float& floatAt(std::uint32_t address) { return *static_cast<float*>(segment(address)); }
    // Counts writes to the table memory alone: offsets below kMemory, such as the control word,
    // fall outside the range. The comparison adds 0 or 1 per log entry, so clear the log first to
    // count one action.
    std::uint32_t lutWrites() {
        std::uint32_t n = 0;
        for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
            n += a.write && a.offset >= kz::sim::lutreg::kBase + kz::sim::lutreg::kMemory &&
                 a.offset < kz::sim::lutreg::kBase + kz::sim::lutreg::kSize;
        return n;
    }
    void writeFloat(std::uint32_t address, float value) { EXPECT_EQ(0u, camera.write(address, &value, 4)); }
    std::int32_t format(std::uint32_t pixelFormat) {
        return fn<decltype(setVideoStreamFormat)>("setVideoStreamFormat")(pixelFormat);
    }
    kz::sim::VideoStreamCore& video() { return rig.camera().videoStream(); }

    // Declared first so that it is constructed before the rig and the camera and outlives both.
    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    bool created = false;
};

std::uint32_t curve(std::uint32_t i, float exponent) {
    return static_cast<std::uint32_t>(std::pow(i / 2047.0, static_cast<double>(exponent)) * 511 + 0.5);
}

// Runs three curves through the same sequence of register writes and compares both table copies
// with values computed here, independently of the firmware.
TEST_F(VideoPath, GammaFillsBothLutCopiesAndOnlyOnItsOwnRegisters) {
    open();
    kz::sim::LutCore& core = rig.camera().lut();
    EXPECT_EQ(0u, core.control());  // off after the start
    struct Case {
        const char* what;
        std::uint32_t selector, gamma;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;  // index, value
    };
    // The indices cover both ends, the middle and the neighbours 36 and 37, where the sRGB curve
    // changes its form. The exponent is formed in float and then widened, so it is 2.2f and not
    // the double 2.2.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> power;
    for (std::uint32_t i : {0u, 1u, 36u, 37u, 500u, 1024u, 2046u, 2047u})
        power.push_back({i, curve(i, 2200 / 1000.0f)});
    // The straight part of the sRGB case: 0.017578125 is 36 / 2048, and the slope is the curve's
    // value there divided by 36, about 41.82 / 36 = 1.162 per index. Index 1 thus rounds to 1 and
    // index 36 to 42.
    const double slope = (std::pow(0.017578125, 0.45) * 1.096 - 0.096) * 511 / 36;
    // The power part from index 37 on. At 37 it gives about 42.97, rounded to 43, so it joins the
    // 42 at the end of the straight part without a jump.
    const auto offsetCurve = [](std::uint32_t i) {
        return static_cast<std::uint32_t>((1.096 * std::pow(i / 2047.0, 0.45) - 0.096) * 511 + 0.5);
    };
    // The identity row follows from 1024 x 511 / 2047 = 255.6, rounded to 256. The sRGB row keeps
    // gamma at 1000, since the selector alone picks that curve.
    const Case cases[] = {
        {"identity", lut::kSelectorUser, 1000, {{0, 0}, {1024, 256}, {2047, 511}}},
        {"power 2.2", lut::kSelectorUser, 2200, power},
        {"sRGB",
         lut::kSelectorSRGB,
         1000,
         {{0, 0},
          {1, static_cast<std::uint32_t>(slope + 0.5)},
          {36, static_cast<std::uint32_t>(36 * slope + 0.5)},
          {37, offsetCurve(37)},
          {1000, offsetCurve(1000)},
          {2047, 511}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0u, camera.write32(lut::kGammaEnable, 0));
        EXPECT_EQ(0u, camera.write32(lut::kGammaSelector, c.selector));
        EXPECT_EQ(0u, camera.write32(lut::kGamma, c.gamma));
        // Cleared after the selector and the gamma are set, so that the writes counted below come
        // from switching the gamma on and not from preparing it.
        rig.camera().clearAccessLog();
        EXPECT_EQ(0u, camera.write32(lut::kGammaEnable, 1));
        EXPECT_EQ(1u, core.control());
        EXPECT_GT(lutWrites(), 0u);
        for (auto [i, v] : c.entries) {
            EXPECT_EQ(v, core.entry(0, i)) << i;
            EXPECT_EQ(v, core.entry(1, i)) << i;
        }
    }
    // Another register of the segment leaves the LUT alone; disabling only clears the control word.
    rig.camera().clearAccessLog();
    EXPECT_EQ(0u, camera.write32(reg::kAcRw + 0x1B8, 1000));
    EXPECT_EQ(0u, lutWrites());
    EXPECT_EQ(0u, camera.write32(lut::kGammaEnable, 0));
    EXPECT_EQ(0u, core.control());
    EXPECT_EQ(0u, lutWrites());
    // The table outlives the disable: the sRGB case ran last and its end value of 511 is still
    // there.
    EXPECT_EQ(511u, core.entry(0, 2047));
}

// Gamma and divisor are both 0, so their quotient has no value. The divisor is set through the
// segment pointer, not by a register write. The test pins the outcome: a warning, the write still
// succeeds, and the entries read back from the two copies, one at each end of the table, are 511.
TEST_F(VideoPath, GammaWithADivisorOfZeroClipsWithTheWarning) {
    open();
    *static_cast<std::uint32_t*>(segment(lut::kGammaDivisor)) = 0;
    EXPECT_EQ(0u, camera.write32(lut::kGammaSelector, lut::kSelectorUser));
    EXPECT_EQ(0u, camera.write32(lut::kGamma, 0));
    // The flow messages have to be on before the capture and the enabling write, or the warning
    // would not reach the text. The access is atomic because other firmware threads run meanwhile.
    __atomic_fetch_or(&camera.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kFlow, __ATOMIC_RELAXED);
    win32::DebugOutputCapture capture;
    EXPECT_EQ(0u, camera.write32(lut::kGammaEnable, 1));
    __atomic_store_n(&camera.fw.data<std::uint32_t>("g_dbgMask"), 0, __ATOMIC_RELAXED);
    EXPECT_NE(std::string::npos, capture.text().find("LMGTV WARN: gamma"));
    EXPECT_EQ(511u, rig.camera().lut().entry(0, 0));
    EXPECT_EQ(511u, rig.camera().lut().entry(1, 2047));
}

// Calls the write routines directly and compares address, value and order of the resulting
// accesses, which the gamma test does not look at.
TEST_F(VideoPath, RawLutRoutinesWriteTheTwoChannelLayout) {
    open();
    const auto single = fn<decltype(LutAccessWriteSingleLutValueToTwoChannelFPGA)>(
        "LutAccessWriteSingleLutValueToTwoChannelFPGA");
    const auto burst = fn<decltype(LutAccessWriteBurstLutValuesToTwoChannelFPGA)>(
        "LutAccessWriteBurstLutValuesToTwoChannelFPGA");
    const auto plain = fn<decltype(LutAccessWriteLutToFPGA)>("LutAccessWriteLutToFPGA");
    // The LUT's writes only: the firmware's other threads write their own cores meanwhile.
    const auto writes = [&] {
        std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
        for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
            if (a.write && a.offset >= kz::sim::lutreg::kBase &&
                a.offset < kz::sim::lutreg::kBase + kz::sim::lutreg::kSize)
                out.push_back({a.offset, a.value});
        return out;
    };
    using Writes = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    // Channel 3: f = 4 + 2 = 6, base word 1024 + 6 x 1024 / 4 = 2560.
    rig.camera().clearAccessLog();
    // Index 5 lies five pairs of 4-byte words past the base, so 40 bytes, and the value goes into
    // both words of the pair at +40 and +44.
    single(1024, 3, 5, 77);
    EXPECT_EQ((Writes{{0x90000 + 4 * 2560 + 40, 77}, {0x90000 + 4 * 2560 + 44, 77}}), writes());
    // Seventeen values: one burst of sixteen pairs, then one of the remaining pair.
    std::vector<std::uint32_t> values(17);
    for (std::uint32_t k = 0; k < 17; ++k)
        values[k] = 100 + k;
    rig.camera().clearAccessLog();
    // Index offset 2 on channel 0 starts at word 1024 + 2 x 2 = 1028, that is 0x91010. The
    // seventeenth value checks that the remainder after the full burst is neither lost nor written
    // twice.
    burst(1024, 0, 2, values.data(), 17);
    const Writes w = writes();
    // Seventeen values in two words each make 34 writes. This has to be an ASSERT, since the loop
    // below indexes up to w[33].
    ASSERT_EQ(34u, w.size());
    for (std::uint32_t k = 0; k < 17; ++k) {
        const std::uint32_t at = 0x90000 + 4 * (1024 + 2 * (2 + k));
        EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{at, 100 + k}), w[2 * k]) << k;
        EXPECT_EQ((std::pair<std::uint32_t, std::uint64_t>{at + 4, 100 + k}), w[2 * k + 1]) << k;
    }
    rig.camera().clearAccessLog();
    // Here a value takes one word and is not doubled: two values from word 16 + 4 = 20 on fill
    // words 20 and 21.
    plain(2, 16, 4, values.data());
    EXPECT_EQ((Writes{{0x90000 + 4 * 20, 100}, {0x90000 + 4 * 21, 101}}), writes());
}

TEST_F(VideoPath, EveryPixelFormatMapsOntoItsPackerMode) {
    open();
    // word is the packer mode expected in the video core after the format is set; available is
    // what the availability query answers. The two are checked separately.
    struct Case {
        std::uint32_t format;
        std::uint32_t word;
        bool available;
    };
    // A format that is not offered can still be set: Mono10 answers 0 to the query, yet
    // setVideoStreamFormat succeeds and gives 0x31. Mono12Packed and BayerBG12Packed are not
    // offered either and end at word 0, the same as Mono8.
    const Case cases[] = {
        {pf::kMono8, 0, true},          {pf::kBayerGR8, 0, true},       {pf::kBayerRG8, 0, true},
        {pf::kBayerGB8, 0, true},       {pf::kBayerBG8, 0, true},       {pf::kMono10, 0x31, false},
        {pf::kBayerGR10, 0x31, false},  {pf::kBayerBG10, 0x31, false},  {pf::kMono12, 0x21, false},
        {pf::kBayerRG12, 0x21, false},  {pf::kMono14, 0x11, false},     {pf::kMono16, 0x01, true},
        {pf::kBayerGB16, 0x01, true},   {pf::kMono12Packed, 0, false},  {pf::kBayerBG12Packed, 0, false},
        {pf::kMono12p, 0x02, true},     {pf::kBayerRG12p, 0x02, true},  {pf::kBGRa8, 13, false},
        {pf::kRGB8, 8, true},           {pf::kBGR8, 8, true},           {pf::kYUV8_UYV, 8, true},
        {pf::kRGB10p32, 11, false},     {0x0210001F, 10, true},         {0x02100032, 9, true}};
    const auto available = fn<decltype(IsVideoStreamFormatAvailable)>("IsVideoStreamFormatAvailable");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(c.available ? 1 : 0, available(c.format));
        ASSERT_EQ(0, format(c.format));
        EXPECT_EQ(c.word, video().word(kz::sim::videoreg::kPackerMode));
    }
    // An unknown format is not offered and packs as Mono8, each with its error line.
    win32::DebugOutputCapture capture;
    EXPECT_EQ(0, available(0x01234567));
    // Puts 8 into the packer word first, so the 0 read after the unknown format proves that it was
    // written and is not left over.
    ASSERT_EQ(0, format(pf::kRGB8));
    ASSERT_EQ(0, format(0x01234567));
    EXPECT_EQ(0u, video().word(kz::sim::videoreg::kPackerMode));
    const std::string text = capture.text();
    EXPECT_NE(std::string::npos, text.find("IsVideoStreamFormatAvailable, Unknown Pixel Type 0x01234567\n"));
    EXPECT_NE(std::string::npos,
              text.find("setVideoStreamFormatVideoPacker, Unknown Pixel Type 0x01234567 switch to MONO8\n"));

    // The acquisition start sets the packer up for PixelFormat.
    EXPECT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, pf::kMono16));
    // The packer word was 0 up to the unknown format above, so the 0x01 read next can only stem
    // from the Mono16 selected here.
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_EQ(0x01u, video().word(kz::sim::videoreg::kPackerMode));
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
}

// Cuts a row to the converter's 12 fraction bits, toward zero. 0.299 x 4096 = 1224.7 becomes 1224
// / 4096, and -0.147 x 4096 = -602.1 becomes -602 / 4096; rounding down would give -603 and fail
// the comparison.
std::vector<double> q(std::vector<double> row) {
    for (double& v : row)
        v = std::trunc(v * 4096) / 4096;
    return row;
}

TEST_F(VideoPath, ConverterRowsFollowTheFormatsRowOrderAndTheUserMatrix) {
    open();
    // A row holds the gains for R, G and B followed by an offset. The row's index is the output
    // block, so BGR8 shows the unit rows of RGB in reverse order.
    ASSERT_EQ(0, format(pf::kBGR8));
    EXPECT_EQ(q({1, 0, 0, 0}), video().row(2));  // R to block 2
    EXPECT_EQ(q({0, 0, 1, 0}), video().row(0));
    ASSERT_EQ(0, format(pf::kYUV8_UYV));
    EXPECT_EQ(q({0.299, 0.587, 0.114, 0}), video().row(1));  // Y to block 1
    EXPECT_EQ(q({-0.147, -0.289, 0.436, 0.5}), video().row(0));
    // Back to the plain order, in which rows 0, 1 and 2 stand for R, G and B, so the user matrices
    // below can be compared row by row.
    ASSERT_EQ(0, format(pf::kRGB8));

    const auto update = fn<decltype(video_stream_color_converter_update_matrix)>(
        "video_stream_color_converter_update_matrix");
    const auto enable = fn<decltype(video_stream_color_converter_enable)>("video_stream_color_converter_enable");
    // Word 0 is the scale, followed by three rows of three gains and an offset. 2000 over a scale
    // of 1000 gives the gain 2.
    const std::uint32_t doubling[13] = {1000, 2000, 0, 0, 0, 0, 2000, 0, 0, 0, 0, 2000, 0};
    EXPECT_EQ(0, update(vs::kConverterToken, vs::kFractionBits, doubling, 0));
    // The matrix was handed over before the enable; once enabled, a further update shows in the
    // rows at once, as the next case relies on.
    EXPECT_EQ(0, enable(vs::kConverterToken, 1));
    EXPECT_EQ(q({2, 0, 0, 0}), video().row(0));
    EXPECT_EQ(q({0, 0, 2, 0}), video().row(2));
    // Negative gains arrive as two's complement; a scale of 0 keeps the matrix.
    const std::uint32_t negative[13] = {10000, static_cast<std::uint32_t>(-5000), 0, 0, 0, 0, 10000, 0, 0, 0, 0,
                                        10000, 0};
    EXPECT_EQ(0, update(vs::kConverterToken, vs::kFractionBits, negative, 0));
    EXPECT_EQ(q({-0.5, 0, 0, 0}), video().row(0));
    const std::uint32_t zero[13] = {};
    // A refused update must leave the previous row of -0.5 in force, which the next line checks.
    EXPECT_EQ(-1, update(vs::kConverterToken, vs::kFractionBits, zero, 0));
    EXPECT_EQ(q({-0.5, 0, 0, 0}), video().row(0));
    // Switching off brings back the unit rows of RGB8, not the last user matrix.
    EXPECT_EQ(0, enable(vs::kConverterToken, 0));
    EXPECT_EQ(q({1, 0, 0, 0}), video().row(0));
    EXPECT_NE(std::string::npos, rig.camera().dumpText().find("converter row 0: R 1.000000 G 0.000000 B 0.000000"));
}

// Exercises three parts of the video path directly through their exported functions: the scaling
// packet for the binning element, the debayer core, and the white balance with its core absent.
TEST_F(VideoPath, ScalingPacketDebayerAndWhiteBalance) {
    open();
    const auto scaling = fn<decltype(VS_SetScalingDynVarPacket)>("VS_SetScalingDynVarPacket");
    EXPECT_EQ(0x414101, scaling(2, 2, 1, 1, 1, 1, 0, 1024, 768));
    void* found = nullptr;
    // The element is found through the index the firmware keeps for it, and its first word must
    // equal the packet the call returned.
    ASSERT_EQ(0, fn<decltype(SensorCtrlGetUserDataElement)>("SensorCtrlGetUserDataElement")(
                     static_cast<std::int32_t>(camera.fw.data<std::uint32_t>("g_UserDataElementIndexBinning")),
                     &found));
    std::uint32_t words[3];
    // Copied out before the next scaling call. 128 is the width 1024 in groups of eight pixels,
    // 1536 is twice the height 768.
    std::memcpy(words, static_cast<SensorCtrlUserDataElement*>(found)->data, sizeof words);
    EXPECT_EQ(0x414101u, words[0]);
    EXPECT_EQ(128u, words[1]);
    EXPECT_EQ(1536u, words[2]);
    // A factor of 1 in both directions yields the packet 0.
    EXPECT_EQ(0, scaling(1, 1, 1, 1, 1, 1, 0, 1024, 768));

    const auto debayerOpen = fn<decltype(video_stream_debayer_open)>("video_stream_debayer_open");
    const auto config = fn<decltype(video_stream_debayer_config)>("video_stream_debayer_config");
    FpgaCoreDevice* debayer = debayerOpen("/dev/video_stream_debayer_0");
    ASSERT_NE(nullptr, debayer);
    EXPECT_EQ(-1, config(debayer, 8200, 100, 1));  // 1025 beats
    // The last argument is refused at 5, while 2 is taken with the next call; the size is valid in
    // both.
    EXPECT_EQ(-1, config(debayer, 1024, 100, 5));
    EXPECT_EQ(0, config(debayer, 1024, 768, 2));
    namespace vr = kz::sim::videoreg;
    EXPECT_EQ(12u, video().word(vr::kDebayerControl));
    // The width register counts beats of eight pixels, 1024 / 8 = 128, whereas the height register
    // counts lines.
    EXPECT_EQ(128u, video().word(vr::kDebayerWidth));
    EXPECT_EQ(768u, video().word(vr::kDebayerHeight));
    EXPECT_EQ(98u, video().word(vr::kDebayerAmplification));
    EXPECT_EQ(0u, video().word(vr::kDebayerFilter));
    // The call answers -1, yet the control word does change from 12 to 4.
    EXPECT_EQ(-1, fn<decltype(setVideoStreamDeBayer)>("setVideoStreamDeBayer")(1024, 768, 1, 0));
    EXPECT_EQ(4u, video().word(vr::kDebayerControl));

    const auto wbOpen = fn<decltype(video_stream_whitebalance_open)>("video_stream_whitebalance_open");
    const auto wbSet = fn<decltype(video_stream_whitebalance_set)>("video_stream_whitebalance_set");
    FpgaCoreDevice* wb = wbOpen("/dev/video_stream_whitebalance_0");
    ASSERT_NE(nullptr, wb);
    rig.camera().clearAccessLog();
    wbSet(wb, 10000, 10000, 10000, 10000);
    // The core is absent: nothing where its registers would wrap to.
    const auto wbWrites = [&] {
        std::uint32_t n = 0;
        // A word-aligned offset never satisfies (offset + 1) % 4 == 0, so aligned writes that
        // other threads make to their own cores are not counted here.
        for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
            n += a.write && (a.offset == kCoreAbsent || (a.offset + 1) % 4 == 0);
        return n;
    };
    EXPECT_EQ(0u, wbWrites());
    // Word 0 receives the layout, words 1 to 4 the four slots. With this array as the register
    // image the values can be read back although there is no core.
    std::uint16_t image[5] = {};
    auto* record = reinterpret_cast<VsWhiteBalanceDevice*>(wb);
    record->registerImage = image;
    fn<decltype(video_stream_whitebalance_config)>("video_stream_whitebalance_config")(wb, 1);  // slots 1 3 2 ... wide
    // A gain of 10000 stands for 1.0 and is stored as 256. 3000000 is a gain of 300, and 300 x 256
    // = 76800 exceeds 16 bits, so 65535 is expected.
    wbSet(wb, 10000, 10000, 10000, 3000000);
    // Taken back before the local array goes out of scope, so the record does not keep a pointer
    // into this stack frame.
    record->registerImage = nullptr;
    EXPECT_EQ(1u, image[0]);
    // Layout 16: parity 1 gives slots (1, 2, 3, 0): a to slot 1, d to slot 2, c to slot 0.
    EXPECT_EQ(256u, image[1 + 0]);
    EXPECT_EQ(256u, image[1 + 1]);
    EXPECT_EQ(65535u, image[1 + 2]);
    EXPECT_EQ(256u, image[1 + 3]);
    EXPECT_EQ(0u, wbWrites());
}

// Custom command buffers, built in big-endian as a consumer writes them.
struct Buffer {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(ccm::kBufferBytes, 0);
    // The next write position; commands are appended behind the header, which the put functions
    // fill by fixed offset.
    std::uint32_t at = ccm::kHeaderBytes;
    // The major protocol version 2 at offset 0, stored as the bytes 00 02.
    Buffer() { put16(0, 2); }
    void put16(std::uint32_t offset, std::uint32_t v) {
        bytes[offset] = static_cast<std::uint8_t>(v >> 8);
        bytes[offset + 1] = static_cast<std::uint8_t>(v);
    }
    void put32(std::uint32_t offset, std::uint32_t v) {
        put16(offset, v >> 16);
        put16(offset + 2, v & 0xFFFF);
    }
    // Appends the id, the payload length in bytes and the words. The default 0xFFFF stands for the
    // true length of 4 bytes per word; any other value is written as it is, so a case can claim a
    // length that does not match.
    Buffer& command(std::uint16_t id, std::vector<std::uint32_t> words, std::uint16_t payload = 0xFFFF) {
        put16(at, id);
        put16(at + 2, payload == 0xFFFF ? static_cast<std::uint16_t>(4 * words.size()) : payload);
        at += 4;
        for (std::uint32_t w : words) {
            put32(at, w);
            at += 4;
        }
        return *this;
    }
    // One command of 16 bytes: a 4-byte command header, set and parameter in one word, then the
    // bits of the double with the high word first. Set 3, parameter 9 and 2.5 give 0x00030009,
    // 0x40040000 and 0.
    Buffer& sequencer(std::uint16_t set, std::uint16_t parameter, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, 8);
        return command(ccm::kSequencerSetValue, {std::uint32_t{set} << 16 | parameter,
                                                 static_cast<std::uint32_t>(bits >> 32),
                                                 static_cast<std::uint32_t>(bits)});
    }
    // Overwrites the message length at offset 4 without touching the commands, so it can disagree
    // with them on purpose.
    Buffer& length(std::uint32_t n) {
        put16(4, n);
        return *this;
    }
    // Sets the length to the bytes really appended, for example 16 after one sequencer command.
    // Call it last, because a later command does not update it.
    Buffer& done() { return length(at - ccm::kHeaderBytes); }
};

// First a table of buffers handed straight to ProcessCustomCommand, then one buffer written
// through the registers, then the two switches for smart frame recall.
TEST_F(VideoPath, CustomCommandBuffers) {
    open();
    auto& store = camera.fw.data<CapsStore>("g_DeviceCapsStore");
    const std::uint32_t bit0 = 0;
    fn<decltype(CAPS_SetBits)>("CAPS_SetBits")(&store, ccm::kSequencerCapsGroup, &bit0, 1);
    EXPECT_EQ(2u, camera.read32(reg::kCommonReadOnly + ccm::kVersionMajor));
    EXPECT_EQ(0x00000200u, camera.read32(reg::kCommonRw + ccm::kBuffer));  // 00 02 00 00 as stored
    const auto process = fn<decltype(ProcessCustomCommand)>("ProcessCustomCommand");
    // Set 3's first gain in the set store, which command 2 with parameter 9 writes.
    const auto setValue = fn<decltype(SEQM_UpdateValueInSequencerSet)>("SEQM_UpdateValueInSequencerSet");
    // 68 bytes lie between two sets, so set 3 is 204 bytes past the first. kUntouched marks a
    // value that no command stored.
    constexpr std::uint32_t kUntouched = 0xDEAD, kSet3Gain0 = reg::kSeqcRw + 0x854 + 68 * 3;
    // Run before a case, so that a 2500 from an earlier one cannot pass for a fresh result.
    const auto clear = [&] { setValue(3, 8, 0, kUntouched); };
    struct Case {
        const char* what;
        Buffer buffer;
        std::uint32_t result;
        std::uint32_t executed;  // 1: the sequencer value was stored
        const char* line;
    };
    const double value = 2.5;
    // Most failing cases begin with a valid command 2 and still expect nothing to be stored: the
    // whole message is checked before its first command runs. Unknown command 7 and two spare
    // bytes behind the 16 of a full command are reported but do not fail the call.
    const Case cases[] = {
        {"length 0", Buffer{}.sequencer(1, 9, value).length(0), 0, 0, nullptr},
        {"command 2 then 7", Buffer{}.sequencer(3, 9, value).command(7, {1}).done(), 0, 1, "Unsupported command: 7"},
        {"command 1 without smart frame recall", Buffer{}.sequencer(3, 9, value).command(1, {0, 0, 0, 0, 0, 0, 0}).done(),
         ccm::kFailed, 0, nullptr},
        {"message length 485", Buffer{}.sequencer(3, 9, value).length(485), ccm::kFailed, 0,
         "Invalid protocol header message length: 485"},
        {"message length 3", Buffer{}.length(3), ccm::kFailed, 0, "Invalid protocol header message length: 3"},
        {"payload past the message", Buffer{}.sequencer(3, 9, value).command(2, {0, 0, 0}, 400).done(),
         ccm::kFailed, 0, nullptr},
        {"short command 2", Buffer{}.sequencer(3, 9, value).command(2, {0, 0}).done(), ccm::kFailed, 0, nullptr},
        {"set index 33", Buffer{}.sequencer(33, 9, value).done(), ccm::kFailed, 0, nullptr},
        {"parameter 25", Buffer{}.sequencer(1, 25, value).done(), ccm::kFailed, 0, nullptr},
        {"two bytes left", Buffer{}.sequencer(3, 9, value).length(18), 0, 1, "Remaining bytes"},
        {"major 3", [] { Buffer b; b.put16(0, 3); return b; }().sequencer(3, 9, value).done(), ccm::kFailed, 0,
         "Unsupported major protocol version: 3"}};
    __atomic_fetch_or(&camera.fw.data<std::uint32_t>("g_dbgMask"), ccm::kMessageMask, __ATOMIC_RELAXED);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear();
        win32::DebugOutputCapture capture;
        // Kept to show that processing leaves the caller's buffer byte for byte as it was.
        const std::vector<std::uint8_t> before = c.buffer.bytes;
        EXPECT_EQ(c.result, process(c.buffer.bytes.data(), ccm::kBufferBytes));
        // The store holds thousandths, so 2.5 reads back as 2500.
        EXPECT_EQ(c.executed ? 2500u : kUntouched, camera.read32(kSet3Gain0));
        if (c.line) {
            EXPECT_NE(std::string::npos, capture.text().find(c.line)) << capture.text();
        }
        EXPECT_EQ(before, c.buffer.bytes);
    }
    EXPECT_EQ(ccm::kFailed, process(Buffer{}.bytes.data(), 7));
    __atomic_store_n(&camera.fw.data<std::uint32_t>("g_dbgMask"), 0, __ATOMIC_RELAXED);

    // One buffer written twice alike through the register block acts twice alike: set 4's OffsetX.
    constexpr std::uint32_t kSet4OffsetX = reg::kSeqcRw + 0x554 + 4 * 4;
    Buffer twice;
    twice.sequencer(4, 17, 0).done();
    // Replaces the low value word by the plain integer 77. It reads back as 77, unlike the gain
    // above, which travels as a double and is scaled.
    twice.put32(twice.at - 4, 77);
    for (int k = 0; k < 2; ++k) {
        // Resets the word before both rounds, so the second write has to store the value again.
        setValue(4, 9, -1, kUntouched);
        EXPECT_EQ(0u, camera.write(reg::kCommonRw + ccm::kBuffer, twice.bytes.data(), ccm::kBufferBytes)) << k;
        EXPECT_EQ(77u, camera.read32(kSet4OffsetX)) << k;
    }

    // With smart frame recall on command 1 passes validation, and the frame buffer refuses it.
    const auto sfr = fn<decltype(CCM_IsSmartFrameRecallEnabled)>("CCM_IsSmartFrameRecallEnabled");
    EXPECT_EQ(0, sfr());
    EXPECT_EQ(0u, camera.write32(reg::kAcRw + ccm::kSmartFrameRecallEnable, 1));
    EXPECT_EQ(1, sfr());
    clear();
    EXPECT_EQ(ccm::kFailed,
              process(Buffer{}.sequencer(3, 9, value).command(1, {0, 1, 64, 64, 0, 0, 5}).done().bytes.data(),
                      ccm::kBufferBytes));
    EXPECT_EQ(2500u, camera.read32(kSet3Gain0));  // command 2 ran, command 1 ended the pass
    EXPECT_EQ(0u, camera.write32(reg::kAcRw + ccm::kSmartFrameRecallEnable, 0));
    // The feature mode alone turns the recall on as well, with the enable register back at 0.
    EXPECT_EQ(0u, camera.write32(reg::kAcRw + ccm::kFeatureMode, ccm::kFeatureModeSmartFrameRecall));
    EXPECT_EQ(1, sfr());
    EXPECT_EQ(0u, camera.write32(reg::kAcRw + ccm::kFeatureMode, 0));
    EXPECT_EQ(0, sfr());
}

// The default matrix of type 71 and the output conversion, as the colour transformation combines them.
cv::Matx33d defaultGains71() {
    const cv::Matx33d conversion(3.22803, -1.66545, -0.505357, -1.00818, 1.97372, 0.0344593, 0.0741072, -0.235873,
                                 1.44747);
    const cv::Matx33d type71(0.55082, 0.40663, 0.00463, 0.0935, 1.09294, -0.18989, 0.05683, -0.34555, 1.12787);
    // The type's matrix acts on the sensor colour first and the output conversion second; swapping
    // the factors would give other gains.
    return conversion * type71;
}

TEST_F(VideoPath, ColourCameraStartsWithItsTypesMatrixAndClampsRawFloats) {
    const std::vector<std::uint8_t> type71{71, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    open(&type71);
    const cv::Matx33d product = defaultGains71();
    double smallest = 1e9;
    for (int r = 0; r < 3; ++r)
        smallest = std::min(smallest, product(r, 0) + product(r, 1) + product(r, 2));
    // Scales the matrix up when its smallest row sum is below 1, so that no row ends below 1. For
    // type 71 the sums are about 1.022, 1.026 and 1.051, so the scale stays 1.
    const double scale = smallest < 1 ? 1 / smallest : 1;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(static_cast<float>(product(r, c) * scale),
                            floatAt(reg::kAdvRw + color::kGains + 4 * (3 * r + c)))
                << r << "," << c;
    EXPECT_EQ(1u, camera.read32(reg::kAdvRw + color::kEnable));
    EXPECT_FLOAT_EQ(4095.0f / 64, floatAt(reg::kCommonReadOnly + color::kGainMax));
    EXPECT_FLOAT_EQ(-4095.0f / 64, floatAt(reg::kCommonReadOnly + color::kGainMin));
    EXPECT_FLOAT_EQ(4095.0f, floatAt(reg::kCommonReadOnly + color::kOffsetMax));
    EXPECT_FLOAT_EQ(-4095.0f, floatAt(reg::kCommonReadOnly + color::kOffsetMin));

    // Gains that swap R and B, on RGB8: the delivered values swap against the identity.
    ASSERT_EQ(0, format(pf::kRGB8));
    // The first row takes B, the last takes R. The nine gains are written one register at a time
    // in row order.
    const float swap[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
    for (int k = 0; k < 9; ++k)
        writeFloat(reg::kAdvRw + color::kGains + 4 * k, swap[k]);
    kz::sim::FrameFormat rgb;
    rgb.width = 7;
    rgb.height = 3;
    rgb.pixelFormat = pf::kRGB8;
    std::vector<std::uint8_t> image(7 * 3 * 3, 0);
    video().apply(rgb, 5, image);
    for (std::uint32_t y = 0; y < 3; ++y)
        for (std::uint32_t x = 0; x < 7; ++x) {
            const std::uint8_t* p = &image[3 * (7 * y + x)];
            // Without the transformation the pattern is R = x + 5, G = y + 5 and B = x + y + 5 for
            // frame 5, so with the swap the sum appears in the first byte.
            EXPECT_EQ((x + y + 5) % 256, p[0]);
            EXPECT_EQ((y + 5) % 256, p[1]);
            EXPECT_EQ((x + 5) % 256, p[2]);
        }
    // Switched off: the plain colour space.
    EXPECT_EQ(0u, camera.write32(reg::kAdvRw + color::kEnable, 0));
    video().apply(rgb, 5, image);
    // The pixel at x = 1, y = 0: 1 + 5, 0 + 5 and 1 + 0 + 5.
    EXPECT_EQ(6u, image[3 * 1]);
    EXPECT_EQ(5u, image[3 * 1 + 1]);
    EXPECT_EQ(6u, image[3 * 1 + 2]);
    EXPECT_EQ(0u, camera.write32(reg::kAdvRw + color::kEnable, 1));

    // NaN counts as 0, 1e30 and -1e30 are clamped to the limits (the offsets the converter takes from the
    // colour space).
    writeFloat(reg::kAdvRw + color::kGains, std::numeric_limits<float>::quiet_NaN());
    writeFloat(reg::kAdvRw + color::kGains + 4, 1e30f);
    writeFloat(reg::kAdvRw + color::kGains + 8, -1e30f);
    writeFloat(reg::kAdvRw + color::kOffsets, 1e30f);
    // The limit 4095 / 64 = 63.984375 is first cut to four decimals, 63.9843, and q then cuts it
    // to 1/4096 steps. Comparing with the unshortened limit would fail.
    const double gMax = std::trunc(4095.0 / 64 * 10000) / 10000;
    EXPECT_EQ(q({0, gMax, -gMax, 0}), video().row(0)) << rig.camera().dumpText();
}

}  // namespace
