#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CharBuffer.h"
#include "foundation/LogFilePtr.h"
#include "foundation/SyncObj.h"

#define KZ_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))

// A named log writer: a mask of the message kinds it lets through and a mask of outputs (standard
// output, the system debug output, a log file shared with other processes), configured once from the
// debug-flags file in the log directory.
//
// Thread-safe: every message of every writer of every process is serialised by the machine-wide named
// mutex "kzStdOutWriteLock", which guards the format buffer and the ticks; a log file also by its own
// named mutex, always taken inside the first. The configuration changes only while the constructor runs.
class LogMsgWriter {
public:
    // Message kinds; the kind is also the df value of a file record.
    static constexpr int kindImportantInformation = 1;
    static constexpr int kindWarning = 2;
    static constexpr int kindError = 3;
    static constexpr int kindFatalError = 4;
    static constexpr int kindStandardMessage = 5;
    static constexpr int kindAlways = 31;

    // Output bits.
    static constexpr uint32_t outputStdOut = 0x1;
    static constexpr uint32_t outputDebug = 0x2;
    static constexpr uint32_t outputFile = 0x4;

    static constexpr const char* stdOutLockName = "kzStdOutWriteLock";
    static constexpr const char* logFileListName = "files.kzloglist";

    LogMsgWriter(const char* name, const char* debugFileName);
    ~LogMsgWriter();

    LogMsgWriter(const LogMsgWriter&) = delete;
    LogMsgWriter& operator=(const LogMsgWriter&) = delete;

    void logImportantInformation(const char* format, ...) KZ_PRINTF_FORMAT(2, 3);
    void logWarning(const char* format, ...) KZ_PRINTF_FORMAT(2, 3);
    void logError(const char* format, ...) KZ_PRINTF_FORMAT(2, 3);
    void logFatalError(const char* format, ...) KZ_PRINTF_FORMAT(2, 3);
    void logStandardMessage(const char* format, ...) KZ_PRINTF_FORMAT(2, 3);
    void logAlways(const char* format, ...) KZ_PRINTF_FORMAT(2, 3);

    void writeMessage(int kind, uint32_t outputs, const char* format, va_list args) KZ_PRINTF_FORMAT(4, 0);
    void logCurrentConfiguration();

    const std::string& name() const { return name_; }
    const std::string& outputFileName() const { return outputFile_; }
    uint32_t kindMask() const { return kindMask_; }
    uint32_t outputMask() const { return outputMask_; }
    int fileFormat() const { return fileFormat_; }
    // True when "kzStdOutWriteLock" did not exist when this writer was made: the first writer on the machine.
    bool firstUser() const { return firstUser_; }

    static const char* fileExtension(int format);
    static std::string buildLogFilePath(const std::string& logDirectory, const std::string& fileName, int format);

    void processDebugData(const char* name, const char* debugFileName);
    // Under the file lock (held by the caller): moves the log file to its ".bak" when clear is set and no
    // one else uses it. Returns the failures met, empty when none.
    std::string backupLogFile(bool clear);
    void setOutputToFile(const char* path, const char* stylesheet, int format, bool clear);
    void writeLogFileList(const std::string& logDirectory, const std::vector<std::string>& names, bool checkExistence);

private:
    bool lockStdOut();
    void unlockStdOut(bool locked);
    // Finishes the open log file under its lock.
    void closeLogFile();
    void readLogFileList(const std::string& logDirectory, std::vector<std::string>& names);

    uint32_t kindMask_ = 0x80000000u;
    uint32_t outputMask_ = outputDebug;
    int fileFormat_ = 0;
    uint32_t lastFileTick_ = 0;
    std::unique_ptr<kz::CMutex> fileLock_;
    std::unique_ptr<kz::CMutex> stdOutLock_;
    std::unique_ptr<CFilePtr> logFile_;
    std::string outputFile_;
    std::string name_;
    kz::CharBuffer buffer_;
    kz::CharBuffer lineBuffer_;  // the debug output's line around the message
    int processId_;
    bool firstUser_ = false;
};

namespace kz {

// True when the debug-flags file in the log directory has an entry for the writer name.
bool isLogWriterConfigured(const char* name, const char* debugFileName);

// The kind mask as the configuration report shows it: binary digits without leading zeros, a blank
// between groups of 8 counted from the right.
std::string bitmaskText(uint32_t mask);
// The outputs as the configuration report names them.
std::string outputText(uint32_t outputs, const std::string& path);

}  // namespace kz
