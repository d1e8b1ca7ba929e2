// DirectShow registrations in the test's own process, over the DirectShow module's stand-in beside the test
// program and the jobs' scenario: the rows' registration cells as root and forced "not elevated", register
// and unregister all, the friendly name, and the module's faults.
#include <gtest/gtest.h>

#include <cstdlib>

#include "FrameTestSupport.h"
#include "GuiTestSupport.h"
#include "KzTestPaths.h"
#include "ProgramRun.h"
#include "platform/win32/Registry.h"
#include "producer_pcie/CallerElevation.h"
#include "tools/common/MessageDialogs.h"

namespace {

using win32::RegistryKey;
using win32::RootKey;

// Each registered device is a subkey named by its serial, with its name in the FriendlyName value.
// The fixture removes the whole key around each test.
constexpr const char* kDevicesKey = "SOFTWARE\\HOLVENT\\dshowbridge\\Devices";
constexpr int kColumnRegistered = 7;
constexpr int kColumnFriendlyName = 8;
// The rows in list order, so the values serve as row numbers and rowCount must match the item
// count.
enum Row { rGEV1, rGEV2, rU3V, rNoHandler, rowCount };
const wxColour kRed(255, 0, 0);

// An absent key gives an empty list, so "no key" and "a key without devices" look the same to the
// tests.
std::vector<std::string> registered() {
    const std::optional<RegistryKey> key = RegistryKey::open(RootKey::localMachine, kDevicesKey);
    return key ? key->subkeyNames() : std::vector<std::string>();
}

// Gives an empty string when the key or the value is missing, so a test can use "" to mean that no
// name was written.
std::string friendlyName(const std::string& serial) {
    const std::optional<RegistryKey> key =
        RegistryKey::open(RootKey::localMachine, std::string(kDevicesKey) + "\\" + serial);
    return key ? key->queryString("FriendlyName").value_or("") : "";
}

// Writes straight to the registry, past the module, and is called before make() so that the
// constructor's refresh finds the entry. A failed ASSERT leaves only this helper; the test itself
// goes on.
void registerByHand(const std::string& serial, const std::string& name) {
    const std::optional<RegistryKey> key =
        RegistryKey::create(RootKey::localMachine, std::string(kDevicesKey) + "\\" + serial);
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->setString("FriendlyName", name));
}

// A test prepares the registry and environment first and calls make() afterwards, because the
// frame already reads the registrations while it is constructed.
class DirectShow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        plugins() = camdesk_test::devicesimOnlyPluginFolder("dshow-plugins", KZ_PLUGIN_DIR);
    }
    // The static lives in a function so that it exists from the first call on; the returned
    // reference lets SetUpTestSuite fill it once for the whole suite.
    static std::string& plugins() {
        static std::string folder;
        return folder;
    }
    void SetUp() override {
        setenv("DEVHUB_PLUGIN_PATH", plugins().c_str(), 1);
        setenv("DEVHUB_SCENARIO", (std::string(KZ_SCENARIO_DIR) + "/Jobs.xml").c_str(), 1);
        RegistryKey::remove(RootKey::localMachine, kDevicesKey);
    }
    // Runs after failed assertions too, so what a test leaves half done doesn't reach the next
    // one. The frame goes first, then the key and the environment.
    void TearDown() override {
        removeDialogScript();
        if (frame_)
            guitest::destroyAndWait(frame_);
        RegistryKey::remove(RootKey::localMachine, kDevicesKey);
        // Variables set with setenv outlive the test in this process, so each switch a test here
        // may have set is cleared, whether it was set or not.
        for (const char* variable : {kz::forceNotElevatedVariable, "KZ_DSHOW_FAULTS", "KZ_DSHOW_EMPTY_SERIAL",
                                     "KZ_DSHOW_NO_TERMINATOR"})
            unsetenv(variable);
        setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
    }
    // Overwrites frame_ without destroying an earlier frame; a test that needs a second one must
    // destroy the first before calling this again.
    DeviceConfigureFrame& make() {
        frame_ = camdesk_test::makeFrame();
        return *frame_;
    }
    std::pair<wxString, wxString> cells(long row) const {
        return {frame_->deviceList->GetItemText(row, kColumnRegistered),
                frame_->deviceList->GetItemText(row, kColumnFriendlyName)};
    }
    wxString logFrom(long position) const { return camdesk_test::logFrom(*frame_, position); }
    // Sends the menu event directly, so the handler has finished when this returns and the entry's
    // enabled state plays no part.
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame_->ProcessWindowEvent(event);
    }
    // Null means there is nothing for TearDown to destroy. A test whose frame is already gone must
    // reset this, or TearDown would use a dead window.
    DeviceConfigureFrame* frame_ = nullptr;
};

