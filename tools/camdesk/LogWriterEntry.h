#pragma once
// One log-writer section of a log-output configuration file (".kzd"). Copied by value; the dialogs edit
// copies and assign them back.
#include <cstdint>
#include <string>

struct LogWriterEntry {
    std::string name;        // UTF-8, as every string here
    std::string outputFile;  // may begin with "STDLOGDIR"
    std::string stylesheet;  // "none": no stylesheet
    int32_t fileFormat = 0;  // 0 XML, 1 text, 2 kzlog
    std::string flags;       // one digit per message kind, rightmost bit 0
    int32_t outputMask = 0;  // bit 0 standard output, bit 1 debug output, bit 2 the file
    bool clearFile = false;

    bool operator==(const LogWriterEntry&) const = default;
};
