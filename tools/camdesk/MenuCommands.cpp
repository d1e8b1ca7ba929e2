// The main frame's menu commands and the help dialog's content.
#include <wx/log.h>
#include <wx/utils.h>

#include "tools/camdesk/Administrator.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/AboutDialog.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

// Routes the menu ids to their handlers; a new menu entry needs its line here to reach one.
// wxID_ANY in the timer line sends the events of whichever timer the frame owns to OnTimer, so a
// further timer would arrive there too.
wxBEGIN_EVENT_TABLE(DeviceConfigureFrame, wxFrame) EVT_MENU(wxID_EXIT, DeviceConfigureFrame::OnQuit)
    EVT_MENU(wxID_HELP, DeviceConfigureFrame::OnOnlineDocumentation)
        EVT_MENU(wxID_ABOUT, DeviceConfigureFrame::OnAbout) EVT_MENU(miSetID, DeviceConfigureFrame::OnSetID)
            EVT_MENU(miUpdateFromSpecificPackage, DeviceConfigureFrame::OnUpdateFromSpecificPackage) EVT_MENU(
                miUpdateFromLatestLocalPackage, DeviceConfigureFrame::OnUpdateFromLatestLocalPackage)
                EVT_MENU(miUpdateFromOnlinePackage, DeviceConfigureFrame::OnUpdateFromOnlinePackage) EVT_MENU(
                    miUpdateAllFromOnlinePackage, DeviceConfigureFrame::OnUpdateAllFromOnlinePackage)
                    EVT_MENU(miVerifyFirmware, DeviceConfigureFrame::OnVerifyFirmware) EVT_MENU(
                        miConfigureLogOutput, DeviceConfigureFrame::OnConfigureLogOutput)
                        EVT_MENU(miUpdateDeviceList, DeviceConfigureFrame::OnUpdateDeviceList) EVT_MENU(
                            miUpdatePermanentDMABufferSize,
                            DeviceConfigureFrame::OnUpdatePermanentDMABufferSize)
                            EVT_MENU(miCheckForUpdatesNow, DeviceConfigureFrame::OnCheckForUpdatesNow)
                                EVT_MENU(miRegisterAllDevices, DeviceConfigureFrame::OnRegisterAllDevices)
                                    EVT_MENU(miUnregisterAllDevices,
                                             DeviceConfigureFrame::OnUnregisterAllDevices)
                                        EVT_MENU(miSetFriendlyName, DeviceConfigureFrame::OnSetFriendlyName)
                                            EVT_MENU(miPersistentUserSetSettings,
                                                     DeviceConfigureFrame::OnPersistentUserSetSettings)
                                                EVT_MENU(miSelectBestMatchingFirmware,
                                                         DeviceConfigureFrame::OnSelectBestMatchingFirmware)
                                                    EVT_MENU(miCPUIdleStates,
                                                             DeviceConfigureFrame::OnCPUIdleStates)
                                                        EVT_TIMER(wxID_ANY, DeviceConfigureFrame::OnTimer)
                                                            wxEND_EVENT_TABLE()

                                                                namespace {
    constexpr uint32_t kFirstCopyrightYear = 2005;
    // wxNO_DEFAULT makes No the default button, so a hasty Enter does not confirm the change.
    const long kQuestionStyle = wxYES_NO | wxNO_DEFAULT | wxICON_WARNING;
    const long kErrorStyle = wxOK | wxICON_ERROR;
}  // namespace

void DeviceConfigureFrame::OnQuit(wxCommandEvent&) {
    // True forces the close: a close handler cannot veto it.
    Close(true);
}

void DeviceConfigureFrame::OnOnlineDocumentation(wxCommandEvent&) {
    // Both guards act until the function returns, so they must be declared before the browser is
    // launched.
    wxBusyCursor busy;
    wxLogNull quiet;  // no failure report
    wxLaunchDefaultBrowser(wxString(kToolsDocumentationServer) + "/manuals");
}

