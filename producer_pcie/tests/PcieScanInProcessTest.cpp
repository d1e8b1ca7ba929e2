// The PCIe interface over simulated cameras: which cameras the scan lists, their library copies and the
// device information the copies give.

#include <sys/stat.h>

#include <cstring>

#include "PcieRig.h"
#include "platform/win32/DeviceIo.h"
#include "producer_pcie/GenTLExtensions.h"

namespace {

using PcieScan = PcieRig;

std::string deviceInfoText(DEV_HANDLE device, int32_t cmd) {
    INFO_DATATYPE type = 0;
    char text[256] = {};
    size_t size = sizeof text;
    EXPECT_EQ(DevGetInfo(device, cmd, &type, text, &size), GC_ERR_SUCCESS) << cmd;
    return text;
}

uint32_t devIndexOf(const std::string& path) {
    void* copy = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // 0xDEAD stands for a copy that is not loaded, so it cannot be mistaken for the indices 0 and
    // 1 that the test expects.
    if (copy == nullptr)
        return 0xDEAD;
    const uint32_t value = *static_cast<uint32_t*>(dlsym(copy, "g_devIndex"));
    dlclose(copy);
    return value;
}

TEST_F(PcieScan, ListsTheTwoCamerasWithARunningDriverAndABindableLibrary) {
    // Six cameras, of which those at bus index 1 (A0) and 3 (C0) qualify. Index 0 is of family 3,
    // index 2 has its driver disabled, index 4 has another vendor ID and index 5 another device
    // ID.
    plug({rigCamera(3, 0x30), rigCamera(4, 0xA0), rigCamera(4, 0xB0, false), rigCamera(4, 0xC0),
          rigCamera(4, 0xD0, true, 0x1234), rigCamera(4, 0xE0, true, 0x4B5A, 0x7015)});
    // An owner record left by an earlier process: a fresh copy clears it.
    {
        uint32_t error = 0;
        // instanceIdOf(1) counts in plug order, so this is camera A0, which later becomes device 0
        // of the interface. The record has to be written before openInterface(), whose scan loads
        // the copy that clears it.
        win32::DeviceFile file = win32::DeviceFile::open(
            kernel().interfacePaths(quill::kDeviceInterfaceGuid, instanceIdOf(1), true).front(), false,
            &error);
        quill::DriverUserInfo owner{4711, 0};
        uint32_t returned = 0;
        ASSERT_EQ(
            file.control(quill::IOCTL_FPGAUIO_WRITE_USER_INFO, nullptr, 0, &owner, sizeof owner, &returned),
            0u);
    }
    openInterface();
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The family 3 camera is tried first, under number 0, and fails. The number is then free
    // again, which is why A0 is listed as T.0 and C0 as T.1.
    EXPECT_NE(log().find("Could not create FirmwareLibAccess object matching device kzOrbaQUILL.?.0"),
              std::string::npos);
    EXPECT_EQ(deviceID(0), "kzOrbaQUILL.T.0 A0");
    EXPECT_EQ(deviceID(1), "kzOrbaQUILL.T.1 C0");
    EXPECT_EQ(devIndexOf(copyPath("kzOrbaQUILL.T0")), 0u);
    EXPECT_EQ(devIndexOf(copyPath("kzOrbaQUILL.T1")), 1u);
    struct stat folder {};
    ASSERT_EQ(stat((dataDir_ + "/kzOrbaQUILLData").c_str(), &folder), 0);
    // The mask removes the file type bits; what remains must grant access to the owner alone.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    uint32_t error = 0;
    win32::DeviceFile file = win32::DeviceFile::open(
        kernel().interfacePaths(quill::kDeviceInterfaceGuid, instanceIdOf(1), true).front(), false, &error);
    // Starts with values other than 0, so the 0 checked below must have come from the driver.
    quill::DriverUserInfo owner{1, 1};
    uint32_t returned = 0;
    ASSERT_EQ(file.control(quill::IOCTL_FPGAUIO_READ_USER_INFO, nullptr, 0, &owner, sizeof owner, &returned),
              0u);
    EXPECT_EQ(owner.ownerProcessId, 0u);

    DEV_HANDLE device = openDevice(0, DEVICE_ACCESS_READONLY);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(deviceInfoText(device, DEVICE_INFO_SERIAL_NUMBER), "A0");
    EXPECT_EQ(deviceInfoText(device, DEVICE_INFO_MODEL), "kzOrbaQUILL-T");
    EXPECT_EQ(deviceInfoText(device, DEVICE_INFO_VERSION), "A1");
    EXPECT_EQ(deviceInfoText(device, DEVICE_INFO_MANUFACTURER_SPECIFIC_INFO), "FW=2.5.0.14;TIBB");
    EXPECT_EQ(deviceInfoText(device, DEVICE_INFO_ADAPTERNAME),
              "PCIe_Interface(99f35f34-d026-4e34-83d5-90677e0dd9a3)");
    EXPECT_EQ(deviceInfoText(device, DEVICE_INFO_FIRMWARE_VERSION_LATEST), "2.5.0.14");
    for (const auto& [cmd, expected] : std::vector<std::pair<int32_t, uint8_t>>{
             {DEVICE_INFO_SUPPORTS_USER_DEFINED_NAME, 1}, {DEVICE_INFO_SUPPORTS_IP_LLA, 0}}) {
        INFO_DATATYPE type = 0;
        // 7 is neither of the two expected answers, so a call that wrote nothing would be noticed.
        uint8_t value = 7;
        size_t size = sizeof value;
        EXPECT_EQ(DevGetInfo(device, cmd, &type, &value, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(type, INFO_DATATYPE_BOOL8);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(value, expected);
    }
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);

    // Nothing new: the same objects, no change.
    kz::TransportLayerBasePort* first = nullptr;
    EXPECT_EQ(
        IFOpenDevice(if_, deviceID(0).c_str(), DEVICE_ACCESS_READONLY, reinterpret_cast<DEV_HANDLE*>(&first)),
        GC_ERR_SUCCESS);
    // Starts at 1 so that the expected 0 has to be written by the call.
    bool8_t changed = 1;
    EXPECT_EQ(IFUpdateDeviceList(if_, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
    ASSERT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(static_cast<kz::TransportLayerBasePort*>(&pcieOf(first)), first);
    EXPECT_EQ(DevClose(first), GC_ERR_SUCCESS);
}

TEST_F(PcieScan, AFamilyThreeCameraLastInBusOrderLeavesTheOthersListed) {
    plug({rigCamera(4, 0xA0), rigCamera(4, 0xC0), rigCamera(3, 0x30)});
    openInterface();
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    // The two cameras before it took the numbers 0 and 1, so the failed attempt is reported with
    // number 2.
    EXPECT_NE(log().find("matching device kzOrbaQUILL.?.2"), std::string::npos);
}

TEST_F(PcieScan, NoCameraGivesAnEmptyListAndNoChange) {
    // openInterface() keeps its change flag to itself, so its steps are repeated here to see the
    // flag. An empty bus must still give an interface that opens and answers its name.
    ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
    ASSERT_EQ(TLUpdateInterfaceList(tl_, nullptr, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(TLOpenInterface(tl_, "kzPCIe_Interface", &if_), GC_ERR_SUCCESS);
    bool8_t changed = 1;
    EXPECT_EQ(IFUpdateDeviceList(if_, &changed, 1000), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
    INFO_DATATYPE type = 0;
    char name[128] = {};
    size_t size = sizeof name;
    EXPECT_EQ(IFGetInfo(if_, INTERFACE_INFO_NAME, &type, name, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(name, "PCIe_Interface(99f35f34-d026-4e34-83d5-90677e0dd9a3)");
}

}  // namespace
