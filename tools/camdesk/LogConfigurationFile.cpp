/*
 * Converts between the XML log configuration and LogWriterEntry records. For reading,
 * parseLogConfigurationFile feeds the file piecewise to a LogConfigurationFileParser, whose
 * start-tag callback appends one record per section. For writing, logConfigurationText puts a
 * fixed head with an embedded DTD before one line per record and escapes each value on the way.
 * The two directions rely on that DTD: expat reports its attribute defaults to the callback, so
 * the writer can leave out values that equal them.
 */
#include "tools/camdesk/LogConfigurationFile.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>

#include "foundation/DebugFileParser.h"

namespace {

constexpr const char* kElementWriter = "DebugWriter";
// Closes the element that the last part of kHead opens, so the two must keep the same name.
constexpr const char* kEndOfList = "</DebugWriterList>";
constexpr size_t kReadPiece = 1 << 16;

// Every line of the head ends with a line feed.
constexpr const char* kHead =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\" ?>\n"
    "<!DOCTYPE DebugWriterList [\n"
    "  <!ELEMENT DebugWriterList (DebugWriter*)>\n"
    "  <!ELEMENT DebugWriter (#PCDATA)>\n"
    "  <!ATTLIST DebugWriter\n"
    "    name CDATA #REQUIRED\n"
    "    flags CDATA #REQUIRED\n"
    "    outputmask CDATA \"010\"\n"
    "    outputfile CDATA #IMPLIED\n"
    "    clearFile CDATA \"1\"\n"
    "    fileFormat (xml | text | kzlog) 'xml'\n"
    "    stylesheet CDATA \"kzKESTO_zeverivLogFile.xsl\"\n"
    "  >\n"
    "]>\n"
    "<DebugWriterList>\n"
    "  <!--\n"
    "  name: The name of the module OR the device (family name followed by the device ID) this section "
    "applies to.\n"
    "  flags: Defines what kind of messages shall be sent to the output. From right to left these messages "
    "will be more important, a 1 enables them.\n"
    "  outputfile: the name of the output file for log messages. STDLOGDIR is predefined.\n"
    "  clearFile: If set to 1 a new file will be created when a log session starts. 0 will append to an "
    "existing log-file.\n"
    "  fileFormat: Defines the output format for the log file output. It can be 'text' for *.txt style "
    "output, 'xml' for XML file output with a user definable stylesheet or 'kzlog' to create log files that "
    "can be displayed using Scrollreader.html. If this parameter is not present XML file output will be "
    "used.\n"
    "  stylesheet: Specifies the stylesheet used to transform this log-file(set to 'none' for NOT using a "
    "stylesheet)(this parameter will only be used if 'fileFormat' is set to 'xml'.\n"
    "  More information can be found in the manual in the chapter about logging.\n"
    "  -->\n";

// The code point of the UTF-8 sequence at text[at], advancing at; a byte that starts no valid sequence
// (stray, overlong, surrogate, beyond U+10FFFF) stands for itself, as ISO-8859-1 reads it.
uint32_t nextCodePoint(const std::string& text, size_t& at) {
    // Plain char may be signed, which would turn 0xC3 into a negative number and spoil the mask
    // tests and the returned value.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    uint32_t point = 0;
    // The smallest code point that needs a sequence of this length; a smaller result means an
    // overlong form. E2 82 AC starts with point 2, grows to 0x82 and ends as 0x20AC, above the
    // three-byte minimum of 0x800.
    uint32_t minimum = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, point = lead & 0x1Fu, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, point = lead & 0x0Fu, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, point = lead & 0x07u, minimum = 0x10000;
    }
    // The length stays 0 for a stray continuation byte and for leads from 0xF8 up. The size test
    // has to come before the loop, which reads up to length - 1 bytes past the lead.
    bool valid = length != 0 && at + length <= text.size();
    for (size_t i = 1; valid && i < length; ++i) {
        valid = (byte(at + i) & 0xC0) == 0x80;
        point = point << 6 | (byte(at + i) & 0x3Fu);
    }
    valid = valid && point >= minimum && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    // Just one byte is consumed, so the bytes after it are decoded afresh: C3 41 yields 0xC3 and
    // then 'A', and no valid character is swallowed.
    if (!valid) {
        ++at;
        return lead;
    }
    at += length;
    return point;
}

