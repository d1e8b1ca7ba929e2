#pragma once
// Which firmware files of a package description suit a device, in the order and words the user sees them.
//
// Each candidate keeps, beside its display text, the entry it was made from and the product key that
// matched it: the file name, version and key are taken from those, never parsed back out of the text, whose
// parts (key names that are expressions, descriptions) may hold the very characters a parse would look for.
#include <vector>

#include <wx/string.h>

#include "tools/camdesk/handlers/archive/FirmwareFileEntry.h"

struct FirmwareChoice {
    wxString text;
    size_t entryIndex;              // in the entries the choice was made from
    const SuitableProductKey* key;  // the key that made the entry suitable; owned by that entry
};

// The text after the first "version: " up to the next ")" (or the end); empty without "version: ".
wxString versionTextOfChoice(const wxString& item);
// 1 when a's version is older than b's, -1 when newer, 0 when equal (the versions taken from the texts).
int compareChoiceLinesByVersion(const wxString& a, const wxString& b);
// Orders candidates with the newest file version first; equal versions keep their order.
void sortChoicesByVersion(std::vector<FirmwareChoice>& choices,
                          const std::vector<FirmwareFileEntry>& entries);

// The candidate of the most specific key (its length less its "*" and "?"), the earliest of equals;
// ambiguous when two share the highest score or that score is 0. The list is not empty.
const FirmwareChoice& bestMatchingChoice(const std::vector<FirmwareChoice>& choices, bool& ambiguous);

// Major, minor and build from the three "_" separated numbers after "_GigE_" of a file name; false when
// there is no "_GigE_" or a part is not a whole decimal number (parts before it stay written).
bool gigeVersionFromName(const wxString& name, VersionNumber& version);

// The entry's first matching key (productFromManufacturerInfo's first, see matchingProductKeys) under which
// it is a firmware file ("Firmware", exactly) for a device of that version; none.
const SuitableProductKey* suitableKey(const FirmwareFileEntry& entry, const wxString& product,
                                      const wxString& productFromManufacturerInfo,
                                      const VersionNumber& deviceVersion);
