/*
 * Opens log files and settles, through a named semaphore used as a user counter, which holder
 * writes the XML head and which the closing tag. The LogFilePtr constructor takes one unit and the
 * destructor gives it back; both compare the count with oneUser to see whether they are alone.
 * isLogFileInUse asks the same question from outside, and the helpers below derive the lock names
 * and build and escape the XML text.
 */
#include "foundation/LogFilePtr.h"

#include <cstring>

namespace {

// The user counter starts full; each user takes one unit.
constexpr int32_t userCounterFull = 0x7FFFFFFF;
// With one holder the count is 2147483646, with two 2147483645.
constexpr int32_t oneUser = userCounterFull - 1;
constexpr const char* userCounterSuffix = "E1181EB1-E598-46ab-B2EB-FA5B9B2FBF03";

// The count before giving one unit back and taking it again.
int32_t peekCount(kz::CSemaphore& semaphore) {
    // The count is read by a release, which reports the value before it. The -1 of a failed
    // release cannot equal oneUser, so it never passes for a first user.
    int32_t previous = -1;
    if (!semaphore.release(1, &previous)) {
        return -1;
    }
    semaphore.wait(0);
    return previous;
}

}  // namespace

CFilePtr::CFilePtr(const char* path, const char* mode) : stream_(path && mode ? std::fopen(path, mode) : nullptr) {}

CFilePtr::~CFilePtr() {
    if (stream_) {
        std::fclose(stream_);
    }
}

LogFilePtr::LogFilePtr(const char* path, const char* mode, const char* stylesheet, bool xml,
                       const char* initialText)
    : CFilePtr(path, mode),
      xml_(xml),
      users_(std::make_unique<kz::CSemaphore>(userCounterFull, userCounterFull,
                                              kz::logFileLockName(path ? path : "").c_str())) {
    // The unit is taken before the count is read, so a lone user sees oneUser and a second one
    // sees one less.
    if (users_->wait(0) == kz::CSyncObj::waitSignalled) {
        firstUser_ = peekCount(*users_) == oneUser;
    }
    std::FILE* f = get();
    if (!f) {
        return;
    }
    if (firstUser_ && xml_) {
        std::fputs(kz::xmlFileHeader(path, stylesheet).c_str(), f);
    }
    if (initialText) {
        std::fputs(initialText, f);
    }
    std::fflush(f);
}

LogFilePtr::~LogFilePtr() {
    int32_t previous = -1;
    // The count before the release still excludes this holder's unit, so oneUser here means that
    // nobody else is left. The base class closes the stream only after this body, which is why the
    // tag can still be written.
    const bool lastUser = users_->release(1, &previous) && previous == oneUser;
    if (lastUser && xml_ && get()) {
        std::fseek(get(), 0, SEEK_END);
        std::fputs(kz::xmlFileFooter, get());
        std::fflush(get());
    }
    users_.reset();
}

namespace kz {

std::string logFileMutexName(const std::string& path) {
    std::string name = path;
    for (char& c : name) {
        if (c == '\\' || c == '/') {
            c = '#';
        }
    }
    return name;
}

// The suffix keeps the semaphore's name apart from the mutex made from the same path.
std::string logFileLockName(const std::string& path) { return logFileMutexName(path) + userCounterSuffix; }

std::string xmlFileHeader(const char* name, const char* stylesheet) {
    std::string head = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n";
    if (stylesheet && std::strcmp(stylesheet, "none") != 0) {
        head += "<?xml-stylesheet href=\"";
        head += escapeXmlMessage(stylesheet);
        head += "\" type=\"text/xsl\"?>\n";
    }
    head += "<kzKESTO_zeverivLogFile name=\"";
    // Escaped, so that a path with '&' or a quote still gives a well-formed file.
    head += escapeXmlMessage(name ? name : "");
    head += "\">\n";
    return head;
}

bool isLogFileInUse(const std::string& path) {
    // The probe takes a unit itself, so a count of oneUser means that only the probe is there. A
    // caller with its own LogFilePtr open on the path gets true.
    kz::CSemaphore users(userCounterFull, userCounterFull, logFileLockName(path).c_str());
    if (users.wait(0) != kz::CSyncObj::waitSignalled) {
        return true;  // no unit left: every one is held
    }
    int32_t previous = -1;
    users.release(1, &previous);
    return previous != oneUser;
}

std::string escapeXmlMessage(const char* message) {
    std::string text;
    for (const char* p = message; *p; ++p) {
        switch (*p) {
            case '&':
                text += "&amp;";
                break;
            case '"':
                text += "&quot;";
                break;
            case '<':
                text += "&lt;";
                break;
            default:
                text += *p;
        }
    }
    return text;
}

std::string errnoText(int error) {
    char buffer[256];
    // The GNU strerror_r returns the text, which may or may not be in buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace kz
