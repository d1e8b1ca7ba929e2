/*
 * Gives the log tests surroundings that don't touch real logs or real time. SetUp creates the
 * folders and announces them through environment variables, so a writer has to be built after it
 * has run; TearDown undoes the clock and removes the folders. The static helpers prepare files for
 * a writer and take apart what it wrote.
 */
#pragma once

// A data directory of its own per test (with its "Logs" folder), a namespace of its own for named
// objects, and a clock the test sets.

#include <gtest/gtest.h>
#include <expat.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X characters.
        char pattern[] = "/tmp/kzlogtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir_ = pattern;
        logDir_ = dataDir_ + "/Logs";
        ASSERT_EQ(mkdir(logDir_.c_str(), 0700), 0);
        setenv("KZKESTO_ZEVERIV_DATA_DIR", dataDir_.c_str(), 1);
        // The process id keeps test programs that run at the same time from meeting each other's
        // named objects.
        setenv("KZ_NAMED_OBJECT_NAMESPACE", ("log-" + std::to_string(getpid())).c_str(), 1);
    }

    void TearDown() override {
        // The clock source is shared by the whole process and would otherwise stay set for the
        // next test.
        win32::setClockSource(win32::systemClockSource());
        std::filesystem::remove_all(dataDir_);
    }

    // Milliseconds the writers read from now on.
    static void setClockMs(int64_t ms) {
        // The clock counts nanoseconds, so 7000 ms is stored as 7,000,000,000. The value is static
        // because the lambdas below have no captures.
        fakeNs() = ms * 1'000'000;
        win32::setClockSource({[] { return fakeNs(); }, [](int64_t) {}});
    }

    void writeFlags(const std::string& entries) {
        writeFile(logDir_ + "/kzDebugFlags.kzd", "<DebugWriterList>\n" + entries + "\n</DebugWriterList>\n");
    }

    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::size_t occurrences(const std::string& text, const std::string& piece) {
        std::size_t n = 0;
        // Goes on behind the match, so overlapping matches aren't counted; the piece must not be
        // empty, or the position would never advance.
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) {
            ++n;
        }
        return n;
    }

    // The msg attributes of the file's records, in order, when expat accepts the text as a whole document.
    static bool parseRecords(const std::string& text, std::vector<std::string>& messages) {
        XML_Parser parser = XML_ParserCreate(nullptr);
        XML_SetUserData(parser, &messages);
        XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char** attributes) {
            if (std::strcmp(name, "logmsg") != 0) {
                return;
            }
            // expat passes names and values alternately and ends them with a null pointer.
            for (const XML_Char** a = attributes; a[0]; a += 2) {
                if (std::strcmp(a[0], "msg") == 0) {
                    static_cast<std::vector<std::string>*>(data)->push_back(a[1]);
                }
            }
        });
        // XML_TRUE marks the text as complete, which makes a missing closing tag an error.
        // Messages read before an error stay in the vector.
        const bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree(parser);
        return ok;
    }

    std::string dataDir_;
    std::string logDir_;

private:
    static int64_t& fakeNs() {
        static int64_t ns = 0;
        return ns;
    }
};
