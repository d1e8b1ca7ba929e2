/*
 * Builds the simulated surroundings of a PCIe producer test and takes them down again. Control
 * runs from environment variables and folders, through cameras on the bus and their driver, to the
 * GenTL handles and port helpers. A test calls plug() before openInterface(), because the device
 * list is filled by the update in there, and openDevice() then relies on the handle left in if_.
 * The index into cameras_ is the plug order and links a test's camera to the kernel's device node.
 * Bus, kernel and environment belong to the whole process, so TearDown() has to hand them back.
 */
#pragma once

// Simulated PCIe cameras on the bus with their kernel driver, the firmware double in the GenTL path, and
// the producer's exports compiled into the test. Each test gets its own simulation root and data folder.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "GenTLFixture.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/gentl/GenTLApi.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/hardware/SimulationRoot.h"
#include "platform/kernel/Kernel.h"
#include "platform/pcibus/PciDevices.h"
#include "platform/win32/Clock.h"
#include "producer_pcie/DeviceModulePCIE.h"
#include "producer_pcie/ErrorHandler.h"
#include "producer_pcie/TransportLayerPort.h"
#include "tests/support/Eventually.h"

struct RigCamera {
    kz::sim::QuillCameraConfig config;
    // False makes plug() disable the device node after the driver is installed, so the camera
    // stays on the bus without a running driver.
    bool driverRuns = true;
};

// The default IDs suit the driver that plug() installs. A test that passes another vendor or
// device ID gets a camera which the scan test expects to be missing from the list.
inline RigCamera rigCamera(uint8_t family, uint64_t serial, bool driverRuns = true, uint16_t vendor = 0x4B5A,
                           uint16_t device = 0x7014) {
    RigCamera camera;
    camera.config.boardFamily = family;
    camera.config.serialNumber = serial;
    camera.config.vendorId = vendor;
    camera.config.deviceId = device;
    camera.driverRuns = driverRuns;
    return camera;
}

// Sleeps of this process that pass at once: each moves the clock on to its deadline, which otherwise runs
// as the system's. A PCI device restart's seconds of waiting pass so; event waits and the simulated
// machine's own time stay real.
class ManualSleeps {
public:
    // setClockSource() hands back the source it replaces, and the destructor puts that one back.
    // Objects in nested scopes therefore unwind in the right order.
    ManualSleeps() : previous_(win32::setClockSource({&nowNs, &sleepUntilNs})) {}
    ~ManualSleeps() { win32::setClockSource(previous_); }
    // A copy would restore the old clock source a second time when it is destroyed, possibly while
    // the first object is still in use.
    ManualSleeps(const ManualSleeps&) = delete;
    ManualSleeps& operator=(const ManualSleeps&) = delete;

private:
    // The offset is one value for the whole process and is not reset between objects, so a second
    // ManualSleeps starts with the time that earlier ones skipped.
    static std::atomic<int64_t>& skipped() {
        static std::atomic<int64_t> ns{0};
        return ns;
    }
    static int64_t nowNs() { return win32::systemClockSource().nowNs() + skipped().load(); }
    // With the clock at 1000 and a deadline of 5000 this adds 4000, so the next reading is at
    // least 5000 and the sleeper goes on without waiting. A deadline that has already passed adds
    // nothing.
    static void sleepUntilNs(int64_t deadline) {
        const int64_t now = nowNs();
        if (deadline > now)
            skipped().fetch_add(deadline - now);
    }

    win32::ClockSource previous_;
};

class PcieRig : public GenTLFixture {
protected:
    // The double's folder (a variant's sub-folder, or "" for the plain one).
    void SetUp() override { setUpWith("scripting"); }

    void setUpWith(const std::string& variant) {
        setUpIn(variant.empty() ? std::string(KZ_FWDOUBLE_DIR)
                                : std::string(KZ_FWDOUBLE_DIR) + "/" + variant);
    }

