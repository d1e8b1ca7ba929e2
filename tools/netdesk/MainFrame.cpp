/*
 * Builds the main window, connects it to the GenTL producer and carries out the command line. The
 * constructor creates the controls first, because loading and binding the producer already write
 * to the log; then it runs the ordered options, restores the geometry and applies the enable and
 * disable switches. Driver work depends on resolved, which bindProducer sets once the needed
 * functions are found. Work that must wait for the event loop goes through two timers, and all
 * ways of closing meet in OnClose. The destructor saves the geometry and the log.
 */
#include "tools/netdesk/MainFrame.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include <wx/config.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/utils.h>

#include "tools/common/AboutDialog.h"
#include "tools/common/Browser.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"
#include "tools/common/PathSeparator.h"
#include "tools/common/WindowGeometry.h"
#include "tools/netdesk/AdapterListCtrl.h"
#include "tools/netdesk/MyApp.h"
#include "tools/netdesk/NicSetupHints.h"
#include "tools/netdesk/Pictures.h"

const char* const kComponentNdis5 = GIGE_COMPONENT_NDIS5;
const char* const kComponentNdis6 = GIGE_COMPONENT_NDIS6;
const char* const kProducerFileName = "streamgate.cti";

// Menu items and buttons with the same purpose share a handler. Both timers arrive at OnTimer,
// which tells them apart by their id.
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame) EVT_MENU(miUpdateDeviceList, MainFrame::OnUpdateDeviceList)
    EVT_MENU(miInstallDriver, MainFrame::OnInstall) EVT_MENU(miRemoveDriver, MainFrame::OnRemove)
        EVT_MENU(wxID_EXIT, MainFrame::OnQuit) EVT_MENU(miShowNicSetupHints, MainFrame::OnShowNicSetupHints)
            EVT_MENU(miNetworkSetupDocumentation, MainFrame::OnNetworkSetupDocumentation)
                EVT_MENU(wxID_HELP, MainFrame::OnOnlineDocumentation) EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
                    EVT_BUTTON(idInstallButton, MainFrame::OnInstall)
                        EVT_BUTTON(idRemoveButton, MainFrame::OnRemove)
                            EVT_BUTTON(idDoneButton, MainFrame::OnQuit) EVT_CHAR_HOOK(MainFrame::OnCharHook)
                                EVT_MOVE(MainFrame::OnMove) EVT_IDLE(MainFrame::OnIdle)
                                    EVT_CLOSE(MainFrame::OnClose) EVT_TIMER(wxID_ANY, MainFrame::OnTimer)
                                        wxEND_EVENT_TABLE()

                                            namespace {
    // Its size also serves as the smallest size the window may take.
    const wxRect kDefaultGeometry(0, 0, 800, 480);
    // Restoring and saving must use the same section, or the stored geometry would not be found
    // again.
    const char* const kGeometrySection = "MainFrame";
    const char* const kGenTLPathVariable = "GENICAM_GENTL64_PATH";
    const wxColour kErrorColour(255, 0, 0);
    constexpr int kTopSpacer = 5;
    constexpr int kGapSpacer = 3;
    constexpr int kButtonGap = 7;
    constexpr int kButtonBorder = 7;
    constexpr int kStretchProportion = 100;
    // List and log share the free height 3 to 5: of 800 spare pixels the list gets 300 and the log
    // 500.
    constexpr int kListProportion = 3;
    constexpr int kLogProportion = 5;
    constexpr int kNameColumnWidth = 360;
    constexpr int kStatusColumnWidth = 120;
    constexpr int kDevicesColumnWidth = 320;
    const char* const kDataDirectoryVariable = "KZKESTO_ZEVERIV_DATA_DIR";
    // The delay of the quit and the removal timer.
    constexpr int kTimerDelayMs = 500;
    constexpr uint32_t kFirstYear = 2007;
    // This text and the next are format strings with one %s for the maker's name. A literal
    // percent sign in them would have to be doubled.
    const char* const kWelcomeText =
        "Welcome to the %s GigE Vision capture filter driver setup.\n\nThis tool will allow you to set up "
        "the "
        "kernel mode network packet filter on your system. This will result in optimal performance when "
        "working "
        "with GigE Vision compliant devices.\n\nIt may take a while for the application to start "
        "up.\n\nPlease "
        "be patient.";
    const char* const kPostInstallText =
        "The installation sequence of the %s GigE Vision capture filter driver setup has been completed. "
        "More "
        "information or possible log messages can be found in the lower section of the screen.\nClose this "
        "application to continue the boot sequence of the system if this installation has been started as a "
        "result of reboot request.\n\nTo ensure optimal performance of GigE Vision devices you should also "
        "configure your network adapters appropriately.\n\nPress 'Yes' to get some hints on how to set up "
        "your "
        "network adapters.\n\nPress 'No' to continue without seeing these hints.\n\nTo change network "
        "adapter "
        "settings according to the hints presented please complete the systems boot sequence first by "
        "closing "
        "this application. You can get back to the hints at any time by launching 'netdesk' again. Select "
        "'Help "
        "-> Display NIC Setup Hints' from the menu or by pressing F8 from within the application.";
}  // namespace

