/*
 * Edits the log-writer sections in a vector that the caller owns, so a change takes effect there
 * at once, while storing it in a file is a separate step. The list has one row per section, and a
 * row's number is its index in the vector; inserting, deleting and loading therefore rebuild the
 * rows. Alongside, detectedWriters holds writers derived from the device list that have no section
 * yet, which addItem offers for selection. A timer brings that set up to date when the device list
 * changes, and edits of the vector force the same step. File errors are reported in the message
 * pane.
 */
#include "tools/camdesk/LogOutputHandlerDlg.h"

#include <cstdio>
#include <memory>

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/splitter.h>

#include "foundation/DebugFileParser.h"
#include "foundation/LogMsgWriter.h"
#include "tools/camdesk/LogConfigurationFile.h"
#include "tools/camdesk/LogWriterConfigurationDlg.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

const wxSize kDialogSize(750, 500);
constexpr int kButtonBorder = 7;
constexpr int kButtonSpace = 10;
constexpr int kSplitterProportion = 5;
// When the dialog grows by 100 pixels in height, the list above the sash gets 80 of them and the
// message pane 20.
constexpr double kSashGravity = 0.8;
constexpr int kMinimumPaneSize = 100;
constexpr int kTimerPeriodMs = 500;
constexpr int kColumnCount = 8;
constexpr int kHeadingPoints = 10;

constexpr const char* kPropertyLibraryWriter = "featstore";
constexpr const char* kDeviceManagerWriter = "devhub";
// Starts with the bracket at which addItem separates the writer's name from this text. The text
// built in sectionUsageText starts the same way and has to keep doing so.
constexpr const char* kEveryDevice = "( will be used by every device )";
constexpr const char* kUserDefined = "User defined...";
constexpr const char* kStdLogDir = "STDLOGDIR/";
constexpr const char* kXmlExtension = ".xml";

// The values are the column positions passed to SetItem, so their order must match the columns of
// the list control, and kColumnCount must match their number.
enum Column {
    colName,
    colUsage,
    colFlags,
    colDestinations,
    colOutputFile,
    colClearFile,
    colFormat,
    colStylesheet
};

// unique_ptr calls this only for a non-null pointer, so a failed fopen can be stored in a File and
// tested like a pointer.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

wxTextAttr headingAttr() {
    wxTextAttr attr;
    attr.SetFontWeight(wxFONTWEIGHT_BOLD);
    attr.SetFontPointSize(kHeadingPoints);
    attr.SetFontFamily(wxFONTFAMILY_DEFAULT);
    return attr;
}

// Joins the names of the set bits in the fixed order of the add calls: the file and debug bits
// together give "file, system debug output". Other bits are ignored, and a mask with none of the
// three gives an empty text.
std::string destinationsText(int32_t outputMask) {
    const uint32_t mask = static_cast<uint32_t>(outputMask);
    std::string text;
    const auto add = [&](uint32_t bit, const char* name) {
        if (!(mask & bit))
            return;
        if (!text.empty())
            text += ", ";
        text += name;
    };
    add(LogMsgWriter::outputFile, "file");
    add(LogMsgWriter::outputDebug, "system debug output");
    add(LogMsgWriter::outputStdOut, "stdout");
    return text;
}

