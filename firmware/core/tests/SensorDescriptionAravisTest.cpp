// The sensor manager's features as a consumer meets them: Aravis's GenApi evaluator, an independent peer, on
// the description the firmware serves, reading and writing through the firmware's own register entry points
// of a created camera with the unknown sensor.
#include <arv.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DescriptionLayout.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/tests/AravisOverCopy.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/gentl/AravisPort.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::g_camera;
using fwtest::g_info;
using fwtest::portOverTheCopy;

class SensorFeatures : public ::testing::Test {
protected:
    // The sensor board's EEPROM record, before the camera is created (the unknown sensor without one).
    virtual void board() {}
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        board();
        ASSERT_EQ(0, camera.create());
        ASSERT_EQ(0, camera.fw.fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(&g_info));
        g_camera = &camera;
        static int port = 0;  // the handle is only handed back
        aravis = std::make_unique<gentl::AravisPort>(api, &port);
        // Aravis holds writes to the limits the description gives.
        arv_gc_set_range_check_policy(aravis->genicam(), ARV_RANGE_CHECK_POLICY_ENABLE);
    }
    void TearDown() override {
        aravis.reset();
        g_camera = nullptr;
        camera.destroy();
    }
    ArvDevice* dev() { return aravis->device(); }
    std::int64_t integer(const char* name) {
        GError* error = nullptr;
        const std::int64_t v = arv_device_get_integer_feature_value(dev(), name, &error);
        EXPECT_EQ(nullptr, error) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return v;
    }
    void bounds(const char* name, std::int64_t& min, std::int64_t& max) {
        GError* error = nullptr;
        arv_device_get_integer_feature_bounds(dev(), name, &min, &max, &error);
        EXPECT_EQ(nullptr, error) << name;
        g_clear_error(&error);
    }
    std::int64_t increment(const char* name) {
        GError* error = nullptr;
        const std::int64_t v = arv_device_get_integer_feature_increment(dev(), name, &error);
        EXPECT_EQ(nullptr, error) << name;
        g_clear_error(&error);
        return v;
    }
    double real(const char* name) {
        GError* error = nullptr;
        const double v = arv_device_get_float_feature_value(dev(), name, &error);
        EXPECT_EQ(nullptr, error) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return v;
    }
    std::string text(const char* name) {
        GError* error = nullptr;
        const char* v = arv_device_get_string_feature_value(dev(), name, &error);
        EXPECT_EQ(nullptr, error) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return v ? v : "";
    }
    bool set(const char* name, std::int64_t value) {
        GError* error = nullptr;
        arv_device_set_integer_feature_value(dev(), name, value, &error);
        const bool ok = error == nullptr;
        g_clear_error(&error);
        return ok;
    }
    bool choose(const char* name, const char* entry) {
        GError* error = nullptr;
        arv_device_set_string_feature_value(dev(), name, entry, &error);
        const bool ok = error == nullptr;
        g_clear_error(&error);
        return ok;
    }
    bool implemented(const char* name) {
        GError* error = nullptr;
        const bool v = arv_device_is_feature_implemented(dev(), name, &error);
        EXPECT_EQ(nullptr, error) << name;
        g_clear_error(&error);
        return v;
    }
    // Locked, as the evaluator judges the feature's pIsLocked: a consumer may not write it then.
    bool locked(const char* name) {
        ArvGcNode* node = arv_gc_get_node(aravis->genicam(), name);
        EXPECT_TRUE(ARV_IS_GC_FEATURE_NODE(node)) << name;
        if (!ARV_IS_GC_FEATURE_NODE(node))
            return false;
        GError* error = nullptr;
        const bool v = arv_gc_feature_node_is_locked(ARV_GC_FEATURE_NODE(node), &error);
        EXPECT_EQ(nullptr, error) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
        return v;
    }
    // The entries Aravis offers (implemented and available), in description order.
    std::vector<std::string> offered(const char* name) {
        GError* error = nullptr;
        guint n = 0;
        const char** values =
            arv_device_dup_available_enumeration_feature_values_as_strings(dev(), name, &n, &error);
        EXPECT_EQ(nullptr, error) << name;
        g_clear_error(&error);
        std::vector<std::string> out(values, values + n);
        g_free(values);
        return out;
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    const gentl::GenTLFunctions api = portOverTheCopy();  // the adapter keeps a pointer to it
    std::unique_ptr<gentl::AravisPort> aravis;
};

// A camera with an IMX sensor board: its EEPROM record's type code, colour mode and revision major.
template <std::uint8_t Type, std::uint8_t Colour, std::uint8_t RevisionMajor>
class BoardFeatures : public SensorFeatures {
protected:
    void board() override {
        const std::uint8_t record[10] = {Type, 0, Colour, 0, RevisionMajor, 0, 0, 0, 0, 0};
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
    }
};

