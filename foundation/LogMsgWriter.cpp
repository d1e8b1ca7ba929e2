/*
 * Formats log messages and sends them to standard output, the system debug output and a log file,
 * as set by a flags file in the log directory. The constructor runs processDebugData, which parses
 * the flags, refreshes the list of kzlog files, sets the masks and opens the file through
 * setOutputToFile; then it reports the result. Afterwards each logging method tests kindMask_ and
 * hands over to writeMessage. The machine-wide lock is taken before the file lock, and no message
 * may be logged while only the file lock is held.
 */
#include "foundation/LogMsgWriter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "foundation/DebugFileParser.h"
#include "foundation/DebugOutput.h"
#include "foundation/Directories.h"
#include "foundation/LogFileListParser.h"
#include "foundation/StringHelpers.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Thread.h"

namespace {

// The same bit as kindBit(31), the kind of logAlways.
constexpr uint32_t kindAlwaysBit = 0x80000000u;
constexpr const char* stdLogDirToken = "STDLOGDIR";
constexpr const char* defaultLogName = "defaultLog";
constexpr std::size_t directoryBufferSize = 1024;

// Milliseconds of this process's previous message, of any writer; 0 before the first.
std::atomic<uint32_t> lastTick{0};

// Serialises this process's writers when the machine-wide lock could not be had.
std::recursive_mutex& fallbackLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Kinds must stay within 0 to 31; kindWarning, 2, gives the mask 4.
uint32_t kindBit(int kind) { return uint32_t{1} << kind; }

// The log directory, empty when there is none.
std::string logDirectory() {
    char buffer[directoryBufferSize];
    const int length = kz::getLogDirectory(buffer, sizeof buffer);
    // A length that is zero, negative or above 1024 ends as an empty string, which the callers
    // treat as having no directory.
    return length > 0 && static_cast<std::size_t>(length) <= sizeof buffer ? std::string(buffer) : std::string();
}

bool readWholeFile(const std::string& path, std::string& text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return false;
    }
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        text.append(chunk, got);
    }
    std::fclose(f);
    return true;
}

bool canRead(const std::string& path) {
    // Tested by opening, so a file that exists but may not be read counts as missing.
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f) {
        std::fclose(f);
    }
    return f != nullptr;
}

void removeAll(std::string& text, const std::string& piece) {
    // An empty piece is found at every position and erases nothing, so the loop below would never
    // end.
    if (piece.empty()) {
        return;
    }
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at)) {
        text.erase(at, piece.size());
    }
}

// The ts value of the last record in an old file's text, 0 when there is none.
uint32_t lastRecordTick(const std::string& text) {
    // The value ends at a quote followed by a blank, or at one that ends the text. The text format
    // pads the number with blanks, which strtoul skips: both ts="      4200" td= and ts="4200" td=
    // give 4200.
    static const std::string marker = "ts=\"";
    const std::size_t at = text.rfind(marker);
    if (at == std::string::npos) {
        return 0;
    }
    const std::size_t begin = at + marker.size();
    std::size_t end = begin;
    while ((end = text.find('"', end)) != std::string::npos && end + 1 < text.size() && text[end + 1] != ' ') {
        ++end;
    }
    if (end == std::string::npos) {
        return 0;
    }
    return static_cast<uint32_t>(std::strtoul(text.substr(begin, end - begin).c_str(), nullptr, 10));
}

std::string bareFileName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// firstUser_ is read from stdOutLock_, so the class must go on declaring the lock before it;
// members are built in declaration order, whatever the order here.
LogMsgWriter::LogMsgWriter(const char* name, const char* debugFileName)
    : stdOutLock_(std::make_unique<kz::CMutex>(false, stdOutLockName)),
      name_(name ? name : ""),
      processId_(static_cast<int>(getpid())),
      // Said by the create itself: two processes starting together cannot both be first.
      firstUser_(!stdOutLock_->existed()) {
    processDebugData(name_.c_str(), debugFileName);
    logCurrentConfiguration();
}

