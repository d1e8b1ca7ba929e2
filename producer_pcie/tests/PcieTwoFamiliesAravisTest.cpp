// A board-family-1 and a board-family-4 camera with IMX392 sensor boards behind the producer in one process:
// it serves the first with a copy of kzOrbaQUILL.G and the second with one of kzOrbaQUILL.T, each with its own
// globals. Through each camera's remote port (Aravis's ArvDevice adapter) the capability block offers the
// sequencer and the exposure-active shift on the family-1 camera only.

#include <arv.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "platform/gentl/AravisPort.h"
#include "platform/gentl/GenTLConsumer.h"

namespace {

constexpr std::uint8_t kImx392Board[10] = {83, 0, 0, 0, 1, 0, 0, 0, 0, 0};

std::uint32_t capabilityWord(ArvDevice* device, std::uint32_t offset) {
    GError* error = nullptr;
    std::uint32_t value = 0;
    arv_device_read_register(device, 0x80000000u + offset, &value, &error);
    EXPECT_EQ(nullptr, error) << offset;
    g_clear_error(&error);
    return value;
}

class PcieTwoFamiliesAravis : public PcieRig {
protected:
    void SetUp() override {
        setUpIn(KZ_FIRMWARE_T_DIR);  // the folder of both deliverables
        plug({rigCamera(1, 0xB1), rigCamera(4, 0xB4)});
        for (const auto& camera : cameras_)
            std::memcpy(camera->i2c().sensorEeprom().bytes(), kImx392Board, sizeof kImx392Board);
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        libraryOpen_ = true;
    }
    void TearDown() override {
        if (libraryOpen_)
            GCCloseLib();
        PcieRig::TearDown();
    }
    bool libraryOpen_ = false;
    const gentl::GenTLFunctions api_ = linkedExports();  // the harness and the adapter keep a pointer to it
};

TEST_F(PcieTwoFamiliesAravis, OnlyTheFamilyOneCameraOffersTheSequencer) {
    for (const char* device : {"0", "1"}) {
        gentl::Acquisition harness(api_);
        ASSERT_NO_THROW(harness.open(device));
        {
            gentl::AravisPort aravis(api_, harness.remotePort());
            const bool familyOne = std::string(device) == "0";
            // kzExposureActiveShiftEnable and kzExposureActiveShift: bits 20 and 21 of the first word.
            EXPECT_EQ(familyOne ? 0x300000u : 0u, capabilityWord(aravis.device(), 0) & 0x300000u) << device;
            EXPECT_EQ(familyOne ? 0xFFFu : 0u, capabilityWord(aravis.device(), fw::seq::kCapsFeatures)) << device;
            EXPECT_EQ(familyOne ? 0x3u : 0u, capabilityWord(aravis.device(), fw::seq::kCapsModeEntries)) << device;
            GError* error = nullptr;
            EXPECT_EQ(1936, arv_device_get_integer_feature_value(aravis.device(), "WidthMax", &error)) << device;
            g_clear_error(&error);
        }
        EXPECT_NO_THROW(harness.close());
    }
    EXPECT_TRUE(std::filesystem::exists(copyPath("kzOrbaQUILL.G0")));
    EXPECT_TRUE(std::filesystem::exists(copyPath("kzOrbaQUILL.T1")));
}

}  // namespace
