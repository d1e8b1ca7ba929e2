/*
 * Builds the NIC setup hint pages and shows a single page in a modal dialog.
 * createNicSetupHintPages fills the pages in reading order, each with its text, a screenshot drawn
 * at run time and flags telling whether a neighbour exists. The dialog lays out the page it is
 * given and switches the Back and Next buttons by those flags. It never turns a page itself: each
 * button ends the modal loop with its own return code, and whoever ran the dialog picks the next
 * page from that.
 */
#include "tools/netdesk/NicSetupHints.h"

#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

// The dialog's handlers are found by button id, so createButtons has to create its buttons with
// these same three ids.
wxBEGIN_EVENT_TABLE(DrawingCanvas, wxScrolledWindow) EVT_PAINT(DrawingCanvas::OnPaint) wxEND_EVENT_TABLE()

    wxBEGIN_EVENT_TABLE(NICSetupHintDlg, wxDialog)
        EVT_BUTTON(NICSetupHintDlg::idDone, NICSetupHintDlg::OnDone)
            EVT_BUTTON(NICSetupHintDlg::idBack, NICSetupHintDlg::OnBack)
                EVT_BUTTON(NICSetupHintDlg::idNext, NICSetupHintDlg::OnNext) wxEND_EVENT_TABLE()

                    namespace {
    const char* const kCommonNote =
        "The screen-shot below is an example for how a dialog for a feature described here might look like. "
        "Not "
        "every NIC/NIC driver will support every feature discussed here and different drivers might use "
        "different "
        "names for the features presented. The hints are just meant to give an idea for what to look for.";
    const wxColour kHatch(192, 192, 192);
    // The pictures' outside, left out through their mask.
    const wxColour kOutside(255, 0, 255);
    const wxColour kDialogFace(236, 236, 236);
    const wxColour kTitleBar(40, 80, 150);
    const wxColour kSelection(0, 120, 215);
    constexpr int kSpacer = 10;
    constexpr int kSideSpacer = 5;
    constexpr int kButtonBorder = 7;
    // The stretch spacer is the only item in the button row with a proportion, so it takes all the
    // spare width and keeps the buttons at the right edge.
    constexpr int kStretchProportion = 100;
    // Likewise the picture row alone has a proportion in the main sizer, so extra height goes to
    // it and not to the text or the buttons.
    constexpr int kCanvasProportion = 8;

    // An adapter driver's settings dialog: its title bar, the list of settings with one chosen, and the
    // chosen setting's value.
    wxBitmap settingsPicture(const wxSize& size, const wxString& setting, const wxString& value) {
        wxBitmap bitmap(size);
        {
            // The inner block ends the DC's life before the mask is made: a bitmap still selected
            // into a memory DC must not be used elsewhere.
            wxMemoryDC dc(bitmap);
            // Pixels that no later shape covers keep this colour and become transparent through
            // the mask, so nothing inside the picture may be drawn in it.
            dc.SetBackground(wxBrush(kOutside));
            dc.Clear();
            dc.SetPen(*wxBLACK_PEN);
            dc.SetBrush(wxBrush(kDialogFace));
            dc.DrawRoundedRectangle(0, 0, size.x, size.y, 6);
            dc.SetBrush(wxBrush(kTitleBar));
            dc.DrawRectangle(1, 1, size.x - 2, 26);
            dc.SetTextForeground(*wxWHITE);
            dc.DrawText("Network Adapter Properties", 10, 6);
            dc.SetTextForeground(*wxBLACK);
            dc.DrawText("Advanced", 14, 40);
            dc.DrawText("Property:", 14, 70);
            const wxRect list(14, 92, size.x / 2, size.y - 160);
            dc.SetBrush(*wxWHITE_BRUSH);
            dc.DrawRectangle(list);
            const wxString rows[] = {"Flow Control", setting, "Priority & VLAN", "Speed & Duplex",
                                     "Wake on LAN"};
            int y = list.y + 4;
            for (const wxString& row : rows) {
                // The chosen row is found by its text. A setting named like one of the four fixed
                // rows would be highlighted twice.
                if (row == setting) {
                    dc.SetPen(*wxTRANSPARENT_PEN);
                    dc.SetBrush(wxBrush(kSelection));
                    // The bar is 18 high and rows are 20 apart, which leaves a gap of 2 between
                    // neighbouring rows.
                    dc.DrawRectangle(list.x + 2, y - 1, list.width - 4, 18);
                    dc.SetTextForeground(*wxWHITE);
                } else {
                    dc.SetTextForeground(*wxBLACK);
                }
                dc.DrawText(row, list.x + 6, y);
                y += 20;
            }
            dc.SetTextForeground(*wxBLACK);
            // The highlight left a transparent pen behind; without this the value box and the
            // buttons would lose their outlines.
            dc.SetPen(*wxBLACK_PEN);
            dc.DrawText("Value:", list.GetRight() + 16, 70);
            dc.SetBrush(*wxWHITE_BRUSH);
            // The width makes the box end 14 short of the right edge, matching the left margin. At
            // a width of 400 the list's right is 213, so the box starts at 229 and is 157 wide,
            // ending at 386.
            dc.DrawRectangle(list.GetRight() + 16, 92, size.x - list.GetRight() - 30, 22);
            dc.DrawText(value, list.GetRight() + 20, 95);
            dc.SetBrush(wxBrush(kDialogFace));
            dc.DrawRectangle(size.x - 170, size.y - 40, 70, 26);
            dc.DrawText("OK", size.x - 145, size.y - 35);
            dc.DrawRectangle(size.x - 90, size.y - 40, 70, 26);
            dc.DrawText("Cancel", size.x - 78, size.y - 35);
        }
        // The bitmap takes ownership of the mask.
        bitmap.SetMask(new wxMask(bitmap, kOutside));
        return bitmap;
    }
}  // namespace

