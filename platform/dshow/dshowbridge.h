#pragma once
/* The DirectShow module's calling contract: six functions, each returning 0 on success. Texts are
 * zero-terminated 8-bit strings. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DSA_API __attribute__((visibility("default")))

/* Information types of DSA_GetDeviceInfo. */
#define DSA_INFO_SERIAL 1
#define DSA_INFO_FRIENDLY_NAME 2

/* Results besides 0. */
#define DSA_E_INVALID_ARGUMENT (-1)
#define DSA_E_BUFFER_TOO_SMALL (-2)
#define DSA_E_NO_SUCH_DEVICE (-3)
#define DSA_E_STORE (-4)
#define DSA_E_DEVICE_MANAGER (-5)

/* The number of registered devices. */
DSA_API int32_t DSA_GetDeviceCount(uint32_t* count);
/* One registration's serial or friendly name. With a null buffer or a short one, *size receives the bytes
 * needed (terminating zero included); reserved is 0. */
DSA_API int32_t DSA_GetDeviceInfo(uint32_t index, uint32_t type, char* buffer, int64_t* size,
                                  int32_t reserved);
/* Registers (or renames) one device. */
DSA_API int32_t DSA_RegisterDevice(int32_t deviceID, const char* product, const char* friendlyName,
                                   const char* serial, const char* family);
DSA_API int32_t DSA_UnregisterDevice(const char* serial);
/* Every device the device manager lists, each as "<Product>_<Serial>"; reserved is 0. */
DSA_API int32_t DSA_RegisterAllDevices(int32_t reserved);
DSA_API int32_t DSA_UnregisterAllDevices(int32_t reserved);

/* Test seams, read from the environment at every call:
 *   KZ_DSHOW_FAULTS       "function#k=status;..." : the k-th call (1 first) of that function in this process
 *                         answers status and does nothing else
 *   KZ_DSHOW_EMPTY_SERIAL a serial whose DSA_GetDeviceInfo answers size 0 for its serial
 *   KZ_DSHOW_NO_TERMINATOR a serial whose infos are copied without their terminating zero
 * A test build (DSA_WITHOUT_REGISTER_DEVICE) leaves DSA_RegisterDevice out. */
#define DSA_FAULTS_VARIABLE "KZ_DSHOW_FAULTS"
#define DSA_EMPTY_SERIAL_VARIABLE "KZ_DSHOW_EMPTY_SERIAL"
#define DSA_NO_TERMINATOR_VARIABLE "KZ_DSHOW_NO_TERMINATOR"

#ifdef __cplusplus
}
#endif