// Splits at colons, with a backslash before a colon making it part of the entry: "/a\:b:/c" gives
// "/a:b" and "/c". A backslash before any other character is kept as it is.
std::vector<wxString> splitGenTLPath(const wxString& value) {
    std::vector<wxString> entries;
    wxString entry;
    for (wxString::const_iterator it = value.begin(); it != value.end(); ++it) {
        if (*it == '\\') {
            wxString::const_iterator next = it + 1;
            if (next != value.end() && *next == ':') {
                // Moving to the escaped colon lets the loop's own step pass over it, so it is not
                // taken for a separator.
                entry += ':';
                it = next;
                continue;
            }
        }
        if (*it == ':') {
            entries.push_back(entry);
            entry.clear();
            continue;
        }
        entry += *it;
    }
    // The last entry has no colon after it and is added here, so "/a:" gives "/a" and an empty
    // entry. An empty value gives no entries at all.
    if (!value.empty())
        entries.push_back(entry);
    return entries;
}

// Tries the folders of the path variable in their order and returns the first library that loads.
// The message is set only when the last try by bare name fails too, so an empty message means a
// loaded library.
LoadedProducer loadGenTLProducer() {
    // Failed loads raise no log messages.
    wxLogNull quiet;
    LoadedProducer loaded;
    // The loader ignores its own search paths in a privileged run; so does this one.
    if (const char* value = secure_getenv(kGenTLPathVariable)) {
        for (const wxString& entry : splitGenTLPath(wxString::FromUTF8(value))) {
            const wxString path = entry + "/" + kProducerFileName;
            loaded.library =
                win32::Library::load(std::string(path.utf8_str()), win32::LibrarySearch::standard);
            if (loaded.library)
                return loaded;
        }
    }
    // A name without a folder leaves the search to the system's loader.
    loaded.library = win32::Library::load(kProducerFileName, win32::LibrarySearch::standard);
    if (!loaded.library)
        loaded.message =
            wxString::Format("Could not connect to '%s'. Check your installation.\n\n", kProducerFileName);
    return loaded;
}