// Assembles the two lists as plain data, without opening a window, and OnAbout hands them to the
// dialog. They only describe: no key is bound and no option is parsed here, so a change of either
// has to be repeated in these texts.
DeviceConfigureFrame::HelpContent DeviceConfigureFrame::helpContent() const {
    HelpContent content;
    // Ordered by letter, with the function keys last, which is why the list is built in parts
    // around CTRL+I. It ends up with 17 entries, or 18 with the idle-state item.
    content.keyboardShortcuts = {{"CTRL+A", "Update Firmware From Online Source For All Devices"},
                                 {"CTRL+C", "Configure Log Output"},
                                 {"CTRL+D", "Update Permanent DMA Buffer"},
                                 {"CTRL+E", "Get Latest Firmware Information From Over Internet"},
                                 {"CTRL+F", "Update Firmware"},
                                 {"ALT+CTRL+F", "Set Friendly Name"}};
    // The key is listed only when the menu item exists; the pointer is null otherwise.
    if (cpuIdleStatesItem)
        content.keyboardShortcuts.push_back({"CTRL+I", "Enable/Disable CPU Idle states"});
    content.keyboardShortcuts.insert(content.keyboardShortcuts.end(),
                                     {{"CTRL+M", "Enable/Disable Selecting Best Matching Firmware File"},
                                      {"CTRL+O", "Update Firmware From Online Source"},
                                      {"CTRL+P", "Enable/Disable Persistent UserSet Settings"},
                                      {"CTRL+Q", "Quit"},
                                      {"CTRL+R", "Register All Devices(for DirectShow)"},
                                      {"CTRL+S", "Set ID"},
                                      {"CTRL+U", "Unregister All Devices(for DirectShow)"},
                                      {"CTRL+V", "Verify Firmware"},
                                      {"F1", "Display 'About' dialog"},
                                      {"F5", "Update device list"},
                                      {"F12", "Online Documentation"}});
    // Inserted into four of the descriptions below through wxString::Format. Those texts are
    // format strings, so a literal percent sign in them would have to be doubled.
    const wxString maker = kToolsMakerName;
    // Each pair holds the option's names, the long form before the short one where there are two,
    // and its description. The three 'ignore_' options are negative: igev=1 switches the
    // enumeration off.
    content.commandLineOptions = {
        {"'custom_genicam_file' or 'cgf'",
         "Specifies a custom GenICam file to be used to open devices for firmware updates. This can be "
         "useful when "
         "the actual XML on the device is damaged/invalid"},
        {"'force' or 'f'",
         "Will force a firmware update in unattended mode, even if it isn't a newer version"},
        {"'fw_file'",
         wxString::Format("Specifies a custom name for the firmware file to use( you can pass 'online' "
                          "to use the latest version from the %s website(fw_file=online))",
                          maker)},
        {"'fw_path'", "Specifies a custom path for the firmware files"},
        {"'hidden'",
         "Will start the application without showing the splash screen or the application window. This "
         "might be useful when doing a silent configuration in combination with the 'quit' parameter"},
        {"'ignore_gev' or 'igev'",
         wxString::Format(
             "Disables enumerating devices on all GEV interfaces of the system, for all applications "
             "using a %s GenTL producer(syntax: 'igev=1' or 'igev=0')",
             maker)},
        {"'ignore_pci' or 'ipci'",
         wxString::Format("Disables enumerating devices on all PCI/PCIe interfaces of the system, for all "
                          "applications using a %s GenTL producer(syntax: 'ipci=1' or 'ipci=0')",
                          maker)},
        {"'ignore_u3v' or 'iu3v'",
         wxString::Format(
             "Disables enumerating devices on all U3V interfaces of the system, for all applications "
             "using a %s GenTL Producer(syntax: 'iu3v=1' or 'iu3v=0')",
             maker)},
        {"'ipv4_mask'",
         "Specifies an IPv4 address mask to use as a filter for the selected update operations. "
         "Multiple masks can be passed here separated by semicolons"},
        {"'log_file' or 'lf'",
         "Specifies a log file storing the content of this text control upon application shutdown"},
        {"'quit' or 'q'", "Will end the application automatically after all updates have been applied"},
        {"'set_processor_idle_states' or 'spis'",
         "to change the C1, C2 and C3 states for ALL processors in the "
         "current system(syntax: 'spis=1' or 'spis=0')"},
        {"'select_best_matching_firmware' or 'sbmf' ",
         "Defines whether to automatically select the best matching firmware file found in the selected "
         "firmware "
         "package or to present a list of choices to the user if multiple firmware versions have been "
         "detected(syntax: 'sbmf=1' or 'sbmf=0')"},
        {"'set_userset_persistence' or 'sup' ",
         "Sets the persistency of UserSet settings during firmware updates (syntax: 'sup=1' or 'sup=0')"},
        {"'setid' or 'id'",
         "Assigns a device ID to one or many devices(syntax: 'id=<serial>.<id>' or "
         "'id=<product>.<id>', e.g.: id=kzOrbaTARN*.5)"},
        {"'update_fw' or 'ufw'",
         "Updates the firmware of one or many devices(syntax: ufw=<serial> of "
         "ufw=<product>, e.g.: ufw=kzOrba*"},
        {"'update_fw_file' or 'ufwf'",
         "Updates the firmware of one or many devices. Pass a full path to a text file "
         "that contains a serial number or a product type per line"}};
    return content;
}