LogMsgWriter::~LogMsgWriter() {
    // The farewell goes out while the file is still open and both locks exist. closeLogFile needs
    // fileLock_ too, so the locks are dropped last.
    logAlways("%s: Process %d disconnected from logger %s.\n", "LogMsgWriter::~LogMsgWriter", processId_, name_.c_str());
    closeLogFile();
    stdOutLock_.reset();
    fileLock_.reset();
}

// Each use defines one variadic method. The mask is tested before the arguments are touched, so a
// masked kind costs neither formatting nor a lock. The kind is passed on because it becomes the df
// value of a file record.
#define KZ_LOG_KIND(method, kind)                                       \
    void LogMsgWriter::method(const char* format, ...) {                \
        if (kindMask_ & kindBit(kind)) {                                \
            va_list args;                                               \
            va_start(args, format);                                     \
            writeMessage(kind, outputMask_, format, args);              \
            va_end(args);                                               \
        }                                                               \
    }

KZ_LOG_KIND(logImportantInformation, kindImportantInformation)
KZ_LOG_KIND(logWarning, kindWarning)
KZ_LOG_KIND(logError, kindError)
KZ_LOG_KIND(logFatalError, kindFatalError)
KZ_LOG_KIND(logStandardMessage, kindStandardMessage)
KZ_LOG_KIND(logAlways, kindAlways)

#undef KZ_LOG_KIND

bool LogMsgWriter::lockStdOut() {
    // The result tells which of the two locks was taken and must be handed to unlockStdOut, or the
    // wrong one is released. Calls nest on one thread: setOutputToFile holds the lock while
    // readLogFileList may log, so both locks have to be re-entrant.
    const int result = stdOutLock_->wait(kz::waitInfinite);
    // An abandoned lock is ours all the same: the process that died with it must not stop the others.
    if (result == kz::CSyncObj::waitSignalled || result == kz::CSyncObj::waitAbandoned) {
        return true;
    }
    fallbackLock().lock();
    return false;
}

void LogMsgWriter::unlockStdOut(bool locked) {
    if (locked) {
        stdOutLock_->release();
    } else {
        fallbackLock().unlock();
    }
}

void LogMsgWriter::writeMessage(int kind, uint32_t outputs, const char* format, va_list args) {
    if (outputs == 0) {
        return;
    }
    const bool locked = lockStdOut();
    // The message lives in buffer_, which the next call overwrites, so the lock is kept until the
    // last output is done.
    const char* message = buffer_.vformat(format, args);
    const uint32_t now = win32::getTickCount();
    const uint32_t previous = lastTick.exchange(now, std::memory_order_relaxed);
    // Unsigned subtraction survives the wrap of the tick counter: from 4294967290 to 10 gives 16.
    // The first message of the process has no predecessor and shows 0.
    const uint32_t td = previous ? now - previous : 0;
    const unsigned long long threadId = win32::currentThreadId();

    if (outputs & outputDebug) {
        kz::outputDebugString(lineBuffer_.format("{%10u, %10u, %10d, %10llu}: %s", now, td, processId_, threadId, message));
    }
    if (outputs & outputFile) {
        // Unlike td, this counts from this writer's own previous file record, or from the last
        // record of an old file that setOutputToFile took over.
        const uint32_t fileTd = lastFileTick_ ? now - lastFileTick_ : 0;
        lastFileTick_ = now;
        if (fileLock_) {
            fileLock_->wait(kz::waitInfinite);
            if (logFile_ && logFile_->get()) {
                std::FILE* f = logFile_->get();
                // Other processes append through streams of their own. A stream opened with "w"
                // keeps its own position and would otherwise write over their records.
                std::fseek(f, 0, SEEK_END);
                // A text record ends with whatever newline the message brings, while the other
                // formats wrap the escaped message in a logmsg element and add the newline
                // themselves.
                if (fileFormat_ == kz::logFormatText) {
                    std::fprintf(f, "ts=\"%10u\" td=\"%10u\" procId=\"%10d\" threadId=\"%10llu\" df=\"%2d\":", now,
                                 fileTd, processId_, threadId, kind);
                    std::fputs(message, f);
                } else {
                    std::fprintf(f, "<logmsg ts=\"%u\" td=\"%u\" procId=\"%d\" threadId=\"%llu\" df=\"%d\" msg=\"", now,
                                 fileTd, processId_, threadId, kind);
                    std::fputs(kz::escapeXmlMessage(message).c_str(), f);
                    std::fputs("\" />\n", f);
                }
                // Flushed while the file lock is held; bytes left in the stream's buffer would
                // reach the file later, at a place another process may have filled by then.
                std::fflush(f);
            }
            fileLock_->release();
        }
    }
    if (outputs & outputStdOut) {
        std::printf("{%10u, %10u, %10u, %10llu}: %s", now, td, static_cast<unsigned>(processId_), threadId, message);
        std::fflush(stdout);  // before the lock goes, or another process's line could come first
    }
    unlockStdOut(locked);
}