// The character range of XML 1.0. A character reference cannot bring in an excluded character such
// as U+0000 or U+FFFE either, which is why attributeValue drops it instead of escaping it.
bool isXmlChar(uint32_t point) {
    return point == 0x9 || point == 0xA || point == 0xD || (point >= 0x20 && point <= 0xD7FF) ||
           (point >= 0xE000 && point <= 0xFFFD) || (point >= 0x10000 && point <= 0x10FFFF);
}

// An attribute value in the document's ISO-8859-1: the reserved characters as entity references, tab,
// line feed and carriage return as character references (a reader would turn them into blanks), every
// character beyond ISO-8859-1 as a character reference. Characters that XML cannot hold at all are left out.
std::string attributeValue(const std::string& utf8) {
    std::string out;
    for (size_t at = 0; at < utf8.size();) {
        const uint32_t point = nextCodePoint(utf8, at);
        if (!isXmlChar(point))
            continue;
        switch (point) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case 0x9:
            case 0xA:
            case 0xD:
                out += "&#" + std::to_string(point) + ";";
                break;
            default:
                // An e with acute accent, U+00E9, arrives as the bytes C3 A9 and leaves as the
                // single byte E9; the euro sign, U+20AC, becomes the reference with the decimal
                // number 8364.
                if (point <= 0xFF)
                    out += static_cast<char>(point);
                else
                    out += "&#" + std::to_string(point) + ";";
        }
    }
    return out;
}

// The value is put in double quotes, so attributeValue must escape those but may leave apostrophes
// alone. The name is written unescaped and has to be a valid XML name.
void appendAttribute(std::string& line, const char* name, const std::string& value) {
    line += ' ';
    line += name;
    line += "=\"";
    line += attributeValue(value);
    line += '"';
}

}  // namespace

std::string logFileFormatToString(int32_t format) {
    switch (format) {
        case kz::logFormatText:
            return "text";
        case kz::logFormatKzlog:
            return "kzlog";
        default:
            return "xml";
    }
}

int32_t logFileFormatFromString(const std::string& keyword) {
    if (keyword == "text")
        return kz::logFormatText;
    if (keyword == "kzlog")
        return kz::logFormatKzlog;
    return kz::logFormatXml;
}

std::string bitDigits(uint32_t bits) {
    std::string digits;
    for (int bit = 31; bit >= 0; --bit) {
        const bool set = (bits >> bit) & 1u;
        // Zeros count only once a one has been written: for 5, bits 31 to 3 add nothing and bits 2
        // to 0 give "101".
        if (set || !digits.empty())
            digits += set ? '1' : '0';
    }
    return digits;
}

LogConfigurationFileParser::~LogConfigurationFileParser() = default;

// Start tags are enough, because a section keeps all its data in attributes and its element
// content is ignored.
void LogConfigurationFileParser::OnPostCreate() {
    enableStartElementHandler();
}

