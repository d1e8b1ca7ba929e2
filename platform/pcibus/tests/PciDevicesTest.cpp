/*
 * Drives the PCI device functions against a simulated camera that a QuillRig puts in place, and
 * checks the results, the call log and the visible device state. The log, planned failures and
 * scope holds live for the whole process, not per rig. Tests that compare the log or the dump
 * therefore call resetSeam after building the rig and before their first call.
 */
#include <gtest/gtest.h>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/pcibus/PciDevices.h"

namespace {

using namespace quilltest;
namespace pcibus = kz::pcibus;

TEST(PciDevices, ListsTheCameraWithItsIdsAndInterface) {
    sim::QuillCameraConfig config;
    config.boardFamily = 1;
    config.fpgaVersion = 0x0207;
    QuillRig rig(config);
    const auto devices = pcibus::listPciDevices();
    ASSERT_EQ(1u, devices.size());
    // The subsystem part begins with 0207, the same digits as the fpgaVersion configured above.
    EXPECT_EQ("PCI\\VEN_4B5A&DEV_7014&SUBSYS_02074B5A&REV_01", devices[0].hardwareIds.front());
    EXPECT_EQ(rig.instanceId, devices[0].instanceId);
    EXPECT_TRUE(devices[0].started);
    EXPECT_TRUE(pcibus::hasDeviceInterface(rig.instanceId, quill::kDeviceInterfaceGuid));
    EXPECT_FALSE(pcibus::hasDeviceInterface("PCI\\VEN_0000&DEV_0000\\0", quill::kDeviceInterfaceGuid));
    // With an empty instance id the search covers any device, so the single path also shows that
    // nothing else offers this interface.
    const auto paths = pcibus::deviceInterfacePaths(quill::kDeviceInterfaceGuid, "");
    ASSERT_EQ(1u, paths.size());
    EXPECT_NE(std::string::npos, paths[0].find("{9c074898-878a-4568-ad6f-7c8a1bcd002a}"));
}

TEST(PciDevices, DisableEnableRestartsTheDriverAndKeepsTheOwnerRecord) {
    QuillRig rig;
    {
        // The inner block limits the life of the open file: the disable inside it must be vetoed,
        // while the one after the block must succeed.
        auto file = rig.open();
        EXPECT_EQ(pcibus::ConfigResult::RemoveVetoed, pcibus::disableDevice(rig.instanceId));
        // The owner id 777 is written before the driver is stopped and read back after its
        // restart, which shows that the record outlives the driver instance.
        quill::DriverUserInfo info{777, 0};
        std::uint32_t returned = 0;
        ASSERT_EQ(0u, file.control(quill::IOCTL_FPGAUIO_WRITE_USER_INFO, nullptr, 0, &info, sizeof info,
                                   &returned));
    }
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::disableDevice(rig.instanceId));
    EXPECT_FALSE(pcibus::hasDeviceInterface(rig.instanceId, quill::kDeviceInterfaceGuid));
    // With presentOnly false the path of the disabled device is still listed, whereas
    // hasDeviceInterface asks for present ones and finds none.
    EXPECT_EQ(1u, pcibus::deviceInterfacePaths(quill::kDeviceInterfaceGuid, rig.instanceId, false).size());
    EXPECT_TRUE(pcibus::listPciDevices().front().disabled);
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::enableDevice(rig.instanceId));
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::rescanBus());
    auto file = rig.open();
    quill::DriverUserInfo info{};
    std::uint32_t returned = 0;
    ASSERT_EQ(0u,
              file.control(quill::IOCTL_FPGAUIO_READ_USER_INFO, nullptr, 0, &info, sizeof info, &returned));
    EXPECT_EQ(777u, info.ownerProcessId);
    EXPECT_EQ(pcibus::ConfigResult::NoSuchDevnode, pcibus::disableDevice("PCI\\VEN_0000&DEV_0000\\0"));
}

