// The log-output configuration document: golden files written by hand from its layout, the reader's rules,
// round trips, and the libraries' own reader of the same files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KzTestPaths.h"
#include "TestFiles.h"
#include "foundation/DebugFileParser.h"
#include "foundation/LogMsgWriter.h"
#include "tools/camdesk/LogConfigurationFile.h"

namespace {

using camdesk_test::readFile;

std::string golden(const std::string& name) {
    return std::string(KZ_LOGCONFIG_DATA) + "/" + name;
}

// The constant has no line feed behind the tag. headWithDtd takes this many characters off the end
// of empty.kzd, so that golden file has to end with the tag itself; a line feed added by an editor
// would leave a broken head for the tests that build on it.
constexpr const char* kEnd = "</DebugWriterList>";

// The head of a saved document, DTD included, as the hand-written empty file holds it.
std::string headWithDtd() {
    // What remains ends inside the open root element, so a test can append its own DebugWriter
    // elements and kEnd and still have the saved DTD with its default values in force.
    const std::string empty = readFile(golden("empty.kzd"));
    return empty.substr(0, empty.size() - std::strlen(kEnd));
}

// Without an error pointer, a failed parse fails the test and shows the parser's text. With one,
// failure is accepted and the code goes to the caller to compare. In both cases the parser's
// entries are returned.
std::vector<LogWriterEntry> parse(const std::string& document, XML_Error* error = nullptr) {
    LogConfigurationFileParser parser;
    EXPECT_TRUE(parser.create());
    // The last argument marks the final piece. The whole document goes in with one call, so an
    // element still open at its end is an error and not a wait for more input.
    const bool parsed = parser.parse(document.data(), document.size(), true);
    if (error)
        *error = parser.errorCode();
    else
        EXPECT_TRUE(parsed) << parser.errorText();
    return parser.entries();
}

// Takes the fields in a different order from the record, which wants the file, stylesheet and
// format before the flags. Several of them are strings, so a swap in the braces below would
// compile and show up as wrong values.
LogWriterEntry entry(std::string name, std::string flags, int32_t mask, std::string file, bool clear,
                     int32_t format, std::string stylesheet) {
    return {std::move(name), std::move(file), std::move(stylesheet), format, std::move(flags), mask, clear};
}

// Prints the fields in the order of entry()'s parameters for failure messages. An entry with just
// the name "bare" gives {bare||0||0|0|}.
std::string describe(const LogWriterEntry& e) {
    return "{" + e.name + "|" + e.flags + "|" + std::to_string(e.outputMask) + "|" + e.outputFile + "|" +
           (e.clearFile ? "1" : "0") + "|" + std::to_string(e.fileFormat) + "|" + e.stylesheet + "}";
}

// One file checked in both directions. The two lists differ where loading fills in a value that
// was empty when saved.
struct Golden {
    const char* file;
    std::vector<LogWriterEntry> saved;   // what is saved
    std::vector<LogWriterEntry> loaded;  // what loading the file gives
};

const std::string kDefaultXsl = kDefaultLogStylesheet;

// The golden-file tests below go through this table, for writing, for reading and for the
// libraries' reader. A file in the data folder that is not listed here is not tested by them.
std::vector<Golden> goldenFiles() {
    const LogWriterEntry devhub =
        entry("devhub", "1111100", 6, "STDLOGDIR/devhub.kzlog", true, 2, kDefaultXsl);
    LogWriterEntry bare = entry("bare", "", 0, "", false, 0, "");
    LogWriterEntry bareLoaded = bare;
    // An empty stylesheet comes back as the DTD's default. Mask 0 and clearFile false come back
    // unchanged although the DTD's defaults are 2 and true, so the writer has to state those two
    // even when they are zero.
    bareLoaded.stylesheet = kDefaultXsl;
    const LogWriterEntry text = entry("textlog", "101", 7, "STDLOGDIR/textlog.txt", true, 1, "none");
    const LogWriterEntry xml = entry("xmllog", "1", 4, "/var/log/kz/xmllog.xml", true, 0, "my.xsl");
    const LogWriterEntry kzlog = entry("kzlogger", "1000000", 1, "kzlogger", false, 2, kDefaultXsl);
    // Markup characters in the name, and tab, line feed and carriage return in the file name. An
    // XML parser turns plain white space in an attribute into blanks, so the three controls
    // survive only when saved as character references.
    const LogWriterEntry reserved =
        entry("a\"b<c>&d", "11", 2, "STDLOGDIR/caf\xc3\xa9\tx\ny\rz.txt", true, 1, kDefaultXsl);
    // U+20AC, U+65E5 and U+1F4F7 in UTF-8.
    const LogWriterEntry wide =
        entry("kamera\xe2\x82\xac\xe6\x97\xa5\xf0\x9f\x93\xb7", "11", 2, "", true, 0, kDefaultXsl);
    return {{"empty.kzd", {}, {}},
            {"devhub.kzd", {devhub}, {devhub}},
            {"optional.kzd", {bare, text, xml, kzlog}, {bareLoaded, text, xml, kzlog}},
            {"reserved.kzd", {reserved, wide}, {reserved, wide}}};
}

}  // namespace

