#pragma once
// The devices the update server offers newer firmware for: one ticked row per candidate with the installed
// and offered versions, the selected row's release notes in a web view, the download of the ticked rows'
// archives through the main frame, and the weekly-check box. Shown modally; thread-bound to the GUI thread.
#include <map>
#include <vector>

#include <wx/checkbox.h>
#include <wx/webview.h>

#include "tools/camdesk/CheckedListCtrl.h"
#include "tools/camdesk/OkAndCancelDlg.h"
#include "tools/camdesk/OnlineUpdateCandidate.h"

class DeviceConfigureFrame;

enum UpdatesInformationId { idUpdateList = 4, idDownloadSelected = 5 };

class UpdatesInformationDlg : public OkAndCancelDlg {
public:
    UpdatesInformationDlg(DeviceConfigureFrame* parent, const wxString& title,
                          const std::vector<OnlineUpdateCandidate>& candidates, bool weeklyCheck);

    void fillUpdateList();
    bool weeklyCheck() const { return check_->IsChecked(); }

    virtual void OnClose(wxCloseEvent&) { EndModal(wxID_CANCEL); }
    void OnListItemSelected(wxListEvent& event);
    void OnDownloadSelected(wxCommandEvent& event);

    // The window's parts, for the tests.
    CheckedListCtrl* list() const { return list_; }
    wxWebView* view() const { return view_; }
    wxButton* downloadButton() const { return download_; }

private:
    DeviceConfigureFrame* parent_;
    const std::vector<OnlineUpdateCandidate>& candidates_;  // the caller's, outlives the dialog
    std::map<wxString, OnlineUpdateInfo> infoBySerial_;
    CheckedListCtrl* list_ = nullptr;
    wxWebView* view_ = nullptr;
    wxCheckBox* check_ = nullptr;
    wxButton* download_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};

// Release notes load into the view only from "http" and "https" addresses: others would run script or read
// local files in it.
bool isReleaseNotesAddress(const wxString& url);