std::vector<std::unique_ptr<NicSetupHintPage>> createNicSetupHintPages() {
    struct Content {
        // Also sets the wrap width of the page's text and the canvas's minimum size, and through
        // them the size of the dialog.
        wxSize size;
        const char* setting;
        const char* value;
        const char* hint;
    };
    const Content contents[] = {
        {{400, 476},
         "Interrupt Moderation",
         "Enabled",
         "If possible the NIC should be allowed to moderate interrupts in order to reduce the amount of "
         "hardware "
         "interrupts the system has to handle.\n\n"},
        {{400, 476},
         "Jumbo Packet",
         "9014 Bytes",
         "When the device is connected directly(peer to peer) to the system or if the complete network "
         "supports "
         "higher MTU, enabling jumbo frames can significantly improve the systems performance.\n\n"},
        {{400, 476},
         "Performance Options",
         "Properties...",
         "If the used NIC supports to setup the number of receive and/or transmit buffers, these can be "
         "configured either directly or in a separate menu named 'Performance Options' or similar.\n\n"},
        {{385, 311},
         "Receive Buffers",
         "2048",
         "The overall stability of the system in terms of the possibility of packet losses etc. will improve "
         "the "
         "higher the amount of 'transmit buffers' and 'receive buffers' is configured. It's recommended to "
         "set "
         "these parameters to the highest possible values.\n\n"},
        {{400, 477},
         "RSS Queues",
         "4 Queues",
         "Some multi-port network cards might also offer to configure the number of RSS(Receive Side "
         "Scaling) "
         "Queues. When dealing with high data rates, increasing the number of queues might also improve the "
         "overall stability of the system in terms of the possibility of packet losses etc..\n\n"},
    };
    std::vector<std::unique_ptr<NicSetupHintPage>> pages;
    const size_t count = sizeof(contents) / sizeof(contents[0]);
    for (size_t i = 0; i < count; ++i) {
        auto page = std::make_unique<NicSetupHintPage>();
        // With five pages, the first has no previous one, and for the last i + 1 is 5, so it has
        // no next one.
        page->hasPrevious = i > 0;
        page->hasNext = i + 1 < count;
        page->screenshot = settingsPicture(contents[i].size, contents[i].setting, contents[i].value);
        // Each hint ends in two line breaks, which put a blank line before the common note.
        page->text = wxString(contents[i].hint) + kCommonNote;
        pages.push_back(std::move(page));
    }
    return pages;
}

