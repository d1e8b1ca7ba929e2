#pragma once
// camdesk's main window and the hub of the tool: the device list above the log window, the menus, the
// settings that persist between runs, the command line's options and jobs. Thread-bound to the GUI thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/datetime.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/splitter.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "tools/camdesk/CommandLine.h"
#include "tools/camdesk/DeviceListCtrl.h"
#include "tools/camdesk/DirectShowModule.h"
#include "tools/camdesk/InterfaceConfiguration.h"
#include "tools/camdesk/LogWriterEntry.h"
#include "tools/camdesk/OnlineUpdateCandidate.h"
#include "tools/camdesk/handlers/DeviceHandler.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/Exceptions.h"
#include "tools/common/GenTLModules.h"

// The program's exit code, returned by MyApp::OnRun.
extern int applicationExitCode;

// Menu ids of the device, DirectShow and settings entries.
enum MenuId {
    miSetID = 6000,
    miUpdateFromSpecificPackage = 6001,
    miUpdateFromLatestLocalPackage = 6002,
    miUpdateFromOnlinePackage = 6003,
    miUpdateAllFromOnlinePackage = 6004,
    miVerifyFirmware = 6005,
    miConfigureLogOutput = 6006,
    miUpdateDeviceList = 6007,
    miUpdatePermanentDMABufferSize = 6008,
    miCheckForUpdatesNow = 6009,
    miRegisterAllDevices = 6010,
    miUnregisterAllDevices = 6011,
    miSetFriendlyName = 6012,
    miPersistentUserSetSettings = 6110,
    miSelectBestMatchingFirmware = 6111,
    miCPUIdleStates = 6112,
};

enum TimerId { tiPollDeviceList = 0, tiJobs = 1 };

class DeviceConfigureFrame : public wxFrame {
public:
    DeviceConfigureFrame(const wxString& title, const wxPoint& pos, const wxSize& size, int argc,
                         wchar_t** argv);
    ~DeviceConfigureFrame() override;

    void appendLogText(const wxString& text, const wxTextAttr& attr);
    void appendLogError(const wxString& text);

    // Device list: the scan under its progress dialog, the rows, the row check of GenICam devices.
    void updateDeviceListWithProgress(kzKESTO::acquire::DeviceManager& manager);
    void refreshDeviceList();
    bool checkInterfaceConfiguration(kzKESTO::acquire::Device* device, long row);
    void startLiveView(long deviceIndex);
    // Device commands and menu state.
    void updateMenuState(long deviceIndex);
    void rescanDevices(bool showProgress);
    int setDeviceIDInteractive(long deviceIndex);
    // 0 after a successful write, the device manager's code after a failed one, -4 and -5 for IDs out of
    // range.
    int setDeviceID(kzKESTO::acquire::Device* device, int id);
    int updateFirmware(kzKESTO::acquire::Device* device, bool unattended, bool keepUserSets, bool online,
                       const wxString& firmwareFile);
    int updateFirmwareFromOnline(kzKESTO::acquire::Device* device, bool unattended);
    int verifyFirmware(kzKESTO::acquire::Device* device, bool unattended);
    int updateFirmwareFromSpecificPackage(long deviceIndex);
    int updateFirmwareFromLatestLocalPackage(long deviceIndex);
    int updateFirmwareFromOnlinePackage(long deviceIndex);
    int verifyFirmwareOfDevice(long deviceIndex);
    int updatePermanentDMABufferSize(long deviceIndex);
    int setDirectShowFriendlyName(long deviceIndex);
    void readUpdateListFile(const wxString& path, camdesk::CommandLine& commandLine);
    // Unattended jobs and interface configuration; false when no device matched.
    bool runDeviceJob(const std::string& searchText, const camdesk::DeviceJob& job);
    void configureInterfacesForEnumeration();
    void enableInterfaceTechnology(const kzKESTO::acquire::GenICam::SystemModule& systemModule,
                                   const std::string& technology);
    void restoreInterfaceConfiguration();
    void applyTechnologyIgnoreSetting(const kzKESTO::acquire::GenICam::SystemModule& systemModule,
                                      const std::string& technology, int32_t override);
    void askRestartAsAdministrator();
    // The whole online check; false when the update-information document did not come.
    bool checkForOnlineUpdates(bool logOnly);
    void fetchOnlinePackageDescriptions();
    void selectOnlineFirmwareFiles(const std::vector<FirmwareFileEntry>& entries);
    // Stores the archive in its firmware folder; true when it lies there afterwards.
    bool downloadFirmwareArchive(const wxString& url);
    // After a check that got through: the candidates in the updates dialog, or the box that there are none.
    void showOnlineUpdateResult();
    void showLogOutputDialog();
    // The weekly check is due when today at midnight is at least seven days after the last check.
    static bool isWeeklyCheckDue(const wxDateTime& lastCheck, const wxDateTime& today);
    // The help dialog's content.
    struct HelpContent;
    HelpContent helpContent() const;

