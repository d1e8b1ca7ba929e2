#pragma once
// A top-level window's position, size and maximised state under a section of the application's
// configuration store, read back so that the window lands on a display.
#include <optional>
#include <vector>

#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/window.h>

wxRect restoreWindowGeometry(const wxRect& defaultRect, bool& maximized, const wxString& section);
// Writes and flushes with the toolkit's log output suppressed.
void saveWindowGeometry(wxWindow* window, const wxString& section);

// Test seam: the displays' rectangles in place of the toolkit's list; none restores the toolkit's.
void setDisplayGeometriesForTesting(std::optional<std::vector<wxRect>> displays);
