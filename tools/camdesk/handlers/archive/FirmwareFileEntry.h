#pragma once
// One file of a firmware package as its package description lists it, and which of its product keys suit
// a device.
#include <map>
#include <vector>

#include <wx/string.h>

#include "tools/camdesk/OnlineUpdateInfo.h"
#include "tools/camdesk/handlers/archive/VersionNumber.h"

// One product a file suits, with the device versions it suits.
struct SuitableProductKey {
    wxString name;  // a pattern, see productKeyPattern
    VersionNumber revisionMin;
    VersionNumber revisionMax;
};

struct FirmwareFileEntry {
    wxString name;  // inside the archive
    wxString type;  // "Firmware" marks a file a device takes
    wxString description;
    VersionNumber version;
    VersionNumber archiveFormatVersion;  // of the description that listed the file
    std::map<wxString, SuitableProductKey> suitableProducts;
    wxString archiveName;  // the archive's file name without folder; empty until a lookup sets it
    bool isOnline = false;
    OnlineUpdateInfo onlineInfo;
};

// The regular expression of one key name: descriptions of a format above 1.0.0.0 give expressions, older
// ones wildcards ("?" one character, "*" any run).
wxString productKeyPattern(const FirmwareFileEntry& entry, const wxString& keyName);

// The entry's keys whose pattern matches productFromManufacturerInfo (when not empty), then those matching
// product, in key order; a key matching both is listed twice. A pattern is a POSIX extended expression,
// searched anywhere in the text; one too long or too costly to compile, or one that does not compile,
// matches nothing.
std::vector<const SuitableProductKey*> matchingProductKeys(const FirmwareFileEntry& entry,
                                                           const wxString& product,
                                                           const wxString& productFromManufacturerInfo);

// Bounds of a product key pattern: its length, and how often its repetition counts multiply its pieces
// (the compiled expression grows with that product, and a hostile one would take minutes to compile).
constexpr size_t kMaxProductKeyPatternBytes = 1024;
constexpr uint64_t kMaxProductKeyPatternExpansion = 1024;
