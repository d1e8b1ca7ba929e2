#pragma once
// What one product document of the update server says; the reader comes with the update check.
#include <wx/string.h>

struct OnlineUpdateInfo {
    wxString deviceFamily;
    wxString updateFileURL;
    wxString releaseNotesURL;
    wxString packageDescriptionURL;
    wxString timestamp;
};
