/*
 * Unpacks ZIP archives held in memory, working backwards from the end record to the central
 * directory and from there to each entry's data. Offsets and sizes read from the archive are
 * checked against its bounds before they are followed, and contents are checked against their
 * CRC-32. unzipEntries() returns all entries or none, and unzipSingleEntry() builds on it for
 * archives that must hold exactly one. Failures return false with a reason, if the caller passed a
 * place for it.
 */
#include "platform/gentl/ZipReader.h"

#include <zlib.h>

#include <cstring>
#include <utility>

namespace gentl {

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
// The three sizes cover only the fixed part of each record; names, extra fields and comments of
// variable length follow it.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;
// The comment's length is a 16-bit field, which limits how far from the end the end record can
// begin.
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// A bit of the flags field, unlike the two method values above it.
constexpr uint16_t kEncrypted = 1;

// ZIP fields are little-endian and may be unaligned, so they are put together byte by byte: 0x50
// 0x4B gives 0x4B50.
uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t u32(const uint8_t* p) {
    // The upper half is widened before the shift, which would otherwise overflow a signed int for
    // values from 0x8000.
    return static_cast<uint32_t>(u16(p)) | static_cast<uint32_t>(u16(p + 2)) << 16;
}

// Returns false always, so a check can report its reason and leave in one statement.
bool fail(std::string* error, const char* reason) {
    if (error != nullptr)
        *error = reason;
    return false;
}

// On failure content may hold partial output, which the caller must discard.
bool inflateRaw(const uint8_t* packed, size_t packedSize, size_t unpackedSize, std::string* content) {
    content->assign(unpackedSize, '\0');
    z_stream stream{};
    // Negative window bits select raw deflate, as ZIP entries carry no zlib header or checksum of
    // their own.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(packed);
    stream.avail_in = static_cast<uInt>(packedSize);
    stream.next_out = reinterpret_cast<Bytef*>(content->data());
    stream.avail_out = static_cast<uInt>(unpackedSize);
    const int result = inflate(&stream, Z_FINISH);
    // Both conditions are needed: a stream longer than declared does not reach its end in this
    // buffer, and a shorter one ends with too few bytes.
    const bool whole = result == Z_STREAM_END && stream.total_out == unpackedSize;
    inflateEnd(&stream);
    return whole;
}

}  // namespace

namespace {

// The end record: the last signature within the largest comment's reach.
bool findEndRecord(const uint8_t* data, size_t size, const uint8_t** record, std::string* error) {
    if (data == nullptr || size < kEndRecordSize)
        return fail(error, "too short for an archive");
    // One past the last possible position, because the loop steps down before it reads. With 100
    // bytes the first probe is at 78; with 70000 the last is at 4443.
    size_t end = size - kEndRecordSize + 1;
    const size_t lowest =
        size > kEndRecordSize + kMaxCommentSize ? size - kEndRecordSize - kMaxCommentSize : 0;
    do {
        --end;
    } while (end > lowest && u32(data + end) != kEndSignature);
    // The loop also ends on reaching lowest without a match, so the signature is tested again.
    if (u32(data + end) != kEndSignature)
        return fail(error, "no end record");
    *record = data + end;
    return true;
}

// The entry of the central directory header at central, whose directory begins at centralOffset.
bool readEntry(const uint8_t* data, const uint8_t* central, uint32_t centralOffset, std::string* content,
               std::string* error) {
    // The caller guarantees a complete central header. Sizes and CRC are taken from it, since a
    // local header may leave them zero and put them after the data.
    const uint16_t flags = u16(central + 8);
    const uint16_t method = u16(central + 10);
    const uint32_t crc = u32(central + 16);
    const uint32_t packedSize = u32(central + 20);
    const uint32_t unpackedSize = u32(central + 24);
    const uint32_t localOffset = u32(central + 42);
    if ((flags & kEncrypted) != 0)
        return fail(error, "the entry is encrypted");
    if (method != kStored && method != kDeflated)
        return fail(error, "the entry is neither stored nor deflated");
    // Tested before unpacking, because inflateRaw() allocates the declared size up front.
    if (unpackedSize > kMaxUnzippedSize)
        return fail(error, "the entry is too large");
    // The order keeps the subtraction from wrapping. Entries must lie before the central
    // directory, so at least 30 bytes have to remain up to it.
    if (localOffset > centralOffset || centralOffset - localOffset < kLocalHeaderSize) {
        return fail(error, "the entry's header lies outside the archive");
    }
    const uint8_t* local = data + localOffset;
    if (u32(local) != kLocalSignature)
        return fail(error, "no local header");
    // The name and extra lengths come from the local header, as its extra field can differ from
    // the central one. A header at 0 with an 8-byte name and no extra field puts the data at 38;
    // with the directory at 138, up to 100 packed bytes fit.
    const size_t dataOffset = localOffset + kLocalHeaderSize + u16(local + 26) + u16(local + 28);
    if (dataOffset > centralOffset || packedSize > centralOffset - dataOffset) {
        return fail(error, "the entry's data lies outside the archive");
    }
    const uint8_t* packed = data + dataOffset;
    if (method == kStored) {
        if (packedSize != unpackedSize)
            return fail(error, "a stored entry whose sizes differ");
        content->assign(reinterpret_cast<const char*>(packed), packedSize);
    } else if (!inflateRaw(packed, packedSize, unpackedSize, content)) {
        return fail(error, "the entry does not inflate to its size");
    }
    const uLong actual =
        crc32(0, reinterpret_cast<const Bytef*>(content->data()), static_cast<uInt>(content->size()));
    if (actual != crc) {
        content->clear();
        return fail(error, "the entry's CRC-32 does not match");
    }
    return true;
}

}  // namespace

