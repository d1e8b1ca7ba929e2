#pragma once
// One log writer of a log-output configuration file.
#include <wx/string.h>

struct LogWriterEntry {
    wxString name;
};
