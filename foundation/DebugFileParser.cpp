/*
 * Pulls one writer's debug settings out of an XML file while expat walks through it. The base
 * class calls OnPostCreate from create(), which installs the start-element handler, so each
 * opening tag during parse() lands in OnStartElement. That method feeds attribute text through the
 * free helpers and stores the outcome in members, which the getters expose once parsing is done.
 * An entry for another writer still contributes its kzlog file name.
 */
#include "foundation/DebugFileParser.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "foundation/CharBuffer.h"
#include "foundation/DebugOutput.h"

namespace {

constexpr const char* elementWriterList = "DebugWriterList";
constexpr const char* elementWriter = "DebugWriter";
constexpr std::uint32_t defaultOutputMask = 0x2;  // debug output
constexpr std::uint32_t fileOutputBit = 0x4;

// The returned pointer is expat's memory and lasts no longer than the current callback, so callers
// copy what they keep. Null means the attribute is absent; attribute names are matched with letter
// case.
const char* attribute(const XML_Char** attributes, const char* name) {
    for (const XML_Char** a = attributes; a && a[0]; a += 2) {
        if (std::strcmp(a[0], name) == 0) {
            return a[1];
        }
    }
    return nullptr;
}

}  // namespace

namespace kz {

std::uint32_t parseBitDigits(const char* digits) {
    std::uint32_t mask = 0;
    const std::size_t length = std::strlen(digits);
    for (std::size_t i = 0; i < length; ++i) {
        if (digits[length - 1 - i] == '1') {
            // For "110" the characters at i = 1 and i = 2 set bits 1 and 2, giving 6. A '1' in the
            // 33rd place from the right has i = 32 and lands on bit 0 again.
            mask |= std::uint32_t{1} << (i % 32);
        }
    }
    return mask;
}

int parseFileFormat(const char* value) {
    std::string lowered(value);
    for (char& c : lowered) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lowered == "text") {
        return logFormatText;
    }
    if (lowered == "kzlog") {
        return logFormatKzlog;
    }
    return logFormatXml;
}

bool writerNameMatches(const char* a, const char* b) {
    const std::size_t length = std::strlen(a);
    if (std::strlen(b) != length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        // The casts matter: toupper is undefined for negative values other than EOF, which a
        // signed char above 127 would become.
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace kz

CDebugFileParser::CDebugFileParser(const std::string& writerName) : writerName_(writerName) {}

void CDebugFileParser::OnPostCreate() { enableStartElementHandler(); }

void CDebugFileParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
    if (std::strcmp(name, elementWriterList) == 0) {
        return;
    }
    if (std::strcmp(name, elementWriter) != 0) {
        kz::CharBuffer text;
        kz::outputDebugString(text.format("CDebugFileParser::OnStartElement: Unrecognized XML tag: %s\n", name));
        return;
    }
    const char* formatValue = attribute(attributes, "fileFormat");
    const int format = formatValue ? kz::parseFileFormat(formatValue) : kz::logFormatXml;
    const char* outputFile = attribute(attributes, "outputfile");
    // Done before the name check, so that kzlog files of other writers are collected too.
    if (outputFile && format == kz::logFormatKzlog) {
        kzlogFiles_.emplace_back(outputFile);
    }
    const char* writer = attribute(attributes, "name");
    if (!writer || !kz::writerNameMatches(writer, writerName_.c_str())) {
        return;
    }
    // Set before flags is looked up: an entry without flags counts as found but changes no other
    // setting.
    found_ = true;
    const char* flags = attribute(attributes, "flags");
    if (!flags) {
        return;
    }
    kindMask_ = kz::parseBitDigits(flags);
    const char* outputMask = attribute(attributes, "outputmask");
    outputMask_ = outputMask ? kz::parseBitDigits(outputMask) : defaultOutputMask;
    if (outputFile) {
        outputFile_ = outputFile;
    } else {
        // Without a file name the file bit has no target. An outputmask of "110" (6) becomes 2
        // here.
        outputMask_ &= ~fileOutputBit;
    }
    const char* clear = attribute(attributes, "clearFile");
    // "0" and text that doesn't start with a number give false; a missing attribute gives true.
    clearFile_ = clear ? std::strtol(clear, nullptr, 10) != 0 : true;
    fileFormat_ = format;
    if (const char* stylesheet = attribute(attributes, "stylesheet")) {
        stylesheet_ = stylesheet;
    }
}
