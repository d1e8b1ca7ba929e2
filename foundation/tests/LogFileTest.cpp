/*
 * Runs LogMsgWriter on real files and checks what ends up on disk: head, records, closing tag,
 * backup and the list of kzlog files. Where a test needs settings, it writes the flags file before
 * it builds the writer, because the constructor reads the flags and opens the output. Checks on a
 * finished file come after the writer's scope has ended, since the destructor adds the disconnect
 * record and the closing tag.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "LogFixture.h"
#include "foundation/DebugOutput.h"
#include "foundation/LogFilePtr.h"
#include "foundation/LogMsgWriter.h"

using LogFileTest = LogTest;

// Both kinds of slash become '#' so that a path can serve as an object name; the lock name has a
// fixed suffix, which keeps it apart from the mutex name of the same path. The head leaves out the
// stylesheet line for "none" in lower case and for null, whereas "None" is taken as the name of a
// stylesheet. The path in the head is escaped like other XML text.
TEST(LogFileNames, LockNamesAndHead) {
    EXPECT_EQ(kz::logFileMutexName("C:\\logs/a.xml"), "C:#logs#a.xml");
    EXPECT_EQ(kz::logFileLockName("/l/a.xml"), "#l#a.xmlE1181EB1-E598-46ab-B2EB-FA5B9B2FBF03");
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone=\"yes\"?>\n";
    EXPECT_EQ(kz::xmlFileHeader("/l/a.xml", "none"), declaration + "<kzKESTO_zeverivLogFile name=\"/l/a.xml\">\n");
    EXPECT_EQ(kz::xmlFileHeader("/l/a.xml", "None"),
              declaration + "<?xml-stylesheet href=\"None\" type=\"text/xsl\"?>\n<kzKESTO_zeverivLogFile name=\"/l/a.xml\">\n");
    EXPECT_EQ(kz::xmlFileHeader(nullptr, nullptr), declaration + "<kzKESTO_zeverivLogFile name=\"\">\n");
    EXPECT_EQ(kz::xmlFileHeader("/l/R&D.xml", "none"), declaration + "<kzKESTO_zeverivLogFile name=\"/l/R&amp;D.xml\">\n");
}

TEST_F(LogFileTest, XmlFileHasOneHeadRecordsAndTheClosingTag) {
    writeFlags(R"(<DebugWriter name="w" flags="111110" outputmask="100" outputfile="STDLOGDIR/a" />)");
    const std::string path = logDir_ + "/a.xml";
    {
        LogMsgWriter writer("w", "kzDebugFlags.kzd");
        EXPECT_EQ(writer.outputFileName(), path);
        // The mask is written in binary digits: "100" is 4, the bit for file output.
        EXPECT_EQ(writer.outputMask(), 0x4u);
        writer.logWarning("a<b & \"c\"\n");
    }
    const std::string text = readFile(path);
    // With a start position of 0, rfind can match only at the beginning, so this checks that the
    // text starts with the head.
    EXPECT_EQ(text.rfind(kz::xmlFileHeader(path.c_str(), "kzKESTO_zeverivLogFile.xsl"), 0), 0u) << text;
    EXPECT_EQ(occurrences(text, "<?xml version"), 1u);
    // The closing tag is 25 characters long, so nothing, not even a line end, may follow it.
    EXPECT_EQ(text.substr(text.size() - 25), "</kzKESTO_zeverivLogFile>");
    EXPECT_NE(text.find("df=\"2\" msg=\"a&lt;b &amp; &quot;c&quot;\n\" />\n"), std::string::npos) << text;
    std::vector<std::string> messages;
    ASSERT_TRUE(parseRecords(text, messages)) << text;
    EXPECT_EQ(messages.back(), "LogMsgWriter::~LogMsgWriter: Process " + std::to_string(getpid()) +
                                   " disconnected from logger w. ");  // the line end reads as a blank
}

// The flags "100" have bit 2 set, which is the kind of a warning and shows up as df=" 2". The Text
// format pads the numbers, puts the message after a colon and uses neither head nor tags.
TEST_F(LogFileTest, TextRecordOfAWarning) {
    writeFlags(R"(<DebugWriter name="w" flags="100" outputmask="100" outputfile="STDLOGDIR/t" fileFormat="Text" />)");
    {
        LogMsgWriter writer("w", "kzDebugFlags.kzd");
        writer.logWarning("careful\n");
    }
    const std::string text = readFile(logDir_ + "/t.txt");
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(ts=" *\d+" td=" *\d+" procId=" *\d+" threadId=" *\d+" df=" 2":careful\n)")))
        << text;
    EXPECT_EQ(text.find('<'), std::string::npos);
}

// With clearFile="0" the old records stay and new ones follow them. The last old record has tick
// 5000 and the clock stands at 7000, so the first new record must show a difference of 2000.
TEST_F(LogFileTest, AloneWithAnOldFileRewritesItAndGoesOnFromItsLastTick) {
    const std::string path = logDir_ + "/old.xml";
    const std::string head = kz::xmlFileHeader(path.c_str(), "none");
    writeFile(path, head + "<logmsg ts=\"4000\" td=\"0\" procId=\"1\" threadId=\"1\" df=\"5\" msg=\"x\" />\n" +
                        "<logmsg ts=\"5000\" td=\"1000\" procId=\"1\" threadId=\"1\" df=\"5\" msg=\"y\" />\n" +
                        "</kzKESTO_zeverivLogFile>");
    writeFlags(R"(<DebugWriter name="w" flags="100000" outputmask="100" outputfile="STDLOGDIR/old" clearFile="0" stylesheet="none" />)");
    // Set before the writer is built, because the constructor already logs its configuration and
    // that record carries the difference to the old file.
    setClockMs(7000);
    {
        LogMsgWriter writer("w", "kzDebugFlags.kzd");
        writer.logStandardMessage("z\n");
        // While a writer is open the file has no closing tag, so records can simply be appended;
        // the destructor puts it back.
        EXPECT_EQ(occurrences(readFile(path), "</kzKESTO_zeverivLogFile>"), 0u);
    }
    const std::string text = readFile(path);
    EXPECT_EQ(occurrences(text, head), 1u);
    EXPECT_EQ(occurrences(text, "</kzKESTO_zeverivLogFile>"), 1u);
    EXPECT_NE(text.find("ts=\"7000\" td=\"2000\""), std::string::npos) << text;
    std::vector<std::string> messages;
    ASSERT_TRUE(parseRecords(text, messages)) << text;
    EXPECT_EQ(messages.size(), 5u);  // x, y, the configuration, z and the disconnect
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
}

// Without a clearFile attribute an existing file is cleared: "old" moves to the backup and
// replaces "older" there. Building and destroying a writer is enough to leave a complete document,
// and since "old" is no XML, the successful parse shows that the new file started empty.
TEST_F(LogFileTest, ClearMovesTheOldFileToItsBackup) {
    const std::string path = logDir_ + "/c.xml";
    writeFile(path, "old");
    writeFile(path + ".bak", "older");
    writeFlags(R"(<DebugWriter name="w" flags="1" outputmask="100" outputfile="STDLOGDIR/c" />)");
    { LogMsgWriter writer("w", "kzDebugFlags.kzd"); }
    EXPECT_EQ(readFile(path + ".bak"), "old");
    std::vector<std::string> messages;
    EXPECT_TRUE(parseRecords(readFile(path), messages));
}

// Neither entry forbids clearing, yet the second writer must leave the file alone because the
// first still has it open. The head is written once, and the closing tag appears once although two
// writers are destroyed.
TEST_F(LogFileTest, AFileInUseIsNeverCleared) {
    const std::string path = logDir_ + "/u.xml";
    writeFlags(R"(<DebugWriter name="a" flags="100000" outputmask="100" outputfile="STDLOGDIR/u" />)"
               R"(<DebugWriter name="b" flags="100000" outputmask="100" outputfile="STDLOGDIR/u" />)");
    {
        LogMsgWriter a("a", "kzDebugFlags.kzd");
        a.logStandardMessage("from a\n");
        LogMsgWriter b("b", "kzDebugFlags.kzd");
        b.logStandardMessage("from b\n");
        EXPECT_FALSE(std::filesystem::exists(path + ".bak"));
    }
    const std::string text = readFile(path);
    EXPECT_EQ(occurrences(text, "<?xml version"), 1u);
    EXPECT_EQ(occurrences(text, "</kzKESTO_zeverivLogFile>"), 1u);
    std::vector<std::string> messages;
    ASSERT_TRUE(parseRecords(text, messages)) << text;
    // The blank at the end is the message's line end, which an XML parser turns into a space
    // inside an attribute.
    EXPECT_NE(std::find(messages.begin(), messages.end(), "from a "), messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), "from b "), messages.end());
}

// A kzlog file holds bare records without head or root element, so it starts directly with a
// record. Its name is also entered, without the folder, in files.kzloglist next to it.
TEST_F(LogFileTest, KzlogFileIsListed) {
    writeFlags(R"(<DebugWriter name="w" flags="10" outputmask="100" outputfile="STDLOGDIR/cam" fileFormat="kzlog" />)");
    {
        LogMsgWriter writer("w", "kzDebugFlags.kzd");
        EXPECT_EQ(writer.outputFileName(), logDir_ + "/cam.kzlog");
        writer.logImportantInformation("hello\n");
    }
    const std::string text = readFile(logDir_ + "/cam.kzlog");
    EXPECT_EQ(text.rfind("<logmsg ts=\"", 0), 0u) << text;
    EXPECT_NE(text.find("df=\"1\" msg=\"hello\n\" />\n"), std::string::npos);
    EXPECT_EQ(readFile(logDir_ + "/files.kzloglist"), "<logfiles>\n  <logfile name=\"cam.kzlog\" />\n</logfiles>");
}

// The first user of the log system writes the list anew from the flags entries, so the test has to
// avoid that role to get the broken list read. The mask "110" adds debug output to the file, which
// makes the XML error visible. The entry for gone.kzlog is dropped although it stands before the
// break.
TEST_F(LogFileTest, MalformedLogFileListIsRebuiltFromTheCurrentFile) {
    kz::CMutex other(false, LogMsgWriter::stdOutLockName);  // so the writer is not the first user
    writeFile(logDir_ + "/files.kzloglist", "<logfiles>\n  <logfile name=\"gone.kzlog\" />\n  <logfile name=");
    writeFlags(R"(<DebugWriter name="w" flags="1" outputmask="110" outputfile="STDLOGDIR/cam" fileFormat="kzlog" />)");
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    EXPECT_TRUE(std::regex_search(debug.text(),
                                  std::regex(R"(\}: LogMsgWriter::setOutputToFile: ERROR!!! XML error: \d+\(.+\)\.\n)")))
        << debug.text();
    EXPECT_EQ(readFile(logDir_ + "/files.kzloglist"), "<logfiles>\n  <logfile name=\"cam.kzlog\" />\n</logfiles>");
}

TEST_F(LogFileTest, LogFileListIsSortedBareAndEscaped) {
    writeFile(logDir_ + "/a.kzlog", "");
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    // Folders are cut off at either kind of slash, so "/x/a.kzlog" and "a.kzlog" become one entry.
    // The order goes by character code, which puts 'R' before 'a'.
    writer.writeLogFileList(logDir_, {"C:\\logs\\b.kzlog", "/x/a.kzlog", "a.kzlog", "R&D.kzlog"}, false);
    EXPECT_EQ(readFile(logDir_ + "/files.kzloglist"),
              "<logfiles>\n  <logfile name=\"R&amp;D.kzlog\" />\n  <logfile name=\"a.kzlog\" />\n"
              "  <logfile name=\"b.kzlog\" />\n</logfiles>");
    // With true, names without a file in the folder are left out; a.kzlog was created above and
    // b.kzlog was not.
    writer.writeLogFileList(logDir_, {"C:\\logs\\b.kzlog", "/x/a.kzlog"}, true);
    EXPECT_EQ(readFile(logDir_ + "/files.kzloglist"), "<logfiles>\n  <logfile name=\"a.kzlog\" />\n</logfiles>");
}

// The mask starts as "110", which is 6. When the file can't be created its bit 4 is taken out and
// 2 remains, so the error still reaches the debug output.
TEST_F(LogFileTest, FileThatCannotBeCreatedStopsFileOutput) {
    writeFlags(R"(<DebugWriter name="w" flags="1" outputmask="110" outputfile="STDLOGDIR/no/such/dir/f" />)");
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    EXPECT_EQ(writer.outputMask(), 0x2u);
    EXPECT_NE(debug.text().find("LogMsgWriter::setOutputToFile: ERROR!!! Can't create file '" + logDir_ +
                                "/no/such/dir/f.xml'. Stopping file output\n"),
              std::string::npos)
        << debug.text();
}

// The list is built from all entries of the flags file, not from the writer's own, as "w" has none
// here. Of the three, x is listed, y has no file on disk and z has another format.
TEST_F(LogFileTest, FirstUserListsTheKzlogFilesThatExist) {
    writeFile(logDir_ + "/x.kzlog", "");
    writeFlags(R"(<DebugWriter name="a" outputfile="STDLOGDIR/x" fileFormat="kzlog" />)"
               R"(<DebugWriter name="b" outputfile="STDLOGDIR/y" fileFormat="kzlog" />)"
               R"(<DebugWriter name="c" outputfile="STDLOGDIR/z" fileFormat="xml" />)");
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    ASSERT_TRUE(writer.firstUser());
    EXPECT_EQ(readFile(logDir_ + "/files.kzloglist"), "<logfiles>\n  <logfile name=\"x.kzlog\" />\n</logfiles>");
}

// A folder that isn't empty stands where the backup should go. Deleting it fails with ENOTEMPTY,
// the rename is tried nevertheless and fails with EISDIR, and both texts arrive in a single
// message.
TEST_F(LogFileTest, BackupFailuresAreReportedWithTheSystemText) {
    const std::string path = logDir_ + "/b.xml";
    writeFile(path, "old");
    std::filesystem::create_directories(path + ".bak/keep");  // can be neither deleted nor replaced
    writeFlags(R"(<DebugWriter name="w" flags="1" outputmask="110" outputfile="STDLOGDIR/b" />)");
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    EXPECT_NE(debug.text().find("}: Failed to delete file '" + path + ".bak'. errno: " + kz::errnoText(ENOTEMPTY) +
                                "(" + std::to_string(ENOTEMPTY) + ").Failed to rename file '" + path + "' to '" +
                                path + ".bak'. errno: " + kz::errnoText(EISDIR) + "(" + std::to_string(EISDIR) + ")."),
              std::string::npos)
        << debug.text();
    EXPECT_EQ(writer.outputMask(), 0x6u);  // the new file is opened all the same
}