void LogMsgWriter::logCurrentConfiguration() {
    // Shown only when the flags let kind 1 through, whereas the second line passes whatever they
    // say, because bit 31 is set in the default mask and added to the parsed one.
    logImportantInformation("%s: Process %d connected to logger %s.\n", "LogMsgWriter::logCurrentConfiguration",
                            processId_, name_.c_str());
    logAlways("%s: output set to %s, bitmask set to %s.\n", "LogMsgWriter::logCurrentConfiguration",
              kz::outputText(outputMask_, outputFile_).c_str(), kz::bitmaskText(kindMask_).c_str());
}

const char* LogMsgWriter::fileExtension(int format) {
    switch (format) {
        case kz::logFormatText:
            return ".txt";
        case kz::logFormatKzlog:
            return ".kzlog";
        default:
            return ".xml";
    }
}

// Only the first STDLOGDIR is replaced, and a name without it does not get the directory put in
// front. With "/var/log" and the kzlog format, "STDLOGDIR/app" gives "/var/log/app.kzlog". The
// extension is compared with case and added, not exchanged: "app.txt" becomes "app.txt.kzlog".
std::string LogMsgWriter::buildLogFilePath(const std::string& logDirectory, const std::string& fileName, int format) {
    std::string path = fileName;
    const std::size_t token = path.find(stdLogDirToken);
    if (token != std::string::npos) {
        path.replace(token, std::strlen(stdLogDirToken), logDirectory);
    }
    const std::string extension = fileExtension(format);
    if (path.size() < extension.size() || path.compare(path.size() - extension.size(), extension.size(), extension) != 0) {
        path += extension;
    }
    return path;
}

