// The main frame in the test's own process, in a real window under the private X server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <wx/config.h>
#include <wx/menu.h>

#include "FrameTestSupport.h"
#include "GuiTestSupport.h"
#include "KzTestPaths.h"
#include "platform/power/powrprof.h"
#include "platform/win32/OsVersion.h"
#include "producer_pcie/CallerElevation.h"
#include "tools/camdesk/Administrator.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"
#include "tools/common/MessageDialogs.h"

namespace {

// Holds what the tests of a real main frame share: the suite points the process's environment at
// the test plug-ins once, each test builds its frame through make(), and TearDown clears the
// frame, the scripted dialogs and the forced system version, also after a failed ASSERT.
class Frame : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // phantomcam's globals hold heap blocks that the leak checker reports once the last close unloads it.
        static void* const kept = dlopen((std::string(KZ_PLUGIN_DIR) + "/phantomcam.so").c_str(),
                                         RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        (void)kept;
        // The last argument 1 overwrites values inherited from the shell, so the device list does
        // not depend on who starts the tests. The suite sets them before any test makes a frame.
        setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
        // The tests grant the rights where they need them.
        setenv(kz::forceNotElevatedVariable, "1", 1);
    }
    // The environment belongs to the whole process, so the variable would otherwise reach the
    // suites that run after this one.
    static void TearDownTestSuite() { unsetenv(kz::forceNotElevatedVariable); }
    void TearDown() override {
        removeDialogScript();
        // Null when the test made no frame or has already destroyed it, as StoredLastCheck does.
        if (frame_)
            guitest::destroyAndWait(frame_);
        // An empty value ends the override, so a version forced by one test does not decide the
        // next test's menus.
        win32::setOsVersionForTesting(std::nullopt);
    }
    // Only the latest frame is remembered. A test that needs a second one must destroy the first
    // itself, or TearDown will miss it. The reference is valid until the frame is destroyed.
    DeviceConfigureFrame& make(std::vector<std::wstring> arguments = {}) {
        frame_ = camdesk_test::makeFrame(std::move(arguments));
        return *frame_;
    }
    // A click on a check entry: the mark changes first, then the handler runs.
    void click(wxMenuItem* item) {
        // Because the mark has already flipped when the handler runs, a handler whose question is
        // answered No has to flip it back. A checked entry, for example, arrives unchecked with
        // the event's integer at 0.
        item->Check(!item->IsChecked());
        wxCommandEvent event(wxEVT_MENU, item->GetId());
        event.SetInt(item->IsChecked() ? 1 : 0);
        // The event is processed synchronously: the handler and its dialogs are done on return, so
        // a test can check the outcome on its next line.
        frame_->ProcessWindowEvent(event);
    }
    // For entries without a mark; the event carries the id alone.
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame_->ProcessWindowEvent(event);
    }
    // A plain pointer, since the window is ended through destroyAndWait and not by delete.
    DeviceConfigureFrame* frame_ = nullptr;
};

