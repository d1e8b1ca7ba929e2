/*
 * Runs six threads against two LogMsgWriter objects whose flag entries name the same output file.
 * The writers live in an inner block, so the file is read only after all threads are joined and
 * both writers are destroyed. The parsed records are then counted against a strict pattern, so a
 * lost, cut or mixed record changes the total.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "LogFixture.h"
#include "foundation/LogMsgWriter.h"

using LogMsgWriterThreaded = LogTest;

TEST_F(LogMsgWriterThreaded, ThreadsOfTwoWritersShareOneFileRecordByRecord) {
    constexpr int threadsPerWriter = 3;
    constexpr int messages = 100;
    writeFlags(R"(<DebugWriter name="a" flags="100000" outputmask="100" outputfile="STDLOGDIR/t" />)"
               R"(<DebugWriter name="b" flags="100000" outputmask="100" outputfile="STDLOGDIR/t" />)");
    {
        LogMsgWriter a("a", "kzDebugFlags.kzd");
        LogMsgWriter b("b", "kzDebugFlags.kzd");
        std::vector<std::thread> threads;
        for (int t = 0; t < 2 * threadsPerWriter; ++t) {
            // Even t uses a and odd t uses b, so threads 0, 2, 4 share one writer and 1, 3, 5 the
            // other.
            LogMsgWriter& writer = t % 2 ? b : a;
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < messages; ++i) {
                    writer.logStandardMessage("thread %d message %d %s\n", t, i, std::string(300, 'x').c_str());
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
    }
    const std::string text = readFile(logDir_ + "/t.xml");
    std::vector<std::string> records;
    ASSERT_TRUE(parseRecords(text, records));
    // The trailing space stands where the message had its "\n". The whole record must match, so
    // text from another thread inside it makes it drop out of the expected 600.
    const std::regex ours(R"(thread \d message \d+ x{300} )");
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [&](const std::string& r) { return std::regex_match(r, ours); }),
              2 * threadsPerWriter * messages);
    // Two writers closed the file, yet its end tag may appear only once.
    EXPECT_EQ(occurrences(text, "</kzKESTO_zeverivLogFile>"), 1u);
}
