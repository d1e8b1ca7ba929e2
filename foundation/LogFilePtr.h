#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/SyncObj.h"

// A C stream opened shared (other processes may read and write the same file meanwhile); closed by the
// destructor. A failed open leaves the stream null.
class CFilePtr {
public:
    CFilePtr(const char* path, const char* mode);
    virtual ~CFilePtr();

    CFilePtr(const CFilePtr&) = delete;
    CFilePtr& operator=(const CFilePtr&) = delete;

    std::FILE* get() const { return stream_; }

private:
    std::FILE* stream_;
};

// A log file of the XML or text format shared by any number of processes. Every open LogFilePtr of a file
// holds one unit of the file's user counter (a named semaphore), so the first user writes the XML head
// and the last one the closing root tag. Opening and destroying one must run under the file's lock
// (the named mutex the writer keeps), so that counting and the head and tail are one step for others.
// Thread-bound (its writer guards it).
class LogFilePtr : public CFilePtr {
public:
    // initialText, when given, is written after the head.
    LogFilePtr(const char* path, const char* mode, const char* stylesheet, bool xml, const char* initialText);
    ~LogFilePtr() override;

    bool firstUser() const { return firstUser_; }

private:
    bool xml_;
    bool firstUser_ = false;
    std::unique_ptr<kz::CSemaphore> users_;
};

namespace kz {

// Closing root tag of an XML log file.
constexpr const char* xmlFileFooter = "</kzKESTO_zeverivLogFile>";

// Name of the file lock (a named mutex) of a log file: the path with every '\' and '/' as '#'.
std::string logFileMutexName(const std::string& path);
// Name of a log file's user counter (a named semaphore).
std::string logFileLockName(const std::string& path);
// The head of an XML log file; a stylesheet of null or exactly "none" gives no stylesheet line.
std::string xmlFileHeader(const char* name, const char* stylesheet);
// True when some other holder of the file's user counter exists.
bool isLogFileInUse(const std::string& path);
// Text as an XML attribute value holds it: '&', '"' and '<' as entities, everything else unchanged.
std::string escapeXmlMessage(const char* message);
// The system's message text for an errno value.
std::string errnoText(int error);

}  // namespace kz
