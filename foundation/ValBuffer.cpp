#include "foundation/ValBuffer.h"

#include <cstddef>

namespace kz {

// The store reads type, count and values at the offsets of its own value record.
static_assert(sizeof(int32_t) + 4 + sizeof(int64_t) == offsetof(FeatValueRecord, values));
static_assert(sizeof(FeatValueRecord) == 24);

ValBuffer::ValBuffer(int32_t valueType, int64_t valueCount)
    : type(valueType),
      count(valueCount),
      values(valueCount == 1 ? &single_ : valueCount > 0 ? new uint64_t[static_cast<size_t>(valueCount)]() : nullptr) {}

ValBuffer::~ValBuffer() {
    if (values != &single_) {
        delete[] values;
    }
}

}  // namespace kz
