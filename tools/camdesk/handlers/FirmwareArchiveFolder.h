#pragma once
// Where the firmware archives of the Orba families lie and which archive of a folder counts as newest.
#include <wx/string.h>

// "KZKESTO_ZEVERIV_DATA_DIR" with a trailing separator, then subfolder; without it the user's Downloads
// folder ("USERPROFILE", else "HOME", then "Downloads/"), then subfolder. Composes text only.
wxString firmwareSearchDirectories(const wxString& subfolder);

// The version part of an archive's path: after the first "_Update", before the last ".", after the last "-".
wxString archiveVersionText(const wxString& path);

// Negative when a is newer than b (sorts first), positive when older, 0 when equal: dotted versions by
// number, undotted ones by text without regard to case, and an undotted one (the family's plain archive
// name) before any dotted one.
int compareArchiveFileNames(const wxString& a, const wxString& b);