// The order matters throughout: controls before the producer, producer before the options that
// install or remove, and those before the switches, which need the final list of bindings.
MainFrame::MainFrame(const wxString& title, int argc, wchar_t** argv)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE, "frame"),
      removalTimer(this, tiRemoval),
      quitTimer(this, tiQuit),
      errorStyle(kErrorColour) {
    buildMenus();
    SetIcon(applicationIcon());
    adapterImages = new wxImageList(16, 16, true, 2);
    // The order of adding fixes the indices: 0 is the picture for false, 1 the one for true.
    adapterImages->Add(adapterPicture(false));
    adapterImages->Add(adapterPicture(true));

    auto* panel = new wxPanel(this, wxID_ANY);
    adapterList = new AdapterListCtrl(panel, AdapterListCtrl::kWindowId, wxDefaultPosition, wxDefaultSize,
                                      wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE, this);
    adapterList->SetImageList(adapterImages, wxIMAGE_LIST_NORMAL);
    adapterList->SetImageList(adapterImages, wxIMAGE_LIST_STATE);
    // Of the three calls only AssignImageList hands over ownership, so the list control deletes
    // the images exactly once. The two SetImageList calls merely share them.
    adapterList->AssignImageList(adapterImages, wxIMAGE_LIST_SMALL);
    adapterList->InsertColumn(0, "Adapter Name", wxLIST_FORMAT_LEFT, kNameColumnWidth);
    adapterList->InsertColumn(1, "Filter Driver Status", wxLIST_FORMAT_LEFT, kStatusColumnWidth);
    adapterList->InsertColumn(2, "Connected Devices", wxLIST_FORMAT_LEFT, kDevicesColumnWidth);
    logCtrl = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE);
    installButton = new wxButton(panel, idInstallButton, "Install Driver");
    installButton->SetToolTip("Will install the filter driver for all detected network adapters");
    removeButton = new wxButton(panel, idRemoveButton, "Remove Driver");
    removeButton->SetToolTip("Will remove the filter driver from all detected network adapters");
    doneButton = new wxButton(panel, idDoneButton, "Done");
    doneButton->SetToolTip("Will end the application");

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(kTopSpacer);
    sizer->Add(adapterList, wxSizerFlags(kListProportion).Expand());
    sizer->AddSpacer(kGapSpacer);
    sizer->Add(logCtrl, wxSizerFlags(kLogProportion).Expand());
    sizer->AddSpacer(kGapSpacer);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(installButton, wxSizerFlags().Border(wxALL, kButtonBorder));
    buttons->AddSpacer(kButtonGap);
    buttons->Add(removeButton, wxSizerFlags().Border(wxALL, kButtonBorder));
    buttons->AddStretchSpacer(kStretchProportion);
    buttons->Add(doneButton, wxSizerFlags().Border(wxALL, kButtonBorder));
    sizer->Add(buttons, wxSizerFlags().Expand());

    // logCtrl exists by now, which matters because appendLogText drops text while there is no log
    // control.
    LoadedProducer loaded = loadGenTLProducer();
    producer = std::move(loaded.library);
    if (!loaded.message.empty())
        appendLogNormal(loaded.message);
    bindProducer();
    if (!resolved) {
        appendLogError(
            "One or more required symbols can't be obtained from the transport layer lib. Can't "
            "install/remove/configure capture driver.\n");
        // A hidden run shows no window; a box there would wait for nobody. The splash, which stays on top,
        // goes first (after its minimum time), so that the box is not hidden behind it.
        if (!hiddenRun) {
            endStartupSplash();
            messageBox(
                "One or more required symbols can't be resolved from the transport layer lib. Can't "
                "install/remove/configure capture driver.",
                "Failed To Resolve Function Pointers", wxOK | wxICON_ERROR, this);
        }
    }
    appendLogNormal(wxString::Format(
        "The %s GigE capture filter driver offers enhanced performance for GigE Vision ", kToolsMakerName));
    appendLogNormal("streaming devices. Its installation is highly recommended.\n");
    updateDevices();

    SetMinSize(kDefaultGeometry.GetSize());
    panel->SetSizer(sizer);
    // The actions run one after the other in argument order, still inside the constructor. A
    // message box among them holds up the actions after it until it is answered.
    const netdesk::CommandLineScan options = scanOptions(argc, argv);
    for (const netdesk::CommandLineAction& action : options.actions)
        runOption(action);
    // Kept for the destructor, which writes the file when the log is complete.
    logFilePath = options.logFilePath;
    endStartupSplash();
    writeLogStartText(logCtrl, options.processedParameters, options.warnings, makeLogTextAttr(logCtrl));
    logDriverStates();
    bool maximized = true;
    const wxRect geometry = restoreWindowGeometry(kDefaultGeometry, maximized, kGeometrySection);
    SetSize(geometry);
    if (maximized)
        Maximize();
    else
        placeWhenMapped_ = geometry.GetPosition();
    // Comes after the install actions, so that the switches meet the bindings an installation has
    // just created.
    applySwitchOptions(options);
}

