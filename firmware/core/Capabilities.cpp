/*
 * Stores capability bits in a word array and mirrors them into the register segment that publishes
 * them. Callers reach the words through the function pointers in CapsStore, which CAPS_STD_Open
 * sets to the standard functions here. The order matters: open the store, declare bits with the
 * caps-only calls, copy the words to the segment with CAPS_CopyValuesToImplBits, and from then on
 * use the calls that change both places. Failures come back as negative codes.
 */
#include "firmware/core/Capabilities.h"

#include <cstring>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"

namespace {

// Matches the store: 162 words * 4 = 648 bytes, kCapsStoreBytes.
constexpr std::uint32_t kSegmentWords = 162;

// One array behind whichever CapsStore is opened: two opened stores would share their words, and
// opening either clears them.
std::uint32_t standardStore[kCapsStoreBytes / 4];

// Testing the size first keeps size - 4 from wrapping below zero. With 648 bytes the last valid
// offset is 644.
bool validOffset(const CapsStore* store, std::uint32_t offset) {
    return offset % 4 == 0 && store->size >= 4 && offset <= store->size - 4;
}

std::int32_t standardRead(CapsStore* store, std::uint32_t offset, std::uint32_t* value) {
    if (!store || !value) return kCapsMissing;
    if (!validOffset(store, offset)) return kCapsBadOffset;
    *value = standardStore[offset / 4];
    return 0;
}

std::int32_t standardWrite(CapsStore* store, std::uint32_t offset, std::uint32_t value) {
    if (!store) return kCapsMissing;
    if (!validOffset(store, offset)) return kCapsBadOffset;
    standardStore[offset / 4] = value;
    return 0;
}

std::int32_t standardCopy(CapsStore* store, void* destination, std::uint32_t offset, std::uint32_t words) {
    if (!store || !destination) return kCapsMissing;
    // The sum is formed in 64 bits so that a large offset or word count cannot wrap round and
    // pass. A copy of zero words at the very end is accepted.
    if (offset % 4 != 0 || std::uint64_t{offset} + std::uint64_t{words} * 4 > store->size) return kCapsBadOffset;
    std::memcpy(destination, standardStore + offset / 4, std::size_t{words} * 4);
    return 0;
}

// The register segment's words; a description that cannot reach them cannot run.
std::uint32_t* implementedBits(const char* caller) {
    void* segment = DM_GetSegmentAddress(fw::seg::kBitField);
    if (!segment) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", caller, __LINE__,
                     "BITFIELDSEGMENT_OFFSET", fw::seg::kBitField);
        osFatalError(caller, __LINE__);
    }
    return static_cast<std::uint32_t*>(segment);
}

enum class Operation { set, clear };
enum class Mode { capsOnly, capsAndImplemented };

std::uint32_t apply(Operation op, std::uint32_t word, std::uint32_t mask) {
    return op == Operation::set ? word | mask : word & ~mask;
}

// Reads, modifies and writes one word. Group 40 with bit 35 gives offset 40 + (35 / 32) * 4 = 44
// and mask 1 << 3 = 8. The segment is looked up first in both modes, so even a caps-only change
// needs a device description that contains it.
std::int32_t changeBit(CapsStore* store, std::uint32_t group, std::uint32_t bit, Operation op, Mode mode) {
    std::uint32_t* segment = implementedBits("changeBit");
    if (!store || !store->read || !store->write) return kCapsMissing;
    // Until the first copy the segment does not mirror the store, so a change to both is refused
    // before either is touched.
    if (mode == Mode::capsAndImplemented && !store->implementedBitsValid) return kCapsImplementedNotValid;
    const std::uint64_t offset = std::uint64_t{group} + std::uint64_t{bit / 32} * 4;
    if (group % 4 != 0 || store->size < 4 || offset > store->size - 4) return kCapsBadOffset;
    const auto wordOffset = static_cast<std::uint32_t>(offset);
    std::uint32_t word = 0;
    if (const std::int32_t status = store->read(store, wordOffset, &word)) return status;
    const std::uint32_t mask = 1u << (bit % 32);
    if (const std::int32_t status = store->write(store, wordOffset, apply(op, word, mask))) return status;
    // The segment follows only after the store accepted the write; words past the segment's end
    // change in the store alone.
    if (mode == Mode::capsAndImplemented && wordOffset / 4 < kSegmentWords) {
        std::uint32_t& implemented = segment[wordOffset / 4];
        implemented = apply(op, implemented, mask);
    }
    return 0;
}