// Collects icon, texts and lists in one structure and shows it at the end. The usage hints are
// pushed in reading order: general hints, the heading, then the examples.
void DeviceConfigureFrame::OnAbout(wxCommandEvent&) {
    AboutDialogInfo info;
    info.icon = GetIcon();
    info.parent = this;
    info.applicationName = "camdesk";
    info.description = wxString::Format(
        "Configuration tool for %s imaging and image capture devices(firmware updates, log-output "
        "configuration, "
        "etc.)",
        kToolsMakerName);
    info.firstYear = kFirstCopyrightYear;
    info.xmlWrapperCredit = true;
    const wxTextAttr plain = makeLogColourAttr();
    // Line breaks come only from the "\n" in the texts. A comma ends a hint, while neighbouring
    // literals without one are joined, so a lost comma merges two hints. The Lookglass note runs
    // over two hints: the first ends with "via " and the second carries on.
    for (const char* hint :
         {"Right click on a device entry to get a menu with available options for the selected device\n",
          "If a menu entry is disabled the underlying feature is not available for the selected device.\n",
          "\n",
          "Double click on a list entry to start live acquisition from this device in a new instance of "
          "Lookglass "
          "(Lookglass must be locatable via ",
          "the systems path or must reside in the same directory as camdesk!)\n", "\n",
          "Menu entries under 'Action' will be enabled and disabled whenever the currently selected device "
          "changes.\n",
          "\n", "To modify the way log output is generated select 'Action -> Configure Log Output'.\n", "\n",
          "The number of commands that can be passed to the application is not limited.\n",
          "'*' can be used as a wildcard, devices will be searched by serial number AND by product. The "
          "application "
          "will first try to locate a device with a serial number matching the specified string and then (if "
          "no "
          "suitable device is found) a device with a matching product string.\n",
          "\n"})
        info.usageHints.push_back({hint, plain});
    // Pushed between the two loops, because its position makes it the heading of the examples.
    info.usageHints.push_back({"Usage examples:\n", makeLogTextAttr(logCtrl)});
    // The examples use the names listed in helpContent, so a renamed option has to change in both.
    // They mix long and short forms: update_fw and ufw, for instance, are one option. The pattern
    // kzOrbaTARN-2* covers both kzOrbaTARN-200123 and kzOrbaTARN-200124.
    for (const char* example :
         {"camdesk update_fw=kzOrbaTARN-200123 (will update the firmware of the kzOrbaTARN device with the "
          "serial "
          "number kzOrbaTARN-200123)\n",
          "camdesk update_fw=kzOrbaTARN-2* (will update the firmware of ALL kzOrbaTARN devices whose serial "
          "number "
          "starts with kzOrbaTARN-2)\n",
          "camdesk update_fw=kzOrbaTARN-2* lf=output.txt quit (will update the firmware of ALL kzOrbaTARN-2 "
          "devices "
          "in the current system, then will store a log file of the executed operations and afterwards will "
          "terminate the application.)\n",
          "camdesk setid=kzOrbaTARN-200123.5 (will assign the device ID 5 to the kzOrbaTARN device with the "
          "serial "
          "number kzOrbaTARN-200123)\n",
          "camdesk ufw=* (will update the firmware of every device in the system)\n",
          "camdesk ufw=kzOrbaTARN-200123 ufw=kzOrbaTARN-200124 (will update the firmware of the two "
          "kzOrbaTARN "
          "cameras with these serial numbers)\n",
          "camdesk ipv4_mask=169.254.*;192.168.100* ufw=kzOrbaRIDGE-X* (will update the firmware of all "
          "kzOrbaRIDGE-X devices whose IPv4 address starts with '169.254.' or '192.168.100.')\n",
          "camdesk igev=1 (will disable enumerating devices on all GEV interfaces of the system)\n"})
        info.usageHints.push_back({example, plain});
    // Not const, so that the two lists can be moved out instead of copied; content is not used
    // after that.
    HelpContent content = helpContent();
    info.keyboardShortcuts = std::move(content.keyboardShortcuts);
    info.commandLineOptions = std::move(content.commandLineOptions);
    showAboutDialog(info);
}