// Numbers without a keyword of their own give "xml", and unknown keywords give 0. The match is
// exact: "TEXT" and "text " both give 0. The file reader accepts "TEXT" as 1, so its tolerance for
// case does not come from this function.
TEST(LogFileFormatKeywords, BothWays) {
    for (const auto& [format, keyword] : std::vector<std::pair<int32_t, const char*>>{
             {0, "xml"}, {1, "text"}, {2, "kzlog"}, {3, "xml"}, {-1, "xml"}})
        EXPECT_EQ(logFileFormatToString(format), keyword) << format;
    for (const auto& [keyword, format] : std::vector<std::pair<const char*, int32_t>>{
             {"text", 1}, {"kzlog", 2}, {"xml", 0}, {"TEXT", 0}, {"Kzlog", 0}, {"", 0}, {"text ", 0}})
        EXPECT_EQ(logFileFormatFromString(keyword), format) << keyword;
}

TEST(LogConfigurationWriter, GoldenFilesByteForByte) {
    for (const Golden& g : goldenFiles()) {
        EXPECT_EQ(logConfigurationText(g.saved), readFile(golden(g.file))) << g.file;
        // The byte comparison alone would accept a golden file that breaks its own DTD; xmllint
        // checks that side. It must be installed, since a command that cannot be started also
        // gives a status other than 0.
        const std::string check = "xmllint --valid --noout '" + golden(g.file) + "' 2>&1";
        EXPECT_EQ(std::system(check.c_str()), 0) << check;
    }
}

TEST(LogConfigurationWriter, SavedDocumentsAreValidAgainstTheirDtd) {
    // xmllint checks the values against the DTD, the fileFormat enumeration included.
    char pattern[] = "/tmp/kzlogconfig-XXXXXX";
    // mkdtemp writes the final name into the array it is given, so the pattern has to be a
    // writable array and not a pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string path = std::string(pattern) + "/all.kzd";
    std::vector<LogWriterEntry> all;
    for (const Golden& g : goldenFiles())
        all.insert(all.end(), g.saved.begin(), g.saved.end());
    // Values outside the usual ranges. Format 7 has no keyword, so the document stays valid only
    // if the writer falls back to one that the DTD lists.
    all.push_back(entry("weird", "x1y", -1, "f", true, 7, "none"));
    // The unnamed stream is destroyed at the end of the statement, which writes out and closes the
    // file before xmllint opens it.
    std::ofstream(path, std::ios::binary) << logConfigurationText(all);
    EXPECT_EQ(std::system(("xmllint --valid --noout '" + path + "'").c_str()), 0);
    // An invalid format would be caught.
    std::ofstream(path, std::ios::binary)
        << headWithDtd() << "  <DebugWriter name=\"x\" flags=\"1\" fileFormat=\"html\"></DebugWriter>\n"
        << kEnd;
    // The counter-check: without it, the status 0 above could also come from a run that does not
    // look at the DTD.
    EXPECT_NE(std::system(("xmllint --valid --noout '" + path + "' 2>/dev/null").c_str()), 0);
    std::filesystem::remove_all(pattern);
}

