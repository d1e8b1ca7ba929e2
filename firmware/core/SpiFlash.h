#pragma once

// The configuration FLASH behind the byte-wise SPI core: a driver object of six operations and its one
// implementation with the single-line NOR commands and 3-byte addresses. No lock: its users serialise it.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct FlashDevInfo {
    char name[16];
    std::uint16_t extendedId;   // ID byte 4 << 8 | ID byte 3; 0 matches any
    std::uint8_t manufacturer;  // 0 matches any; the read one once selected
    std::uint8_t memoryType;    // 0 matches any
    std::uint8_t capacity;      // must match
    std::uint8_t log2Size;
    std::uint8_t log2Sectors;
    std::uint8_t log2SectorSize;
    std::uint8_t log2PageSize;
    std::uint8_t unused[3];
};
static_assert(sizeof(FlashDevInfo) == 28);

inline constexpr std::uint32_t kFlashDevices = 13;

struct SpiFlashDriver {
    std::int32_t (*Init)(void);
    std::int32_t (*UnInit)(void);
    std::int32_t (*Write)(const std::uint8_t* data, std::int32_t length, std::uint32_t address);
    std::int32_t (*Read)(std::uint32_t address, std::uint8_t* buffer, const std::uint32_t* length);
    std::int32_t (*Erase)(std::int32_t address, std::int32_t length);
    std::int32_t (*GetSizeInfo)(std::uint32_t* sizes);
};

namespace fw::flash {
inline constexpr std::int32_t kNoSpiDevice = 0x8001;
inline constexpr std::int32_t kInvalidParameter = 0x8002;
inline constexpr std::int32_t kFailed = 0x8FFF;
// Three address bytes reach the first 16 MiB only; beyond they would wrap onto the golden image.
inline constexpr std::uint64_t kAddressable = 16u << 20;
}  // namespace fw::flash

KZ_FW_API FlashDevInfo g_FlashDevInfo[kFlashDevices];
KZ_FW_API FlashDevInfo* g_pFlashDevInfo;  // the identified FLASH, null before

KZ_FW_API std::int32_t SPI_FLASH_Init(SpiFlashDriver* driver);
KZ_FW_API std::int32_t SPI_FLASH_UnInit(SpiFlashDriver* driver);
KZ_FW_API std::int32_t SPI_FLASH_Write(SpiFlashDriver* driver, const std::uint8_t* data, std::int32_t length,
                                       std::uint32_t address);
KZ_FW_API std::int32_t SPI_FLASH_Read(SpiFlashDriver* driver, std::uint32_t address, std::uint8_t* buffer,
                                      const std::uint32_t* length);
KZ_FW_API std::int32_t SPI_FLASH_Erase(SpiFlashDriver* driver, std::int32_t address, std::int32_t length);
KZ_FW_API std::int32_t SPI_FLASH_GetSizeInfo(SpiFlashDriver* driver, std::uint32_t* sizes);

KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_Open(SpiFlashDriver* driver);
KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_Init(void);
KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_UnInit(void);
KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_GetSizeInfo(std::uint32_t* sizes);
KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_Erase(std::int32_t address, std::int32_t length);
KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_Write(const std::uint8_t* data, std::int32_t length,
                                                 std::uint32_t address);
KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_Read(std::uint32_t address, std::uint8_t* buffer,
                                                const std::uint32_t* length);
