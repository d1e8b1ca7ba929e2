/*
 * Builds the form for one log-writer section, fills it from the entry and writes the user's
 * choices back. transferToControls copies the entry to the controls, and OnBtnOk does the reverse
 * before it ends the dialog. Browse, Default, the file box and the format choice change the entry
 * at once, so it may differ from its initial state even after Cancel. Check boxes stand for bits:
 * the array index is the bit number in the flags and in the output mask. updateControlStates
 * derives what is enabled from the controls, not from the entry.
 */
#include "tools/camdesk/LogWriterConfigurationDlg.h"

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>

#include "foundation/DebugFileParser.h"
#include "foundation/LogMsgWriter.h"
#include "tools/camdesk/LogConfigurationFile.h"
#include "tools/common/MessageDialogs.h"

namespace {

constexpr int kGroupSpace = 10;
constexpr int kButtonBorder = 7;
constexpr int kButtonGap = 100;
constexpr const char* kStdLogDir = "STDLOGDIR/";
// Read from the right: bits 0 and 1, the two information kinds, are off, and bits 2 to 6, warnings
// to general purpose messages, are on.
constexpr const char* kDefaultFlags = "1111100";
// Bits 1 and 2 in the layout of LogWriterEntry, so 2 | 4 = 6.
constexpr int32_t kDefaultOutputMask = LogMsgWriter::outputDebug | LogMsgWriter::outputFile;

// The index is the bit number in the flags, so a new order would change the meaning of stored
// sections.
const char* const kKindLabels[LogWriterConfigurationDlg::kKindCount] = {
    "information (these type of messages will only be available in debug builds)",
    "important information (these type of messages will only be available in debug builds)",
    "warnings",
    "errors",
    "fatal errors",
    "standard log messages",
    "general purpose messages"};
// The index is the bit number in the output mask. The file must stay last, since its box is found
// through kDestinationCount - 1.
const char* const kDestinationLabels[LogWriterConfigurationDlg::kDestinationCount] = {
    "the systems standard output", "the systems debug output", "a file (specified by the output file name)"};
// These words are also parsed by logFileFormatFromString and matched against
// logFileFormatToString. Their order differs from the numbers in LogWriterEntry (text is 1 there
// but first here), so the list index must not be used as the format.
const char* const kFormats[] = {"text", "xml", "kzlog"};
constexpr const char* kStylesheetTip =
    "The XML-stylesheet used to display the *.log-files. Set to 'none' if you want no stylesheet to be "
    "embedded in the log-file";

// Typed text in 8 bits: the system code page here is UTF-8.
std::string narrow(const wxString& text) {
    return std::string(text.utf8_str());
}

}  // namespace