bool unzipSingleEntry(const uint8_t* data, size_t size, std::string* content, std::string* error) {
    const uint8_t* record = nullptr;
    if (!findEndRecord(data, size, &record, error))
        return false;
    // Both counts are compared, the entries on this disk and those in total, so front() below has
    // an element.
    if (u16(record + 8) != 1 || u16(record + 10) != 1)
        return fail(error, "not an archive of one entry");
    std::vector<ZipEntry> entries;
    if (!unzipEntries(data, size, &entries, error))
        return false;
    *content = std::move(entries.front().content);
    return true;
}

namespace {

// Entries read before a failure stay in the vector; unzipEntries() clears them.
bool collectEntries(const uint8_t* data, size_t size, std::vector<ZipEntry>* entries, std::string* error) {
    const uint8_t* record = nullptr;
    if (!findEndRecord(data, size, &record, error))
        return false;
    const size_t end = static_cast<size_t>(record - data);
    const uint16_t count = u16(record + 10);
    if (u16(record + 8) != count)
        return fail(error, "an archive of several disks");
    const uint32_t centralSize = u32(record + 12);
    const uint32_t centralOffset = u32(record + 16);
    // Written as a subtraction so that a large offset and size cannot overflow a sum.
    if (centralOffset > end || centralSize > end - centralOffset)
        return fail(error, "the central directory lies outside the archive");
    const size_t centralEnd = static_cast<size_t>(centralOffset) + centralSize;
    size_t at = centralOffset;
    size_t total = 0;
    for (uint16_t i = 0; i < count; ++i) {
        // at never passes centralEnd, because each header is checked to fit before at moves on, so
        // this difference cannot wrap.
        if (centralEnd - at < kCentralHeaderSize || u32(data + at) != kCentralSignature)
            return fail(error, "no central directory entry");
        const uint8_t* central = data + at;
        const size_t nameSize = u16(central + 28);
        // A header with an 8-byte name and neither extra field nor comment takes 54 bytes, and the
        // next one starts right after it.
        const size_t headerSize = kCentralHeaderSize + nameSize + u16(central + 30) + u16(central + 32);
        if (centralEnd - at < headerSize)
            return fail(error, "the central directory lies outside the archive");
        // Adds the declared size before the entry is unpacked, so the total limit holds before
        // memory is spent on it.
        total += u32(central + 24);
        if (total > kMaxUnzippedTotal)
            return fail(error, "the entries are too large together");
        ZipEntry entry;
        entry.name.assign(reinterpret_cast<const char*>(central + kCentralHeaderSize), nameSize);
        if (!readEntry(data, central, centralOffset, &entry.content, error))
            return false;
        entries->push_back(std::move(entry));
        at += headerSize;
    }
    return true;
}

}  // namespace

// The vector is emptied first, so earlier contents are lost even on failure. An archive with no
// entries succeeds with an empty vector.
bool unzipEntries(const uint8_t* data, size_t size, std::vector<ZipEntry>* entries, std::string* error) {
    entries->clear();
    if (collectEntries(data, size, entries, error))
        return true;
    entries->clear();
    return false;
}

}  // namespace gentl