TEST_F(Frame, MenusListAndStartText) {
    DeviceConfigureFrame& frame = make();
    EXPECT_EQ(frame.GetTitle(), mainFrameTitle());
    // Only the fixed beginning is spelled out; what follows the last parenthesis is covered by the
    // comparison with mainFrameTitle() alone.
    EXPECT_TRUE(
        frame.GetTitle().StartsWith("camdesk - Tool For HOLVENT Imaging And Image Capture Devices(Firmware "
                                    "Updates, Log-Output Configuration, etc.)("));
    wxMenuBar* bar = frame.GetMenuBar();
    // An ASSERT, because the lines below index the menus up to 3.
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&Action");
    EXPECT_EQ(bar->GetMenuLabel(3), "&Help");
    EXPECT_EQ(bar->GetMenu(2)->GetMenuItemCount(), 2u);  // no idle-state entry on NT 6.2
    EXPECT_EQ(frame.cpuIdleStatesItem, nullptr);
    EXPECT_TRUE(frame.persistentUserSetSettingsItem->IsChecked());
    EXPECT_TRUE(frame.selectBestMatchingFirmwareItem->IsChecked());
    EXPECT_TRUE(frame.autoCheckWeeklyItem->IsChecked());
    // These entries act on a device, and no row is selected yet (selectedDevice is -1 below), so
    // they start greyed.
    for (wxMenuItem* item :
         {frame.setIDItem, frame.updateFromLatestLocalPackageItem, frame.updateFromOnlinePackageItem,
          frame.updateFromSpecificPackageItem, frame.verifyFirmwareItem,
          frame.updatePermanentDMABufferSizeItem, frame.setFriendlyNameItem})
        EXPECT_FALSE(item->IsEnabled()) << item->GetItemLabel();
    EXPECT_EQ(frame.deviceList->GetColumnCount(), 9);
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    frame.deviceList->GetColumn(8, column);
    EXPECT_EQ(column.GetText(), "DirectShow Friendly Name");
    EXPECT_EQ(frame.deviceList->selectedDevice, -1);
    // Between the device list's lines of the constructor's refresh and those of the rescan.
    EXPECT_NE(frame.logCtrl->GetValue().find("\n\nPress 'F1' for help.\n\nProcessed command line parameters: "
                                             "none\n\n"),
              wxString::npos);
    EXPECT_GE(frame.lastDeviceListChangeCounter, 0);
    EXPECT_EQ(frame.helpContent().keyboardShortcuts.size(), 17u);
    EXPECT_EQ(frame.helpContent().commandLineOptions.size(), 17u);
}