wxBEGIN_EVENT_TABLE(LogWriterConfigurationDlg, wxDialog)
    EVT_BUTTON(LogWriterConfigurationDlg::idBrowse, LogWriterConfigurationDlg::OnBtnBrowse)
        EVT_BUTTON(LogWriterConfigurationDlg::idDefault, LogWriterConfigurationDlg::OnBtnDefault)
            EVT_BUTTON(LogWriterConfigurationDlg::idOk, LogWriterConfigurationDlg::OnBtnOk)
                EVT_BUTTON(LogWriterConfigurationDlg::idCancel, LogWriterConfigurationDlg::OnBtnCancel)
                    EVT_CHECKBOX(LogWriterConfigurationDlg::idFileOutput,
                                 LogWriterConfigurationDlg::OnFileOutputToggled)
                        EVT_TEXT(LogWriterConfigurationDlg::idFileFormat,
                                 LogWriterConfigurationDlg::OnFileFormatChanged) wxEND_EVENT_TABLE()

                            LogWriterConfigurationDlg::LogWriterConfigurationDlg(wxWindow* parent,
                                                                                 LogWriterEntry& entry)
    : wxDialog(parent, wxID_ANY,
               wxString::Format("Log Output Configuration For %s", wxString::FromUTF8(entry.name)),
               wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      entry_(entry) {
    auto* panel = new wxPanel(this);
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* kinds = new wxStaticBoxSizer(wxVERTICAL, panel, "Type of messages to send to the log writer:");
    for (size_t bit = 0; bit < kKindCount; ++bit) {
        kindBoxes[bit] = new wxCheckBox(kinds->GetStaticBox(), wxID_ANY, kKindLabels[bit]);
        kinds->Add(kindBoxes[bit]);
    }
    top->Add(kinds, wxSizerFlags().Expand());
    top->AddSpacer(kGroupSpace);

    auto* destinations = new wxStaticBoxSizer(wxVERTICAL, panel, "Send log output to:");
    for (size_t bit = 0; bit < kDestinationCount; ++bit) {
        // Only the file box needs an id, for OnFileOutputToggled; the others are read when OK is
        // pressed.
        const int id = bit == kDestinationCount - 1 ? int{idFileOutput} : int{wxID_ANY};
        destinationBoxes[bit] = new wxCheckBox(destinations->GetStaticBox(), id, kDestinationLabels[bit]);
        destinations->Add(destinationBoxes[bit]);
    }
    top->Add(destinations, wxSizerFlags().Expand());
    top->AddSpacer(kGroupSpace);

    auto* fileGroup = new wxStaticBoxSizer(wxVERTICAL, panel, "File output settings:");
    wxWindow* box = fileGroup->GetStaticBox();
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    outputFileLabel = new wxStaticText(box, wxID_ANY, "output file name: ");
    outputFileField = new wxTextCtrl(box, wxID_ANY, wxString::FromUTF8(entry_.outputFile));
    browseButton = new wxButton(box, idBrowse, "Browse...");
    browseButton->SetToolTip("Select a directory for the file associated with this log output");
    fileRow->Add(outputFileLabel, wxSizerFlags().CenterVertical());
    fileRow->Add(outputFileField, wxSizerFlags(1).CenterVertical());
    fileRow->Add(browseButton, wxSizerFlags().CenterVertical());
    fileGroup->Add(fileRow, wxSizerFlags().Expand());

    auto* formatRow = new wxBoxSizer(wxHORIZONTAL);
    fileFormatLabel = new wxStaticText(box, wxID_ANY, "File Format: ");
    auto* formats = new wxComboBox(box, idFileFormat, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                   nullptr, wxCB_DROPDOWN | wxCB_READONLY);
    for (const char* format : kFormats)
        formats->Append(format);
    // Gives way to the entry's format in transferToControls, and stays if that format matches no
    // word in the list.
    formats->SetSelection(0);
    formats->SetToolTip("The format used for the log messages written into the file");
    // Known only now, so that a change event of the filling above does not reach the entry.
    fileFormatChoice = formats;
    formatRow->Add(fileFormatLabel, wxSizerFlags().CenterVertical());
    formatRow->Add(fileFormatChoice, wxSizerFlags().CenterVertical());
    fileGroup->Add(formatRow, wxSizerFlags().Expand());

    auto* stylesheetRow = new wxBoxSizer(wxHORIZONTAL);
    stylesheetLabel = new wxStaticText(box, wxID_ANY, "stylesheet name: ");
    // The stylesheet reaches its field only here: transferToControls does not refill it, so typed
    // text survives Default.
    stylesheetField = new wxTextCtrl(box, wxID_ANY, wxString::FromUTF8(entry_.stylesheet));
    stylesheetLabel->SetToolTip(kStylesheetTip);
    stylesheetField->SetToolTip(kStylesheetTip);
    stylesheetRow->Add(stylesheetLabel, wxSizerFlags().CenterVertical());
    stylesheetRow->Add(stylesheetField, wxSizerFlags(1).CenterVertical());
    fileGroup->Add(stylesheetRow, wxSizerFlags().Expand());
    clearFileBox = new wxCheckBox(box, wxID_ANY, "always overwrite existing files");
    fileGroup->Add(clearFileBox);
    top->Add(fileGroup, wxSizerFlags().Expand());

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* defaultButton = new wxButton(panel, idDefault, "&Default");
    defaultButton->SetToolTip("Restore the default settings for a log output");
    buttons->Add(defaultButton, wxSizerFlags().Border(wxALL, kButtonBorder));
    buttons->AddSpacer(kButtonGap);
    buttons->Add(new wxButton(panel, idOk, "&Ok"), wxSizerFlags().Border(wxALL, kButtonBorder));
    buttons->Add(new wxButton(panel, idCancel, "&Cancel"), wxSizerFlags().Border(wxALL, kButtonBorder));
    top->Add(buttons);

    panel->SetSizer(top);
    // Needs the controls above to exist, as it uses their pointers without a check.
    transferToControls();
    auto* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, wxSizerFlags(1).Expand());
    SetSizerAndFit(whole);
    SetMinSize(GetSize());
}

void LogWriterConfigurationDlg::transferToControls() {
    clearFileBox->SetValue(entry_.clearFile);
    // With a mask of 6, bit 0 is clear, and bits 1 and 2 tick the debug output and the file.
    for (size_t bit = 0; bit < kDestinationCount; ++bit)
        destinationBoxes[bit]->SetValue((static_cast<uint32_t>(entry_.outputMask) >> bit) & 1u);
    // Only the rightmost seven characters count; boxes beyond a shorter string keep their state.
    const std::string& flags = entry_.flags;
    // In "1111100" bit 0 reads index 6, a '0', and bit 2 reads index 4, a '1'.
    for (size_t bit = 0; bit < kKindCount && bit < flags.size(); ++bit)
        kindBoxes[bit]->SetValue(flags[flags.size() - 1 - bit] == '1');
    outputFileField->ChangeValue(wxString::FromUTF8(entry_.outputFile));
    fileFormatChoice->SetStringSelection(logFileFormatToString(entry_.fileFormat));
    // Last, because it reads the file box and the format just set.
    updateControlStates();
}