// Stops at the first failure without undoing the bits already changed. A count of 0 succeeds
// without looking at the store.
std::int32_t changeBits(CapsStore* store, std::uint32_t group, const std::uint32_t* bits, std::uint32_t count,
                        Operation op, Mode mode) {
    if (!bits) return kCapsMissing;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (const std::int32_t status = changeBit(store, group, bits[i], op, mode)) return status;
    }
    return 0;
}

}  // namespace

// Starts with null functions, so the bit calls return kCapsMissing until CAPS_STD_Open has run.
CapsStore g_DeviceCapsStore{};

void CAPS_STD_Open(CapsStore* store) {
    if (!store) return;
    // The cleared store no longer matches the segment, so the copy has to be made again before
    // both can be changed.
    store->implementedBitsValid = 0;
    std::memset(standardStore, 0, sizeof standardStore);
    store->size = kCapsStoreBytes;
    store->read = &standardRead;
    store->write = &standardWrite;
    store->copy = &standardCopy;
    store->spare = nullptr;
}

// Leaves the segment alone: bits set this way after the copy do not show there.
std::int32_t CAPS_SetBits(CapsStore* store, std::uint32_t group, const std::uint32_t* bits, std::uint32_t count) {
    return changeBits(store, group, bits, count, Operation::set, Mode::capsOnly);
}

std::int32_t CAPS_ResetBits(CapsStore* store, std::uint32_t group, const std::uint32_t* bits, std::uint32_t count) {
    return changeBits(store, group, bits, count, Operation::clear, Mode::capsOnly);
}

std::int32_t CAPS_SetCapsAndImplBitsFromArray(CapsStore* store, std::uint32_t group, const std::uint32_t* bits,
                                              std::uint32_t count) {
    return changeBits(store, group, bits, count, Operation::set, Mode::capsAndImplemented);
}

std::int32_t CAPS_ResetCapsAndImplBitsFromArray(CapsStore* store, std::uint32_t group, const std::uint32_t* bits,
                                                std::uint32_t count) {
    return changeBits(store, group, bits, count, Operation::clear, Mode::capsAndImplemented);
}

// Returns 0 or 1, or a negative code; a caller testing for non-zero would take an error for a set
// bit.
std::int32_t CAPS_ReadBit(CapsStore* store, std::uint32_t group, std::uint32_t bit) {
    if (!store || !store->read) return kCapsMissing;
    const std::uint64_t offset = std::uint64_t{group} + std::uint64_t{bit / 32} * 4;
    if (group % 4 != 0 || store->size < 4 || offset > store->size - 4) return kCapsBadOffset;
    std::uint32_t word = 0;
    if (const std::int32_t status = store->read(store, static_cast<std::uint32_t>(offset), &word)) return status;
    return (word >> (bit % 32)) & 1;
}

std::int32_t CAPS_GetValue(CapsStore* store, std::uint32_t offset, std::uint32_t* value) {
    if (!store || !store->read || !value) return kCapsMissing;
    return store->read(store, offset, value);
}

std::int32_t CAPS_SetValue(CapsStore* store, std::uint32_t offset, std::uint32_t value) {
    if (!store || !store->write) return kCapsMissing;
    return store->write(store, offset, value);
}

// Words written before a failure keep the new value.
std::int32_t CAPS_SetValues(CapsStore* store, std::uint32_t offset, std::uint32_t count, std::uint32_t value) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (const std::int32_t status = CAPS_SetValue(store, offset + i * 4, value)) return status;
    }
    return 0;
}

// Copies upwards word by word, so an overlapping destination above the source repeats data: source
// 0, destination 4 and count 3 put word 0 into words 1, 2 and 3.
std::int32_t CAPS_CopyGroupValues(CapsStore* store, std::uint32_t destination, std::uint32_t source,
                                  std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t word = 0;
        if (const std::int32_t status = CAPS_GetValue(store, source + i * 4, &word)) return status;
        if (const std::int32_t status = CAPS_SetValue(store, destination + i * 4, word)) return status;
    }
    return 0;
}

std::int32_t CAPS_GetElementCount(CapsStore* store, std::uint32_t* count) {
    if (!store || !count) return kCapsMissing;
    *count = store->size / 4;
    return 0;
}

std::int32_t CAPS_CopyValuesToImplBits(CapsStore* store) {
    std::uint32_t* segment = implementedBits("CAPS_CopyValuesToImplBits");
    if (!store || !store->copy) return kCapsMissing;
    // Takes the smaller of the two sizes, so neither the store nor the segment is overrun.
    const std::uint32_t words = store->size / 4 < kSegmentWords ? store->size / 4 : kSegmentWords;
    const std::int32_t status = store->copy(store, segment, 0, words);
    store->implementedBitsValid = 1;
    return status;
}
