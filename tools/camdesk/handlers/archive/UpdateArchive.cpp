/*
 * Loads an archive file into memory and pulls single entries out of it by name. readUpdateArchive
 * passes a fixed series of gates: regular file, size bound, full read, entry count, extraction of
 * the description, and its parse. The first gate that fails reports a message and decides the
 * status. The caller's buffer then serves later calls of extractArchiveEntry, which opens its own
 * zip stream and scans from the first entry each time, so calls share no position.
 */
#include "tools/camdesk/handlers/archive/UpdateArchive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/zipstrm.h>

namespace {

// The description and at least one file for it to describe. The count is the zip's own total, so
// folders are included.
constexpr int kMinimumArchiveEntries = 2;
constexpr size_t kReadChunkBytes = 64 * 1024;

// Closes the descriptor on each of the early returns. Copying is deleted because two owners would
// close the same number twice; a negative value from a failed open is held but not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

wxString decimal(uint64_t value) {
    return wxString::Format("%llu", static_cast<unsigned long long>(value));
}

// Reads up to size bytes; the count read.
uint64_t readAll(int fd, unsigned char* data, uint64_t size) {
    uint64_t done = 0;
    while (done < size) {
        // One read may deliver less than asked, so the loop goes on until size is reached. An
        // interrupted call is repeated; end of file or another error ends the loop, and the caller
        // sees the short count.
        const ssize_t n = ::read(fd, data + done, std::min<uint64_t>(size - done, 1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

// "firmware/fw.bin" matches "fw.bin", as the tail from position 9 is the wanted name.
// "packageDescription.xml.bak" does not match "packageDescription.xml": the tail from position 0
// is longer.
bool nameMatches(const wxString& internalName, const wxString& wantedName) {
    const size_t at = internalName.find(wantedName);
    return at != wxString::npos && internalName.compare(at, wxString::npos, wantedName) == 0;
}

// The current entry's bytes, read to the stream's end so that the checksum is checked there; false when
// the stream fails or delivers other than `declared` bytes.
bool readEntry(wxZipInputStream& zip, uint64_t declared, std::vector<unsigned char>& data) {
    unsigned char chunk[kReadChunkBytes];
    for (;;) {
        zip.Read(chunk, sizeof chunk);
        const size_t n = zip.LastRead();
        // Checked before the bytes are added, so data never grows beyond the declared size however
        // much the stream would inflate to.
        if (data.size() + n > declared)
            return false;
        data.insert(data.end(), chunk, chunk + n);
        if (zip.GetLastError() != wxSTREAM_NO_ERROR || n == 0)
            break;
    }
    // End of stream is the one good ending; a read error, which includes a checksum that differs,
    // leaves the loop as well and fails here.
    return zip.GetLastError() == wxSTREAM_EOF && data.size() == declared;
}

}  // namespace

void ArchiveBuffer::resize(uint64_t size) {
    if (size == size_)
        return;
    // The old array goes first, so old and new are not held together, and the size is 0 meanwhile:
    // should the allocation throw, the buffer is left empty and consistent.
    bytes_.reset();
    size_ = 0;
    if (size > 0)
        bytes_ = std::make_unique<unsigned char[]>(size);
    size_ = size;
}

int readUpdateArchive(PackageDescriptionFileParser& parser, const wxString& archivePath,
                      const ArchiveMessageSink& sink, ArchiveBuffer& buffer) {
    const wxString cannotOpen = wxString::Format("Could not open update archive %s.\n", archivePath);
    // Only a regular file is read: a FIFO or device would block or never end.
    const FileDescriptor file(::open(archivePath.fn_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // The status comes from the open descriptor, not the path, so the file checked is the file
    // read. O_NONBLOCK lets the open return at once on a FIFO without a writer, so that this check
    // is reached.
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        report(sink, cannotOpen);
        return kArchiveUnreadable;
    }
    const uint64_t length = static_cast<uint64_t>(status.st_size);
    // Must come before the resize below, which allocates the full length.
    if (length > kMaxUpdateArchiveBytes) {
        report(sink, wxString::Format("The archive %s is too large (%s bytes, at most %s bytes are read).\n",
                                      archivePath, decimal(length), decimal(kMaxUpdateArchiveBytes)));
        return kArchiveUnreadable;
    }
    buffer.resize(length);
    const uint64_t got = readAll(file.get(), buffer.data(), length);
    if (got != length) {
        report(sink,
               wxString::Format("Could not read full content of archive '%s'(wanted: %s, bytes, got %lld "
                                "bytes).\n",
                                archivePath, decimal(length), static_cast<long long>(got)));
        return kArchiveUnreadable;
    }
    {
        const wxLogNull quiet;
        wxMemoryInputStream memory(buffer.data(), static_cast<size_t>(buffer.size()));
        wxZipInputStream zip(memory, wxConvUTF8);
        // Bytes that are no zip count 0 entries, so they end as too few files and not as
        // unreadable.
        const int count = zip.GetTotalEntries();
        if (count < kMinimumArchiveEntries) {
            report(sink, wxString::Format(
                             "The archive %s claims to contain %d file(s) while at least 2 are needed\n",
                             archivePath, count));
            return kArchiveTooFewFiles;
        }
    }
    ArchiveBuffer description;
    if (!extractArchiveEntry(archivePath, buffer.data(), buffer.size(), kPackageDescriptionName, description,
                             sink, kMaxPackageDescriptionBytes)) {
        // A damaged description has already been reported by the extraction, so the sink gets two
        // messages for it; an absent or oversized one gives only this message.
        report(sink,
               wxString::Format("Could not extract package description from archive %s.\n", archivePath));
        return kArchiveUnreadable;
    }
    // The size is passed along because the buffer has no terminating NUL.
    return parsePackageDescription(parser, reinterpret_cast<const char*>(description.data()),
                                   static_cast<int64_t>(description.size()), sink);
}

bool extractArchiveEntry(const wxString& archivePath, const unsigned char* bytes, uint64_t size,
                         const wxString& wantedName, ArchiveBuffer& out, const ArchiveMessageSink& sink,
                         uint64_t maxSize) {
    const wxString cannotOpen = wxString::Format("Failed to open zip entry of archive %s\n", archivePath);
    const wxLogNull quiet;
    wxMemoryInputStream memory(bytes, static_cast<size_t>(size));
    wxZipInputStream zip(memory, wxConvUTF8);
    // The stream hands over ownership of each entry, which the unique_ptr frees on every step and
    // return.
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry; entry.reset(zip.GetNextEntry())) {
        if (!zip.OpenEntry(*entry)) {
            report(sink, cannotOpen);
            // An entry that cannot be opened is reported but does not end the search, even if its
            // name is not the wanted one.
            continue;
        }
        // A folder's name comes without its trailing slash, so the folder "firmware/" would match
        // "firmware" without the IsDir test.
        if (entry->IsDir() || !nameMatches(entry->GetInternalName(), wantedName))
            continue;
        const wxFileOffset declared = entry->GetSize();
        // A negative size means unknown, which leaves nothing to check the delivered bytes
        // against.
        if (declared < 0) {
            report(sink, cannotOpen);
            return false;
        }
        // Beyond the bound the caller reports that nothing could be extracted.
        if (static_cast<uint64_t>(declared) > maxSize)
            return false;
        // Collected apart from out, so a failed entry leaves the caller's buffer as it was.
        std::vector<unsigned char> data;
        if (!readEntry(zip, static_cast<uint64_t>(declared), data)) {
            report(sink, cannotOpen);
            // The first match decides: a later entry of the same name is not tried instead.
            return false;
        }
        out.resize(data.size());
        if (!data.empty())
            std::memcpy(out.data(), data.data(), data.size());
        return true;
    }
    return false;
}