    // The firmware library (or the double) the producer finds in `firmwareDir`.
    void setUpIn(const std::string& firmwareDir) {
        // The base set-up comes first because the simulation root and the call log are placed
        // below dataDir_, which belongs to the base class.
        GenTLFixture::SetUp();
        writeFlags(R"(<DebugWriter name="streamgate.PCIe" flags="111110" outputmask="010" />
<DebugWriter name="kzOrbaQUILL0" flags="111110" outputmask="010" />
<DebugWriter name="kzOrbaQUILL1" flags="111110" outputmask="010" />
<DebugWriter name="kzOrbaQUILL2" flags="111110" outputmask="010" />)");
        simRoot_ = dataDir_ + "/sim";
        std::filesystem::create_directories(simRoot_);
        // The last argument makes setenv() overwrite, here and below, so a value from the shell or
        // from the previous test does not survive.
        setenv(kz::sim::kSimulationRootVariable, simRoot_.c_str(), 1);
        doubleDir_ = firmwareDir;
        // The list is separated by colons and has the firmware folder in front: "/fw" gives "/fw:"
        // followed by KZ_GENTL_DIR.
        setenv("GENICAM_GENTL64_PATH", (doubleDir_ + ":" + KZ_GENTL_DIR).c_str(), 1);
        setenv("KZ_FWDOUBLE_FETCH_WAIT_MS", "20", 1);
        callLog_ = dataDir_ + "/calls.log";
        setenv("KZ_FWDOUBLE_CALL_LOG", callLog_.c_str(), 1);
    }

    void TearDown() override {
        // tl_ is just the sign that the library was opened; it is not passed on, so a test may
        // have closed the system with TLClose() already. Device, interface and stream handles may
        // still be open here. The library closes before the cameras go, so that it does not see
        // them vanish.
        if (tl_ != nullptr) {
            GCCloseLib();
            tl_ = nullptr;
        }
        for (const auto& camera : cameras_) {
            kz::sim::PciBus::instance().pullOut(camera);
        }
        cameras_.clear();
        // The rescan follows the removal so that the kernel notices the empty bus before it shuts
        // down.
        kernel().rescan();
        kernel().shutdown();
        unsetenv("KZ_FWDOUBLE_CALL_LOG");
        unsetenv("KZ_FWDOUBLE_FETCH_WAIT_MS");
        GenTLFixture::TearDown();
    }

    static kz::kernel::Kernel& kernel() { return kz::kernel::Kernel::instance(); }
    template <class Done>
    static bool eventually(Done done) {
        return kztest::eventually(done);
    }

    // Plugs the cameras in, in bus order, and starts their driver (disabled again where it does not run).
    void plug(const std::vector<RigCamera>& cameras) {
        // All cameras are on the bus before the driver is installed, so one rescan covers them
        // together.
        for (const RigCamera& entry : cameras) {
            auto camera = std::make_shared<kz::sim::QuillCamera>(entry.config);
            kz::sim::PciBus::instance().plugIn(camera);
            cameras_.push_back(camera);
        }
        kernel().installDriver(
            {quill::kServiceName, KZ_QUILL_DRIVER_PATH, {quill::kHardwareIds[0], quill::kHardwareIds[1]}});
        kernel().rescan();
        // Here i indexes the argument and, through instanceIdOf(), also cameras_. The two agree
        // only if cameras_ was empty before, so a test plugs its cameras in with a single call.
        // The rescan has to come first, since the instance ID is looked up among the kernel's
        // nodes.
        for (size_t i = 0; i < cameras.size(); ++i) {
            if (!cameras[i].driverRuns) {
                kernel().disableDevice(instanceIdOf(i));
            }
        }
    }

    // Cameras of one type share their hardware ID, so the bus position has to match as well. Nodes
    // marked as removed are skipped, because they may describe a device that once sat in the same
    // place. Without a match the result is empty; an index beyond cameras_ throws.
    std::string instanceIdOf(size_t index) const {
        for (const auto& node : kernel().deviceNodes()) {
            if (!node.removed && node.hardwareIds.front() == cameras_.at(index)->hardwareIds().front() &&
                node.instanceId.find(busSuffix(index)) != std::string::npos) {
                return node.instanceId;
            }
        }
        return {};
    }