// Has to run after each change of the file box or the format. Disabled controls keep their
// contents, and OnBtnOk still reads them.
void LogWriterConfigurationDlg::updateControlStates() {
    const bool toFile = destinationBoxes[kDestinationCount - 1]->GetValue();
    const bool xml = logFileFormatFromString(narrow(fileFormatChoice->GetValue())) == kz::logFormatXml;
    for (wxWindow* control : std::initializer_list<wxWindow*>{clearFileBox, outputFileLabel, outputFileField,
                                                              browseButton, fileFormatChoice})
        control->Enable(toFile);
    // With the file box ticked and "text" chosen, the file name and the format stay enabled but
    // the stylesheet does not.
    stylesheetLabel->Enable(toFile && xml);
    stylesheetField->Enable(toFile && xml);
}

void LogWriterConfigurationDlg::OnBtnBrowse(wxCommandEvent&) {
    const std::optional<wxString> folder = chooseDirectory(this, "Select a directory", wxEmptyString);
    if (!folder)
        return;
    // The file name as the field shows it, which is what the user sees (typing does not reach the entry).
    const std::string current = narrow(outputFileField->GetValue());
    // Either slash counts as a separator. "STDLOGDIR/cam.log" with the folder "/tmp" becomes
    // "/tmp/cam.log"; a text without a separator is taken whole as the file name, and one that
    // ends in a separator leaves the name empty.
    const size_t separator = current.find_last_of("/\\");
    const std::string fileName = separator == std::string::npos ? current : current.substr(separator + 1);
    entry_.outputFile = narrow(*folder) + "/" + fileName;
    // The field has to follow, since OnBtnOk takes the name from it.
    outputFileField->ChangeValue(wxString::FromUTF8(entry_.outputFile));
}

// Resets the entry first and then the controls from it; the section name and the stylesheet stay
// as they are.
void LogWriterConfigurationDlg::OnBtnDefault(wxCommandEvent&) {
    entry_.clearFile = true;
    entry_.outputMask = kDefaultOutputMask;
    entry_.flags = kDefaultFlags;
    // A section named "cam" gets "STDLOGDIR/cam" plus the extension, which has to belong to the
    // format set in the next line.
    entry_.outputFile = kStdLogDir + entry_.name + LogMsgWriter::fileExtension(kz::logFormatKzlog);
    entry_.fileFormat = kz::logFormatKzlog;
    transferToControls();
}

void LogWriterConfigurationDlg::OnBtnOk(wxCommandEvent&) {
    entry_.clearFile = clearFileBox->GetValue();
    // Rebuilt from zero, so bits beyond the three boxes are dropped. Standard output and file give
    // 1 | 4 = 5.
    uint32_t mask = 0;
    for (size_t bit = 0; bit < kDestinationCount; ++bit)
        mask |= destinationBoxes[bit]->GetValue() ? 1u << bit : 0u;
    entry_.outputMask = static_cast<int32_t>(mask);
    entry_.outputFile = narrow(outputFileField->GetValue());
    uint32_t kinds = 0;
    for (size_t bit = 0; bit < kKindCount; ++bit)
        kinds |= kindBoxes[bit]->GetValue() ? 1u << bit : 0u;
    // transferToControls reads the digits from the right, so bit 0 has to be the last character.
    entry_.flags = bitDigits(kinds);
    entry_.fileFormat = logFileFormatFromString(narrow(fileFormatChoice->GetValue()));
    entry_.stylesheet = narrow(stylesheetField->GetValue());
    EndModal(wxID_OK);
}

// Does not undo what the other handlers wrote to the entry, so the caller must drop its copy on
// this result.
void LogWriterConfigurationDlg::OnBtnCancel(wxCommandEvent&) {
    EndModal(wxID_CANCEL);
}

void LogWriterConfigurationDlg::OnFileOutputToggled(wxCommandEvent&) {
    const uint32_t fileBit = LogMsgWriter::outputFile;
    uint32_t mask = static_cast<uint32_t>(entry_.outputMask);
    // Touches the file bit alone: clearing it turns 6 into 2, setting it turns 2 into 6.
    mask = destinationBoxes[kDestinationCount - 1]->GetValue() ? mask | fileBit : mask & ~fileBit;
    entry_.outputMask = static_cast<int32_t>(mask);
    updateControlStates();
}

void LogWriterConfigurationDlg::OnFileFormatChanged(wxCommandEvent&) {
    // Null while the constructor fills the list. Going on then would also reach controls not yet
    // created, through updateControlStates.
    if (!fileFormatChoice)
        return;
    entry_.fileFormat = logFileFormatFromString(narrow(fileFormatChoice->GetValue()));
    updateControlStates();
}
