#include "foundation/ValBuffer.h"

#include <cstddef>

namespace kz {

// The store reads type, count and values at the offsets of its own value record.
static_assert(sizeof(int32_t) + 4 + sizeof(int64_t) == offsetof(FeatValueRecord, values));
static_assert(sizeof(FeatValueRecord) == 24);

}  // namespace kz