TEST(LogConfigurationReader, GoldenFilesLoad) {
    for (const Golden& g : goldenFiles()) {
        const std::vector<LogWriterEntry> loaded = parse(readFile(golden(g.file)));
        // A wrong count ends the test here, because the loop below uses the loaded index on the
        // expected list as well.
        ASSERT_EQ(loaded.size(), g.loaded.size()) << g.file;
        for (size_t i = 0; i < loaded.size(); ++i)
            EXPECT_EQ(loaded[i], g.loaded[i]) << g.file << " " << describe(loaded[i]);
    }
}

// Each attribute value alone, in a document with the saved DTD and in one without it.
TEST(LogConfigurationReader, AttributeRules) {
    // Each attribute text has two expected results, because the DTD supplies values for attributes
    // that are not written. With it, a missing outputmask reads as 2 and clearFile as true;
    // without it, the record keeps its own starting values.
    struct Case {
        const char* attributes;
        LogWriterEntry withDtd;
        LogWriterEntry withoutDtd;
    };
    const LogWriterEntry dtdDefaults = entry("", "", 2, "", true, 0, kDefaultXsl);
    const LogWriterEntry recordDefaults = entry("", "", 0, "", false, 0, "");
    // Takes the entry by value and returns the changed copy, so the two shared defaults stay as
    // they are from case to case.
    const auto with = [](LogWriterEntry e, auto change) {
        change(e);
        return e;
    };
    const auto flags = [&](const char* value) { return [value](LogWriterEntry& e) { e.flags = value; }; };
    const auto mask = [&](int32_t value) { return [value](LogWriterEntry& e) { e.outputMask = value; }; };
    const auto format = [&](int32_t value) { return [value](LogWriterEntry& e) { e.fileFormat = value; }; };
    const auto clear = [&](bool value) { return [value](LogWriterEntry& e) { e.clearFile = value; }; };
    // Flags lose what stands before the first 1: "x0y1z" gives "1z", while "000" stays. In
    // outputmask a 1 sets the bit of its place from the right and other characters merely take up
    // a place, so "1x1" is 4 + 1 = 5. clearFile is read as a leading number and is true unless
    // that is 0: " -3x" is true, "yes" is false. An unknown fileFormat gives 0.
    const std::vector<Case> cases = {
        {"", dtdDefaults, recordDefaults},
        {"flags=\"0001111100\"", with(dtdDefaults, flags("1111100")), with(recordDefaults, flags("1111100"))},
        {"flags=\"000\"", with(dtdDefaults, flags("000")), with(recordDefaults, flags("000"))},
        {"flags=\"\"", dtdDefaults, recordDefaults},
        {"flags=\"x0y1z\"", with(dtdDefaults, flags("1z")), with(recordDefaults, flags("1z"))},
        {"outputmask=\"010\"", with(dtdDefaults, mask(2)), with(recordDefaults, mask(2))},
        {"outputmask=\"111\"", with(dtdDefaults, mask(7)), with(recordDefaults, mask(7))},
        {"outputmask=\"\"", with(dtdDefaults, mask(0)), recordDefaults},
        {"outputmask=\"1x1\"", with(dtdDefaults, mask(5)), with(recordDefaults, mask(5))},
        // Position 32 from the right wraps around to bit 0.
        {"outputmask=\"100000000000000000000000000000000\"", with(dtdDefaults, mask(1)),
         with(recordDefaults, mask(1))},
        {"fileFormat=\"TEXT\"", with(dtdDefaults, format(1)), with(recordDefaults, format(1))},
        {"fileFormat=\"KzLog\"", with(dtdDefaults, format(2)), with(recordDefaults, format(2))},
        {"fileFormat=\"html\"", dtdDefaults, recordDefaults},
        {"clearFile=\"0\"", with(dtdDefaults, clear(false)), recordDefaults},
        {"clearFile=\"2\"", dtdDefaults, with(recordDefaults, clear(true))},
        {"clearFile=\"yes\"", with(dtdDefaults, clear(false)), recordDefaults},
        {"clearFile=\" -3x\"", dtdDefaults, with(recordDefaults, clear(true))},
        {"clearFile=\"99999999999999999999\"", dtdDefaults, with(recordDefaults, clear(true))},
        {"stylesheet=\"\" name=\"n\" outputfile=\"o\"",
         with(dtdDefaults,
              [](LogWriterEntry& e) {
                  // An empty value that is written out counts as given, so the DTD's default
                  // stylesheet does not replace it as it would for a missing attribute.
                  e.stylesheet = "";
                  e.name = "n";
                  e.outputFile = "o";
              }),
         with(recordDefaults,
              [](LogWriterEntry& e) {
                  e.name = "n";
                  e.outputFile = "o";
              })},
    };
    for (const Case& c : cases) {
        const std::string element = std::string("  <DebugWriter ") + c.attributes + "/>\n";
        const std::vector<LogWriterEntry> dtd = parse(headWithDtd() + element + kEnd);
        const std::vector<LogWriterEntry> plain = parse("<DebugWriterList>\n" + element + kEnd);
        ASSERT_EQ(dtd.size(), 1u) << c.attributes;
        ASSERT_EQ(plain.size(), 1u) << c.attributes;
        EXPECT_EQ(dtd[0], c.withDtd) << c.attributes << " " << describe(dtd[0]);
        EXPECT_EQ(plain[0], c.withoutDtd) << c.attributes << " " << describe(plain[0]);
    }
}

