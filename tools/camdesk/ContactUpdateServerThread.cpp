#include "tools/camdesk/ContactUpdateServerThread.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/protocol/http.h>
#include <wx/url.h>

#include "tools/camdesk/ProxyResolver.h"
#include "tools/camdesk/UpdateInformation.h"
#include "tools/camdesk/handlers/FirmwareArchiveFolder.h"
#include "tools/camdesk/handlers/archive/UpdateArchive.h"
#include "tools/common/BuildInfo.h"

namespace {

constexpr int kHttpOk = 200;
constexpr mode_t kFolderMode = 0755;
constexpr const char* kTimeoutsVariable = "CAMDESK_UPDATE_TIMEOUTS";

UpdateServerTimeouts readTimeouts() {
    UpdateServerTimeouts timeouts;
    // secure_getenv: a privileged process takes no waits from its caller.
    if (const char* value = secure_getenv(kTimeoutsVariable)) {
        UpdateServerTimeouts given;
        if (std::sscanf(value, "%d,%d,%d,%d", &given.documentSeconds, &given.packageDescriptionSeconds,
                        &given.archiveSeconds, &given.downloadPulseMs) == 4 &&
            given.documentSeconds > 0 && given.packageDescriptionSeconds > 0 && given.archiveSeconds > 0 &&
            given.downloadPulseMs > 0)
            timeouts = given;
    }
    return timeouts;
}

// Where the bytes of one answer go.
class AnswerSink {
public:
    virtual ~AnswerSink() = default;
    virtual bool write(const char* bytes, size_t size) = 0;
};

class MemorySink : public AnswerSink {
public:
    bool write(const char* bytes, size_t size) override {
        if (bytes_.size() + size > kMaxUpdateDocumentBytes)
            return false;
        bytes_.append(bytes, size);
        return true;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// A new file in a folder, created exclusively under a temporary name; removed unless published.
class TemporaryFile : public AnswerSink {
public:
    explicit TemporaryFile(const wxString& folder) : path_((folder + ".download-XXXXXX").utf8_string()) {
        fd_ = mkstemp(path_.data());
        opened_ = fd_ >= 0;
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() override {
        close();
        if (!published_ && opened_)
            unlink(path_.c_str());
    }
    bool isOpen() const { return fd_ >= 0; }
    bool write(const char* bytes, size_t size) override {
        if (written_ + size > kMaxUpdateArchiveBytes)
            return false;
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::write(fd_, bytes + done, size - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        written_ += size;
        return true;
    }
    bool close() {
        const bool closed = fd_ < 0 || ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }
    wxString path() const { return wxString::FromUTF8(path_); }
    // Gives the file its name unless one of that name exists; true when it got it or one was there.
    bool publish(const wxString& target) {
        const std::string name = target.utf8_string();
        if (link(path_.c_str(), name.c_str()) != 0)
            return errno == EEXIST;
        published_ = true;
        unlink(path_.c_str());
        return true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool opened_ = false;
    bool published_ = false;
    uint64_t written_ = 0;
};

// The announced length: none when the header is absent; false when it is no number.
bool announcedLength(wxHTTP& http, std::optional<uint64_t>& length) {
    const std::string text = http.GetHeader("Content-Length").utf8_string();
    if (text.empty())
        return true;
    if (text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    length = std::stoull(text);
    return true;
}

// Reads the stream to its end in fixed blocks; false when it broke off before the announced length or the
// sink refused more. The toolkit's stream stops at its own reading of the length, which overflows for
// large ones: the length counts as announced only as read here.
bool readAnswer(wxInputStream& stream, const std::optional<uint64_t>& announced, uint64_t bound,
                AnswerSink& sink) {
    if (announced && *announced > bound)
        return false;
    std::vector<char> block(kUpdateServerReadBlockBytes);
    uint64_t received = 0;
    while (stream.IsOk() && !stream.Eof()) {
        stream.Read(block.data(), block.size());
        const size_t n = stream.LastRead();
        if (n == 0)
            break;
        if (!sink.write(block.data(), n))
            return false;
        received += n;
    }
    return !announced || received == *announced;
}

}  // namespace

const UpdateServerTimeouts& updateServerTimeouts() {
    static const UpdateServerTimeouts timeouts = readTimeouts();
    return timeouts;
}

ContactUpdateServerThread::ContactUpdateServerThread(const wxString& url, wxString& result,
                                                     int timeoutSeconds)
    : wxThread(wxTHREAD_JOINABLE), url_(url), result_(result), timeoutSeconds_(timeoutSeconds) {}

wxThread::ExitCode ContactUpdateServerThread::Entry() {
    // The toolkit would end the thread on an exception with a line on standard error only; the result
    // then stays as it is.
    try {
        wxLogNull quiet;
        fetch();
    } catch (...) {
        outcome_ = UpdateFetchOutcome::noAnswer;
    }
    return nullptr;
}

void ContactUpdateServerThread::fetch() {
    wxURL url(url_);
    // The URL class also opens "file:" and "ftp:" addresses, which would reach local files.
    const wxURLError error =
        url.GetError() == wxURL_NOERR && url.GetScheme() != "http" ? wxURL_NOPROTO : url.GetError();
    if (error != wxURL_NOERR) {
        result_ = wxString::Format("wxURL Error: %d\n", static_cast<int>(error));
        return;
    }
    const bool archive = url_.AfterLast('.') == "kzu";
    wxString target, folder;
    std::unique_ptr<TemporaryFile> file;
    if (archive) {
        wxString name;
        if (!onlineArchiveFileName(url_, name)) {
            outcome_ = UpdateFetchOutcome::badName;
            return;
        }
        target = firmwareSearchDirectories(onlineArchiveFolder(url_) + name);
        folder = target.BeforeLast('/') + "/";
        if (!wxFileName::DirExists(folder) && !wxFileName::Mkdir(folder, kFolderMode, wxPATH_MKDIR_FULL)) {
            result_ = "Temporary directory could not be created!\n";
            outcome_ = UpdateFetchOutcome::folderFailed;
            return;
        }
        struct stat present;
        if (lstat(target.utf8_string().c_str(), &present) == 0) {
            result_ = target;
            outcome_ = UpdateFetchOutcome::archivePresent;
            return;
        }
        file = std::make_unique<TemporaryFile>(folder);
        if (!file->isOpen()) {
            outcome_ = UpdateFetchOutcome::folderFailed;
            return;
        }
    }

    // Every character goes into the request line as it stands: none may end the line or split it.
    for (const wxUniChar c : url_)
        if (c.GetValue() <= 0x20 || c.GetValue() == 0x7f) {
            result_ = wxString::Format("wxURL Error: %d\n", static_cast<int>(wxURL_SNTXERR));
            outcome_ = UpdateFetchOutcome::none;
            return;
        }
    // The proxy the user's system would take for the maker's web site, not for the address itself. The
    // URL class's own proxy road leaves the port out of the address it asks the proxy for: the request
    // goes to the proxy here, with the whole address.
    std::unique_ptr<wxHTTP> proxy;
    {
        winhttp::loadScriptFromEnvironment();
        const ProxyResolver resolver(L"camdesk", wxString::FromUTF8(kToolsMakerWebSite).ToStdWstring());
        if (const std::wstring host = resolver.proxyHost(0); !host.empty()) {
            proxy = std::make_unique<wxHTTP>();
            proxy->SetDefaultTimeout(timeoutSeconds_);
            proxy->SetHeader("Host", url.GetServer() + (url.HasPort() ? ":" + url.GetPort() : wxString()));
            if (!proxy->Connect(wxString(host), resolver.proxyPort(0))) {
                outcome_ = UpdateFetchOutcome::noAnswer;
                return;
            }
        }
    }
    url.GetProtocol().SetDefaultTimeout(timeoutSeconds_);
    const std::unique_ptr<wxInputStream> stream(proxy ? proxy->GetInputStream(url_) : url.GetInputStream());
    // A redirect's body is handed over as if it were the document: only a plain answer counts.
    auto& http = proxy ? *proxy : static_cast<wxHTTP&>(url.GetProtocol());
    std::optional<uint64_t> announced;
    if (!stream || !stream->IsOk() || http.GetResponse() != kHttpOk || !announcedLength(http, announced)) {
        outcome_ = UpdateFetchOutcome::noAnswer;
        return;
    }
    // The toolkit reads the body with a blocking socket off the GUI thread, where its own time-out does not
    // apply: a server that stops sending would hold the thread, and the GUI thread joining it, for good. A
    // socket already closed holds the whole answer in the toolkit's buffer.
    if (const wxSOCKET_T socket = http.GetSocket(); socket >= 0) {
        const timeval wait{timeoutSeconds_, 0};
        setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    if (!archive) {
        MemorySink sink;
        if (!readAnswer(*stream, announced, kMaxUpdateDocumentBytes, sink)) {
            outcome_ = UpdateFetchOutcome::noAnswer;
            return;
        }
        // An invalid sequence decodes as nothing.
        result_ = wxString::FromUTF8(sink.bytes().data(), sink.bytes().size());
        outcome_ = UpdateFetchOutcome::document;
        return;
    }
    if (!readAnswer(*stream, announced, kMaxUpdateArchiveBytes, *file) || !file->close()) {
        outcome_ = UpdateFetchOutcome::noAnswer;
        return;
    }
    PackageDescriptionFileParser parser;
    ArchiveBuffer buffer;
    if (readUpdateArchive(parser, file->path(), {}, buffer) != 0) {
        outcome_ = UpdateFetchOutcome::notAnArchive;
        return;
    }
    if (!file->publish(target)) {
        outcome_ = UpdateFetchOutcome::folderFailed;
        return;
    }
    result_ = target;
    outcome_ = UpdateFetchOutcome::archiveStored;
}
