// The zip reader on an archive written out by hand: one stored entry "a" holding "hi"; and on one that zip
// wrote, of every entry.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/gentl/ZipReader.h"

namespace {

// Local header (30 bytes + name), the data, the central header (46 + name), the end record (22).
const std::vector<uint8_t> kStored = {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x21, 0x00,              // signature .. date
                                      0xAC, 0x2A, 0x93, 0xD8,  // CRC-32 of "hi"
                                      0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                                      'a',        // sizes, name
                                      'h',  'i',  // data at 31
                                      0x50, 0x4B, 0x01, 0x02, 0x14, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x21, 0x00, 0xAC, 0x2A, 0x93, 0xD8, 0x02, 0x00, 0x00, 0x00,
                                      0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'a',  // at
                                                                                                        // 33
                                      0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                      0x2F, 0x00, 0x00, 0x00,  // central directory: 47 bytes
                                      0x21, 0x00, 0x00, 0x00,  // at 33
                                      0x00, 0x00};

// Folds the result into one string, so that a test can compare content and refusal with a single
// EXPECT_EQ. The reason stays in *error.
std::string unzip(const std::vector<uint8_t>& bytes, std::string* error) {
    std::string content;
    if (!gentl::unzipSingleEntry(bytes.data(), bytes.size(), &content, error))
        return "(refused)";
    return content;
}

// The baseline for the tests below, which damage copies of these same bytes.
TEST(ZipReader, GivesTheStoredEntry) {
    std::string error;
    EXPECT_EQ(unzip(kStored, &error), "hi");
}

// Each case changes one byte of the valid archive and compares the full reason, so that the
// intended check has to be the one that refuses it.
TEST(ZipReader, RefusesWhatDoesNotAddUp) {
    struct Case {
        const char* what;
        // Counted from the start of the archive: the local header is at 0, the data at 31, the
        // central header at 33 and the end record at 33 + 47 = 80.
        size_t offset;
        uint8_t value;
        const char* reason;
    };
    // The new values overshoot by known amounts. A directory at 0x40 = 64 with 47 bytes ends at
    // 111, past the end record at 80. A packed size of 0x20 = 32 ends at 31 + 32 = 63, past the
    // directory at 33. A local name of 0x30 = 48 bytes puts the data at 30 + 48 = 78, also past
    // it.
    const std::vector<Case> cases = {
        {"a second entry counted", 33 + 47 + 10, 2, "not an archive of one entry"},
        {"the directory beyond the end record", 33 + 47 + 16, 0x40,
         "the central directory lies outside the archive"},
        {"a packed size beyond the directory", 33 + 20, 0x20, "the entry's data lies outside the archive"},
        {"a local name beyond the directory", 26, 0x30, "the entry's data lies outside the archive"},
        {"an unknown method", 33 + 10, 9, "the entry is neither stored nor deflated"},
        {"an encrypted entry", 33 + 8, 1, "the entry is encrypted"},
        {"a wrong CRC", 33 + 16, 0xAD, "the entry's CRC-32 does not match"},
        {"no local signature", 0, 0x51, "no local header"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = kStored;
        // Works on a fresh copy, so the damage of one case does not reach the next; at() throws if
        // an offset in the table is wrong.
        bytes.at(c.offset) = c.value;
        std::string error;
        EXPECT_EQ(unzip(bytes, &error), "(refused)") << c.what;
        EXPECT_EQ(error, c.reason) << c.what;
    }
    // Every shorter prefix is tried, from 0 to 101 of the 102 bytes. The end record takes up the
    // last 22, so each cut damages or removes it.
    for (size_t cut = 0; cut < kStored.size(); ++cut) {
        std::string error;
        EXPECT_EQ(unzip(std::vector<uint8_t>(kStored.begin(), kStored.begin() + cut), &error), "(refused)")
            << cut;
    }
}

// Needs a zip program that the shell can find. The three files cover a short text, a large
// compressible one and an empty one.
TEST(ZipReader, GivesEveryEntryOfAnArchiveThatZipWrote) {
    // The process id keeps test runs at the same time out of each other's folder.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zip-reader-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string big;
    // The pattern repeats every 7 * 251 = 1757 bytes, so it compresses well. It also holds zero
    // bytes and values above 127, which a reader that treats content as text would spoil.
    for (size_t i = 0; big.size() < 100000; ++i)
        big += static_cast<char>(i % 7 == 0 ? 'x' : i % 251);
    // Each temporary stream closes at the end of its statement, so the files are complete on disk
    // before zip runs.
    std::ofstream(dir / "one.txt") << "first";
    std::ofstream(dir / "two.bin", std::ios::binary) << big;
    std::ofstream(dir / "empty");
    // The order of the names on the command line is the order expected of the entries below.
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q both.zip one.txt two.bin empty").c_str()), 0);
    std::ifstream in(dir / "both.zip", std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(dir);

    std::vector<gentl::ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(gentl::unzipEntries(bytes.data(), bytes.size(), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "one.txt");
    EXPECT_EQ(entries[0].content, "first");
    EXPECT_EQ(entries[1].name, "two.bin");
    EXPECT_EQ(entries[1].content, big);
    EXPECT_EQ(entries[2].name, "empty");
    EXPECT_EQ(entries[2].content, "");
    // Three entries are not one.
    std::string content;
    EXPECT_FALSE(gentl::unzipSingleEntry(bytes.data(), bytes.size(), &content, &error));
    EXPECT_EQ(error, "not an archive of one entry");
    // Cut anywhere, the archive is refused whole.
    for (const size_t cut : {size_t{0}, size_t{30}, bytes.size() / 2, bytes.size() - 30, bytes.size() - 1}) {
        // On the first pass entries still holds the three from the successful call, so the check
        // for emptiness shows that a refused call clears its output.
        EXPECT_FALSE(gentl::unzipEntries(bytes.data(), cut, &entries, &error)) << cut;
        EXPECT_TRUE(entries.empty()) << cut;
    }
}

TEST(ZipReader, EveryEntryOfTheHandWrittenArchive) {
    std::vector<gentl::ZipEntry> entries;
    std::string error;
    ASSERT_TRUE(gentl::unzipEntries(kStored.data(), kStored.size(), &entries, &error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "a");
    EXPECT_EQ(entries[0].content, "hi");
    // A second entry counted that the directory does not hold.
    std::vector<uint8_t> bytes = kStored;
    // Bytes 88 and 90 are the end record's two entry counts, set alike so that they agree with
    // each other. The directory still has 47 bytes, so the reader runs out of headers after the
    // first entry.
    bytes.at(33 + 47 + 8) = 2;
    bytes.at(33 + 47 + 10) = 2;
    EXPECT_FALSE(gentl::unzipEntries(bytes.data(), bytes.size(), &entries, &error));
    EXPECT_EQ(error, "no central directory entry");
    // Not even the first, which was whole.
    EXPECT_TRUE(entries.empty());
}

}  // namespace
