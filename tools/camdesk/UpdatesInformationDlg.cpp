/*
 * Builds the dialog that lists the offered updates, shows release notes for the selected row and
 * starts the downloads of the ticked ones. The constructor lays out the controls and has
 * fillUpdateList add one row per candidate, which also files the candidate's online data under its
 * serial. Both event handlers read the serial back from the row's text and use it to find that
 * data. Selecting a row leads to the web view, the download button to the parent frame.
 */
#include "tools/camdesk/UpdatesInformationDlg.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/uri.h>

#include "tools/camdesk/DeviceConfigureFrame.h"

namespace {

// The values are the columns' final positions, and SetItem and GetItemText use them as indexes, so
// they have to agree with the order fillUpdateList produces.
enum Column { cDownload, cType, cSerial, cLocalVersion, cLatestVersion, cDateReleased };
constexpr int kDialogWidth = 800;

wxString versionText(const VersionNumber& v) {
    return wxString::Format("%d.%d.%d.%d", static_cast<int>(v.major), static_cast<int>(v.minor),
                            static_cast<int>(v.build), static_cast<int>(v.revision));
}

}  // namespace

// The scheme is lowered before the comparison, so "HTTPS" passes too. An empty or relative address
// has no scheme and is refused.
bool isReleaseNotesAddress(const wxString& url) {
    const wxString scheme = wxURI(url).GetScheme().Lower();
    return scheme == "http" || scheme == "https";
}

// clang-format off
wxBEGIN_EVENT_TABLE(UpdatesInformationDlg, OkAndCancelDlg)
    EVT_CLOSE(UpdatesInformationDlg::OnClose)
    EVT_LIST_ITEM_SELECTED(idUpdateList, UpdatesInformationDlg::OnListItemSelected)
    EVT_BUTTON(idDownloadSelected, UpdatesInformationDlg::OnDownloadSelected)
wxEND_EVENT_TABLE()
    // clang-format on

    UpdatesInformationDlg::UpdatesInformationDlg(DeviceConfigureFrame* parent, const wxString& title,
                                                 const std::vector<OnlineUpdateCandidate>& candidates,
                                                 bool weeklyCheck)
    : OkAndCancelDlg(
          parent, title,
          wxCAPTION | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxSYSTEM_MENU | wxCLOSE_BOX),
      parent_(parent),
      candidates_(candidates) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->AddSpacer(20);
    auto* panel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    auto* content = new wxBoxSizer(wxVERTICAL);
    wxFont headerFont = panel->GetFont();
    headerFont.SetPointSize(headerFont.GetPointSize() + 1);
    auto* header = new wxStaticText(panel, wxID_ANY,
                                    candidates_.empty()
                                        ? "The latest firmware version is already installed on your system:"
                                        : "A newer firmware package is available:");
    header->SetFont(headerFont);
    content->Add(header, wxSizerFlags().Center());
    content->AddSpacer(10);
    list_ = new CheckedListCtrl(panel, idUpdateList, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    content->Add(list_, wxSizerFlags().Expand());
    // The rows have to be in before the code below asks for the list's best size, selects row 0
    // and decides by the row count whether a download button is needed.
    fillUpdateList();
    content->AddSpacer(10);
    content->AddSpacer(25);
    content->Add(new wxStaticText(panel, wxID_ANY, "What's new:"), wxSizerFlags().Center());
    const wxSize listSize = list_->GetBestSize();
    // The view starts at the list's width and twice its height; its sizer proportion of 1 then
    // gives it the spare height when the dialog grows.
    view_ = wxWebView::New(panel, wxID_ANY, wxString(), wxDefaultPosition,
                           wxSize(listSize.GetWidth(), 2 * listSize.GetHeight()));
    content->Add(view_, wxSizerFlags(1).Expand());
    // Selecting the row raises the list's selection event, so OnListItemSelected loads the first
    // release notes. That handler skips the load while view_ is null, hence the selection comes
    // after the view is created.
    if (list_->GetItemCount() > 0)
        list_->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    check_ = new wxCheckBox(panel, wxID_ANY, "&Auto-Check For Updates Every Week...", wxDefaultPosition,
                            wxDefaultSize, 0, wxDefaultValidator, "check");
    check_->SetValue(weeklyCheck);
    buttons->Add(check_, wxSizerFlags().CenterVertical());
    buttons->AddStretchSpacer(100);
    // With no rows there is no button, and downloadButton() returns null.
    if (list_->GetItemCount() > 0) {
        download_ = new wxButton(panel, idDownloadSelected, "&Download Selected");
        buttons->Add(download_);
    }
    // The label says Ok, but the button carries idCancelButton, so a click is handled as that id.
    okButton_ = new wxButton(panel, idCancelButton, "&Ok");
    buttons->Add(okButton_);
    content->Add(buttons, wxSizerFlags().Expand());
    sizer->Add(content, wxSizerFlags(1).Expand());

    panel->SetSizer(sizer);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(panel, wxSizerFlags(1).Expand());
    SetSizerAndFit(outer);
    // The fitted size becomes the lower limit before the dialog is set to its starting width, so
    // the user cannot shrink it until controls are cut off.
    SetMinSize(GetSize());
    SetSize(kDialogWidth, GetSize().GetHeight());
    CentreOnParent();
}

