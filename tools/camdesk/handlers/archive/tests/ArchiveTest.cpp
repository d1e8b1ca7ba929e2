// Firmware archives made by Python's zipfile and Info-ZIP zip (make_archives.py), checked against unzip's
// listing and xmllint, read by the archive reader: the well-formed ones, and hostile ones that must end in
// the reader's status and messages without a crash or a write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CommandOutput.h"
#include "KzTestPaths.h"
#include "tools/camdesk/handlers/archive/UpdateArchive.h"

namespace {

namespace fs = std::filesystem;

std::string output(const std::string& command, int* status = nullptr) {
    return archive_test::commandOutput(command, status);
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The firmware file of the archives: byte i is (7i + 3) mod 251.
std::string firmwareBytes() {
    std::string bytes(5000, '\0');
    // As 251 is prime, the pattern repeats every 251 bytes and not at a power of two: a block
    // taken from 1024 bytes further on would not compare equal. The script that makes the archives
    // has to write the same bytes.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) % 251);
    return bytes;
}

// The archives are made once for the suite and shared by its tests, which put their own extra
// files elsewhere under root_.
class Archives : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* build = std::getenv("KZ_TEST_BUILD_DIR");
        // The process id keeps runs that happen at the same time out of each other's folder;
        // without the environment variable the folder goes to /tmp.
        root_ = std::string(build ? build : "/tmp") + "/camdesk-archives-" + std::to_string(getpid());
        // A folder left by an earlier process with the same id would mix old archives with new
        // ones.
        fs::remove_all(root_);
        folder_ = root_ + "/archives";
        fs::create_directories(folder_);
        // Starts at -1 so that a status that was never filled in cannot pass for success.
        int status = -1;
        const std::string log = output(
            "python3 '" + std::string(KZ_TEST_SOURCE_DIR) + "/make_archives.py' '" + folder_ + "' 2>&1",
            &status);
        ASSERT_EQ(status, 0) << log;
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    static std::string path(const std::string& name) { return folder_ + "/" + name; }

    // All that one read leaves behind. Each read takes a new one, because a used parser would
    // bring its old entries and lastError into the next result.
    struct Read {
        int status;
        std::vector<std::string> messages;
        PackageDescriptionFileParser parser;
        ArchiveBuffer buffer;
    };
    static void read(const std::string& archive, Read& r) {
        r.status = readUpdateArchive(
            r.parser, archive, [&](const wxString& m) { r.messages.push_back(m.utf8_string()); }, r.buffer);
    }

    // Static because SetUpTestSuite fills them before a fixture object exists.
    static std::string root_;
    static std::string folder_;
};
std::string Archives::root_;
std::string Archives::folder_;

// Confirms with other tools that the archives hold what the later cases assume, so that a mistake
// in making them is not taken for the reader's behavior.
TEST_F(Archives, IndependentReadersAgree) {
    int status = -1;
    const std::string lint = output("xmllint --noout '" + path("packageDescription.xml") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << lint;
    // The names are those that must appear; further entries in an archive do not fail the check.
    // Climbing names are expected as stored, with their "../".
    const struct {
        const char* archive;
        std::vector<const char*> names;
    } listings[] = {
        {"good.kzu", {"firmware/", "packageDescription.xml", "fw.bin", "notes.txt"}},
        {"stored.kzu", {"packageDescription.xml", "fw.bin", "notes.txt"}},
        {"info-zip.kzu", {"firmware/", "firmware/fw.bin", "packageDescription.xml", "notes.txt"}},
        {"one-entry.kzu", {"packageDescription.xml"}},
        {"info-zip-one-entry.kzu", {"packageDescription.xml"}},
        {"traversal.kzu", {"../packageDescription.xml", "../../fw.bin"}},
        {"symlink.kzu", {"packageDescription.xml", "fw.bin"}},
        {"declared-4gib.kzu", {"fw.bin"}},
    };
    for (const auto& l : listings) {
        const std::string listing = output("unzip -l '" + path(l.archive) + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << l.archive << "\n" << listing;
        // The space before and the line end after make the whole name count: "fw.bin" is not
        // satisfied by a line ending in "firmware/fw.bin".
        for (const char* name : l.names)
            EXPECT_NE(listing.find(std::string(" ") + name + "\n"), std::string::npos)
                << l.archive << " lacks " << name << "\n"
                << listing;
    }
    // 4294967295 is 4 GiB less one byte, the largest value of a 32-bit size field.
    EXPECT_NE(output("unzip -l '" + path("declared-4gib.kzu") + "'").find("4294967295  "), std::string::npos);
    // The link is stored as a link: its content is the target's name.
    EXPECT_EQ(output("unzip -Z -l '" + path("symlink.kzu") + "' packageDescription.xml").substr(0, 1), "l");
    // Here the tool has to complain, so its output is searched and its exit status is not asked
    // for.
    EXPECT_NE(output("unzip -l '" + path("cut-central-directory.kzu") + "' 2>&1").find("error"),
              std::string::npos);
}

TEST_F(Archives, ReadCases) {
    // Message templates, filled with the archive's path only in the loop below, since the path
    // depends on the row.
    const wxString extractFailed = "Could not extract package description from archive %s.\n";
    const wxString entryFailed = "Failed to open zip entry of archive %s\n";
    const wxString tooFew = "The archive %s claims to contain %d file(s) while at least 2 are needed\n";
    // This one is filled within the table and has no placeholder left afterwards, so the loop
    // takes it as it stands.
    const wxString xmlError = "Package description file parser error(fSuccess: 0, XML error: %s).\n";
    // Messages are listed in the order they are sent. A damaged description gives two, one from
    // the extraction and one from its caller. description-20mib.kzu gives one, as an entry over
    // the 16 MiB bound is refused silently. symlink.kzu gets as far as the XML parser, which finds
    // the link target's name where a document should be.
    const struct {
        const char* archive;
        int status;
        std::vector<wxString> messages;  // %s: the path, %d: a count
        size_t entries;
        // Used only with the too-few message: 1 for the one-entry archives, 0 for the empty one
        // and those in which no zip is found.
        int count = 0;
    } cases[] = {
        {"good.kzu", 0, {}, 2},
        {"stored.kzu", 0, {}, 2},
        {"info-zip.kzu", 0, {}, 2},
        {"nested.kzu", 0, {}, 2},
        {"traversal.kzu", 0, {}, 2},
        {"one-entry.kzu", 3, {tooFew}, 0, 1},
        {"info-zip-one-entry.kzu", 3, {tooFew}, 0, 1},
        {"empty.kzu", 3, {tooFew}, 0, 0},
        {"not-a-zip.kzu", 3, {tooFew}, 0, 0},
        {"truncated.kzu", 3, {tooFew}, 0, 0},
        {"no-description.kzu", 4, {extractFailed}, 0},
        {"backup-only.kzu", 4, {extractFailed}, 0},
        {"cut-central-directory.kzu", 4, {extractFailed}, 0},
        {"bad-crc.kzu", 4, {entryFailed, extractFailed}, 0},
        {"size-too-large.kzu", 4, {entryFailed, extractFailed}, 0},
        {"size-too-small.kzu", 4, {entryFailed, extractFailed}, 0},
        {"declared-4gib.kzu", 4, {extractFailed}, 0},
        {"description-20mib.kzu", 4, {extractFailed}, 0},
        {"symlink.kzu", 4, {wxString::Format(xmlError, "4(not well-formed (invalid token))")}, 0},
        {"bomb.kzu",
         4,
         {wxString::Format(xmlError,
                           "43(limit on input amplification factor (from DTD and entities) breached)")},
         0},
        {"missing.kzu", 4, {"Could not open update archive %s.\n"}, 0},
        {"zip-tree", 4, {"Could not open update archive %s.\n"}, 0},
    };
    for (const auto& c : cases) {
        Read r;
        read(path(c.archive), r);
        EXPECT_EQ(r.status, c.status) << c.archive;
        std::vector<std::string> expected;
        // "%d" is looked for first, because the too-few template holds "%s" as well and needs both
        // arguments.
        for (const wxString& m : c.messages)
            expected.push_back((m.Contains("%d")   ? wxString::Format(m, path(c.archive), c.count)
                                : m.Contains("%s") ? wxString::Format(m, path(c.archive))
                                                   : m)
                                   .utf8_string());
        // Compares number, order and wording, so an extra message fails a case just as a missing
        // one does.
        EXPECT_EQ(r.messages, expected) << c.archive;
        EXPECT_EQ(r.parser.entries.size(), c.entries) << c.archive;
        // The archive's bytes stay in the buffer past the read.
        if (fs::is_regular_file(path(c.archive))) {
            // This holds for the failing rows too, as the buffer is filled before the zip is
            // looked into. missing.kzu is left out by the condition, since file_size would throw
            // for it.
            EXPECT_EQ(r.buffer.size(), fs::file_size(path(c.archive))) << c.archive;
        }
    }
}

TEST_F(Archives, GoodArchiveContent) {
    // fw.bin lies at the top of good.kzu and under "firmware/" in info-zip.kzu. Both must give the
    // same result, as only the tail of the name is compared.
    for (const char* archive : {"good.kzu", "info-zip.kzu"}) {
        Read r;
        read(path(archive), r);
        ASSERT_EQ(r.status, 0) << archive;
        ASSERT_EQ(r.parser.entries.size(), 2u);
        EXPECT_EQ(r.parser.entries[0].name, "fw.bin");
        EXPECT_EQ(r.parser.entries[0].version, (VersionNumber{2, 3, 0, 17}));
        // The third part is 7 and the description is still accepted: only major and minor are
        // checked.
        EXPECT_EQ(r.parser.entries[0].archiveFormatVersion, (VersionNumber{1, 0, 7, 0}));
        // The key is the Name attribute as written, star included.
        EXPECT_EQ(r.parser.entries[0].suitableProducts.count("kzOrbaRIDGE*"), 1u);
        EXPECT_EQ(r.parser.entries[1].type, "Text");
        // Every file the description names comes out of the same bytes.
        ArchiveBuffer firmware;
        ASSERT_TRUE(extractArchiveEntry(archive, r.buffer.data(), r.buffer.size(), "fw.bin", firmware, {}));
        // Built with an explicit size because the pattern contains zero bytes, the first at i =
        // 143: 7 * 143 + 3 = 1004 = 4 * 251.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(firmware.data()), firmware.size()),
                  firmwareBytes());
        ArchiveBuffer notes;
        ASSERT_TRUE(extractArchiveEntry(archive, r.buffer.data(), r.buffer.size(), "notes.txt", notes, {}));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(notes.data()), notes.size()), "release notes\n");
    }
}

