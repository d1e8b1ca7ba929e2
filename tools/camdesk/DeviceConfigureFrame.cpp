/*
 * Builds the main window, carries out the jobs queued on the command line and stores the settings
 * when the window goes. The constructor fixes the order: menus and the log control come first
 * because later steps check the items and write to the log, then the stored settings, then the
 * command line, which overrides some of them. Two timers share one handler, which tells them apart
 * by id: one refreshes the list when the device manager's change counter differs, the other starts
 * the queued work. The destructor writes back what the menu items show at that moment, so they
 * hold the live settings.
 */
#include "tools/camdesk/DeviceConfigureFrame.h"

#include <cctype>

#include <wx/config.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/tooltip.h>

#include "platform/win32/OsVersion.h"
#include "tools/camdesk/Administrator.h"
#include "tools/camdesk/Pictures.h"
#include "tools/common/LogText.h"
#include "tools/common/WindowGeometry.h"

int applicationExitCode = 0;

// A const at namespace scope would be private to this file; the extern declarations in the header
// give these keys external linkage, so the header has to stay included here.
const char* const kSettingBestMatchingFirmware = "/MainFrame/Settings/AlwaysSelectBestMatchingFirmware";
const char* const kSettingPersistentUserSets = "/MainFrame/Settings/PersistentUserSetSettings";
const char* const kSettingAutoCheckWeekly = "/MainFrame/Settings/AutoCheckForOnlineUpdatesWeekly";
const char* const kSettingLastCheck = "/MainFrame/Help/LastCheck";
const char* const kSettingUpdateServerAddress = "/MainFrame/Settings/UpdateServerAddress";

namespace {
constexpr int kInvalidParameterExitCode = 6;
constexpr int kTimerIntervalMs = 500;
constexpr int kToolTipDelayMs = 12000;
constexpr double kSashGravity = 0.8;
constexpr int kMinimumPaneSize = 100;
const wxRect kDefaultGeometry(0, 0, 640, 480);
const char* const kGeometrySection = "MainFrame";
const char* const kDateFormat = "%Y-%m-%d";
const char* const kDefaultLastCheck = "2000-01-01";
// The bound is exclusive: version 6.1 still gets the idle-states entry, 6.2 does not.
constexpr unsigned kIdleStatesLastVersionMajor = 6;
constexpr unsigned kIdleStatesLastVersionMinor = 2;

// The whole text has to match: a date with anything after the day is rejected like an empty or
// malformed one. The fallback lies far enough back that the weekly check then counts as due.
wxDateTime parseDate(const wxString& text) {
    wxDateTime date;
    wxString::const_iterator end;
    if (!date.ParseFormat(text, kDateFormat, &end) || end != text.end())
        date.ParseFormat(kDefaultLastCheck, kDateFormat);
    return date;
}
}  // namespace

// Built at the first call and handed out by reference. Each frame copies the table while it is
// constructed, so a factory entered later does not reach a frame that already exists.
HandlerFactories& testHandlerFactories() {
    static HandlerFactories factories;
    return factories;
}

