#pragma once
// Seams of the property store for tests: fault injection, write counters, a dump of the whole tree and a reset.

#include <stdint.h>

#include "platform/featstore/featstore.h"

#ifdef __cplusplus
extern "C" {
#endif

// From now on counts the store calls that return a result code (all but the lock pairs and the error-text
// calls); the k-th one (1 first) fails with `code` and changes nothing. k 0 stops counting.
void FeatTestFailCall(int64_t k, int32_t code);
// Calls counted since the last FeatTestFailCall.
int64_t FeatTestCallCount(void);
// Successful value writes of a component (own and client), -1 for a handle that names nothing.
int64_t FeatTestWriteCount(FeatHandle h);
// Number of lists besides the root list.
int32_t FeatTestListCount(void);
// The tree from the root: names, positions, types, flags, values, limits, dictionaries, levels,
// representations, display texts and attached handlers, one component per line. Two-call size pattern.
int32_t FeatTestDumpTree(char* buffer, int64_t* size);
// Deletes every list and clears the seams; the store is as after loading.
void FeatTestReset(void);

#ifdef __cplusplus
}
#endif