// Starts at 1 because argv[0] is the program's name. An unset data variable is passed on as no
// value, which is different from an empty one.
netdesk::CommandLineScan MainFrame::scanOptions(int argc, wchar_t** argv) {
    std::vector<std::wstring> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    std::optional<std::wstring> dataDirectory;
    wxString value;
    if (wxGetEnv(kDataDirectoryVariable, &value)) {
        // scanCommandLine appends "Logs" straight to this value, so the separator has to be there.
        ensureTrailingPathSeparator(value);
        dataDirectory = value.ToStdWstring();
    }
    return netdesk::scanCommandLine(arguments, dataDirectory);
}

void MainFrame::runOption(const netdesk::CommandLineAction& action) {
    using Kind = netdesk::CommandLineAction::Kind;
    switch (action.kind) {
        case Kind::Install:
            // Both components are removed before installing, so the new driver does not meet an
            // old one. removeDriver passes over a component that is not installed.
            removeDriver(kComponentNdis5, true);
            removeDriver(kComponentNdis6, true);
            installDriver(action.folder, true, action.attempts);
            break;
        case Kind::Remove:
            // Only starts the timer. OnTimer does the removal and then closes the frame.
            removalTimer.StartOnce(kTimerDelayMs);
            break;
        case Kind::Welcome:
            // A hidden run shows nothing and has nobody to answer; the splash, which stays on top, goes
            // first.
            if (!hiddenRun) {
                endStartupSplash();
                messageBox(wxString::Format(kWelcomeText, kToolsMakerName), "Welcome",
                           wxOK | wxICON_INFORMATION, this);
            }
            break;
        case Kind::PostInstallMessage:
            if (!hiddenRun) {
                endStartupSplash();
                if (messageBox(wxString::Format(kPostInstallText, kToolsMakerName),
                               "Filter Driver Installation Complete / Network Interface Card Setup",
                               wxYES_NO | wxICON_QUESTION, this) == wxYES)
                    showNicSetupHints();
            }
            break;
    }
}

// All disabling comes before all enabling, whatever the order of the arguments. With "enable=2
// disable=all" every row is switched off first and then index 2 on, so an index named in both ends
// up enabled.
void MainFrame::applySwitchOptions(const netdesk::CommandLineScan& options) {
    // Each switch rebuilds the list; the row count is taken once before. "all" stands for every row.
    const long rows = adapterList->GetItemCount();
    const auto switchAll = [&](bool all, const std::vector<int>& list, bool enable) {
        std::vector<long> indices(list.begin(), list.end());
        // "all" replaces the single indices given beside it, so no row is switched twice in one
        // pass.
        if (all) {
            indices.clear();
            for (long i = 0; i < rows; ++i)
                indices.push_back(i);
        }
        for (long index : indices)
            setBindingEnabled(index, enable);
    };
    switchAll(options.disableAll, options.disableList, false);
    switchAll(options.enableAll, options.enableList, true);
    if (options.enableWithDevices)
        enableAllWithDevices();
    // Closing is left to the timer, since the frame is still under construction here.
    if (options.quit)
        quitTimer.StartOnce(kTimerDelayMs);
}

// Window managers place a new window where they like, whatever place the program asked for; a move of the
// mapped window they do follow. For a short time after mapping, every other place reported is answered
// with the stored one, a few times at most: the placement can be reported more than once (before and after
// the frame's extents are known), and an equal report in between settles nothing.
bool MainFrame::keepPlacing() {
    constexpr int kPlaceAttempts = 5;
    constexpr std::chrono::milliseconds kPlacingTime{1500};
    if (!placeWhenMapped_ || !IsShownOnScreen())
        return false;
    const auto now = std::chrono::steady_clock::now();
    // The time starts at the first call that finds the window on screen, not at construction, so a
    // slow start uses none of it. After 1500 ms or 5 attempts the stored place is dropped for
    // good, and later moves are left as they are.
    if (!placingUntil_)
        placingUntil_ = now + kPlacingTime;
    if (now > *placingUntil_ || placeAttempts_ >= kPlaceAttempts) {
        placeWhenMapped_.reset();
        return false;
    }
    return true;
}

void MainFrame::OnMove(wxMoveEvent& event) {
    event.Skip();
    // keepPlacing has to be asked first: its true result guarantees that placeWhenMapped_ holds a
    // value to compare with.
    if (!keepPlacing() || GetPosition() == *placeWhenMapped_)
        return;
    ++placeAttempts_;
    // The move waits until the current event has been handled. The place is copied into the call
    // because keepPlacing may have reset placeWhenMapped_ before it runs.
    CallAfter([this, place = *placeWhenMapped_] { Move(place); });
}