// Sections count at any depth and under any root, but the element name must match in case, so "e"
// is left out. "d" lies inside "c" and still comes after it: the order is that of the start tags.
TEST(LogConfigurationReader, OnlyDebugWriterElementsInDocumentOrder) {
    const std::vector<LogWriterEntry> entries = parse(
        "<Other><DebugWriter name=\"a\"/><x name=\"b\"/><DebugWriter name=\"c\"><DebugWriter "
        "name=\"d\"/></DebugWriter><debugwriter name=\"e\"/></Other>");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[1].name, "c");
    EXPECT_EQ(entries[2].name, "d");
}

TEST(LogConfigurationFile, SaveAndLoadRoundTrips) {
    const std::vector<LogWriterEntry> entries = {
        entry("devhub", "1111100", 6, "STDLOGDIR/devhub.kzlog", true, 2, kDefaultXsl),
        entry("devhub", "1", 1, "", false, 0, "none"),  // a second section of one name
        entry("featstore", "0", 0, "STDLOGDIR/featstore.xml", true, 0, "own.xsl"),
        entry("q\"<>&'", "1111111", 7, "tab\tlf\ncr\r", false, 1, "&amp;"),
        entry("\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x93\xb7", "11", 2, "\xc2\xa0", true, 2,
              "\xe6\x97\xa5.xsl"),
        entry("", "", -1, "", true, 1, kDefaultXsl),
    };
    // None of the entries has an empty stylesheet, since that would come back as the default and
    // break the plain comparison. Mask -1, with all 32 bits set, comes back as -1, and the
    // stylesheet "&amp;" has to be escaped again to return as these five characters.
    const std::string saved = logConfigurationText(entries);
    EXPECT_EQ(parse(saved), entries);
    EXPECT_EQ(logConfigurationText(parse(saved)), saved);
}

TEST(LogConfigurationFile, ValuesXmlCannotHoldAreLeftOutAndTheDocumentStaysWellFormed) {
    // Controls other than tab, line feed and carriage return; a stray byte stands for its ISO-8859-1
    // character.
    const std::vector<LogWriterEntry> entries = {
        entry("a\x01"
              "b\x1f"
              "c",
              "1", 1, "x\xff", true, 0, "")};
    // The controls 0x01 and 0x1f vanish from the name and leave "abc". The byte 0xff is not valid
    // UTF-8, so it is taken as U+00FF and saved as the two bytes c3 bf.
    const std::vector<LogWriterEntry> loaded = parse(logConfigurationText(entries));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "abc");
    EXPECT_EQ(loaded[0].outputFile, "x\xc3\xbf");
}

