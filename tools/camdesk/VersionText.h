#pragma once
// Version texts of devices and firmware packages: dot-separated decimal components, each read as the
// platform's wide-string-to-long conversion reads it, held at the limits of 32 bits.
#include <cstdint>

#include <wx/string.h>

#include "tools/camdesk/handlers/DeviceHandler.h"

// Takes the text before the first "." (and that ".") off `text` and converts it. Nothing convertible:
// `number` stays and the result is false; only a leading part numeric: `number` receives that part, false;
// else true.
bool splitVersionComponent(wxString& text, int32_t& number);

// A device's "FirmwareVersion" text as the device list reads it: the first component always, the next ones
// while text remains, at most four; each component read is 0 unless digits say otherwise, the others keep
// their preset (so "unknown" and "" give major 0).
VersionNumber parseFirmwareVersionText(const wxString& text);
