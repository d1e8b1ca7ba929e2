/*
 * Offers stateless helpers; the one static object is the CRC table, which does not change once
 * built. Range tests compare inclusive last addresses, and the sorts move elements as raw bytes,
 * guided only by the caller's comparison. A CRC can be had in one call or in steps, where Init
 * comes first, any number of Add calls follow and End comes last; both ways use the same table and
 * give the same result.
 */
#include "firmware/core/Utilities.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace {

constexpr std::uint32_t kCrcPolynomial = 0xEDB88320;  // reflected IEEE 802.3
constexpr std::uint32_t kCrcInitial = 0xFFFFFFFF;

struct CrcTable {
    std::array<std::uint32_t, 256> entries{};
    bool built = false;
};

// Built on first use; the static's initialisation is the once-only guard, so no two threads build it.
const CrcTable& crcTable() {
    static const CrcTable table = [] {
        CrcTable t;
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // Eight shifts push one byte through the polynomial. For i = 128 seven shifts leave 1,
            // and the eighth gives entry 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrcPolynomial : c >> 1;
            t.entries[i] = c;
        }
        t.built = true;
        return t;
    }();
    return table;
}

// The index is widened before the multiplication, so with a 64-bit size_t large arrays do not wrap
// the offset.
std::uint8_t* at(void* array, std::uint32_t index, std::uint32_t size) {
    return static_cast<std::uint8_t*>(array) + std::size_t{index} * size;
}

// Elements of a single byte are refused as well; the sorts then return with the array untouched.
bool sortable(const void* array, SortCompare compare, std::uint32_t count, std::uint32_t size) {
    return array && compare && count >= 2 && size >= 2;
}

// Restores the heap below k, with n the first index outside it. A comparison result of 0 means the
// child belongs behind the current largest, so it moves up. Child indices are 64-bit because 2 * k
// + 2 could wrap for a large k.
void siftDown(void* array, SortCompare compare, std::uint32_t k, std::uint32_t n, std::uint32_t size) {
    for (;;) {
        std::uint32_t largest = k;
        for (std::uint64_t c : {std::uint64_t{2} * k + 1, std::uint64_t{2} * k + 2}) {
            if (c < n && compare(at(array, static_cast<std::uint32_t>(c), size), at(array, largest, size)) == 0)
                largest = static_cast<std::uint32_t>(c);
        }
        if (largest == k) return;
        swapElementBySize(at(array, k, size), at(array, largest, size), size);
        k = largest;
    }
}

}  // namespace

// The swap is unconditional, which presumes a little-endian host: 0x1234 becomes 0x3412. Swapping
// is its own inverse, so both directions share it.
std::uint16_t beToHost_s(std::uint16_t value) { return __builtin_bswap16(value); }
std::uint16_t hostToBe_s(std::uint16_t value) { return beToHost_s(value); }
std::uint32_t beToHost_l(std::uint32_t value) { return __builtin_bswap32(value); }
std::uint32_t hostToBe_l(std::uint32_t value) { return beToHost_l(value); }
std::uint64_t beToHost_ll(std::uint64_t value) { return __builtin_bswap64(value); }
std::uint64_t hostToBe_ll(std::uint64_t value) { return beToHost_ll(value); }

// The bytes may be unaligned, and they stay an integer until swapped, so no unswapped pattern is
// ever handled as a double.
double beToHost_d(const void* bytes) {
    std::uint64_t raw = 0;
    std::memcpy(&raw, bytes, sizeof raw);
    return std::bit_cast<double>(beToHost_ll(raw));
}

void hostToBe_d(double value, void* bytes) {
    const std::uint64_t raw = hostToBe_ll(std::bit_cast<std::uint64_t>(value));
    std::memcpy(bytes, &raw, sizeof raw);
}

// Inclusive ends let a range reach the top of the address space: start 0xFFFFFFF0 with length 16
// ends at 0xFFFFFFFF. Length 0 is excluded first because its end would fall below its start.
bool doesOverlap(std::uint32_t startA, std::uint32_t lengthA, std::uint32_t startB, std::uint32_t lengthB) {
    if (lengthA == 0 || lengthB == 0) return false;
    return std::max(startA, startB) <= std::min(startA + lengthA - 1, startB + lengthB - 1);
}

// endA is exclusive: a range from 16 to 32 does not overlap one starting at 32, since 32 > 31.
bool doesOverlap2(std::uint32_t startA, std::uint32_t endA, std::uint32_t startB, std::uint32_t lengthB) {
    if (endA == startA || lengthB == 0) return false;
    return std::max(startA, startB) <= std::min(endA - 1, startB + lengthB - 1);
}

// The outputs are inclusive, optional and written only on overlap. Start 0x10, length 0x10 against
// start 0x18, length 0x20 gives 0x18 and 0x1F.
bool doesOverlapEx(std::uint32_t startA, std::uint32_t lengthA, std::uint32_t startB, std::uint32_t lengthB,
                   std::uint32_t* firstOut, std::uint32_t* lastOut) {
    if (!doesOverlap(startA, lengthA, startB, lengthB)) return false;
    if (firstOut) *firstOut = std::max(startA, startB);
    if (lastOut) *lastOut = std::min(startA + lengthA - 1, startB + lengthB - 1);
    return true;
}

