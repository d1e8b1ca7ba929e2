// The interface's kzDeviceUpdateFirmware command as a consumer runs it: executed through Aravis's evaluator
// on the interface port, with the camera's own firmware library writing its embedded FPGA image into the
// simulated camera's FLASH, and the camera bound again after the restart of its PCI device. The same through
// DEVICE_INFO 1037 on a closed camera and on one open read-only. The camera's firmware, older than the
// library's at first, refuses a control open until the update.

#include <arv.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "firmware/core/NvRecord.h"
#include "platform/gentl/AravisPort.h"
#include "producer_pcie/CallerElevation.h"
#include "producer_pcie/GenTLExtensions.h"

namespace {

constexpr uint64_t kUpdateFirmwareCommand = 0x1000148;  // of the interface port
constexpr uint32_t kFirmwarePartition = 0x200000;       // FLASH address of the FPGA image
const char* const kCopy = "kzOrbaQUILL.T0";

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

    // The identity record in the camera's EEPROM, through the loaded copy of its library.
    bool camerasRecord(NonVolatileData* record, bool write) {
        void* copy = loadedCopy(copyPath(kCopy));
        if (copy == nullptr)
            return false;
        using Access = int32_t (*)(NonVolatileData*);
        auto access =
            reinterpret_cast<Access>(dlsym(copy, write ? "WriteNonVolatileData" : "GetNonVolatileData"));
        const bool ok = access != nullptr && access(record) == 0;
        dlclose(copy);
        return ok;
    }

    // The camera last updated with firmware 0.9.0.0; a new library cycle reads it.
    void seedOlderFirmware() {
        NonVolatileData record{};
        ASSERT_TRUE(camerasRecord(&record, false));
        record.lastFirmwareVersion = 0x00090000;
        ASSERT_TRUE(camerasRecord(&record, true));
        ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
        tl_ = nullptr;
        openInterface();
    }

    // A control open that the firmware version check refuses.
    void expectControlOpenRefused() {
        seedOlderFirmware();
        DEV_HANDLE camera = nullptr;
        EXPECT_EQ(IFOpenDevice(if_, deviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &camera), GC_ERR_ERROR);
        EXPECT_NE(lastErrorText().find("is incompatible with this software"), std::string::npos)
            << lastErrorText();
    }

    // The library's image in the FLASH, the PCI device restarted, and the camera, bound again at its next
    // open, runs the library's firmware version.
    void expectUpdated() {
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
        const std::string latest = pcieOf(camera).GetInfoString(DEVICE_INFO_FIRMWARE_VERSION_LATEST);
        EXPECT_NE(latest, "Unknown");
        const std::string info = pcieOf(camera).GetInfoString(DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO);
        EXPECT_EQ(info.rfind("FW=" + latest + ";", 0), 0u) << info;
        NonVolatileData record{};
        EXPECT_TRUE(camerasRecord(&record, false));
        EXPECT_EQ(record.lastFirmwareVersion, 0x01000000u) << "the library's 1.0.0.0";
        EXPECT_EQ(DevClose(camera), GC_ERR_SUCCESS);
    }

    const gentl::GenTLFunctions api_ = linkedExports();  // the adapter keeps a pointer to it
    std::unique_ptr<gentl::AravisPort> aravis_;
    std::unique_ptr<ManualSleeps> sleeps_;
};

TEST_F(PcieFirmwareUpdateAravis, TheCommandWritesTheLibrarysImageAndBindsTheCameraAgain) {
    expectControlOpenRefused();
    aravis_ = std::make_unique<gentl::AravisPort>(api_, if_);
    ArvDevice* device = aravis_->device();
    GError* error = nullptr;
    arv_device_set_integer_feature_value(device, "DeviceSelector", 0, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    arv_device_execute_command(device, "kzDeviceUpdateFirmware", &error);
    ASSERT_EQ(error, nullptr) << error->message << "\n" << log();
    EXPECT_EQ(read32(if_, kUpdateFirmwareCommand), 0xFFFFFFFFu);
    expectUpdated();
}

TEST_F(PcieFirmwareUpdateAravis, DeviceInfoOnAClosedCameraUpdatesItAndBindsItAgain) {
    expectControlOpenRefused();
    bool8_t go = 1;
    size_t size = sizeof go;
    ASSERT_EQ(TLIKZ_IFSetDeviceInfo(if_, deviceID(0).c_str(), DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL,
                                    nullptr, &go, &size),
              GC_ERR_SUCCESS)
        << lastErrorText() << "\n"
        << log();
    expectUpdated();
}

// A camera open during the update stays closed and unbound until its next open binds it.
TEST_F(PcieFirmwareUpdateAravis, DeviceInfoOnACameraOpenReadOnlyLeavesItClosedUntilItsNextOpen) {
    expectControlOpenRefused();
    DEV_HANDLE device = openDevice(0, DEVICE_ACCESS_READONLY);
    ASSERT_NE(device, nullptr) << lastErrorText();
    bool8_t go = 1;
    ASSERT_EQ(TLIKZ_DevSetParam(device, DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL, &go, sizeof go),
              GC_ERR_SUCCESS)
        << lastErrorText() << "\n"
        << log();
    EXPECT_FALSE(pcieOf(device).HasFirmware());
    EXPECT_EQ(DevClose(device), GC_ERR_NOT_INITIALIZED);
    expectUpdated();
}

}  // namespace
