#pragma once
// Conversions between property values and text: number parsing and checked printf-style display formats.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace featstore {

// One 8-byte value slot; a 32-bit integer lives in the low 4 bytes.
using Slot = uint64_t;

inline Slot slotFromInt64(int64_t v) { return static_cast<Slot>(v); }
inline Slot slotFromInt(int32_t v) { return static_cast<Slot>(static_cast<uint32_t>(v)); }
inline Slot slotFromDouble(double v) {
    Slot s;
    std::memcpy(&s, &v, sizeof s);
    return s;
}
inline Slot slotFromPtr(const void* p) { return static_cast<Slot>(reinterpret_cast<uintptr_t>(p)); }
inline int32_t slotInt(Slot s) { return static_cast<int32_t>(static_cast<uint32_t>(s)); }
inline int64_t slotInt64(Slot s) { return static_cast<int64_t>(s); }
inline double slotDouble(Slot s) {
    double v;
    std::memcpy(&v, &s, sizeof v);
    return v;
}
template <typename T = void>
inline T* slotPtr(Slot s) {
    return reinterpret_cast<T*>(static_cast<uintptr_t>(s));
}

// Reads an 8-byte slot of a caller's array (which need not be aligned).
inline Slot loadSlot(const void* values, int64_t i) {
    Slot s;
    std::memcpy(&s, static_cast<const char*>(values) + i * 8, sizeof s);
    return s;
}
inline void storeSlot(void* values, int64_t i, Slot s) { std::memcpy(static_cast<char*>(values) + i * 8, &s, sizeof s); }

// Parses the whole text as a number of the value type (1 int, 2 double, 3 pointer, 5 int64); integers in
// decimal, 0x hex or 0 octal. False for anything else, trailing characters or a value out of range.
bool parseNumber(const char* text, int32_t type, Slot& out);

// Checks that a display format holds exactly one conversion that suits the value type (and any number of
// "%%"), and builds the format handed to snprintf, with the length modifier replaced by the one of the
// argument actually passed. False when the format does not fit.
bool checkFormat(const char* format, int32_t type, std::string* normalised);

// Formats one value with a format that checkFormat accepted (normalised); the result is the text.
std::string formatValue(const std::string& normalised, int32_t type, Slot value, const std::string& text);

// The format used when neither the caller nor the property gives one.
const char* defaultFormat(int32_t type);

}  // namespace featstore
