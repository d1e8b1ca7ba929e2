/*
 * Composes the folder text for firmware archives and ranks archive names by the version cut out of
 * them. compareArchiveFileNames sends both names through archiveVersionText, and a dot left in the
 * result decides between comparison by number and by text. Environment variables are read afresh
 * at each call, and no function here looks at the disk.
 */
#include "tools/camdesk/handlers/FirmwareArchiveFolder.h"

#include <cstdlib>

#include "tools/camdesk/handlers/archive/VersionNumber.h"
#include "tools/common/PathSeparator.h"

namespace {

wxString variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? wxString::FromUTF8(value) : wxString();
}

}  // namespace

wxString firmwareSearchDirectories(const wxString& subfolder) {
    wxString folder;
    if (std::getenv("KZKESTO_ZEVERIV_DATA_DIR")) {
        folder = variable("KZKESTO_ZEVERIV_DATA_DIR");
        ensureTrailingPathSeparator(folder);
    } else {
        // The Windows profile folder where one is given, else the home folder that stands for it here.
        folder = std::getenv("USERPROFILE") ? variable("USERPROFILE") : variable("HOME");
        ensureTrailingPathSeparator(folder);
        folder += "Downloads/";
    }
    return folder + subfolder;
}

wxString archiveVersionText(const wxString& path) {
    const int update = path.Find("_Update");
    // For example "Orba_Update-2.10.3.zip" becomes "-2.10.3.zip", then "-2.10.3", then "2.10.3". A
    // plain "Orba_Update.zip" leaves ".zip" and so ends up empty, which counts as undotted.
    // AfterLast gives the whole text when there is no "-".
    wxString text =
        update == wxNOT_FOUND ? path : path.Mid(static_cast<size_t>(update) + wxStrlen("_Update"));
    const int dot = text.Find('.', true);
    text = dot == wxNOT_FOUND ? wxString() : text.Left(static_cast<size_t>(dot));
    return text.AfterLast('-');
}

int compareArchiveFileNames(const wxString& a, const wxString& b) {
    const wxString va = archiveVersionText(a);
    const wxString vb = archiveVersionText(b);
    const bool dottedA = va.Contains(".");
    const bool dottedB = vb.Contains(".");
    if (dottedA && dottedB) {
        // Compared as numbers, 2.10 is newer than 2.9; a text comparison would order them the
        // other way.
        const VersionNumber pa = parseVersionNumber(va);
        const VersionNumber pb = parseVersionNumber(vb);
        return pb < pa ? -1 : pa < pb ? 1 : 0;
    }
    if (!dottedA && !dottedB)
        return -va.CmpNoCase(vb);
    // Exactly one side is dotted here, and the undotted one goes first.
    return dottedA ? 1 : -1;
}
