/*
 * Turns the update server's XML texts into plain structures and sorts archive addresses into file
 * names and folders. Both parsers go through documentRoot, which loads the text and accepts it
 * only under the expected root name; they then walk the child nodes and copy attributes out. The
 * address helpers work on the string alone and do not touch XML. Nothing is kept between calls.
 */
#include "tools/camdesk/UpdateInformation.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

namespace {

constexpr const char* kArchiveExtension = ".kzu";

// The document, or none; its root must bear exactly rootName.
const wxXmlNode* documentRoot(wxXmlDocument& document, const wxString& text, const char* rootName) {
    // The stream reads straight from this buffer without copying it, so the buffer has to live
    // until Load is done.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    wxMemoryInputStream stream(utf8.data(), utf8.length());
    wxLogNull quiet;
    if (utf8.length() == 0 || !document.Load(stream, "UTF-8"))
        return nullptr;
    // The root belongs to the caller's document, so the returned pointer is good only while that
    // document lives.
    const wxXmlNode* root = document.GetRoot();
    return root && root->GetName() == rootName ? root : nullptr;
}

}  // namespace

std::vector<UpdateInfoInclude> parseUpdateInfo(const wxString& text) {
    std::vector<UpdateInfoInclude> includes;
    wxXmlDocument document;
    const wxXmlNode* root = documentRoot(document, text, "UpdateInfo");
    if (!root)
        return includes;
    // Children of other names or node types are skipped. An Include that lacks an attribute is
    // still listed, with an empty string in its place.
    for (const wxXmlNode* child = root->GetChildren(); child; child = child->GetNext())
        if (child->GetType() == wxXML_ELEMENT_NODE && child->GetName() == "Include")
            includes.push_back({child->GetAttribute("deviceFamily").utf8_string(),
                                child->GetAttribute("url").utf8_string()});
    return includes;
}

// Only the very first child node counts: a comment node ahead of Update gives the empty result.
// The family is filled in only once Update is found. Should an element such as ReleaseNotes occur
// twice, the later one wins.
OnlineUpdateInfo parseProductUpdateInfo(const wxString& family, const wxString& text) {
    OnlineUpdateInfo info;
    wxXmlDocument document;
    const wxXmlNode* root = documentRoot(document, text, "Product");
    const wxXmlNode* update = root ? root->GetChildren() : nullptr;
    if (!update || update->GetType() != wxXML_ELEMENT_NODE || update->GetName() != "Update")
        return info;
    info.timestamp = update->GetAttribute("timestamp");
    info.deviceFamily = family;
    for (const wxXmlNode* child = update->GetChildren(); child; child = child->GetNext()) {
        if (child->GetType() != wxXML_ELEMENT_NODE)
            continue;
        if (child->GetName() == "UpdateFile")
            info.updateFileURL = child->GetAttribute("url");
        else if (child->GetName() == "ReleaseNotes")
            info.releaseNotesURL = child->GetAttribute("url");
        else if (child->GetName() == "PackageDescription")
            info.packageDescriptionURL = child->GetAttribute("url");
    }
    return info;
}

// Sets name only on success. "a/b/fw.kzu" gives "fw.kzu"; ".kzu" alone is too short, and "fw.KZU"
// fails because the comparison heeds case.
bool onlineArchiveFileName(const wxString& url, wxString& name) {
    const wxString candidate = url.AfterLast('/');
    if (candidate.length() <= wxStrlen(kArchiveExtension) || !candidate.EndsWith(kArchiveExtension))
        return false;
    for (const wxUniChar c : candidate)
        if (c == '\\' || c.GetValue() < 0x20 || c.GetValue() == 0x7f)
            return false;
    name = candidate;
    return true;
}

wxString onlineArchiveFolder(const wxString& url) {
    static const struct {
        const char* marker;
        const char* folder;
    } kFolders[] = {
        {"kzOrbaRIDGE-X_Update", "FirmwareUpdates/kzOrbaRIDGE/"},
        {"kzOrbaTARN3_Update", "FirmwareUpdates/kzOrbaTARN/"},
        {"kzOrbaRIDGE-XT_Update", "FirmwareUpdates/kzOrbaRIDGE-XT/"},
    };
    // The first marker found anywhere in the address decides. The X marker does not match an XT
    // address, because it needs "_" right after the "X".
    for (const auto& entry : kFolders)
        if (url.Contains(entry.marker))
            return entry.folder;
    return wxString();
}
