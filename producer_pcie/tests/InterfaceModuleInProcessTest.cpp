// The interface module over the fake interface, through the IF exports and the interface port.
#include <gtest/gtest.h>

#include <string>

#include "FakeTreeFixture.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/SystemModule.h"

namespace {

using InterfaceModuleInProcess = FakeTree;

TEST_F(InterfaceModuleInProcess, AnEmptyListHasNoDevicesAndLeavesTheSelectedRegisters) {
    open({});
    // Starts at 9 so that reading 0 afterwards proves that the call wrote the count.
    uint32_t count = 9;
    ASSERT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 0u);
    char id[128] = {};
    size_t size = sizeof id;
    // With no devices there is no highest valid index to name, so the message differs from the
    // "max.:" form that a filled list gives.
    EXPECT_EQ(IFGetDeviceID(if_, 0, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(lastErrorText(), "Invalid value for iIndex parameter(0). No devices have been detected at this interface");
    EXPECT_EQ(IFGetDeviceID(if_, 3, id, &size), GC_ERR_INVALID_INDEX);
    // Writing the selector succeeds even with nothing to select. The maximum reads 0 here, as it
    // would for exactly one device, so the device count is what tells the two apart.
    EXPECT_EQ(write(if_, fakereg::deviceSelector, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(read(if_, fakereg::deviceSelectorMax), 0u);
    EXPECT_EQ(readText(if_, fakereg::deviceID, 128), "");
    EXPECT_EQ(IFGetNumDevices(if_, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid piNumDevices parameter");
}

TEST_F(InterfaceModuleInProcess, IndexNIsRefusedWithTheMaximum) {
    open({"DevA", "DevB", "DevC"});
    bool8_t changed = 0;
    // The list grows from none to three devices, so the change flag is set. The timeout of 100
    // must reach the interface unaltered.
    ASSERT_EQ(IFUpdateDeviceList(if_, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(fake_->lastTimeout, 100u);
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 3u);
    char id[128] = {};
    size_t size = sizeof id;
    EXPECT_EQ(IFGetDeviceID(if_, 3, id, &size), GC_ERR_INVALID_INDEX);
    EXPECT_EQ(lastErrorText(), "Invalid value for iIndex parameter(3, max.: 2)");
    // The size is both input and output: it goes in as the buffer's capacity and can come back
    // changed, so it is set again before the next call.
    size = sizeof id;
    ASSERT_EQ(IFGetDeviceID(if_, 2, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "DevC");
    // Nothing was added or lost since the first update, so the flag has to go back from 1 to 0.
    ASSERT_EQ(IFUpdateDeviceList(if_, &changed, 100), GC_ERR_SUCCESS);
    EXPECT_EQ(changed, 0);
    // A lost device is neither counted nor indexed.
    fake_->fakeDevice(0)->setLost(true);
    // The lost flag is set on the device directly, so the count is refreshed by hand. Indexes then
    // close up: DevB moves from 1 to 0.
    fake_->CountAccessibleDevices();
    size = sizeof id;
    ASSERT_EQ(IFGetDeviceID(if_, 0, id, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(id, "DevB");
}

TEST_F(InterfaceModuleInProcess, OpenFindsAnIDThroughOneUpdate) {
    open({"DevA"});
    // The ID is added behind the list's back, so the open can only succeed by updating the list
    // once and looking again. That update uses a timeout of 1100.
    fake_->addDeviceID("Late");
    DEV_HANDLE device = nullptr;
    ASSERT_EQ(IFOpenDevice(if_, "Late", DEVICE_ACCESS_CONTROL, &device), GC_ERR_SUCCESS);
    EXPECT_NE(device, nullptr);
    EXPECT_EQ(fake_->updates, 1);
    EXPECT_EQ(fake_->lastTimeout, 1100u);
    // A non-null value that is no real handle shows that a failed open overwrites the output with
    // null.
    device = reinterpret_cast<DEV_HANDLE>(1);
    EXPECT_EQ(IFOpenDevice(if_, "Nowhere", DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_ID);
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(lastErrorText(), "Invalid sDeviceID parameter(Nowhere)");
    EXPECT_EQ(IFOpenDevice(if_, nullptr, DEVICE_ACCESS_CONTROL, &device), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid sDeviceID parameter(NULL)");
    EXPECT_EQ(IFOpenDevice(if_, "DevA", DEVICE_ACCESS_CONTROL, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid phDevice parameter(NULL)");
    // An access flag of 9 is refused with the same code as a null argument, but without an error
    // text.
    EXPECT_EQ(IFOpenDevice(if_, "DevA", 9, &device), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "");
}

TEST_F(InterfaceModuleInProcess, ASecondOpenGivesTheSameHandleWithInUse) {
    open({"DevA"});
    const DEV_HANDLE first = openDevice("DevA");
    // Drops what the first open logged, so that the empty log checked below speaks for the second
    // open alone.
    clearLog();
    DEV_HANDLE second = nullptr;
    EXPECT_EQ(IFOpenDevice(if_, "DevA", DEVICE_ACCESS_CONTROL, &second), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(second, first);
    // The code is kept as the last error although the call hands out a usable handle. No text and
    // no log line go with it.
    EXPECT_EQ(lastErrorCode(), GC_ERR_RESOURCE_IN_USE);
    EXPECT_EQ(lastErrorText(), "");
    EXPECT_EQ(log(), "");
    // In the set once: one close takes it out.
    ASSERT_EQ(DevClose(first), GC_ERR_SUCCESS);
    EXPECT_EQ(kz::findOpenDevice(first), nullptr);
}

TEST_F(InterfaceModuleInProcess, TwoOpensAndOneCloseKeepTheDevices) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA");
    {
        // The second open goes straight to the fake instead of through an export, so the test
        // takes the process lock itself, and only for that call.
        kz::CLockGuard<kz::CCriticalSection> lock(kz::processLock());
        fake_->Open();
    }
    // The interface has been opened twice, so this close leaves it and its device usable. The next
    // one brings the count to zero and takes the device down with the interface, after which both
    // handles are refused.
    ASSERT_EQ(IFClose(if_), GC_ERR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 1u);
    PORT_HANDLE port = nullptr;
    EXPECT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    ASSERT_EQ(IFClose(if_), GC_ERR_SUCCESS);
    EXPECT_EQ(DevGetPort(device, &port), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastErrorText(), "Invalid device handle(Operation is only permitted for an open device)");
    EXPECT_EQ(IFGetNumDevices(if_, &count), GC_ERR_INVALID_HANDLE);
}

TEST_F(InterfaceModuleInProcess, SelectorSevenWithThreeDevicesReadsBackTwo) {
    open({"DevA", "DevB", "DevC"});
    // The change flag is optional: null is accepted and the update still runs.
    ASSERT_EQ(IFUpdateDeviceList(if_, nullptr, 0), GC_ERR_SUCCESS);
    EXPECT_EQ(read(if_, fakereg::deviceSelectorMax), 2u);
    // An index past the end is not refused but clamped to the highest one: with three devices 7
    // becomes 2, and the selected registers then show DevC.
    ASSERT_EQ(write(if_, fakereg::deviceSelector, 7), GC_ERR_SUCCESS);
    EXPECT_EQ(read(if_, fakereg::deviceSelector), 2u);
    EXPECT_EQ(readText(if_, fakereg::deviceID, 128), "DevC");
    EXPECT_EQ(readText(if_, fakereg::deviceSerialNumber, 64), "SN-DevC");
    EXPECT_EQ(read(if_, fakereg::deviceAccessStatus), static_cast<uint32_t>(DEVICE_ACCESS_STATUS_READWRITE));
}

TEST_F(InterfaceModuleInProcess, DeviceUpdateListRunsForOneAndOnlyRefreshesForIdle) {
    open({"DevA"});
    ASSERT_EQ(write(if_, fakereg::deviceUpdateTimeout, 250), GC_ERR_SUCCESS);
    ASSERT_EQ(write(if_, fakereg::deviceUpdateList, 1), GC_ERR_SUCCESS);
    EXPECT_EQ(fake_->updates, 1);
    EXPECT_EQ(fake_->lastTimeout, 250u);
    // After a run the register reads back as all ones and not as the 1 that was written.
    EXPECT_EQ(read(if_, fakereg::deviceUpdateList), 0xFFFFFFFFu);
    EXPECT_EQ(readText(if_, fakereg::deviceID, 128), "DevA");
    // Writing the idle value back must not start another search, so the update counter stays at 1.
    ASSERT_EQ(write(if_, fakereg::deviceUpdateList, 0xFFFFFFFF), GC_ERR_SUCCESS);
    EXPECT_EQ(fake_->updates, 1);
}

// Interface ID entry first, then the type: U beats an ignored type, I on the ID always wins.
TEST_F(InterfaceModuleInProcess, TheIgnoreTable) {
    struct Case {
        const char* idFlag;
        bool typeIgnored;
        bool ignored;
    };
    // Each row gives the flag on the interface ID, whether the type PCI is ignored, and the
    // expected result. In {"U", true, false} the U on the ID wins over the ignored type.
    const Case cases[] = {
        {"", false, false}, {"", true, true}, {"U", true, false}, {"U", false, false},
        {"I", false, true}, {"I", true, true},
    };
    open({"DevA"});
    kz::SystemModule* system = kz::currentSystemModule();
    ASSERT_NE(system, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.idFlag) + (c.typeIgnored ? " type I" : ""));
        // The map and the fake are changed directly rather than through exports, so each row holds
        // the process lock until its checks are done.
        kz::CLockGuard<kz::CCriticalSection> lock(kz::processLock());
        kz::IgnoreMap& data = const_cast<kz::IgnoreMap&>(system->ignoredInterfacesData());
        data.clear();
        if (c.typeIgnored) {
            data["PCI"] = "I";
        }
        // The flag is handed over as a number: 1 for I, 2 for U and 0 for no entry on the
        // interface ID.
        fake_->setIgnoreState(std::string(c.idFlag) == "I" ? 1 : std::string(c.idFlag) == "U" ? 2 : 0);
        EXPECT_EQ(fake_->IsIgnored(), c.ignored);
        // An ignored interface skips the search and keeps its count, so the comparison is with the
        // count before the update and not with 0. The rows share one interface, and the first row
        // already brings that count to 1.
        const uint32_t before = fake_->accessibleDeviceCount();
        fake_->UpdateDeviceList(0);
        EXPECT_EQ(fake_->accessibleDeviceCount(), c.ignored ? before : 1u);
    }
}

TEST_F(InterfaceModuleInProcess, InfoAndParent) {
    open({"DevA"});
    INFO_DATATYPE type = 0;
    char text[256] = {};
    size_t size = sizeof text;
    ASSERT_EQ(IFGetInfo(if_, INTERFACE_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "FakeIF0");
    size = sizeof text;
    EXPECT_EQ(IFGetInfo(if_, 77, &type, text, &size), GC_ERR_INVALID_PARAMETER);
    TL_HANDLE parent = nullptr;
    ASSERT_EQ(IFGetParentTL(if_, &parent), GC_ERR_SUCCESS);
    EXPECT_EQ(parent, tl_);
    EXPECT_EQ(IFGetParentTL(if_, nullptr), GC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(lastErrorText(), "Invalid phSystem parameter");
    // Opening the interface runs no update by itself, so the list is filled here before DevA is
    // asked for by its ID.
    ASSERT_EQ(IFUpdateDeviceList(if_, nullptr, 0), GC_ERR_SUCCESS);
    size = sizeof text;
    ASSERT_EQ(IFGetDeviceInfo(if_, "DevA", DEVICE_INFO_DISPLAYNAME, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "HOLVENT DevA");
    EXPECT_EQ(IFGetDeviceInfo(if_, "DevX", DEVICE_INFO_ID, &type, text, &size), GC_ERR_INVALID_ID);
    EXPECT_EQ(lastErrorText(), "Invalid sDeviceID parameter(DevX)");
    size = sizeof text;
    // The interface handle also serves as a port handle. The port's ID wraps the interface ID
    // FakeIF0 in a fixed prefix and the ending "_Port".
    PORT_INFO_CMD cmd = PORT_INFO_ID;
    ASSERT_EQ(GCGetPortInfo(if_, cmd, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "HOLVENT_TLInterface_FakeIF0_Port");
}

}  // namespace
