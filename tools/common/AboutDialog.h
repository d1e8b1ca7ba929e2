#pragma once
// The tools' "About" dialog: header, links, and a notebook of usage hints, shortcuts and options.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

struct UsageHint {
    wxString text;  // normally ending in a line break
    wxTextAttr attr;
};

using TextPair = std::pair<wxString, wxString>;

struct AboutDialogInfo {
    wxIcon icon;
    wxWindow* parent = nullptr;
    wxString applicationName;
    wxString description;
    uint32_t firstYear = 0;
    std::vector<UsageHint> usageHints;
    std::vector<TextPair> keyboardShortcuts;
    std::vector<TextPair> commandLineOptions;
    bool iconCredits = false;
    bool xmlWrapperCredit = false;
    bool videoCredit = false;
};

// Builds, shows modally and destroys the dialog.
void showAboutDialog(const AboutDialogInfo& info);
// The dialog as showAboutDialog shows it, not yet shown (tests look at it).
std::unique_ptr<wxDialog> buildAboutDialog(const AboutDialogInfo& info);

void addSupportContactRow(wxDialog* dialog, wxBoxSizer* sizer);
void addToolkitCreditRow(wxDialog* dialog, wxBoxSizer* sizer);
void addIconCreditsRow(wxDialog* dialog, wxBoxSizer* sizer);
void addSourceCodeOfferRow(wxDialog* dialog, wxBoxSizer* sizer);
void addTwoColumnListPage(wxNotebook* notebook, const wxString& title, bool select,
                          const wxString& firstColumn, const wxString& secondColumn,
                          const std::vector<TextPair>& rows);

// The credit line of the XML reader's wrapper class.
extern const char* const kXmlWrapperCredit;
