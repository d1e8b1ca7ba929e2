/*
 * Drives the firmware's sensor manager on a simulated camera and checks what a host would see. A
 * test opens a camera, writes registers as a host does, and compares the result in registers read
 * back, in internal structures and functions reached by symbol name, in the debug text or in the
 * simulator's access log. The fixture SensorManagerOpened gives each of its tests a newly opened
 * camera without a sensor record, so no state passes between tests. Inside a test the steps mostly
 * share that camera, and several tables count on the registers the previous row left, so the order
 * of rows matters there.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/FpgaAccess.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorManager.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorScaling.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "platform/hardware/QuillDmaEngine.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using namespace std::chrono_literals;
namespace sim = kz::sim;
namespace reg = fw::reg;
// Base addresses of the register blocks; the tests add byte offsets to them, with 4 bytes per
// word, so `+ 4 * s` walks an array register.
constexpr std::uint32_t kCro = reg::kCommonReadOnly, kIfc = reg::kIfcRw, kAc = reg::kAcRw,
                        kCrw = reg::kCommonRw, kKzRw = reg::kKzRw;
constexpr std::uint32_t kStatus = kCro + reg::cro::kDeviceRegistersStatus;
constexpr std::uint32_t kBinningH = kIfc + 0xF0, kBinningV = kIfc + 0xF8, kDecimationH = kIfc + 0x100;
constexpr std::uint32_t kController = sensortest::kController;

bool contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}
// The register read yields the raw bits of a float. They are copied rather than converted, since
// assigning the integer would turn the bit pattern itself into a number, and reading it through a
// float pointer would break the aliasing rules.
float floatAt(fwtest::Camera& camera, std::uint32_t address) {
    const std::uint32_t bits = camera.read32(address);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

using sensortest::OpenedCamera;

// Each record gets its own camera, because the record is evaluated while the camera opens. All
// five end as the unknown sensor with the same geometry and rate; pixel size and colour words
// still differ by record, so those do not depend on the sensor's name.
TEST(SensorManagerOpen, TheSensorBoardDecidesTheSensor) {
    using namespace sensortest::records;
    struct Case {
        const char* what;
        // Null stands for a board without an EEPROM.
        const std::vector<std::uint8_t>* record;
        const char* name;
        std::vector<const char*> logged;  // stand-in and path lines the open prints
        float pixelSize;
        // Expected in four words of the read-only block, numbers 2, 3, 5 and 7; 2 for the colour
        // record and 1 for the others.
        std::uint32_t colourWord;
    };
    const Case cases[] = {
        {"no EEPROM", nullptr, "Unknown", {"***** Unknown sensor *****"}, 0.0f, 1},
        {"IMX565", &imx565, "Unknown", {"***** Unknown sensor *****"}, 2.74f, 1},
        {"IMX545 (its family driven, the type not in the board map)",
         &imx545,
         "Unknown",
         {"***** Unknown sensor *****"},
         2.74f,
         1},
        {"GMAX3265 (not in the board map)", &gmax, "Unknown", {"***** Unknown sensor *****"}, 0.0f, 1},
        {"colour", &colour, "Unknown", {"***** Unknown sensor *****"}, 0.0f, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedCamera open(c.record);
        fwtest::Camera& cam = open.camera;
        EXPECT_EQ(c.name, cam.readText(kCro + 0x1E8, 32));
        for (const char* line : c.logged)
            EXPECT_TRUE(contains(open.debug, std::string(line) + "\n")) << line;
        // None of the driver start-up lines may appear, even for the records whose family has a
        // driver: the board map decides first, and an unlisted type gets the unknown sensor's
        // functions.
        EXPECT_FALSE(contains(open.debug, "+GMAX3265Init"));
        EXPECT_FALSE(contains(open.debug, "+GPixelCommonConfig"));
        EXPECT_TRUE(open.rig.camera().gmaxSensor().log().empty());  // the board map does not reach it
        EXPECT_FALSE(contains(open.debug, "+IMXCommonConfig"));
        EXPECT_FALSE(contains(open.debug, "+IMXv4Init"));
        // The unknown sensor's geometry and frame rate.
        for (std::uint32_t address :
             {kIfc + 0x20, kIfc + 0x24, kCro + 0x1D8, kCro + 0x1DC, kCro + 0x1E0, kCro + 0x1E4})
            EXPECT_EQ(256u, cam.read32(address)) << std::hex << address;
        // The constant slot's 10 frames per second, 97 % of it the resulting rate.
        EXPECT_EQ(1000u, open.camera.fw.data<SensorFunctions*>("g_pSensorFunction")->sensorCalculateMaxFPS());
        // Rates are counted in hundredths of a frame per second, matching the scale of 100 checked
        // below: 10 frames are 1000, and 1000 x 97 / 100 = 970. The internal parameter and the
        // host's register have to agree.
        EXPECT_EQ(970u, open.parameter().frameRate);
        EXPECT_EQ(970u, cam.read32(kCro + 0x478));
        EXPECT_EQ(c.pixelSize, floatAt(cam, kCro + 0x208));
        EXPECT_EQ(c.pixelSize, floatAt(cam, kCro + 0x20C));
        for (std::uint32_t word : {2u, 3u, 5u, 7u})
            EXPECT_EQ(c.colourWord, cam.read32(kCro + 4 * word)) << word;
        // Byte 2 of the record is passed through to this register; without a record it reads 0.
        EXPECT_EQ(c.record ? (*c.record)[2] : 0u, cam.read32(kCro + 0x188));
        // The defaults every sensor shares.
        EXPECT_EQ(1u, cam.read32(kAc + 0x0));            // AcquisitionMode Continuous
        EXPECT_EQ(20000u, cam.read32(kAc + 0x14));       // ExposureTime
        EXPECT_EQ(100u, cam.read32(kCro + 0x9C));        // frame-rate scale
        EXPECT_EQ(10u, cam.read32(kCro + 0x0));          // frame-rate minimum
        EXPECT_EQ(12345600u, cam.read32(kCro + 0x4));    // absolute maximum
        EXPECT_EQ(1000u, cam.read32(kCro + 0xA4));       // gain scale
        EXPECT_EQ(0x1080001u, cam.read32(kIfc + 0xDC));  // PixelFormat Mono8
        EXPECT_EQ(10000u, cam.read32(kIfc + 0x0));       // kzDeviceClockFrequency
        EXPECT_EQ(1u, cam.read32(kAc + 0x1B4));          // AcquisitionFrameRateEnable
        for (std::uint32_t s = 0; s < 16; ++s) {
            EXPECT_EQ(4u, cam.read32(kAc + 0xAC + 4 * s)) << s;  // TriggerSource Line4
            // The activation of the sixteen trigger slots: 3, 5, 8 and 14 start with 3, the rest
            // with 0. TriggerRouting below writes the same registers with 0 and 1 for the edges
            // and 4 for level low.
            EXPECT_EQ(s == 3 || s == 5 || s == 8 || s == 14 ? 3u : 0u, cam.read32(kAc + 0xEC + 4 * s)) << s;
            EXPECT_EQ(1u, cam.read32(kAc + 0x12C + 4 * s)) << s;
            EXPECT_EQ(0xFFFFFFFFu, cam.read32(reg::kKzW + 4 + 4 * s)) << s;
        }
        // The unknown sensor delivers no colour filter: only the mono entries the packer makes (8, 16 bits
        // and 12p) stay offered, and the chunk's pixel formats follow them.
        auto& caps = open.camera.fw.data<CapsStore>("g_DeviceCapsStore");
        auto read = open.fn<decltype(CAPS_GetValue)>("CAPS_GetValue");
        std::uint32_t pixelFormats[2] = {}, chunk[2] = {};
        // Each mask is 64 bits wide and is read as two words, so the second word lies 4 further
        // on: 252 and 256 for the pixel formats, 44 and 48 for the chunk.
        for (std::uint32_t w = 0; w < 2; ++w) {
            read(&caps, 252 + 4 * w, &pixelFormats[w]);
            read(&caps, 44 + 4 * w, &chunk[w]);
        }
        // 0x51 is binary 101 0001, so bits 0, 4 and 6 are set, one for each of the three formats.
        EXPECT_EQ(0x51u, pixelFormats[0]);  // Mono8, Mono16, Mono12p
        EXPECT_EQ(0u, pixelFormats[1]);
        EXPECT_EQ(0x51u, chunk[0]);
        // The default trigger source routed to frame start, acquisition start and end.
        for (const char* routing : {"+ConnectTriggerLine dstSig: 2 srcSigGenICam: 4 trigtype: 0 delay: 0", "+ConnectTriggerLine dstSig: 3 srcSigGenICam: 4 trigtype: -1 delay: 0",
                                    "+ConnectTriggerLine dstSig: 4 srcSigGenICam: 4 trigtype: -1 delay: 0"})
            EXPECT_TRUE(contains(open.debug, routing)) << routing;
    }
}

// Needs no camera, since the function works on the information block alone. With no inputs the
// answer is 61. Otherwise the first input is taken if it is below 4, and 4 stands in for larger
// values: 3 gives 3, 7 gives 4. The number of inputs does not limit it, as one input with first 2
// still gives 2.
TEST(SensorManagerOpen, DefaultTriggerSource) {
    fwtest::FirmwareRig rig{{.cameras = 0}};
    auto source = rig.copy().fn<decltype(DefaultTriggerSource)>("DefaultTriggerSource");
    struct Case {
        std::uint8_t inputs, first;
        std::uint32_t source;
    };
    const Case cases[] = {{0, 0, 61}, {4, 0, 0}, {4, 3, 3}, {1, 2, 2}, {4, 4, 4}, {4, 0xFF, 4}, {2, 7, 4}};
    for (const Case& c : cases) {
        std::int8_t info[49] = {};
        // Bytes 5 and 6 hold the two values under test. The block is signed, so 0xFF arrives as -1
        // and must still lead to 4 rather than pass as a value below 4.
        info[5] = static_cast<std::int8_t>(c.inputs);
        info[6] = static_cast<std::int8_t>(c.first);
        // The casts make the message print numbers; a `std::uint8_t` would be streamed as a
        // character.
        EXPECT_EQ(c.source, source(info)) << int(c.inputs) << " " << int(c.first);
    }
}

// Common ground of most tests below: a camera opened with no EEPROM record, hence the unknown
// sensor with 256 x 256 pixels and 10 frames per second. The expected numbers in those tests rest
// on this geometry and rate.
class SensorManagerOpened : public ::testing::Test {
protected:
    fwtest::FirmwareRig& rig() { return open.rig; }
    // Must stay declared before `cam`, which binds to its member: members are initialised in the
    // order of declaration.
    OpenedCamera open{nullptr};
    fwtest::Camera& cam = open.camera;
};

// A refused value does not fail the write, which returns 0 either way; it shows in the status
// register and in the old value read back. While one refused value is pending, valid writes to the
// other scaling registers are held off too, and they are lost, not queued: the BinningVertical 2
// of the second step still reads 1 after BinningHorizontal becomes valid.
TEST_F(SensorManagerOpened, RefusedBinningValuesVetoTheScalingRegisters) {
    struct Step {
        const char* what;
        // Several words go out as one write. {4, 1, 3} from BinningHorizontal on puts 4 there, 1
        // into the mode word after it and 3 into BinningVertical; the 3 is refused, so the 4 is
        // not taken either and 2 stays.
        std::vector<std::uint32_t> words;  // written from `address` on
        std::uint32_t address;
        std::uint32_t binningH, binningV, status;
    };
    const Step steps[] = {
        {"BinningHorizontal 3", {3}, kBinningH, 1, 1, 2},
        {"BinningVertical 2 while 3 is pending", {2}, kBinningV, 1, 1, 2},
        {"another register passes", {20000}, kAc + 0x14, 1, 1, 2},
        {"BinningHorizontal 2", {2}, kBinningH, 2, 1, 0},
        {"one valid, one invalid value", {4, 1, 3}, kBinningH, 2, 1, 3},
        {"BinningHorizontal 4 while BinningVertical's 3 is pending", {4}, kBinningH, 2, 1, 3},
        {"BinningVertical 2", {2}, kBinningV, 2, 2, 0},
        {"DecimationHorizontal 0", {0}, kDecimationH, 2, 2, 4},
        {"DecimationHorizontal 1", {1}, kDecimationH, 2, 2, 0}};
    for (const Step& s : steps) {
        EXPECT_EQ(0u, cam.write(s.address, s.words.data(), static_cast<std::uint32_t>(4 * s.words.size())))
            << s.what;
        EXPECT_EQ(s.binningH, cam.read32(kBinningH)) << s.what;
        EXPECT_EQ(s.binningV, cam.read32(kBinningV)) << s.what;
        EXPECT_EQ(s.status, cam.read32(kStatus)) << s.what;
    }
}

// Checks how a requested scaling is divided: the sensor takes what its capability masks allow, the
// FPGA gets the rest, and what neither can take sets status 6. For average 8 with a sensor that
// can do 2, the FPGA is left with 4. For sum 64 the sensor takes 2, and the remaining 32 exceeds
// the FPGA's mask, so the FPGA stays at 1 and the status becomes 6.
TEST_F(SensorManagerOpened, TheSplitBetweenSensorAndFpga) {
    using F = SensorScalingFactors;
    struct Case {
        const char* what;
        // The factors come first and the modes after them. Binning mode 1 sums and 2 averages;
        // decimation mode 1 discards and 2 averages, so averaging binning 2 and averaging
        // decimation 2 join into one average of 4.
        std::uint32_t binH, binV, decH, decV, binHMode, binVMode, decHMode, decVMode;
        // Exceptions to the default mask 1, which permits no scaling; 3 adds factor 2. Scaling
        // both directions by the same kind needs the pair entry, such as `kSumHV`.
        std::vector<std::pair<SensorScalingMask, std::uint32_t>> sensorMasks;
        std::uint32_t fpgaMask;
        F sensor, fpga;
        std::uint32_t status;
    };
    const F none{1, 1, 1, 1, 1, 1};
    // Turns the six factors into a vector, which the test framework can compare as a whole and
    // print element by element on failure.
    const auto asVector = [](const F& f) {
        return std::vector<std::uint32_t>{f.sumH, f.sumV, f.averageH, f.averageV, f.discardH, f.discardV};
    };
    const Case cases[] = {
        {"sum 4: sensor 2, FPGA 2",
         4,
         1,
         1,
         1,
         1,
         1,
         1,
         1,
         {{kSumH, 3}},
         0x1F,
         {2, 1, 1, 1, 1, 1},
         {2, 1, 1, 1, 1, 1},
         0},
        {"sum and discard 2 without FPGA",
         2,
         1,
         2,
         1,
         1,
         1,
         1,
         1,
         {{kSumH, 3}, {kDiscardH, 3}},
         1,
         {2, 1, 1, 1, 1, 1},
         none,
         6},
        {"sum 2 x 2 together", 2, 2, 1, 1, 1, 1, 1, 1, {{kSumHV, 3}}, 1, {2, 2, 1, 1, 1, 1}, none, 0},
        {"sum 2 x 2 without the pair mask",
         2,
         2,
         1,
         1,
         1,
         1,
         1,
         1,
         {{kSumH, 3}},
         1,
         {2, 1, 1, 1, 1, 1},
         none,
         6},
        {"average 2 x 2", 2, 2, 1, 1, 2, 2, 1, 1, {{kAverageHV, 3}}, 1, {1, 1, 2, 2, 1, 1}, none, 0},
        {"sum H with discard V",
         2,
         1,
         1,
         2,
         1,
         1,
         1,
         1,
         {{kSumH, 3}, {kDiscardV, 3}},
         1,
         {2, 1, 1, 1, 1, 2},
         none,
         0},
        {"sum V, then average H",
         2,
         2,
         1,
         1,
         2,
         1,
         1,
         1,
         {{kSumV, 3}, {kAverageH, 3}},
         1,
         {1, 2, 2, 1, 1, 1},
         none,
         0},
        {"discard V, then discard H of 4",
         1,
         1,
         4,
         2,
         1,
         1,
         1,
         1,
         {{kDiscardV, 3}, {kDiscardH, 3}},
         0x1F,
         {1, 1, 1, 1, 2, 2},
         {1, 1, 1, 1, 2, 1},
         0},
        {"average 8: sensor 2, FPGA 4",
         8,
         1,
         1,
         1,
         2,
         1,
         1,
         1,
         {{kAverageH, 3}},
         0x1F,
         {1, 1, 2, 1, 1, 1},
         {1, 1, 4, 1, 1, 1},
         0},
        {"32 is beyond the FPGA", 64, 1, 1, 1, 1, 1, 1, 1, {{kSumH, 3}}, 0x1F, {2, 1, 1, 1, 1, 1}, none, 6},
        {"average binning and decimation multiply",
         2,
         1,
         2,
         1,
         2,
         1,
         2,
         1,
         {},
         0x1F,
         none,
         {1, 1, 4, 1, 1, 1},
         0},
        {"FPGA takes one kind per direction", 2, 1, 2, 1, 1, 1, 1, 1, {}, 0x1F, none, {2, 1, 1, 1, 1, 1}, 6},
        {"the sensor only steps by 2", 4, 1, 1, 1, 1, 1, 1, 1, {{kSumH, 3}}, 1, {2, 1, 1, 1, 1, 1}, none, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SensorParameter& p = open.parameter();
        // Every mask is set back to 1 first; otherwise the abilities granted to the previous case
        // would carry over into this one.
        for (std::uint32_t& m : p.scalingCapabilityMasks)
            m = 1;
        for (const auto& [mask, value] : c.sensorMasks)
            p.scalingCapabilityMasks[mask] = value;
        for (std::uint32_t& m : open.scaling().fpgaMasks)
            m = c.fpgaMask;
        // The split follows a change of the registers: each case starts from no scaling.
        const std::uint32_t plain[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        // Changing the masks does not start a new split by itself. The two sum 2 x 2 cases write
        // identical registers in succession and differ just in their masks, so without this write
        // in between the second could keep the split of the first.
        ASSERT_EQ(0u, cam.write(kIfc + 0xEC, plain, sizeof plain));
        // Here mode and factor alternate, in the order of the registers from 0xEC on, unlike the
        // field order of Case.
        const std::uint32_t words[8] = {c.binHMode, c.binH, c.binVMode, c.binV,
                                        c.decHMode, c.decH, c.decVMode, c.decV};
        ASSERT_EQ(0u, cam.write(kIfc + 0xEC, words, sizeof words));
        EXPECT_EQ(asVector(c.sensor), asVector(open.scaling().sensor));
        EXPECT_EQ(asVector(c.fpga), asVector(open.scaling().fpga));
        EXPECT_EQ(c.status, cam.read32(kStatus));
    }
}

// Calls the split directly, so no register handler prepares its state. What one call leaves over
// must not be seen by the next one when the mode changes from sum to average.
TEST_F(SensorManagerOpened, ALeftoverOfAnotherModeIsNotSplitAgain) {
    auto distribute = open.fn<decltype(SM_DistributeScaling)>("SM_DistributeScaling");
    distribute(4, 1, 1, 1, 1, 1, 1, 1);  // Sum 4, nothing takes it
    EXPECT_EQ(4u, open.scaling().remaining.sumH);
    // The arguments are the four factors followed by the four modes: horizontal binning 4,
    // horizontal decimation 2, and mode 2 for the horizontal binning. The old sum of 4 has to fall
    // back to 1 while the new average and discard factors stay as remainder.
    distribute(4, 1, 2, 1, 2, 1, 1, 1);  // Average binning and discard decimation
    const SensorScalingFactors& r = open.scaling().remaining;
    EXPECT_EQ(1u, r.sumH);
    EXPECT_EQ(4u, r.averageH);
    EXPECT_EQ(2u, r.discardH);
}

// Several enabled areas are packed into one image. Column and row ranges that overlap are merged
// and gaps are dropped, and result tables tell where each area lies in the packed image.
TEST_F(SensorManagerOpened, MultiAreaTables) {
    // Has to be set before the initialisation below, which builds the area defaults for this
    // number of areas.
    open.parameter().maxAreas = 2;
    open.fn<decltype(SM_InitMultiAreaCaps)>("SM_InitMultiAreaCaps")();
    EXPECT_EQ(1u, cam.read32(kCro + 0x28));
    // Default areas: 2 enabled, 64 x 64 at 32 and 160 (sensorWidth / 4 and (4 + 1) x 256 / 8).
    EXPECT_EQ(64u, cam.read32(kIfc + 0x5C));
    EXPECT_EQ(160u, cam.read32(kIfc + 0x9C + 4));
    struct Area {
        std::uint32_t enable, width, height, x, y;
    };
    struct Case {
        const char* what;
        Area a, b;
        std::uint32_t width, height;
        // Position of the second area in the combined image and the indices of the column and row
        // ranges it belongs to; a disabled area gets position 0 and all ones as index.
        std::uint32_t resultX1, resultY1, hIndex1, vIndex1;
    };
    // Apart: columns 0 to 31 and 100 to 131 give width 32 + 32 = 64, and the second area begins at
    // 32 in range 1. Overlapping: columns 0 to 31 and 16 to 47 form one range of 48, so the second
    // area begins at 16 in range 0. The rows, 0 to 15 and 50 to 65, stay separate and give height
    // 32.
    const Case cases[] = {
        {"apart", {1, 32, 16, 0, 0}, {1, 32, 16, 100, 50}, 64, 32, 32, 16, 1, 1},
        {"overlapping columns merge", {1, 32, 16, 0, 0}, {1, 32, 16, 16, 50}, 48, 32, 16, 16, 0, 1},
        // The shared column counts in both: the second area is not right of the first one's last column.
        {"touching columns stay apart", {1, 33, 16, 0, 0}, {1, 32, 16, 32, 50}, 65, 32, 32, 16, 0, 1},
        {"one enabled", {1, 32, 16, 10, 20}, {0, 32, 16, 100, 50}, 32, 16, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF}};
    cam.write32(kIfc + 0x20, 200);  // the plain geometry the mode saves
    cam.write32(kIfc + 0x24, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Area areas[2] = {c.a, c.b};
        for (std::uint32_t i = 0; i < 2; ++i) {
            cam.write32(kIfc + 0x3C + 4 * i, areas[i].enable);
            cam.write32(kIfc + 0x5C + 4 * i, areas[i].width);
            cam.write32(kIfc + 0x7C + 4 * i, areas[i].height);
            cam.write32(kIfc + 0x9C + 4 * i, areas[i].x);
            cam.write32(kIfc + 0xBC + 4 * i, areas[i].y);
        }
        // From the second case on the mode is already active. Writing 1 again must not save the
        // combined size over the plain geometry, as the checks after the loop still expect 200 x
        // 100.
        cam.write32(kIfc + 0x38, 1);  // kzMultiAreasCombined
        EXPECT_EQ(c.width, cam.read32(kIfc + 0x20));
        EXPECT_EQ(c.height, cam.read32(kIfc + 0x24));
        EXPECT_EQ(0u, cam.read32(kCro + 0x210));
        EXPECT_EQ(c.resultX1, cam.read32(kCro + 0x210 + 4));
        EXPECT_EQ(c.resultY1, cam.read32(kCro + 0x230 + 4));
        EXPECT_EQ(c.hIndex1, cam.read32(kCro + 0x250 + 4));
        EXPECT_EQ(c.vIndex1, cam.read32(kCro + 0x270 + 4));
    }
    // No area enabled: the geometry saved when the mode was switched on.
    cam.write32(kIfc + 0x3C, 0);
    // The last case left the second area disabled, so switching off the first leaves none. The
    // mode itself is still on, which is why enabling the area again brings back its width of 32.
    EXPECT_EQ(200u, cam.read32(kIfc + 0x20));
    EXPECT_EQ(100u, cam.read32(kIfc + 0x24));
    cam.write32(kIfc + 0x3C, 1);
    EXPECT_EQ(32u, cam.read32(kIfc + 0x20));
    // Off again restores it as well.
    cam.write32(kIfc + 0x38, 0);
    EXPECT_EQ(200u, cam.read32(kIfc + 0x20));
    EXPECT_EQ(100u, cam.read32(kIfc + 0x24));
}

// Writing an address to the first debug register fetches that FPGA register into the value
// register, and writing the value register sends it to the FPGA. Both happen just while the unlock
// word is set. When locked, the writes are still accepted and status stays 0, but the value keeps
// its 7 and the FPGA sees no write.
TEST_F(SensorManagerOpened, DebugHandlersActOnlyWhileUnlocked) {
    const std::uint32_t target = kController + 0x100;  // an LVDS alignment register of the controller
    // Reads are left out of the count, because fetching the value also touches this register.
    const auto fpgaWrites = [this, target] {
        std::size_t n = 0;
        for (const sim::RegisterAccess& a : rig().camera().accessLog())
            n += a.write && a.offset == target ? 1 : 0;
        return n;
    };
    struct Case {
        const char* what;
        bool unlocked;
    };
    for (const Case& c : {Case{"locked", false}, Case{"unlocked", true}}) {
        SCOPED_TRACE(c.what);
        cam.write32(kKzRw + 0x2F0, c.unlocked ? 0x4B5A4442 : 0);
        cam.write32(kCrw + 0x518, 7);
        rig().camera().setLogicRegister(target, 0x5A5A);
        // Cleared after the setup, so that a write caused by presetting the value register is not
        // counted.
        rig().camera().clearAccessLog();
        EXPECT_EQ(0u, cam.write32(kCrw + 0x514, target));  // kzInternalRegister
        EXPECT_EQ(c.unlocked ? 0x5A5Au : 7u, cam.read32(kCrw + 0x518));
        EXPECT_EQ(0u, cam.write32(kCrw + 0x518, 0x1234));  // kzInternalRegisterValue
        EXPECT_EQ(c.unlocked ? 1u : 0u, fpgaWrites());
        EXPECT_EQ(0u, cam.read32(kStatus));
    }
}

// The test number must be in place before the command, since writing the command starts the test.
// A known number ends with the command register at all ones; with an unknown one the command stays
// there as written.
TEST_F(SensorManagerOpened, AnUnknownTestNumberLeavesTheTestArmed) {
    struct Case {
        std::uint32_t test;
        std::uint32_t runTestAfter;
    };
    for (const Case& c : {Case{999, reg::kFactoryTestCommand}, Case{201, 0xFFFFFFFF}}) {
        cam.write32(kCrw + 0x530, c.test);
        cam.write32(kCrw + 0x52C, reg::kFactoryTestCommand);
        EXPECT_EQ(c.runTestAfter, cam.read32(kCrw + 0x52C)) << c.test;
    }
}

TEST_F(SensorManagerOpened, StickyStatusReads) {
    auto& errors = cam.fw.data<std::uint32_t>("g_RunTimeErrorDetection");
    auto& error3 = cam.fw.data<std::uint32_t>("g_RunTimeError3Detection");
    // Sets the error sources directly, in place of real faults, so that the reads below have
    // something to latch.
    errors = 0x1 | (1u << 13);
    error3 = 0x33;
    EXPECT_EQ(1u << 24, cam.read32(kCro + 0x380));
    EXPECT_EQ(1u, cam.read32(kCro + 0x384));
    EXPECT_EQ(0x33u, cam.read32(kCro + 0x388));
    errors = 0;
    error3 = 0;
    EXPECT_EQ(1u << 24, cam.read32(kCro + 0x380));  // kept until reset
    EXPECT_EQ(1u, cam.read32(kCro + 0x384));
    EXPECT_EQ(0x33u, cam.read32(kCro + 0x388));
    // The sources are zero by now; with an error still present, the next read would latch it
    // again. Each reset covers just its own group, so the first status word has to survive this
    // one.
    cam.write32(kCrw + 0x520, fw::sensor::debugreg::kResetStat3To6);
    EXPECT_EQ(0u, cam.read32(kCro + 0x388));
    EXPECT_EQ(1u << 24, cam.read32(kCro + 0x380));
    cam.write32(kCrw + 0x520, fw::sensor::debugreg::kResetStat1And2);
    EXPECT_EQ(0u, cam.read32(kCro + 0x380));
    EXPECT_EQ(0u, cam.read32(kCro + 0x384));
    // The reset register returns to all ones once a command has been carried out.
    EXPECT_EQ(0xFFFFFFFFu, cam.read32(kCrw + 0x520));
}

// Status 8 needs three things together: a rolling shutter, global reset and exposure by trigger
// width. Global reset alone leaves 0, adding trigger width raises 8, and taking global reset away
// clears it.
TEST_F(SensorManagerOpened, TriggerWidthWithGlobalResetOnARollingShutter) {
    open.parameter().rollingShutter = 1;
    cam.write32(kAc + 0x8, 1);  // kzShutterMode kzGlobalReset
    EXPECT_EQ(0u, cam.read32(kStatus));
    cam.write32(kAc + 0x4, 3);  // ExposureMode TriggerWidth
    EXPECT_EQ(8u, cam.read32(kStatus));
    cam.write32(kAc + 0x8, 0);
    EXPECT_EQ(0u, cam.read32(kStatus));
    // Not for a sensor exempt from the suspend.
    open.parameter().noTriggerWidthSuspend = 1;
    // ExposureMode is still TriggerWidth, so this write restores the very combination that raised
    // 8 before; the exemption flag is all that differs.
    cam.write32(kAc + 0x8, 1);
    EXPECT_EQ(0u, cam.read32(kStatus));
}

TEST_F(SensorManagerOpened, AStartWithInvalidRegistersStops) {
    auto update = open.fn<decltype(SensorManagerUpdate)>("SensorManagerUpdate");
    ASSERT_EQ(0u, cam.write32(kBinningH, 3));             // status 2: the registers are invalid
    rig().camera().setLogicRegister(kController, 0x201);  // running, idle at once
    // Drops the accesses made so far, so that a stop request found below comes from the update
    // call.
    rig().camera().clearAccessLog();
    DmUpdateContext context{};
    EXPECT_EQ(0u, update(0, 1, 0, &context));
    // The update returns 0 even though the start does not go through, so the evidence is taken
    // from the log: a write to the controller with bit 0x40, the stop request, set.
    bool stopRequested = false;
    for (const sim::RegisterAccess& a : rig().camera().accessLog())
        stopRequested = stopRequested || (a.write && a.offset == kController && (a.value & 0x40));
    EXPECT_TRUE(stopRequested);
    EXPECT_EQ(0u, open.fn<decltype(GetSensCtrlStatusIRQCount)>("GetSensCtrlStatusIRQCount")());
}

TEST_F(SensorManagerOpened, FrameIdAcrossACarry) {
    auto frameId = open.fn<decltype(SensorManagerGetCurrentFrameId)>("SensorManagerGetCurrentFrameId");
    sim::SensorControllerCore& controller = rig().camera().sensorController();
    controller.setFrameId(0x2FFFFFFF0);
    EXPECT_EQ(0x2FFFFFFF0u, frameId());
    // The low word wraps right after it is read: the high word read before it is stale, the reads repeat.
    controller.setFrameId(0x2FFFFFFFF);
    // The first pass reads high word 2 and low word 0xFFFFFFFF, then the carry turns the pair into
    // 3 and 0. The high word no longer matches, so a second pass has to deliver 0x300000000.
    controller.injectFrameIdCarry();
    EXPECT_EQ(0x300000000u, frameId());
}

TEST_F(SensorManagerOpened, InterruptCountersStopAtUninitialize) {
    auto lazy = open.fn<decltype(GetSensCtrlLazyIRQCount)>("GetSensCtrlLazyIRQCount");
    auto status = open.fn<decltype(GetSensCtrlStatusIRQCount)>("GetSensCtrlStatusIRQCount");
    rig().camera().setLogicRegister(kController, 0x280);  // lazy and status bits
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Interrupts are handled asynchronously, so they are raised until the first one is counted,
    // with 10 seconds as the limit.
    while (lazy() == 0 && std::chrono::steady_clock::now() < until) {
        rig().camera().raise(sim::InterruptSource::SensorController);
        std::this_thread::sleep_for(2ms);
    }
    // Stops the test if nothing was counted; counters that never moved would satisfy the
    // comparison at the end without proving anything.
    ASSERT_NE(0u, lazy());
    EXPECT_NE(0u, status());
    open.fn<decltype(SensorManagerUninitialize)>("SensorManagerUninitialize")();
    std::this_thread::sleep_for(20ms);  // interrupts raised before still drain
    const std::uint32_t lazyBefore = lazy(), statusBefore = status();
    for (int i = 0; i < 20; ++i) {
        rig().camera().raise(sim::InterruptSource::SensorController);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(lazyBefore, lazy());
    EXPECT_EQ(statusBefore, status());
}

TEST_F(SensorManagerOpened, ScdmCallbacksNeedTheManager) {
    auto registerCallback = open.fn<decltype(SM_RegisterSCDMCallback)>("SM_RegisterSCDMCallback");
    auto unregister = open.fn<decltype(SM_UnregisterSCDMCallback)>("SM_UnregisterSCDMCallback");
    // The same pointer has to be used throughout, since unregistering finds the entry by the
    // function alone. A second removal finds nothing and returns -1.
    const CbmFunction f = [](void*, std::int32_t) {};
    EXPECT_EQ(0, registerCallback(f, nullptr));
    EXPECT_EQ(0, unregister(f));
    EXPECT_EQ(-1, unregister(f));
    EXPECT_EQ(0, open.fn<decltype(UnregisterSensorManager)>("UnregisterSensorManager")());
    EXPECT_EQ(-1, registerCallback(f, nullptr));
    EXPECT_EQ(-1, unregister(f));
    // Registers the manager again, so that the fixture closes a camera in the state in which it
    // was opened.
    EXPECT_EQ(0, open.fn<decltype(RegisterSensorManager)>("RegisterSensorManager")(0));
}

TEST_F(SensorManagerOpened, NoMonoOrBayerFormatIsYuv) {
    auto yuv = open.fn<decltype(sensorManagerIsPixelFormatYUV)>("sensorManagerIsPixelFormatYUV");
    struct Case {
        std::uint32_t format;
        std::int32_t yuv;
    };
    // The last two formats share the leading digits 0x218, yet just one counts as YUV, so colour
    // and pixel width alone do not settle the answer.
    const Case cases[] = {{0x1080001, 0}, {0x1100005, 0}, {0x1080009, 0}, {0x1100013, 0}, {0x20C001E, 1},
                          {0x210001F, 1}, {0x2100032, 1}, {0x2180020, 1}, {0x2180014, 0}};
    for (const Case& c : cases) {
        // The function takes no argument and goes by the PixelFormat register.
        cam.write32(kIfc + 0xDC, c.format);
        EXPECT_EQ(c.yuv, yuv()) << std::hex << c.format;
    }
}

}  // namespace

namespace {

// Rates are again in hundredths of a frame per second. 200000 is cut to 970 and 5 is raised to the
// minimum of 10, while 500 passes. With the limit disabled the requested 500 is ignored and the
// maximum applies.
TEST_F(SensorManagerOpened, FrameRateLimits) {
    struct Case {
        const char* what;
        std::uint32_t enable, requested, resulting;
    };
    const Case cases[] = {{"above the maximum: 97 % of the sensor's", 1, 200000, 970},
                          {"below the minimum", 1, 5, 10},
                          {"inside", 1, 500, 500},
                          {"no limit", 0, 500, 970}};
    for (const Case& c : cases) {
        cam.write32(kAc + 0x1B8, c.requested);
        cam.write32(kAc + 0x1B4, c.enable);
        EXPECT_EQ(c.resulting, cam.read32(kCro + 0x478)) << c.what;
        EXPECT_EQ(c.resulting, open.parameter().frameRate) << c.what;
    }
}

// Height and offset are rescaled by the ratio of old to new factor. Going from 2 to 4 halves 100
// and 20 to 50 and 10; going from 4 to 1 multiplies them by four, to 200 and 40. The maximum is
// 256 divided by the factor.
TEST_F(SensorManagerOpened, AChangedVerticalFactorKeepsTheImageInPlace) {
    constexpr std::uint32_t kHeight = kIfc + 0x24, kOffsetY = kIfc + 0x2C, kHeightMax = kCro + 0x1DC;
    struct Step {
        const char* what;
        std::uint32_t height, offsetY;  // written before the factor; 0: not written
        std::uint32_t binningV;
        std::uint32_t heightAfter, offsetYAfter, heightMax;
    };
    const Step steps[] = {{"a full-height image stays full", 0, 0, 2, 128, 0, 128},
                          {"doubled again: halved", 100, 20, 4, 50, 10, 64},
                          {"back to 1: four times", 0, 0, 1, 200, 40, 256}};
    for (const Step& s : steps) {
        if (s.height) {
            // The height goes first to make room: after the first step it fills all 128 lines, and
            // an offset of 20 fits once it has dropped to 100.
            cam.write32(kHeight, s.height);
            cam.write32(kOffsetY, s.offsetY);
        }
        cam.write32(kBinningV, s.binningV);
        EXPECT_EQ(s.heightAfter, cam.read32(kHeight)) << s.what;
        EXPECT_EQ(s.offsetYAfter, cam.read32(kOffsetY)) << s.what;
        EXPECT_EQ(s.heightMax, cam.read32(kHeightMax)) << s.what;
        EXPECT_EQ(0u, cam.read32(kStatus)) << s.what;
    }
}

// Uses its own camera, because the fixture opens one without a colour record. With vertical
// binning in the FPGA a width of 4096 is the largest accepted, and 4097 gives status 7.
TEST(SensorManagerColour, TooWideForTheFpgasVerticalBinning) {
    OpenedCamera open(&sensortest::records::colour);
    fwtest::Camera& cam = open.camera;
    cam.write32(kBinningV, 2);  // Sum, taken by the FPGA
    struct Case {
        std::uint32_t width, status;
    };
    for (const Case& c : {Case{4097, 7}, Case{4096, 0}}) {
        cam.write32(kIfc + 0x20, c.width);
        EXPECT_EQ(c.status, cam.read32(kStatus)) << c.width;
    }
    // Binning is switched off before the width is raised: the limit belongs to the vertical
    // binning, so 8192 is then accepted.
    cam.write32(kBinningV, 1);
    cam.write32(kIfc + 0x20, 8192);
    EXPECT_EQ(0u, cam.read32(kStatus));
}

// The rows build on each other: the source Line0 of the first and the trigger width mode of the
// second stay in force for the third. Frame start uses type 0 for an edge and 3 or 4 for a level,
// while the acquisition triggers are connected with -1. Enabling acquisition start takes bit 1 out
// of the mode, 7 to 5, and enabling acquisition active then takes out bit 0, 5 to 4.
TEST_F(SensorManagerOpened, TriggerRouting) {
    struct Case {
        const char* what;
        // The offsets are 0x6C for enabling, 0xAC for the source and 0xEC for the activation, plus
        // 4 per trigger slot: +4 is acquisition start and +12 acquisition active.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // AC_RW offset, value
        const char* routing;
        std::uint32_t acquisitionTriggerMode;
    };
    const Case cases[] = {
        {"frame start on Line0", {{0xAC, 0}, {0x6C, 1}}, "+ConnectTriggerLine dstSig: 2 srcSigGenICam: 0 trigtype: 0 delay: 0", 7},
        {"trigger width, falling edge: level low",
         {{0x4, 3}, {0xEC, 1}},
         "+ConnectTriggerLine dstSig: 2 srcSigGenICam: 0 trigtype: 4 delay: 0",
         7},
        {"trigger width, rising edge: level high", {{0xEC, 0}}, "+ConnectTriggerLine dstSig: 2 srcSigGenICam: 0 trigtype: 3 delay: 0", 7},
        {"acquisition start, falling edge",
         {{0xAC + 4, 1}, {0xEC + 4, 1}, {0x6C + 4, 1}},
         "+ConnectTriggerLine dstSig: 3 srcSigGenICam: 1 trigtype: -1 delay: 0",
         5},
        {"acquisition active, level low",
         {{0xAC + 12, 2}, {0xEC + 12, 4}, {0x6C + 12, 1}},
         "+ConnectTriggerLine dstSig: 4 srcSigGenICam: 2 trigtype: -1 delay: 0",
         4}};
    for (const Case& c : cases) {
        // Information messages are switched on just around the writes, and the capture starts anew
        // for each row, so a routing line from an earlier row cannot satisfy this one. The mask is
        // stored atomically because firmware threads may read it at the same time.
        __atomic_store_n(&cam.fw.data<std::uint32_t>("g_dbgMask"), fw::dbg::kInfo, __ATOMIC_RELAXED);
        win32::DebugOutputCapture debug;
        for (const auto& [offset, value] : c.writes)
            cam.write32(kAc + offset, value);
        __atomic_store_n(&cam.fw.data<std::uint32_t>("g_dbgMask"), 0, __ATOMIC_RELAXED);
        EXPECT_TRUE(contains(debug.text(), c.routing)) << c.what << "\n" << debug.text();
        EXPECT_EQ(c.acquisitionTriggerMode, open.parameter().acquisitionTriggerMode) << c.what;
    }
}

}  // namespace