// The libraries' reader takes from every saved section the masks, file, format and stylesheet that
// camdesk's reader gives; without a file name it switches the file output off.
TEST(LogConfigurationFile, TheLibrariesReaderAgrees) {
    for (const Golden& g : goldenFiles()) {
        const std::string document = readFile(golden(g.file));
        for (const LogWriterEntry& e : parse(document)) {
            // The libraries' reader is made for one section name and takes that section's values,
            // so the same document is read again for each entry.
            CDebugFileParser reader(e.name);
            ASSERT_TRUE(reader.create());
            ASSERT_TRUE(reader.parse(document.data(), document.size(), true));
            SCOPED_TRACE(g.file + (" " + e.name));
            EXPECT_TRUE(reader.found());
            EXPECT_EQ(reader.kindMask(), kz::parseBitDigits(e.flags.c_str()));
            const uint32_t mask = static_cast<uint32_t>(e.outputMask);
            // An entry without a file name loses the file bit in the libraries' reader, while
            // camdesk's reader keeps the mask as saved.
            EXPECT_EQ(reader.outputMask(), e.outputFile.empty() ? mask & ~LogMsgWriter::outputFile : mask);
            EXPECT_EQ(reader.outputFile(), e.outputFile);
            EXPECT_EQ(reader.fileFormat(), e.fileFormat);
            EXPECT_EQ(reader.stylesheet(), e.stylesheet);
            EXPECT_EQ(reader.clearFile(), e.clearFile);
        }
    }
}

// A writer of the libraries configured from a saved file in the logs folder, as at a program's start.
TEST(LogConfigurationFile, ALogWriterStartsWithTheSavedSection) {
    char pattern[] = "/tmp/kzlogconfig-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string logs = std::string(pattern) + "/Logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    // Set before the writers are made, because they find the configuration file through this
    // folder's "Logs" subfolder.
    setenv("KZKESTO_ZEVERIV_DATA_DIR", pattern, 1);
    // The process ID keeps the value different between test processes that run at the same time.
    setenv("KZ_NAMED_OBJECT_NAMESPACE", ("logconfig-" + std::to_string(getpid())).c_str(), 1);
    std::ofstream(logs + "/kzDebugFlags.kzd", std::ios::binary)
        << logConfigurationText({entry("writerText", "1111100", 6, "STDLOGDIR/writerText", true, 1, ""),
                                 entry("writerQuiet", "100", 2, "", false, 0, "")});
    {
        // The saved section is called "writerText"; the different case here shows that the writer
        // finds its section without regard to case.
        LogMsgWriter writer("writertext", "kzDebugFlags.kzd");
        // The flags 1111100 are 0x7C in binary digits, and the writer adds the top bit. The quiet
        // writer below shows the same: 100 is 4 and becomes 0x80000004.
        EXPECT_EQ(writer.kindMask(), 0x8000007Cu);
        EXPECT_EQ(writer.outputMask(), 6u);
        EXPECT_EQ(writer.fileFormat(), kz::logFormatText);
        // STDLOGDIR becomes the logs folder, and the text format adds ".txt" to a name saved
        // without an ending.
        EXPECT_EQ(writer.outputFileName(), logs + "/writerText.txt");
        writer.logStandardMessage("configured from the saved file\n");
        LogMsgWriter quiet("writerQuiet", "kzDebugFlags.kzd");
        EXPECT_EQ(quiet.kindMask(), 0x80000004u);
        EXPECT_EQ(quiet.outputMask(), LogMsgWriter::outputDebug);
    }
    // Read after the block, when both writers are destroyed and hold no text back.
    EXPECT_NE(readFile(logs + "/writerText.txt").find("configured from the saved file"), std::string::npos);
    unsetenv("KZKESTO_ZEVERIV_DATA_DIR");
    std::filesystem::remove_all(pattern);
}

