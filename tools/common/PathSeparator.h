#pragma once
#include <wx/string.h>

// Makes a directory text end in a path separator ("/", or an existing "\"), so that a name can be appended.
void ensureTrailingPathSeparator(wxString& path);