// Halves the search range at each step. A value with exactly one bit set yields that bit's index:
// 0x100 is shifted to 1 with p = 7, giving 8. p starts at -1 because the remaining 1 or 2 is added
// directly; 0 yields 0xFFFFFFFF.
std::uint32_t getBitPos(std::uint32_t value) {
    std::uint32_t p = 0xFFFFFFFF;
    if (value > 0xFFFF) {
        value >>= 16;
        p = 15;
    }
    if (value & 0xFF00) {
        value >>= 8;
        p += 8;
    }
    if (value & 0xF0) {
        value >>= 4;
        p += 4;
    }
    if (value & 0xC) {
        value >>= 2;
        p += 2;
    }
    return p + value;
}

void swapElementBySize(void* a, void* b, std::uint32_t size) {
    auto* x = static_cast<std::uint8_t*>(a);
    auto* y = static_cast<std::uint8_t*>(b);
    for (std::uint32_t i = 0; i < size; ++i) std::swap(x[i], y[i]);
}

// After pass i the last i + 1 elements are final, so the inner loop shrinks. Neighbours swap only
// on a 0 result, which keeps the order of equals if the comparison accepts them.
void sortBubbled(void* array, SortCompare compare, std::uint32_t count, std::uint32_t size) {
    if (!sortable(array, compare, count, size)) return;
    for (std::uint32_t i = 0; i + 1 < count; ++i) {
        for (std::uint32_t j = 0; j + 1 < count - i; ++j) {
            if (compare(at(array, j, size), at(array, j + 1, size)) == 0)
                swapElementBySize(at(array, j, size), at(array, j + 1, size), size);
        }
    }
}

void sortHeaped(void* array, SortCompare compare, std::uint32_t count, std::uint32_t size) {
    if (!sortable(array, compare, count, size)) return;
    // Starts at the last element that has a child; leaves are heaps already. Afterwards the root,
    // the largest element, moves repeatedly behind the shrinking heap.
    for (std::uint32_t k = count / 2; k-- > 0;) siftDown(array, compare, k, count, size);
    for (std::uint32_t i = count - 1; i > 0; --i) {
        swapElementBySize(at(array, 0, size), at(array, i, size), size);
        siftDown(array, compare, 0, i, size);
    }
}

namespace {
// Partitions around the last element, which stays in place until the loop over j ends. Bounds are
// signed because i starts at lo - 1, which is -1 for the first range.
void quickRange(void* array, SortCompare compare, std::int64_t lo, std::int64_t hi, std::uint32_t size) {
    while (lo < hi) {
        const std::uint8_t* pivot = at(array, static_cast<std::uint32_t>(hi), size);
        std::int64_t i = lo - 1;
        for (std::int64_t j = lo; j < hi; ++j) {
            if (compare(pivot, at(array, static_cast<std::uint32_t>(j), size)) == 0) {
                ++i;
                swapElementBySize(at(array, static_cast<std::uint32_t>(i), size),
                                  at(array, static_cast<std::uint32_t>(j), size), size);
            }
        }
        swapElementBySize(at(array, static_cast<std::uint32_t>(i + 1), size),
                          at(array, static_cast<std::uint32_t>(hi), size), size);
        quickRange(array, compare, lo, i, size);
        // The pivot now rests at i + 1 and is finished; the loop goes on with the right part
        // instead of recursing.
        lo = i + 2;
    }
}
}  // namespace

void sortQuick(void* array, SortCompare compare, std::uint32_t count, std::uint32_t size) {
    if (!sortable(array, compare, count, size)) return;
    quickRange(array, compare, 0, std::int64_t{count} - 1, size);
}

// Applies the bare table step; the start value and the final inversion are the caller's task.
std::uint32_t update_crc_32(std::uint32_t crc, std::uint8_t byte) {
    return (crc >> 8) ^ crcTable().entries[(crc ^ byte) & 0xFF];
}

std::uint32_t crc_32(const void* buffer, std::uint32_t length) {
    // An empty input would give 0 anyway, as the inverted start value is 0.
    if (!buffer || length == 0) return 0;
    std::uint32_t crc = kCrcInitial;
    HASH_Crc32bAddArray(&crc, buffer, length);
    return ~crc;
}

void HASH_Crc32bInit(std::uint32_t* crc) {
    if (crc) *crc = kCrcInitial;
}

// Returns the running value, not yet inverted, so it is no finished CRC.
std::uint32_t HASH_Crc32bAddChar(std::uint32_t* crc, std::uint8_t byte) {
    if (!crc) return 0;
    *crc = update_crc_32(*crc, byte);
    return *crc;
}

void HASH_Crc32bAddArray(std::uint32_t* crc, const void* bytes, std::uint32_t count) {
    if (!crc || !bytes) return;
    // Fetched once, which spares the static's guard check for each byte.
    const CrcTable& table = crcTable();
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t c = *crc;
    for (std::uint32_t i = 0; i < count; ++i) c = (c >> 8) ^ table.entries[(c ^ p[i]) & 0xFF];
    *crc = c;
}

// Call it once per CRC: a second call would undo the inversion.
void HASH_Crc32bEnd(std::uint32_t* crc) {
    if (crc) *crc = ~*crc;
}

std::uint32_t HASH_Crc32bCalculateAllInOneGo(const void* buffer, std::uint32_t length) {
    return crc_32(buffer, length);
}

// Copies the entire context, so either copy can be continued without affecting the other.
void HASH_Sha1CopyContext(const Sha1Context* source, Sha1Context* destination) {
    if (source && destination) std::memcpy(destination, source, sizeof *destination);
}