// Makes the first attempt when no move event did. Once placeAttempts_ is above 0, OnMove alone
// goes on correcting, so the two do not compete.
void MainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    // A placement reported before the window counted as mapped is followed by no move.
    if (!keepPlacing() || placeAttempts_ > 0 || GetPosition() == *placeWhenMapped_)
        return;
    ++placeAttempts_;
    Move(*placeWhenMapped_);
}

// Runs while the child controls still exist, since wxWidgets destroys them in the base class
// destructor. That is why the log text can still be read here.
MainFrame::~MainFrame() {
    stopTimers();
    // Tested by itself and not through resolved, as this function can be bound while another one
    // is missing.
    if (functions.GCCloseLib)
        functions.GCCloseLib();
    saveWindowGeometry(this, kGeometrySection);
    if (!logFilePath.empty()) {
        // A log file that cannot be opened is skipped without a word.
        wxLogNull quiet;
        wxFile file;
        // The second argument lets an existing file of that name be overwritten.
        if (file.Create(logFilePath, true)) {
            const wxString text = logCtrl->GetValue();
            const wxScopedCharBuffer utf8 = text.utf8_str();
            // The length is that of the UTF-8 buffer in bytes, which can exceed the number of
            // characters in the text.
            file.Write(utf8.data(), utf8.length());
        }
    }
    wxLog::EnableLogging(false);
    adapterDevices.clear();
    // The device manager closes, then the producer is unloaded, as the members go in that order.
}

// The part of a label after the tab is the accelerator, which wxWidgets binds by itself. The
// install item is kept in a member because OnCharHook asks whether it is enabled.
void MainFrame::buildMenus() {
    auto* action = new wxMenu;
    action->Append(miUpdateDeviceList, "&Update Device List\tF5");
    action->AppendSeparator();
    installItem = action->Append(miInstallDriver, "&Install Driver\tCTRL+I");
    removeItem = action->Append(miRemoveDriver, "&Remove Driver\tCTRL+R");
    action->AppendSeparator();
    action->Append(wxID_EXIT, "&Quit\tCTRL+Q");

    auto* help = new wxMenu;
    help->Append(miShowNicSetupHints, "Display NIC Setup Hints\tF8");
    help->Append(miNetworkSetupDocumentation, "Online Documentation About Network Setup...\tF9");
    help->AppendSeparator();
    help->Append(wxID_HELP, "Online Documentation...\tF12");
    help->AppendSeparator();
    help->Append(wxID_ABOUT, "About...\tF1");

    auto* bar = new wxMenuBar;
    bar->Append(action, "&Action");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
}

// Looks up each function by name and then initializes the producer. Without a library, or without
// GCInitLib, it returns early and resolved keeps its value, which the constructor then reports.
void MainFrame::bindProducer() {
    if (!producer)
        return;
// One name serves three purposes: for GCInitLib it fills functions.GCInitLib, casts to PGCInitLib
// and looks up "GCInitLib". The spelling must therefore match the exported symbol exactly.
#define KZ_NETDESK_RESOLVE(name) functions.name = reinterpret_cast<P##name>(producer->symbol(#name));
    KZ_NETDESK_RESOLVE(GCInitLib)
    KZ_NETDESK_RESOLVE(GCCloseLib)
    KZ_NETDESK_RESOLVE(GCGetLastError)
    KZ_NETDESK_RESOLVE(TLIKZ_InstallDriver)
    KZ_NETDESK_RESOLVE(TLIKZ_RemoveDriver)
    KZ_NETDESK_RESOLVE(TLIKZ_IsDriverInstalled)
    KZ_NETDESK_RESOLVE(TLIKZ_CreateBindingList)
    KZ_NETDESK_RESOLVE(TLIKZ_DeleteBindingList)
    KZ_NETDESK_RESOLVE(TLIKZ_QueryBindingInfo)
    KZ_NETDESK_RESOLVE(TLIKZ_ConfigureBindingPath)
#undef KZ_NETDESK_RESOLVE
    if (!functions.GCInitLib) {
        appendLogError("Can't initialize the GenTL producer due to missing import function(GCInitLib).\n");
        return;
    }
    // One missing function is enough to make this false. It says only that the functions were
    // found, not that the initialization below succeeded.
    resolved = functions.GCCloseLib && functions.GCGetLastError && functions.TLIKZ_InstallDriver &&
               functions.TLIKZ_RemoveDriver && functions.TLIKZ_IsDriverInstalled &&
               functions.TLIKZ_CreateBindingList && functions.TLIKZ_DeleteBindingList &&
               functions.TLIKZ_QueryBindingInfo && functions.TLIKZ_ConfigureBindingPath;
    const GC_ERROR result = functions.GCInitLib();
    // GC_ERR_RESOURCE_IN_USE is how GenTL reports a library that is already initialized, so it
    // does not count as a failure.
    if (result != GC_ERR_SUCCESS && result != GC_ERR_RESOURCE_IN_USE)
        appendLogError(wxString::Format("Failed to initialize the GenTL producer(%d).\n", result));
}

