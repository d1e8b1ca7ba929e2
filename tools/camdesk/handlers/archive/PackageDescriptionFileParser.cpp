/*
 * Turns expat's start-tag callbacks into a list of firmware entries. parsePackageDescription feeds
 * the whole text in as one final piece and judges it twice: by expat's own error, and by
 * lastError, which the element handler sets for content that is well-formed but not acceptable.
 * The handler depends on document order: PackageDescription sets formatVersion, a File copies it
 * into a new entry, and a SuitableProductKey joins the newest entry. An error in the handler does
 * not stop the parse, so later elements still arrive and may replace lastError.
 */
#include "tools/camdesk/handlers/archive/PackageDescriptionFileParser.h"

#include <cstring>
#include <map>
#include <string>

namespace {

using Attributes = std::map<std::string, wxString>;

// Expat passes names and values alternately with a null at the end, hence the step of two. Its
// strings last only for the callback, so both are copied.
Attributes collect(const XML_Char** attributes) {
    Attributes found;
    for (const XML_Char** a = attributes; a && a[0] && a[1]; a += 2)
        found.emplace(a[0], wxString::FromUTF8(a[1]));
    return found;
}

// Null means absent, which keeps an attribute that is present but empty apart from a missing one.
// The pointer reaches into the map and is valid only while that map lives.
const wxString* attribute(const Attributes& attributes, const char* name) {
    const auto found = attributes.find(name);
    return found == attributes.end() ? nullptr : &found->second;
}

}  // namespace

void PackageDescriptionFileParser::OnPostCreate() {
    enableStartElementHandler();
    // The default version is -1.-1, which the check in OnStartElement would refuse before the root
    // element could state its own.
    formatVersion.major = 1;
    formatVersion.minor = 0;
}

void PackageDescriptionFileParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
    // Checked before the element is read: a PackageDescription of another format is itself read, and
    // refuses every element after it.
    if (formatVersion.major != 1 || formatVersion.minor != 0) {
        lastError =
            wxString::Format("Unsupported package description version: %ld.%ld\n",
                             static_cast<long>(formatVersion.major), static_cast<long>(formatVersion.minor));
        return;
    }
    const Attributes found = collect(attributes);
    if (std::strcmp(name, "PackageDescription") == 0) {
        if (const wxString* version = attribute(found, "Version")) {
            formatVersion = parseVersionNumber(*version);
        } else {
            lastError = "Version information tag is missing in package format description";
            // With -1 here the version check refuses each later element, and its message then
            // replaces this one.
            formatVersion.major = formatVersion.minor = formatVersion.build = -1;
        }
    } else if (std::strcmp(name, "File") == 0) {
        const wxString* description = attribute(found, "Description");
        const wxString* fileName = attribute(found, "Name");
        const wxString* type = attribute(found, "Type");
        const wxString* version = attribute(found, "Version");
        // Only presence is checked, before anything is appended, so entries never holds a partly
        // filled record.
        if (!description || !fileName || !type || !version) {
            lastError = "At least one required attribute for the file tag is missing";
            return;
        }
        FirmwareFileEntry entry;
        entry.name = *fileName;
        entry.type = *type;
        entry.description = *description;
        entry.version = parseVersionNumber(*version);
        entry.archiveFormatVersion = formatVersion;
        entries.push_back(std::move(entry));
    } else if (std::strcmp(name, "SuitableProductKey") == 0) {
        // End tags are not seen, so nesting is unknown: a key belongs to the File that was last
        // appended.
        if (entries.empty()) {
            lastError = "Orphaned 'SuitableProductKey' tag detected";
            return;
        }
        const wxString* keyName = attribute(found, "Name");
        const wxString* revisionMax = attribute(found, "RevisionMax");
        const wxString* revisionMin = attribute(found, "RevisionMin");
        // A key without all three is dropped without an error; a name already present keeps its first range.
        if (keyName && revisionMax && revisionMin)
            entries.back().suitableProducts.try_emplace(
                *keyName, SuitableProductKey{*keyName, parseVersionNumber(*revisionMin),
                                             parseVersionNumber(*revisionMax)});
    }
}

int parsePackageDescription(PackageDescriptionFileParser& parser, const char* text, int64_t length,
                            const ArchiveMessageSink& sink) {
    // A null text counts as zero bytes whatever length says.
    const size_t size = !text ? 0 : length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    const bool created = parser.create();
    const bool success = created && parser.parse(text, size, true);
    if (success && parser.errorCode() == XML_ERROR_NONE) {
        // Well-formed XML can still have failed in the element handler; that shows only in
        // lastError.
        if (parser.lastError.empty())
            return kPackageDescriptionRead;
        report(sink, wxString::Format("Package description file parser error(last error: %s).\n",
                                      parser.lastError));
        return kPackageDescriptionUnreadable;
    }
    report(sink, wxString::Format("Package description file parser error(fSuccess: %d, XML error: %d(%s)).\n",
                                  success ? 1 : 0, static_cast<int>(parser.errorCode()),
                                  wxString::FromUTF8(parser.errorText())));
    return kPackageDescriptionUnreadable;
}
