/*
 * Wraps the C interface of the property store in functions that return plain values and throw on
 * failure. The metadata readers build on readAttribute, which fetches one attribute as a 64-bit
 * number; textAttribute takes that number as a text pointer and copies the text under the tree
 * lock. Values travel through a record that points at a local slot, and the typed calls ask
 * valueType first which C++ type that slot must have. A non-zero store result ends in check, which
 * throws it as a DevhubError, except where isValid, findChild and valueAsString treat it as an
 * answer. No state is kept between calls.
 */
#include "platform/devhub/StoreAccess.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>

#include "platform/devhub/DevhubError.h"

namespace kz::devhub::store {

namespace {

// Attributes of the store that the device manager reads.
constexpr int32_t kAttrList = 1;
constexpr int32_t kAttrOwner = 3;
constexpr int32_t kAttrValueCount = 6;
constexpr int32_t kAttrByName = 8;
constexpr int32_t kAttrValid = 9;
constexpr int32_t kAttrName = 11;
constexpr int32_t kAttrEntryCount = 12;
constexpr int32_t kAttrNext = 13;
constexpr int32_t kAttrStamp = 15;
constexpr int32_t kAttrFlags = 20;
constexpr int32_t kAttrType = 21;
constexpr int32_t kAttrDoc = 24;
constexpr int32_t kAttrDictCount = 27;
constexpr int32_t kAttrDictText = 28;
constexpr int32_t kAttrDictValue = 29;
constexpr int32_t kAttrFirstChild = 34;
constexpr int32_t kAttrByteLength = 36;
constexpr int32_t kAttrDisplayName = 48;
constexpr int32_t kAttrMaxBinarySize = 49;

constexpr int32_t kAccess = FEAT_ACCESS_CLIENT;

// The store's own bit for methods is 0x30000; clients see the device manager's type word.
constexpr int32_t kStoreKindMask = 0x30000;

// Holds the store's tree lock, so that text the store hands out stays valid.
class TreeReadLock {
public:
    TreeReadLock() { FeatLockTree(0); }
    ~TreeReadLock() { FeatUnlockTree(); }
    TreeReadLock(const TreeReadLock&) = delete;
    TreeReadLock& operator=(const TreeReadLock&) = delete;
};

// The answer comes back as one 64-bit number whatever the attribute is, and the caller casts it to
// a handle, a count or a pointer. Attributes that need an argument, such as a dictionary entry,
// get it through in.
int64_t readAttribute(HOBJ h, int32_t attribute, const FeatInfoRecord* in = nullptr, int32_t inCount = 0) {
    FeatInfoRecord out{};
    check(FeatGetInfo(h, attribute, in, inCount, &out, 1, kAccess));
    return out.value;
}

std::string textAttribute(HOBJ h, int32_t attribute, const FeatInfoRecord* in = nullptr,
                          int32_t inCount = 0) {
    // Taken before the pointer is fetched and released after the returned string is built. Locking
    // later would leave a gap in which the text could go away before it is copied.
    TreeReadLock lock;
    const char* text =
        reinterpret_cast<const char*>(static_cast<intptr_t>(readAttribute(h, attribute, in, inCount)));
    return text ? std::string(text) : std::string();
}

// The record borrows slot and copies nothing, so the variable behind it must live until the store
// call has returned.
FeatValueRecord record(int32_t type, void* slot) {
    return FeatValueRecord{type, 0, 1, slot};
}

[[noreturn]] void wrongType(HOBJ h) {
    throw DevhubError(FEAT_E_INVALID_VALUE_TYPE,
                      formatText("Property '%s' does not support this value type", name(h).c_str()));
}

bool isInteger(int32_t t) {
    return t == ctPropInt || t == ctPropInt64;
}

}  // namespace

void check(int32_t result) {
    if (result == 0)
        return;
    int32_t code = 0;
    char text[1024];
    int64_t size = sizeof text;
    std::string message;
    // The store's text is used when it carries the same code as the result; a text left over from
    // another failure would mislead. Otherwise, and when the text is empty or cannot be fetched,
    // the general text of the code is used.
    if (FeatGetLastErrorText(&code, text, &size) == 0 && code == result)
        message = text;
    throw DevhubError(result, message.empty() ? devhubErrorCodeText(result) : message);
}

bool isValid(HOBJ h) {
    if (h == DEVHUB_INVALID_HANDLE)
        return false;
    FeatInfoRecord out{};
    // A failing query counts as "not valid" instead of throwing, so a stale handle can be tested
    // without an exception.
    return FeatGetInfo(h, kAttrValid, nullptr, 0, &out, 1, kAccess) == 0 && out.value != 0;
}

void requireValid(HOBJ h) {
    if (!isValid(h)) {
        // The message shows the raw handle, because name() would itself fail on a handle that
        // names nothing.
        throw DevhubError(FEAT_E_COMPONENT_ID_INVALID,
                          formatText("Invalid component handle 0x%08x", static_cast<uint32_t>(h)));
    }
}

int32_t type(HOBJ h) {
    const int32_t word = static_cast<int32_t>(readAttribute(h, kAttrType));
    // Lists and methods become exactly one constant each, so callers can compare them with ==. A
    // property's word passes unchanged and still carries its value type in the low 16 bits.
    switch (word & kStoreKindMask) {
        case FEAT_KIND_LIST:
            return DEVHUB_CT_LIST;
        case FEAT_KIND_METHOD:
            return DEVHUB_CT_METHOD;
        default:
            return word;
    }
}

int32_t valueType(HOBJ h) {
    const int32_t word = type(h);
    if ((word & DEVHUB_CT_PROPERTY) == 0) {
        throw DevhubError(FEAT_E_NOT_A_PROPERTY,
                          formatText("Component '%s' is not a property", name(h).c_str()));
    }
    // Drops the bits above the value type, so that the result compares directly with the ctProp
    // constants.
    return word & 0xFFFF;
}

int32_t flags(HOBJ h) {
    return static_cast<int32_t>(readAttribute(h, kAttrFlags));
}
uint32_t changeCounter(HOBJ h) {
    return static_cast<uint32_t>(readAttribute(h, kAttrStamp));
}
std::string name(HOBJ h) {
    return textAttribute(h, kAttrName);
}
std::string docString(HOBJ h) {
    return textAttribute(h, kAttrDoc);
}

std::string displayName(HOBJ h) {
    std::string text = textAttribute(h, kAttrDisplayName);
    // A component without a display name shows its plain name, so callers need no fallback of
    // their own.
    return text.empty() ? name(h) : text;
}

int32_t listNumber(HOBJ list) {
    return static_cast<int32_t>(readAttribute(list, kAttrList));
}

HOBJ firstChild(HOBJ list) {
    return static_cast<HOBJ>(readAttribute(list, kAttrFirstChild));
}
HOBJ nextSibling(HOBJ h) {
    return static_cast<HOBJ>(readAttribute(h, kAttrNext));
}
HOBJ parent(HOBJ h) {
    return static_cast<HOBJ>(readAttribute(h, kAttrOwner));
}
uint32_t listSize(HOBJ list) {
    return static_cast<uint32_t>(readAttribute(list, kAttrEntryCount));
}
int64_t valueCount(HOBJ h) {
    return readAttribute(h, kAttrValueCount);
}

HOBJ findChild(HOBJ list, const std::string& childName) {
    // The store finds a name among the siblings of an entry: ask the list's first entry.
    const HOBJ first = firstChild(list);
    if (first == DEVHUB_INVALID_HANDLE)
        return DEVHUB_INVALID_HANDLE;
    const FeatInfoRecord in{FEAT_TYPE_TEXT, 0,
                            static_cast<int64_t>(reinterpret_cast<intptr_t>(childName.c_str()))};
    FeatInfoRecord out{};
    // Calls the store directly instead of through readAttribute, because "not found" is an
    // ordinary answer here and must not throw. Other failures still go through check.
    const int32_t result = FeatGetInfo(first, kAttrByName, &in, 1, &out, 1, kAccess);
    if (result == FEAT_E_COMPONENT_NOT_FOUND)
        return DEVHUB_INVALID_HANDLE;
    check(result);
    return static_cast<HOBJ>(out.value);
}

int64_t readInt64(HOBJ h, int32_t index) {
    const int32_t t = valueType(h);
    // Pointer properties can be read as integers but not written as such: writeInt64 refuses them.
    if (!isInteger(t) && t != ctPropPtr)
        wrongType(h);
    uint64_t slot = 0;
    FeatValueRecord r = record(t, &slot);
    check(FeatReadValues(h, &r, index, kAccess));
    // A 32-bit value fills just the low half of the slot. For -1 that half is 0xFFFFFFFF, and
    // without the narrowing and sign extension the caller would get 4294967295.
    if (t == ctPropInt)
        return static_cast<int32_t>(static_cast<uint32_t>(slot));
    return static_cast<int64_t>(slot);
}

double readDouble(HOBJ h, int32_t index) {
    if (valueType(h) != ctPropFloat)
        wrongType(h);
    double value = 0;
    FeatValueRecord r = record(ctPropFloat, &value);
    check(FeatReadValues(h, &r, index, kAccess));
    return value;
}

std::string readText(HOBJ h, int32_t index) {
    if (valueType(h) != ctPropString)
        wrongType(h);
    TreeReadLock lock;
    // For text the slot is itself a pointer, which the store sets to its own characters. That is
    // why the copy is made while the lock is held.
    const char* text = nullptr;
    FeatValueRecord r = record(ctPropString, &text);
    check(FeatReadValues(h, &r, index, kAccess));
    return text ? std::string(text) : std::string();
}

std::string valueAsString(HOBJ h, const char* format, int32_t index) {
    std::string text(256, '\0');
    for (;;) {
        int64_t size = static_cast<int64_t>(text.size());
        const int32_t result = FeatGetValueAsString(h, format, text.data(), &size, index, kAccess);
        // Repeats just when the store asks for more than the buffer has, so the loop always makes
        // progress. A value needing 300 bytes fails at 256, reports 300 and fits the next time; if
        // it grew in between, another round follows. A "too small" without a larger size goes to
        // check and throws.
        if (result == FEAT_E_INPUT_BUFFER_TOO_SMALL && size > static_cast<int64_t>(text.size())) {
            text.assign(static_cast<size_t>(size), '\0');
            continue;
        }
        check(result);
        // The buffer is longer than the text: "12" in 256 bytes is cut to length 2 at its zero.
        text.resize(std::strlen(text.c_str()));
        return text;
    }
}

void writeInt64(HOBJ h, int64_t value, int32_t index) {
    const int32_t t = valueType(h);
    if (!isInteger(t))
        wrongType(h);
    // Checked here because the cast below would silently wrap: 2147483648 is refused as too large
    // and -2147483649 as too small. A 64-bit property takes the full range.
    if (t == ctPropInt && (value < INT32_MIN || value > INT32_MAX)) {
        throw DevhubError(value > INT32_MAX ? FEAT_E_VAL_TOO_LARGE : FEAT_E_VAL_TOO_SMALL,
                          formatText("Value %lld does not fit the 32-bit property '%s'",
                                     static_cast<long long>(value), name(h).c_str()));
    }
    uint64_t slot =
        t == ctPropInt ? static_cast<uint32_t>(static_cast<int32_t>(value)) : static_cast<uint64_t>(value);
    const FeatValueRecord r = record(t, &slot);
    check(FeatWriteValues(h, &r, index, FEAT_WRITE_VALUES, nullptr, 0, kAccess));
}

void writeDouble(HOBJ h, double value, int32_t index) {
    if (valueType(h) != ctPropFloat)
        wrongType(h);
    const FeatValueRecord r = record(ctPropFloat, &value);
    check(FeatWriteValues(h, &r, index, FEAT_WRITE_VALUES, nullptr, 0, kAccess));
}

void writeText(HOBJ h, const std::string& text, int32_t index) {
    // The store converts text for numeric properties (dictionary entry or number).
    const char* slot = text.c_str();
    // The record says text whatever the property's own type is, so there is no valueType check as
    // in the other typed writers.
    const FeatValueRecord r = record(ctPropString, &slot);
    check(FeatWriteValues(h, &r, index, FEAT_WRITE_VALUES, nullptr, 0, kAccess));
}

void writeBinary(HOBJ h, const void* data, size_t length, int32_t index) {
    const void* slot = data;
    const FeatValueRecord r = record(ctPropString, &slot);
    // The bytes are passed like text, but the length goes along in an extra record, so zeros
    // inside the data do not end it.
    const FeatInfoRecord extra{ctPropInt64, 0, static_cast<int64_t>(length)};
    check(FeatWriteValues(h, &r, index, FEAT_WRITE_BINARY, &extra, 1, kAccess));
}

std::string readBinary(HOBJ h, int32_t index) {
    TreeReadLock lock;  // length and bytes from one state of the value
    const FeatInfoRecord in{ctPropInt64, 0, index};
    // The string serves as a byte container: its size comes from the store's length and not from a
    // terminating zero. An empty value gives an empty string.
    std::string bytes(static_cast<size_t>(readAttribute(h, kAttrByteLength, &in, 1)), '\0');
    check(FeatReadBlock(h, bytes.data(), static_cast<int64_t>(bytes.size()), index, kAccess));
    return bytes;
}

size_t binaryMaxSize(HOBJ h) {
    if (valueType(h) != ctPropString)
        wrongType(h);
    TreeReadLock lock;
    size_t size = static_cast<size_t>(readAttribute(h, kAttrMaxBinarySize));
    const int64_t count = valueCount(h);
    for (int64_t i = 0; i < count; ++i) {
        const FeatInfoRecord in{ctPropInt64, 0, i};
        // A present value can be longer than the size the store states for the property. With a
        // stated size of 64 and values of 10 and 80 bytes the result is 80. The lock keeps count
        // and lengths consistent during the loop.
        size = std::max(size, static_cast<size_t>(readAttribute(h, kAttrByteLength, &in, 1)));
    }
    return size;
}

bool limitDefined(HOBJ h, int32_t index) {
    // The store answers a limit that was never set with the extreme of the value type.
    const int32_t t = valueType(h);
    uint64_t slot = 0;
    FeatValueRecord r = record(t, &slot);
    check(FeatReadValues(h, &r, index, kAccess));
    switch (t) {
        case ctPropInt: {
            const int32_t v = static_cast<int32_t>(static_cast<uint32_t>(slot));
            // A limit equal to the extreme counts as not defined: a maximum of 100 gives true,
            // 2147483647 gives false. An index other than FEAT_INDEX_MAX is compared as a minimum.
            return index == FEAT_INDEX_MAX ? v != INT32_MAX : v != INT32_MIN;
        }
        case ctPropInt64: {
            const int64_t v = static_cast<int64_t>(slot);
            return index == FEAT_INDEX_MAX ? v != INT64_MAX : v != INT64_MIN;
        }
        case ctPropFloat: {
            double v;
            // The slot holds the bit pattern of a double; memcpy reinterprets it, where a cast
            // would convert the integer's value.
            std::memcpy(&v, &slot, sizeof v);
            return index == FEAT_INDEX_MAX ? v != DBL_MAX : v != -DBL_MAX;
        }
        default:
            return false;
    }
}

uint32_t dictSize(HOBJ h) {
    return static_cast<uint32_t>(readAttribute(h, kAttrDictCount));
}

std::string dictText(HOBJ h, uint32_t entry) {
    const FeatInfoRecord in{ctPropInt64, 0, entry};
    return textAttribute(h, kAttrDictText, &in, 1);
}

int64_t dictIntValue(HOBJ h, uint32_t entry) {
    const FeatInfoRecord in{ctPropInt64, 0, entry};
    FeatInfoRecord out{};
    check(FeatGetInfo(h, kAttrDictValue, &in, 1, &out, 1, kAccess));
    // A double's bits travel in the integer field and have to be copied back before the
    // conversion, which cuts towards zero: 2.9 gives 2 and -2.9 gives -2.
    if (out.kind == ctPropFloat) {
        double v;
        std::memcpy(&v, &out.value, sizeof v);
        return static_cast<int64_t>(v);
    }
    return out.value;
}

int32_t callMethod(HOBJ method, std::vector<FeatInfoRecord>& params) {
    int32_t result = 0;
    FeatInfoRecord resultRecord{};
    // Two results are kept apart: check throws when the call itself could not be made, while
    // result is what the method answered and goes back unchecked, even if negative.
    check(FeatCallMethod(method, params.empty() ? nullptr : params.data(),
                         static_cast<int32_t>(params.size()), &result, &resultRecord, kAccess));
    return result;
}

}  // namespace kz::devhub::store
