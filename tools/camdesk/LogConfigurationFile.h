#pragma once
// The log-output configuration document: its reader, its writer and the keyword conversions. The document
// is what the libraries' log writers read at start-up as "kzDebugFlags.kzd" in the logs folder. No GUI here,
// so that the fuzzer links it alone. Thread-bound.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ExpatImpl.h"
#include "tools/camdesk/LogWriterEntry.h"

// The attribute names of a "DebugWriter" element.
namespace logattr {
constexpr const char* name = "name";
constexpr const char* flags = "flags";
constexpr const char* outputMask = "outputmask";
constexpr const char* outputFile = "outputfile";
constexpr const char* clearFile = "clearFile";
constexpr const char* fileFormat = "fileFormat";
constexpr const char* stylesheet = "stylesheet";
}  // namespace logattr

constexpr const char* kDefaultLogStylesheet = "kzKESTO_zeverivLogFile.xsl";
constexpr const char* kLogConfigurationWildcard = "log-config Files (*.kzd)|*.kzd";

// 1 "text", 2 "kzlog", anything else "xml".
std::string logFileFormatToString(int32_t format);
// Exactly "text" 1, exactly "kzlog" 2, anything else 0 (case-sensitive).
int32_t logFileFormatFromString(const std::string& keyword);
// Binary digits from bit 31 down to bit 0 without leading zeros; 0 gives "".
std::string bitDigits(uint32_t bits);

// Reads one "DebugWriter" element into one record, in document order; every other element is passed over.
class LogConfigurationFileParser : public CExpatImpl {
public:
    LogConfigurationFileParser() = default;
    ~LogConfigurationFileParser() override;

    void OnPostCreate() override;
    void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;

    const std::vector<LogWriterEntry>& entries() const { return entries_; }
    std::vector<LogWriterEntry>& entries() { return entries_; }

private:
    std::vector<LogWriterEntry> entries_;
};

enum class LogConfigurationRead { parsed, readFailed, xmlError };
// Creates the parser's expat parser and feeds it the whole open file as one document, in pieces so that
// a huge file needs no buffer of its size; an XML error ends the reading at once (the parser's error code
// and text tell it). An empty file is not parsed and reads as no entries.
LogConfigurationRead parseLogConfigurationFile(std::FILE* file, LogConfigurationFileParser& parser);

// The document as camdesk saves it, line feeds as "\n", ISO-8859-1 with character references for what it
// cannot hold.
std::string logConfigurationText(const std::vector<LogWriterEntry>& entries);
