/*
 * Stores a window's rectangle and maximised flag in the configuration, and reads them back
 * corrected so that the top-left corner falls on a display. Both directions build their entry
 * names with the same helper, so a section written by one is found by the other.
 */
#include "tools/common/WindowGeometry.h"

#include <wx/config.h>
#include <wx/display.h>
#include <wx/log.h>
#include <wx/toplevel.h>

namespace {

// At least this much of the window's top-left corner area stays on its display.
constexpr int kVisibleMargin = 100;

// An engaged but empty vector differs from no value: it stands for a machine without displays,
// where restored positions become 0,0.
std::optional<std::vector<wxRect>>& replacedDisplays() {
    static std::optional<std::vector<wxRect>> displays;
    return displays;
}

std::optional<wxRect> displayContaining(const wxPoint& point) {
    if (const std::optional<std::vector<wxRect>>& displays = replacedDisplays()) {
        for (const wxRect& rect : *displays)
            if (rect.Contains(point))
                return rect;
        return std::nullopt;
    }
    const int index = wxDisplay::GetFromPoint(point);
    if (index == wxNOT_FOUND)
        return std::nullopt;
    return wxDisplay(static_cast<unsigned>(index)).GetGeometry();
}

wxString key(const wxString& section, const char* name) {
    return wxString::Format("/%s/%s", section, name);
}

}  // namespace

void setDisplayGeometriesForTesting(std::optional<std::vector<wxRect>> displays) {
    replacedDisplays() = std::move(displays);
}

wxRect restoreWindowGeometry(const wxRect& defaultRect, bool& maximized, const wxString& section) {
    wxConfigBase* config = wxConfigBase::Get();
    wxRect rect;
    rect.height = config->ReadLong(key(section, "h"), defaultRect.height);
    rect.width = config->ReadLong(key(section, "w"), defaultRect.width);
    rect.x = config->ReadLong(key(section, "x"), defaultRect.x);
    rect.y = config->ReadLong(key(section, "y"), defaultRect.y);
    // Without a stored entry the window counts as maximised.
    maximized = config->ReadLong(key(section, "maximized"), 1) != 0;
    const std::optional<wxRect> display = displayContaining(rect.GetPosition());
    if (!display) {
        rect.x = 0;
        rect.y = 0;
        return rect;
    }
    // The position is already inside the display, so only the right and bottom edges need a check.
    // On a display at x 0 with width 1920, x 1820 stays and 1821 becomes 0.
    if (rect.x > display->x + display->width - kVisibleMargin)
        rect.x = display->x;
    if (rect.y > display->y + display->height - kVisibleMargin)
        rect.y = display->y;
    return rect;
}

void saveWindowGeometry(wxWindow* window, const wxString& section) {
    wxLogNull quiet;
    wxConfigBase* config = wxConfigBase::Get();
    const wxSize size = window->GetSize();
    const wxPoint position = window->GetPosition();
    // A zero extent is not written, so the last usable one stays stored.
    if (size.y > 0)
        config->Write(key(section, "h"), size.y);
    if (size.x > 0)
        config->Write(key(section, "w"), size.x);
    config->Write(key(section, "x"), position.x);
    config->Write(key(section, "y"), position.y);
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(window))
        config->Write(key(section, "maximized"), top->IsMaximized() ? 1 : 0);
    config->Flush();
}
