#pragma once
// Pictures of what the X server shows: the root window's pixels in a rectangle, as a user would see them.
#include <functional>

#include <wx/gdicmn.h>
#include <wx/image.h>
#include <wx/string.h>

// Where the shown window of that title is on the screen (empty when there is none): for dialogs the desktop
// draws, whose toolkit window does not know its place.
wxRect screenRectOfWindowTitled(const wxString& title);
// The rectangle of the screen (clipped to it); an invalid image when the server cannot be read.
wxImage captureScreenRect(const wxRect& rect);
// Waits (bounded) until two reads of the rectangle agree and are not one flat colour, so that the picture
// is the drawn window and not a half-painted one; saves it as PNG (folders created). False on failure.
bool saveSettledScreenshot(const wxRect& rect, const wxString& pngPath, wxImage* picture = nullptr);
// The same for a window that may still move: its rectangle is asked again for every read.
bool saveSettledScreenshot(const std::function<wxRect()>& rectOf, const wxString& pngPath,
                           wxImage* picture = nullptr);