// Passes on the selection as it stands when the command arrives. No check is made here for a
// missing selection; the same goes for the other commands that work on selectedDevice.
void DeviceConfigureFrame::OnSetID(wxCommandEvent&) {
    setDeviceIDInteractive(deviceList->selectedDevice);
}
void DeviceConfigureFrame::OnUpdateFromSpecificPackage(wxCommandEvent&) {
    updateFirmwareFromSpecificPackage(deviceList->selectedDevice);
}
void DeviceConfigureFrame::OnUpdateFromLatestLocalPackage(wxCommandEvent&) {
    updateFirmwareFromLatestLocalPackage(deviceList->selectedDevice);
}
// Shares its function with OnUpdateAllFromOnlinePackage, which calls it by device index.
void DeviceConfigureFrame::OnUpdateFromOnlinePackage(wxCommandEvent&) {
    updateFirmwareFromOnlinePackage(deviceList->selectedDevice);
}
// Runs the single-device update for each index in turn, without looking at the outcome of one
// before it starts the next.
void DeviceConfigureFrame::OnUpdateAllFromOnlinePackage(wxCommandEvent&) {
    // Comes first so that the count and the indices refer to the refreshed device vector.
    deviceManager.refreshDeviceVector();
    // Read once, so the bound stays fixed during the updates: with three devices the loop visits
    // 0, 1 and 2, and with none it does nothing.
    const unsigned count = deviceManager.deviceCount();
    for (unsigned index = 0; index < count; ++index)
        updateFirmwareFromOnlinePackage(static_cast<long>(index));
}
void DeviceConfigureFrame::OnVerifyFirmware(wxCommandEvent&) {
    verifyFirmwareOfDevice(deviceList->selectedDevice);
}
void DeviceConfigureFrame::OnConfigureLogOutput(wxCommandEvent&) {
    showLogOutputDialog();
}
void DeviceConfigureFrame::OnUpdateDeviceList(wxCommandEvent&) {
    rescanDevices(true);
}
void DeviceConfigureFrame::OnUpdatePermanentDMABufferSize(wxCommandEvent&) {
    updatePermanentDMABufferSize(deviceList->selectedDevice);
}
void DeviceConfigureFrame::OnCheckForUpdatesNow(wxCommandEvent&) {
    // After a connection error the candidates are the last refresh's: neither the dialog nor the box.
    if (checkForOnlineUpdates(false))
        showOnlineUpdateResult();
    // Runs in both cases, after a connection error as well.
    rescanDevices(true);
}
// Acts on all devices, whatever is selected. Without administrator rights it only calls for a
// restart and returns; the registration is neither carried out nor remembered here.
void DeviceConfigureFrame::OnRegisterAllDevices(wxCommandEvent&) {
    if (!runningAsAdministrator) {
        askRestartAsAdministrator();
        return;
    }
    directShowModule.registerAllDevices();
    // Has to follow the registration, so that the list is refreshed from the new state.
    refreshDeviceList();
}
// Counterpart of OnRegisterAllDevices, with the same check for administrator rights before and the
// same refresh after the change.
void DeviceConfigureFrame::OnUnregisterAllDevices(wxCommandEvent&) {
    if (!runningAsAdministrator) {
        askRestartAsAdministrator();
        return;
    }
    directShowModule.unregisterAllDevices();
    refreshDeviceList();
}
void DeviceConfigureFrame::OnSetFriendlyName(wxCommandEvent&) {
    setDirectShowFriendlyName(deviceList->selectedDevice);
}

