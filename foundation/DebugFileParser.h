#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/ExpatImpl.h"

// Reads the debug-flags file: one "DebugWriter" entry per writer name. Collects the entry of one
// writer, and the file names of every kzlog entry whatever its writer. Thread-bound.
class CDebugFileParser : public CExpatImpl {
public:
    static constexpr const char* defaultStylesheet = "kzKESTO_zeverivLogFile.xsl";

    explicit CDebugFileParser(const std::string& writerName);

    void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;
    void OnPostCreate() override;

    bool found() const { return found_; }
    const std::string& outputFile() const { return outputFile_; }
    const std::string& stylesheet() const { return stylesheet_; }
    int fileFormat() const { return fileFormat_; }
    std::uint32_t kindMask() const { return kindMask_; }
    std::uint32_t outputMask() const { return outputMask_; }
    bool clearFile() const { return clearFile_; }
    const std::vector<std::string>& kzlogFiles() const { return kzlogFiles_; }

private:
    std::string writerName_;
    bool found_ = false;
    std::string outputFile_;
    std::string stylesheet_ = defaultStylesheet;
    int fileFormat_ = 2;
    std::uint32_t kindMask_ = 0;
    std::uint32_t outputMask_ = 0;
    bool clearFile_ = false;
    std::vector<std::string> kzlogFiles_;
};

namespace kz {

// Log file formats of a writer, as the debug-flags file names them.
constexpr int logFormatXml = 0;
constexpr int logFormatText = 1;
constexpr int logFormatKzlog = 2;

// Binary digits, the last character being bit 0; '1' sets a bit, any other character leaves it clear.
// Positions beyond 31 wrap around.
std::uint32_t parseBitDigits(const char* digits);
// The fileFormat attribute's value: "text" 1, "kzlog" 2 (any case), anything else 0.
int parseFileFormat(const char* value);
// Names compared as the debug-flags file does: same length, equal after converting to upper case.
bool writerNameMatches(const char* a, const char* b);

}  // namespace kz
