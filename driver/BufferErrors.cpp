/*
 * Formats both byte counts into the exception's message; the casts give %zu the size_t arguments
 * it expects.
 */
#include "driver/BufferErrors.h"

#include "foundation/Exceptions.h"
#include "foundation/StringHelpers.h"

#include <cstddef>

namespace kz::detail {

void raiseMaxBufferSizeExceeded(uint64_t wanted, uint64_t have) {
    throw EMaxBufferSizeExceeded(formatString("Too much memory requested. Wanted: %zu, have: %zu",
                                              static_cast<size_t>(wanted), static_cast<size_t>(have)));
}

}  // namespace kz::detail