TEST_F(SensorFeatures, TheUnknownSensorsGeometryAndLimits) {
    EXPECT_EQ("Unknown", text("SensorName"));
    for (const char* name : {"SensorWidth", "SensorHeight", "WidthMax", "HeightMax", "Width", "Height"})
        EXPECT_EQ(256, integer(name)) << name;
    std::int64_t min = 0, max = 0;
    bounds("Width", min, max);
    EXPECT_EQ(16, min);
    EXPECT_EQ(256, max);
    EXPECT_EQ(1, increment("OffsetX"));
    EXPECT_EQ(1, increment("OffsetY"));

    // A narrower image leaves room for its offset; the offset's maximum follows Width.
    ASSERT_TRUE(set("Width", 128));
    EXPECT_EQ(128, integer("Width"));
    bounds("OffsetX", min, max);
    EXPECT_EQ(0, min);
    EXPECT_EQ(128, max);
    ASSERT_TRUE(set("OffsetX", 100));
    EXPECT_EQ(100, integer("OffsetX"));
    EXPECT_FALSE(set("OffsetX", 129));  // beyond WidthMax - Width
    EXPECT_EQ(100, integer("OffsetX"));
}

TEST_F(SensorFeatures, PixelFormatOffersWhatTheSensorLayerMarked) {
    EXPECT_EQ("Mono8", text("PixelFormat"));
    // The mono formats the packer makes; the unknown sensor has no colour filter.
    EXPECT_EQ((std::vector<std::string>{"Mono8", "Mono16", "Mono12p"}), offered("PixelFormat"));
    ASSERT_TRUE(choose("PixelFormat", "Mono16"));
    EXPECT_EQ(0x01100007, integer("PixelFormat"));
    EXPECT_FALSE(choose("PixelFormat", "BayerRG8"));
    EXPECT_EQ("Mono16", text("PixelFormat"));
}

TEST_F(SensorFeatures, BinningDecimationAndAreas) {
    // The FPGA's scaling unit takes factors up to 16 in every mode.
    for (const char* name :
         {"BinningHorizontal", "BinningVertical", "DecimationHorizontal", "DecimationVertical"}) {
        EXPECT_TRUE(implemented(name)) << name;
        std::int64_t min = 0, max = 0;
        bounds(name, min, max);
        EXPECT_EQ(1, min) << name;
        EXPECT_EQ(16, max) << name;
    }
    EXPECT_EQ((std::vector<std::string>{"Sum", "Average"}), offered("BinningHorizontalMode"));
    EXPECT_EQ((std::vector<std::string>{"Discard", "Average"}), offered("DecimationVerticalMode"));
    EXPECT_EQ("Sum", text("BinningVerticalMode"));
    ASSERT_TRUE(set("BinningHorizontal", 2));
    EXPECT_EQ(128, integer("WidthMax"));
    EXPECT_EQ(128, integer("Width"));
    // A factor that is not a power of 2 is stored nowhere: the camera vetoes it and says why.
    EXPECT_TRUE(set("BinningVertical", 3));
    EXPECT_EQ(1, integer("BinningVertical"));
    EXPECT_EQ("BinningVerticalValueInvalid", text("kzDeviceRegistersStatus"));
    EXPECT_TRUE(set("BinningVertical", 2));
    EXPECT_EQ("Valid", text("kzDeviceRegistersStatus"));
    EXPECT_EQ(128, integer("HeightMax"));

    // The unknown sensor reads one area: multi-area is not offered.
    for (const char* name :
         {"kzMultiAreaMode", "kzAreaSelector", "kzAreaEnable", "kzAreaWidth", "kzAreaResultingVerticalIndex"})
        EXPECT_FALSE(implemented(name)) << name;
    EXPECT_TRUE(offered("kzAreaSelector").empty());
}

