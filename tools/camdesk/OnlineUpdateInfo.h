#pragma once
// One product entry of the update server's information file; the file's reader comes with the update check.
#include <wx/string.h>

struct OnlineUpdateInfo {
    wxString product;
    wxString version;
    wxString updateFileAddress;
    wxString releaseNotes;
    wxString family;
};