// Meant to run once, from the constructor: it clears nothing first, so a second call would add the
// columns and rows again.
void UpdatesInformationDlg::fillUpdateList() {
    list_->InsertColumn(cDownload, "Download");
    list_->InsertColumn(cType, "Type");
    list_->InsertColumn(cSerial, "Serial");
    // Inserted past the end, so appended: the shown order is Local Version before Latest Version.
    list_->InsertColumn(cLatestVersion, "Latest Version");
    // With three columns present, the one before landed at index 3. Inserting at 3 now pushes it
    // to 4, which matches the Column values.
    list_->InsertColumn(cLocalVersion, "Local Version");
    list_->InsertColumn(cDateReleased, "Date Released");
    for (const OnlineUpdateCandidate& candidate : candidates_) {
        // Each row starts out ticked, so a click on the download button without further changes
        // takes them all. The returned row index is what the following SetItem calls write to.
        const long row = list_->InsertItem(list_->GetItemCount(), wxString(), CheckedListCtrl::kTicked);
        list_->SetItem(row, cType, candidate.product);
        list_->SetItem(row, cSerial, candidate.serial);
        list_->SetItem(row, cLatestVersion, versionText(candidate.firmwareFile.version));
        list_->SetItem(row, cLocalVersion, versionText(candidate.deviceVersion));
        list_->SetItem(row, cDateReleased, candidate.firmwareFile.onlineInfo.timestamp);
        // Candidates with the same serial share one entry, and the last one's data stays.
        infoBySerial_[candidate.serial] = candidate.firmwareFile.onlineInfo;
    }
    // Widths are set after the rows are in, because wxLIST_AUTOSIZE measures the items' text. The
    // other columns take their headers into account.
    for (const int column : {cDownload, cLocalVersion, cLatestVersion, cDateReleased})
        list_->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
    for (const int column : {cType, cSerial})
        list_->SetColumnWidth(column, wxLIST_AUTOSIZE);
}

void UpdatesInformationDlg::OnListItemSelected(wxListEvent&) {
    for (long row = list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row >= 0;
         row = list_->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        // An unknown serial makes an empty entry here; its empty address then fails the scheme
        // test and nothing is loaded.
        const wxString url = infoBySerial_[list_->GetItemText(row, cSerial)].releaseNotesURL;
        if (view_ && isReleaseNotesAddress(url))
            view_->LoadURL(url);
    }
}

// The ticked serials are gathered before the first download starts, so the set is fixed by then.
// Rows without a tick are left out, whether selected or not.
void UpdatesInformationDlg::OnDownloadSelected(wxCommandEvent&) {
    std::vector<wxString> serials;
    for (long row = 0; row < list_->GetItemCount(); ++row)
        if (list_->isChecked(row))
            serials.push_back(list_->GetItemText(row, cSerial));
    for (const wxString& serial : serials) {
        const auto info = infoBySerial_.find(serial);
        if (info != infoBySerial_.end())
            parent_->downloadFirmwareArchive(info->second.updateFileURL);
    }
}
