#pragma once

#include <cstdint>
#include <string>

class LogMsgWriter;

namespace kz {

// Buffers of one stage that its filters handed on unprocessed because of their pixel format. Owned by
// the stage and shared by every filter object the stage makes; the skips are reported in one message
// when the next supported buffer arrives or the record goes away.
//
// Thread-bound: used by the thread that runs the stage's requests, one Execute at a time.
class SkippedBufferStatistics {
public:
    // The writer is the driver's and must outlive the record.
    SkippedBufferStatistics(LogMsgWriter* writer, std::string name);
    ~SkippedBufferStatistics();

    SkippedBufferStatistics(const SkippedBufferStatistics&) = delete;
    SkippedBufferStatistics& operator=(const SkippedBufferStatistics&) = delete;

    // Logs the pending count with the last skipped format, then starts over (count 0, format -1).
    // Nothing happens while the count is 0.
    void report();

    LogMsgWriter* writer() const { return m_writer; }
    const std::string& name() const { return m_name; }
    int lastSkippedFormat() const { return m_lastSkippedFormat; }
    void setLastSkippedFormat(int format) { m_lastSkippedFormat = format; }
    uint64_t count() const { return m_count; }
    void addSkippedBuffer() { ++m_count; }

private:
    LogMsgWriter* m_writer;  // not owned
    std::string m_name;
    int m_lastSkippedFormat = -1;
    uint64_t m_count = 0;
};

// The "ibpf" name of a format for messages; never raises: a value that is no format reads as its number.
std::string pixelFormatNameForLog(int format);

}  // namespace kz
