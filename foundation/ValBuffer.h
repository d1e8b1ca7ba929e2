#pragma once
// kz::ValBuffer: the record in which property values travel to and from the store.

#include <cstddef>
#include <cstdint>

#include "platform/featstore/featstore.h"

namespace kz {

// value type, count and an owned array of count 8-byte slots; the three fields, in this order, are the
// store's value record (record() hands the store the address of the type field). A 32-bit integer uses the
// low 4 bytes of its slot. One slot lives inside the buffer, so single values need no allocation.
struct ValBuffer {
    int32_t type;
    int64_t count;
    uint64_t* values;

    ValBuffer(int32_t valueType, int64_t valueCount)
        : type(valueType),
          count(valueCount),
          values(valueCount == 1  ? &single_
                 : valueCount > 0 ? new uint64_t[static_cast<size_t>(valueCount)]()
                                  : nullptr) {}
    virtual ~ValBuffer() {
        if (values != &single_) {
            delete[] values;
        }
    }
    ValBuffer(const ValBuffer&) = delete;
    ValBuffer& operator=(const ValBuffer&) = delete;

    FeatValueRecord* record() { return reinterpret_cast<FeatValueRecord*>(&type); }
    const FeatValueRecord* record() const { return reinterpret_cast<const FeatValueRecord*>(&type); }

private:
    uint64_t single_ = 0;
};

}  // namespace kz
