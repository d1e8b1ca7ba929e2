/*
 * Loads a log-file list from a C stream and gathers the entry names in names_. parseFile measures
 * the stream, reads it into one buffer and runs create and then parse, in that order. During the
 * parse OnStartElement gets the opening tags, skips the root, takes names from "logfile" elements
 * and reports other tags to the debug output.
 */
#include "foundation/LogFileListParser.h"

#include <cstring>
#include <memory>

#include "foundation/CharBuffer.h"
#include "foundation/DebugOutput.h"

void CLogFileListParser::OnPostCreate() { enableStartElementHandler(); }

void CLogFileListParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
    if (std::strcmp(name, "logfiles") == 0) {
        return;
    }
    if (std::strcmp(name, "logfile") == 0) {
        // Expat hands over name, value, name, value and a closing null, hence the step of two.
        for (const XML_Char** a = attributes; a && a[0]; a += 2) {
            if (std::strcmp(a[0], "name") == 0) {
                names_.emplace_back(a[1]);
                return;
            }
        }
        return;
    }
    kz::CharBuffer text;
    kz::outputDebugString(text.format("CLogFileListParser::OnStartElement: Unrecognized XML tag: %s\n", name));
}

bool CLogFileListParser::parseFile(std::FILE* stream) {
    if (!stream || std::fseek(stream, 0, SEEK_END) != 0) {
        return false;
    }
    const long size = std::ftell(stream);
    if (size < 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
        return false;
    }
    if (size == 0) {
        // Parsed all the same, so that errorCode gives expat's verdict on an empty document.
        if (create()) {
            parse("", 0, true);
        }
        return false;
    }
    std::unique_ptr<char[]> data(new char[static_cast<std::size_t>(size)]);
    const std::size_t got = std::fread(data.get(), 1, static_cast<std::size_t>(size), stream);
    return create() && parse(data.get(), got, true);
}
