#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/ExpatImpl.h"

// Reads the log-file list ("files.kzloglist") and collects the names of its "logfile" entries.
// Thread-bound.
class CLogFileListParser : public CExpatImpl {
public:
    void OnStartElement(const XML_Char* name, const XML_Char** attributes) override;
    void OnPostCreate() override;

    // Reads the whole stream and parses it as one piece. False for a null or empty stream and when
    // expat rejects the text (errorCode tells why); the names met before an error are kept.
    bool parseFile(std::FILE* stream);

    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::string> names_;
};
