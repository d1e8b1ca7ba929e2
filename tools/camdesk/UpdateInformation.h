#pragma once
// The update server's documents: the update-information document, which lists one product document per
// device family, and the product documents, which name a family's archive, release notes and package
// description. Both come from the network: the readers resolve no external entity, never speak through the
// toolkit's log (a malformed document would raise its error box) and answer an empty result for anything
// they cannot use. Addresses they yield are outside input too, checked by onlineArchiveFileName before a
// download. Reentrant.
#include <string>
#include <vector>

#include <wx/string.h>

#include "tools/camdesk/OnlineUpdateInfo.h"

struct UpdateInfoInclude {
    std::string deviceFamily;
    std::string url;
};

// The "Include" children of an "UpdateInfo" root, in document order.
std::vector<UpdateInfoInclude> parseUpdateInfo(const wxString& text);
// The first child of a "Product" root when it is "Update"; the family is the caller's.
OnlineUpdateInfo parseProductUpdateInfo(const wxString& family, const wxString& text);

// The name of the archive an address names (its text after the last "/"), when that is a plain file name
// ending in ".kzu": no "\\", no control character, something before the extension.
bool onlineArchiveFileName(const wxString& url, wxString& name);
// The folder below the firmware base folder that an archive's address belongs in, by the family marker it
// contains; empty for none.
wxString onlineArchiveFolder(const wxString& url);
