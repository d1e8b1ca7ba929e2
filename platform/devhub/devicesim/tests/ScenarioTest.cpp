/*
 * Checks how scenario XML text becomes a Scenario. The first four tests each feed one well-formed
 * document and compare the resulting fields, including what attributes that were left out fall
 * back to. The last test feeds malformed documents, compares the exact message with its line
 * number, and then tries a text above the size limit. A failed parse has to leave the caller's
 * Scenario as it was. The tests share no state: each builds its own text, Scenario and error
 * string.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/devhub/devicesim/Scenario.h"

namespace {

using devicesim::Scenario;

// Hands the parser a pointer and a length, as it takes no string object. On false, the reason is
// in error.
bool parse(const std::string& text, Scenario& scenario, std::string& error) {
    return devicesim::parseScenario(text.data(), text.size(), scenario, error);
}

TEST(ScenarioTest, ReadsDevicesWithTheirScripts) {
    // The attributes are spread over two devices on purpose: A1 sets nearly everything, while B1
    // sets little and so shows the defaults and the override of the template.
    const std::string text = R"(<Scenario Template="lists/Entry.xml" RescanDelayMs="600" Persistent="1">
  <Device Serial="A1" Family="F" State="3" FirmwareValue="-200" Omit="X  Y" Driver="d.xml" AppearAt="2" VanishAt="4" ReturnAt="6">
    <Components File="c.xml"/><Components File="e.xml"/>
    <Open Result="-2124" Text="busy"/>
    <SetID Result="0"/>
    <FirmwareUpdate Result="-2124" HWUpdateResult="2" FirmwareVersion="1.2.3.4" Text="failed"/>
    <Method Path="Methods/Go@ii" Result="0x10"/>
  </Device>
  <Device Serial="B1" Template="other.xml" RunningImage="images/b1.bin"/>
</Scenario>)";
    Scenario s;
    std::string error;
    // Stops the test here when parsing fails, since the checks below index into s.devices; the
    // parser's message goes into the report.
    ASSERT_TRUE(parse(text, s, error)) << error;
    ASSERT_EQ(s.devices.size(), 2u);
    EXPECT_EQ(s.rescanDelayMs, 600);
    EXPECT_TRUE(s.persistent);
    const auto& a = s.devices[0];
    EXPECT_EQ(a.serial, "A1");
    // A1 names no template of its own and takes the one of the Scenario element. B1 does name one,
    // which wins over the shared one further down.
    EXPECT_EQ(a.templateFile, "lists/Entry.xml");
    // Family and State have no field of their own; such attributes are kept as name and value
    // pairs in the order of the document. Attributes with a field, such as Driver, must not turn
    // up here.
    EXPECT_EQ(a.values, (std::vector<std::pair<std::string, std::string>>{{"Family", "F"}, {"State", "3"}}));
    // The two spaces between X and Y in the text must not yield an empty third name.
    EXPECT_EQ(a.omitted, (std::vector<std::string>{"X", "Y"}));
    EXPECT_EQ(a.firmwareValue, -200);
    EXPECT_EQ(a.driverFile, "d.xml");
    // Components may be repeated, and the files keep their order.
    EXPECT_EQ(a.componentFiles, (std::vector<std::string>{"c.xml", "e.xml"}));
    // The three times have to be in this order, 2 then 4 then 6; the error cases below show that a
    // device may not vanish before it appears or return before it vanishes.
    EXPECT_EQ(a.appearAt, 2);
    EXPECT_EQ(a.vanishAt, 4);
    EXPECT_EQ(a.returnAt, 6);
    // These are empty when the element is missing, so they are checked before they are
    // dereferenced.
    ASSERT_TRUE(a.open && a.setID && a.firmwareUpdate);
    EXPECT_EQ(a.open->result, -2124);
    EXPECT_EQ(a.open->text, "busy");
    EXPECT_EQ(a.setID->result, 0);
    // HWUpdateResult is separate from Result, which goes with the text into the nested outcome.
    EXPECT_EQ(a.firmwareUpdate->hwUpdateResult, 2);
    EXPECT_EQ(a.firmwareUpdate->firmwareVersion, "1.2.3.4");
    EXPECT_EQ(a.firmwareUpdate->outcome.text, "failed");
    ASSERT_EQ(a.methods.size(), 1u);
    EXPECT_EQ(a.methods[0].path, "Methods/Go@ii");
    // Result="0x10" is read as hexadecimal, hence 16.
    EXPECT_EQ(a.methods[0].result, 16);
    EXPECT_EQ(s.devices[1].templateFile, "other.xml");
    EXPECT_EQ(s.devices[1].runningImageFile, "images/b1.bin");
    EXPECT_TRUE(a.runningImageFile.empty());
    // B1 has no SetID element and no FirmwareValue. Both must stay empty rather than become 0,
    // because 0 is a value a scenario can state, as A1 does for SetID.
    EXPECT_FALSE(s.devices[1].setID);
    EXPECT_FALSE(s.devices[1].firmwareValue);
}

TEST(ScenarioTest, ReadsFileAccessAndTheConsumerTree) {
    const std::string text =
        "<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess Capacity=\"64\" MaxOffset=\"600\" "
        "StatusAt=\"2\" Status=\"Overflow\" ShortAt=\"1\" Short=\"10\" OpenStatus=\"Failure\" "
        "VanishAt=\"3\" VanishDuring=\"Close\" FallbackVersion=\"1.0.0.0\" HashResult=\"-2124\"/></Device>"
        "<Consumer File=\"c.xml\"><Selector Path=\"GenTL/System/InterfaceSelector\" Selects=\"InterfaceID  "
        "InterfaceType\"/><Method Path=\"GenTL/System/InterfaceUpdateList@i\" "
        "Result=\"2\"/></Consumer></Scenario>";
    Scenario s;
    std::string error;
    ASSERT_TRUE(parse(text, s, error)) << error;
    // at(0) throws when there is no device, so a wrong count fails the test instead of reading
    // past the vector.
    ASSERT_TRUE(s.devices.at(0).fileAccess);
    const devicesim::FileAccessSpec& f = *s.devices[0].fileAccess;
    EXPECT_EQ(f.capacity, 64);
    EXPECT_EQ(f.maxOffset, 600);
    // StatusAt and Status belong together, as do ShortAt and Short below: one says when, the other
    // what is answered.
    EXPECT_EQ(f.statusAt, 2);
    EXPECT_EQ(f.status, "Overflow");
    EXPECT_EQ(f.shortAt, 1);
    EXPECT_EQ(f.shortResult, 10);
    EXPECT_EQ(f.openStatus, "Failure");
    // The document gives no CloseStatus, so this is the default. OpenStatus was given as "Failure"
    // and must not spill over.
    EXPECT_EQ(f.closeStatus, "Success");
    EXPECT_EQ(f.vanishAt, 3);
    // A FileAccess with VanishDuring is accepted only together with a FallbackVersion, which is
    // why this document has both.
    EXPECT_EQ(f.vanishDuring, "Close");
    EXPECT_EQ(f.fallbackVersion, "1.0.0.0");
    EXPECT_EQ(f.hashResult, -2124);
    ASSERT_TRUE(s.consumer);
    EXPECT_EQ(s.consumer->file, "c.xml");
    ASSERT_EQ(s.consumer->selectors.size(), 1u);
    EXPECT_EQ(s.consumer->selectors[0].path, "GenTL/System/InterfaceSelector");
    // Selects is split at blanks like Omit, again with two spaces in between to show that no empty
    // name comes out.
    EXPECT_EQ(s.consumer->selectors[0].selected, (std::vector<std::string>{"InterfaceID", "InterfaceType"}));
    ASSERT_EQ(s.consumer->methods.size(), 1u);
    // The consumer takes Method elements of the same form as a device does.
    EXPECT_EQ(s.consumer->methods[0].result, 2);
}

TEST(ScenarioTest, ReadsMethodsSettingsFlashStepsAndTheDriverTreesChanges) {
    // Device A uses each element with its attributes set, B has a Settings element without
    // attributes, and C has the third form of LoadFails.
    const std::string text =
        "<Scenario Template=\"t\"><Device Serial=\"A\">"
        "<Method Path=\"DeviceControl/DeviceReset@i\" Reboot=\"2\"/>"
        "<Method Path=\"Info/UpdateBootProgrammer@i\" Entry=\"1\" Result=\"-2127\" Reboot=\"never\"/>"
        "<Settings RefuseFlags=\"0x40000\" LoadFails=\"1\"/>"
        "<FileAccess CloseStatus=\"Failure\" Operations=\"Delete  KzFlashWrite\" EraseResult=\"-2100\" "
        "FlashWriteResult=\"3\" ProgramOnClose=\"1\" HashCode=\"1\"/>"
        "<DriverTree Omit=\"FileSize DeviceReset@i\" ReadOnly=\"UserSetDefault\"/>"
        "</Device><Device Serial=\"B\"><Settings/></Device>"
        "<Device Serial=\"C\"><Settings LoadFails=\"Fallback\"/></Device></Scenario>";
    Scenario s;
    std::string error;
    ASSERT_TRUE(parse(text, s, error)) << error;
    const auto& a = s.devices.at(0);
    ASSERT_EQ(a.methods.size(), 2u);
    // Reboot takes a number or the word "never". The second method has the word, which is stored
    // as kNeverReturns.
    EXPECT_EQ(a.methods[0].reboot, 2);
    // Entry is off unless the document sets it to 1, as the second method does.
    EXPECT_FALSE(a.methods[0].entry);
    EXPECT_EQ(a.methods[1].path, "Info/UpdateBootProgrammer@i");
    EXPECT_TRUE(a.methods[1].entry);
    EXPECT_EQ(a.methods[1].result, -2127);
    EXPECT_EQ(a.methods[1].reboot, devicesim::kNeverReturns);
    ASSERT_TRUE(a.settings);
    // Flags may be written in hexadecimal. Negative ones are refused, see the error cases.
    EXPECT_EQ(a.settings->refuseFlags, 0x40000);
    // LoadFails has three outcomes kept in two fields: "1" sets loadFails, "Fallback" sets
    // loadFailsInFallback, and leaving it out sets neither. Devices A, C and B show them in turn.
    EXPECT_TRUE(a.settings->loadFails);
    ASSERT_TRUE(a.fileAccess);
    EXPECT_EQ(a.fileAccess->closeStatus, "Failure");
    EXPECT_EQ(a.fileAccess->operations, (std::vector<std::string>{"Delete", "KzFlashWrite"}));
    EXPECT_EQ(a.fileAccess->eraseResult, -2100);
    EXPECT_EQ(a.fileAccess->flashWriteResult, 3);
    EXPECT_TRUE(a.fileAccess->programOnClose);
    EXPECT_TRUE(a.fileAccess->hashCode);
    // Names in the DriverTree lists may carry a method signature such as "@i", which is kept as
    // part of the name.
    EXPECT_EQ(a.driverOmitted, (std::vector<std::string>{"FileSize", "DeviceReset@i"}));
    EXPECT_EQ(a.driverReadOnly, (std::vector<std::string>{"UserSetDefault"}));
    // Settings without attributes: every save and load taken.
    ASSERT_TRUE(s.devices.at(1).settings);
    EXPECT_EQ(s.devices[1].settings->refuseFlags, 0);
    EXPECT_FALSE(s.devices[1].settings->loadFails);
    EXPECT_FALSE(s.devices[1].settings->loadFailsInFallback);
    ASSERT_TRUE(s.devices.at(2).settings);
    // "Fallback" must not set the general flag as well, or loads would count as failing
    // everywhere.
    EXPECT_FALSE(s.devices[2].settings->loadFails);
    EXPECT_TRUE(s.devices[2].settings->loadFailsInFallback);
    // An element that is missing leaves its spec empty, unlike the empty Settings element above,
    // which creates one holding defaults.
    EXPECT_FALSE(s.devices[1].fileAccess);
}

TEST(ScenarioTest, ReadsGrabbersAndAProducersUpdateMethod) {
    // Device G sets the grabber elements in full; H has a bare DMABuffer to show the defaults.
    const std::string text =
        "<Scenario Template=\"t\"><Device Serial=\"G\"><SerialFlash Signature=\"0x14\" Status=\"0x1C\" "
        "EraseMs=\"5\" StuckBusy=\"1\" LoseReadsAfter=\"200\"/><DMABuffer Size=\"3248128\" Read=\"0\" "
        "WriteResult=\"-2105\" RestartAt=\"3\"/></Device><Device Serial=\"H\"><DMABuffer/></Device>"
        "<Consumer File=\"c.xml\"><Method Path=\"I/kzDeviceUpdateFirmware@i\" Device=\"Q\" "
        "Reboot=\"never\"/></Consumer></Scenario>";
    Scenario s;
    std::string error;
    ASSERT_TRUE(parse(text, s, error)) << error;
    ASSERT_TRUE(s.devices.at(0).serialFlash && s.devices[0].dmaBuffer);
    const devicesim::SerialFlashSpec& f = *s.devices[0].serialFlash;
    // In SerialFlashCore this signature selects the 2 MiB image, and the status on the next line
    // has all the block-protect bits set, so erase and program are refused there.
    EXPECT_EQ(f.signature, 0x14);
    EXPECT_EQ(f.status, 0x1C);
    EXPECT_EQ(f.eraseMs, 5);
    EXPECT_TRUE(f.stuckBusy);
    // SerialFlashCore treats a negative limit as none, so 200 here is a real limit on the data
    // bytes.
    EXPECT_EQ(f.loseReadsAfter, 200);
    const devicesim::DMABufferSpec& b = *s.devices[0].dmaBuffer;
    EXPECT_EQ(b.size, 3248128);
    // Read="0" switches reading off. Device H leaves the attribute out and stays readable.
    EXPECT_FALSE(b.readable);
    EXPECT_EQ(b.writeResult, -2105);
    EXPECT_EQ(b.restartAt, 3);
    ASSERT_TRUE(s.devices.at(1).dmaBuffer);
    EXPECT_TRUE(s.devices[1].dmaBuffer->readable);
    // 0 stands for an attribute that was left out. Writing RestartAt="0" is an error, so a
    // scenario cannot ask for this value by hand.
    EXPECT_EQ(s.devices[1].dmaBuffer->restartAt, 0);
    EXPECT_FALSE(s.devices[1].serialFlash);
    ASSERT_EQ(s.consumer->methods.size(), 1u);
    // A method of the consumer can name a device with its Device attribute.
    EXPECT_EQ(s.consumer->methods[0].device, "Q");
    EXPECT_EQ(s.consumer->methods[0].reboot, devicesim::kNeverReturns);
}

TEST(ScenarioTest, NamesTheLineOfWhatIsWrong) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "line 1: no element found"},
        {"<Other/>", "line 1: the root element must be Scenario"},
        {"<Scenario>\n<Device/>\n</Scenario>", "line 2: a Device needs a Serial"},
        {"<Scenario>\n<Device Serial=\"A\"/>\n</Scenario>", "line 2: no Template for device 'A'"},
        {"<Scenario Template=\"t\">\n<Device Serial=\"A\"/>\n<Device Serial=\"A\"/></Scenario>",
         "line 3: Serial 'A' is used twice"},
        {"<Scenario Template=\"/etc/t\"/>", "line 1: Template '/etc/t' is not relative to the scenario"},
        {"<Scenario Template=\"t\">\n\n<Device Serial=\"A\" Driver=\"/d\"/></Scenario>",
         "line 3: Driver '/d' is not relative to the scenario"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\" RunningImage=\"/x\"/></Scenario>",
         "line 1: RunningImage '/x' is not relative to the scenario"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\" AppearAt=\"3\" VanishAt=\"2\"/></Scenario>",
         "line 1: device 'A' vanishes before it appears"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\" ReturnAt=\"3\"/></Scenario>",
         "line 1: device 'A' returns before it vanishes"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\" AppearAt=\"-1\"/></Scenario>",
         "line 1: invalid AppearAt '-1'"},
        {"<Scenario Template=\"t\" RescanDelayMs=\"10001\"/>", "line 1: invalid RescanDelayMs '10001'"},
        {"<Scenario Template=\"t\" Persistent=\"yes\"/>", "line 1: invalid Persistent 'yes'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\" FirmwareValue=\"2.5\"/></Scenario>",
         "line 1: invalid FirmwareValue '2.5'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><SetID Result=\"x\"/></Device></Scenario>",
         "line 1: invalid Result 'x'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><SetID Code=\"1\"/></Device></Scenario>",
         "line 1: unknown attribute 'Code' of SetID"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Method Path=\"/x\"/></Device></Scenario>",
         "line 1: a Method needs a Path of the form 'List/Name@signature'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Components/></Device></Scenario>",
         "line 1: Components needs a File relative to the scenario"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Open><X/></Open></Device></Scenario>",
         "line 1: elements nested too deeply"},
        {"<Scenario>text</Scenario>", "line 1: unexpected text"},
        {"<Scenario>\n<Device Serial=\"A\" Template=\"t\">\n</Devise>", "line 3: mismatched tag"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess Capacity=\"0\"/></Device></Scenario>",
         "line 1: a FileAccess needs a Capacity of at least 1"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess "
         "VanishDuring=\"Write\"/></Device></Scenario>",
         "line 1: invalid VanishDuring 'Write'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess "
         "VanishDuring=\"Close\"/></Device></Scenario>",
         "line 1: a FileAccess that vanishes during an operation needs a FallbackVersion"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess ShortAt=\"-1\"/></Device></Scenario>",
         "line 1: invalid ShortAt '-1'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess Size=\"1\"/></Device></Scenario>",
         "line 1: unknown attribute 'Size' of FileAccess"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Method Path=\"L/M@i\" Entry=\"yes\"/></Device>"
         "</Scenario>",
         "line 1: invalid Entry 'yes'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Method Path=\"L/M@i\" Reboot=\"0\"/></Device>"
         "</Scenario>",
         "line 1: invalid Reboot '0'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Method Path=\"L/M@i\" Wait=\"1\"/></Device>"
         "</Scenario>",
         "line 1: unknown attribute 'Wait' of Method"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Settings RefuseFlags=\"-1\"/></Device></Scenario>",
         "line 1: invalid RefuseFlags '-1'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Settings LoadFails=\"true\"/></Device></Scenario>",
         "line 1: invalid LoadFails 'true'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><Settings File=\"s\"/></Device></Scenario>",
         "line 1: unknown attribute 'File' of Settings"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess EraseResult=\"e\"/></Device></Scenario>",
         "line 1: invalid EraseResult 'e'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><FileAccess HashCode=\"2\"/></Device></Scenario>",
         "line 1: invalid HashCode '2'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><DriverTree Keep=\"X\"/></Device></Scenario>",
         "line 1: unknown attribute 'Keep' of DriverTree"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><SerialFlash Signature=\"256\"/></Device></Scenario>",
         "line 1: invalid Signature '256'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><SerialFlash StuckBusy=\"yes\"/></Device></Scenario>",
         "line 1: invalid StuckBusy 'yes'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><DMABuffer RestartAt=\"0\"/></Device></Scenario>",
         "line 1: invalid RestartAt '0'"},
        {"<Scenario Template=\"t\"><Device Serial=\"A\"><DMABuffer Pending=\"1\"/></Device></Scenario>",
         "line 1: unknown attribute 'Pending' of DMABuffer"},
        {"<Scenario>\n<Consumer File=\"/c.xml\"/></Scenario>",
         "line 2: Consumer needs a File relative to the scenario"},
        {"<Scenario><Consumer File=\"c\"/>\n<Consumer File=\"c\"/></Scenario>", "line 2: a second Consumer"},
        {"<Scenario><Consumer File=\"c\"><Selector Path=\"S\"/></Consumer></Scenario>",
         "line 1: a Selector needs a Path and the features it Selects"},
        {"<Scenario><Consumer File=\"c\"><SetID/></Consumer></Scenario>", "line 1: unknown element 'SetID'"},
        {"<Scenario><Consumer File=\"c\"><Method Path=\"x/\"/></Consumer></Scenario>",
         "line 1: a Method needs a Path of the form 'List/Name@signature'"},
    };
    for (const Case& c : cases) {
        // Adds the document to a failure report, as the cases all fail on the same lines below.
        SCOPED_TRACE(c.text);
        Scenario s;
        // One device is planted beforehand. If a failed parse cleared the list the count would be
        // 0, and if it added the devices read so far it would be 2 or more.
        s.devices.emplace_back();
        std::string error;
        EXPECT_FALSE(parse(c.text, s, error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.devices.size(), 1u) << "left as it was";
    }
    // One byte above the limit.
    std::string big(devicesim::kMaxScenarioBytes + 1, ' ');
    Scenario s;
    std::string error;
    EXPECT_FALSE(parse(big, s, error));
    EXPECT_EQ(error.rfind("line 0: ", 0), 0u);
}

}  // namespace
