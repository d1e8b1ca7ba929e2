/*
 * Checks the text helpers with tables of input and output, then builds writers on various flags
 * files and reads what they send to the debug output. The capture has to exist before the writer,
 * because the constructor already logs the connection and the configuration. Tests that look at a
 * single message clear the capture after construction for the same reason.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "LogFixture.h"
#include "foundation/DebugOutput.h"
#include "foundation/LogMsgWriter.h"

// Leading zeros are dropped and the digits are grouped in eights from the right, so 0x100 becomes
// "1 00000000". A mask of 0 gives an empty text, not "0".
TEST(LogMsgWriterText, BitmaskText) {
    struct Case {
        uint32_t mask;
        const char* text;
    } cases[] = {
        {0, ""},
        {0x1, "1"},
        {0xFF, "11111111"},
        {0x100, "1 00000000"},
        {0x1FF, "1 11111111"},
        {0x8000003E, "10000000 00000000 00000000 00111110"},
        {0x80000000, "10000000 00000000 00000000 00000000"},
        {0xFFFFFFFF, "11111111 11111111 11111111 11111111"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kz::bitmaskText(c.mask), c.text) << std::hex << c.mask;
    }
}

// The bits are 1 for standard out, 2 for debug output and 4 for the file, listed in that order: 6
// gives the last two. In the path '&', '"' and '<' become '#', the same characters that
// escapeXmlMessage would expand, while '>' stays.
TEST(LogMsgWriterText, OutputText) {
    struct Case {
        uint32_t outputs;
        const char* path;
        const char* text;
    } cases[] = {
        {0, "", ""},
        {1, "", "standard out"},
        {2, "", "system debug output"},
        {4, "/l/a.xml", "file(/l/a.xml)"},
        {7, "/l/a.xml", "standard out, system debug output, file(/l/a.xml)"},
        {6, "/l/R&D \"x\" <y>.xml", "system debug output, file(/l/R#D #x# #y>.xml)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kz::outputText(c.outputs, c.path), c.text) << c.outputs;
    }
}

// Text that is already escaped is escaped again, so a reader gets back exactly what was logged.
// '>' and line ends pass unchanged.
TEST(LogMsgWriterText, XmlEscaping) {
    struct Case {
        const char* message;
        const char* escaped;
    } cases[] = {
        {"a<b & \"c\"", "a&lt;b &amp; &quot;c&quot;"},
        {"plain > text\n", "plain > text\n"},
        {"&amp;", "&amp;amp;"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kz::escapeXmlMessage(c.message), c.escaped) << c.message;
    }
}

// STDLOGDIR is replaced once, so a second one remains as part of the file name. The extension is
// added unless the name already ends in the one for its format, with the same case: "a.txt" as
// format 0 becomes "a.txt.xml". An unknown format number counts as xml.
TEST(LogMsgWriterText, LogFilePaths) {
    struct Case {
        const char* name;
        int format;
        const char* path;
    } cases[] = {
        {"STDLOGDIR/my", 2, "/d/Logs/my.kzlog"},
        {"C:/x/a.xml", 0, "C:/x/a.xml"},
        {"a.txt", 0, "a.txt.xml"},
        {"a", 1, "a.txt"},
        {"a.TXT", 1, "a.TXT.txt"},
        {"STDLOGDIR/STDLOGDIR", 0, "/d/Logs/STDLOGDIR.xml"},
        {"x", 9, "x.xml"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogMsgWriter::buildLogFilePath("/d/Logs", c.name, c.format), c.path) << c.name;
    }
    EXPECT_STREQ(LogMsgWriter::fileExtension(0), ".xml");
    EXPECT_STREQ(LogMsgWriter::fileExtension(1), ".txt");
    EXPECT_STREQ(LogMsgWriter::fileExtension(2), ".kzlog");
    EXPECT_STREQ(LogMsgWriter::fileExtension(-1), ".xml");
}

using LogMsgWriterTest = LogTest;

// Without a flags file the kind mask has just its top bit, which belongs to logAlways, and output
// goes to the debug output. Errors are therefore dropped as well.
TEST_F(LogMsgWriterTest, WithoutFlagsFileOnlyAlwaysMessagesReachTheDebugOutput) {
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    EXPECT_EQ(writer.kindMask(), 0x80000000u);
    EXPECT_EQ(writer.outputMask(), 0x2u);
    const std::string text = debug.text();
    EXPECT_EQ(text.find("WARNING!!!"), std::string::npos);
    EXPECT_NE(text.find("}: LogMsgWriter::logCurrentConfiguration: output set to system debug output, bitmask set "
                        "to 10000000 00000000 00000000 00000000.\n"),
              std::string::npos)
        << text;
    debug.clear();
    writer.logError("e\n");
    writer.logImportantInformation("i\n");
    EXPECT_EQ(debug.text(), "");
    writer.logAlways("a\n");
    // The braces hold four padded numbers, which are followed by the message.
    EXPECT_TRUE(std::regex_match(debug.text(), std::regex(R"(\{ *\d+, +\d+, +\d+, +\d+\}: a\n)")))
        << debug.text();
}

// A flags file without an entry for the writer differs from no flags file at all: the output mask
// becomes 0 instead of 2, and even logAlways writes nothing.
TEST_F(LogMsgWriterTest, FileWithoutEntryLeavesNoOutput) {
    writeFlags(R"(<DebugWriter name="other" flags="111111" outputmask="111" />)");
    kz::DebugOutputCapture debug;
    {
        LogMsgWriter writer("w", "kzDebugFlags.kzd");
        EXPECT_EQ(writer.outputMask(), 0u);
        writer.logAlways("a\n");
    }
    EXPECT_EQ(debug.text(), "");
}

// Entries are found without regard to case, but the log shows the name as the caller passed it.
// The flags "110110" are 0x36 in binary digits, and the bit for logAlways is added to them, which
// gives 0x80000036.
TEST_F(LogMsgWriterTest, KindMaskSelectsMessages) {
    writeFlags(R"(<DebugWriter name="myWriter" flags="110110" outputmask="010" />)");
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("MYWRITER", "kzDebugFlags.kzd");
    EXPECT_EQ(writer.kindMask(), 0x80000036u);
    EXPECT_EQ(writer.outputMask(), 0x2u);
    EXPECT_NE(debug.text().find("connected to logger MYWRITER"), std::string::npos);
    debug.clear();
    writer.logError("error %d\n", 3);  // kind 3 (0x08) is not in the mask
    EXPECT_EQ(debug.text(), "");
    writer.logWarning("warning %d\n", 2);
    writer.logFatalError("fatal\n");
    const std::string text = debug.text();
    EXPECT_NE(text.find("}: warning 2\n"), std::string::npos);
    EXPECT_NE(text.find("}: fatal\n"), std::string::npos);
}

TEST_F(LogMsgWriterTest, TimeDifferenceIsSincePreviousMessageOfTheProcess) {
    writeFlags(R"(<DebugWriter name="w" flags="1" outputmask="010" />)");
    kz::DebugOutputCapture debug;
    // The constructor's own messages are logged at 1000, so the message at 1025 must show a
    // difference of 25.
    setClockMs(1000);
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    setClockMs(1025);
    debug.clear();
    writer.logAlways("x\n");
    // The first 25 characters cover the tick and the difference, both padded to ten places.
    EXPECT_EQ(debug.text().substr(0, 25), "{      1025,         25, ") << debug.text();
}

// The mark after the 1000 characters would be missing if formatting were cut off at some buffer
// size.
TEST_F(LogMsgWriterTest, LongMessageIsWrittenWhole) {
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    debug.clear();
    const std::string text(1000, 'z');
    writer.logAlways("%s|\n", text.c_str());
    EXPECT_NE(debug.text().find("}: " + text + "|\n"), std::string::npos);
}

// The first entry is complete and its values stay in force: "10" with the top bit gives
// 0x80000002, and "011" gives 3. The broken second entry changes nothing and leads to an error
// message.
TEST_F(LogMsgWriterTest, MalformedFlagsFileUsesWhatWasGathered) {
    writeFile(logDir_ + "/kzDebugFlags.kzd",
              R"(<DebugWriterList><DebugWriter name="w" flags="10" outputmask="011" /><DebugWriter name="w" &&)");
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    EXPECT_EQ(writer.kindMask(), 0x80000002u);
    EXPECT_EQ(writer.outputMask(), 0x3u);
    EXPECT_TRUE(std::regex_search(debug.text(),
                                  std::regex(R"(\}: LogMsgWriter::processDebugData: ERROR!!! XML error: \d+\(.+\)\.\n)")))
        << debug.text();
}

// The settings stand in a file of a different name and must not be used, so the writer falls back
// to the same masks as without any flags file.
TEST_F(LogMsgWriterTest, MissingFlagsFileIsAWarning) {
    writeFlags(R"(<DebugWriter name="w" flags="100" outputmask="010" />)");
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "missing.kzd");
    EXPECT_EQ(writer.kindMask(), 0x80000000u);  // the warning itself is not let through
    EXPECT_EQ(writer.outputMask(), 0x2u);
}

// Answers false when there is no flags file. An entry with nothing but a matching name is enough,
// and case doesn't matter.
TEST_F(LogMsgWriterTest, IsLogWriterConfigured) {
    EXPECT_FALSE(kz::isLogWriterConfigured("w", "kzDebugFlags.kzd"));
    writeFlags(R"(<DebugWriter name="myWriter" />)");
    EXPECT_TRUE(kz::isLogWriterConfigured("MYWRITER", "kzDebugFlags.kzd"));
    EXPECT_FALSE(kz::isLogWriterConfigured("other", "kzDebugFlags.kzd"));
}

// The role goes with a named mutex and not with the writer's name: the second writer finds the one
// that the first, still alive, has created.
TEST_F(LogMsgWriterTest, OnlyTheFirstWriterIsFirstUser) {
    LogMsgWriter first("a", "kzDebugFlags.kzd");
    LogMsgWriter second("b", "kzDebugFlags.kzd");
    EXPECT_TRUE(first.firstUser());
    EXPECT_FALSE(second.firstUser());
}
