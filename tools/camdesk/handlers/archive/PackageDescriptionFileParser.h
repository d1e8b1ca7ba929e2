#pragma once
// Reader of a package description ("packageDescription.xml"): the files of a firmware archive with their
// versions and the products they suit. Only start tags count; unknown elements and attributes are ignored.
// One reader reads one description: its entries and last error stay from one parse to the next.
// Thread-bound.
#include <cstdint>
#include <vector>

#include "foundation/ExpatImpl.h"
#include "tools/camdesk/handlers/archive/ArchiveMessageSink.h"
#include "tools/camdesk/handlers/archive/FirmwareFileEntry.h"

class PackageDescriptionFileParser : public CExpatImpl {
public:
    void OnPostCreate() override;
    void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;

    wxString lastError;  // the element handler's last error; empty when none
    std::vector<FirmwareFileEntry> entries;
    VersionNumber formatVersion;  // of the description being read; only 1.0.x.y is accepted
};

// Status of the description readers.
constexpr int kPackageDescriptionRead = 0;
constexpr int kPackageDescriptionUnreadable = 4;

// Parses text (length bytes; a negative length: up to the first NUL) in one piece: 0 when it is well-formed
// and its content held no error, else 4 after a message to the sink.
int parsePackageDescription(PackageDescriptionFileParser& parser, const char* text, int64_t length,
                            const ArchiveMessageSink& sink);