// The menu item has already toggled when this runs, so the question comes after the fact and a
// refusal has to undo it. On Yes nothing more is done here: the tick itself carries the decision.
void DeviceConfigureFrame::OnPersistentUserSetSettings(wxCommandEvent& event) {
    const bool checked = event.IsChecked();
    const wxString message = wxString::Format(
        "Are you sure you want to %s persistent UserSet settings?\n If you select YES, all UserSet settings "
        "of a "
        "GenICam device \n will be %s every time you update its firmware!",
        checked ? "enable" : "disable", checked ? "preserved" : "deleted");
    // An answer other than Yes counts as a refusal. After an attempt to tick the item, checked is
    // true and the item goes back to false. Check sends no menu event, so the question does not
    // come up again.
    if (messageBox(message, "UserSet settings and Firmware Update", kQuestionStyle, this) != wxYES)
        persistentUserSetSettingsItem->Check(!checked);
}

void DeviceConfigureFrame::OnSelectBestMatchingFirmware(wxCommandEvent& event) {
    // Asks no question. After a click the item already has this state and the call changes
    // nothing; it matters only if the event reports a state that the item does not show.
    selectBestMatchingFirmwareItem->Check(event.IsChecked());
}

// Changes a setting of the whole system, not of a device. After Yes the new state is written;
// after a refusal the item is set from what the system reports.
void DeviceConfigureFrame::OnCPUIdleStates(wxCommandEvent& event) {
    if (!runningAsAdministrator) {
        askRestartAsAdministrator();
        return;
    }
    const bool checked = event.IsChecked();
    const char* word = checked ? "enable" : "disable";
    if (messageBox(wxString::Format(
                       "Are you sure you want to %s the C1, C2 and C3 states for ALL processors in this "
                       "system?",
                       word),
                   "CPU Power State Configuration", kQuestionStyle, this) == wxYES) {
        if (!setProcessorIdleStatesEnabled(checked))
            messageBox(wxString::Format("Failed to %s the C1, C2 and C3 states for ALL processors.", word),
                       "ERROR", kErrorStyle, this);
        // After a successful change the tick from the click is already right, so the query below
        // is left to the refusal.
        return;
    }
    // Asks the system instead of reversing the click, because the states can also be changed
    // outside this program. The value counts only when the query returns true; otherwise the item
    // is left alone and an error is shown.
    bool enabled = false;
    if (getProcessorIdleStatesEnabled(enabled))
        cpuIdleStatesItem->Check(enabled);
    else
        messageBox("Failed to query the C1, C2 and C3 states for ALL processors.", "ERROR", kErrorStyle,
                   this);
}
