// The host's check of a firmware image against the hash files of its archive (made by zip, digests from
// sha1sum and Python's zlib), before the image goes to a device.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "CommandOutput.h"
#include "tools/camdesk/handlers/archive/ImageHashCheck.h"

namespace {

namespace fs = std::filesystem;

// The exit status is dropped here, so a tool that fails shows only as empty or short output; the
// length checks in the archive test catch that.
std::string run(const std::string& command) {
    return archive_test::commandOutput(command);
}

// Points into the string's own storage, so the string must outlive the pointer and stay unchanged;
// the calls below pass named locals, not temporaries.
const unsigned char* bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

TEST(ImageHashCheck, DigestsAgreeWithTheReferenceTools) {
    const std::string check = "123456789";
    const std::vector<unsigned char> crc = crc32bDigest(bytes(check), check.size());
    // The CRC comes as four bytes, most significant first: 0xcbf43926 is cb f4 39 26, the same
    // order as its hex text.
    EXPECT_EQ(crc, (std::vector<unsigned char>{0xcb, 0xf4, 0x39, 0x26}));
    const std::string sha1 = "f7c3bc1d808e04732adf679965ccc34ca7ae3441";  // sha1sum of "123456789"
    EXPECT_TRUE(hashTextMatches(bytes(sha1), sha1.size(), sha1Digest(bytes(check), check.size())));
}

// A text matches only if it is exactly two hex digits per digest byte, in either case. Four bytes
// need eight characters, so seven digits, sixteen digits or a trailing line break fail, and
// "0xf43926" has the right length but an x among its digits.
TEST(ImageHashCheck, HashTextRules) {
    const std::vector<unsigned char> digest{0xcb, 0xf4, 0x39, 0x26};
    const struct {
        const char* text;
        bool matches;
    } cases[] = {
        {"cbf43926", true},  {"CBF43926", true},  {"CbF43926", true},          {"cbf43926\n", false},
        {"cbf4392", false},  {"", false},         {"cbf4392g", false},         {" cbf4392", false},
        {"cbf43927", false}, {"0xf43926", false}, {"cbf43926cbf43926", false},
    };
    for (const auto& c : cases) {
        const std::string text = c.text;
        EXPECT_EQ(hashTextMatches(bytes(text), text.size(), digest), c.matches) << c.text;
    }
    // Only the last extension is replaced, so "a.b.c" keeps its "a.b"; a name without a dot gets
    // the extension appended.
    EXPECT_EQ(hashFileName("fw_1_2.bin", ".sha1"), "fw_1_2.sha1");
    EXPECT_EQ(hashFileName("a.b.c", ".crc32b"), "a.b.crc32b");
    EXPECT_EQ(hashFileName("noext", ".sha1"), "noext.sha1");
}

TEST(ImageHashCheck, TheImageAgainstEachHashFileTheArchiveHolds) {
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    // The process id keeps test processes running at the same time out of each other's folders.
    const std::string root = std::string(build ? build : "/tmp") + "/image-hash-" + std::to_string(getpid());
    fs::create_directories(root);
    std::string image(70000, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 13 + 5) % 256);
    std::ofstream(root + "/fw.bin", std::ios::binary) << image;
    // sha1sum prints the file name and a line break after the digest; both are cut off because a
    // hash text must hold nothing but its digits.
    const std::string sha1 = run("sha1sum '" + root + "/fw.bin' | cut -c1-40 | tr -d '\\n'");
    // The zero padding of %08x matters: a CRC with a leading zero digit would otherwise come out
    // shorter than eight characters.
    const std::string crc = run("python3 -c \"import sys,zlib; sys.stdout.write('%08x' % zlib.crc32(open('" +
                                root + "/fw.bin','rb').read()))\"");
    // An empty text means "no such file" in the table below, so a missing tool would quietly turn
    // the cases into different ones.
    ASSERT_EQ(sha1.size(), 40u);
    ASSERT_EQ(crc.size(), 8u);
    std::string wrongSha1 = sha1;
    // Swaps one digit for another valid one, so length and form stay right and only the digest
    // value differs.
    wrongSha1[7] = wrongSha1[7] == '0' ? '1' : '0';
    // One matching file is not enough: the rows with a wrong SHA-1 or an unusable CRC text each
    // carry a correct partner and still expect a mismatch, with hashFile naming the file that
    // disagreed.
    const struct {
        const char* name;
        std::string sha1;  // empty: no such file
        std::string crc;
        ImageHashOutcome::Kind kind;
        const char* hashFile;
    } cases[] = {
        {"both", sha1, crc, ImageHashOutcome::kMatched, ""},
        {"sha1only", sha1, "", ImageHashOutcome::kMatched, ""},
        {"crconly", "", crc, ImageHashOutcome::kMatched, ""},
        {"upper", "", crc, ImageHashOutcome::kMatched, ""},
        {"none", "", "", ImageHashOutcome::kNoHashFile, ""},
        {"wrongsha1", wrongSha1, crc, ImageHashOutcome::kMismatch, "fw.sha1"},
        {"linebreak", sha1, crc + "\n", ImageHashOutcome::kMismatch, "fw.crc32b"},
        {"nothex", sha1, "zzzzzzzz", ImageHashOutcome::kMismatch, "fw.crc32b"},
    };
    for (const auto& c : cases) {
        const std::string dir = root + "/" + c.name;
        fs::create_directories(dir);
        std::ofstream(dir + "/fw.bin", std::ios::binary) << image;
        std::ofstream(dir + "/packageDescription.xml") << "<PackageDescription Version=\"1.0\"/>";
        if (!c.sha1.empty())
            std::ofstream(dir + "/fw.sha1") << c.sha1;
        if (!c.crc.empty()) {
            std::string text = c.crc;
            if (std::string(c.name) == "upper")
                for (char& ch : text)
                    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            std::ofstream(dir + "/fw.crc32b") << text;
        }
        const std::string archive = root + "/" + c.name + ".kzu";
        // Running zip inside the folder stores the entries without the folder's path, and the
        // archive lies outside it, so it does not pack itself.
        ASSERT_EQ(std::system(("cd '" + dir + "' && zip -q -r '" + archive + "' .").c_str()), 0);
        std::ifstream in(archive, std::ios::binary);
        const std::string zipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ArchiveBuffer buffer;
        buffer.resize(zipped.size());
        std::copy(zipped.begin(), zipped.end(), buffer.data());
        const ImageHashOutcome outcome =
            checkImageHashes(wxString::FromUTF8(archive), buffer, "fw.bin", bytes(image), image.size());
        EXPECT_EQ(outcome.kind, c.kind) << c.name;
        EXPECT_EQ(outcome.hashFile, c.hashFile) << c.name;
        // One byte of the image changed: every present hash file disagrees.
        std::string damaged = image;
        damaged[100] ^= 1;
        const ImageHashOutcome bad =
            checkImageHashes(wxString::FromUTF8(archive), buffer, "fw.bin", bytes(damaged), damaged.size());
        // With no hash file there is nothing to disagree with, so that outcome stays the same for
        // the damaged image.
        EXPECT_EQ(bad.kind, c.kind == ImageHashOutcome::kNoHashFile ? c.kind : ImageHashOutcome::kMismatch)
            << c.name;
    }
    fs::remove_all(root);
}

}  // namespace
