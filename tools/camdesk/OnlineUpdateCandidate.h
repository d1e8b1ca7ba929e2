#pragma once
// A device with a newer online firmware, shown by the updates dialog.
#include <wx/string.h>

#include "tools/camdesk/handlers/DeviceHandler.h"

struct OnlineUpdateCandidate {
    wxString serial;
    wxString product;
    VersionNumber deviceVersion;
    VersionNumber onlineVersion;
};
