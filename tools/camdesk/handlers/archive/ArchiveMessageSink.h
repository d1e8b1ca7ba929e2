#pragma once
// Where the firmware archive and package description readers send their error lines: the main frame's
// log window in red, or nowhere (an empty sink). The results are the same either way.
#include <functional>

#include <wx/string.h>

using ArchiveMessageSink = std::function<void(const wxString& text)>;

inline void report(const ArchiveMessageSink& sink, const wxString& text) {
    if (sink)
        sink(text);
}
