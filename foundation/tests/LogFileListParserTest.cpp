/*
 * Feeds small XML texts to the log file list parser through temporary streams and checks the
 * result, the collected names and the reported errors. The caller closes the stream, after a
 * failed parse too.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/DebugOutput.h"
#include "foundation/LogFileListParser.h"

namespace {

// A stream over the given text; closed by the caller.
std::FILE* streamOf(const std::string& text) {
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    // Writing leaves the position at the end, where the parser would find nothing to read.
    std::rewind(f);
    return f;
}

}  // namespace

// A logfile element without a name is skipped silently and an unknown tag is reported, but neither
// makes the parse fail. Names arrive with their entities decoded.
TEST(LogFileListParser, CollectsNames) {
    kz::DebugOutputCapture debug;
    std::FILE* f = streamOf("<logfiles>\n  <logfile name=\"a.kzlog\" />\n  <logfile name=\"b &amp; c.kzlog\" />\n"
                            "  <logfile other=\"x\" />\n  <odd />\n</logfiles>");
    CLogFileListParser parser;
    EXPECT_TRUE(parser.parseFile(f));
    std::fclose(f);
    EXPECT_EQ(parser.names(), (std::vector<std::string>{"a.kzlog", "b & c.kzlog"}));
    EXPECT_EQ(debug.text(), "CLogFileListParser::OnStartElement: Unrecognized XML tag: odd\n");
}

TEST(LogFileListParser, NullOrEmptyStreamIsFalse) {
    CLogFileListParser parser;
    EXPECT_FALSE(parser.parseFile(nullptr));
    std::FILE* f = streamOf("");
    EXPECT_FALSE(parser.parseFile(f));
    std::fclose(f);
}

// The text breaks off inside the second name; the entry completed before that point is kept.
TEST(LogFileListParser, MalformedListReportsExpatError) {
    std::FILE* f = streamOf("<logfiles>\n  <logfile name=\"a.kzlog\" />\n  <logfile name=\"b");
    CLogFileListParser parser;
    EXPECT_FALSE(parser.parseFile(f));
    std::fclose(f);
    EXPECT_NE(parser.errorCode(), XML_ERROR_NONE);
    EXPECT_EQ(parser.names(), (std::vector<std::string>{"a.kzlog"}));
}
