#pragma once
// netdesk's main window: the adapter list above the log window, the driver commands, and the binding to
// the GigE producer whose driver functions do every driver operation. Thread-bound to the GUI thread:
// device scans, installations with their pauses and removals all block it.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "platform/gige_producer/GigEProducer.h"
#include "platform/win32/Library.h"
#include "tools/common/AboutDialog.h"
#include "tools/common/DeviceManager.h"
#include "tools/netdesk/CommandLine.h"
#include "tools/netdesk/NicSetupHints.h"

class AdapterListCtrl;

// Component ids of the NDIS 5 and NDIS 6 capture filter drivers.
extern const char* const kComponentNdis5;
extern const char* const kComponentNdis6;
// The producer's file name.
extern const char* const kProducerFileName;
// Seconds between two installation attempts.
constexpr unsigned kInstallRetryPauseSeconds = 45;

enum NetdeskId {
    miInstallDriver = 6000,
    miRemoveDriver = 6001,
    miUpdateDeviceList = 6002,
    miShowNicSetupHints = 6003,
    miNetworkSetupDocumentation = 6004,
    idInstallButton = 6005,
    idRemoveButton = 6006,
    idDoneButton = 6007,
};

enum NetdeskTimerId { tiRemoval = 0, tiQuit = 1 };

// The ten functions of the producer that netdesk calls; each null when the producer lacks it.
struct ProducerFunctions {
    PGCInitLib GCInitLib = nullptr;
    PGCCloseLib GCCloseLib = nullptr;
    PGCGetLastError GCGetLastError = nullptr;
    PTLIKZ_InstallDriver TLIKZ_InstallDriver = nullptr;
    PTLIKZ_RemoveDriver TLIKZ_RemoveDriver = nullptr;
    PTLIKZ_IsDriverInstalled TLIKZ_IsDriverInstalled = nullptr;
    PTLIKZ_CreateBindingList TLIKZ_CreateBindingList = nullptr;
    PTLIKZ_DeleteBindingList TLIKZ_DeleteBindingList = nullptr;
    PTLIKZ_QueryBindingInfo TLIKZ_QueryBindingInfo = nullptr;
    PTLIKZ_ConfigureBindingPath TLIKZ_ConfigureBindingPath = nullptr;
};

// The entries of "GENICAM_GENTL64_PATH": split at ':', where "\:" keeps the ':' in its entry.
std::vector<wxString> splitGenTLPath(const wxString& value);

struct LoadedProducer {
    std::unique_ptr<win32::Library> library;  // none when nothing loaded
    wxString message;                         // empty on success
};
// The producer from the first entry of "GENICAM_GENTL64_PATH" that holds a loadable one, else by its plain
// name through the loader's search.
LoadedProducer loadGenTLProducer();

// "KernelDrivers/netgrabDriver(x64)", with "(SHA256.EV)" on systems after NT 6.
wxString driverSubFolder();

class MainFrame : public wxFrame {
public:
    MainFrame(const wxString& title, int argc, wchar_t** argv);
    ~MainFrame() override;

    void appendLogText(const wxString& text, const wxTextAttr& attr);
    // In the system's button-text colour.
    void appendLogNormal(const wxString& text);
    void appendLogError(const wxString& text);
    // The error style in the log and, unless quiet, a message box.
    void showError(const wxString& text, bool quiet);
    wxString producerErrorText();
    void logDriverStates();

    // Adapter list and filter switching.
    void updateDevices();
    void rebuildBindingList();
    void refreshAdapterList(size_t count);
    wxString queryBindingInfo(size_t index, int32_t infoId);
    bool isBindingEnabled(long index);
    void configureBinding(long index, bool enable);
    void setBindingEnabled(long index, bool enable);
    void enableAllWithDevices();

    // Installation and removal.
    void installDriver(const wxString& folder, bool quiet, int attempts);
    void removeDriver(const char* componentId, bool quiet);
    bool isDriverInstalled(const char* componentId);

    // The hint pages from the first until the user leaves them.
    void showNicSetupHints();
    // What the F1 dialog shows.
    AboutDialogInfo aboutInfo();

    void OnQuit(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnMove(wxMoveEvent& event);
    void OnIdle(wxIdleEvent& event);
    bool keepPlacing();
    void OnTimer(wxTimerEvent& event);
    void OnInstall(wxCommandEvent& event);
    void OnRemove(wxCommandEvent& event);
    void OnUpdateDeviceList(wxCommandEvent& event);
    void OnShowNicSetupHints(wxCommandEvent& event);
    void OnNetworkSetupDocumentation(wxCommandEvent& event);
    void OnOnlineDocumentation(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);

    std::unique_ptr<win32::Library> producer;
    ProducerFunctions functions;
    bool resolved = false;
    wxTimer removalTimer;
    wxTimer quitTimer;
    wxTextAttr errorStyle;
    kzKESTO::acquire::DeviceManager deviceManager;
    // Interface id text to the serial numbers of the devices reached through it.
    std::map<std::string, std::set<std::string>> adapterDevices;
    AdapterListCtrl* adapterList = nullptr;
    wxTextCtrl* logCtrl = nullptr;
    wxButton* installButton = nullptr;
    wxButton* removeButton = nullptr;
    wxButton* doneButton = nullptr;
    wxMenuItem* installItem = nullptr;
    wxMenuItem* removeItem = nullptr;
    wxImageList* adapterImages = nullptr;  // owned by the adapter list
    wxString logFilePath;
    // Made on the first showing of the hints, kept until the frame goes.
    std::vector<std::unique_ptr<NicSetupHintPage>> hintPages;

private:
    void buildMenus();
    void bindProducer();
    void stopTimers();
    void scanDevices();
    netdesk::CommandLineScan scanOptions(int argc, wchar_t** argv);
    // The options that act while the arguments are read.
    void runOption(const netdesk::CommandLineAction& action);
    // The options that act after the window's geometry is restored.
    void applySwitchOptions(const netdesk::CommandLineScan& options);

    // The stored place of a window that opens in its normal state, asked for again once it is mapped.
    std::optional<wxPoint> placeWhenMapped_;
    std::optional<std::chrono::steady_clock::time_point> placingUntil_;
    int placeAttempts_ = 0;

    wxDECLARE_EVENT_TABLE();
};