void LogMsgWriter::processDebugData(const char* name, const char* debugFileName) {
    const std::string logDir = logDirectory();
    const std::string path = logDir + "/" + (debugFileName ? debugFileName : "");
    std::string text;
    // Without a flags file the member defaults stay in force: kind 31 alone, sent to the debug
    // output.
    if (logDir.empty() || !readWholeFile(path, text)) {
        logWarning("%s: WARNING!!! Debug file %s not found.\n", "LogMsgWriter::processDebugData", path.c_str());
        return;
    }
    CDebugFileParser parser(name ? name : "");
    // Broken XML does not stop the setup: the error is logged and the steps below use what the
    // parser holds by then. An empty file is not parsed at all.
    if (!text.empty() && (!parser.create() || !parser.parse(text.data(), text.size(), true))) {
        logAlways("%s: ERROR!!! XML error: %d(%s).\n", "LogMsgWriter::processDebugData",
                  static_cast<int>(parser.errorCode()), parser.errorText());
    }
    // The first writer on the machine restarts the list from the flags file and drops entries
    // whose files are gone. This has to come before setOutputToFile, which adds its own entry to
    // the list and would lose it again here.
    if (firstUser_) {
        std::vector<std::string> files;
        for (const std::string& file : parser.kzlogFiles()) {
            files.push_back(buildLogFilePath(logDir, file, kz::logFormatKzlog));
        }
        writeLogFileList(logDir, files, true);
    }
    kindMask_ = parser.kindMask() | kindAlwaysBit;
    // The file bit is only a request at this point; setOutputToFile clears it when the file cannot
    // be opened.
    outputMask_ = parser.outputMask();
    if (outputMask_ & outputFile) {
        const int format = parser.fileFormat();
        // The default name carries no directory, so for the text format "defaultLog.txt" is opened
        // in the current directory.
        const std::string file = parser.outputFile().empty()
                                     ? std::string(defaultLogName) + fileExtension(format)
                                     : buildLogFilePath(logDir, parser.outputFile(), format);
        setOutputToFile(file.c_str(), parser.stylesheet().c_str(), format, parser.clearFile());
    } else {
        fileFormat_ = parser.fileFormat();
    }
}

std::string LogMsgWriter::backupLogFile(bool clear) {
    // Works on outputFile_, so setOutputToFile stores the path there before calling. When the file
    // is in use it stays in place, since renaming it would leave the other holders writing to the
    // backup.
    if (!clear || kz::isLogFileInUse(outputFile_)) {
        return {};
    }
    std::string failures;
    const std::string backup = outputFile_ + ".bak";
    kz::CharBuffer text;
    if (canRead(backup) && std::remove(backup.c_str()) != 0) {
        // Copied at once, because the calls that build the message may change errno.
        const int error = errno;
        failures += text.format("Failed to delete file '%s'. errno: %s(%d).", backup.c_str(),
                                kz::errnoText(error).c_str(), error);
    }
    if (canRead(outputFile_) && std::rename(outputFile_.c_str(), backup.c_str()) != 0) {
        const int error = errno;
        failures += text.format("Failed to rename file '%s' to '%s'. errno: %s(%d).", outputFile_.c_str(),
                                backup.c_str(), kz::errnoText(error).c_str(), error);
    }
    return failures;
}

void LogMsgWriter::closeLogFile() {
    if (!logFile_) {
        return;
    }
    // Leaving the user counter and writing the closing tag are one step for the other processes.
    const bool locked = fileLock_ && fileLock_->wait(kz::waitInfinite) != kz::CSyncObj::waitTimeout;
    // The virtual destructor runs here, so a LogFilePtr gives up its unit, and as the last user
    // writes the closing tag, before the lock is released.
    logFile_.reset();
    if (locked) {
        fileLock_->release();
    }
}

