/*
 * Builds a dialog from an AboutDialogInfo: credit rows at the top, a notebook in the middle, an OK
 * button below. The rows go into one vertical sizer, so the order of the calls in buildAboutDialog
 * is the order on screen. Controls belong to their parent window and nested sizers to the outer
 * one, which is why the plain new expressions have no matching delete. The optional rows and pages
 * depend on the flags and lists of the info.
 */
#include "tools/common/AboutDialog.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/version.h>

#include "tools/common/BuildInfo.h"

const char* const kXmlWrapperCredit =
    "The wrapper class around the expat XML parser was written by HOLVENT GmbH.";

namespace {

constexpr int kBorder = 5;
constexpr int kButtonBorder = 15;
constexpr int kSpacer = 10;
// The notebook is the one item in the dialog's sizer with a proportion, so it takes all the extra
// height when the dialog grows, and the rows keep theirs.
constexpr int kNotebookProportion = 5;
// The height of 500 is already the minimum, so from its opening size the dialog can only be made
// narrower, from 800 down to 720.
const wxSize kMinimumSize(720, 500);
const wxSize kSize(800, 500);

void addCentredText(wxDialog* dialog, wxBoxSizer* sizer, const wxString& text) {
    sizer->Add(new wxStaticText(dialog, wxID_ANY, text), wxSizerFlags().Border(wxALL, kBorder).Centre());
}

wxHyperlinkCtrl* makeLink(wxDialog* dialog, const wxString& label, const wxString& target) {
    return new wxHyperlinkCtrl(dialog, wxID_ANY, label, target, wxDefaultPosition, wxDefaultSize,
                               wxHL_CONTEXTMENU | wxBORDER_NONE | wxHL_ALIGN_LEFT);
}

// One row of texts and links; a piece with an empty target is plain text.
void addRow(wxDialog* dialog, wxBoxSizer* sizer, const std::vector<TextPair>& pieces) {
    // The pieces are set side by side without a border, so the blanks inside the labels, as in
    // "Support contact: ", are what keeps text and link apart.
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    for (const auto& [label, target] : pieces) {
        if (target.empty())
            row->Add(new wxStaticText(dialog, wxID_ANY, label), wxSizerFlags().CentreVertical());
        else
            row->Add(makeLink(dialog, label, target), wxSizerFlags().CentreVertical());
    }
    sizer->Add(row, wxSizerFlags().Border(wxALL, kBorder).Centre());
}

}  // namespace

void addSupportContactRow(wxDialog* dialog, wxBoxSizer* sizer) {
    addRow(dialog, sizer, {{"Support contact: ", ""}, {kToolsSupportAddress, kToolsSupportAddress}});
}

void addToolkitCreditRow(wxDialog* dialog, wxBoxSizer* sizer) {
    // The version numbers are macros from the wxWidgets headers, so they tell what the tool was
    // compiled with; the library is not asked at run time.
    addRow(dialog, sizer,
           {{"This tool has been written using ", ""},
            {"wxWidgets", kToolsToolkitWebSite},
            {wxString::Format(" %d.%d.%d.%d.", wxMAJOR_VERSION, wxMINOR_VERSION, wxRELEASE_NUMBER,
                              wxSUBRELEASE_NUMBER),
             ""}});
}

void addIconCreditsRow(wxDialog* dialog, wxBoxSizer* sizer) {
    addRow(dialog, sizer,
           {{"This tool uses modified icons downloaded from here ", ""},
            {kToolsIconSource1, kToolsIconSource1},
            {" and here ", ""},
            {kToolsIconSource2, kToolsIconSource2},
            {". The ", ""},
            {kToolsIconSetSite, kToolsIconSetSite},
            {" icons are published under ", ""},
            {"Apache 2.0 license.", kToolsIconLicence}});
}

void addSourceCodeOfferRow(wxDialog* dialog, wxBoxSizer* sizer) {
    addRow(dialog, sizer,
           {{"The complete source code belonging to this application can be obtained by contacting ", ""},
            {kToolsMakerCompany, kToolsMakerWebSite}});
}