bool endsWith(const std::string& text, const std::string& tail) {
    // The size test must come first, because for a text shorter than the tail the subtraction
    // would wrap around to a huge position.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

wxBEGIN_EVENT_TABLE(LogOutputHandlerDlg, wxDialog)
    EVT_BUTTON(LogOutputHandlerDlg::idLoad, LogOutputHandlerDlg::OnBtnLoad)
        EVT_BUTTON(LogOutputHandlerDlg::idSave, LogOutputHandlerDlg::OnBtnSave)
            EVT_TIMER(wxID_ANY, LogOutputHandlerDlg::OnTimer) wxEND_EVENT_TABLE()

                LogOutputHandlerDlg::LogOutputHandlerDlg(wxWindow* parent,
                                                         kzKESTO::acquire::DeviceManager& deviceManager,
                                                         std::vector<LogWriterEntry>& configuration)
    : wxDialog(parent, wxID_ANY, "Log Output Configuration", wxDefaultPosition, kDialogSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      deviceManager_(deviceManager),
      configuration_(configuration),
      timer_(this, kTimerId) {
    // The start size is also the smallest size, so the dialog can only be made larger.
    SetMinSize(kDialogSize);
    auto* panel = new wxPanel(this);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* splitter = new wxSplitterWindow(panel, wxID_ANY);
    sizer->Add(splitter, wxSizerFlags(kSplitterProportion).Expand());
    sizer->AddSpacer(kButtonSpace);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(panel, idLoad, "&Load..."), wxSizerFlags().Border(wxALL, kButtonBorder));
    buttons->Add(new wxButton(panel, idSave, "&Save..."), wxSizerFlags().Border(wxALL, kButtonBorder));
    sizer->Add(buttons);
    // Both panes need the splitter as their parent, because SplitHorizontally arranges its own
    // child windows.
    listCtrl = new LogOutputListCtrl(splitter, this);
    // On Windows a text control shows text styles such as the bold headings and the red errors
    // only with wxTE_RICH.
    messagePane = new wxTextCtrl(splitter, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH | wxBORDER_NONE);
    splitter->SetSashGravity(kSashGravity);
    splitter->SetMinimumPaneSize(kMinimumPaneSize);
    splitter->SplitHorizontally(listCtrl, messagePane);
    panel->SetSizer(sizer);
    auto* whole = new wxBoxSizer(wxVERTICAL);
    whole->Add(panel, wxSizerFlags(1).Expand());
    SetSizer(whole);
    SetSize(kDialogSize);

    // Needs listCtrl to exist, just as the appendText calls below need messagePane.
    refreshList();

    const wxTextAttr normal = makeLogColourAttr();
    const wxTextAttr heading = headingAttr();
    appendText("Use the 'Load' button to load an existing configuration.\n", normal);
    appendText("Use the 'Save' button to store the current configuration to disc.\n", normal);
    appendText("\n", normal);
    appendText("Windows:\n", heading);
    appendText(
        "A log configuration MUST be stored under %KZKESTO_ZEVERIV_DATA_DIR%/Logs in order to be evaluated "
        "at "
        "runtime.\n",
        normal);
    appendText("From this location the current configuration should be opened for modifications.\n", normal);
    appendText("\n", normal);
    appendText("Linux:\n", heading);
    appendText(
        "A log configuration MUST be stored in the applications directory OR under "
        "$KZKESTO_ZEVERIV_DATA_DIR/Logs in order to be evaluated at runtime.\n",
        normal);
    appendText("The name of the file for runtime evaluation in any case MUST be 'kzDebugFlags.kzd'!\n",
               normal);
    appendText("\n", normal);
    appendText("See the corresponding device manual (chapter 'logging') for additional information!\n",
               normal);
    appendText("\n", normal);
    appendErrorText(
        "WARNING: Modifications applied in this dialog will be lost when they haven't been saved before the "
        "application is terminated!\n");

    // The constructor does not call detectLogWriters itself; looking for writers is left to the
    // timer's ticks and to later edits.
    timer_.Start(kTimerPeriodMs);
}

LogOutputHandlerDlg::~LogOutputHandlerDlg() = default;

// Must run after every insertion or removal in configuration_, since the indexes of the following
// entries shift and updateRow takes the row number as the index.
void LogOutputHandlerDlg::refreshList() {
    listCtrl->DeleteAllItems();
    for (size_t i = 0; i < configuration_.size(); ++i) {
        const long row =
            listCtrl->InsertItem(static_cast<long>(i), wxString::FromUTF8(configuration_[i].name));
        listCtrl->SetItemData(row, static_cast<long>(i));
        updateRow(row);
    }
    // Each column as wide as the wider of its header and its contents.
    for (int column = 0; column < kColumnCount; ++column) {
        // AUTOSIZE_USEHEADER fits the header and AUTOSIZE the contents, each overwriting the width
        // before it. The header's width is therefore saved first and put back if the contents are
        // narrower: with 80 for the header and 55 for the contents the column ends at 80.
        listCtrl->SetColumnWidth(column, wxLIST_AUTOSIZE_USEHEADER);
        const int header = listCtrl->GetColumnWidth(column);
        listCtrl->SetColumnWidth(column, wxLIST_AUTOSIZE);
        if (listCtrl->GetColumnWidth(column) < header)
            listCtrl->SetColumnWidth(column, header);
    }
}

// Fills the columns from the usage onwards; the name column is set by InsertItem in refreshList.
// The at() call throws for a row without an entry, so callers check the range first.
void LogOutputHandlerDlg::updateRow(long row) {
    const LogWriterEntry& entry = configuration_.at(static_cast<size_t>(row));
    listCtrl->SetItem(row, colUsage, wxString::FromUTF8(sectionUsageText(entry.name)));
    listCtrl->SetItem(row, colFlags, wxString::FromUTF8(entry.flags));
    listCtrl->SetItem(row, colDestinations, destinationsText(entry.outputMask));
    listCtrl->SetItem(row, colOutputFile, wxString::FromUTF8(entry.outputFile));
    listCtrl->SetItem(row, colClearFile, entry.clearFile ? "yes" : "no");
    listCtrl->SetItem(row, colFormat, logFileFormatToString(entry.fileFormat));
    listCtrl->SetItem(row, colStylesheet, wxString::FromUTF8(entry.stylesheet));
}

// Finds the devices whose family equals the name, or whose family, a hyphen and the ID padded to
// three digits do. For a family "Cam" with IDs 7 and 8, "Cam" lists both serials, separated by a
// comma, and "Cam-007" lists just the first. A name that fits no device gives an empty text.
std::string LogOutputHandlerDlg::sectionUsageText(const std::string& name) {
    if (name == kPropertyLibraryWriter || name == kDeviceManagerWriter)
        return kEveryDevice;
    std::string text;
    for (unsigned int i = 0; i < deviceManager_.deviceCount(); ++i) {
        kzKESTO::acquire::Device* device = deviceManager_.getDevice(i);
        const std::string family = device->family.readS();
        char id[16];
        std::snprintf(id, sizeof id, "%03d", device->deviceID.read());
        // The device's writer name when a section of that name exists (see the device's start-up).
        if (name != family && name != family + "-" + id)
            continue;
        text += text.empty() ? "( will be used by " : ", ";
        text += device->serial.readS();
    }
    if (!text.empty())
        text += " )";
    return text;
}

// Without force it returns at once while the device list's counter is unchanged, so a tick
// normally costs one comparison. Edits have to pass true, because a change of configuration_ does
// not move that counter.
void LogOutputHandlerDlg::detectLogWriters(bool force) {
    if (deviceManager_.deviceListChangedCounter() == lastDeviceListChangedCounter_ && !force)
        return;
    // These two library writers are offered even when no device is present.
    for (const char* writer : {kPropertyLibraryWriter, kDeviceManagerWriter})
        detectedWriters.insert(writer + sectionUsageText(writer));
    lastDeviceListChangedCounter_ = deviceManager_.deviceListChangedCounter();
    for (unsigned int i = 0; i < deviceManager_.deviceCount(); ++i) {
        kzKESTO::acquire::Device* device = deviceManager_.getDevice(i);
        const std::string family = device->family.readS();
        detectedWriters.insert(family + sectionUsageText(family));
        const std::string writer = family + std::to_string(device->deviceID.read());
        detectedWriters.insert(writer + sectionUsageText(writer));
    }
    // An entry of the set is the name with its usage text appended, so removing a configured
    // writer works only if sectionUsageText builds the same text here as it did for the insertion.
    for (const LogWriterEntry& entry : configuration_)
        detectedWriters.erase(entry.name + sectionUsageText(entry.name));
}

void LogOutputHandlerDlg::configureItem(long row) {
    if (row < 0 || static_cast<size_t>(row) >= configuration_.size())
        return;
    // The dialog works on a copy, so that leaving it with anything but OK keeps the entry as it
    // was.
    LogWriterEntry copy = configuration_[static_cast<size_t>(row)];
    LogWriterConfigurationDlg dialog(this, copy);
    if (dialog.ShowModal() != wxID_OK)
        return;
    configuration_[static_cast<size_t>(row)] = copy;
    updateRow(row);
}

// Inserts a new section in front of the given row. Leaving either dialog without an answer returns
// before the insertion, so the configuration stays unchanged.
void LogOutputHandlerDlg::addItem(long row) {
    // The negative row is raised to 0 before the cast, which would otherwise make it huge and move
    // the entry to the end. With four entries, row -1 gives position 0 and row 9 gives position 4.
    const size_t position = std::min(static_cast<size_t>(std::max(row, 0L)), configuration_.size());
    LogWriterEntry entry;
    entry.outputFile = kStdLogDir;
    entry.stylesheet = kDefaultLogStylesheet;
    entry.fileFormat = kz::logFormatXml;
    entry.flags = "1111100";
    entry.outputMask = LogMsgWriter::outputDebug | LogMsgWriter::outputFile;
    entry.clearFile = true;

    wxArrayString choices;
    // Being added first, this choice has index 0, and the test for an index above 0 below depends
    // on it.
    choices.Add(kUserDefined);
    for (const std::string& writer : detectedWriters)
        choices.Add(wxString::FromUTF8(writer));
    const std::optional<int> chosen = chooseOne(
        this,
        "Please select the configuration for an unconfigured\ndetected log writer or selected 'User "
        "defined...'\nto create a new configuration for an undetected log writer:",
        "Configuration selection", choices);
    if (!chosen)
        return;
    if (*chosen > 0) {
        // Read from choices and not from detectedWriters, because timer ticks can change the set
        // while the selection is open and the index would then no longer fit.
        const std::string text(choices[static_cast<size_t>(*chosen)].utf8_str());
        // "featstore( will be used by every device )" is cut to "featstore". Without a bracket
        // find returns npos, and substr then keeps the whole text.
        entry.name = text.substr(0, text.find('('));
        entry.outputFile = kStdLogDir + entry.name + kXmlExtension;
    } else {
        const std::optional<wxString> typed =
            enterText(this, "Please enter the name of the new log section(without whitespace characters",
                      "Log name selection", "NewEntry");
        if (!typed)
            return;
        entry.name = std::string(typed->utf8_str());
        // Both "Trace" and "Trace.xml" lead to the file "STDLOGDIR/Trace.xml"; the section keeps
        // the name as typed.
        entry.outputFile =
            kStdLogDir + entry.name + (endsWith(entry.name, kXmlExtension) ? "" : kXmlExtension);
    }
    configuration_.insert(configuration_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
    refreshList();
    detectLogWriters(true);
}

void LogOutputHandlerDlg::deleteItem(long row) {
    if (row < 0 || static_cast<size_t>(row) >= configuration_.size())
        return;
    configuration_.erase(configuration_.begin() + row);
    refreshList();
    // The deleted section's writer can be offered again by addItem if it is still detected.
    detectLogWriters(true);
}

void LogOutputHandlerDlg::clearList() {
    configuration_.clear();
    detectLogWriters(true);
}

void LogOutputHandlerDlg::appendText(const wxString& text, const wxTextAttr& attr) {
    appendStyledText(messagePane, text, attr);
}

void LogOutputHandlerDlg::appendErrorText(const wxString& text) {
    wxTextAttr red;
    red.SetTextColour(wxColour(255, 0, 0));
    appendText(text, red);
}

// The current configuration is replaced only after the whole file has been parsed; cancelling, a
// file that does not open and every error return before that and leave it as it was.
void LogOutputHandlerDlg::OnBtnLoad(wxCommandEvent&) {
    const std::optional<wxString> path =
        chooseFile(this, "Load an existing log configuration", wxEmptyString, wxEmptyString,
                   kLogConfigurationWildcard, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (!path)
        return;
    // Binary mode hands the bytes to expat unchanged. The File closes the handle on each of the
    // returns below.
    const File file(std::fopen(path->utf8_str(), "rb"));
    if (!file) {
        appendErrorText("ERROR!!! Could not open file.\n");
        return;
    }
    LogConfigurationFileParser parser;
    switch (parseLogConfigurationFile(file.get(), parser)) {
        case LogConfigurationRead::readFailed:
            appendErrorText("ERROR!!! Could not open file.\n");
            return;
        case LogConfigurationRead::xmlError:
            appendErrorText(wxString::Format("LogOutputHandlerDlg::OnBtnLoad: ERROR!!! XML error: %d(%s).\n",
                                             static_cast<int>(parser.errorCode()), parser.errorText()));
            appendErrorText("LogOutputHandlerDlg::OnBtnLoad: Stopping file processing.\n");
            return;
        case LogConfigurationRead::parsed:
            break;
    }
    // Moves the records out of the parser, which is local and not used afterwards. The former
    // sections are dropped without a question.
    configuration_ = std::move(parser.entries());
    refreshList();
    detectLogWriters(true);
}

// An empty configuration is saved only after a yes; the file then holds just the head and the
// closing tag.
void LogOutputHandlerDlg::OnBtnSave(wxCommandEvent&) {
    if (configuration_.empty() &&
        showMessageDialog(this,
                          "There is no configuration to store currently. Press 'yes'\nto coninue anyway and "
                          "store and empty configuration file.",
                          "No configuration to store", wxYES_NO) != wxID_YES)
        return;
    const std::optional<wxString> path =
        chooseFile(this, "Save the current log configuration", wxEmptyString, wxEmptyString,
                   kLogConfigurationWildcard, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (!path)
        return;
    const std::string text = logConfigurationText(configuration_);
    File file(std::fopen(path->utf8_str(), "w"));
    bool written = file && std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    // Buffered data may reach the disk only at fclose, so a full disk can show up here even though
    // fwrite counted every byte. release gives up ownership first, as the File would otherwise
    // close the handle a second time. Closing stands before the test of written so that it also
    // happens here after a short write.
    written = file && std::fclose(file.release()) == 0 && written;
    if (!written)
        appendErrorText("ERROR!!! Could not save file.\n");
}

void LogOutputHandlerDlg::OnTimer(wxTimerEvent& event) {
    // The event table sends timer events of any ID to this handler, so it has to pick out its own.
    if (event.GetId() == kTimerId)
        detectLogWriters(false);
}
