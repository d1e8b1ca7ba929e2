// Log output shared by processes: real child processes (the tests' helper program) log at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogFixture.h"
#include "foundation/DebugOutput.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/SyncObj.h"

using LogSharingTest = LogTest;

TEST_F(LogSharingTest, TwoProcessesWriteOneXmlFile) {
    constexpr int count = 300;
    writeFlags(R"(<DebugWriter name="shared" flags="111111" outputmask="100" outputfile="STDLOGDIR/shared" />)");
    // Both events are manual reset: one set() stays signalled, so it is not used up by the first
    // child that waits.
    kz::CEvent go(true, false, "go");
    kz::CEvent finish(true, false, "finish");
    ChildProcess first({"log", "shared", std::to_string(count)});
    ChildProcess second({"log", "shared", std::to_string(count)});
    ASSERT_TRUE(first.started() && second.started());
    go.set();  // both make their writer at once
    EXPECT_EQ(first.readLine(), "written");
    EXPECT_EQ(second.readLine(), "written");
    finish.set();
    EXPECT_EQ(first.wait(), 0);
    EXPECT_EQ(second.wait(), 0);

    const std::string path = logDir_ + "/shared.xml";
    const std::string text = readFile(path);
    // rfind with position 0 can only match at the start, so a result of 0 means the file begins
    // with this header.
    EXPECT_EQ(text.rfind(kz::xmlFileHeader(path.c_str(), "kzKESTO_zeverivLogFile.xsl"), 0), 0u) << text.substr(0, 300);
    EXPECT_EQ(occurrences(text, "<?xml version"), 1u);
    EXPECT_EQ(occurrences(text, "<kzKESTO_zeverivLogFile "), 1u);
    EXPECT_EQ(occurrences(text, "</kzKESTO_zeverivLogFile>"), 1u);
    // The end tag is 25 characters long, so this requires that nothing follows it, not even a line
    // break.
    EXPECT_EQ(text.substr(text.size() - 25), "</kzKESTO_zeverivLogFile>");
    EXPECT_FALSE(std::filesystem::exists(path + ".bak"));

    std::vector<std::string> messages;
    ASSERT_TRUE(parseRecords(text, messages));
    // Every line between head and tail is one whole record.
    const std::regex record(R"(<logmsg ts="\d+" td="\d+" procId="\d+" threadId="\d+" df="\d+" msg="[^"]*" />)");
    std::size_t lines = 0;
    // Skips the three characters that end the root tag's line, which puts begin on the first
    // record.
    std::size_t begin = text.find("\">\n") + 3;
    // end is the position of the space before "/>". The record therefore runs to end + 3, and the
    // next one starts after the line break, at end + 4.
    for (std::size_t end; (end = text.find(" />\n", begin)) != std::string::npos; begin = end + 4, ++lines) {
        ASSERT_TRUE(std::regex_match(text.substr(begin, end + 3 - begin), record)) << text.substr(begin, end + 3 - begin);
    }
    // The raw line scan and the parser must agree, so no record may be hidden inside or between
    // lines.
    EXPECT_EQ(lines, messages.size());
    const std::regex ours(R"(process (\d+) message (\d+): a<b & "c" )");
    std::vector<std::string> perProcess[2];
    std::vector<int> pids;
    for (const std::string& m : messages) {
        std::smatch match;
        if (std::regex_match(m, match, ours)) {
            const int pid = std::stoi(match[1]);
            if (std::find(pids.begin(), pids.end(), pid) == pids.end()) {
                pids.push_back(pid);
            }
            // A process's position in pids, by first appearance, selects its slot in perProcess.
            const auto index = std::find(pids.begin(), pids.end(), pid) - pids.begin();
            // Must stay ahead of the push_back: a third process id would index past the
            // two-element array.
            ASSERT_LT(index, 2);
            perProcess[index].push_back(match[2]);
        }
    }
    ASSERT_EQ(pids.size(), 2u);
    for (const auto& numbers : perProcess) {
        ASSERT_EQ(numbers.size(), static_cast<std::size_t>(count));
        // Records of the two processes may interleave, but within each one the numbers must run 0
        // to 299 with no gap, repeat or swap.
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(numbers[i], std::to_string(i));
        }
    }
    // Each process's first record: no earlier message, so no time difference.
    for (int pid : pids) {
        EXPECT_NE(text.find("td=\"0\" procId=\"" + std::to_string(pid) + "\""), std::string::npos);
    }
}

TEST_F(LogSharingTest, AbandonedStdOutLockIsReported) {
    ChildProcess child({"hold-mutex", LogMsgWriter::stdOutLockName});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readLine(), "owned");
    // Opens the mutex the child already owns. This handle also keeps the object in existence once
    // the child is gone.
    kz::CMutex lock(false, LogMsgWriter::stdOutLockName);
    EXPECT_TRUE(lock.existed());
    EXPECT_EQ(lock.wait(0), kz::CSyncObj::waitTimeout);
    child.killHard();
    child.wait();
    // An abandoned wait still grants ownership, which is why the release that follows must
    // succeed.
    EXPECT_EQ(lock.wait(kz::waitInfinite), kz::CSyncObj::waitAbandoned);
    EXPECT_TRUE(lock.release());
}

TEST_F(LogSharingTest, KilledHolderOfTheStdOutLockBlocksNoOne) {
    kz::DebugOutputCapture debug;
    LogMsgWriter writer("w", "kzDebugFlags.kzd");
    ChildProcess child({"hold-mutex", LogMsgWriter::stdOutLockName});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readLine(), "owned");
    // Drops output captured so far, so the checks below see only what the two log calls wrote.
    debug.clear();
    // The call may reach the lock before or after the child dies. In both cases it has to finish,
    // otherwise the join below would hang.
    std::thread logger([&] { writer.logAlways("after the holder died\n"); });
    child.killHard();
    child.wait();
    logger.join();
    writer.logAlways("and on\n");
    const std::string text = debug.text();
    // "}: " closes the line head the writer puts before a message, so the text must follow it
    // directly and unbroken.
    EXPECT_NE(text.find("}: after the holder died\n"), std::string::npos) << text;
    EXPECT_NE(text.find("}: and on\n"), std::string::npos) << text;
}
