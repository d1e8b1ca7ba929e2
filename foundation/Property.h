#pragma once
// kz::Property: a component that names a property, with typed access to its values. Value indexes below 0
// address the limits: -1 maximum, -2 minimum, -3 step width.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/Component.h"

namespace kz {

constexpr int32_t kValueIndexMax = FEAT_INDEX_MAX;
constexpr int32_t kValueIndexMin = FEAT_INDEX_MIN;
constexpr int32_t kValueIndexStep = FEAT_INDEX_STEP;

class Property : public Component {
public:
    Property() = default;
    explicit Property(int32_t handle) : Component(handle) {}

    int32_t readInt(int32_t index = 0) const;
    int64_t readInt64(int32_t index = 0) const;
    double readDouble(int32_t index = 0) const;
    void* readPtr(int32_t index = 0) const;
    // Texts first..last; last -1 reads to the last value.
    void readStringVector(std::vector<std::string>& values, int32_t first = 0, int32_t last = -1) const;
    // Byte length of a binary value, and a copy of it into the caller's buffer.
    int64_t binaryDataSize(int32_t index = 0) const;
    void readBinary(void* buffer, int64_t size, int32_t index = 0) const;

    Property& writeInt64(int64_t value, int32_t index = 0);
    Property& writeDouble(double value, int32_t index = 0);
    Property& writePtr(const void* value, int32_t index = 0);
    Property& writeString(const std::string& text, int32_t index = 0);
    Property& writeBinary(const void* data, size_t length, int32_t index = 0);
    Property& writeInt64Vector(const std::vector<int64_t>& values, int32_t firstIndex = 0);
    Property& writeStringVector(const std::vector<std::string>& values, int32_t firstIndex = 0);

    // Whether a client write of the value would be accepted (limits, dictionary); nothing is written.
    bool acceptsDouble(double value) const;

    Property& addDictEntryInt(const std::string& text, int32_t value);
    Property& addDictEntryInt64(const std::string& text, int64_t value);
    Property& addDictEntryDouble(const std::string& text, double value);

    Property& setRepresentation(int32_t representation);
    Property& setMaxBinaryDataSize(int32_t bytes);

private:
    void readSlot(int32_t type, int32_t index, uint64_t& slot) const;
    void writeSlot(int32_t type, uint64_t slot, int32_t index);
    Property& addDictEntry(const std::string& text, int32_t type, uint64_t slot);
};

}  // namespace kz
