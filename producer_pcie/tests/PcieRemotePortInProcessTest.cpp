// The remote device port of a PCIe camera: register accesses through the camera's library copy to the
// simulated FPGA, the access rules of the camera's registers and the library's statuses as GenTL codes.

#include <algorithm>
#include <cstring>

#include "PcieRig.h"
#include "producer_pcie/CallerElevation.h"

namespace {

// Each test opens the one simulated camera, takes its remote port and checks an access from
// several sides: the GenTL code returned, the last error text, the library double's call log and
// the simulated FPGA's own access log. Scripted values make the library copy fail or report
// another firmware version, and they must be set before the call they are meant to affect. The
// tests also cover what an open does when the version check or the re-init fails, and the events
// that acquisition and reset writes signal.
constexpr uint64_t kScratch = 0x1000;  // plain FPGA storage, reached through the driver
constexpr uint64_t kPayloadSize = 0x100047C;
constexpr uint64_t kAcquisitionCommand = 0x10201AC;
constexpr uint64_t kDeviceReset = 0x10B0000;
const char* const kCopy = "kzOrbaQUILL.T0";

class PcieRemotePort : public PcieRig {
protected:
    void SetUp() override {
        PcieRig::SetUp();
        plug({rigCamera(4, 0xA0)});
        openInterface();
    }
    void TearDown() override {
        // The override is set through a free function and not held by the fixture, so it would
        // carry over into later tests if it were not cleared here.
        kz::setElevationOverrideForTest(kz::ElevationOverride::none);
        PcieRig::TearDown();
    }