    std::string busSuffix(size_t index) const {
        char text[16];
        // Two upper-case hexadecimal digits for each number: bus 10, device 1, function 0 gives
        // "0A0100".
        std::snprintf(text, sizeof text, "%02X%02X%02X", cameras_.at(index)->busNumber(),
                      cameras_.at(index)->deviceNumber(), cameras_.at(index)->functionNumber());
        return text;
    }

    // The library, system and PCIe interface opened and the device list updated.
    void openInterface() {
        // The order is fixed: the interface list must be updated before an interface can be opened
        // from it. A failed ASSERT leaves just this function, and the calling test goes on with
        // if_ still null.
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpen(&tl_), GC_ERR_SUCCESS);
        ASSERT_EQ(TLUpdateInterfaceList(tl_, nullptr, 0), GC_ERR_SUCCESS);
        ASSERT_EQ(TLOpenInterface(tl_, "kzPCIe_Interface", &if_), GC_ERR_SUCCESS) << lastErrorText();
        bool8_t changed = 0;
        ASSERT_EQ(IFUpdateDeviceList(if_, &changed, 1000), GC_ERR_SUCCESS) << lastErrorText();
    }

    std::string deviceID(uint32_t index) {
        char id[256] = {};
        size_t size = sizeof id;
        EXPECT_EQ(IFGetDeviceID(if_, index, id, &size), GC_ERR_SUCCESS) << lastErrorText();
        return id;
    }

    // The index refers to the device list as it was last updated. A failure is recorded but does
    // not end the test, and the null handle comes back, so callers that need the device check for
    // it.
    DEV_HANDLE openDevice(uint32_t index, DEVICE_ACCESS_FLAGS flags = DEVICE_ACCESS_CONTROL) {
        DEV_HANDLE device = nullptr;
        EXPECT_EQ(IFOpenDevice(if_, deviceID(index).c_str(), flags, &device), GC_ERR_SUCCESS)
            << lastErrorText();
        return device;
    }

    static kz::DeviceModulePCIE& pcieOf(DEV_HANDLE device) {
        // The handle is a void pointer to the base port, so it has to become that type first; a
        // direct cast to the derived class could yield a wrong address. Nothing is checked at run
        // time, so pass a device handle only.
        return static_cast<kz::DeviceModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(device));
    }

    PORT_HANDLE remotePort(DEV_HANDLE device) {
        PORT_HANDLE port = nullptr;
        EXPECT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS) << lastErrorText();
        return port;
    }

    // One 4-byte register of a port.
    GC_ERROR write32(PORT_HANDLE port, uint64_t address, uint32_t value) {
        // The code is returned unchecked so that tests can also expect a refusal, whereas read32()
        // records a failure itself.
        size_t size = sizeof value;
        return GCWritePort(port, address, &value, &size);
    }
    uint32_t read32(PORT_HANDLE port, uint64_t address) {
        uint32_t value = 0;
        size_t size = sizeof value;
        EXPECT_EQ(GCReadPort(port, address, &value, &size), GC_ERR_SUCCESS) << lastErrorText();
        return value;
    }

    std::string lastErrorText() {
        GC_ERROR code = 0;
        char text[1024] = {};
        size_t size = sizeof text;
        GCGetLastError(&code, text, &size);
        return text;
    }

    // A buffer's or a stream's information of type T, the call expected to answer `expected`.
    template <class T>
    T bufferInfoOf(DS_HANDLE stream, BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd,
                   GC_ERROR expected = GC_ERR_SUCCESS) {
        // Zeroed first, so a query that is expected to fail gives 0 if the call leaves the value
        // alone. T must have the size of the answer, as that size is what the call is told.
        T value{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetBufferInfo(stream, buffer, cmd, &type, &value, &size), expected)
            << cmd << ": " << lastErrorText();
        return value;
    }
    template <class T>
    T streamInfoOf(DS_HANDLE stream, STREAM_INFO_CMD cmd) {
        T value{};
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(DSGetInfo(stream, cmd, &type, &value, &size), GC_ERR_SUCCESS)
            << cmd << ": " << lastErrorText();
        return value;
    }

    std::string copyPath(const std::string& copyName) const {
        // "kzOrbaQUILL.T0" becomes kzOrbaQUILLData/kzOrbaQUILL.T0.so in the data folder. The
        // device ID writes the same name with one more dot, as "kzOrbaQUILL.T.0".
        return dataDir_ + "/kzOrbaQUILLData/" + copyName + ".so";
    }

    // The loaded copy itself (null when it is not loaded), for its globals and its scripting export.
    static void* loadedCopy(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD); }

    int script(const std::string& copyName, const char* command, const void* data, uint32_t size) {
        // RTLD_NOLOAD does not load anything, but it does add a reference to a loaded library,
        // hence the dlclose() after the call. The result is -100 when the copy is not loaded, -101
        // when it lacks the export, and otherwise the answer of the export.
        void* copy = loadedCopy(copyPath(copyName));
        if (copy == nullptr)
            return -100;
        auto function =
            reinterpret_cast<int32_t (*)(const char*, const void*, uint32_t)>(dlsym(copy, "FwDoubleScript"));
        const int result = function != nullptr ? function(command, data, size) : -101;
        dlclose(copy);
        return result;
    }
    int scriptValue(const std::string& copyName, const char* command, uint32_t value) {
        return script(copyName, command, &value, sizeof value);
    }
    int scriptText(const std::string& copyName, const char* command, const std::string& text) {
        return script(copyName, command, text.data(), static_cast<uint32_t>(text.size()));
    }

    std::string calls() const { return readFile(callLog_); }

    // The one error record a camera's reset or update posts to its registered error event.
    void expectUnpluggedRecord(EVENT_HANDLE errors, const std::string& id) {
        kz::ErrorRecord record;
        size_t size = sizeof record;
        ASSERT_EQ(EventGetData(errors, &record, &size, 0), GC_ERR_SUCCESS) << lastErrorText();
        EXPECT_EQ(record.code, GC_ERR_ACCESS_DENIED);
        EXPECT_EQ(std::string(record.text), "Device " + id + " has been unplugged.");
        // EventGetData() writes the size it used, so it is set again. The second read with no wait
        // must time out, which proves that there was one record and no more.
        size = sizeof record;
        EXPECT_EQ(EventGetData(errors, &record, &size, 0), GC_ERR_TIMEOUT);
    }

    // The restart of the PCI device: disabled, enabled in both scopes, the bus re-enumerated.
    void expectDeviceRestart(size_t index) {
        // The log must hold exactly these four calls, so a test that causes others beforehand has
        // to clear it.
        const auto log = kz::pcibus::callLog();
        ASSERT_EQ(log.size(), 4u) << kz::pcibus::stateDump();
        EXPECT_EQ(log[0].call, kz::pcibus::Call::disable);
        EXPECT_EQ(log[0].scope, kz::pcibus::Scope::configSpecific);
        // The ID is looked up now, after the restart, so the camera's node must be present again.
        EXPECT_EQ(log[0].instanceId, instanceIdOf(index));
        EXPECT_EQ(log[1].call, kz::pcibus::Call::enable);
        EXPECT_EQ(log[1].scope, kz::pcibus::Scope::global);
        EXPECT_EQ(log[2].call, kz::pcibus::Call::enable);
        EXPECT_EQ(log[2].scope, kz::pcibus::Scope::configSpecific);
        EXPECT_EQ(log[2].result, kz::pcibus::ConfigResult::Success);
        EXPECT_EQ(log[3].call, kz::pcibus::Call::rescan);
        EXPECT_EQ(log[3].result, kz::pcibus::ConfigResult::Success);
    }

    std::string simRoot_;
    std::string doubleDir_;
    std::string callLog_;
    // Owned together with the bus, which lets a test reach into a camera while the producer uses
    // it. TearDown() pulls the cameras out before it drops these references.
    std::vector<std::shared_ptr<kz::sim::QuillCamera>> cameras_;
    TL_HANDLE tl_ = nullptr;
    IF_HANDLE if_ = nullptr;
};