// Opens the log file in one of two ways. A kzlog file is entered in the list and opened as a plain
// CFilePtr, with no head, tail or user count. The other formats use LogFilePtr and choose between
// taking over an old file, appending and starting afresh. Failures are collected under the file
// lock and logged after it.
void LogMsgWriter::setOutputToFile(const char* path, const char* stylesheet, int format, bool clear) {
    if (!path) {
        logAlways("%s: ERROR!!! Invalid fileName(null).\n", "LogMsgWriter::setOutputToFile");
        return;
    }
    bool existed = false;
    if (outputFile_ != path || !fileLock_) {
        // The old file must be closed under its own lock, so this comes before fileLock_ is
        // replaced by the one for the new path.
        closeLogFile();
        fileLock_ = std::make_unique<kz::CMutex>(false, kz::logFileMutexName(path).c_str());
        // Some process has the file: it is never cleared under it.
        existed = fileLock_->existed();
        if (existed) {
            clear = false;
        }
        outputFile_ = path;
    }
    fileFormat_ = format;
    std::string failures;
    if (format == kz::logFormatKzlog) {
        const std::string logDir = logDirectory();
        if (!existed && !logDir.empty()) {
            std::vector<std::string> list;
            const bool locked = lockStdOut();
            readLogFileList(logDir, list);
            unlockStdOut(locked);
            const std::string entry = buildLogFilePath(logDir, path, kz::logFormatKzlog);
            // The list holds bare names while the entry may carry a directory, so the search can
            // miss an entry already there; writeLogFileList cuts the directories off and removes
            // the duplicate.
            if (std::find(list.begin(), list.end(), entry) == list.end() && kz::endsWithNoCase(entry, ".kzlog")) {
                list.push_back(entry);
            }
            // No existence check, because a new file is created only further down and would be
            // left out.
            writeLogFileList(logDir, list, false);
        }
        fileLock_->wait(kz::waitInfinite);
        failures = backupLogFile(clear);
        logFile_ = std::make_unique<CFilePtr>(path, clear ? "w" : "a");
        fileLock_->release();
    } else {
        const bool xml = format == kz::logFormatXml;
        fileLock_->wait(kz::waitInfinite);
        std::unique_ptr<CFilePtr> file;
        // On a repeated call with the same path, this writer's own open LogFilePtr counts as a
        // user, so the file is appended to and not rewritten.
        const bool inUse = kz::isLogFileInUse(path);
        std::string old;
        if (!clear && !inUse && readWholeFile(path, old)) {
            // Alone with an old file: rewrite it with one head and no closing tag, and go on from its last tick.
            if (xml) {
                // The head is rebuilt from the same path and stylesheet, so it matches what an
                // earlier run with these values wrote.
                removeAll(old, kz::xmlFileHeader(path, stylesheet));
                removeAll(old, kz::xmlFileFooter);
            }
            // Opening with "w" empties the file, but its text is already in old and goes back in
            // after the new head. The closing tag returns when the last user leaves.
            file = std::make_unique<LogFilePtr>(path, "w", stylesheet, xml, old.c_str());
            // Zero means that no record was found. After a last record at 4200, a next one at 5000
            // gets td 800.
            if (const uint32_t tick = lastRecordTick(old)) {
                lastFileTick_ = tick;
            }
        } else if (!clear || inUse) {
            // Reached when someone has the file, or when there is no readable old one to keep.
            // backupLogFile moves nothing in either case. Mode "a" creates a missing file, and
            // LogFilePtr adds the head only for a first user.
            failures = backupLogFile(clear);
            file = std::make_unique<LogFilePtr>(path, "a", stylesheet, xml, nullptr);
        } else {
            // Clearing was asked for and nobody has the file: the old one goes to ".bak" and an
            // empty one takes its place.
            failures = backupLogFile(clear);
            file = std::make_unique<LogFilePtr>(path, "w", stylesheet, xml, nullptr);
        }
        logFile_ = std::move(file);
        fileLock_->release();
    }
    // Logged only after the file lock is released. writeMessage takes the machine-wide lock first,
    // so logging under the file lock would reverse the order and could deadlock with another
    // process.
    if (!failures.empty()) {
        logAlways("%s", failures.c_str());
    }
    if (logFile_ && logFile_->get()) {
        outputMask_ |= outputFile;
    } else {
        // The bit is cleared before the error is logged, so that the message goes to the remaining
        // outputs only.
        outputMask_ &= ~outputFile;
        logAlways("%s: ERROR!!! Can't create file '%s'. Stopping file output\n", "LogMsgWriter::setOutputToFile", path);
    }
}

