/*
 * Moves typed values between C++ and the store through 64-bit slots held in a ValBuffer. Single
 * reads and writes go through readSlot and writeSlot, which differ only in the type they pass
 * along; the vector, binary and dictionary calls fill a buffer of their own. Integers and pointers
 * are cast into the slot, doubles are copied bit by bit, and texts travel as addresses. Store
 * results go to check, except in acceptsDouble, which turns the result into a bool.
 */
#include "foundation/Property.h"

#include <cstring>

#include "foundation/ValBuffer.h"

namespace kz {

namespace {


// Goes through uintptr_t so that a pointer narrower than 64 bits is widened with zeros.
uint64_t slotOf(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Inline into the typed reads, so that the value comes back in a register.
inline void Property::readSlot(int32_t type, int32_t index, uint64_t& slot) const {
    ValBuffer value(type, 1);
    check(FeatReadValues(handle_, value.record(), index, FEAT_ACCESS_OWNER));
    slot = value.values[0];
}

void Property::writeSlot(int32_t type, uint64_t slot, int32_t index) {
    ValBuffer value(type, 1);
    value.values[0] = slot;
    check(FeatWriteValues(handle_, value.record(), index, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER));
}

int32_t Property::readInt(int32_t index) const {
    uint64_t slot;
    readSlot(FEAT_TYPE_INT, index, slot);
    // Only the low 32 bits count: a slot of 0x00000000FFFFFFFF reads as -1, whether or not the
    // upper half was sign-extended.
    return static_cast<int32_t>(static_cast<uint32_t>(slot));
}

int64_t Property::readInt64(int32_t index) const {
    uint64_t slot;
    readSlot(FEAT_TYPE_INT64, index, slot);
    return static_cast<int64_t>(slot);
}

double Property::readDouble(int32_t index) const {
    uint64_t slot;
    readSlot(FEAT_TYPE_DOUBLE, index, slot);
    double v;
    // Copies the bits instead of converting the number: 1.0 is held as 0x3FF0000000000000, which a
    // cast would turn into a huge integer value.
    std::memcpy(&v, &slot, sizeof v);
    return v;
}

void* Property::readPtr(int32_t index) const {
    uint64_t slot;
    readSlot(FEAT_TYPE_PTR, index, slot);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(slot));
}

void Property::readStringVector(std::vector<std::string>& values, int32_t first, int32_t last) const {
    // To the last value means the values from first on (the whole count would overrun for first > 0).
    int64_t count = last == -1 ? valueCount() - first : static_cast<int64_t>(last) - first + 1;
    // A range that ends before it starts reads nothing: first 4 and last 2 give -1, which becomes
    // 0. For comparison, first 2 with last -1 on five values gives 3.
    if (count < 0) {
        count = 0;
    }
    ValBuffer texts(FEAT_TYPE_TEXT, count);
    int32_t rc;
    {
        // The slots hold only addresses of texts, so the strings are copied before the lock is
        // released. The result code is kept and checked after the scope, and on failure values
        // stays as the caller passed it.
        TreeLockScope lock;
        rc = FeatReadValues(handle_, texts.record(), first, FEAT_ACCESS_OWNER);
        if (rc == FEAT_OK) {
            values.resize(static_cast<size_t>(count));
            for (int64_t i = 0; i < count; ++i) {
                const char* t = reinterpret_cast<const char*>(static_cast<uintptr_t>(texts.values[i]));
                // A null text becomes an empty string; building a std::string from null is not
                // allowed.
                values[static_cast<size_t>(i)] = t != nullptr ? t : "";
            }
        }
    }
    check(rc);
}

int64_t Property::binaryDataSize(int32_t index) const {
    // The value index goes in as an argument record of the attribute query.
    FeatInfoRecord in{FEAT_REC_INTEGER, 0, index};
    return readInfo(FEAT_ATTR_BYTE_LENGTH, &in, 1);
}

void Property::readBinary(void* buffer, int64_t size, int32_t index) const {
    check(FeatReadBlock(handle_, buffer, size, index, FEAT_ACCESS_OWNER));
}

Property& Property::writeInt64(int64_t value, int32_t index) {
    // The cast keeps the bit pattern, so negative values survive the trip and readInt64 casts them
    // back.
    writeSlot(FEAT_TYPE_INT64, static_cast<uint64_t>(value), index);
    return *this;
}

Property& Property::writeDouble(double value, int32_t index) {
    uint64_t slot;
    std::memcpy(&slot, &value, sizeof slot);
    writeSlot(FEAT_TYPE_DOUBLE, slot, index);
    return *this;
}

Property& Property::writePtr(const void* value, int32_t index) {
    writeSlot(FEAT_TYPE_PTR, slotOf(value), index);
    return *this;
}

Property& Property::writeString(const std::string& text, int32_t index) {
    // Passes the address of the caller's characters, which stays valid for the length of this call
    // because text is held by reference.
    writeSlot(FEAT_TYPE_TEXT, slotOf(text.c_str()), index);
    return *this;
}

Property& Property::writeBinary(const void* data, size_t length, int32_t index) {
    ValBuffer value(FEAT_TYPE_TEXT, 1);
    value.values[0] = slotOf(data);
    // The slot carries just the address of the data, so the length goes along in a separate
    // record.
    FeatInfoRecord lengthRecord{FEAT_REC_INT64, 0, static_cast<int64_t>(length)};
    check(FeatWriteValues(handle_, value.record(), index, FEAT_WRITE_BINARY, &lengthRecord, 1, FEAT_ACCESS_OWNER));
    return *this;
}

Property& Property::writeInt64Vector(const std::vector<int64_t>& values, int32_t firstIndex) {
    ValBuffer record(FEAT_TYPE_INT64, static_cast<int64_t>(values.size()));
    // All values go to the store in one call starting at firstIndex, not one write per value.
    for (size_t i = 0; i < values.size(); ++i) {
        record.values[i] = static_cast<uint64_t>(values[i]);
    }
    check(FeatWriteValues(handle_, record.record(), firstIndex, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER));
    return *this;
}

Property& Property::writeStringVector(const std::vector<std::string>& values, int32_t firstIndex) {
    ValBuffer record(FEAT_TYPE_TEXT, static_cast<int64_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) {
        // The addresses point into the strings of values, which must not change until the write
        // below returns.
        record.values[i] = slotOf(values[i].c_str());
    }
    check(FeatWriteValues(handle_, record.record(), firstIndex, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER));
    return *this;
}

bool Property::acceptsDouble(double value) const {
    ValBuffer record(FEAT_TYPE_DOUBLE, 1);
    std::memcpy(&record.values[0], &value, sizeof value);
    // A refusal is an expected answer here, so it is not passed to check; every result other than
    // FEAT_OK gives false.
    return FeatCheckValues(handle_, record.record(), 0, FEAT_WRITE_VALUES, nullptr, 0, FEAT_ACCESS_OWNER) == FEAT_OK;
}

Property& Property::addDictEntry(const std::string& text, int32_t type, uint64_t slot) {
    ValBuffer value(type, 1);
    value.values[0] = slot;
    check(FeatAddDictEntry(handle_, text.c_str(), value.record(), FEAT_ACCESS_OWNER));
    return *this;
}

Property& Property::addDictEntryInt(const std::string& text, int32_t value) {
    // Going through uint32_t leaves the upper half of the slot zero: -1 is passed as
    // 0x00000000FFFFFFFF.
    return addDictEntry(text, FEAT_TYPE_INT, static_cast<uint32_t>(value));
}

Property& Property::addDictEntryInt64(const std::string& text, int64_t value) {
    return addDictEntry(text, FEAT_TYPE_INT64, static_cast<uint64_t>(value));
}

Property& Property::addDictEntryDouble(const std::string& text, double value) {
    uint64_t slot;
    std::memcpy(&slot, &value, sizeof slot);
    return addDictEntry(text, FEAT_TYPE_DOUBLE, slot);
}

Property& Property::setRepresentation(int32_t representation) {
    writeInfo(FEAT_ATTR_REPRESENTATION, FEAT_REC_REPRESENTATION, representation);
    return *this;
}

Property& Property::setMaxBinaryDataSize(int32_t bytes) {
    writeInfo(FEAT_ATTR_MAX_BINARY_SIZE, FEAT_REC_INTEGER, bytes);
    return *this;
}

}  // namespace kz
