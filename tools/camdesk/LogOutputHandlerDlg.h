#pragma once
// The modal dialog in which the user edits the running program's log-output configuration: the section
// list, a message pane with usage hints and errors, loading and saving ".kzd" files, and the log writers
// that exist but have no section yet. Edits change the caller's configuration at once. Thread-bound to the
// GUI thread.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "tools/camdesk/LogOutputListCtrl.h"
#include "tools/camdesk/LogWriterEntry.h"
#include "tools/common/DeviceManager.h"

class LogOutputHandlerDlg : public wxDialog {
public:
    enum ControlId { idLoad = 1, idSave = 2 };
    static constexpr int kTimerId = 0;

    // The device manager and the configuration are borrowed; both outlive the dialog.
    LogOutputHandlerDlg(wxWindow* parent, kzKESTO::acquire::DeviceManager& deviceManager,
                        std::vector<LogWriterEntry>& configuration);
    ~LogOutputHandlerDlg() override;

    void refreshList();
    void updateRow(long row);
    std::string sectionUsageText(const std::string& name);
    void detectLogWriters(bool force);
    void configureItem(long row);
    void addItem(long row);
    void deleteItem(long row);
    void clearList();
    void appendText(const wxString& text, const wxTextAttr& attr);
    void appendErrorText(const wxString& text);

    void OnBtnLoad(wxCommandEvent& event);
    void OnBtnSave(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);

    // What the writer detection found and no section names yet: each writer name with its usage text.
    std::set<std::string> detectedWriters;
    LogOutputListCtrl* listCtrl = nullptr;
    wxTextCtrl* messagePane = nullptr;

private:
    kzKESTO::acquire::DeviceManager& deviceManager_;
    uint32_t lastDeviceListChangedCounter_ = 0;
    std::vector<LogWriterEntry>& configuration_;
    wxTimer timer_;

    wxDECLARE_EVENT_TABLE();
};
