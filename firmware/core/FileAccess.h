#pragma once

// The configuration FLASH's partitions, their reads and verified writes, the GenICam file access on the
// user file, and the storage of kzUserData and of the user sets. Runs on the caller's thread under the
// register lock of the road that called it.

#include <cstdint>

#include "firmware/core/FileTransfer.h"
#include "firmware/core/FirmwareExport.h"

struct FlashPartitionDescriptor {
    std::uint32_t start;
    std::uint32_t size;
    std::uint32_t flags;  // bit 0: the content starts with a u32 length of the stored data
};
static_assert(sizeof(FlashPartitionDescriptor) == 12);

namespace fw::flashpart {
inline constexpr std::int32_t kGolden = 0, kFirmware = 1, kUserFile = 2, kUserSets = 3, kUserData = 4,
                              kReserved = 5, kCount = 6;
inline constexpr std::uint32_t kLengthPrefix = 0x1;
}  // namespace fw::flashpart

namespace fw::fac {
// FAC_RW, FAC_RO and their limits in COMMONREADONLY.
inline constexpr std::uint32_t kRw = 0x1030000, kRo = 0x1040000;
inline constexpr std::uint32_t kSelector = kRw + 0x0, kOperation = kRw + 0x4, kExecute = kRw + 0x8,
                               kOpenMode = kRw + 0xC, kBuffer = kRw + 0x10, kOffset = kRw + 0x228,
                               kLength = kRw + 0x22C;
inline constexpr std::uint32_t kStatus = kRo + 0x0, kResult = kRo + 0x4, kSize = kRo + 0x8;
inline constexpr std::uint32_t kOffsetLimit = 0x1000000 + 0x12C, kLengthLimit = 0x1000000 + 0x134;
inline constexpr std::uint32_t kBufferBytes = kFileAccessBufferBytes;
inline constexpr std::uint32_t kUserFile = 1, kNoFile = 65535;
inline constexpr std::uint32_t kOpen = 0, kClose = 1, kRead = 2, kWrite = 3, kFlashWrite = 4, kDelete = 5;
inline constexpr std::uint32_t kModeRead = 1, kModeWrite = 2, kModeReadWrite = 3;
inline constexpr std::uint32_t kSuccess = 0, kFailure = 1;
}  // namespace fw::fac

KZ_FW_API std::uint8_t g_QSPIFlashAvailable;

KZ_FW_API std::uint32_t InitializeFileAccess(void);
KZ_FW_API const FlashPartitionDescriptor* FlashMemoryGetFileDescr(std::int32_t index);
KZ_FW_API std::int32_t FlashFileRead(std::int32_t offset, std::uint8_t* buffer, std::uint32_t length,
                                     std::uint32_t* bytes);
KZ_FW_API std::int32_t FlashFileWrite(std::int32_t offset, const std::uint8_t* data, std::int32_t length,
                                      std::uint32_t* verified);
KZ_FW_API std::uint32_t ConvertedSelector(std::uint32_t selector);
KZ_FW_API std::uint32_t GetFileOperationStatus(void);
KZ_FW_API std::uint32_t GetLastFileSize(void);
KZ_FW_API std::uint32_t ReadUserDataFromFlash(std::uint8_t* buffer, std::uint32_t length);
KZ_FW_API std::uint32_t WriteUserDataToFlash(const std::uint8_t* data, std::uint32_t length);
KZ_FW_API std::uint32_t ReadUserSetsFromFlash(std::uint8_t* buffer, std::uint32_t length);
KZ_FW_API std::uint32_t WriteUserSetsToFlash(const std::uint8_t* data, std::uint32_t length);
KZ_FW_API std::uint32_t EraseUserSetsInFlash(void);
// Registers the file manager's Initialize and Update with the device manager.
KZ_FW_API std::int32_t FileManagerRegister(void);

namespace fw {
// Selects the partition that FlashFileRead and FlashFileWrite work in.
void selectFlashPartition(std::int32_t index);
// Erases a whole partition with the FLASH-busy LED; the FLASH status.
std::int32_t eraseFlashPartition(std::int32_t index);
void ledFlashBusy();
void ledRestore();
}  // namespace fw
