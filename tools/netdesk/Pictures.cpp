/*
 * Draws the program's pictures in memory from a few rectangles, lines and text, so no image files
 * are loaded. The public functions hand a paint function to drawn, which prepares a white bitmap,
 * lets it paint and returns the result; drawCard supplies the card in each picture. Nothing is
 * cached: every call paints anew, and the toolkit must be running, since its stock pens and
 * brushes are used.
 */
#include "tools/netdesk/Pictures.h"

#include <wx/dcmemory.h>

namespace {
const wxColour kBoard(20, 110, 60);
const wxColour kGold(220, 180, 40);
const wxColour kPort(70, 70, 70);
const wxColour kCross(255, 0, 0);
constexpr int kIconSize = 32;
constexpr int kAdapterIconSize = 16;
const wxSize kSplashSize(800, 400);

// A network card: the green board, its gold contacts and the cable port.
void drawCard(wxDC& dc, const wxRect& area) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kBoard));
    // Multiplying before dividing keeps the integer fractions from becoming 0. For the 28 x 20
    // area of the program icon the board is 15 high and the contacts take the remaining 5.
    dc.DrawRectangle(area.x, area.y, area.width, area.height * 3 / 4);
    dc.SetBrush(wxBrush(kGold));
    const int contacts = area.width / 2;
    dc.DrawRectangle(area.x + area.width / 8, area.y + area.height * 3 / 4, contacts, area.height / 4);
    dc.SetBrush(wxBrush(kPort));
    dc.DrawRectangle(area.x + area.width * 5 / 8, area.y + area.height / 8, area.width / 3, area.height / 2);
}

// Takes a plain function pointer, so a lambda passed here can't capture; sizes come through the
// argument or from constants.
wxBitmap drawn(const wxSize& size, void (*paint)(wxDC&, const wxSize&)) {
    wxBitmap bitmap(size);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    paint(dc, size);
    // The bitmap must be released from the device context before the caller uses it or selects it
    // elsewhere.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
}  // namespace

wxBitmap applicationIconBitmap() {
    return drawn(wxSize(kIconSize, kIconSize),
                 [](wxDC& dc, const wxSize&) { drawCard(dc, wxRect(2, 6, kIconSize - 4, kIconSize - 12)); });
}

wxIcon applicationIcon() {
    wxIcon icon;
    icon.CopyFromBitmap(applicationIconBitmap());
    return icon;
}

wxBitmap splashPicture() {
    return drawn(kSplashSize, [](wxDC& dc, const wxSize&) {
        drawCard(dc, wxRect(60, 120, 220, 160));
        dc.SetTextForeground(kBoard);
        dc.SetFont(wxFont(wxFontInfo(36).Bold()));
        dc.DrawText("netdesk", 330, 130);
        dc.SetFont(wxFont(wxFontInfo(14)));
        dc.DrawText("GigE Vision capture filter drivers", 330, 200);
        dc.DrawText("HOLVENT GmbH", 330, 235);
    });
}

wxBitmap adapterPicture(bool filterEnabled) {
    if (filterEnabled)
        return drawn(wxSize(kAdapterIconSize, kAdapterIconSize), [](wxDC& dc, const wxSize& size) {
            drawCard(dc, wxRect(wxPoint(0, 2), size - wxSize(0, 4)));
        });
    return drawn(wxSize(kAdapterIconSize, kAdapterIconSize), [](wxDC& dc, const wxSize& size) {
        drawCard(dc, wxRect(wxPoint(0, 2), size - wxSize(0, 4)));
        // drawCard leaves a transparent pen behind, so without this one the cross would be
        // invisible. It is drawn last to lie over the card.
        dc.SetPen(wxPen(kCross, 2));
        dc.DrawLine(1, 1, size.x - 1, size.y - 1);
        dc.DrawLine(size.x - 1, 1, 1, size.y - 1);
    });
}
