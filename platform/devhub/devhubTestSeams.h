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
/* The k-th next call (1 first) of the client export named (null: of any export) answers `code`, leaves `text`
 * as the calling thread's last error and does nothing else, once. Replaces every fault armed before; k 0 only
 * disarms. Tool processes get the same from DEVHUB_FAULTS_VARIABLE, read once: entries "export#k=code[:text]"
 * separated by ';' ("*" for any export); a malformed value fails devhubInit with -2105. */
#define DEVHUB_FAULTS_VARIABLE "DEVHUB_FAULTS"
DEVHUB_API void devhubTestFailCall(const char* exportName, int64_t k, int32_t code, const char* text);
/* File that the state dump is written to at the last devhubClose (through a temporary file and a rename). */
#define DEVHUB_DUMP_VARIABLE "DEVHUB_DUMP"
/* Sessions, plug-ins' own lines, call counts of the client exports since the first devhubInit,  plug-ins,
 * rejected libraries, devices and their open drivers, one per line. With a null buffer *size receives the
 * bytes needed (with the zero); a short buffer gives -2031 and the same size. */
DEVHUB_API int32_t devhubTestDumpState(char* buffer, size_t* size);

#ifdef __cplusplus
}
#endif
