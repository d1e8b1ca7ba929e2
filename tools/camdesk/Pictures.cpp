/*
 * Draws the program's pictures in memory, so no image files are needed. The icon bitmap and the
 * splash picture share one camera shape that scales with the area it is given, and the icon is
 * converted from the bitmap. Each call draws anew.
 */
#include "tools/camdesk/Pictures.h"

#include <wx/dcmemory.h>

namespace {
const wxColour kBlue(30, 70, 150);
const wxColour kLens(200, 220, 255);
constexpr int kIconSize = 32;
const wxSize kSplashSize(480, 280);

// A camera body with a lens.
void drawCamera(wxDC& dc, const wxRect& area) {
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(kBlue));
    dc.DrawRoundedRectangle(area, area.height / 8);
    dc.SetBrush(wxBrush(kLens));
    // Multiplies first because 3 / 10 alone would be 0. The icon's height of 20 gives a lens
    // radius of 6 and an inner circle of 3.
    const int radius = area.height * 3 / 10;
    dc.DrawCircle(area.x + area.width / 2, area.y + area.height / 2, radius);
    dc.SetBrush(wxBrush(kBlue));
    dc.DrawCircle(area.x + area.width / 2, area.y + area.height / 2, radius / 2);
}
}  // namespace

wxBitmap applicationIconBitmap() {
    wxBitmap bitmap(kIconSize, kIconSize);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    drawCamera(dc, wxRect(2, 6, kIconSize - 4, kIconSize - 12));
    // The bitmap must leave the drawing context before it is handed on.
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}

wxIcon applicationIcon() {
    wxIcon icon;
    icon.CopyFromBitmap(applicationIconBitmap());
    return icon;
}

wxBitmap splashPicture() {
    wxBitmap bitmap(kSplashSize);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    drawCamera(dc, wxRect(30, 70, 140, 110));
    dc.SetTextForeground(kBlue);
    dc.SetFont(wxFont(wxFontInfo(28).Bold()));
    dc.DrawText("camdesk", 200, 80);
    dc.SetFont(wxFont(wxFontInfo(11)));
    dc.DrawText("Device configuration", 200, 135);
    dc.DrawText("HOLVENT GmbH", 200, 160);
    dc.SelectObject(wxNullBitmap);
    return bitmap;
}