std::string makeLowerCase(const std::string& text) {
    std::string lower = text;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

DeviceConfigureFrame::DeviceConfigureFrame(const wxString& title, const wxPoint& pos, const wxSize& size,
                                           int argc, wchar_t** argv)
    : wxFrame(nullptr, wxID_ANY, title, pos, size, wxDEFAULT_FRAME_STYLE, "frame"),
      jobTimer(this, tiJobs),
      pollTimer(this, tiPollDeviceList),
      handlerFactories(testHandlerFactories()) {
    // The tests' factories stand ahead of the real ones: the first factory of a name stays.
    for (const auto& [family, factory] : makeHandlerFactories())
        addHandlerFactory(handlerFactories, family, factory);
    wxToolTip::Enable(true);
    wxToolTip::SetDelay(kToolTipDelayMs);
    // Has to come before the first Check call below, since the item pointers are null until the
    // menus exist.
    buildMenus();
    directShowModule.load();
    SetIcon(applicationIcon());

    auto* panel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* splitter = new wxSplitterWindow(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(splitter, wxSizerFlags(1).Expand());
    deviceList = new DeviceListCtrl(splitter, this);
    logCtrl = new wxTextCtrl(splitter, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE, wxDefaultValidator,
                             "text");
    // The upper pane takes 80 percent of a height change: 100 pixels more give the list 80 and the
    // log 20.
    splitter->SetSashGravity(kSashGravity);
    // A minimum above zero also keeps the user from dragging the sash to the edge and so removing
    // a pane.
    splitter->SetMinimumPaneSize(kMinimumPaneSize);

    configureInterfacesForEnumeration();
    restoreInterfaceConfiguration();

    bool maximized = true;
    const wxRect geometry = restoreWindowGeometry(kDefaultGeometry, maximized, kGeometrySection);
    wxConfigBase* config = wxConfigBase::Get();
    // Kept in locals for now, because an option on the command line may still take precedence. A
    // key that was never stored reads as true.
    const bool bestMatching = config->ReadBool(kSettingBestMatchingFirmware, true);
    const bool persistentUserSets = config->ReadBool(kSettingPersistentUserSets, true);
    const bool autoCheck = config->ReadBool(kSettingAutoCheckWeekly, true);
    lastOnlineCheck = parseDate(config->Read(kSettingLastCheck, kDefaultLastCheck));
    updateServerAddress = config->Read(kSettingUpdateServerAddress, wxString());
    autoCheckWeeklyItem->Check(autoCheck);

    runningAsAdministrator = isRunningAsAdministrator();
    refreshDeviceList();

    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    // The reader runs inside the parser, before any option has reached the members. What it finds
    // must therefore go into the structure it is handed: jobs put straight into the member would
    // be lost in the assignment below.
    camdesk::CommandLine commandLine = camdesk::parseCommandLine(
        arguments,
        [this](const std::wstring& path, camdesk::CommandLine& parsed) { readUpdateListFile(path, parsed); });
    firmwareFileOption = commandLine.firmwareFileOption;
    firmwarePathOption = commandLine.firmwarePathOption;
    customGenICamFile = commandLine.customGenICamFile;
    logFilePath = commandLine.logFilePath;
    ipv4Masks = commandLine.ipv4Masks;
    ignoreGEV = commandLine.ignoreGEV;
    ignorePCI = commandLine.ignorePCI;
    ignoreU3V = commandLine.ignoreU3V;
    quitWhenDone = commandLine.quitWhenDone;
    forceUpdate = commandLine.forceUpdate;
    idleStatesRequested = commandLine.idleStatesRequested;
    idleStatesValue = commandLine.idleStatesValue;
    // Moved, not copied: from here on the jobs have to be read from the member.
    deviceJobs = std::move(commandLine.deviceJobs);
    writeLogStartText(logCtrl, commandLine.echo, commandLine.errorText, makeLogTextAttr(logCtrl));
    // A rejected argument does not stop the run. The accepted options and jobs still apply, and
    // the exit code reports the error.
    if (!commandLine.errorText.empty())
        applicationExitCode = kInvalidParameterExitCode;
    if (!deviceJobs.empty()) {
        appendLogText("Devices that await configuration:\n", makeLogTextAttr(logCtrl));
        for (const auto& [key, job] : deviceJobs)
            appendLogText(camdesk::describeJob(key, job), makeLogColourAttr());
        appendLogText("\n", makeLogColourAttr());
    }

    // An option that was given wins even when it is false; only an absent one falls back to the
    // stored value. As the destructor saves the item's state, the override also becomes the
    // setting of the next run.
    selectBestMatchingFirmwareItem->Check(commandLine.selectBestMatchingFirmware.value_or(bestMatching));
    persistentUserSetSettingsItem->Check(commandLine.persistentUserSetSettings.value_or(persistentUserSets));

    // A run that is to quit by itself skips the check, however long ago the last one was.
    if (autoCheckWeeklyItem->IsChecked() && !quitWhenDone &&
        isWeeklyCheckDue(lastOnlineCheck, wxDateTime::Today()))
        checkForOnlineUpdates(true);
    // The work waits for a timer event because the constructor still has to size the window,
    // rescan and split the panes. An idle-state or quit request needs the timer even without a
    // job, as the same method handles all three.
    if (!deviceJobs.empty() || idleStatesRequested || quitWhenDone)
        jobTimer.Start(kTimerIntervalMs);

    SetMinSize(kDefaultGeometry.GetSize());
    // The normal size is set before maximizing, so that the window has it to return to when
    // restored.
    SetSize(geometry);
    if (maximized)
        Maximize();
    panel->SetSizer(sizer);
    updateMenuState(-1);
    rescanDevices(false);
    splitter->SplitHorizontally(deviceList, logCtrl);
    // Started last, so that polling does not begin before the rescan above is done.
    pollTimer.Start(kTimerIntervalMs);
}

// The log control and menu items can still be read here: the base class destroys the child windows
// only after this body has run.
DeviceConfigureFrame::~DeviceConfigureFrame() {
    saveWindowGeometry(this, kGeometrySection);
    if (pollTimer.IsRunning())
        pollTimer.Stop();
    if (jobTimer.IsRunning())
        jobTimer.Stop();
    {
        // A log file that cannot be opened is skipped without a word.
        wxLogNull quiet;
        if (!logFilePath.empty()) {
            wxFile file;
            // The true permits overwriting, so an existing file is replaced and not extended.
            if (file.Create(logFilePath, true)) {
                const wxString text = logCtrl->GetValue();  // the buffer may point into it
                const wxScopedCharBuffer utf8 = text.utf8_str();
                // The length is that of the buffer in bytes, not of the text in characters: an "ü"
                // counts once in the text but twice in UTF-8.
                file.Write(utf8.data(), utf8.length());
            }
        }
        wxConfigBase* config = wxConfigBase::Get();
        config->Write(kSettingBestMatchingFirmware, selectBestMatchingFirmwareItem->IsChecked() ? 1 : 0);
        config->Write(kSettingPersistentUserSets, persistentUserSetSettingsItem->IsChecked() ? 1 : 0);
        config->Write(kSettingAutoCheckWeekly, autoCheckWeeklyItem->IsChecked() ? 1 : 0);
        // Without fetched information the old date stays, so a check that was due is due again at
        // the next start.
        if (onlineInfoFetched)
            config->Write(kSettingLastCheck, wxDateTime::Today().Format(kDateFormat));
        config->Flush();
    }
    if (directShowModule.isLoaded())
        directShowModule.unload();
}

// Items whose state is needed later are kept in members. wxWidgets takes the part of a label after
// the tab as its keyboard shortcut, so a new entry needs a combination that no other entry uses.
void DeviceConfigureFrame::buildMenus() {
    auto* action = new wxMenu;
    setIDItem = action->Append(miSetID, "&Set ID\tCTRL+S");
    auto* update = new wxMenu;
    updateFromLatestLocalPackageItem =
        update->Append(miUpdateFromLatestLocalPackage, "From Latest Local &Firmware Package");
    updateFromSpecificPackageItem =
        update->Append(miUpdateFromSpecificPackage, "From Specific Local &Firmware Package\tCTRL+F");
    updateFromOnlinePackageItem =
        update->Append(miUpdateFromOnlinePackage, "From &Online Firmware Package\tCTRL+O");
    updateAllFromOnlinePackageItem = update->Append(
        miUpdateAllFromOnlinePackage, "From &Online Firmware Package On All Connected Devices\tCTRL+A");
    action->AppendSubMenu(update, "Update Firmware");
    updatePermanentDMABufferSizeItem =
        action->Append(miUpdatePermanentDMABufferSize, "Update Permanent &DMA Buffer Size\tCTRL+D");
    action->AppendSeparator();
    verifyFirmwareItem = action->Append(miVerifyFirmware, "Verify Firmware\tCTRL+V");
    action->AppendSeparator();
    action->Append(miConfigureLogOutput, "&Configure Log Output\tCTRL+C");
    updateDeviceListItem = action->Append(miUpdateDeviceList, "&Update Device List\tF5");
    action->AppendSeparator();
    action->Append(wxID_EXIT, "&Quit\tCTRL+Q");

    auto* directShow = new wxMenu;
    directShow->Append(miRegisterAllDevices, "&Register All Devices\tCTRL+R");
    directShow->Append(miUnregisterAllDevices, "&Unregister All Devices\tCTRL+U");
    directShow->AppendSeparator();
    setFriendlyNameItem = directShow->Append(miSetFriendlyName, "Set Friendly Name\tALT+CTRL+F");

    auto* settings = new wxMenu;
    persistentUserSetSettingsItem =
        settings->AppendCheckItem(miPersistentUserSetSettings, "&Persistent UserSet Settings\tCTRL+P");
    selectBestMatchingFirmwareItem = settings->AppendCheckItem(
        miSelectBestMatchingFirmware, "&Always Select Best Matching Firmware For Device\tCTRL+M");
    const win32::OsVersion os = win32::getOsVersion();
    // Systems outside the NT family get the entry whatever their version. Within it, 6.1 passes
    // through the second comparison, while 6.2 and 10.0 fail both and leave the pointer null.
    if (!os.ntFamily || os.major < kIdleStatesLastVersionMajor ||
        (os.major == kIdleStatesLastVersionMajor && os.minor < kIdleStatesLastVersionMinor)) {
        cpuIdleStatesItem = settings->AppendCheckItem(miCPUIdleStates, "CPU &Idle States Enabled\tCTRL+I");
        bool enabled = false;
        // The query runs first and fills the flag. If it fails, the entry appears unchecked, just
        // as when idle states are off.
        cpuIdleStatesItem->Check(getProcessorIdleStatesEnabled(enabled) && enabled);
    }

    auto* help = new wxMenu;
    help->Append(wxID_HELP, "Online Documentation...\tF12");
    help->AppendSeparator();
    help->Append(miCheckForUpdatesNow, "Check For Firmware Updates Now\tCTRL+E");
    // It has no id in MenuId, so its state is read through the item pointer.
    autoCheckWeeklyItem =
        help->AppendCheckItem(wxID_ANY, "&Auto-Check For Firmware Updates Every Week...\tALT+CTRL+E");
    help->AppendSeparator();
    help->Append(wxID_ABOUT, "About...\tF1");

    auto* bar = new wxMenuBar;
    bar->Append(action, "&Action");
    bar->Append(directShow, "&DirectShow");
    bar->Append(settings, "&Settings");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

// Text that comes before the log control exists is dropped silently.
void DeviceConfigureFrame::appendLogText(const wxString& text, const wxTextAttr& attr) {
    if (!logCtrl)
        return;
    // Taken before the append, so that the style covers the new text only and earlier lines keep
    // their colours.
    const long start = logCtrl->GetLastPosition();
    logCtrl->AppendText(text);
    logCtrl->SetStyle(start, logCtrl->GetLastPosition(), attr);
    // Scrolling by the total number of lines is at least as far as the end, wherever the view
    // stood.
    logCtrl->ScrollLines(logCtrl->GetNumberOfLines());
}

void DeviceConfigureFrame::appendLogError(const wxString& text) {
    appendLogText(text, wxTextAttr(wxColour(255, 0, 0)));
}

bool DeviceConfigureFrame::isWeeklyCheckDue(const wxDateTime& lastCheck, const wxDateTime& today) {
    // A last check on the 1st is due on the 8th, not on the 7th. An invalid date, or a last check
    // in the future, gives false.
    return today.IsValid() && lastCheck.IsValid() && today - lastCheck >= wxTimeSpan::Week();
}

void DeviceConfigureFrame::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == tiPollDeviceList) {
        // Tested for difference, not for order, so a counter that wraps round still counts as
        // changed.
        if (static_cast<int32_t>(deviceManager.deviceListChangedCounter()) != lastDeviceListChangeCounter)
            refreshDeviceList();
        return;
    }
    if (event.GetId() == tiJobs)
        runUnattendedJobs();
}

void DeviceConfigureFrame::runUnattendedJobs() {
    // The timer repeats, and a job that lets events through would admit the next tick. With
    // quitWhenDone set, that tick would close the window in the middle of the job.
    jobTimer.Stop();
    // A later tick (after a double click on a grey row) only ends the program: the jobs flash firmware and
    // assign IDs, which a click must not repeat.
    if (unattendedJobsDone) {
        if (quitWhenDone)
            Close(true);
        return;
    }
    // Set before the work and not after it, so that a tick arriving during a job cannot start the
    // list again.
    unattendedJobsDone = true;
    for (const auto& [key, job] : deviceJobs) {
        const std::string narrowKey = camdesk::toUtf8(key);
        // Without serial tokens the key itself is the search text. With them, the job runs once
        // per token and the key only has to fit the product. A miss is logged and the loop goes
        // on.
        if (job.serialTokens.empty()) {
            if (!runDeviceJob(narrowKey, job))
                appendLogError(
                    wxString::Format("No device found, that matches the search criterion %s.\n", key));
            continue;
        }
        for (const std::string& token : job.serialTokens) {
            kzKESTO::acquire::Device* device = deviceManager.findDevice(dmdsmSerial, token, 0, '*');
            // The null test must come first, as the product is read through the pointer. A serial
            // number found on a device of another product is treated as not found, so the job does
            // not run on it.
            if (!device || !camdesk::productMatchesKey(device->product.readS(), narrowKey)) {
                appendLogError(
                    wxString::Format("No device found, that matches the serial number search token %s "
                                     "in configuration entry %s(Be sure the product type matches the "
                                     "given serial number).\n",
                                     wxString::FromUTF8(token), key));
            } else if (!runDeviceJob(token, job)) {
                appendLogError(
                    wxString::Format("No device found, that matches the search criterion %s.\n", key));
            }
        }
    }
    if (idleStatesRequested) {
        // The null pointer doubles as the sign that this system has no such setting. The check
        // mark moves only when the change succeeded.
        if (cpuIdleStatesItem) {
            if (setProcessorIdleStatesEnabled(idleStatesValue))
                cpuIdleStatesItem->Check(idleStatesValue);
        } else {
            appendLogError(
                "Changing the processor idle state configuration is not supported on this platform.\n");
        }
    }
    // The true forces the close, so that no handler can veto it and leave an unattended run open.
    if (quitWhenDone)
        Close(true);
}