// Called on closing and again on destruction, hence the checks: the second call finds nothing
// running.
void MainFrame::stopTimers() {
    if (removalTimer.IsRunning())
        removalTimer.Stop();
    if (quitTimer.IsRunning())
        quitTimer.Stop();
}

// The end position is taken before appending, so the style covers exactly the new text and leaves
// earlier lines in their own colours.
void MainFrame::appendLogText(const wxString& text, const wxTextAttr& attr) {
    if (!logCtrl)
        return;
    const long start = logCtrl->GetLastPosition();
    logCtrl->AppendText(text);
    logCtrl->SetStyle(start, logCtrl->GetLastPosition(), attr);
}

void MainFrame::appendLogNormal(const wxString& text) {
    appendLogText(text, makeLogColourAttr());
}

void MainFrame::appendLogError(const wxString& text) {
    appendLogText(text, errorStyle);
}

// The log gets the text in every case; quiet only leaves out the box. Command line options pass
// true, menu and button commands false.
void MainFrame::showError(const wxString& text, bool quiet) {
    appendLogError(text);
    if (!quiet)
        messageBox(text, "Error", wxOK | wxICON_WARNING, this);
}

// Asks twice: the first call has no buffer and yields only the size, the second fills a buffer of
// that size. The result is the text followed by the code in brackets.
wxString MainFrame::producerErrorText() {
    if (!functions.GCGetLastError)
        return "Cannot query error messages from the GenTL producer due to missing function pointers!";
    GC_ERROR code = 0;
    size_t size = 0;
    functions.GCGetLastError(&code, nullptr, &size);
    // The producer's answers are outside input: at most the bytes allocated are read, and a size of 0 is an
    // empty text.
    std::vector<char> text(size);
    size_t filled = size;
    if (size > 0)
        functions.GCGetLastError(&code, text.data(), &filled);
    // Takes the smaller of the two sizes and stops at a null byte before it. With 20 bytes
    // allocated and 25 reported, no more than 20 are read.
    const size_t length = size > 0 ? strnlen(text.data(), std::min(filled, size)) : 0;
    return wxString::Format("%s(%d)", wxString::FromUTF8(text.data(), length), code);
}

void MainFrame::logDriverStates() {
    appendLogNormal(wxString::Format("Currently the NDIS 5.x filter driver is %sinstalled.\n",
                                     isDriverInstalled(kComponentNdis5) ? "" : "NOT "));
    appendLogNormal(wxString::Format("Currently the NDIS 6.x filter driver is %sinstalled.\n",
                                     isDriverInstalled(kComponentNdis6) ? "" : "NOT "));
}

// The forced close leads to OnClose, as the timers' does, so the timers are stopped on this way
// too.
void MainFrame::OnQuit(wxCommandEvent&) {
    Close(true);
}

void MainFrame::OnCharHook(wxKeyEvent& event) {
    // CTRL+I is the Tab character: the list, which has the focus, would take it for moving the focus on
    // before the menu's accelerator sees it.
    if (event.GetKeyCode() == 'I' && event.GetModifiers() == wxMOD_CONTROL && installItem->IsEnabled()) {
        // Sends the same command as the menu item, so the event table leads it to OnInstall. While
        // the item is disabled the key goes on as usual.
        wxCommandEvent command(wxEVT_MENU, miInstallDriver);
        ProcessWindowEvent(command);
        return;
    }
    event.Skip();
}

