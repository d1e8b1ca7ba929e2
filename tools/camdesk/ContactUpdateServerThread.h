#pragma once
// One fetch from the update server on a joinable thread of its own: a document into a text, or a firmware
// archive into its family's firmware folder. The thread writes only its result, its outcome and the archive
// file; the starting thread reads them after the join. Only "http" addresses are fetched; an answer counts
// only when it has status 200, is whole (as long as announced, within the bounds below) and, for an
// archive, reads as an update archive. An archive is written under a temporary name in its folder and
// takes its own name only then, never over a file that has that name.
#include <cstdint>

#include <wx/string.h>
#include <wx/thread.h>

// The waits of the update check, in one place so that tests shorten them ("CAMDESK_UPDATE_TIMEOUTS":
// "document,package,archive,pulse", seconds and milliseconds).
struct UpdateServerTimeouts {
    int documentSeconds = 5;
    int packageDescriptionSeconds = 50;
    int archiveSeconds = 60;
    int downloadPulseMs = 1000;
};
const UpdateServerTimeouts& updateServerTimeouts();

// Bounds of what one fetch reads.
constexpr uint64_t kMaxUpdateDocumentBytes = uint64_t{16} << 20;
constexpr size_t kUpdateServerReadBlockBytes = size_t{64} << 10;

enum class UpdateFetchOutcome {
    none,            // not run, or an address the URL class refuses
    document,        // the result holds the document
    archiveStored,   // the result holds the archive's path
    archivePresent,  // a file of the archive's name was there already; nothing fetched
    noAnswer,        // unreachable, an error status, a redirect, a short or oversized body
    badName,         // the address names no plain archive file name
    folderFailed,    // the archive's folder could not be created
    notAnArchive,    // the download does not read as an update archive
};

class ContactUpdateServerThread : public wxThread {
public:
    ContactUpdateServerThread(const wxString& url, wxString& result, int timeoutSeconds);

    UpdateFetchOutcome outcome() const { return outcome_; }

protected:
    ExitCode Entry() override;

private:
    void fetch();

    const wxString url_;
    wxString& result_;  // the caller's, read by it only after the join
    const int timeoutSeconds_;
    UpdateFetchOutcome outcome_ = UpdateFetchOutcome::none;
};