// The message column tells the kinds of failure apart: an absent name or an entry over the bound
// is refused silently, a damaged entry is reported.
TEST_F(Archives, ExtractCases) {
    const struct {
        const char* archive;
        const char* wanted;
        bool extracted;
        bool entryFailed;  // the entry message
        // The rows with 4999 and 5000 try both sides of the bound for the 5000-byte firmware file:
        // a size equal to maxSize is still taken. declared-100mib.kzu is under the default 512
        // MiB, so its stream is read and fails with a message; declared-4gib.kzu is over it and is
        // refused before reading.
        uint64_t maxSize = kMaxArchiveEntryBytes;
    } cases[] = {
        {"good.kzu", "fw.bin", true, false},
        {"good.kzu", "firmware", false, false},
        {"good.kzu", "notes", false, false},
        {"good.kzu", "packageDescription.xml.bak", false, false},
        {"nested.kzu", "packageDescription.xml", true, false},
        {"info-zip.kzu", "fw.bin", true, false},
        {"traversal.kzu", "fw.bin", true, false},
        {"firmware-bad-crc.kzu", "fw.bin", false, true},
        {"declared-100mib.kzu", "fw.bin", false, true},
        {"declared-4gib.kzu", "fw.bin", false, false},
        {"good.kzu", "fw.bin", false, false, 4999},
        {"good.kzu", "fw.bin", true, false, 5000},
        {"truncated.kzu", "fw.bin", false, false},
    };
    for (const auto& c : cases) {
        // Read without readUpdateArchive, so that extraction can also be tried on archives which
        // that function refuses, such as truncated.kzu.
        const std::string bytes = fileBytes(path(c.archive));
        std::vector<wxString> messages;
        ArchiveBuffer out;
        EXPECT_EQ(extractArchiveEntry(
                      c.archive, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), c.wanted,
                      out, [&](const wxString& m) { messages.push_back(m); }, c.maxSize),
                  c.extracted)
            << c.archive << " " << c.wanted;
        EXPECT_EQ(messages, c.entryFailed ? std::vector<wxString>{wxString::Format(
                                                "Failed to open zip entry of archive %s\n", c.archive)}
                                          : std::vector<wxString>{})
            << c.archive << " " << c.wanted;
        if (c.extracted) {
            // The one extracted row that does not want fw.bin is the description in nested.kzu,
            // 362 bytes long.
            EXPECT_EQ(out.size(), c.wanted == std::string("fw.bin") ? 5000u : 362u) << c.archive;
        }
    }
}