void MainFrame::OnClose(wxCloseEvent&) {
    stopTimers();
    // Destroy deletes a top-level window only after pending events have been handled. Saving the
    // geometry and the log therefore happens later, in the destructor.
    Destroy();
}

// Both timers end in closing the frame, so the remove option also ends the program. The removal is
// quiet: its errors go to the log only.
void MainFrame::OnTimer(wxTimerEvent& event) {
    if (event.GetId() == tiRemoval) {
        removeDriver(kComponentNdis5, true);
        removeDriver(kComponentNdis6, true);
    }
    Close(true);
}

void MainFrame::OnInstall(wxCommandEvent&) {
    // The empty folder makes installDriver look for the package itself, and a failure here is
    // reported after a single attempt.
    installDriver(wxEmptyString, false, 1);
}

void MainFrame::OnRemove(wxCommandEvent&) {
    removeDriver(kComponentNdis5, false);
    removeDriver(kComponentNdis6, false);
}

void MainFrame::OnUpdateDeviceList(wxCommandEvent&) {
    // Shows the busy cursor until the function returns.
    wxBusyCursor busy;
    appendLogNormal("Updating device list...\n");
    updateDevices();
    appendLogNormal("Done...\n");
}

void MainFrame::OnShowNicSetupHints(wxCommandEvent&) {
    showNicSetupHints();
}

// Shows one page at a time in a modal dialog and moves by its result until it is cancelled. The
// pages are created on first use and kept, while each step builds a new dialog.
void MainFrame::showNicSetupHints() {
    if (hintPages.empty())
        hintPages = createNicSetupHintPages();
    size_t index = 0;
    for (;;) {
        const wxString title =
            wxString::Format("NIC(Network Interface Controller) Setup Hints(%u/%u)",
                             static_cast<unsigned>(index + 1), static_cast<unsigned>(hintPages.size()));
        NICSetupHintDlg dialog(this, wxID_ANY, title, *hintPages[index], wxPoint(100, 100), wxDefaultSize,
                               wxDEFAULT_DIALOG_STYLE, "NICSetupHintDlg");
        const int result = dialog.ShowModal();
        if (result == wxID_CANCEL)
            return;
        // Stepping stops at both ends: forward on the last page or backward on the first leaves
        // index alone, and the same page opens again.
        if (result == wxID_FORWARD && index + 1 < hintPages.size())
            ++index;
        else if (result == wxID_BACKWARD && index > 0)
            --index;
    }
}

void MainFrame::OnNetworkSetupDocumentation(wxCommandEvent&) {
    launchBrowser(wxString(kToolsManualAddress) + kToolsNetworkSetupPage);
}

void MainFrame::OnOnlineDocumentation(wxCommandEvent&) {
    openOnlineDocumentation();
}

