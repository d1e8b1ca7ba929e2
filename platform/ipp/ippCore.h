// The kit's aligned allocator and status texts.
//
// Spec objects and work buffers of the primitives come from here. Blocks are aligned to 64 bytes
// (one cache line, and the widest vector the kit uses). Thread-safe.
#pragma once

#include <memory>

#include "platform/ipp/ippTypes.h"

inline constexpr int ippAllocationAlignment = 64;

// A block of len bytes, or null when len is not positive or no memory is left. Release with ippsFree.
Ipp8u* ippsMalloc_8u(int len);
// A block of len 16-bit samples, as ippsMalloc_8u.
Ipp16u* ippsMalloc_16u(int len);
// Releases a block of ippsMalloc_8u or ippsMalloc_16u; null is ignored.
void ippsFree(void* ptr);

// Short text of a status code ("ippStsSizeErr: ..."); a static string, never null.
const char* ippGetStatusString(IppStatus status);

// Owner of a block from the kit's allocator.
struct IppsFreeDeleter {
    void operator()(void* ptr) const { ippsFree(ptr); }
};
using IppBuffer = std::unique_ptr<Ipp8u[], IppsFreeDeleter>;
