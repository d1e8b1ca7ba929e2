#pragma once
/* Seams of the device manager for tests: fault injection into the plug-in calls and a state dump. */
#include <stddef.h>
#include <stdint.h>

#include "platform/devhub/devhub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* From now on counts the calls into plug-in exports; the k-th one (1 first) answers `code` without
 * reaching the plug-in. k 0 stops counting. */
DEVHUB_API void devhubTestFailPluginCall(int64_t k, int32_t code);
/* Sessions, plug-ins, rejected libraries, devices and their open drivers, one per line. With a null buffer
 * *size receives the bytes needed (with the zero); a short buffer gives -2031 and the same size. */
DEVHUB_API int32_t devhubTestDumpState(char* buffer, size_t* size);

#ifdef __cplusplus
}
#endif