    // Counts at the FPGA's end, so a write that is refused before it gets there does not show.
    size_t writesOf(uint32_t offset) const {
        const auto log = cameras_.at(0)->accessLog();
        return static_cast<size_t>(
            std::count_if(log.begin(), log.end(),
                          [&](const kz::sim::RegisterAccess& a) { return a.write && a.offset == offset; }));
    }
};

TEST_F(PcieRemotePort, ReadsAndWritesReachTheLibraryAndTheFpga) {
    DEV_HANDLE device = openDevice(0);
    PORT_HANDLE port = remotePort(device);
    EXPECT_EQ(read32(port, kPayloadSize), 640u * 480u + 4096u);
    EXPECT_EQ(write32(port, kScratch, 0xCAFEF00D), GC_ERR_SUCCESS) << lastErrorText();
    // One aligned four-byte write must arrive as exactly one FPGA write.
    EXPECT_EQ(writesOf(kScratch), 1u);
    EXPECT_EQ(read32(port, kScratch), 0xCAFEF00Du);

    // Two bytes at an address ending in 3: both words are read, just the two bytes change.
    EXPECT_EQ(write32(port, kScratch + 4, 0x44332211), GC_ERR_SUCCESS);
    uint8_t two[2] = {0xAA, 0xBB};
    size_t size = sizeof two;
    EXPECT_EQ(GCWritePort(port, kScratch + 3, two, &size), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(size, 2u);
    // Bytes are little-endian: 0xCAFEF00D lies as 0D F0 FE CA, so AA replaces the CA at offset 3.
    // BB goes to the next word's first byte and turns 0x44332211 into 0x443322BB.
    EXPECT_EQ(read32(port, kScratch), 0xAAFEF00Du);
    EXPECT_EQ(read32(port, kScratch + 4), 0x443322BBu);
    uint8_t back[2] = {};
    // The size is both input and output, so it is set again before each call.
    size = sizeof back;
    EXPECT_EQ(GCReadPort(port, kScratch + 3, back, &size), GC_ERR_SUCCESS);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(back[0], 0xAA);
    EXPECT_EQ(back[1], 0xBB);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(PcieRemotePort, AnAddressBeyondThirtyTwoBitsIsRefusedWithoutOverflow) {
    DEV_HANDLE device = openDevice(0);
    PORT_HANDLE port = remotePort(device);
    uint32_t value = 0;
    // The first range starts inside and ends at 0x100000002, the second starts just outside. The
    // third wraps in 64 bits, 0xFFFFFFFFFFFFFFFC + 8 = 4, so a plain comparison of the end would
    // let it through.
    for (const auto& [address, length] : std::vector<std::pair<uint64_t, size_t>>{
             {0xFFFFFFFEull, 4}, {0x100000000ull, 4}, {0xFFFFFFFFFFFFFFFCull, 8}}) {
        size_t size = length;
        std::vector<uint8_t> buffer(length);
        EXPECT_EQ(GCReadPort(port, address, buffer.data(), &size), GC_ERR_INVALID_PARAMETER) << address;
        EXPECT_NE(lastErrorText().find("is out of bounds for device"), std::string::npos);
    }
    // The last word inside: the library answers, and knows no register there.
    size_t size = sizeof value;
    // This range ends at 0xFFFFFFFC and passes the bounds check; the different code shows that the
    // refusal now comes from further down.
    EXPECT_EQ(GCReadPort(port, 0xFFFFFFF8ull, &value, &size), GC_ERR_IO) << lastErrorText();
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(PcieRemotePort, EachLibraryStatusBecomesItsGenTLCode) {
    DEV_HANDLE device = openDevice(0);
    PORT_HANDLE port = remotePort(device);
    // Several statuses share one code. The last two rows have no meaning of their own in the table
    // and come out as the general GC_ERR_IO.
    const std::vector<std::pair<uint32_t, GC_ERROR>> table = {{0x8001, GC_ERR_NOT_IMPLEMENTED},
                                                              {0x8002, GC_ERR_INVALID_PARAMETER},
                                                              {0x800E, GC_ERR_INVALID_PARAMETER},
                                                              {0x800F, GC_ERR_INVALID_PARAMETER},
                                                              {0x8003, GC_ERR_INVALID_ADDRESS},
                                                              {0x8005, GC_ERR_INVALID_ADDRESS},
                                                              {0x8004, GC_ERR_ACCESS_DENIED},
                                                              {0x8006, GC_ERR_ACCESS_DENIED},
                                                              {0x8007, GC_ERR_BUSY},
                                                              {0x800B, GC_ERR_TIMEOUT},
                                                              {0x8FFF, GC_ERR_IO},
                                                              {0xFFFFFFFF, GC_ERR_IO}};
    for (const auto& [status, code] : table) {
        ASSERT_EQ(scriptValue(kCopy, "status", status), 0);
        EXPECT_EQ(write32(port, kScratch, 1), code) << std::hex << status;
        char expected[64];
        // The width of four pads but never cuts, so 0xFFFFFFFF is expected with all eight digits,
        // in lower case.
        std::snprintf(expected, sizeof expected, "Device status: 0x%04x", status);
        EXPECT_NE(lastErrorText().find(expected), std::string::npos) << lastErrorText();
        // A scripted status serves one library call. The write above used it up, so the read needs
        // its own.
        ASSERT_EQ(scriptValue(kCopy, "status", status), 0);
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(port, kScratch, &value, &size), code) << std::hex << status;
    }
    EXPECT_NE(log().find("Could not write data to 0x1000(4 bytes). Device status: 0x8fff"),
              std::string::npos);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(PcieRemotePort, AcquisitionStopSignalsTheStreamStopEvenWhenTheWriteFails) {
    DEV_HANDLE device = openDevice(0);
    PORT_HANDLE port = remotePort(device);
    kz::DeviceModulePCIE& pcie = pcieOf(device);
    ASSERT_EQ(scriptValue(kCopy, "status", 0x8FFF), 0);
    // Writing 0 to the command register is the stop. It fails with the scripted status, yet the
    // stop event must be set, or a waiting stream would not learn of it.
    EXPECT_EQ(write32(port, kAcquisitionCommand, 0), GC_ERR_IO);
    EXPECT_EQ(pcie.streamStopEvent().wait(0), kz::CSyncObj::waitSignalled);
    // A zero timeout only polls: the stop must not have signalled the start event as well.
    EXPECT_EQ(pcie.streamStartEvent().wait(0), kz::CSyncObj::waitTimeout);
    // The scripted failure is spent, so this start goes through without clearing anything.
    EXPECT_EQ(write32(port, kAcquisitionCommand, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(pcie.streamStartEvent().wait(0), kz::CSyncObj::waitSignalled);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(PcieRemotePort, ADeviceResetWithoutAdministratorRightsNeverReachesTheLibrary) {
    DEV_HANDLE device = openDevice(0);
    PORT_HANDLE port = remotePort(device);
    kz::setElevationOverrideForTest(kz::ElevationOverride::notElevated);
    // Counted after the open, so that writes the open itself may make do not enter the comparison.
    const size_t writesBefore = occurrences(calls(), "GenTLInterfaceWrite");
    EXPECT_EQ(write32(port, kDeviceReset, 1), GC_ERR_ACCESS_DENIED);
    EXPECT_NE(lastErrorText().find("Device status: 0x8006"), std::string::npos) << lastErrorText();
    EXPECT_EQ(occurrences(calls(), "GenTLInterfaceWrite"), writesBefore);
    // The refusal comes before any side effect: no reset request is left for a waiting thread.
    EXPECT_EQ(pcieOf(device).resetRequestEvent().wait(0), kz::CSyncObj::waitTimeout);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(PcieRemotePort, AFirmwareVersionMismatchRefusesControlButNotReadOnly) {
    // Set before the open, because the version comparison is part of a control open.
    ASSERT_EQ(scriptText(kCopy, "cameraFirmware", "2.4.0.14"), 0);
    DEV_HANDLE device = nullptr;
    const std::string id = deviceID(0);
    EXPECT_EQ(IFOpenDevice(if_, id.c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_ERROR);
    EXPECT_EQ(lastErrorText(), "Device: " + id +
                                   ": The device's firmware (version: 2.4.0.14 ) is incompatible with this "
                                   "software. Expected version "
                                   "2.5.0.14. Please update your device and then restart your system.");
    device = openDevice(0, DEVICE_ACCESS_READONLY);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(read32(remotePort(device), kPayloadSize), 640u * 480u + 4096u);
    // Read-only access gets past the version check, but register writes stay denied on that
    // handle.
    EXPECT_EQ(write32(remotePort(device), kScratch, 1), GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(PcieRemotePort, TheVersionCheckAcceptsOnlyEqualKnownVersions) {
    EXPECT_TRUE(kz::DeviceModulePCIE::IsFirmwareVersionCompatible("2.5.0.14", "2.5.0.14"));
    // A newer version is refused just like an older one; only equality counts.
    EXPECT_FALSE(kz::DeviceModulePCIE::IsFirmwareVersionCompatible("2.5.0.15", "2.5.0.14"));
    EXPECT_FALSE(kz::DeviceModulePCIE::IsFirmwareVersionCompatible("2.5.0.13", "2.5.0.14"));
    // Equal strings are not enough: two unknown versions prove nothing about each other.
    EXPECT_FALSE(kz::DeviceModulePCIE::IsFirmwareVersionCompatible("Unknown", "Unknown"));
    EXPECT_FALSE(kz::DeviceModulePCIE::IsFirmwareVersionCompatible("2.5.0.14", "UNKNOWN"));
}

TEST_F(PcieRemotePort, AFailedReInitFailsTheOpenAndLeavesTheCameraClosedAndFree) {
    ASSERT_EQ(scriptValue(kCopy, "failInit", 1), 0);
    DEV_HANDLE device = nullptr;
    // The failure hits the re-init inside the open, and the caller gets the error with no handle
    // to close.
    EXPECT_EQ(IFOpenDevice(if_, deviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &device), GC_ERR_NOT_INITIALIZED);
    EXPECT_NE(log().find("Firmware library is not loaded"), std::string::npos);  // -1002 is not stored
    // No access mutex is left: an exclusive open succeeds, binding the unloaded copy again.
    device = openDevice(0, DEVICE_ACCESS_EXCLUSIVE);
    ASSERT_NE(device, nullptr);
    // A correct register value shows that the copy is loaded and answering again, not merely that
    // a handle was returned.
    EXPECT_EQ(read32(remotePort(device), kPayloadSize), 640u * 480u + 4096u);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(PcieRemotePort, TheDescriptionURLNamesItsRegisterAddress) {
    DEV_HANDLE device = openDevice(0, DEVICE_ACCESS_READONLY);
    PORT_HANDLE port = remotePort(device);
    char url[512] = {};
    size_t size = sizeof url;
    ASSERT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS) << lastErrorText();
    const std::string text = url;
    // Searching backwards from position 0 makes this a prefix test. The URL carries the address in
    // hex without 0x, followed by the length, which is left unchecked.
    EXPECT_EQ(text.rfind("local:HOLVENT_kzOrbaQUILL_1_0_0.xml.zip;C0000000;", 0), 0u) << text;
    EXPECT_NE(text.find("?SchemaVersion=1.1.0"), std::string::npos);
    INFO_DATATYPE type = 0;
    uint64_t address = 0;
    // The variable still holds the URL's size from the call above and must now describe the 64-bit
    // address.
    size = sizeof address;
    ASSERT_EQ(GCGetPortURLInfo(port, 0, URL_INFO_FILE_REGISTER_ADDRESS, &type, &address, &size),
              GC_ERR_SUCCESS);
    EXPECT_EQ(address, 0xC0000000u);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

}  // namespace