void addTwoColumnListPage(wxNotebook* notebook, const wxString& title, bool select,
                          const wxString& firstColumn, const wxString& secondColumn,
                          const std::vector<TextPair>& rows) {
    // The list must be a child of the notebook, because AddPage takes only its own children as
    // pages.
    auto* list =
        new wxListCtrl(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE, wxDefaultValidator, "listCtrl");
    list->InsertColumn(0, firstColumn);
    list->InsertColumn(1, secondColumn);
    for (size_t i = 0; i < rows.size(); ++i) {
        // InsertItem sets the first column and returns the row's index, which SetItem needs for
        // the second. Inserting at i keeps the order of rows.
        const long item = list->InsertItem(static_cast<long>(i), rows[i].first);
        list->SetItem(item, 1, rows[i].second);
    }
    // Autosizing measures the items already in the list, so it has to come after the loop.
    list->SetColumnWidth(0, wxLIST_AUTOSIZE);
    list->SetColumnWidth(1, wxLIST_AUTOSIZE);
    notebook->AddPage(list, title, select);
}

std::unique_ptr<wxDialog> buildAboutDialog(const AboutDialogInfo& info) {
    auto dialog = std::make_unique<wxDialog>(
        info.parent, wxID_ANY, wxString::Format("About %s", info.applicationName), wxDefaultPosition,
        wxDefaultSize,
        wxCAPTION | wxRESIZE_BORDER | wxMINIMIZE_BOX | wxMAXIMIZE_BOX | wxSYSTEM_MENU | wxCLOSE_BOX,
        "dialog");
    dialog->SetIcon(info.icon);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    wxDialog* d = dialog.get();
    addCentredText(d, sizer, info.description);
    // Both years are printed even when they are equal, as in "2020-2020".
    addCentredText(
        d, sizer,
        wxString::Format("Copyright (C) %u-%u %s", info.firstYear, kToolsBuildYear, kToolsMakerCompany));
    addCentredText(d, sizer, wxString::Format("Version %s", kToolsVersion));
    addSupportContactRow(d, sizer);
    addToolkitCreditRow(d, sizer);
    if (info.iconCredits)
        addIconCreditsRow(d, sizer);
    if (info.xmlWrapperCredit)
        addCentredText(d, sizer, kXmlWrapperCredit);
    if (info.videoCredit)
        addRow(d, sizer,
               {{"The video recording functionality of this application was implemented using libraries from "
                 "the ",
                 ""},
                {kToolsVideoLibraryName, kToolsVideoLibrarySite},
                {" project under the LGPLv2.1. These must be installed separately", ""}});
    addSourceCodeOfferRow(d, sizer);

    auto* notebook = new wxNotebook(d, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "notebook");
    auto* hints = new wxTextCtrl(notebook, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE,
                                 wxDefaultValidator, "text");
    // Each hint is styled over the range it has just filled: start is the end of the text before
    // the append, so it must be read first. For the first hint it is 0.
    for (const UsageHint& hint : info.usageHints) {
        const long start = hints->GetLastPosition();
        hints->AppendText(hint.text);
        hints->SetStyle(start, hints->GetLastPosition(), hint.attr);
    }
    // Appending can leave the control scrolled to its end; this brings the first hint back into
    // view.
    hints->ShowPosition(0);
    notebook->AddPage(hints, "Usage Hints", true);
    // An empty list gets no page at all. The pages added here pass false for select, so the usage
    // hints stay in front.
    if (!info.keyboardShortcuts.empty())
        addTwoColumnListPage(notebook, "Keyboard Shortcuts", false, "Shortcut", "Command",
                             info.keyboardShortcuts);
    if (!info.commandLineOptions.empty())
        addTwoColumnListPage(notebook, "Available Command Line Options", false, "Command", "Description",
                             info.commandLineOptions);

    sizer->AddSpacer(kSpacer);
    sizer->Add(notebook, wxSizerFlags(kNotebookProportion).Expand());
    sizer->AddSpacer(kSpacer);
    // The stock identifier wxID_OK lets wxDialog close itself on a click, so no event handler is
    // bound here.
    auto* ok = new wxButton(d, wxID_OK, "OK");
    ok->SetDefault();
    sizer->Add(ok, wxSizerFlags().Right().Border(wxALL, kButtonBorder));
    // From here on the dialog owns the sizer and everything nested in it. The size is set
    // afterwards, so the layout is done with all items in place.
    d->SetSizer(sizer);
    d->SetMinSize(kMinimumSize);
    d->SetSize(kSize);
    return dialog;
}

// ShowModal blocks until the user closes the dialog. Its result is dropped because there is
// nothing to confirm, and the unique_ptr then deletes the dialog with its children.
void showAboutDialog(const AboutDialogInfo& info) {
    std::unique_ptr<wxDialog> dialog = buildAboutDialog(info);
    dialog->ShowModal();
}
