#pragma once
// The five pages of hints on tuning the network adapters themselves, each shown in a modal dialog of its
// own with Done, Back and Next, and an example picture of an adapter driver's settings dialog.
#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/scrolwin.h>

struct NicSetupHintPage {
    bool hasPrevious = false;
    bool hasNext = false;
    wxBitmap screenshot;
    // The page's hint and the common note.
    wxString text;
};

// The five pages in their order.
std::vector<std::unique_ptr<NicSetupHintPage>> createNicSetupHintPages();

// The example picture, framed and covered by light grey hatch lines.
class DrawingCanvas : public wxScrolledWindow {
public:
    DrawingCanvas(wxWindow* parent, const wxBitmap& screenshot);
    void OnPaint(wxPaintEvent& event);

private:
    wxBitmap screenshot_;
    wxDECLARE_EVENT_TABLE();
};

// One page; ends its modal loop with wxID_CANCEL (Done, close box), wxID_BACKWARD or wxID_FORWARD.
class NICSetupHintDlg : public wxDialog {
public:
    enum { idDone = 1, idBack = 2, idNext = 3 };
    NICSetupHintDlg(wxWindow* parent, wxWindowID id, const wxString& title, const NicSetupHintPage& page,
                    const wxPoint& pos, const wxSize& size, long style, const wxString& name);
    void OnDone(wxCommandEvent& event);
    void OnBack(wxCommandEvent& event);
    void OnNext(wxCommandEvent& event);

    wxButton* doneButton = nullptr;
    wxButton* backButton = nullptr;
    wxButton* nextButton = nullptr;

private:
    void createButtons(wxPanel* panel, wxBoxSizer* mainSizer);
    const NicSetupHintPage& page_;
    wxDECLARE_EVENT_TABLE();
};