using Cells = std::pair<wxString, wxString>;

TEST_F(DirectShow, RegistrationsAsRootAndForcedNotElevated) {
    registerByHand("GEV00002", "Line camera");
    // No listed device has this serial: the item count below shows that such a registration adds
    // no row.
    registerByHand("GONE0001", "Unplugged");
    {
        DeviceConfigureFrame& frame = make();
        ASSERT_EQ(frame.deviceList->GetItemCount(), rowCount);
        EXPECT_TRUE(frame.runningAsAdministrator);
        EXPECT_EQ(cells(rGEV2), Cells("yes", "Line camera"));
        EXPECT_EQ(cells(rGEV1), Cells("no", "not registered"));
        EXPECT_EQ(cells(rU3V), Cells("no", "not registered"));
        frame.Maximize(false);
        frame.SetSize(wxRect(0, 0, 1400, 500));
        guitest::screenshot(frame, "as-root");
        // The entry needs a registered device and the rights.
        frame.updateMenuState(rGEV2);
        EXPECT_TRUE(frame.setFriendlyNameItem->IsEnabled());
        frame.updateMenuState(rGEV1);
        EXPECT_FALSE(frame.setFriendlyNameItem->IsEnabled());
        guitest::destroyAndWait(frame_);
        frame_ = nullptr;
    }
    // The registry stays as it was between the two frames, so the cells that differ below come
    // from the forced rights alone.
    setenv(kz::forceNotElevatedVariable, "1", 1);
    DeviceConfigureFrame& frame = make();
    EXPECT_FALSE(frame.runningAsAdministrator);
    // An existing registration is still shown without rights; only the missing one changes, from
    // "no" to "unknown".
    EXPECT_EQ(cells(rGEV2), Cells("yes", "Line camera"));
    EXPECT_EQ(cells(rGEV1), Cells("unknown", "Restart with elevated rights to see this"));
    frame.updateMenuState(rGEV2);
    EXPECT_FALSE(frame.setFriendlyNameItem->IsEnabled());
    frame.Maximize(false);
    frame.SetSize(wxRect(0, 0, 1400, 500));
    guitest::screenshot(frame, "not-elevated");
}

TEST_F(DirectShow, RegisterAndUnregisterAll) {
    make();
    command(miRegisterAllDevices);
    EXPECT_EQ(registered(), (std::vector<std::string>{"GEV00001", "GEV00002", "NOH00001", "U3V00001"}));
    // The default name joins product and serial with an underscore: "kzTest-U" and "U3V00001" give
    // "kzTest-U_U3V00001".
    EXPECT_EQ(friendlyName("U3V00001"), "kzTest-U_U3V00001");
    EXPECT_EQ(cells(rU3V), Cells("yes", "kzTest-U_U3V00001"));
    command(miUnregisterAllDevices);
    EXPECT_TRUE(registered().empty());
    EXPECT_EQ(cells(rU3V), Cells("no", "not registered"));
}

