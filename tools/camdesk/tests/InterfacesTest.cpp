// The interface configuration around the rescans in the test's own process, over the interface scenario:
// every technology and interface enumerated while the rescan runs, the producers' settings back afterwards,
// ignored interfaces' devices grey and GigE devices outside their adapter's subnets red.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FrameTestSupport.h"
#include "GuiTestSupport.h"
#include "KzTestPaths.h"
#include "ScriptedHandler.h"
#include "platform/devhub/devhubTestSeams.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"
#include "tools/common/Exceptions.h"

namespace {

const wxColour kRed(255, 0, 0);
const wxColour kIgnored(200, 200, 200);
// The rows in the order in which the scenario's devices appear in the list, counted from 0.
// kOtherMaskLine names "row 1", which is rOtherMask, so a device added to the scenario may shift
// both.
enum Row { rInside, rOtherMask, rIgnoredU3V, rGigEVisionProducer, rowCount };

const char* const kWarning =
    "\nWARNING: Some interfaces are being ignored during device enumeration!!! Devices connected to those "
    "interfaces will appear in grey in the device list above. To fix this, double click on the device to "
    "configure those interfaces in Lookglass\n";
const char* const kOtherMaskLine =
    "WARNING: GigE Vision device 'GEV00002' in row 1 will currently not work properly as its network "
    "configuration is invalid in the current setup. Run 'ipdesk' with 'Advanced Device Discovery' enabled to "
    "get more information on this).\n";

// The producers' settings as the consumer tree holds them between rescans.
const char* const kRestored[] = {
    "devicesim consumer GenTL/System/kzInterfaceTechnologyToIgnoreSelector=GEV "
    "kzInterfaceTechnologyToIgnoreEnable=False\n",
    "devicesim consumer GenTL/System/InterfaceSelector=2 InterfaceID=U3V-0 InterfaceType=U3V "
    "kzDeviceUpdateListBehaviour=ForceIgnore\n",
    "devicesim consumer GenTL/Producers/Producer0/System/kzInterfaceTechnologyToIgnoreSelector=GigEVision "
    "kzInterfaceTechnologyToIgnoreEnable=True\n",
    "devicesim consumer GenTL/Interfaces/Interface0/kzGevAdvancedDeviceDiscoveryEnable True\n",
    "devicesim consumer GenTL/Producers/Producer0/Interfaces/Interface0/kzGevAdvancedDeviceDiscoveryEnable "
    "True\n",
};

// Asks for the size with a null buffer first, then fills a string of that size. Returning through
// c_str() ends the text at its first NUL, so a terminator counted in the size doesn't end up in
// the result.
std::string dump() {
    size_t size = 0;
    devhubTestDumpState(nullptr, &size);
    std::string text(size, '\0');
    devhubTestDumpState(text.data(), &size);
    return text.c_str();
}

// Each test gets a fresh fixture, but the environment, the handler scripts and applicationExitCode
// belong to the process. SetUp and TearDown therefore put them into a known state around each
// test.
class Interfaces : public testing::Test {
protected:
    static void SetUpTestSuite() {
        camdesk_test::enterScriptedHandler();
        // The simulated devices alone, without phantomcam's cameras.
        plugins() = camdesk_test::devicesimOnlyPluginFolder("interfaces-plugins", KZ_PLUGIN_DIR);
    }
    // A function-local static, as the folder is made once for the suite while SetUp reads it
    // before every test.
    static std::string& plugins() {
        static std::string folder;
        return folder;
    }
    // Runs before the test body builds its frame, so the constructor's rescan already sees these
    // variables. A test's own handler script must be set after the clear() here.
    void SetUp() override {
        setenv("DEVHUB_PLUGIN_PATH", plugins().c_str(), 1);
        setenv("DEVHUB_SCENARIO", KZ_INTERFACES_SCENARIO, 1);
        camdesk_test::handlerScripts().clear();
    }
    // The frame goes while the test's own scenario and plugin path are still set. Only then do the
    // variables return to the defaults for later tests in this process.
    void TearDown() override {
        devhubTestFailCall(nullptr, 0, 0, nullptr);
        if (frame_)
            guitest::destroyAndWait(frame_);
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
        setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        applicationExitCode = 0;
    }
    // The fixture keeps the pointer and TearDown destroys the frame. Call it once per test: a
    // second call would overwrite frame_, and TearDown would no longer reach the first frame.
    DeviceConfigureFrame& make(std::vector<std::wstring> arguments = {}) {
        frame_ = camdesk_test::makeFrame(std::move(arguments));
        return *frame_;
    }
    wxString logFrom(long position) const { return camdesk_test::logFrom(*frame_, position); }
    wxColour logColourAt(const wxString& piece) const { return camdesk_test::logColourAt(*frame_, piece); }
    DeviceConfigureFrame* frame_ = nullptr;
};

TEST_F(Interfaces, RescanGreysIgnoredInterfacesAndFlagsForeignSubnets) {
    DeviceConfigureFrame& frame = make();
    // A fixed size, not maximized, keeps the pixel counts at the end independent of the screen.
    frame.Maximize(false);
    frame.SetSize(wxRect(0, 0, 1200, 600));
    frame.Show();
    // The constructor has already written to the log; from this position on it holds the menu
    // command's text alone.
    const long start = frame.logCtrl->GetLastPosition();
    wxCommandEvent event(wxEVT_MENU, miUpdateDeviceList);
    frame.ProcessWindowEvent(event);
    // An assertion that ends the test, since the checks below read rows by index.
    ASSERT_EQ(frame.deviceList->GetItemCount(), rowCount);
    EXPECT_EQ(frame.deviceList->GetItemText(rIgnoredU3V, 2), "U3V00001");
    EXPECT_EQ(frame.deviceList->GetItemText(rIgnoredU3V, 3), "Present(Interface Ignored)");
    EXPECT_EQ(frame.deviceList->GetItemBackgroundColour(rIgnoredU3V), kIgnored);
    // Inside its adapter's second subnet; the other adapter's only subnet has a wider mask.
    EXPECT_EQ(frame.deviceList->GetItemText(rInside, 3), "Present");
    EXPECT_NE(frame.deviceList->GetItemTextColour(rInside), kRed);
    EXPECT_EQ(frame.deviceList->GetItemTextColour(rOtherMask), kRed);
    EXPECT_NE(frame.deviceList->GetItemBackgroundColour(rOtherMask), kIgnored);
    // Found because the rescan enumerated GigE Vision on the producer that ignores it; only "GEV" greys.
    EXPECT_EQ(frame.deviceList->GetItemText(rGigEVisionProducer, 2), "GEVP0001");
    EXPECT_EQ(frame.deviceList->GetItemText(rGigEVisionProducer, 3), "Present");

    // System module 2 refuses the discovery flag: 1 is above its maximum of 0. The failure is
    // written in red, yet the rescan goes on to the subnet check and "Done.".
    const wxString failure =
        "Failed to configure GEV interfaces of system module 2 for 'advanced device discovery'. Value 1 of "
        "'kzGevAdvancedDeviceDiscoveryEnable' is larger than its maximum 0(numerical error representation: "
        "-2017 (Value too large)). The associated GenTL producer might not support a GenICam file for the "
        "System-module and therefore the required properties are not available.\n";
    EXPECT_EQ(logFrom(start),
              "Updating device list...\n" + failure + kOtherMaskLine + "\nDone.\n" + wxString(kWarning));
    EXPECT_EQ(logColourAt(failure), kRed);
    EXPECT_EQ(logColourAt(kOtherMaskLine), kRed);
    EXPECT_NE(logColourAt("WARNING: Some interfaces"), kRed);
    // Taken after the command has returned, so it shows the settings put back: the U3V interface
    // is at ForceIgnore again, though its device was found during the rescan.
    const std::string state = dump();
    for (const char* line : kRestored)
        EXPECT_NE(state.find(line), std::string::npos) << line << state;
    const wxImage picture = guitest::screenshot(frame, "grey-and-red-rows");
    EXPECT_GT(guitest::countPixels(picture, 200, 200, 200), 1000u);  // the ignored interface's row
    EXPECT_GT(guitest::countPixels(picture, 255, 0, 0), 100u);       // the foreign subnet's row and lines
}

// Building the frame is enough, as its constructor rescans and restores. igev=1 turns GEV from
// False, as in kRestored, to True; iu3v=2 gives False under both names, U3V and USB3Vision. The
// interfaces' own settings, such as ForceIgnore on U3V-0, stay as they were.
TEST_F(Interfaces, OverridesOfTheCommandLineAreAppliedAtEveryRestore) {
    make({L"igev=1", L"iu3v=2"});
    const std::string state = dump();
    for (
        const char* line :
        {"GenTL/System/kzInterfaceTechnologyToIgnoreSelector=GEV kzInterfaceTechnologyToIgnoreEnable=True\n",
         "GenTL/System/kzInterfaceTechnologyToIgnoreSelector=U3V kzInterfaceTechnologyToIgnoreEnable=False\n",
         "GenTL/System/kzInterfaceTechnologyToIgnoreSelector=PCI kzInterfaceTechnologyToIgnoreEnable=False\n",
         "GenTL/Producers/Producer0/System/kzInterfaceTechnologyToIgnoreSelector=GigEVision "
         "kzInterfaceTechnologyToIgnoreEnable=True\n",
         "GenTL/Producers/Producer0/System/kzInterfaceTechnologyToIgnoreSelector=USB3Vision "
         "kzInterfaceTechnologyToIgnoreEnable=False\n",
         "InterfaceID=U3V-0 InterfaceType=U3V kzDeviceUpdateListBehaviour=ForceIgnore\n",
         "InterfaceID=GEV-0 InterfaceType=GEV kzDeviceUpdateListBehaviour=NotConfigured\n"})
        EXPECT_NE(state.find(line), std::string::npos) << line << state;
}

// The fault is set after make(), or the constructor's own refresh would use it up. rescanDevices
// is called directly so that the exception reaches EXPECT_THROW instead of passing through event
// handling.
TEST_F(Interfaces, AFailingReadInTheRefreshLeavesTheCommandWithTheSettingsRestored) {
    DeviceConfigureFrame& frame = make();
    // The refresh's first read, of the device list's change counter, comes after the configuration step.
    devhubTestFailCall("devhubChangedCounter", 1, -2100, "The list is gone");
    EXPECT_THROW(frame.rescanDevices(false), kzKESTO::acquire::KestoZeverivException);
    // The exception has left the rescan halfway, yet the producers must not be left with every
    // interface enumerated.
    const std::string state = dump();
    for (const char* line : kRestored)
        EXPECT_NE(state.find(line), std::string::npos) << line << state;
    EXPECT_FALSE(frame.logCtrl->GetValue().EndsWith("Done.\n"));
}

TEST_F(Interfaces, AnUpdateFromTheMenuEndsWithTheGreyRowsWarning) {
    camdesk_test::handlerScripts() = camdesk_test::parseHandlerScript("GEV00001 file=1 status=0");
    DeviceConfigureFrame& frame = make();
    frame.Show();
    // Set directly in place of a click on the row; the menu command works on the selected device.
    frame.deviceList->selectedDevice = rInside;
    // Cleared just before the command, so that index 3 below counts from the command's first
    // handler call.
    camdesk_test::handlerCalls().clear();
    const long start = frame.logCtrl->GetLastPosition();
    wxCommandEvent event(wxEVT_MENU, miUpdateFromSpecificPackage);
    frame.ProcessWindowEvent(event);
    ASSERT_GE(camdesk_test::handlerCalls().size(), 4u);
    // The fourth call is the update itself. Its record also holds the state at that moment: the
    // poll timer stopped and the device's row coloured.
    EXPECT_EQ(camdesk_test::handlerCalls()[3],
              "updateFirmware GEV00001 unattended 0 keep 1 online 0 poll stopped row rgb(200, 255, 200)");
    // The update is followed by a rescan, so the log ends as after a plain one and the ignored row
    // is grey again.
    EXPECT_TRUE(logFrom(start).EndsWith("\nDone.\n" + wxString(kWarning))) << logFrom(start);
    EXPECT_EQ(frame.deviceList->GetItemBackgroundColour(rIgnoredU3V), kIgnored);
}

}  // namespace