// Collects the texts for the about dialog. It needs logCtrl, because the headings take their look
// from the log's text style.
AboutDialogInfo MainFrame::aboutInfo() {
    AboutDialogInfo info;
    info.parent = this;
    info.icon = GetIcon();
    info.applicationName = "netdesk";
    info.description =
        wxString::Format("Configuration tool for %s GigE Vision(tm) host drivers", kToolsMakerName);
    info.firstYear = kFirstYear;
    info.iconCredits = true;
    const wxTextAttr heading = makeLogTextAttr(logCtrl);
    const wxTextAttr normal(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
    // Each entry pairs a piece of text with its style, and line breaks are part of the text.
    // Entries not passed through Format can hold single percent signs, as the folder entries do.
    info.usageHints = {
        {"Using the adapter list:\n", heading},
        {"Right click on a list entry to get a menu with available options for this adapter.\n", normal},
        {wxString::Format("Network adapters will only be listed, when the %s GigE capture filter driver is "
                          "installed\n",
                          kToolsMakerName),
         normal},
        {"as only then the filter driver can be enabled/disabled for a certain adapter.\n", normal},
        {"\n", normal},
        {"If no network adapters are listed but the filter driver has been installed this might indicate "
         "that\n",
         normal},
        {"either no adapter is currently available in the system or another application has locked\n",
         normal},
        {"the access to the network configuration.\n", normal},
        {"\n", normal},
        {"Locations this tool will look for NDIS drivers upon the 'install' command:\n", heading},
        {" - %KZKESTO_ZEVERIV_DIR%\\KernelDrivers\\netgrabDriver(x86) for 32-bit versions of Windows Vista, "
         "7, 8 "
         "and 8.1\n",
         normal},
        {" - %KZKESTO_ZEVERIV_DIR%\\KernelDrivers\\netgrabDriver(x86)(SHA256.EV) for 32-bit versions of "
         "Windows "
         "10\n",
         normal},
        {" - %KZKESTO_ZEVERIV_DIR%\\KernelDrivers\\netgrabDriver(x64) for 64-bit versions of Windows Vista, "
         "7, 8 "
         "and 8.1\n",
         normal},
        {" - %KZKESTO_ZEVERIV_DIR%\\KernelDrivers\\netgrabDriver(x64)(SHA256.EV) for 64-bit versions of "
         "Windows "
         "10\n",
         normal},
        {"\n", normal},
        {"Usage examples:\n", heading},
        {"netdesk install disable=all quit (will install the filter driver, but will disable it on all the "
         "adapters and then will terminate automatically)\n",
         normal},
        {"netdesk enable=1 enable=3 (will enable the filter driver on adapters 1 and 3)\n", normal},
        {"netdesk disable=all enable=allWithAtLeastOneDevice (will enable the filter driver on adapters with "
         "at "
         "least one GigE Vision device and disable it on all others)\n",
         normal},
        {"netdesk welcome install postInstallMessage (used during standard installation)\n", normal},
    };
    info.keyboardShortcuts = {
        {"CTRL+I", "Install Filter Driver"},
        {"CTRL+Q", "Quit"},
        {"CTRL+R", "Remove Filter Driver"},
        {"F1", "Display 'About' dialog"},
        {"F5", "Update device list"},
        {"F8", "Display NIC Setup Hints"},
        {"F9", "Online Documentation About Network Setup"},
        {"F12", "Online Documentation"},
    };
    // Describes the keys that scanCommandLine understands, so a new or changed option has to be
    // entered here as well. The comparison there ignores case, which allows the mixed spelling
    // used here.
    info.commandLineOptions = {
        {"'disable=<index or 'all'>'",
         "Will disable the driver at interface <index>. All 'disable' commands will be processed BEFORE the "
         "'enable' commands"},
        {"'enable=<index, 'all' or 'allWithAtLeastOneDevice'>'",
         "Will enable the driver at interface <index>"},
        {"'hidden'",
         "Will start the application without showing the splash screen or the application window. This might "
         "be "
         "useful when doing a silent installation in combination with the 'quit' parameter"},
        {"'install'",
         "Will install the driver if it can be located(see 'Usage Hints' for additional information)"},
        {"'install_retry_count=<value>'",
         "Defines the number of retry attempts for the driver installation. This can sometimes be useful "
         "when a "
         "network component is currently in use/shutting down. 45 seconds will be spent between 2 "
         "consecutive "
         "attempts. Currently this value will only have an effect, if specified BEFORE the 'install' "
         "parameter!!!"},
        {"'log_file=<file_name>' or 'lf=<file_name>'",
         wxString::Format(
             "Will write the content of the output window of the application into a file. Passing "
             "'STDLOGDIR' as the initial path (e.g. STDLOGDIR/file_name.log) will write the file into "
             "KZKESTO_ZEVERIV_DATA_DIR/logs thus the file containing the regular %s log-files as well",
             "kzKESTO Revoziz")},
        {"'postInstallMessage'",
         "Will display a message to the user AFTER the filter driver has been installed on the system"},
        {"'quit'",
         "Will automatically terminate the application once all the other command line parameters have been "
         "processed"},
        {"'remove'", "Will remove the driver"},
        {"'welcome'", "Will display a welcome message to the user explaining what is about to happen"},
    };
    return info;
}

void MainFrame::OnAbout(wxCommandEvent&) {
    showAboutDialog(aboutInfo());
}
