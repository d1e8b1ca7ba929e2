#pragma once

#include <cstdint>

namespace kz::detail {

// Raises EMaxBufferSizeExceeded for a request of wanted bytes where only have bytes are to be had.
[[noreturn]] void raiseMaxBufferSizeExceeded(uint64_t wanted, uint64_t have);

}  // namespace kz::detail