TEST_F(Archives, NothingIsWrittenAnywhere) {
    // Names that climb out of a folder, and a link, are bytes in memory only.
    const std::string work = root_ + "/work/inner";
    // Two levels deep, so that "../../fw.bin" resolved from here would land directly in root_ and
    // "../packageDescription.xml" in root_/work, both within the listing compared below.
    fs::create_directories(work);
    // Taken after the work folder is made and before the reads, so only what the reads add can
    // make a difference.
    const auto before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(root_))
            names.push_back(e.path().string());
        return names;
    }();
    // Relative entry names would resolve against the working directory, so it is moved to where a
    // written file would be noticed.
    ASSERT_EQ(chdir(work.c_str()), 0);
    for (const char* archive : {"traversal.kzu", "symlink.kzu"}) {
        Read r;
        read(path(archive), r);
    }
    // Moved out again before the suite's cleanup removes root_ and the work folder in it.
    ASSERT_EQ(chdir("/"), 0);
    std::vector<std::string> after;
    for (const auto& e : fs::recursive_directory_iterator(root_))
        after.push_back(e.path().string());
    EXPECT_EQ(after, before);
}

TEST_F(Archives, TooLargeIsNotRead) {
    const std::string big = root_ + "/big.kzu";
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // One byte over the bound, 2^30 + 1 = 1073741825, is the smallest length that has to be
        // refused.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kMaxUpdateArchiveBytes + 1)), 0);  // sparse
        ::close(fd);
    }
    Read r;
    read(big, r);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.messages,
              std::vector<std::string>{wxString::Format("The archive %s is too large (1073741825 "
                                                        "bytes, at most 1073741824 bytes are read).\n",
                                                        big)
                                           .utf8_string()});
    // Size 0 shows that the refusal came before the buffer was allocated.
    EXPECT_EQ(r.buffer.size(), 0u);
    fs::remove(big);
    // A FIFO is not read, so nothing waits for a writer.
    const std::string fifo = root_ + "/fifo.kzu";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Read f;
    read(fifo, f);
    // The open succeeds here; it is the regular-file check that refuses, with the same message as
    // for a missing file.
    EXPECT_EQ(f.status, 4);
    EXPECT_EQ(f.messages, std::vector<std::string>{
                              wxString::Format("Could not open update archive %s.\n", fifo).utf8_string()});
    fs::remove(fifo);
}

TEST(ArchiveBuffer, ReusedForTheSameSize) {
    ArchiveBuffer buffer;
    EXPECT_EQ(buffer.data(), nullptr);
    buffer.resize(16);
    // The address identifies the allocation: if it is unchanged after the second resize, pointers
    // a caller took earlier are still valid.
    unsigned char* const first = buffer.data();
    ASSERT_NE(first, nullptr);
    buffer.resize(16);
    EXPECT_EQ(buffer.data(), first);
    // Going to 0 has to release the array and not just lower the size, so data() is null again as
    // in a new buffer.
    buffer.resize(0);
    EXPECT_EQ(buffer.data(), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