// Attributes that are absent, and have no default in the document's DTD, leave the LogWriterEntry
// member at its initial value.
void LogConfigurationFileParser::OnStartElement(const XML_Char* name, const XML_Char** attributes) {
    if (std::strcmp(name, kElementWriter) != 0)
        return;
    std::map<std::string, std::string> values;
    // Expat passes names and values alternately in one array that ends with a null pointer, hence
    // the step of two.
    for (const XML_Char** a = attributes; a && a[0] && a[1]; a += 2)
        values.emplace(a[0], a[1]);  // the first of two equal names wins
    const auto value = [&](const char* attribute) -> const std::string* {
        const auto found = values.find(attribute);
        return found == values.end() ? nullptr : &found->second;
    };
    LogWriterEntry entry;
    if (const std::string* text = value(logattr::name))
        entry.name = *text;
    if (const std::string* text = value(logattr::flags)) {
        // Cuts leading zeros, so "0011100" is kept as "11100". A text without any '1', such as
        // "000", is kept whole.
        const size_t firstSet = text->find('1');
        entry.flags = firstSet == std::string::npos ? *text : text->substr(firstSet);
    }
    if (const std::string* text = value(logattr::outputMask))
        entry.outputMask = static_cast<int32_t>(kz::parseBitDigits(text->c_str()));
    if (const std::string* text = value(logattr::outputFile))
        entry.outputFile = *text;
    if (const std::string* text = value(logattr::fileFormat))
        entry.fileFormat = kz::parseFileFormat(text->c_str());
    // Text that does not start with a number gives 0 and so false; any number other than 0 gives
    // true.
    if (const std::string* text = value(logattr::clearFile))
        entry.clearFile = std::strtol(text->c_str(), nullptr, 10) != 0;
    if (const std::string* text = value(logattr::stylesheet))
        entry.stylesheet = *text;
    entries_.push_back(std::move(entry));
}

// Entries from pieces parsed before a failure stay in the parser, so a caller may use them only
// when the result is parsed.
LogConfigurationRead parseLogConfigurationFile(std::FILE* file, LogConfigurationFileParser& parser) {
    std::array<char, kReadPiece> piece;
    size_t read = std::fread(piece.data(), 1, piece.size(), file);
    // A count of 0 means either end of file or an error, and only ferror tells them apart.
    // Checking before create keeps an empty file from ending as an XML error for its missing root
    // element.
    if (read == 0)
        return std::ferror(file) ? LogConfigurationRead::readFailed : LogConfigurationRead::parsed;
    if (!parser.create())
        return LogConfigurationRead::xmlError;
    // A file of 150000 bytes arrives as 65536, 65536 and 18928 bytes. A tag may be split between
    // two pieces, since expat keeps the unfinished part until more data comes.
    while (read > 0) {
        if (!parser.parse(piece.data(), read, false))
            return LogConfigurationRead::xmlError;
        read = std::fread(piece.data(), 1, piece.size(), file);
    }
    if (std::ferror(file))
        return LogConfigurationRead::readFailed;
    // The empty final call tells expat that the document is complete; only then can it report an
    // element left open or a truncated file.
    return parser.parse(nullptr, 0, true) ? LogConfigurationRead::parsed : LogConfigurationRead::xmlError;
}

std::string logConfigurationText(const std::vector<LogWriterEntry>& entries) {
    std::string text = kHead;
    for (const LogWriterEntry& entry : entries) {
        std::string line = "  <";
        line += kElementWriter;
        appendAttribute(line, logattr::name, entry.name);
        appendAttribute(line, logattr::flags, entry.flags);
        // Written whatever its value is, because without the attribute a reader would take the
        // DTD's default "010". The same holds for clearFile, whose default is "1".
        appendAttribute(line, logattr::outputMask, bitDigits(static_cast<uint32_t>(entry.outputMask)));
        if (!entry.outputFile.empty())
            appendAttribute(line, logattr::outputFile, entry.outputFile);
        appendAttribute(line, logattr::clearFile, entry.clearFile ? "1" : "0");
        // XML is the DTD's default and is left out. An unknown format number is left out too and
        // thus reads back as XML, in line with logFileFormatToString.
        if (entry.fileFormat == kz::logFormatText || entry.fileFormat == kz::logFormatKzlog)
            appendAttribute(line, logattr::fileFormat, logFileFormatToString(entry.fileFormat));
        if (!entry.stylesheet.empty() && entry.stylesheet != kDefaultLogStylesheet)
            appendAttribute(line, logattr::stylesheet, entry.stylesheet);
        line += "></";
        line += kElementWriter;
        line += ">\n";
        text += line;
    }
    text += kEndOfList;
    return text;
}
