/*
 * Checks a firmware image against the hash files packed beside it in the archive. For each known
 * kind, checkImageHashes derives the hash file's name from the image's name, extracts it, computes
 * the digest of the image and compares it with the hexadecimal text. The table in imageHashKinds
 * ties each extension to its digest function, so a further kind needs only a function and a row
 * there. No state is kept between calls apart from that constant table.
 */
#include "tools/camdesk/handlers/archive/ImageHashCheck.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <limits>

namespace {

constexpr size_t kCrc32Bytes = 4;

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Lies outside 0 to 15, so callers can tell a character that is no hex digit from a value.
    return -1;
}

}  // namespace

std::vector<unsigned char> sha1Digest(const unsigned char* data, uint64_t size) {
    std::vector<unsigned char> digest(SHA_DIGEST_LENGTH);
    unsigned int length = 0;
    if (EVP_Digest(data, static_cast<size_t>(size), digest.data(), &length, EVP_sha1(), nullptr) != 1)
        digest.clear();  // matches no hash text
    return digest;
}

std::vector<unsigned char> crc32bDigest(const unsigned char* data, uint64_t size) {
    // With a null buffer zlib returns the starting value of the checksum, which the loop then
    // carries from block to block.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes at most a uInt per call.
    for (uint64_t done = 0; done < size;) {
        const auto n = static_cast<uInt>(std::min<uint64_t>(size - done, std::numeric_limits<uInt>::max()));
        crc = ::crc32(crc, data + done, n);
        done += n;
    }
    std::vector<unsigned char> digest(kCrc32Bytes);
    // Stores the highest byte first, the order in which the number is written as text: 0xCBF43926
    // becomes CB F4 39 26 through shifts of 24, 16, 8 and 0, and so compares with "cbf43926".
    for (size_t i = 0; i < kCrc32Bytes; ++i)
        digest[i] = static_cast<unsigned char>(crc >> (8 * (kCrc32Bytes - 1 - i)));
    return digest;
}

const std::vector<ImageHashKind>& imageHashKinds() {
    static const std::vector<ImageHashKind> kinds{{".sha1", &sha1Digest}, {".crc32b", &crc32bDigest}};
    return kinds;
}

wxString hashFileName(const wxString& firmwareFile, const char* extension) {
    // Only the last extension is exchanged: "fw-1.2.bin" gives "fw-1.2.sha1".
    const int dot = firmwareFile.Find('.', true);
    return (dot == wxNOT_FOUND ? firmwareFile : firmwareFile.Left(static_cast<size_t>(dot))) + extension;
}

bool hashTextMatches(const unsigned char* text, uint64_t size, const std::vector<unsigned char>& digest) {
    // The text must be exactly two digits per byte, 40 for SHA-1 and 8 for CRC-32; a line break or
    // a file name after the digits counts as a mismatch. This test also keeps the indexes below
    // within the text.
    if (size != 2 * digest.size())
        return false;
    for (size_t i = 0; i < digest.size(); ++i) {
        const int high = hexValue(text[2 * i]);
        const int low = hexValue(text[2 * i + 1]);
        // The digit checks come first, so that -1 is never shifted or combined. "3" and "f" give
        // (3 << 4) | 15 = 63, in either letter case.
        if (high < 0 || low < 0 || ((high << 4) | low) != digest[i])
            return false;
    }
    return true;
}

ImageHashOutcome checkImageHashes(const wxString& archivePath, const ArchiveBuffer& archive,
                                  const wxString& firmwareFile, const unsigned char* image, uint64_t size) {
    ImageHashOutcome outcome;
    for (const ImageHashKind& kind : imageHashKinds()) {
        const wxString name = hashFileName(firmwareFile, kind.extension);
        ArchiveBuffer text;
        // A hash file is optional: when it cannot be extracted, its kind is skipped and the
        // outcome stays as it was. The image is hashed only once there is a text to compare with.
        if (!extractArchiveEntry(archivePath, archive.data(), archive.size(), name, text, {}))
            continue;
        if (!hashTextMatches(text.data(), text.size(), kind.digest(image, size))) {
            outcome.kind = ImageHashOutcome::kMismatch;
            outcome.hashFile = name;
            return outcome;
        }
        // Not final yet: the loop goes on, and a mismatch of a later kind still replaces this. A
        // match is therefore returned only when every hash file that could be extracted agrees.
        outcome.kind = ImageHashOutcome::kMatched;
    }
    return outcome;
}