TEST_F(SensorFeatures, AcquisitionExposureAndTriggers) {
    EXPECT_EQ("Continuous", text("AcquisitionMode"));
    GError* error = nullptr;
    EXPECT_TRUE(arv_device_get_boolean_feature_value(dev(), "AcquisitionFrameRateEnable", &error));
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(9.7, real("kzResultingFrameRate"));  // 97 % of the sensor's 10 frames per second
    double min = 0, max = 0;
    arv_device_get_float_feature_bounds(dev(), "AcquisitionFrameRate", &min, &max, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(0.1, min);
    EXPECT_DOUBLE_EQ(123456.0, max);
    arv_device_set_float_feature_value(dev(), "AcquisitionFrameRate", 5.0, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(5.0, real("kzResultingFrameRate"));

    EXPECT_DOUBLE_EQ(20000.0, real("ExposureTime"));
    EXPECT_FALSE(implemented("kzShutterMode"));  // a sensor with one shutter only
    arv_device_get_float_feature_bounds(dev(), "ExposureTime", &min, &max, &error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(10.0, min);
    EXPECT_DOUBLE_EQ(1000000.0, max);

    // The IO generator has a timestamp-reset destination, so its trigger is offered too.
    EXPECT_EQ((std::vector<std::string>{"FrameStart", "AcquisitionStart", "AcquisitionEnd",
                                        "AcquisitionActive", "kzTimestampReset", "FrameBurstStart"}),
              offered("TriggerSelector"));
    EXPECT_EQ((std::vector<std::string>{"Off", "On", "kzLowLatency"}), offered("TriggerMode"));
    struct Selector {
        const char* name;
        const char* activation;
    };
    for (const Selector& s :
         {Selector{"FrameStart", "RisingEdge"}, Selector{"AcquisitionActive", "LevelHigh"}}) {
        ASSERT_TRUE(choose("TriggerSelector", s.name));
        EXPECT_EQ("Off", text("TriggerMode")) << s.name;
        EXPECT_EQ("Line4", text("TriggerSource")) << s.name;
        EXPECT_EQ(s.activation, text("TriggerActivation")) << s.name;
        EXPECT_DOUBLE_EQ(0.0, real("TriggerDelay")) << s.name;
    }
    // The selector indexes the registers: a delay written for AcquisitionActive is not FrameStart's.
    arv_device_set_float_feature_value(dev(), "TriggerDelay", 25.0, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_EQ(25u, camera.read32(0x102016C + 4 * 3));
    ASSERT_TRUE(choose("TriggerSelector", "FrameStart"));
    EXPECT_DOUBLE_EQ(0.0, real("TriggerDelay"));
}

// Every register node of the device's port, with its limits, lies where the created camera serves reads
// (the events' data comes on ports of their own, from the event messages).
TEST_F(SensorFeatures, EveryDescribedRegisterIsServed) {
    namespace d = fw::description;
    const auto read = camera.fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead");
    for (const d::Feature& f : d::features()) {
        std::vector<const d::RegisterNode*> nodes = {&f.reg, &f.max, &f.min, &f.inc, &f.scale, &f.lockFlag};
        for (const d::SelectedLimits& l : f.selectedLimits)
            nodes.insert(nodes.end(), {&l.min, &l.max});
        for (const d::RegisterNode* r : nodes) {
            if (!r->name || r->access == d::Access::wo || r->port)
                continue;
            std::vector<std::uint8_t> bytes(r->length);
            EXPECT_EQ(0, read(r->address, bytes.data(), r->length)) << f.name << " " << r->name;
        }
    }
}

// A colour IMX174: the features its driver makes implemented, through the description.
using Imx174Features = BoardFeatures<39, 1, 1>;

TEST_F(Imx174Features, AnalogReadoutAndClockFeatures) {
    EXPECT_EQ("IMX174", text("SensorName"));
    // Gain in dB over the gain scale, to the sensor in tenths of a dB.
    double min = 0, max = 0;
    GError* error = nullptr;
    arv_device_get_float_feature_bounds(dev(), "Gain", &min, &max, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(0, min);
    EXPECT_DOUBLE_EQ(48, max);
    arv_device_set_float_feature_value(dev(), "Gain", 12.0, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(12.0, real("Gain"));
    kz::sim::ImxSensor& sensor = rig.camera().imxSensor();
    EXPECT_EQ(120, sensor.reg(0x04, 0x04) | sensor.reg(0x04, 0x05) << 8);
    arv_device_get_float_feature_bounds(dev(), "BlackLevel", &min, &max, &error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(100, max);
    EXPECT_EQ((std::vector<std::string>{"Off", "Continuous"}), offered("BlackLevelAuto"));
    EXPECT_EQ("Continuous", text("BlackLevelAuto"));
    EXPECT_EQ((std::vector<std::string>{"Timed", "TriggerWidth"}), offered("ExposureMode"));
    EXPECT_EQ((std::vector<std::string>{"Auto", "Bpp10", "Bpp12"}), offered("kzSensorDigitizationBitDepth"));
    const std::vector<std::string> clocks = offered("kzDeviceClockFrequency");
    EXPECT_NE(clocks.end(), std::find(clocks.begin(), clocks.end(), "kHz_74250"));
    EXPECT_EQ(clocks.end(), std::find(clocks.begin(), clocks.end(), "kHz_37120"));  // only with debug flag 3
    EXPECT_EQ("kHz_74250", text("kzDeviceClockFrequency"));
    EXPECT_EQ((std::vector<std::string>{"Areascan", "kzBlockscan"}), offered("DeviceScanType"));
    EXPECT_TRUE(implemented("kzBlockscanLinesPerBlock"));
    EXPECT_TRUE(implemented("kzBlockscanBlockCount"));
    const std::vector<std::string> selectors = offered("TriggerSelector");
    EXPECT_NE(selectors.end(), std::find(selectors.begin(), selectors.end(), "FrameBurstActive"));

    // Reading the rows from the right puts a green pixel first.
    EXPECT_EQ("BayerRG", text("PixelColorFilter"));
    EXPECT_TRUE(implemented("ReverseX"));
    EXPECT_TRUE(implemented("ReverseY"));
    arv_device_set_boolean_feature_value(dev(), "ReverseX", TRUE, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_EQ("BayerGR", text("PixelColorFilter"));
    EXPECT_EQ(2, sensor.reg(0x02, 0x16) & 2);
}

// ReverseX is locked while the consumer holds the stream's parameters, and free again when it lets them go.
TEST_F(Imx174Features, ReverseXIsLockedWhileTheParametersAre) {
    ASSERT_TRUE(implemented("ReverseX"));
    EXPECT_FALSE(locked("ReverseX"));
    ASSERT_TRUE(set("TLParamsLocked", 1));
    EXPECT_TRUE(locked("ReverseX"));
    EXPECT_FALSE(locked("ReverseY"));
    ASSERT_TRUE(set("TLParamsLocked", 0));
    EXPECT_FALSE(locked("ReverseX"));
}

// An IMX183 asks for no lock.
using Imx183Features = BoardFeatures<71, 0, 1>;

TEST_F(Imx183Features, ReverseXStaysWritableWhileTheParametersAreLocked) {
    EXPECT_EQ("IMX183", text("SensorName"));
    ASSERT_TRUE(set("TLParamsLocked", 1));
    EXPECT_FALSE(locked("ReverseX"));
}

// The control managers' features on the colour IMX174, found by name as a consumer finds them; each write
// reaches the register its manager serves.
TEST_F(Imx174Features, AutoFunctionsAndWhiteBalance) {
    namespace acm = fw::acm;
    namespace ana = fw::ana;
    using fw::reg::kAcRw;
    for (const char* name :
         {"ExposureAuto", "kzExposureAutoLowerLimit", "kzExposureAutoUpperLimit", "kzExposureAutoAverageGrey",
          "kzExposureAutoSensitivity", "kzExposureAutoPrioritization", "kzExposureAutoHighlightAOI",
          "kzExposureAutoAOIMode", "kzExposureAutoOffsetX", "kzExposureAutoHeight", "GainAuto",
          "kzGainAutoLowerLimit", "kzGainAutoUpperLimit", "kzGainAutoAverageGrey", "kzGainAutoSensitivity",
          "kzGainAutoHighlightAOI", "kzGainAutoAOIMode", "kzGainAutoWidth", "kzAutoFeatureBrightnessCalculation",
          "kzAutoFeatureBrightnessTolerance", "BalanceRatioSelector", "BalanceRatio", "BalanceWhiteAuto",
          "kzBalanceWhiteAutoAOIMode", "kzBalanceWhiteAutoOffsetY", "kzBalanceWhiteAutoHeight"})
        EXPECT_TRUE(implemented(name)) << name;
    EXPECT_EQ((std::vector<std::string>{"Off", "Continuous"}), offered("ExposureAuto"));  // not kzSequenced
    EXPECT_EQ((std::vector<std::string>{"Off", "Continuous"}), offered("GainAuto"));
    EXPECT_EQ((std::vector<std::string>{"kzLowGain", "kzShortExposure"}), offered("kzExposureAutoPrioritization"));
    EXPECT_EQ((std::vector<std::string>{"kzFull", "kzCenter", "kzUser"}), offered("kzGainAutoAOIMode"));
    EXPECT_EQ((std::vector<std::string>{"kzPeak", "kzAverage"}), offered("kzAutoFeatureBrightnessCalculation"));
    EXPECT_EQ((std::vector<std::string>{"Off", "Once", "Continuous"}), offered("BalanceWhiteAuto"));
    EXPECT_EQ((std::vector<std::string>{"Default", "kzRecord", "kzPlayback", "kzPretrigger"}),
              offered("kzAcquisitionMemoryMode"));
    EXPECT_EQ("kzDevice", text("kzExposureAutoMode"));  // the camera's own manager runs both
    EXPECT_EQ("kzDevice", text("kzGainAutoMode"));
    EXPECT_EQ(50, integer("kzExposureAutoAverageGrey"));
    EXPECT_DOUBLE_EQ(20000.0, real("kzExposureAutoUpperLimit"));
    double min = 0, max = 0;
    GError* error = nullptr;
    arv_device_get_float_feature_bounds(dev(), "kzGainAutoUpperLimit", &min, &max, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(48.0, max);  // Gain's range, in dB
    EXPECT_DOUBLE_EQ(48.0, real("kzGainAutoUpperLimit"));

    const auto setReal = [&](const char* name, double value) {
        arv_device_set_float_feature_value(dev(), name, value, &error);
        EXPECT_EQ(nullptr, error) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
    };
    ASSERT_TRUE(choose("ExposureAuto", "Continuous"));
    EXPECT_EQ(acm::kContinuous, camera.read32(kAcRw + fw::sreg::ac::kExposureAuto));
    ASSERT_TRUE(choose("ExposureAuto", "Off"));
    setReal("kzExposureAutoLowerLimit", 100.0);
    EXPECT_EQ(100u, camera.read32(kAcRw + acm::kExposureAutoLowerLimit));
    setReal("kzGainAutoUpperLimit", 10.0);
    EXPECT_EQ(10000u, camera.read32(kAcRw + acm::kGainAutoUpperLimit));  // times the gain scale
    EXPECT_FALSE(set("kzExposureAutoSensitivity", 0));                     // 1 to 100
    ASSERT_TRUE(set("kzExposureAutoSensitivity", 70));
    EXPECT_EQ(70u, camera.read32(kAcRw + acm::kExposureAutoSensitivity));
    ASSERT_TRUE(choose("kzExposureAutoPrioritization", "kzShortExposure"));
    EXPECT_EQ(acm::kShortExposure, camera.read32(kAcRw + acm::kExposureAutoPrioritization));
    // The gain's grey is the exposure's: the manager keeps the two equal.
    ASSERT_TRUE(set("kzGainAutoAverageGrey", 60));
    EXPECT_EQ(60, integer("kzExposureAutoAverageGrey"));
    // The three areas are kept equal too: a user area set for the exposure is the gain's and white balance's.
    ASSERT_TRUE(set("kzExposureAutoWidth", 64));
    ASSERT_TRUE(choose("kzExposureAutoAOIMode", "kzUser"));
    EXPECT_EQ(acm::kAoiUser, camera.read32(kAcRw + acm::kExposureAutoAoiMode));
    EXPECT_EQ("kzUser", text("kzGainAutoAOIMode"));
    EXPECT_EQ("kzUser", text("kzBalanceWhiteAutoAOIMode"));
    EXPECT_EQ(64, integer("kzBalanceWhiteAutoWidth"));
    ASSERT_TRUE(choose("kzAutoFeatureBrightnessCalculation", "kzAverage"));
    EXPECT_EQ(1u, camera.read32(acm::kIacRw + acm::kBrightnessCalculation));
    ASSERT_TRUE(set("kzAutoFeatureBrightnessTolerance", 5));
    EXPECT_EQ(5u, camera.read32(acm::kIacRw + acm::kBrightnessTolerance));
    ASSERT_TRUE(choose("kzGainAutoHighlightAOI", "On"));
    EXPECT_EQ("On", text("kzExposureAutoHighlightAOI"));  // both highlight registers take it

    // White balance: one ratio word per channel, floats within the multiplier core's range.
    EXPECT_EQ((std::vector<std::string>{"Red", "Blue"}), offered("BalanceRatioSelector"));  // G only for colour mode 0
    arv_device_get_float_feature_bounds(dev(), "BalanceRatio", &min, &max, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_GT(max, 1.0);
    EXPECT_LT(min, 1.0);
    ASSERT_TRUE(choose("BalanceRatioSelector", "Blue"));
    setReal("BalanceRatio", 1.5);
    float stored = 0;
    const std::uint32_t word = camera.read32(kAcRw + ana::kBalanceRatio + 4 * ana::kRatioB);
    std::memcpy(&stored, &word, sizeof stored);
    EXPECT_FLOAT_EQ(1.5f, stored);
    ASSERT_TRUE(choose("BalanceRatioSelector", "Red"));
    EXPECT_NE(1.5, real("BalanceRatio"));
    ASSERT_TRUE(choose("BalanceWhiteAuto", "Continuous"));
    EXPECT_EQ(ana::kContinuous, camera.read32(kAcRw + ana::kBalanceWhiteAuto));
    // Gamma is the analog control's on a colour sensor.
    EXPECT_TRUE(implemented("Gamma"));
    EXPECT_TRUE(implemented("kzGammaEnable"));
    EXPECT_EQ((std::vector<std::string>{"kzSRGB", "kzUser"}), offered("kzGammaSelector"));
    // This build never offers the exposure-active shift.
    EXPECT_FALSE(implemented("kzExposureActiveShift"));
    EXPECT_FALSE(implemented("kzExposureActiveShiftEnable"));
    ASSERT_TRUE(set("kzPreGain", 3));
    EXPECT_EQ(3u, camera.read32(kAcRw + fw::sreg::ac::kPreGain));
}

// The digital stage the analog manager serves: Gain and BlackLevel at the DigitalAll selector, each with
// its own signed range, beside the sensor's.
TEST_F(Imx174Features, DigitalGainAndBlackLevel) {
    namespace ana = fw::ana;
    using fw::reg::kAcRw;
    GError* error = nullptr;
    const auto range = [&](const char* name) {
        double min = 0, max = 0;
        arv_device_get_float_feature_bounds(dev(), name, &min, &max, &error);
        EXPECT_EQ(nullptr, error) << name;
        g_clear_error(&error);
        return std::pair{min, max};
    };
    const auto setReal = [&](const char* name, double value) {
        arv_device_set_float_feature_value(dev(), name, value, &error);
        const bool ok = error == nullptr;
        g_clear_error(&error);
        return ok;
    };
    EXPECT_EQ((std::vector<std::string>{"AnalogAll", "DigitalAll"}), offered("GainSelector"));
    EXPECT_EQ((std::vector<std::string>{"All", "DigitalAll"}), offered("BlackLevelSelector"));
    ASSERT_TRUE(choose("GainSelector", "DigitalAll"));
    EXPECT_EQ((std::pair{-18.0, 18.0}), range("Gain"));
    EXPECT_TRUE(setReal("Gain", -6.0));
    EXPECT_EQ(-6000, static_cast<std::int32_t>(camera.read32(kAcRw + ana::kGainDigitalAll)));
    EXPECT_DOUBLE_EQ(-6.0, real("Gain"));
    EXPECT_FALSE(setReal("Gain", 20.0));
    ASSERT_TRUE(choose("GainSelector", "AnalogAll"));
    EXPECT_EQ((std::pair{0.0, 48.0}), range("Gain"));
    EXPECT_DOUBLE_EQ(0.0, real("Gain"));

    ASSERT_TRUE(choose("BlackLevelSelector", "DigitalAll"));
    EXPECT_EQ((std::pair{-100.0, 100.0}), range("BlackLevel"));
    EXPECT_TRUE(setReal("BlackLevel", -20.0));
    EXPECT_EQ(-20000, static_cast<std::int32_t>(camera.read32(kAcRw + ana::kBlackLevelDigitalAll)));
    ASSERT_TRUE(choose("BlackLevelSelector", "All"));
    EXPECT_EQ(100.0, range("BlackLevel").second);
    EXPECT_NE(-20.0, real("BlackLevel"));
}

// The unknown sensor is monochrome: no white balance; the auto functions are the manager's all the same.
TEST_F(SensorFeatures, AMonochromeSensorHasNoWhiteBalance) {
    for (const char* name : {"BalanceRatioSelector", "BalanceRatio", "BalanceWhiteAuto", "kzBalanceWhiteAutoAOIMode"})
        EXPECT_FALSE(implemented(name)) << name;
    EXPECT_TRUE(implemented("ExposureAuto"));
    EXPECT_TRUE(implemented("GainAuto"));
}

// The sequencer is described but offered only by a family that sets its capability bits, which this build's
// families never do: none of its features is implemented, and the capability block says so.
TEST_F(Imx174Features, TheSequencerIsOfferedOnlyByItsCapabilityBits) {
    namespace seq = fw::seq;
    namespace d = fw::description;
    const auto read = camera.fw.fn<decltype(GenTLInterfaceRead)>("GenTLInterfaceRead");
    const auto capsWord = [&](std::uint32_t group) {
        std::uint32_t v = 0xFFFFFFFF;
        EXPECT_EQ(0, read(d::kImplementedBits + group, &v, 4)) << group;
        return v;
    };
    const char* const sequencer[] = {"SequencerMode",          "SequencerConfigurationMode", "SequencerFeatureSelector",
                                     "SequencerFeatureEnable", "SequencerSetStart",          "SequencerSetSelector",
                                     "SequencerSetLoad",       "SequencerSetSave",           "SequencerPathSelector",
                                     "SequencerSetNext",       "SequencerTriggerSource",     "SequencerTriggerActivation"};
    EXPECT_EQ(0u, capsWord(seq::kCapsFeatures));
    EXPECT_EQ(0u, capsWord(seq::kCapsFeatureEntries));
    EXPECT_EQ(0u, capsWord(seq::kCapsChunkEntries) >> seq::kChunkSequencerSetActive & 1u);
    for (const char* name : sequencer)
        EXPECT_FALSE(implemented(name)) << name;
    const std::vector<std::string> chunks = offered("ChunkSelector");
    EXPECT_EQ(chunks.end(), std::find(chunks.begin(), chunks.end(), "SequencerSetActive"));

    // A family that offers it sets the bits the initialisation would: then a consumer finds every feature,
    // and a set's path registers are indexed by the set and the path.
    auto& store = camera.fw.data<CapsStore>("g_DeviceCapsStore");
    const auto setBits =
        camera.fw.fn<decltype(CAPS_SetCapsAndImplBitsFromArray)>("CAPS_SetCapsAndImplBitsFromArray");
    const std::uint32_t features[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const std::uint32_t onOff[] = {0, 1};
    const std::uint32_t entries[] = {0, 1, 11};  // ExposureTime, CounterDuration, Gain
    const std::uint32_t sources[] = {0, 1, 2, 3};
    const std::uint32_t activations[] = {0, 1, 2, 3, 4};
    setBits(&store, seq::kCapsFeatures, features, std::size(features));
    setBits(&store, seq::kCapsModeEntries, onOff, 2);
    setBits(&store, seq::kCapsConfigurationModeEntries, onOff, 2);
    setBits(&store, seq::kCapsFeatureEntries, entries, std::size(entries));
    setBits(&store, seq::kCapsSourceEntries, sources, std::size(sources));
    setBits(&store, seq::kCapsActivationEntries, activations, std::size(activations));
    for (const char* name : sequencer)
        EXPECT_TRUE(implemented(name)) << name;
    EXPECT_EQ((std::vector<std::string>{"ExposureTime", "CounterDuration", "Gain"}),
              offered("SequencerFeatureSelector"));
    EXPECT_EQ((std::vector<std::string>{"Off", "ExposureEnd", "Counter1End", "UserOutput0"}),
              offered("SequencerTriggerSource"));
    ASSERT_TRUE(choose("SequencerFeatureSelector", "Gain"));
    GError* error = nullptr;
    arv_device_set_boolean_feature_value(dev(), "SequencerFeatureEnable", TRUE, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_EQ(1u, camera.read32(fw::reg::kSeqcRw + seq::kFeatureEnable + 4 * seq::kGainFeature));
    ASSERT_TRUE(set("SequencerSetSelector", 5));
    ASSERT_TRUE(set("SequencerPathSelector", 1));
    ASSERT_TRUE(set("SequencerSetNext", 7));
    ASSERT_TRUE(choose("SequencerTriggerSource", "Counter1End"));
    ASSERT_TRUE(choose("SequencerTriggerActivation", "LevelHigh"));
    const std::uint32_t path = 4 * (2 * 5 + 1);
    EXPECT_EQ(7u, camera.read32(fw::reg::kSeqcRw + seq::kSetNext + path));
    EXPECT_EQ(seq::kCounter1End, camera.read32(fw::reg::kSeqcRw + seq::kTriggerSource + path));
    EXPECT_EQ(3u, camera.read32(fw::reg::kSeqcRw + seq::kTriggerActivation + path));
    EXPECT_FALSE(set("SequencerSetStart", 32));  // 32 sets
    ASSERT_TRUE(choose("SequencerMode", "On"));
    EXPECT_EQ(1u, camera.read32(fw::reg::kSeqcRw + seq::kMode));
    ASSERT_TRUE(choose("SequencerMode", "Off"));
}

TEST_F(SensorFeatures, TheUnknownSensorOffersNoneOfTheImxFeatures) {
    for (const char* name : {"BlackLevelAuto", "ReverseX", "ReverseY", "kzSensorDigitizationBitDepth",
                             "kzBlockscanLinesPerBlock", "ExposureTimeSelector", "kzExposureHorizontalZoneDivider",
                             "kzGainMode", "kzGainHorizontalZoneDivider", "kzLowLight", "kzDualAdcMode",
                             "kzDualAdcCompression", "kzThresholdDataSelection", "kzAddHighGain",
                             "kzGradationCompressionPoint1", "kzAnalogGain"})
        EXPECT_FALSE(implemented(name)) << name;
    EXPECT_EQ((std::vector<std::string>{"kHz_10000"}), offered("kzDeviceClockFrequency"));
    EXPECT_EQ((std::vector<std::string>{"Areascan"}), offered("DeviceScanType"));
    EXPECT_EQ("None", text("PixelColorFilter"));
}

// A rolling-shutter sensor with a global reset offers its shutter modes.
using Imx178Features = BoardFeatures<65, 0, 2>;

TEST_F(Imx178Features, ShutterModesOfTheSensor) {
    ASSERT_TRUE(implemented("kzShutterMode"));
    EXPECT_EQ((std::vector<std::string>{"kzRollingShutter", "kzGlobalReset", "kzRollingShutterFlash"}),
              offered("kzShutterMode"));
    EXPECT_EQ("kzRollingShutter", text("kzShutterMode"));
    ASSERT_TRUE(choose("kzShutterMode", "kzGlobalReset"));
    EXPECT_EQ(1u, camera.read32(fw::reg::kAcRw + fw::reg::ac::kShutterMode));
    EXPECT_EQ("kzGlobalReset", text("kzShutterMode"));
}

// An IMX420: the multi-zone exposure and gain features of its family, through the description.
using Imx420Features = BoardFeatures<63, 0, 3>;

TEST_F(Imx420Features, MultiZoneExposureAndGain) {
    EXPECT_EQ("IMX420", text("SensorName"));
    EXPECT_EQ((std::vector<std::string>{"Timed", "TriggerWidth", "kzMultiZone"}), offered("ExposureMode"));
    ASSERT_TRUE(implemented("ExposureTimeSelector"));
    EXPECT_EQ((std::vector<std::string>{"kzHorizontalZone0", "kzHorizontalZone1"}), offered("ExposureTimeSelector"));
    EXPECT_TRUE(implemented("kzExposureHorizontalZoneDivider"));
    EXPECT_EQ(500, integer("kzExposureHorizontalZoneDivider"));
    EXPECT_EQ((std::vector<std::string>{"AnalogAll", "DigitalAll", "kzHorizontalZone0", "kzHorizontalZone1"}),
              offered("GainSelector"));
    EXPECT_EQ((std::vector<std::string>{"Off", "kzMultiZone"}), offered("kzGainMode"));
    EXPECT_TRUE(implemented("kzGainHorizontalZoneDivider"));
    EXPECT_EQ(500, integer("kzGainHorizontalZoneDivider"));
    EXPECT_FALSE(implemented("kzLowLight"));  // the IMX992 and IMX993 only

    // The zone 1 exposure and gain have words of their own.
    GError* error = nullptr;
    ASSERT_TRUE(choose("ExposureTimeSelector", "kzHorizontalZone1"));
    arv_device_set_float_feature_value(dev(), "ExposureTime", 3000.0, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_EQ(3000u, camera.read32(fw::reg::kAcRw + fw::sreg::ac::kExposureTimeZone1));
    ASSERT_TRUE(choose("GainSelector", "kzHorizontalZone1"));
    arv_device_set_float_feature_value(dev(), "Gain", 6.0, &error);
    EXPECT_EQ(nullptr, error);
    g_clear_error(&error);
    EXPECT_DOUBLE_EQ(6.0, real("Gain"));
    ASSERT_TRUE(choose("kzGainMode", "kzMultiZone"));
    EXPECT_EQ(1u, camera.read32(fw::reg::kAcRw + fw::sreg::ac::kGainMode));
}

// An IMX530: the dual-ADC read-out and its compression presets, and its shutter modes, through the description.
class Imx530Features : public SensorFeatures {
protected:
    void board() override {
        const std::uint8_t record[10] = {74, 0, 0, 0, 3, 0, 0, 0, 0, 0};
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
    }
};

TEST_F(Imx530Features, DualAdcCompressionAndShutterModes) {
    EXPECT_EQ("IMX530", text("SensorName"));
    ASSERT_TRUE(implemented("kzDualAdcMode"));
    EXPECT_EQ("Off", text("kzDualAdcMode"));
    for (const char* name : {"kzDualAdcCompression", "kzThresholdDataSelection", "kzAddHighGain",
                             "kzGradationCompressionPoint1", "kzGradationCompressionPoint2",
                             "kzGradationCompressionGain1", "kzGradationCompressionGain2", "kzAnalogGain"})
        EXPECT_TRUE(implemented(name)) << name;
    EXPECT_EQ(4, integer("kzDualAdcCompression"));
    EXPECT_EQ(4095, integer("kzThresholdDataSelection"));
    EXPECT_EQ(24, integer("kzAddHighGain"));
    std::int64_t min = 0, max = 0;
    bounds("kzDualAdcCompression", min, max);
    EXPECT_EQ(0, min);
    EXPECT_EQ(8, max);
    EXPECT_FALSE(set("kzDualAdcCompression", 9));  // beyond the presets

    ASSERT_TRUE(choose("kzDualAdcMode", "On"));
    EXPECT_EQ(1u, camera.read32(fw::reg::kIfcRw + fw::sreg::ifc::kDualAdcMode));
    ASSERT_TRUE(set("kzDualAdcCompression", 6));
    EXPECT_EQ(6, integer("kzGradationCompressionPoint1"));
    EXPECT_EQ(1, integer("kzGradationCompressionGain1"));
    EXPECT_EQ(10, integer("kzGradationCompressionPoint2"));
    EXPECT_EQ(5, integer("kzGradationCompressionGain2"));
    EXPECT_EQ(0xA6, rig.camera().imxSensor().reg(0x04, 0x14));

    ASSERT_TRUE(implemented("kzShutterMode"));
    const std::vector<std::string> modes = offered("kzShutterMode");
    for (const char* rolling : {"kzRollingShutter", "kzGlobalReset", "kzRollingShutterFlash"})
        EXPECT_EQ(modes.end(), std::find(modes.begin(), modes.end(), rolling)) << rolling;
    const std::vector<std::string> clocks = offered("kzDeviceClockFrequency");
    EXPECT_NE(clocks.end(), std::find(clocks.begin(), clocks.end(), "kHz_74250"));
    for (const char* debugOnly : {"kHz_37120", "kHz_54000"})  // only with debug flag 3
        EXPECT_EQ(clocks.end(), std::find(clocks.begin(), clocks.end(), debugOnly)) << debugOnly;
}

}  // namespace
