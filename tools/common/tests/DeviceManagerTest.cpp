/*
 * Tests the device manager and its device objects against a scripted set of simulated devices: how
 * the device list is read and grows, searching, reading and writing entry properties, opening and
 * closing, and hardware updates. A test usually makes its own manager, looks a device up by serial
 * and works through the returned pointer. Updating the list moves the scenario one step on, so the
 * number of updateDeviceList() calls decides which devices are present. Several checks compare
 * call counters or the state dump, to prove what the wrappers asked of the driver and not only
 * what they returned.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/DeviceManager.h"
#include "tools/common/tests/TestSession.h"

using namespace kzKESTO::acquire;
using toolscommon_test::callCount;
using toolscommon_test::dumpState;
using toolscommon_test::originIs;

namespace {

// The scenario's devices present at the init and the virtual cameras, in the plug-ins' file order.
const std::vector<std::string> kFirstSerials = {"TARN0001", "GEV00001", "BASALT01", "TARN0002",
                                                "BACK0001", "VD000001", "VD000002"};

// Keeps no manager of its own, because some tests need to watch the construction, make it fail or
// run two managers at once.
class DeviceManagerTest : public ::testing::Test {
protected:
    void SetUp() override { toolscommon_test::useTestEnvironment(); }
    // Drops an armed failure that a test did not use up, so that it cannot hit a call of the next
    // test.
    void TearDown() override { devhubTestFailCall(nullptr, 0, 0, nullptr); }

    static std::vector<std::string> serials(DeviceManager& manager) {
        std::vector<std::string> result;
        // The count is asked on each pass, before the index is used, and asking it is what makes
        // the manager take in a changed list.
        for (unsigned int i = 0; i < manager.deviceCount(); ++i)
            result.push_back(manager.getDevice(i)->serial.readS());
        return result;
    }
};

// Covers the promise callers rely on when they keep a Device pointer: objects are added at the
// end, and neither moved nor removed when a device disappears. Three updates take the scenario
// through unplugging, replugging and a late arrival.
TEST_F(DeviceManagerTest, TheVectorGrowsOnlyWhenTheListChangesAndKeepsItsObjects) {
    // The counter may already hold calls of earlier tests, so only differences from this value
    // mean anything.
    const unsigned long before = callCount(dumpState(), "devhubFindDevice");
    DeviceManager manager;
    EXPECT_EQ(callCount(dumpState(), "devhubFindDevice"), before) << "no device read at construction";

    EXPECT_EQ(serials(manager), kFirstSerials);
    const unsigned long finds = callCount(dumpState(), "devhubFindDevice");
    // One lookup for each of the seven devices; the count asked next must add none.
    EXPECT_EQ(finds - before, kFirstSerials.size());
    EXPECT_EQ(manager.deviceCount(), kFirstSerials.size());
    EXPECT_EQ(callCount(dumpState(), "devhubFindDevice"), finds) << "an unchanged list is not read again";

    std::vector<Device*> held;
    for (unsigned int i = 0; i < manager.deviceCount(); ++i)
        held.push_back(manager.getDevice(i));
    // Indices end at count - 1, so the count itself is already out of range.
    EXPECT_THROW(manager.getDevice(manager.deviceCount()), std::out_of_range);

    Device* back = manager.findDevice(dmdsmSerial, "BACK0001");
    ASSERT_NE(back, nullptr);
    // Kept to show after the replugging that the device returns to its old entry and does not get
    // a new one.
    const HOBJ backEntry = back->hDev();
    manager.updateDeviceList();  // the first update: BACK0001 is pulled out
    EXPECT_EQ(manager.deviceCount(), kFirstSerials.size());
    EXPECT_EQ(back->state.read(), dsAbsent);
    manager.updateDeviceList();  // the second: LATE0001 is plugged in, BACK0001 again
    ASSERT_EQ(manager.deviceCount(), kFirstSerials.size() + 1);
    // The newcomer takes index 7, behind the seven first devices, so existing indices keep their
    // meaning.
    Device* late = manager.getDevice(static_cast<unsigned int>(kFirstSerials.size()));
    EXPECT_EQ(late->serial.readS(), "LATE0001");
    EXPECT_EQ(late->state.read(), dsPresent);
    // The growth must leave the earlier pointers as they were; code that stored one goes on using
    // the same object.
    for (unsigned int i = 0; i < held.size(); ++i)
        EXPECT_EQ(manager.getDevice(i), held[i]);
    EXPECT_EQ(back->state.read(), dsPresent);
    EXPECT_EQ(back->hDev(), backEntry) << "the same entry";
    EXPECT_EQ(manager.findDevice(dmdsmSerial, "BACK0001"), back);

    manager.updateDeviceList();  // the third: LATE0001 is gone, its object stays
    EXPECT_EQ(manager.deviceCount(), kFirstSerials.size() + 1);
    EXPECT_EQ(manager.getDevice(static_cast<unsigned int>(kFirstSerials.size())), late);
    EXPECT_EQ(late->state.read(), dsAbsent);
    EXPECT_EQ(late->state.readS(), "Absent");
}

// The manager notes that the list has changed before it asks for the count. When that request
// fails, the change is used up, so the second call returns 0 without trying again, and only a new
// change brings the devices in.
TEST_F(DeviceManagerTest, AFailedDeviceCountAddsNoDeviceUntilTheListChanges) {
    DeviceManager manager;
    devhubTestFailCall("devhubDeviceCount", 1, -2124, "Simulated failure");
    EXPECT_EQ(manager.deviceCount(), 0u);
    EXPECT_EQ(manager.deviceCount(), 0u) << "the changed counter was taken already";
    manager.updateDeviceList();
    manager.updateDeviceList();  // LATE0001 changes the list
    // All eight devices appear, not just the new one: the manager catches up on those it missed
    // after the failure.
    EXPECT_EQ(manager.deviceCount(), kFirstSerials.size() + 1);
}

TEST_F(DeviceManagerTest, FindsTheHeldObjectsAndAnswersNoneForUnknownDevices) {
    DeviceManager manager;
    struct Case {
        TDeviceSearchMode mode;
        const char* text;
        unsigned int index;
        const char* serial;  // null: none
    };
    // A star matches any run of characters, and the index picks among the matches from 0: TARN*
    // with index 1 skips TARN0001 and gives TARN0002. An index past the last match gives null, as
    // with the second kzBASALT.
    const Case cases[] = {
        {dmdsmSerial, "TARN0001", 0, "TARN0001"},       {dmdsmSerial, "TARN*", 1, "TARN0002"},
        {dmdsmFamily, "kzBASALT", 0, "BASALT01"},       {dmdsmFamily, "phantomcam", 0, "VD000001"},
        {dmdsmProduct, "kzOrbaTARN3-*", 1, "TARN0002"}, {dmdsmProduct, "*GV*", 0, "GEV00001"},
        {dmdsmSerial, "NOSUCH01", 0, nullptr},          {dmdsmFamily, "kzBASALT", 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.index));
        Device* found = manager.findDevice(c.mode, c.text, c.index);
        if (!c.serial) {
            EXPECT_EQ(found, nullptr);
            continue;
        }
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->serial.readS(), c.serial);
        EXPECT_EQ(manager.findDevice(c.mode, c.text, c.index), found) << "the same object twice";
    }
}

// The value text of a bound member; "unbound" when the entry lacks it.
template <typename Member>
std::string textOf(const Device& device, Member member) {
    // The member pointer lets one function serve properties of different types. Validity is
    // checked first because readS() on an unbound property throws.
    const auto& property = device.*member;
    return property.isValid() ? property.readS() : "unbound";
}

// Compares a virtual camera with a scenario camera row by row, since their entries do not hold the
// same members. A member the entry lacks stays unbound and raises an invalid-component error when
// read, which is different from an existing property with an empty text.
TEST_F(DeviceManagerTest, ReadsTheEntryThroughTheWrappers) {
    DeviceManager manager;
    Device* vd = manager.findDevice(dmdsmSerial, "VD000001");
    Device* tarn = manager.findDevice(dmdsmSerial, "TARN0001");
    ASSERT_TRUE(vd && tarn);
    using Text = std::string (*)(const Device&);
    struct Row {
        const char* name;
        Text text;
        const char* virtualCamera;
        const char* scenarioCamera;
    };
// Gives two initialisers, the member's name as text and a lambda reading it. The members have
// different types, so their pointers could not share a column; a lambda without captures converts
// to the plain function pointer of the row.
#define KZ_ROW(member) #member, [](const Device& d) { return textOf(d, &Device::member); }
    const Row rows[] = {
        {KZ_ROW(deviceClass), "Generic", "Camera"},
        {KZ_ROW(family), "phantomcam", "kzOrbaTARN3"},
        {KZ_ROW(product), "VirtualDevice", "kzOrbaTARN3-1300C"},
        {KZ_ROW(capabilities), "None", "None"},
        {KZ_ROW(serial), "VD000001", "TARN0001"},
        {KZ_ROW(state), "Present", "Present"},
        {KZ_ROW(deviceID), "0", "0"},
        {KZ_ROW(deviceVersion), "1982", "1.2"},
        {KZ_ROW(firmwareVersion), "666", "2.1.0.300"},
        {KZ_ROW(loadSettings), "Auto", "Auto"},
        {KZ_ROW(autoLoadSettingOrder), "VD000001", "Default"},
        {KZ_ROW(interfaceLayout), "DeviceSpecific", "GenICam"},
        {KZ_ROW(customDataDirectory), "", ""},
        {KZ_ROW(defaultRequestCount), "4", "4"},
        {KZ_ROW(resultQueueCount), "1", "1"},
        {KZ_ROW(userControlledImageProcessingEnable), "No", "No"},
        {KZ_ROW(allowUnrecommendedFeatures), "No", "No"},
        {KZ_ROW(acquisitionStartStopBehaviour), "Default", "Default"},
        {KZ_ROW(HWUpdateResult), "No update has been performed so far",
         "No update has been performed so far"},
        {KZ_ROW(manufacturer), "unbound", ""},
        {KZ_ROW(manufacturerSpecificInformation), "unbound", ""},
        {KZ_ROW(desiredAccess), "unbound", "0"},
        {KZ_ROW(grantedAccess), "unbound", "0"},
        {KZ_ROW(autoNegotiatePacketSize), "unbound", "No"},
        {KZ_ROW(autoNegotiatePacketSizeMode), "unbound", "0"},
    };
#undef KZ_ROW
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text(*vd), row.virtualCamera);
        EXPECT_EQ(row.text(*tarn), row.scenarioCamera);
    }
    // Typed reads of a few.
    EXPECT_EQ(vd->deviceClass.read(), dcGeneric);
    EXPECT_EQ(tarn->deviceClass.read(), dcCamera);
    EXPECT_EQ(vd->state.read(), dsPresent);
    EXPECT_EQ(vd->firmwareVersion.read(), 666);
    EXPECT_EQ(tarn->interfaceLayout.read(), dilGenICam);
    EXPECT_EQ(vd->HWUpdateResult.read(), urNoUpdatePerformed);
    EXPECT_EQ(tarn->autoNegotiatePacketSize.read(), bFalse);
    // Virtual cameras have no such component, so the exception must come from the wrapper's read,
    // and its origin names the method that was called.
    try {
        vd->manufacturerSpecificInformation.readS();
        FAIL();
    } catch (const EComponentIDInvalid& e) {
        EXPECT_STREQ(e.what(), "Invalid component ID");
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::Property::readS"));
    }
    try {
        vd->grantedAccess.read();
        FAIL();
    } catch (const EComponentIDInvalid& e) {
        EXPECT_TRUE(
            originIs(e.errorOrigin(),
                     "kzKESTO::acquire::EnumPropertyI<enum kzKESTO::acquire::TDeviceAccessMode>::read"));
    }

    EXPECT_TRUE(tarn->userData().isValid());
    EXPECT_EQ(tarn->userData().memoryAvailable_bytes.read(), 4096);
    // The user-data locator starts at the entries list, so the bare name must give the same handle
    // as the longer path from the device's own entry.
    EXPECT_EQ(tarn->userData().locator().findComponent("Name"),
              ComponentLocator(tarn->hDev()).findComponent("Entries/Entry0/Name"));
    // Without a user-data list the object still exists and can be asked, but it is invalid and its
    // members are unbound.
    EXPECT_FALSE(vd->userData().isValid());
    EXPECT_FALSE(vd->userData().memoryConsumed_bytes.isValid());

    Device* gev = manager.findDevice(dmdsmSerial, "GEV00001");
    ASSERT_NE(gev, nullptr);
    // An unreachable device keeps a readable entry: its firmware version is a text, and the
    // interface layout is absent altogether.
    EXPECT_EQ(gev->state.read(), dsUnreachable);
    EXPECT_EQ(gev->firmwareVersion.readS(), "unknown");
    EXPECT_FALSE(gev->interfaceLayout.isValid());
}

// GEV00001 has no interface layout property, and the check accepts it: only a layout that is
// present and differs from the wanted one raises. BASALT01 is such a case.
TEST_F(DeviceManagerTest, ValidatesTheInterfaceLayout) {
    DeviceManager manager;
    EXPECT_NO_THROW(manager.findDevice(dmdsmSerial, "GEV00001")->validateInterfaceLayout(dilGenICam));
    EXPECT_NO_THROW(manager.findDevice(dmdsmSerial, "TARN0001")->validateInterfaceLayout(dilGenICam));
    try {
        manager.findDevice(dmdsmSerial, "BASALT01")->validateInterfaceLayout(dilGenICam);
        FAIL();
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), -2108);
        EXPECT_STREQ(e.what(),
                     "The current interface layout does not support the current operation or object "
                     "instantiation. Refer to the API documentation for details about different "
                     "interface layouts");
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::Device::validateInterfaceLayout"));
    }
}

// The layout written before the open stays in force while the device is open; a write in between
// throws and leaves the value alone. After the close the same write is accepted.
TEST_F(DeviceManagerTest, TheInterfaceLayoutChangesOnlyWhileTheDeviceIsClosed) {
    DeviceManager manager;
    Device* tarn = manager.findDevice(dmdsmSerial, "TARN0001");
    tarn->interfaceLayout.write(dilDeviceSpecific);
    tarn->open();
    EXPECT_THROW(tarn->interfaceLayout.write(dilGenICam), KestoZeverivException);
    EXPECT_EQ(tarn->interfaceLayout.read(), dilDeviceSpecific);
    tarn->close();
    tarn->interfaceLayout.write(dilGenICam);
    EXPECT_EQ(tarn->interfaceLayout.read(), dilGenICam);
}

// The texts are thousands of characters long, so a result cut at a fixed buffer would show in the
// sizes.
TEST_F(DeviceManagerTest, ReadsLongTextsAndDictionariesWhole) {
    DeviceManager manager;
    const ComponentLocator locator(manager.findDevice(dmdsmSerial, "TARN0001")->hDev());
    const std::string text = PropertyS(locator.findComponent("LongText")).readS();
    ASSERT_EQ(text.size(), 20000u);
    EXPECT_EQ(text.substr(0, 3), "abc");
    // The text runs through the alphabet over and over. 19999 % 26 is 5, so the last character
    // must be f, which a text shifted or cut on the way would hardly give.
    EXPECT_EQ(text.back(), 'a' + (19999 % 26));
    const EnumPropertyI<int> dict(locator.findComponent("LongDictionary"));
    EXPECT_EQ(dict.getTranslationDictStrings(),
              (std::vector<std::string>{"Short", std::string(9000, 'D'), std::string(12000, 'E')}));
    EXPECT_TRUE(dict.containsDictString(std::string(12000, 'E')));
    // One character fewer must not match, so long entries are compared to their end.
    EXPECT_FALSE(dict.containsDictString(std::string(11999, 'E')));
    // The 64-bit wrapper can be put on the same int dictionary and sees the same three texts.
    EXPECT_EQ(EnumPropertyI64(dict.hObj()).getTranslationDictStrings().size(), 3u);
    EXPECT_EQ(PropertyS(locator.findComponent("InterfaceID")).readS(), "eth0");
}

TEST_F(DeviceManagerTest, RoundTripsBinaryValues) {
    DeviceManager manager;
    const PropertyS block(
        ComponentLocator(manager.findDevice(dmdsmSerial, "TARN0001")->hDev()).findComponent("BinaryBlock"));
    // The length is given because the literal holds zero bytes, at the start and after zero;
    // without it the string would be empty. The count is 3 + 4 + 1 + 6 = 14.
    const std::string bytes("\0\x01\xFFzero\0inside", 14);
    block.writeBinary(bytes);
    EXPECT_EQ(block.readBinary(), bytes);
    // Writing nothing must empty the property and not leave the previous 14 bytes in place.
    block.writeBinary(std::string());
    EXPECT_EQ(block.readBinary(), "");
}

TEST_F(DeviceManagerTest, CallsAScenarioMethodWithItsParameters) {
    DeviceManager manager;
    Device* tarn = manager.findDevice(dmdsmSerial, "TARN0001");
    // Making this locator opens the device; the test never calls open() itself, so the close
    // further down is its counterpart.
    const DeviceComponentLocator methods(tarn, dmltMethods);
    EXPECT_TRUE(tarn->isOpen());
    const Method calibrate(methods.findComponent("Calibrate@iis"));
    // The parameters travel as one text split at the blank: 7 white arrives as two, which the dump
    // line shows as (7, white). The returned 3 is the method's own result.
    EXPECT_EQ(calibrate.call("7 white"), 3);
    EXPECT_NE(dumpState().find("devicesim TARN0001 call Methods/Calibrate@iis(7, white) -> 3"),
              std::string::npos)
        << dumpState();
    tarn->close();
    EXPECT_FALSE(tarn->isOpen());
}

// Open state belongs to the driver and not to one manager or device object. A second manager on
// another thread opens the camera, and the first one must find it open and end up with the same
// driver handle.
TEST_F(DeviceManagerTest, OpenTakesOverTheDriverThatAnotherManagerOpened) {
    DeviceManager manager;
    Device* vd = manager.findDevice(dmdsmSerial, "VD000001");
    HOBJ opened = INVALID_ID;
    std::thread other([&] {
        DeviceManager second;
        Device* same = second.findDevice(dmdsmSerial, "VD000001");
        same->open();
        opened = same->hDrv();
    });
    // Joined before anything is compared, so opened is complete and the second manager has already
    // been destroyed; the device stays open beyond it.
    other.join();
    ASSERT_NE(opened, INVALID_ID);
    // The device manager knows the device open, whoever opened it.
    EXPECT_TRUE(vd->isOpen());
    // On an open device this takes over the existing handle and does not start the driver a second
    // time.
    vd->open();
    EXPECT_EQ(vd->hDrv(), opened);
    // The copy shares the handle block, which raises the count to 2, and so it also sees the close
    // made through the other object.
    const Device copy = *vd;
    EXPECT_EQ(vd->referenceCount(), 2);
    EXPECT_EQ(copy.hDrv(), opened);
    vd->close();
    EXPECT_FALSE(copy.isOpen()) << "copies share the handle block";
    // Starts at 0, which is not the invalid handle, so the value checked below can only come from
    // the call.
    HOBJ now = 0;
    EXPECT_EQ(devhubGetDriverHandle(vd->hDev(), &now), 0);
    EXPECT_EQ(now, INVALID_ID);
}

// The driver's own message and code reach the caller unchanged inside the exception, and the
// device object stays closed.
TEST_F(DeviceManagerTest, ARefusedOpenRaisesTheScenariosCodeAndText) {
    DeviceManager manager;
    Device* gev = manager.findDevice(dmdsmSerial, "GEV00001");
    try {
        gev->open();
        FAIL();
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), -2124);
        EXPECT_STREQ(e.what(), "The device GEV00001 is not reachable");
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::Device::open"));
    }
    EXPECT_FALSE(gev->isOpen());
}

TEST_F(DeviceManagerTest, AVanishedDevicesTreeIsGoneButItClosesAndRefusesToOpen) {
    DeviceManager manager;
    // Two updates, because LATE0001 appears only with the second; the third, further down, takes
    // it away again.
    manager.updateDeviceList();
    manager.updateDeviceList();
    Device* late = manager.findDevice(dmdsmSerial, "LATE0001");
    ASSERT_NE(late, nullptr);
    // The locator opens the device, so the driver's tree exists and the version can be read while
    // the device is there.
    const DeviceComponentLocator info(late, dmltInfo);
    const PropertyS version(info.findComponent("DriverVersion"));
    EXPECT_EQ(version.readS(), "1.0.0.0");
    manager.updateDeviceList();
    // The component handle no longer leads anywhere, yet the device still counts as open until it
    // is closed explicitly. Closing must therefore work without the device, and only a new open is
    // refused.
    EXPECT_THROW(version.readS(), EComponentIDInvalid);
    EXPECT_TRUE(late->isOpen());
    late->close();
    EXPECT_FALSE(late->isOpen());
    try {
        late->open();
        FAIL();
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), -2102);
        EXPECT_STREQ(e.what(), "Device LATE0001 is not present");
    }
}

TEST_F(DeviceManagerTest, SetsIDsAndUpdatesFirmwareThroughThePlugins) {
    DeviceManager manager;
    Device* vd = manager.findDevice(dmdsmSerial, "VD000001");
    Device* tarn = manager.findDevice(dmdsmSerial, "TARN0001");
    Device* basalt = manager.findDevice(dmdsmSerial, "BASALT01");
    Device* tarn2 = manager.findDevice(dmdsmSerial, "TARN0002");
    ASSERT_TRUE(vd && tarn && basalt && tarn2);
    struct Case {
        Device* device;
        int32_t id;
        int32_t code;
        const char* text;  // the last error after a refusal
        int32_t deviceID;
        THWUpdateResult hwResult;
    };
    // The rows cover an operation that is not supported at all, a success and two refusals by the
    // plug-in. Without support the update result stays untouched; a refusal sets it to the error
    // value, and the device ID remains 0 in either case.
    const Case cases[] = {
        {vd, 5, -2127, "Setting the device ID is not supported", 0, urNoUpdatePerformed},
        {tarn, 5, 0, nullptr, 5, urSetDevIDOK},
        {basalt, 6, -2127, "kzBASALT-CL cannot change its device ID", 0, urSetDevIDError},
        {tarn2, 7, -2111, "The ID register did not answer", 0, urSetDevIDError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device->serial.readS());
        EXPECT_EQ(devhubSetDeviceID(c.device->hDev(), c.id), c.code);
        if (c.text) {
            // Asked directly after the failed call and before the properties are read, since the
            // text belongs to the last error.
            EXPECT_EQ(errorCodeText(), c.text);
        }
        EXPECT_EQ(c.device->deviceID.read(), c.deviceID);
        EXPECT_EQ(c.device->HWUpdateResult.read(), c.hwResult);
    }
    EXPECT_EQ(devhubUpdateFirmware(vd->hDev()), -2127);
    EXPECT_EQ(errorCodeText(), "Updating the firmware is not supported");
    EXPECT_EQ(devhubUpdateFirmware(tarn->hDev()), 0);
    EXPECT_EQ(tarn->HWUpdateResult.read(), urUpdateFWOK);
    EXPECT_EQ(tarn->firmwareVersion.readS(), "2.2.0.1");
    EXPECT_EQ(devhubUpdateFirmware(basalt->hDev()), -2124);
    EXPECT_EQ(errorCodeText(), "Flash write failed");
    EXPECT_EQ(basalt->HWUpdateResult.read(), urUpdateFWError);
    EXPECT_EQ(basalt->firmwareVersion.readS(), "1.0.0.12");
    // The dump shows that the calls reached the simulated devices, and that the new ID and version
    // stand together in one entry.
    const std::string dump = dumpState();
    EXPECT_NE(dump.find("devicesim TARN0001 setID 5 -> 0"), std::string::npos) << dump;
    EXPECT_NE(
        dump.find("devicesim TARN0001 family kzOrbaTARN3 State Present DeviceID 5 FirmwareVersion 2.2.0.1"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("devicesim BASALT01 firmwareUpdate -> -2124"), std::string::npos) << dump;
}

// A constructor that throws runs no destructor, so a session counted before the failure would stay
// behind.
TEST_F(DeviceManagerTest, AFailingInitLeavesNoSession) {
    devhubTestFailCall("devhubInit", 1, -2124, "Simulated failure");
    try {
        DeviceManager manager;
        FAIL();
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), -2124);
        EXPECT_STREQ(e.what(), "Simulated failure");
        EXPECT_TRUE(originIs(e.errorOrigin(), "kzKESTO::acquire::DeviceManager::DeviceManager"));
    }
    EXPECT_NE(dumpState().find("sessions 0, device list 0xffffffff"), std::string::npos) << dumpState();
    // With no session open, even a plain count request must fail with its own error code.
    uint32_t count = 0;
    EXPECT_EQ(devhubDeviceCount(&count), -2100);
}

}  // namespace
