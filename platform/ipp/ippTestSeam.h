// Test seam of the kit: fault injection, allocation counters, a state dump and the switch between the
// vectorised and the generic paths.
//
// All functions are thread-safe. A primitive that meets an armed fault returns its status without
// touching any data; the allocator returns null instead.
#pragma once

#include <string>

#include "platform/ipp/ippTypes.h"

namespace ipp_seam {

// Arms one fault: the nth call (1 = the next one) of the primitive with that name ("ippiCopy_8u_C1R",
// "ippsMalloc_8u"; null or "" matches every primitive) returns status, once. A new fault replaces an
// armed one.
void failCall(const char* primitive, int nth, IppStatus status);

// Disarms the fault, zeroes the counters and turns the vectorised paths back on.
void reset();

// Successful allocations since the last reset, and blocks not yet released.
long long allocationCount();
long long liveAllocations();

// Whether primitives may take their vectorised paths (on by default). Tests turn it off to compare the
// generic form with the vectorised one; flip it only while no primitive runs.
void setVectorPaths(bool enabled);
bool vectorPaths();
// Whether the vectorised paths may use AVX-512 (on by default), so that tests reach the AVX2 paths on a
// machine that has both. Flip it only while no primitive runs.
void setAvx512Paths(bool enabled);

// One line per fact: the armed fault, the calls counted towards it, the allocation counters and the
// vector extensions in use.
std::string dumpState();

}  // namespace ipp_seam
