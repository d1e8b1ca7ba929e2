#pragma once
// Edits one log-writer section: the message kinds it passes on, its destinations and its log file. Works
// on the caller's copy, which the caller keeps only when the dialog ends with OK. Thread-bound to the GUI
// thread.
#include <array>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "tools/camdesk/LogWriterEntry.h"

class LogWriterConfigurationDlg : public wxDialog {
public:
    enum ControlId {
        idBrowse = 1,
        idDefault = 2,
        idOk = 3,
        idCancel = 4,
        idFileOutput = 5,
        idFileFormat = 6
    };
    static constexpr size_t kKindCount = 7;
    static constexpr size_t kDestinationCount = 3;

    LogWriterConfigurationDlg(wxWindow* parent, LogWriterEntry& entry);

    void transferToControls();
    void updateControlStates();

    void OnBtnBrowse(wxCommandEvent& event);
    void OnBtnDefault(wxCommandEvent& event);
    void OnBtnOk(wxCommandEvent& event);
    void OnBtnCancel(wxCommandEvent& event);
    void OnFileOutputToggled(wxCommandEvent& event);
    void OnFileFormatChanged(wxCommandEvent& event);

    std::array<wxCheckBox*, kKindCount> kindBoxes{};
    std::array<wxCheckBox*, kDestinationCount> destinationBoxes{};
    wxStaticText* outputFileLabel = nullptr;
    wxTextCtrl* outputFileField = nullptr;
    wxButton* browseButton = nullptr;
    wxStaticText* fileFormatLabel = nullptr;
    wxComboBox* fileFormatChoice = nullptr;
    wxStaticText* stylesheetLabel = nullptr;
    wxTextCtrl* stylesheetField = nullptr;
    wxCheckBox* clearFileBox = nullptr;

private:
    LogWriterEntry& entry_;

    wxDECLARE_EVENT_TABLE();
};