TEST_F(DirectShow, WithoutRightsOnlyThePrompt) {
    setenv(kz::forceNotElevatedVariable, "1", 1);
    DeviceConfigureFrame& frame = make();
    // One answer for each of the three commands below: the first two cancel the prompt, the last
    // accepts it.
    setDialogScript(
        {{wxID_CANCEL, guitest::screenshotPath("restart-prompt")}, {wxID_CANCEL, ""}, {wxID_OK, ""}});
    command(miRegisterAllDevices);
    command(miUnregisterAllDevices);
    ASSERT_EQ(shownDialogs().size(), 2u);
    EXPECT_EQ(shownDialogs()[0].caption, "Administrator Rights Needed");
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxCANCEL | wxICON_INFORMATION);
    EXPECT_TRUE(registered().empty());
    EXPECT_FALSE(frame.IsBeingDeleted());
    // OK closes the frame, which ends the program.
    command(miRegisterAllDevices);
    // The frame goes away only once pending events run, hence the wait. The reference is used just
    // for its address, which stays valid to compare after the window is gone.
    EXPECT_TRUE(guitest::waitFor([&] { return wxTopLevelWindows.Find(&frame) == nullptr; }));
    frame_ = nullptr;
    EXPECT_TRUE(registered().empty());
}

TEST_F(DirectShow, FriendlyName) {
    // Gives GEV00002 its default name, so that entering the same text again counts as unchanged.
    registerByHand("GEV00002", "kzTest-G_GEV00002");
    DeviceConfigureFrame& frame = make();
    frame.Show();
    struct Case {
        const char* name;
        long row;
        ScriptedAnswer answer;
        int status;
        const char* line;
    } cases[] = {
        {"new name",
         rGEV1,
         {wxID_OK, guitest::screenshotPath("text-entry"), "Area camera"},
         0,
         "Trying to assign Area camera as a friendly name to device GEV00001.\n"},
        {"unchanged default",
         rGEV2,
         {wxID_OK, "", "kzTest-G_GEV00002"},
         -5,
         "The friendly name for this device has not been changed.\n"},
        {"another's cell",
         rGEV2,
         {wxID_OK, "", "not registered"},
         -6,
         "WARNING: Another device is using this friendly name already. Operation skipped.\n"},
        {"cancelled",
         rGEV2,
         {wxID_CANCEL, ""},
         -4,
         "Operation canceled by the user or invalid (empty) input.\n"},
    };
    // The order matters: the first case registers GEV00001, so the list of serials is taken anew
    // for each case. Setting a script also restarts the shown dialogs, which is why each case
    // expects exactly one.
    for (const Case& c : cases) {
        const std::vector<std::string> before = registered();
        setDialogScript({c.answer});
        const long start = frame.logCtrl->GetLastPosition();
        EXPECT_EQ(frame.setDirectShowFriendlyName(c.row), c.status) << c.name;
        EXPECT_TRUE(logFrom(start).Contains(c.line)) << c.name << "\n" << logFrom(start);
        ASSERT_EQ(shownDialogs().size(), 1u) << c.name;
        EXPECT_EQ(shownDialogs()[0].caption, "New friendly name:") << c.name;
        if (c.status != 0) {
            EXPECT_EQ(registered(), before) << c.name;
        }
    }
    EXPECT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(friendlyName("GEV00001"), "Area camera");
    EXPECT_EQ(cells(rGEV1), Cells("yes", "Area camera"));
    const std::optional<RegistryKey> key =
        RegistryKey::open(RootKey::localMachine, std::string(kDevicesKey) + "\\GEV00001");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->queryString("Product"), "kzTest-G");
    EXPECT_EQ(key->queryString("Family"), "kzTestFamily");
    const std::optional<win32::RegistryValue> id = key->queryValue("DeviceID");
    // The size is tested before the first byte is read. The device ID 1, stored low byte first, is
    // 1 0 0 0.
    ASSERT_TRUE(id && id->data.size() == 4);
    EXPECT_EQ(id->data[0], 1);
}