TEST(PciDevices, RunsWhileNoScopeHoldsItDisabled) {
    QuillRig rig;
    // Clears calls logged by earlier tests in the process; the exact comparison of the dump at the
    // end depends on it.
    pcibus::resetSeam();
    EXPECT_EQ(pcibus::ConfigResult::Success,
              pcibus::disableDevice(rig.instanceId, pcibus::Scope::configSpecific));
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::disableDevice(rig.instanceId, pcibus::Scope::global));
    // Releases one of two holds. The answer is Success although the device stays disabled, because
    // the config-specific hold remains.
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::enableDevice(rig.instanceId, pcibus::Scope::global));
    EXPECT_FALSE(pcibus::hasDeviceInterface(rig.instanceId, quill::kDeviceInterfaceGuid));
    EXPECT_NE(std::string::npos, pcibus::stateDump().find("held disabled config-specific " + rig.instanceId));
    EXPECT_EQ(pcibus::ConfigResult::Success,
              pcibus::enableDevice(rig.instanceId, pcibus::Scope::configSpecific));
    EXPECT_TRUE(pcibus::hasDeviceInterface(rig.instanceId, quill::kDeviceInterfaceGuid));
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::rescanBus());
    // Exact equality also proves that no "held disabled" line is left after both enables. The
    // rescan line carries neither scope nor id.
    EXPECT_EQ("disable config-specific " + rig.instanceId + " 0x00\n" + "disable global " + rig.instanceId +
                  " 0x00\n" + "enable global " + rig.instanceId + " 0x00\n" + "enable config-specific " +
                  rig.instanceId + " 0x00\n" + "rescan 0x00\n",
              pcibus::stateDump());
}

TEST(PciDevices, TheKthCallOfAKindFailsOnceWithItsCode) {
    QuillRig rig;
    pcibus::resetSeam();
    // The two countdowns are independent: the disable plan passes one disable and fails the
    // second, and the enable in between does not count towards it.
    pcibus::failCallOnce(pcibus::Call::disable, 2, pcibus::ConfigResult::Failure);
    pcibus::failCallOnce(pcibus::Call::rescan, 1, pcibus::ConfigResult::NoSuchDevnode);
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::disableDevice(rig.instanceId));
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::enableDevice(rig.instanceId));
    EXPECT_EQ(pcibus::ConfigResult::Failure, pcibus::disableDevice(rig.instanceId));
    EXPECT_TRUE(
        pcibus::hasDeviceInterface(rig.instanceId, quill::kDeviceInterfaceGuid));  // never reached the bus
    // The plan was used up by the failure before, so the third disable goes through to the bus.
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::disableDevice(rig.instanceId));
    EXPECT_EQ(pcibus::ConfigResult::NoSuchDevnode, pcibus::rescanBus());
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::rescanBus());
    const auto log = pcibus::callLog();
    // Six entries: disable, enable, failed disable, disable, failed rescan, rescan. Injected
    // failures are logged too, which puts them at positions 2 and 4.
    ASSERT_EQ(6u, log.size());
    EXPECT_EQ(pcibus::Call::disable, log[2].call);
    EXPECT_EQ(pcibus::ConfigResult::Failure, log[2].result);
    EXPECT_EQ(pcibus::ConfigResult::NoSuchDevnode, log[4].result);
    // Releases the hold left by the last disable, so the device is running again before the seam
    // is cleared.
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::enableDevice(rig.instanceId));
    pcibus::resetSeam();
}

TEST(PciDevices, CameraPulledOutIsGoneAfterARescan) {
    QuillRig rig;
    // The camera leaves the simulated bus first; the list is checked after a rescan, the step that
    // removes devices no longer there.
    sim::PciBus::instance().pullOut(rig.camera);
    EXPECT_EQ(pcibus::ConfigResult::Success, pcibus::rescanBus());
    EXPECT_TRUE(pcibus::listPciDevices().empty());
}

}  // namespace
