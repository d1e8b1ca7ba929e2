/*
 * Feeds small XML texts to CDebugFileParser and checks the settings it gathers for one writer. A
 * parser is bound to a writer name, takes its masks, file and format from matching DebugWriter
 * entries, and separately collects the kzlog files of all entries. The parse helper covers
 * well-formed lists; the last test drives the parser directly because its text must stay cut off.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/DebugFileParser.h"
#include "foundation/DebugOutput.h"

namespace {

struct Parsed {
    bool ok;
    CDebugFileParser parser;
    explicit Parsed(const std::string& writer) : ok(false), parser(writer) {}
};

// Wraps the entries in the root element and parses them as one final piece. create must succeed
// before parse is called, and ok is true only when both did. Whether the writer was found is a
// separate question, answered by found.
std::unique_ptr<Parsed> parse(const std::string& writer, const std::string& entries) {
    auto result = std::make_unique<Parsed>(writer);
    const std::string text = "<DebugWriterList>" + entries + "</DebugWriterList>";
    result->ok = result->parser.create() && result->parser.parse(text.data(), text.size(), true);
    return result;
}

}  // namespace

// The rightmost digit is bit 0, so "110" gives 2 + 4 = 0x6. The position counts modulo 32: in a
// text of 33 digits the leading 1 lands on bit 0 again.
TEST(DebugFileParser, BitDigits) {
    struct Case {
        const char* digits;
        std::uint32_t mask;
    } cases[] = {
        {"", 0},
        {"0", 0},
        {"1", 0x1},
        {"10", 0x2},
        {"111110", 0x3E},
        {"110", 0x6},
        {"010", 0x2},
        {"100", 0x4},
        {"1x1", 0x5},    // any character but '1' leaves its bit clear
        {"2", 0},
        {"10000000000000000000000000000000", 0x80000000},
        {"100000000000000000000000000000000", 0x1},  // position 32 wraps to bit 0
        {"1000000000000000000000000000000000", 0x2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kz::parseBitDigits(c.digits), c.mask) << c.digits;
    }
}

// Names match in full and in any case, so "texts" is not "text"; every unlisted name gives 0.
TEST(DebugFileParser, FileFormatNames) {
    struct Case {
        const char* value;
        int format;
    } cases[] = {{"text", 1}, {"Text", 1}, {"TEXT", 1}, {"kzlog", 2}, {"KzLog", 2},
                 {"xml", 0},  {"html", 0}, {"", 0},     {"texts", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(kz::parseFileFormat(c.value), c.format) << c.value;
    }
}

TEST(DebugFileParser, NameMatchesWithoutRegardToCase) {
    auto p = parse("MYWRITER", R"(<DebugWriter name="myWriter" flags="111110" outputmask="010" />)");
    ASSERT_TRUE(p->ok);
    EXPECT_TRUE(p->parser.found());
    EXPECT_EQ(p->parser.kindMask(), 0x3Eu);
    EXPECT_EQ(p->parser.outputMask(), 0x2u);
    EXPECT_FALSE(kz::writerNameMatches("myWriter", "myWriter2"));
}

// A list without a matching entry still parses successfully. These initial values differ from the
// defaults of an entry that has flags, where clearFile is true and the format is 0.
TEST(DebugFileParser, InitialValuesWithoutEntry) {
    auto p = parse("w", R"(<DebugWriter name="other" flags="1" />)");
    ASSERT_TRUE(p->ok);
    EXPECT_FALSE(p->parser.found());
    EXPECT_EQ(p->parser.kindMask(), 0u);
    EXPECT_EQ(p->parser.outputMask(), 0u);
    EXPECT_EQ(p->parser.fileFormat(), 2);
    EXPECT_FALSE(p->parser.clearFile());
    EXPECT_EQ(p->parser.stylesheet(), "kzKESTO_zeverivLogFile.xsl");
}

// The flags attribute is the gate: without it the entry counts as found, but its other attributes
// are ignored and the initial values stay.
TEST(DebugFileParser, EntryWithoutFlagsConfiguresNothing) {
    auto p = parse("w", R"(<DebugWriter name="w" outputmask="111" outputfile="x" fileFormat="text" />)");
    ASSERT_TRUE(p->ok);
    EXPECT_TRUE(p->parser.found());
    EXPECT_EQ(p->parser.kindMask(), 0u);
    EXPECT_EQ(p->parser.outputMask(), 0u);
    EXPECT_EQ(p->parser.outputFile(), "");
    EXPECT_EQ(p->parser.fileFormat(), 2);
}

// With flags present, an absent outputmask gives 0x2, while an empty one gives 0. Mask "100"
// without an outputfile ends as 0, whereas "110" and "101" with a file keep bit 2. clearFile is
// true when absent and otherwise follows its number: 7 is true, 0 and the non-numeric x are false.
TEST(DebugFileParser, Attributes) {
    struct Case {
        const char* entry;
        std::uint32_t outputMask;
        const char* outputFile;
        bool clear;
        int format;
        const char* stylesheet;
    } cases[] = {
        {R"(flags="1")", 0x2, "", true, 0, "kzKESTO_zeverivLogFile.xsl"},
        {R"(flags="1" outputmask="")", 0x0, "", true, 0, "kzKESTO_zeverivLogFile.xsl"},
        {R"(flags="1" outputmask="100")", 0x0, "", true, 0, "kzKESTO_zeverivLogFile.xsl"},
        {R"(flags="1" outputmask="110" outputfile="STDLOGDIR/a")", 0x6, "STDLOGDIR/a", true, 0,
         "kzKESTO_zeverivLogFile.xsl"},
        {R"(flags="1" outputmask="101" outputfile="a" clearFile="0" fileFormat="Text")", 0x5, "a", false, 1,
         "kzKESTO_zeverivLogFile.xsl"},
        {R"(flags="1" clearFile="7" fileFormat="kzlog" stylesheet="none")", 0x2, "", true, 2, "none"},
        {R"(flags="1" clearFile="x" fileFormat="html")", 0x2, "", false, 0, "kzKESTO_zeverivLogFile.xsl"},
    };
    for (const Case& c : cases) {
        auto p = parse("w", std::string("<DebugWriter name=\"w\" ") + c.entry + " />");
        ASSERT_TRUE(p->ok) << c.entry;
        EXPECT_EQ(p->parser.kindMask(), 0x1u) << c.entry;
        EXPECT_EQ(p->parser.outputMask(), c.outputMask) << c.entry;
        EXPECT_EQ(p->parser.outputFile(), c.outputFile) << c.entry;
        EXPECT_EQ(p->parser.clearFile(), c.clear) << c.entry;
        EXPECT_EQ(p->parser.fileFormat(), c.format) << c.entry;
        EXPECT_EQ(p->parser.stylesheet(), c.stylesheet) << c.entry;
    }
}

// The later entry replaces the earlier masks and does not merge with them: kinds 0x3 followed by
// 0x4 give 0x4, not 0x7.
TEST(DebugFileParser, LaterEntryOverridesEarlier) {
    auto p = parse("w", R"(<DebugWriter name="w" flags="11" /><DebugWriter name="W" flags="100" outputmask="1" />)");
    ASSERT_TRUE(p->ok);
    EXPECT_EQ(p->parser.kindMask(), 0x4u);
    EXPECT_EQ(p->parser.outputMask(), 0x1u);
}

// A file is collected when the format is kzlog and an outputfile is given, even if the entry has
// no name or flags. Entry b fails on the format and d on the file. The order is that of the
// document, and found stays false because no entry is named w.
TEST(DebugFileParser, CollectsKzlogFilesOfEveryWriter) {
    auto p = parse("w", R"(<DebugWriter name="a" outputfile="STDLOGDIR/a" fileFormat="kzlog" />)"
                        R"(<DebugWriter name="b" outputfile="b" fileFormat="xml" />)"
                        R"(<DebugWriter outputfile="c.kzlog" fileFormat="KZLOG" />)"
                        R"(<DebugWriter name="d" fileFormat="kzlog" />)");
    ASSERT_TRUE(p->ok);
    EXPECT_EQ(p->parser.kzlogFiles(), (std::vector<std::string>{"STDLOGDIR/a", "c.kzlog"}));
    EXPECT_FALSE(p->parser.found());
}

TEST(DebugFileParser, UnknownElementGoesToDebugOutput) {
    // The capture must exist before parsing, since the message is written while the element is
    // read. An unknown element is reported but does not stop the entries after it.
    kz::DebugOutputCapture debug;
    auto p = parse("w", R"(<Other /><DebugWriter name="w" flags="1" />)");
    ASSERT_TRUE(p->ok);
    EXPECT_TRUE(p->parser.found());
    EXPECT_EQ(debug.text(), "CDebugFileParser::OnStartElement: Unrecognized XML tag: Other\n");
}

TEST(DebugFileParser, MalformedTextKeepsWhatWasGathered) {
    CDebugFileParser parser("w");
    const std::string text = R"(<DebugWriterList><DebugWriter name="w" flags="101" /><DebugWriter name=)";
    ASSERT_TRUE(parser.create());
    // The text ends inside a tag and is declared final, so parsing fails. The first entry was
    // complete by then, and its flags "101" remain as 0x5.
    EXPECT_FALSE(parser.parse(text.data(), text.size(), true));
    EXPECT_NE(parser.errorCode(), XML_ERROR_NONE);
    EXPECT_STRNE(parser.errorText(), "");
    EXPECT_TRUE(parser.found());
    EXPECT_EQ(parser.kindMask(), 0x5u);
}
