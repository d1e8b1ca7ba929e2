#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/win32/FileVersion.h"

namespace {

void put(std::vector<uint8_t>& b, size_t at, uint64_t v, size_t n) {
    for (size_t i = 0; i < n; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The smallest ELF64 little-endian file with a section-name table and one named section, laid out by
// hand: header (64 bytes), names at 64, section data at 96, three section headers at 112.
std::vector<uint8_t> elfWith(const char* sectionName, std::vector<uint8_t> data) {
    std::vector<uint8_t> b(112 + 3 * 64, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(b.data(), ident, sizeof ident);
    put(b, 0x28, 112, 8);  // e_shoff
    put(b, 0x3A, 64, 2);   // e_shentsize
    put(b, 0x3C, 3, 2);    // e_shnum
    put(b, 0x3E, 1, 2);    // e_shstrndx
    std::string names = std::string("\0.shstrtab\0", 11) + sectionName + '\0';
    std::memcpy(b.data() + 64, names.data(), names.size());
    std::memcpy(b.data() + 96, data.data(), std::min<size_t>(data.size(), 16));
    const size_t sh1 = 112 + 64, sh2 = 112 + 128;
    put(b, sh1 + 0x00, 1, 4);  // sh_name ".shstrtab"
    put(b, sh1 + 0x04, 3, 4);  // SHT_STRTAB
    put(b, sh1 + 0x18, 64, 8);
    put(b, sh1 + 0x20, names.size(), 8);
    put(b, sh2 + 0x00, 11, 4);  // sh_name: the given name
    put(b, sh2 + 0x04, 1, 4);   // SHT_PROGBITS
    put(b, sh2 + 0x18, 96, 8);
    put(b, sh2 + 0x20, data.size(), 8);
    return b;
}

const std::vector<uint8_t> kVersion = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x04, 0x03, 0x02, 0x01};

TEST(FileVersion, ReadsTheStampedSection) {
    const auto v = win32::readFileVersion(elfWith(".kz_fileversion", kVersion));
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, (win32::FileVersion{1, 2, 3, 0x01020304}));
}

TEST(FileVersion, FilesWithoutItHaveNone) {
    EXPECT_FALSE(win32::readFileVersion(elfWith(".kz_fileversio", kVersion)));
    EXPECT_FALSE(win32::readFileVersion(elfWith(".kz_fileversion", {1, 2, 3})));  // too short
    auto bigEndian = elfWith(".kz_fileversion", kVersion);
    bigEndian[5] = 2;
    EXPECT_FALSE(win32::readFileVersion(bigEndian));
    EXPECT_FALSE(win32::readFileVersion(std::vector<uint8_t>{0x7F, 'E', 'L', 'F'}));
    EXPECT_FALSE(win32::readFileVersion(std::string("/nonexistent/lib.so")));
}

TEST(FileVersion, EveryTruncationIsRejectedCleanly) {
    const auto full = elfWith(".kz_fileversion", kVersion);
    for (size_t n = 0; n < full.size(); ++n) {
        EXPECT_FALSE(win32::readFileVersion(std::span<const uint8_t>(full.data(), n))) << n;
    }
}

TEST(FileVersion, HostileOffsetsAreRejected) {
    auto b = elfWith(".kz_fileversion", kVersion);
    put(b, 0x28, ~uint64_t{0} - 8, 8);  // e_shoff near the end of the address space
    EXPECT_FALSE(win32::readFileVersion(b));
    b = elfWith(".kz_fileversion", kVersion);
    put(b, 112 + 128, 0xFFFFFFF0, 4);  // sh_name beyond the name table
    EXPECT_FALSE(win32::readFileVersion(b));
}

}  // namespace