TEST(LogConfigurationFile, BadFilesGiveTheParsersError) {
    struct Case {
        const char* what;
        std::string text;
        XML_Error error;
    };
    // Each entity repeats the one before ten times. &a; has 10 characters, so &h; stands for 10 to
    // the power of 8, or 100 million, in a document of less than a thousand. The parser has to
    // stop at its amplification limit and not build the value.
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]><DebugWriterList><DebugWriter name=\"&h;\"/>"
        "</DebugWriterList>";
    const std::vector<Case> cases = {
        {"unclosed", "<DebugWriterList><DebugWriter name=\"a\">", XML_ERROR_NO_ELEMENTS},
        {"mismatched", "<DebugWriterList></DebugWriter>", XML_ERROR_TAG_MISMATCH},
        {"two equal attributes", "<DebugWriter name=\"a\" name=\"b\"/>", XML_ERROR_DUPLICATE_ATTRIBUTE},
        {"undefined entity", "<DebugWriter name=\"&nothing;\"/>", XML_ERROR_UNDEFINED_ENTITY},
        {"not XML", std::string("\0\0\0", 3), XML_ERROR_INVALID_TOKEN},
        {"entity expansion", laughs, XML_ERROR_AMPLIFICATION_LIMIT_BREACH},
    };
    for (const Case& c : cases) {
        XML_Error error = XML_ERROR_NONE;
        // Passing the error pointer also tells parse() not to expect success. The zero bytes of
        // the "not XML" case need the explicit length above, as a plain literal would end at the
        // first of them.
        parse(c.text, &error);
        EXPECT_EQ(error, c.error) << c.what;
    }
}

TEST(LogConfigurationFile, ReadingAFileInPieces) {
    const std::string path = "/tmp/kzlogconfig-" + std::to_string(getpid()) + ".kzd";
    // Opens the file anew for each call, so the read starts at the first byte. The parser belongs
    // to the caller, who can then look at its entries or its error code.
    const auto load = [&](LogConfigurationFileParser& parser) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        EXPECT_NE(file, nullptr);
        const LogConfigurationRead result = parseLogConfigurationFile(file, parser);
        std::fclose(file);
        return result;
    };
    // More sections than one piece of the reading holds.
    std::vector<LogWriterEntry> many;
    // 3000 sections make more than 300,000 bytes, so sections are cut by the borders between
    // pieces. The remainders run through the eight masks, both clearFile values and the three
    // formats.
    for (int i = 0; i < 3000; ++i)
        many.push_back(
            entry("w" + std::to_string(i), "1", i % 8, "STDLOGDIR/f", i % 2 == 0, i % 3, kDefaultXsl));
    std::ofstream(path, std::ios::binary) << logConfigurationText(many);
    LogConfigurationFileParser all;
    EXPECT_EQ(load(all), LogConfigurationRead::parsed);
    EXPECT_EQ(all.entries(), many);

    // An empty file is not parsed.
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    LogConfigurationFileParser none;
    // Given to the parser, a document of no bytes would be XML_ERROR_NO_ELEMENTS; the reading has
    // to answer "parsed" without asking it.
    EXPECT_EQ(load(none), LogConfigurationRead::parsed);
    EXPECT_TRUE(none.entries().empty());

    // A file beyond what one buffer could hold ends at its first bad byte, without reading on.
    ASSERT_EQ(truncate(path.c_str(), (off_t{1} << 32) + 5), 0);
    LogConfigurationFileParser huge;
    EXPECT_EQ(load(huge), LogConfigurationRead::xmlError);
    EXPECT_EQ(huge.errorCode(), XML_ERROR_INVALID_TOKEN);
    std::remove(path.c_str());

    // A folder opens but cannot be read.
    std::FILE* folder = std::fopen("/tmp", "rb");
    ASSERT_NE(folder, nullptr);
    LogConfigurationFileParser unreadable;
    // The error comes from the read and not from the open, and it has its own result so that it is
    // not taken for bad XML.
    EXPECT_EQ(parseLogConfigurationFile(folder, unreadable), LogConfigurationRead::readFailed);
    std::fclose(folder);
}
