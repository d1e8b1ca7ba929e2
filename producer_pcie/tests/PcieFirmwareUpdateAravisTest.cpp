// The interface's kzDeviceUpdateFirmware command as a consumer runs it: executed through Aravis's evaluator
// on the interface port, with the camera's own firmware library writing its embedded FPGA image into the
// simulated camera's FLASH, and the camera bound again after the restart of its PCI device.

#include <arv.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "platform/gentl/AravisPort.h"
#include "producer_pcie/CallerElevation.h"

namespace {

constexpr uint64_t kUpdateFirmwareCommand = 0x1000148;  // of the interface port
constexpr uint32_t kFirmwarePartition = 0x200000;       // FLASH address of the FPGA image

class PcieFirmwareUpdateAravis : public PcieRig {
protected:
    void SetUp() override {
        setUpIn(KZ_FIRMWARE_T_DIR);
        sleeps_ = std::make_unique<ManualSleeps>();
        kz::pcibus::resetSeam();
        kz::setElevationOverrideForTest(kz::ElevationOverride::elevated);
        plug({rigCamera(4, 0xA0)});
        openInterface();
    }
    void TearDown() override {
        aravis_.reset();
        PcieRig::TearDown();
        kz::setElevationOverrideForTest(kz::ElevationOverride::none);
        kz::pcibus::resetSeam();
        sleeps_.reset();
    }

    static std::vector<uint8_t> readAll(const char* path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    const gentl::GenTLFunctions api_ = linkedExports();  // the adapter keeps a pointer to it
    std::unique_ptr<gentl::AravisPort> aravis_;
    std::unique_ptr<ManualSleeps> sleeps_;
};

TEST_F(PcieFirmwareUpdateAravis, TheCommandWritesTheLibrarysImageAndBindsTheCameraAgain) {
    aravis_ = std::make_unique<gentl::AravisPort>(api_, if_);
    ArvDevice* device = aravis_->device();
    GError* error = nullptr;
    arv_device_set_integer_feature_value(device, "DeviceSelector", 0, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    arv_device_execute_command(device, "kzDeviceUpdateFirmware", &error);
    ASSERT_EQ(error, nullptr) << error->message << "\n" << log();
    EXPECT_EQ(read32(if_, kUpdateFirmwareCommand), 0xFFFFFFFFu);
    expectDeviceRestart(0);
    const std::vector<uint8_t> image = readAll(KZ_FPGA_IMAGE_T_PATH);
    ASSERT_FALSE(image.empty());
    {
        kz::sim::SpiByteWiseCore& core = cameras_.at(0)->flashCore();
        std::lock_guard lock(core.mutex());
        EXPECT_EQ(std::memcmp(core.flash().bytes() + kFirmwarePartition, image.data(), image.size()), 0);
    }
    DEV_HANDLE camera = openDevice(0, DEVICE_ACCESS_CONTROL);
    ASSERT_NE(camera, nullptr) << lastErrorText();
    EXPECT_EQ(DevClose(camera), GC_ERR_SUCCESS);
}

}  // namespace
