/*
 * Finds the version section of a 64-bit little-endian ELF file by walking its section headers and
 * returns the four numbers stored there. The parser works on a ReadAt callback alone; the
 * overloads for a memory image and for a path supply one that checks bounds or reads with pread.
 * Offsets and sizes come from the file itself, so they are checked before they are added up or
 * followed.
 */
#include "platform/win32/FileVersion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/win32/LastError.h"

namespace win32 {

namespace {

// ELF64 layout: only the fields used here, each read at its documented offset in little-endian order.
constexpr size_t kIdentSize = 16;
constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
constexpr size_t kIdentClass = 4;
constexpr size_t kIdentData = 5;
constexpr uint8_t kClass64 = 2;
constexpr uint8_t kDataLittle = 1;
constexpr size_t kHeaderSize = 64;
constexpr size_t kOffShoff = 0x28;      // e_shoff, 8 bytes
constexpr size_t kOffShentsize = 0x3A;  // e_shentsize, 2 bytes
constexpr size_t kOffShnum = 0x3C;      // e_shnum, 2 bytes
constexpr size_t kOffShstrndx = 0x3E;   // e_shstrndx, 2 bytes

constexpr size_t kSectionHeaderSize = 64;
constexpr size_t kShName = 0x00;    // 4 bytes
constexpr size_t kShType = 0x04;    // 4 bytes
constexpr size_t kShOffset = 0x18;  // 8 bytes
constexpr size_t kShSize = 0x20;    // 8 bytes
constexpr size_t kShLink = 0x28;    // 4 bytes
constexpr uint32_t kShtNobits = 8;
constexpr uint16_t kShnXindex = 0xFFFF;
constexpr uint16_t kShnUndef = 0;

// Bounds the work on a hostile file.
constexpr uint64_t kMaxSections = 0x10000;
constexpr size_t kVersionBytes = 16;

// Builds the value byte by byte, so the result does not depend on the host's byte order: 34 12
// gives 0x1234. n is at most 8.
uint64_t le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v |= uint64_t{p[i]} << (8 * i);
    return v;
}

struct Section {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

bool readSection(const ReadAt& read, uint64_t shoff, uint64_t index, Section& s) {
    uint8_t h[kSectionHeaderSize];
    // Bounds index so that shoff + index * 64 cannot wrap round to an early offset.
    if (index > (UINT64_MAX - shoff) / kSectionHeaderSize)
        return false;
    if (!read(shoff + index * kSectionHeaderSize, h, sizeof h))
        return false;
    s.name = static_cast<uint32_t>(le(h + kShName, 4));
    s.type = static_cast<uint32_t>(le(h + kShType, 4));
    s.offset = le(h + kShOffset, 8);
    s.size = le(h + kShSize, 8);
    s.link = static_cast<uint32_t>(le(h + kShLink, 4));
    return true;
}

}  // namespace

std::optional<FileVersion> readFileVersion(const ReadAt& read) {
    uint8_t eh[kHeaderSize];
    if (!read(0, eh, sizeof eh))
        return std::nullopt;
    if (std::memcmp(eh, kMagic, sizeof kMagic) != 0 || eh[kIdentClass] != kClass64 ||
        eh[kIdentData] != kDataLittle) {
        return std::nullopt;
    }
    static_assert(kIdentSize <= kHeaderSize);
    const uint64_t shoff = le(eh + kOffShoff, 8);
    const uint64_t shentsize = le(eh + kOffShentsize, 2);
    uint64_t shnum = le(eh + kOffShnum, 2);
    uint64_t shstrndx = le(eh + kOffShstrndx, 2);
    // An offset of 0 means that the file has no section headers. The entry size must be 64 because
    // readSection steps by that constant.
    if (shoff == 0 || shentsize != kSectionHeaderSize)
        return std::nullopt;

    // Extended numbering: the real counts live in section 0.
    Section s0{};
    if (!readSection(read, shoff, 0, s0))
        return std::nullopt;
    if (shnum == 0)
        shnum = s0.size;
    if (shstrndx == kShnXindex)
        shstrndx = s0.link;
    if (shnum == 0 || shnum > kMaxSections || shstrndx == kShnUndef || shstrndx >= shnum)
        return std::nullopt;

    Section strtab{};
    if (!readSection(read, shoff, shstrndx, strtab) || strtab.type == kShtNobits)
        return std::nullopt;

    // The 16 bytes include the terminator, so the comparison covers the whole name:
    // ".kz_fileversion2" differs in the last byte.
    char name[sizeof kFileVersionSection];
    for (uint64_t i = 1; i < shnum; ++i) {
        Section s{};
        if (!readSection(read, shoff, i, s))
            return std::nullopt;
        // The first test keeps the subtraction from wrapping. A name with fewer than 16 bytes left
        // in the table cannot be the one sought, so the section is skipped, not treated as an
        // error.
        if (s.name >= strtab.size || strtab.size - s.name < sizeof name)
            continue;
        if (strtab.offset > UINT64_MAX - s.name)
            continue;
        if (!read(strtab.offset + s.name, name, sizeof name))
            continue;
        if (std::memcmp(name, kFileVersionSection, sizeof name) != 0)
            continue;
        // The section was found but holds no usable data in the file; the search ends here instead
        // of trying later sections.
        if (s.type == kShtNobits || s.size < kVersionBytes)
            return std::nullopt;
        uint8_t v[kVersionBytes];
        if (!read(s.offset, v, sizeof v))
            return std::nullopt;
        return FileVersion{static_cast<uint32_t>(le(v, 4)), static_cast<uint32_t>(le(v + 4, 4)),
                           static_cast<uint32_t>(le(v + 8, 4)), static_cast<uint32_t>(le(v + 12, 4))};
    }
    return std::nullopt;
}

std::optional<FileVersion> readFileVersion(std::span<const uint8_t> image) {
    return readFileVersion([image](uint64_t offset, void* buffer, size_t n) {
        // Tested in this order so that the subtraction cannot wrap: with 100 bytes, offset 90 and
        // n 16, 16 > 10 refuses the read.
        if (offset > image.size() || n > image.size() - offset)
            return false;
        std::memcpy(buffer, image.data() + offset, n);
        return true;
    });
}

std::optional<FileVersion> readFileVersion(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a failed open records a last error; a file that opens but has no version leaves the
        // record as it was.
        setLastErrorFromErrno(errno);
        return std::nullopt;
    }
    std::optional<FileVersion> v = readFileVersion([fd](uint64_t offset, void* buffer, size_t n) {
        if (offset > static_cast<uint64_t>(INT64_MAX))
            return false;
        auto* p = static_cast<uint8_t*>(buffer);
        while (n > 0) {
            const ssize_t got = pread(fd, p, n, static_cast<off_t>(offset));
            // pread may deliver fewer bytes than asked, hence the loop. 0 means the end of the
            // file, so a partly filled buffer counts as failure.
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    });
    ::close(fd);
    return v;
}

}  // namespace win32
