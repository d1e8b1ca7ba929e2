#pragma once

// The one handle of this instance to the camera's kernel driver: FPGA register reads and writes at the
// register's byte offset, the driver's device facts and the per-device owner record. The handle is shared by
// every thread of the instance; opening and closing exclude the accesses, which run side by side.

#include <sys/types.h>

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"

inline constexpr std::intptr_t kInvalidDeviceHandle = -1;

KZ_FW_API std::intptr_t g_hFPGADevice;  // kInvalidDeviceHandle while closed
KZ_FW_API std::uint32_t g_devIndex;     // the camera this instance serves; 0xFFFF: none

KZ_FW_API std::int32_t fpgauio_init(std::uint32_t deviceIndex, const char* instancePath);
KZ_FW_API std::int32_t fpgauio_cleanup(void);
KZ_FW_API std::int32_t device_is_open(void);

KZ_FW_API std::uint32_t IoRead32(std::int32_t base, std::int32_t offset);
KZ_FW_API std::int32_t IoWrite32(std::int32_t base, std::int32_t offset, std::uint32_t value);
KZ_FW_API std::int32_t IoBurstRead32(std::int32_t base, std::int32_t offset, void* buffer, std::uint32_t words);
KZ_FW_API void IoBurstWrite32(std::int32_t base, std::uint32_t offset, const void* data, std::uint32_t words);
KZ_FW_API void IoBurstWriteWithThrottle32(std::uint32_t base, std::int32_t offset, const void* data,
                                          std::uint32_t words, std::uint32_t chunkBytes, std::uint32_t pauseUs);

KZ_FW_API std::uint32_t read_family(void);
KZ_FW_API std::uint32_t read_version(void);
KZ_FW_API std::uint32_t read_pci_devid(void);
KZ_FW_API std::uint32_t read_maxpayloadsize(void);
KZ_FW_API std::uint64_t read_bandwidth(void);
KZ_FW_API std::uint32_t read_link_width(void);
KZ_FW_API std::uint32_t read_bus_speed(void);
KZ_FW_API std::int32_t read_user_info(quill::DriverUserInfo* info);
KZ_FW_API std::int32_t write_user_info(const quill::DriverUserInfo* info);
KZ_FW_API void CheckStreamingOwner(quill::DriverUserInfo* info);
KZ_FW_API std::int32_t checkRegisterAccess(void);

namespace fw {

// C++ names inside the library: as C names they would take the place of the C library's.
ssize_t pread(std::intptr_t handle, void* buffer, std::uint32_t length, std::uint64_t offset);
ssize_t pwrite(std::intptr_t handle, const void* data, std::uint32_t length, std::uint64_t offset);

// Hands a user event to the driver (the event's number as the 8-byte input); the Win32 error, 0 on success.
std::uint32_t deviceControlIn(std::uint32_t code, const void* input, std::uint32_t inputLength);

}  // namespace fw
