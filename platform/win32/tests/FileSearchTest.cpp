/*
 * Checks file name matching on plain strings, then the directory search that applies it to a real
 * temporary folder. The search returns bare names, not paths, and gives an empty list when nothing
 * matches or the folder does not exist.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/FileSearch.h"
#include "platform/win32/tests/TempDirectory.h"

namespace {

TEST(FilePattern, MatchesAsWindowsDoes) {
    // A question mark takes exactly one character, so "ac" fails "a?c". A name without a dot still
    // matches a pattern ending in ".*".
    const struct {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"image.PNG", "*.png", true},
        {"IMAGE.png", "image.*", true},
        {"image", "image.*", true},
        {"image", "*.*", true},
        {".", "*", true},
        {"..", "*.*", true},
        {"a.png.jpg", "*.png", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"abc", "ABC", true},
        {"abc", "*", true},
        {"", "*", true},
        {"aaab", "*a*b", true},
        {"aaa", "*a*b", false},
        {"x.bmp", "*.bm?", true},
        {"readme", "*.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::matchesFilePattern(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
    }
}

class FileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"b.png", "C.bmp", "a.PNG", "notes.txt"})
            touch(name);
        // A directory whose name fits *.png, to show that directories are listed along with files.
        mkdir((dir_ + "/sub.png").c_str(), 0755);
    }
    void touch(const char* name) { close(open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644)); }

    TempDirectory temp_{"kzfind"};
    // Refers into temp_, so temp_ must stay declared before it.
    const std::string& dir_ = temp_.path();
};

TEST_F(FileSearch, ListsMatchesInNtfsOrderWithDirectories) {
    EXPECT_EQ(win32::findFiles(dir_ + "/*.png"), (std::vector<std::string>{"a.PNG", "b.png", "sub.png"}));
    // Letter case is ignored in the order: b.png comes before C.bmp, though a byte comparison
    // would put the capital C first.
    EXPECT_EQ(win32::findFiles(dir_ + "/*"),
              (std::vector<std::string>{".", "..", "a.PNG", "b.png", "C.bmp", "notes.txt", "sub.png"}));
    EXPECT_EQ(win32::findFiles(dir_ + "/NOTES.TXT"), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(FileSearch, NothingMatchingGivesNothing) {
    EXPECT_TRUE(win32::findFiles(dir_ + "/*.tif").empty());
    EXPECT_TRUE(win32::findFiles(dir_ + "/missing/*").empty());
    // A path that ends in a slash has an empty pattern, which lists nothing.
    EXPECT_TRUE(win32::findFiles(dir_ + "/").empty());
}

}  // namespace
