#pragma once
/* The six C exports of a device plug-in, as the device manager calls them.
 *
 * Host contract: DriverEnum, DriverInit and DriverEnumClose never overlap one another, and
 * DriverEnumClose comes after the last DriverClose. Every handle is a property-store component handle.
 */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Fills hostList with one list per device; returns the number of devices (0 after an error). */
typedef int32_t (*DriverEnumFn)(int32_t hostList);
/* Opens the device of one list that DriverEnum made; *driverData receives the list "DriverData". */
typedef int32_t (*DriverInitFn)(int32_t deviceList, int32_t* driverData);
/* Closes the driver that DriverInit returned. */
typedef int32_t (*DriverCloseFn)(int32_t driverData);
/* Deletes the plug-in's enumeration state. */
typedef int32_t (*DriverEnumCloseFn)(void);
/* Parameters of DriverGetParam and DriverSetParam. A plug-in answers DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED for
 * one it does not support and DEVHUB_PLUGIN_MISSING_PARAMETER for a null value pointer. */
#define DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED (-2120)
#define DEVHUB_PLUGIN_MISSING_PARAMETER (-2112)
/* DriverSetParam(param, device list handle, const int32_t* new ID, NULL); returns when the ID is set. */
#define DEVHUB_PARAM_SET_DEVICE_ID 1
/* DriverSetParam(param, device list handle, const int32_t* 0, NULL); returns when the update is done. */
#define DEVHUB_PARAM_UPDATE_FIRMWARE 2
/* DriverSetParam(param, 0, const int32_t* list handle, NULL), before the plug-in's first DriverEnum: the
 * parent of its library-wide lists, which the device manager deletes after DriverEnumClose. A plug-in without
 * such lists answers DEVHUB_PLUGIN_PARAM_NOT_SUPPORTED and gets none. */
#define DEVHUB_PARAM_LIBRARY_LISTS 4
/* DriverGetParam(param, 0, char* buffer, size_t* size, NULL, NULL): the plug-in's state-dump lines. A null or
 * short buffer gives -2031 and the size needed (with the zero). */
#define DEVHUB_PARAM_DUMP_STATE 3

typedef int32_t (*DriverGetParamFn)(int32_t, int32_t, void*, void*, void*, void*);
typedef int32_t (*DriverSetParamFn)(int32_t, int32_t, const void* value, void*);

#ifdef __cplusplus
}
#endif
