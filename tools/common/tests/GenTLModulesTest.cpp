/*
 * Exercises the system and interface modules of the GenTL consumer's tree: how many there are,
 * what each index binds to, and which error an unusable index or an absent consumer gives. Each
 * test first starts a session on a scenario, then builds a SystemModule by index and, from it, an
 * InterfaceModule by index. The tree belongs to the session, so the manager has to stay alive
 * while modules are used, and handles from one session mean nothing in the next. Direct calls of
 * the C interface supply the codes and lists to compare against.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TestSession.h"
#include "tools/common/GenTLModules.h"

using namespace kzKESTO::acquire;
using namespace kzKESTO::acquire::GenICam;

namespace {

// A session on one scenario of the GenTL consumer's tree.
std::unique_ptr<DeviceManager> session(const char* scenario) {
    // The scenario variable has to be set before the manager is constructed, since its init loads
    // that scenario. Overwriting the old value lets one test go through several scenarios in turn.
    toolscommon_test::useTestEnvironment();
    setenv("DEVHUB_SCENARIO", (std::string(KZ_SCENARIO_DIR) + "/" + scenario).c_str(), 1);
    return std::make_unique<DeviceManager>();
}

// In this scenario index 0 is the consumer's own system and indexes 1 and 2 are producers, which
// gives a count of 3. The scenario below has no system of its own, so its two producers start at
// index 0.
constexpr const char* kWithSystem = "ConsumerWithSystem.xml";
constexpr const char* kProducersOnly = "ConsumerProducers.xml";

}  // namespace

TEST(GenTLModules, CountsTheConsumersOwnSystemAndEveryProducer) {
    const struct {
        const char* scenario;
        unsigned int count;
    } cases[] = {{kWithSystem, 3}, {kProducersOnly, 2}, {"ConsumerEmpty.xml", 0}, {"GenICam.xml", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        // The manager dies at the end of each pass, so the next scenario starts with a new
        // session.
        const auto manager = session(c.scenario);
        EXPECT_EQ(SystemModule::systemModuleCount(), c.count);
    }
    // By now the last manager is gone. Counting without a session must give 0 and not throw.
    EXPECT_EQ(SystemModule::systemModuleCount(), 0u) << "no session";
}

TEST(GenTLModules, EachIndexBindsItsSystemListAndCountsItsInterfaces) {
    const struct {
        const char* scenario;
        unsigned int index;
        const char* tlid;
        unsigned int interfaces;
    } cases[] = {
        {kWithSystem, 0, "kzGenTLConsumer", 2}, {kWithSystem, 1, "streamgate.PCIe", 1},
        {kWithSystem, 2, "GigEProducer", 0},    {kProducersOnly, 0, "P0", 1},
        {kProducersOnly, 1, "P1", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.scenario) + " " + std::to_string(c.index));
        const auto manager = session(c.scenario);
        // Indexes start at 0. With the first scenario, index 1 gives streamgate.PCIe with one
        // interface and index 2 gives GigEProducer, which has none and still builds.
        const SystemModule module(c.index);
        EXPECT_EQ(Component(module.hObj()).name(), "System");
        EXPECT_EQ(module.tlID.readS(), c.tlid);
        EXPECT_EQ(module.interfaceCount(), c.interfaces);
    }
}

TEST(GenTLModules, AnIndexAtTheCountFailsTheHandleCheck) {
    // Each row uses the first index past the end: 3 systems make 3 invalid, and system 0 with 2
    // interfaces makes 2 invalid. The constructions are held in functions because they need the
    // session that the loop starts later.
    const struct {
        const char* scenario;
        std::function<void()> make;
    } cases[] = {
        {kWithSystem, [] { SystemModule(3); }},
        {kProducersOnly, [] { SystemModule(2); }},
        {kWithSystem, [] { InterfaceModule(SystemModule(0), 2); }},
        {kWithSystem, [] { InterfaceModule(SystemModule(1), 1); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto manager = session(c.scenario);
        try {
            c.make();
            ADD_FAILURE() << "no exception";
        } catch (const KestoZeverivException& e) {
            // The origin shows that the failure comes from the check on the handle in
            // ComponentAccess, before any feature is bound.
            EXPECT_TRUE(toolscommon_test::originIs(e.errorOrigin(),
                                                   "kzKESTO::acquire::ComponentAccess::ComponentAccess"));
        }
    }
}

TEST(GenTLModules, WithoutAConsumerTheConstructorRaisesTheLookupsCode) {
    const auto manager = session("GenICam.xml");
    HOBJ list = INVALID_ID;
    // Asks the C interface first, so that the exception below can be compared with the code of the
    // very lookup it stems from.
    const int32_t code = devhubFindList(INVALID_ID, "kzGenTLConsumer", dmltDeviceDriverLib, 0, &list);
    ASSERT_EQ(code, DEVHUB_LIST_NOT_FOUND);
    EXPECT_EQ(errorCodeText(), "Couldn't find list 'kzGenTLConsumer'(type: 13)");
    try {
        SystemModule module(0);
        FAIL() << "no exception";
    } catch (const EDeviceManager& e) {
        EXPECT_EQ(e.errorCode(), code);
        // The two texts differ on purpose of layer: the C interface prints the list type as the
        // number 13, the exception prints the enumerator's name.
        EXPECT_STREQ(e.what(), "Couldn't find list 'kzGenTLConsumer'(type: dmltDeviceDriverLib)");
        EXPECT_TRUE(toolscommon_test::originIs(e.errorOrigin(),
                                               "kzKESTO::acquire::GenICam::SystemModule::SystemModule"));
    }
}

TEST(GenTLModules, ThePlugInThatKnowsNoLibraryListsGetsNone) {
    const auto manager = session(kWithSystem);
    HOBJ list = INVALID_ID;
    // phantomcam would keep its callback list there; it answers the parameter as unsupported.
    EXPECT_EQ(devhubFindList(INVALID_ID, "Callbacks", dmltDeviceDriverLib, 0, &list), DEVHUB_LIST_NOT_FOUND);
    // A failed lookup leaves the output handle at INVALID_ID. The next call finds a list of the
    // same type, so the type itself is not what was refused.
    EXPECT_EQ(list, INVALID_ID);
    ASSERT_EQ(devhubFindList(INVALID_ID, "kzGenTLConsumer", dmltDeviceDriverLib, 0, &list), 0);
    EXPECT_EQ(Component(list).name(), "kzGenTLConsumer");
}

TEST(GenTLModules, SecondNamesStandInAndInterfacesWithoutGigEFeaturesBuild) {
    const auto manager = session(kWithSystem);
    const SystemModule consumer(0);
    const InterfaceModule gev(consumer, 0);
    EXPECT_EQ(gev.interfaceID.readS(), "GEV-0");
    EXPECT_EQ(gev.actionCommand.name(), "ActionCommand@i");
    EXPECT_EQ(gev.gevApplicationSwitchoverKey.name(), "GevApplicationSwitchoverKey");
    EXPECT_EQ(gev.gevApplicationSwitchoverKey.read(), 11);
    EXPECT_EQ(gev.actionDeviceKey.name(), "ActionDeviceKey");

    // The SystemModule is a temporary that is gone after this statement. The interface module
    // keeps working because it holds its own handles.
    const InterfaceModule pcie(SystemModule(1), 0);
    EXPECT_EQ(pcie.interfaceID.readS(), "PCI-0");
    // This producer offers the features under their second names, so the same members bind to
    // kzActionSend@i and kzActionDeviceKey. actionGroupKey finds no match and stays unbound.
    EXPECT_EQ(pcie.actionCommand.name(), "kzActionSend@i");
    EXPECT_EQ(pcie.actionCommand.call(), 0);
    EXPECT_EQ(pcie.actionDeviceKey.name(), "kzActionDeviceKey");
    EXPECT_FALSE(pcie.actionGroupKey.isValid());

    const InterfaceModule usb(consumer, 1);
    EXPECT_EQ(usb.interfaceID.readS(), "U3V-0");
    EXPECT_EQ(usb.kzU3VDeviceGUID.readS(), "{0001}");
    // The USB interface has none of the GigE features. Its constructor must leave these members
    // unbound instead of throwing, or such interfaces could not be used at all.
    const ComponentAccess* gigE[] = {&usb.gevInterfaceGatewaySelector,
                                     &usb.gevInterfaceGateway,
                                     &usb.gevInterfaceMACAddress,
                                     &usb.gevInterfaceSubnetSelector,
                                     &usb.gevInterfaceSubnetIPAddress,
                                     &usb.gevInterfaceSubnetMask,
                                     &usb.kzGevInterfaceMTU,
                                     &usb.kzGevInterfaceLinkSpeed,
                                     &usb.kzGevAdvancedDeviceDiscoveryEnable,
                                     &usb.gevDeviceIPAddress,
                                     &usb.gevDeviceSubnetMask,
                                     &usb.gevDeviceGateway,
                                     &usb.gevDeviceIPConfigurationStatus,
                                     &usb.gevDeviceMACAddress,
                                     &usb.gevCurrentControlMode,
                                     &usb.gevVersionMajor,
                                     &usb.gevVersionMinor,
                                     &usb.gevApplicationSwitchoverKey,
                                     &usb.gevDeviceForceIP,
                                     &usb.gevDeviceForceIPAddress,
                                     &usb.gevDeviceForceSubnetMask,
                                     &usb.gevDeviceForceGateway,
                                     &usb.gevActionDestinationIPAddress};
    for (const ComponentAccess* member : gigE)
        EXPECT_EQ(member->hObj(), INVALID_ID);
}

TEST(GenTLModules, TheInterfaceSelectorShowsThatInterfacesValues) {
    const auto manager = session(kWithSystem);
    const SystemModule consumer(0);
    EXPECT_EQ(consumer.interfaceID.readS(), "GEV-0");
    // The selector changes what the other members read: after writing 1, interfaceID gives U3V-0
    // and interfaceType 2. Code that reads them must set the selector first, as the handles stay
    // the same.
    consumer.interfaceSelector.write(1);
    EXPECT_EQ(consumer.interfaceID.readS(), "U3V-0");
    EXPECT_EQ(consumer.interfaceType.read(), 2);
    consumer.interfaceSelector.write(0);
    EXPECT_EQ(consumer.interfaceID.readS(), "GEV-0");
    EXPECT_EQ(consumer.interfaceType.read(), 1);
    // The largest selector value is the last index, so the consumer's 2 interfaces give 1.
    EXPECT_EQ(consumer.interfaceSelector.read(plMaxValue), 1);
}

TEST(GenTLModules, CopiesShareHandlesAndEachSessionHasItsOwnTree) {
    // The second round repeats everything after the first session has ended, so nothing kept from
    // the old tree may leak into the new one.
    for (int round = 0; round < 2; ++round) {
        const auto manager = session(kWithSystem);
        const SystemModule module(1);
        // Copying duplicates the handles, not the components behind them: both objects act on the
        // same list.
        const SystemModule copy = module;
        EXPECT_EQ(copy.hObj(), module.hObj());
        EXPECT_EQ(copy.tlID.hObj(), module.tlID.hObj());
        EXPECT_EQ(SystemModule::systemModuleCount(), 3u);
    }
}
