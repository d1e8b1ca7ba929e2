#pragma once
// Whether a firmware image taken from an update archive is what the archive's hash files say, checked on the
// host before any byte of it goes to a device. The archive carries no signature: this guards the image's
// integrity, not its origin. Reentrant.
#include <cstdint>
#include <vector>

#include <wx/string.h>

#include "tools/camdesk/handlers/archive/UpdateArchive.h"

// The hash files an archive may hold for a firmware file: its name up to the last "." plus the extension.
struct ImageHashKind {
    const char* extension;  // ".sha1", ".crc32b"
    std::vector<unsigned char> (*digest)(const unsigned char* data, uint64_t size);
};
const std::vector<ImageHashKind>& imageHashKinds();

// SHA-1 (20 bytes), and the zip CRC-32 as 4 bytes, most significant first ("cbf43926" for "123456789").
std::vector<unsigned char> sha1Digest(const unsigned char* data, uint64_t size);
std::vector<unsigned char> crc32bDigest(const unsigned char* data, uint64_t size);

// The hash file's name for the firmware file.
wxString hashFileName(const wxString& firmwareFile, const char* extension);

// True when text is exactly two hexadecimal digits (either case) per digest byte, first byte first.
bool hashTextMatches(const unsigned char* text, uint64_t size, const std::vector<unsigned char>& digest);

struct ImageHashOutcome {
    enum Kind { kMatched, kNoHashFile, kMismatch } kind = kNoHashFile;
    wxString hashFile;  // the first that did not match
};
// Checks the image against every hash file the archive holds for it.
ImageHashOutcome checkImageHashes(const wxString& archivePath, const ArchiveBuffer& archive,
                                  const wxString& firmwareFile, const unsigned char* image, uint64_t size);
