#pragma once
// Firmware update archives (".kzu"): zip files of one product family's firmware files with their package
// description. Archives come from a user's folder or a download: they are read whole into memory within
// fixed bounds, every entry is taken from memory, and nothing of an archive is ever written under its name.
// Reentrant; each call suppresses the toolkit's own log messages on its thread and speaks only its own.
#include <cstdint>
#include <memory>

#include "tools/camdesk/handlers/archive/ArchiveMessageSink.h"
#include "tools/camdesk/handlers/archive/PackageDescriptionFileParser.h"

// The bytes of one whole file or entry, owned by the caller. Resizing to the size it has keeps the array;
// any other size replaces it (no array for 0 bytes).
class ArchiveBuffer {
public:
    uint64_t size() const { return size_; }
    unsigned char* data() { return bytes_.get(); }
    const unsigned char* data() const { return bytes_.get(); }
    void resize(uint64_t size);

private:
    uint64_t size_ = 0;
    std::unique_ptr<unsigned char[]> bytes_;
};

// Bounds of what is read: the archive file, any entry, the package description.
constexpr uint64_t kMaxUpdateArchiveBytes = uint64_t{1} << 30;
constexpr uint64_t kMaxArchiveEntryBytes = uint64_t{512} << 20;
constexpr uint64_t kMaxPackageDescriptionBytes = uint64_t{16} << 20;

// Status of readUpdateArchive besides the description's own (0 read, 4 unreadable).
constexpr int kArchiveTooFewFiles = 3;
constexpr int kArchiveUnreadable = 4;

constexpr const char* kPackageDescriptionName = "packageDescription.xml";

// Reads the file at archivePath into buffer and its package description into parser: 0 read; 3 the zip
// counts fewer than 2 entries; 4 anything else (missing, too large, short read, no description, a
// description that does not parse). The bytes stay in buffer for later extraction.
int readUpdateArchive(PackageDescriptionFileParser& parser, const wxString& archivePath,
                      const ArchiveMessageSink& sink, ArchiveBuffer& buffer);

// Takes the first entry (folders skipped, stored order) whose name's tail from the first occurrence of
// wantedName is wantedName, into out. True only when that entry is within maxSize and its stream
// delivered exactly its declared size and checksum. archivePath names the archive in messages only.
bool extractArchiveEntry(const wxString& archivePath, const unsigned char* bytes, uint64_t size,
                         const wxString& wantedName, ArchiveBuffer& out, const ArchiveMessageSink& sink,
                         uint64_t maxSize = kMaxArchiveEntryBytes);