DrawingCanvas::DrawingCanvas(wxWindow* parent, const wxBitmap& screenshot)
    : wxScrolledWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                       wxHSCROLL | wxVSCROLL | wxBORDER_NONE),
      screenshot_(screenshot) {}

void DrawingCanvas::OnPaint(wxPaintEvent&) {
    // A paint handler has to create a wxPaintDC even if it draws nothing; on Windows the area
    // otherwise stays invalid and paint events keep coming.
    wxPaintDC dc(this);
    dc.DrawBitmap(screenshot_, 0, 0, true);
    // The hatch goes over the picture, so it has to be drawn second.
    dc.SetBrush(wxBrush(kHatch, wxBRUSHSTYLE_FDIAGONAL_HATCH));
    dc.DrawRectangle(0, 0, screenshot_.GetWidth(), screenshot_.GetHeight());
}

NICSetupHintDlg::NICSetupHintDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                                 const NicSetupHintPage& page, const wxPoint& pos, const wxSize& size,
                                 long style, const wxString& name)
    : wxDialog(parent, id, title, pos, size, style, name), page_(page) {
    auto* panel = new wxPanel(this, wxID_ANY);
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    mainSizer->AddSpacer(kSpacer);
    auto* textRow = new wxBoxSizer(wxHORIZONTAL);
    textRow->AddSpacer(kSideSpacer);
    auto* text = new wxStaticText(panel, wxID_ANY, page.text);
    // Wrapping comes before createButtons measures the layout, because the text's height depends
    // on the number of wrapped lines.
    text->Wrap(page.screenshot.GetWidth());
    textRow->Add(text);
    textRow->AddSpacer(kSideSpacer);
    mainSizer->Add(textRow, wxSizerFlags().Expand());
    mainSizer->AddSpacer(kSpacer);
    auto* pictureRow = new wxBoxSizer(wxHORIZONTAL);
    pictureRow->AddSpacer(kSideSpacer);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, "Example Screenshot: ");
    auto* canvas = new DrawingCanvas(box->GetStaticBox(), page.screenshot);
    // The sizer takes the space for the picture from this minimum; the canvas does not report the
    // bitmap's size by itself.
    canvas->SetMinSize(page.screenshot.GetSize());
    box->Add(canvas, wxSizerFlags().Expand());
    pictureRow->Add(box);
    pictureRow->AddSpacer(kSideSpacer);
    mainSizer->Add(pictureRow, wxSizerFlags(kCanvasProportion).Expand());
    createButtons(panel, mainSizer);
}

// Completes the layout begun in the constructor and must run last there: it hands the sizer to the
// panel and fits the dialog to everything added so far.
void NICSetupHintDlg::createButtons(wxPanel* panel, wxBoxSizer* mainSizer) {
    mainSizer->AddSpacer(kSpacer);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer(kStretchProportion);
    doneButton = new wxButton(panel, idDone, "&Done");
    backButton = new wxButton(panel, idBack, "< Back");
    nextButton = new wxButton(panel, idNext, "Next >");
    // Disabled at either end of the pages, so Back and Next can't ask for a page that doesn't
    // exist.
    backButton->Enable(page_.hasPrevious);
    nextButton->Enable(page_.hasNext);
    for (wxButton* button : {doneButton, backButton, nextButton})
        buttons->Add(button, wxSizerFlags().Border(wxALL, kButtonBorder));
    mainSizer->Add(buttons, wxSizerFlags().Expand());
    panel->SetSizer(mainSizer);
    // Replaces the size passed to the constructor with the one the content needs.
    SetClientSize(mainSizer->GetMinSize());
    // Taken after the fit, and from the outer size with its borders, so the user can enlarge the
    // dialog but not shrink it below its content.
    SetMinSize(GetSize());
}

// EndModal is valid only while the dialog runs through ShowModal, which returns the code given
// here; the same holds for the two handlers below.
void NICSetupHintDlg::OnDone(wxCommandEvent&) {
    EndModal(wxID_CANCEL);
}

void NICSetupHintDlg::OnBack(wxCommandEvent&) {
    EndModal(wxID_BACKWARD);
}

void NICSetupHintDlg::OnNext(wxCommandEvent&) {
    EndModal(wxID_FORWARD);
}
