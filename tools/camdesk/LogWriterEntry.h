#pragma once
// One log-writer section of a log-output configuration file; the reader and writer come with the dialog.
#include <cstdint>
#include <string>

struct LogWriterEntry {
    std::string name;
    std::string outputFile;  // may begin with "STDLOGDIR"
    std::string stylesheet;  // "none": no stylesheet
    int32_t fileFormat = 0;  // 0 XML, 1 text, 2 kzlog
    std::string flags;       // one digit per message kind, rightmost bit 0
    int32_t outputMask = 0;  // bit 0 standard output, bit 1 debug output, bit 2 the file
    bool clearFile = false;
};