void LogMsgWriter::readLogFileList(const std::string& logDirectory, std::vector<std::string>& names) {
    // The caller holds the machine-wide lock, as writeLogFileList does while it truncates and
    // refills the list, so a half-written list is not read. names is replaced only after a
    // successful parse.
    const std::string listPath = logDirectory + "/" + logFileListName;
    std::FILE* f = std::fopen(listPath.c_str(), "rb");
    if (!f) {
        logWarning("%s: WARNING!!! log file list(%s) not found.\n", "LogMsgWriter::setOutputToFile", listPath.c_str());
        return;
    }
    CLogFileListParser parser;
    const bool ok = parser.parseFile(f);
    std::fclose(f);
    if (!ok) {
        // The list is rebuilt from the current file alone.
        logAlways("%s: ERROR!!! XML error: %d(%s).\n", "LogMsgWriter::setOutputToFile",
                  static_cast<int>(parser.errorCode()), parser.errorText());
        return;
    }
    names = parser.names();
}

void LogMsgWriter::writeLogFileList(const std::string& logDirectory, const std::vector<std::string>& names,
                                    bool checkExistence) {
    const bool locked = lockStdOut();
    std::FILE* f = std::fopen((logDirectory + "/" + logFileListName).c_str(), "w");
    if (f) {
        std::vector<std::string> bare;
        for (const std::string& name : names) {
            bare.push_back(bareFileName(name));
        }
        // Sorted first, because unique drops only neighbouring duplicates: "/var/log/b.kzlog",
        // "a.kzlog" and "b.kzlog" end as a.kzlog and b.kzlog.
        std::sort(bare.begin(), bare.end());
        bare.erase(std::unique(bare.begin(), bare.end()), bare.end());
        std::fputs("<logfiles>\n", f);
        for (const std::string& name : bare) {
            // Looked up in the log directory under the bare name, so a file kept elsewhere is left
            // out when the check is on.
            if (checkExistence && !canRead(logDirectory + "/" + name)) {
                continue;
            }
            std::fprintf(f, "  <logfile name=\"%s\" />\n", kz::escapeXmlMessage(name.c_str()).c_str());
        }
        std::fputs("</logfiles>", f);
        std::fclose(f);
    }
    unlockStdOut(locked);
}

namespace kz {

// Answers without making a writer, so no lock is created and no log file opened. The parse result
// is ignored: after an XML error the answer rests on what the parser had met by then.
bool isLogWriterConfigured(const char* name, const char* debugFileName) {
    const std::string logDir = logDirectory();
    std::string text;
    if (logDir.empty() || !readWholeFile(logDir + "/" + (debugFileName ? debugFileName : ""), text)) {
        return false;
    }
    CDebugFileParser parser(name ? name : "");
    if (!text.empty() && parser.create()) {
        parser.parse(text.data(), text.size(), true);
    }
    return parser.found();
}

std::string bitmaskText(uint32_t mask) {
    std::string digits;
    for (int bit = 31; bit >= 0; --bit) {
        if (!digits.empty() || (mask >> bit) & 1) {
            digits += ((mask >> bit) & 1) ? '1' : '0';
        }
    }
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // The digits still to come decide where a blank goes: 0x106 has nine digits, eight remain
        // after the first, and the text is "1 00000110". A mask of 0 gives an empty string.
        if (i > 0 && (digits.size() - i) % 8 == 0) {
            text += ' ';
        }
        text += digits[i];
    }
    return text;
}

std::string outputText(uint32_t outputs, const std::string& path) {
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty()) {
            text += ", ";
        }
        text += part;
    };
    if (outputs & LogMsgWriter::outputStdOut) {
        add("standard out");
    }
    if (outputs & LogMsgWriter::outputDebug) {
        add("system debug output");
    }
    if (outputs & LogMsgWriter::outputFile) {
        std::string shown = path;
        // Replaces the characters that escapeXmlMessage would turn into entities, so the path
        // reads the same in every output: "/a&b.xml" is shown as file(/a#b.xml).
        std::replace_if(shown.begin(), shown.end(), [](char c) { return c == '"' || c == '<' || c == '&'; }, '#');
        add("file(" + shown + ")");
    }
    return text;
}

}  // namespace kz