TEST_F(Frame, PersistentUserSetQuestion) {
    DeviceConfigureFrame& frame = make();
    // The answers are used up in order, one per dialog; a path beside an answer asks for a picture
    // of that dialog, an empty string for none.
    setDialogScript({{wxID_NO, guitest::screenshotPath("disable")}, {wxID_YES, ""}, {wxID_NO, ""}});
    click(frame.persistentUserSetSettingsItem);  // No: the entry stays as before the click
    EXPECT_TRUE(frame.persistentUserSetSettingsItem->IsChecked());
    click(frame.persistentUserSetSettingsItem);  // Yes: unchecked
    EXPECT_FALSE(frame.persistentUserSetSettingsItem->IsChecked());
    click(frame.persistentUserSetSettingsItem);  // No to enabling: stays unchecked
    EXPECT_FALSE(frame.persistentUserSetSettingsItem->IsChecked());
    ASSERT_EQ(shownDialogs().size(), 3u);
    EXPECT_EQ(shownDialogs()[0].caption, "UserSet settings and Firmware Update");
    EXPECT_EQ(
        shownDialogs()[0].message,
        "Are you sure you want to disable persistent UserSet settings?\n If you select YES, all UserSet "
        "settings of a GenICam device \n will be deleted every time you update its firmware!");
    // With wxNO_DEFAULT a hasty Enter answers No and so keeps the UserSets.
    EXPECT_EQ(shownDialogs()[0].style, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    EXPECT_NE(shownDialogs()[2].message.find("enable persistent"), wxString::npos);
    EXPECT_NE(shownDialogs()[2].message.find("preserved"), wxString::npos);
    // The best-matching entry asks nothing.
    click(frame.selectBestMatchingFirmwareItem);
    EXPECT_FALSE(frame.selectBestMatchingFirmwareItem->IsChecked());
    EXPECT_EQ(shownDialogs().size(), 3u);
}

// The idle-state entry over the power-management stand-in beside the test program, in a registry of its own.
TEST_F(Frame, IdleStatesOnAnOlderSystem) {
    // The process id keeps test programs running at the same time out of each other's registry;
    // the removal below clears what an earlier process with the same id left.
    const std::string root = testing::TempDir() + "/frame-idle-registry-" + std::to_string(getpid());
    std::system(("rm -rf '" + root + "'").c_str());
    const char* previous = std::getenv("KZ_REGISTRY_ROOT");
    // Copied before the setenv below, which may invalidate the pointer that getenv returned.
    const std::string previousRoot = previous ? previous : "";
    setenv("KZ_REGISTRY_ROOT", root.c_str(), 1);
    // Keys are folders with the prefix k_ and values are files with v_. The braces of the GUIDs
    // are written as %7B and %7D.
    const std::string idleDisable =
        root +
        "/HKLM/k_system/k_powerstandin/k_schemes/k_0/k_%7B54533251-82be-4824-96c1-"
        "47b60b740d00%7D/k_%7B5d76a2ca-e8c0-402f-a133-2158492d58ad%7D/v_acvalueindex";
    const std::string policy = root + "/HKLM/k_system/k_powerstandin/k_schemes/k_0/v_processorpolicy";
    // A file that does not exist reads as an empty string, so comparing with "" checks that the
    // value was never written.
    const auto bytes = [](const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };

    // Has to come before make(), since the menu is built with the frame: on 6.1 it gets the
    // idle-state entry, on 6.2 it does not.
    win32::setOsVersionForTesting(win32::OsVersion{true, 6, 1});
    DeviceConfigureFrame& frame = make();
    ASSERT_NE(frame.cpuIdleStatesItem, nullptr);
    EXPECT_TRUE(frame.cpuIdleStatesItem->IsChecked());  // every AC entry allows promotion, the value is 0
    EXPECT_EQ(frame.GetMenuBar()->GetMenu(2)->GetMenuItemCount(), 3u);
    const auto shortcuts = frame.helpContent().keyboardShortcuts;
    ASSERT_EQ(shortcuts.size(), 18u);
    EXPECT_EQ(shortcuts[6], (std::pair<wxString, wxString>("CTRL+I", "Enable/Disable CPU Idle states")));

    // Without administrator rights only the restart offer; Cancel keeps the program running.
    setDialogScript({{wxID_CANCEL, ""}});
    click(frame.cpuIdleStatesItem);
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Administrator Rights Needed");
    EXPECT_FALSE(frame.IsBeingDeleted());
    EXPECT_EQ(bytes(policy), "");

    // Set directly on the frame, so the next click gets past the restart offer without the process
    // having the rights.
    frame.runningAsAdministrator = true;
    // Starts the next click from a checked entry, whatever the cancelled one left, so that it
    // means disabling.
    frame.cpuIdleStatesItem->Check(true);
    // Yes to disabling: the AC promotion flags and the idle-disable value change.
    setDialogScript({{wxID_YES, guitest::screenshotPath("question")}});
    click(frame.cpuIdleStatesItem);
    EXPECT_EQ(shownDialogs()[0].message,
              "Are you sure you want to disable the C1, C2 and C3 states for ALL processors in this system?");
    // The comparison skips the file's first four bytes; the rest is 1 as a little-endian 32-bit
    // number. The explicit length 4 is needed because the literal would otherwise end at its first
    // zero byte.
    EXPECT_EQ(bytes(idleDisable).substr(4), std::string("\x01\0\0\0", 4));
    const std::string disabled = bytes(policy);
    ASSERT_FALSE(disabled.empty());
    // Starts as true, so the false expected below can only come from the call.
    bool enabled = true;
    EXPECT_TRUE(getProcessorIdleStatesEnabled(enabled));
    EXPECT_FALSE(enabled);
    // No to enabling: the mark shows the setting in force.
    setDialogScript({{wxID_NO, ""}});
    click(frame.cpuIdleStatesItem);
    EXPECT_FALSE(frame.cpuIdleStatesItem->IsChecked());
    EXPECT_EQ(bytes(policy), disabled);
    // A failing write: its box.
    setenv(POWER_FAULTS_VARIABLE, "WriteProcessorPwrScheme#1", 1);
    // Setting a script also starts a new record of shown dialogs: the question is number 0 here
    // and the error box number 1.
    setDialogScript({{wxID_YES, ""}, {wxID_OK, guitest::screenshotPath("setfailed")}});
    click(frame.cpuIdleStatesItem);
    unsetenv(POWER_FAULTS_VARIABLE);
    ASSERT_EQ(shownDialogs().size(), 2u);
    EXPECT_EQ(shownDialogs()[1].caption, "ERROR");
    EXPECT_EQ(shownDialogs()[1].message, "Failed to enable the C1, C2 and C3 states for ALL processors.");
    EXPECT_EQ(shownDialogs()[1].style, wxOK | wxICON_ERROR);
    // An empty string stands for a variable that was not set, which is then removed rather than
    // set to nothing.
    if (previousRoot.empty())
        unsetenv("KZ_REGISTRY_ROOT");
    else
        setenv("KZ_REGISTRY_ROOT", previousRoot.c_str(), 1);
}

TEST_F(Frame, UpdateAllWithNoDeviceDoesNothing) {
    // The simulated families alone, with a scenario of no device.
    const std::string scenarios = std::string(KZ_SCENARIO).substr(0, std::string(KZ_SCENARIO).rfind('/'));
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string plugins = std::string(build ? build : "/tmp") + "/frame-no-device-plugins";
    // The link brings in devicesim alone; with phantomcam beside it the device count would not be
    // 0.
    ASSERT_EQ(std::system(("rm -rf '" + plugins + "' && mkdir -p '" + plugins + "' && ln -s '" +
                           KZ_PLUGIN_DIR + "/devicesim.so' '" + plugins + "/'")
                              .c_str()),
              0);
    setenv("DEVHUB_PLUGIN_PATH", plugins.c_str(), 1);
    setenv("DEVHUB_SCENARIO", (scenarios + "/ConsumerEmpty.xml").c_str(), 1);
    DeviceConfigureFrame& frame = make();
    // The frame has loaded its plug-ins by now, so the suite's values can return for the tests
    // that follow.
    setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
    setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
    ASSERT_EQ(frame.deviceManager.deviceCount(), 0u);
    const wxString before = frame.logCtrl->GetValue();
    // With an empty script and a fresh record, any dialog the command opened would show up in
    // shownDialogs().
    setDialogScript({});
    command(miUpdateAllFromOnlinePackage);
    EXPECT_EQ(frame.logCtrl->GetValue(), before);
    EXPECT_TRUE(shownDialogs().empty());
}

TEST_F(Frame, RedErrorsInTheLog) {
    DeviceConfigureFrame& frame = make({L"Quit"});
    frame.appendLogError("bad\n");
    const wxString text = frame.logCtrl->GetValue();
    EXPECT_EQ(applicationExitCode, 6);
    // The exit code is global to the process and would otherwise carry over into later tests.
    applicationExitCode = 0;
    wxTextAttr attr;
    // One past the start lies inside the word, clear of the style of the text before it.
    frame.logCtrl->GetStyle(text.find("bad") + 1, attr);
    EXPECT_EQ(attr.GetTextColour(), wxColour(255, 0, 0));
    wxTextAttr heading;
    frame.logCtrl->GetStyle(text.find("Press") + 1, heading);
    EXPECT_NE(heading.GetTextColour(), wxColour(255, 0, 0));
    EXPECT_EQ(heading.GetFontWeight(), wxFONTWEIGHT_BOLD);
}

TEST_F(Frame, StoredLastCheck) {
    // A stored text counts only if all of it is a date: "2026-12-01x" begins with a valid one but
    // falls back to 1 January 2000, just like "yesterday".
    for (const auto& [stored, expected] : std::vector<std::pair<wxString, wxDateTime>>{
             {"2026-12-01", wxDateTime(1, wxDateTime::Dec, 2026)},
             {"yesterday", wxDateTime(1, wxDateTime::Jan, 2000)},
             {"2026-12-01x", wxDateTime(1, wxDateTime::Jan, 2000)}}) {
        // Written before make(), because the frame reads the setting while it is being
        // constructed.
        wxConfigBase::Get()->Write(kSettingLastCheck, stored);
        EXPECT_EQ(make().lastOnlineCheck, expected) << stored;
        guitest::destroyAndWait(frame_);
        // Keeps TearDown from destroying the last frame a second time.
        frame_ = nullptr;
    }
    wxConfigBase::Get()->DeleteEntry(kSettingLastCheck);
}

TEST(WeeklyCheck, DueRule) {
    // Seven full days make the check due: the 10th is 17 - 10 = 7 days back, the 11th only 6. A
    // last check in the future is not due either.
    const wxDateTime today(17, wxDateTime::Dec, 2026);
    for (const auto& [last, due] :
         std::vector<std::pair<wxDateTime, bool>>{{wxDateTime(1, wxDateTime::Jan, 2000), true},
                                                  {wxDateTime(10, wxDateTime::Dec, 2026), true},
                                                  {wxDateTime(11, wxDateTime::Dec, 2026), false},
                                                  {today, false},
                                                  {wxDateTime(18, wxDateTime::Dec, 2026), false}})
        EXPECT_EQ(DeviceConfigureFrame::isWeeklyCheckDue(last, today), due) << last.FormatISODate();
}

// The mark tells which factory built a handler. Everything not overridden here stays the base's,
// which lets the test below check the base's answers.
class MarkedHandler : public DeviceHandler {
public:
    MarkedHandler(kzKESTO::acquire::Device* device, int mark) : DeviceHandler(device), mark(mark) {}
    bool isLocalPackageUpdateSupported() override { return false; }
    bool isPackageFileUpdateSupported() override { return false; }
    int mark;
};

TEST(Handlers, TableAndTheFirstFactoryOfANameStays) {
    HandlerFactories factories = makeHandlerFactories();
    // Together with the nine distinct names found once each below, the size shows that the table
    // holds no other family.
    EXPECT_EQ(factories.size(), 9u);
    for (const char* family : {"GigEVisionDevice", "USB3VisionDevice", "kzOrbaRIDGE", "kzOrbaTARN",
                               "kzOrbaTARN3", "kzOrbaQUILL", "kzOrbaCEDAR", "kzBASALT", "ZNQ CA"})
        EXPECT_EQ(factories.count(family), 1u) << family;
    addHandlerFactory(factories, "X",
                      [](kzKESTO::acquire::Device* d) { return std::make_unique<MarkedHandler>(d, 1); });
    addHandlerFactory(factories, "X",
                      [](kzKESTO::acquire::Device* d) { return std::make_unique<MarkedHandler>(d, 2); });
    // The handler gets no device; none of the answers checked below needs one.
    std::unique_ptr<DeviceHandler> handler = createDeviceHandler(factories, "X", nullptr);
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(dynamic_cast<MarkedHandler&>(*handler).mark, 1);
    // Names are matched by exact case, and an unknown name gives null, so callers must check the
    // result.
    EXPECT_EQ(createDeviceHandler(factories, "x", nullptr), nullptr);
    EXPECT_EQ(createDeviceHandler(factories, "", nullptr), nullptr);
    // The base's answers.
    EXPECT_TRUE(handler->showProgressDialogs);
    EXPECT_FALSE(handler->setIdSupported);
    EXPECT_EQ(handler->frame, nullptr);
    EXPECT_FALSE(handler->isOnlineUpdateSupported());
    EXPECT_FALSE(handler->getPermanentDMABufferSize(nullptr));
    VersionNumber version;
    // The base returns 1 and leaves the version as constructed, which the "-1.-1.-1.0" two lines
    // below confirms.
    EXPECT_EQ(handler->getLatestFirmwareVersion(version), 1);
    EXPECT_EQ(handler->formatFirmwareVersion(VersionNumber{4, 1, 2, 3}), "4.1.2.3");
    EXPECT_EQ(handler->formatFirmwareVersion(version), "-1.-1.-1.0");
    // The first part that differs decides: 3 < 4 in the third place outweighs 4 > 0 in the last.
    EXPECT_LT((VersionNumber{1, 2, 3, 4}), (VersionNumber{1, 2, 4, 0}));
}

}  // namespace
