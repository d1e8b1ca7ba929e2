#pragma once
// One row of the updates dialog: a device whose online firmware is newer than what it has.
#include <wx/string.h>

#include "tools/camdesk/handlers/DeviceHandler.h"

struct OnlineUpdateCandidate {
    wxString serial;
    VersionNumber deviceVersion;
    wxString product;
    FirmwareFileEntry firmwareFile;
};