TEST_F(DirectShow, FriendlyNameWithoutRightsTestsDuplicatesFirst) {
    registerByHand("GEV00002", "kzTest-G_GEV00002");
    setenv(kz::forceNotElevatedVariable, "1", 1);
    DeviceConfigureFrame& frame = make();
    // The first call uses one answer and stops at the unchanged name with no prompt; the second
    // uses two, the name and then the cancelled prompt.
    setDialogScript({{wxID_OK, "", "kzTest-G_GEV00002"}, {wxID_OK, "", "Fresh name"}, {wxID_CANCEL, ""}});
    EXPECT_EQ(frame.setDirectShowFriendlyName(rGEV2), -5);
    // The status is 0 although the prompt was cancelled and nothing was registered, so the
    // registry is checked separately below.
    EXPECT_EQ(frame.setDirectShowFriendlyName(rGEV1), 0);
    ASSERT_EQ(shownDialogs().size(), 3u);
    EXPECT_EQ(shownDialogs()[2].caption, "Administrator Rights Needed");
    EXPECT_EQ(friendlyName("GEV00001"), "");
    // No selection: the box, nothing asked.
    setDialogScript({{wxID_OK, ""}});
    EXPECT_EQ(frame.setDirectShowFriendlyName(-1), -1);
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxICON_WARNING);
}

TEST_F(DirectShow, ModuleFaults) {
    // Both devices are registered, so a row reading "no" below is the work of a fault and not of a
    // missing entry.
    registerByHand("GEV00001", "One");
    registerByHand("GEV00002", "Two");
    // The first count of the constructor's refresh answers -7, with no entries counted.
    setenv("KZ_DSHOW_FAULTS", "DSA_GetDeviceCount#1=-7", 1);
    setenv("KZ_DSHOW_EMPTY_SERIAL", "GEV00001", 1);
    setenv("KZ_DSHOW_NO_TERMINATOR", "GEV00002", 1);
    DeviceConfigureFrame& frame = make();
    EXPECT_TRUE(frame.logCtrl->GetValue().StartsWith("DSA_GetDeviceCount function returned an error: -7.\n"));
    EXPECT_EQ(camdesk_test::logColourAt(frame, "DSA_GetDeviceCount function returned an error"), kRed);
    // Later refreshes: the serial of size 0 leaves its device out; the unterminated answer reads whole.
    EXPECT_EQ(cells(rGEV1), Cells("no", "not registered"));
    EXPECT_EQ(cells(rGEV2), Cells("yes", "Two"));

    unsetenv("KZ_DSHOW_FAULTS");  // each copy of the module counts its own calls
    // A second module object that logs to the same frame, so its messages can be read from that
    // frame's log.
    DirectShowModule without(&frame);
    without.load(KZ_DSHOW_WITHOUT_REGISTER);
    ASSERT_TRUE(without.isLoaded());
    const long start = frame.logCtrl->GetLastPosition();
    EXPECT_EQ(without.registerDevice(1, "kzTest-G", "Name", "GEV00001", "kzTestFamily"), -1);
    EXPECT_EQ(logFrom(start), "DSA_RegisterDevice function not available.\n");
    std::map<std::string, std::string> registrations;
    // Listing works without the register function. Two devices are registered and the empty serial
    // still leaves out GEV00001, so one remains.
    EXPECT_EQ(without.getRegisteredDevices(registrations), 1u);

    // Without the module every refresh says so, no row reads "yes" and the friendly name stays disabled.
    frame.directShowModule.unload();
    const long refresh = frame.logCtrl->GetLastPosition();
    frame.refreshDeviceList();
    EXPECT_TRUE(logFrom(refresh).StartsWith("DSA_GetDeviceCount function not available.\n"))
        << logFrom(refresh);
    // GEV00002 is still in the registry and read "yes" before the unload, so the cell depends on
    // the module's answer and not on the key itself.
    EXPECT_EQ(cells(rGEV2), Cells("no", "not registered"));
    frame.updateMenuState(rGEV2);
    EXPECT_FALSE(frame.setFriendlyNameItem->IsEnabled());
}

}  // namespace