    void OnQuit(wxCommandEvent& event);
    void OnOnlineDocumentation(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnSetID(wxCommandEvent& event);
    void OnUpdateFromSpecificPackage(wxCommandEvent& event);
    void OnUpdateFromLatestLocalPackage(wxCommandEvent& event);
    void OnUpdateFromOnlinePackage(wxCommandEvent& event);
    void OnUpdateAllFromOnlinePackage(wxCommandEvent& event);
    void OnVerifyFirmware(wxCommandEvent& event);
    void OnConfigureLogOutput(wxCommandEvent& event);
    void OnUpdateDeviceList(wxCommandEvent& event);
    void OnUpdatePermanentDMABufferSize(wxCommandEvent& event);
    void OnCheckForUpdatesNow(wxCommandEvent& event);
    void OnRegisterAllDevices(wxCommandEvent& event);
    void OnUnregisterAllDevices(wxCommandEvent& event);
    void OnSetFriendlyName(wxCommandEvent& event);
    void OnPersistentUserSetSettings(wxCommandEvent& event);
    void OnSelectBestMatchingFirmware(wxCommandEvent& event);
    void OnCPUIdleStates(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);

    std::vector<OnlineUpdateCandidate> updateCandidates;
    kzKESTO::acquire::DeviceManager deviceManager;
    bool interfacesIgnored = false;
    bool onlineInfoFetched = false;
    wxString updateServerAddress;  // the update server's base address; none: no check reaches the network
    int32_t ignoreGEV = camdesk::kOverrideNotGiven;
    int32_t ignorePCI = camdesk::kOverrideNotGiven;
    int32_t ignoreU3V = camdesk::kOverrideNotGiven;
    GigEInterfaceTable gigEInterfaces;
    DeviceListCtrl* deviceList = nullptr;
    wxMenuItem* setIDItem = nullptr;
    wxMenuItem* updatePermanentDMABufferSizeItem = nullptr;
    wxMenuItem* updateDeviceListItem = nullptr;
    wxMenuItem* updateFromLatestLocalPackageItem = nullptr;
    wxMenuItem* updateFromSpecificPackageItem = nullptr;
    wxMenuItem* updateFromOnlinePackageItem = nullptr;
    wxMenuItem* updateAllFromOnlinePackageItem = nullptr;
    wxMenuItem* verifyFirmwareItem = nullptr;
    wxMenuItem* autoCheckWeeklyItem = nullptr;
    wxDateTime lastOnlineCheck;
    wxTextCtrl* logCtrl = nullptr;
    wxString logFilePath;
    wxTimer jobTimer;
    wxTimer pollTimer;
    int32_t lastDeviceListChangeCounter = -1;
    std::vector<LogWriterEntry> logWriters;
    HandlerFactories handlerFactories;
    wxString firmwareFileOption;
    wxString firmwarePathOption;
    wxString customGenICamFile;
    wxString downloadedFile;
    std::vector<FirmwareFileEntry> onlineFirmwareEntries;
    std::vector<OnlineUpdateInfo> onlineUpdateInformation;
    std::vector<std::string> ipv4Masks;
    std::map<wxString, FirmwareFileEntry> onlineSelection;
    ArchiveVersionCache archiveVersionCache;
    camdesk::DeviceJobs deviceJobs;
    bool quitWhenDone = false;
    bool unattendedJobsDone = false;
    bool forceUpdate = false;
    bool runningAsAdministrator = false;
    bool idleStatesRequested = false;
    bool idleStatesValue = false;
    DirectShowModule directShowModule{this};
    wxMenuItem* setFriendlyNameItem = nullptr;
    wxMenuItem* selectBestMatchingFirmwareItem = nullptr;
    wxMenuItem* persistentUserSetSettingsItem = nullptr;
    wxMenuItem* cpuIdleStatesItem = nullptr;  // absent where the entry is not created

private:
    // The device commands' common start: the device at the index, or none with the command's status.
    kzKESTO::acquire::Device* commandDevice(long deviceIndex, long boxIcon, bool markRow, int& status);
    // The rescan's first step: every writable "kzGevAdvancedDeviceDiscoveryEnable" switched on.
    void enableAdvancedDeviceDiscovery();
    // The network test of a GigE device on the interface: its row red with a warning when no subnet fits.
    void checkGigEDeviceNetwork(const kzKESTO::acquire::GenICam::InterfaceModule& interfaceModule,
                                int64_t macAddress, long row);
    void buildMenus();
    void processCommandLine(const std::vector<std::wstring>& arguments);
    void runUnattendedJobs();

    wxDECLARE_EVENT_TABLE();
};

struct DeviceConfigureFrame::HelpContent {
    std::vector<std::pair<wxString, wxString>> keyboardShortcuts;
    std::vector<std::pair<wxString, wxString>> commandLineOptions;
};

// Settings keys.
extern const char* const kSettingBestMatchingFirmware;
extern const char* const kSettingPersistentUserSets;
extern const char* const kSettingAutoCheckWeekly;
extern const char* const kSettingLastCheck;
extern const char* const kSettingUpdateServerAddress;

// True when the result of a fetch is an error, after telling the user ("Connection Error!").
bool reportUpdateServerError(const wxString& result, bool logOnly, DeviceConfigureFrame* frame);

// Test seam: factories that every frame enters into its table ahead of its own.
HandlerFactories& testHandlerFactories();

// The log line of a system module whose interface features failed.
wxString describeSystemModuleFailure(unsigned int systemModule,
                                     const kzKESTO::acquire::KestoZeverivException& e);

// A copy of an 8-bit text, each byte lowered.
std::string makeLowerCase(const std::string& text);
