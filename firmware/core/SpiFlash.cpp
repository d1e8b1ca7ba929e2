/*
 * Implements the FLASH operations as command sequences over the byte-wise SPI core and offers them
 * through a table of function pointers. SPI_FLASH_BYTE_WISE_Open only fills the table; Init then
 * opens the SPI device and matches the chip's ID against g_FlashDevInfo. Until that sets
 * g_pFlashDevInfo, size queries, erases, and reads and writes of a nonzero length fail. Erase and
 * write work one sector or page at a time: write enable, command, then polling until the chip is
 * idle, so that it is ready for the next command.
 */
#include "firmware/core/SpiFlash.h"

#include "firmware/core/OsLayer.h"
#include "firmware/core/SpiByteWise.h"

namespace {

using namespace fw::flash;

constexpr std::uint8_t kReadId = 0x9F, kReadStatus = 0x05, kWriteEnable = 0x06, kSectorErase = 0xD8,
                       kPageProgram = 0x02, kReadData = 0x03;
constexpr std::uint8_t kWriteInProgress = 0x01;
constexpr std::uint32_t kIdBytes = 6;
constexpr int kWaitRounds = 1000;
constexpr std::uint32_t kSectorIndexWrap = 65536;

SpiByteWiseDevice* spi = nullptr;

#define FLASH_DBG(...) FW_DBG(fw::dbg::kFlow, __VA_ARGS__)

// With keepSelected = 1 the chip stays selected afterwards, so the next call continues the same
// FLASH command instead of starting a new one.
std::int32_t spiFlashCommand(std::uint32_t transmitCount, const std::uint8_t* transmit,
                             std::uint32_t receiveCount, std::uint8_t* receive, std::uint32_t keepSelected) {
    if (transmitCount == 0 || !transmit) {
        FLASH_DBG("%s[%d]\tSPI FLASH write command ilegal parameter!\n", __func__, __LINE__);
        return kInvalidParameter;
    }
    const std::int32_t status =
        spi_byte_wise_command(spi, transmitCount, transmit, receiveCount, receive, keepSelected);
    if (status != 0)
        FLASH_DBG("%s[%d]\tSPI FLASH write command failed!\n", __func__, __LINE__);
    return status;
}

// The command byte with the address, most significant byte first.
void commandWithAddress(std::uint8_t* out, std::uint8_t command, std::uint32_t address) {
    out[0] = command;
    // Bits 24 to 31 are dropped: 0x123456 is sent as 12 34 56, but 0x01000000 would be sent as 00
    // 00 00. Ranges therefore have to pass beyondReach before they get here.
    out[1] = static_cast<std::uint8_t>(address >> 16);
    out[2] = static_cast<std::uint8_t>(address >> 8);
    out[3] = static_cast<std::uint8_t>(address);
}

// The sum is taken in 64 bits so that a 32-bit address plus length cannot wrap to a small value. A
// range ending exactly at 16 MiB passes: 0xFF0000 + 0x10000.
bool beyondReach(std::uint64_t address, std::uint64_t length) {
    return address + length > kAddressable;
}

std::int32_t spiFlashDeviceFind() {
    std::uint8_t id[kIdBytes] = {};
    const std::int32_t status = spiFlashCommand(1, &kReadId, kIdBytes, id, 0);
    if (status != 0) {
        FLASH_DBG("%s[%d]\tSPI write ReadID failed!!!\n", __func__, __LINE__);
        return status;
    }
    FLASH_DBG("%s[%d]\tfind flash 0x%x|0x%x|0x%x|0x%x|0x%x|0x%x\n", __func__, __LINE__, id[0], id[1], id[2],
              id[3], id[4], id[5]);
    const std::uint16_t extended = static_cast<std::uint16_t>(id[4] << 8 | id[3]);
    // The first match wins, so the Generic entries, which check the capacity alone, must stay
    // behind the named ones. ID bytes 20 BA 19 10 40 give extended = 0x4010: N25Q256_V30 wants
    // 0x0010 and is passed over, MT25Q256_V30 is taken.
    for (std::uint32_t i = 0; i < kFlashDevices; ++i) {
        FlashDevInfo& d = g_FlashDevInfo[i];
        if (d.capacity != id[2] || (d.memoryType && d.memoryType != id[1]) ||
            (d.manufacturer && d.manufacturer != id[0]) || (d.extendedId && d.extendedId != extended))
            continue;
        g_pFlashDevInfo = &d;
        // This changes the table itself: an entry that took any manufacturer matches only this one
        // in later searches.
        d.manufacturer = id[0];
        FLASH_DBG("%s[%d]\tuse flash %d=%s\n", __func__, __LINE__, static_cast<int>(i), d.name);
        return 0;
    }
    return kFailed;
}

std::int32_t spiWaitUntilWipIsNoLongerSet() {
    // Gives up after 1000 polls. A chip that stays busy and a failed status read both return
    // kFailed, so callers can't tell them apart.
    for (int round = 0; round < kWaitRounds; ++round) {
        std::uint8_t status = 0;
        if (spiFlashCommand(1, &kReadStatus, 1, &status, 0) != 0) {
            FLASH_DBG("%s[%d]\tSPI write ReadSTAT failed!!!\n", __func__, __LINE__);
            return kFailed;
        }
        FLASH_DBG("%s[%d]\tstatus register 0x%x\n", __func__, __LINE__, status);
        if (!(status & kWriteInProgress))
            return 0;
        osSleep(1);
    }
    return kFailed;
}

std::int32_t SpiEraseSector(std::uint32_t address) {
    // Write enable has to be a transfer of its own, since the chip accepts it when it is
    // deselected. The chip clears it again after an erase or program, so it is sent anew for each
    // sector.
    std::int32_t status = spiFlashCommand(1, &kWriteEnable, 0, nullptr, 0);
    if (status != 0) {
        FLASH_DBG("%s[%d]\tSPI write WriteENA failed!\n", __func__, __LINE__);
        return status;
    }
    std::uint8_t command[4];
    commandWithAddress(command, kSectorErase, address);
    if ((status = spiFlashCommand(4, command, 0, nullptr, 0)) != 0) {
        FLASH_DBG("%s[%d]\tSPI write EraseSECT failed!\n", __func__, __LINE__);
        return status;
    }
    if ((status = spiWaitUntilWipIsNoLongerSet()) != 0)
        FLASH_DBG("%s[%d]\tSPI wait for WIP failed!\n", __func__, __LINE__);
    return status;
}

}  // namespace

// In each entry log2Size = log2Sectors + log2SectorSize, for example 25 = 9 + 16, or 24 = 6 + 18
// for the 256 KiB sectors of M25P128VME6. Keep this when adding one, as erase and the size query
// use the fields separately.
FlashDevInfo g_FlashDevInfo[kFlashDevices] = {
    {"MT25Q128_V30", 0x4010, 0, 0xBA, 0x18, 24, 8, 16, 8, {0x1C, 0x0C, 0}},
    {"N25Q256_V30", 0x0010, 0x20, 0xBA, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0}},
    {"MT25Q256_V30", 0x4010, 0x20, 0xBA, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0}},
    {"W25Q128JVSIQ", 0, 0xEF, 0x40, 0x18, 24, 8, 16, 8, {0x1C, 0x0C, 0}},
    {"M25P128VME6", 0, 0, 0x20, 0x18, 24, 6, 18, 8, {0x1C, 0x0C, 0}},
    {"GD25Q256DY", 0, 0, 0x40, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0}},
    {"W25Q512JVSIQ", 0, 0xEF, 0x40, 0x20, 26, 10, 16, 8, {0x1C, 0x0C, 0}},
    {"W25Q512JVEIQ", 0, 0xC2, 0x20, 0x1A, 26, 10, 16, 8, {0x1C, 0x0C, 0}},
    {"Generic_16MB", 0, 0, 0, 0x18, 24, 8, 16, 8, {0x1C, 0x0C, 0}},
    {"Generic_32MB", 0, 0, 0, 0x19, 25, 9, 16, 8, {0x1C, 0x0C, 0}},
    {"Generic_64MB", 0, 0, 0, 0x20, 26, 10, 16, 8, {0x1C, 0x0C, 0}},
    {"Generic_128MB", 0, 0, 0, 0x21, 27, 11, 16, 8, {0x1C, 0x0C, 0}},
    {"Generic_256MB", 0, 0, 0, 0x22, 28, 12, 16, 8, {0x1C, 0x0C, 0}},
};
FlashDevInfo* g_pFlashDevInfo = nullptr;

// The six wrappers return -1 for a null driver or an unfilled slot, which differs from the
// fw::flash codes that the implementation returns.
std::int32_t SPI_FLASH_Init(SpiFlashDriver* driver) {
    return driver && driver->Init ? driver->Init() : -1;
}
std::int32_t SPI_FLASH_UnInit(SpiFlashDriver* driver) {
    return driver && driver->UnInit ? driver->UnInit() : -1;
}
std::int32_t SPI_FLASH_Write(SpiFlashDriver* driver, const std::uint8_t* data, std::int32_t length,
                             std::uint32_t address) {
    return driver && driver->Write ? driver->Write(data, length, address) : -1;
}
std::int32_t SPI_FLASH_Read(SpiFlashDriver* driver, std::uint32_t address, std::uint8_t* buffer,
                            const std::uint32_t* length) {
    return driver && driver->Read ? driver->Read(address, buffer, length) : -1;
}
std::int32_t SPI_FLASH_Erase(SpiFlashDriver* driver, std::int32_t address, std::int32_t length) {
    return driver && driver->Erase ? driver->Erase(address, length) : -1;
}
std::int32_t SPI_FLASH_GetSizeInfo(SpiFlashDriver* driver, std::uint32_t* sizes) {
    return driver && driver->GetSizeInfo && sizes ? driver->GetSizeInfo(sizes) : -1;
}

std::int32_t SPI_FLASH_BYTE_WISE_Open(SpiFlashDriver* driver) {
    if (!driver)
        return -1;
    driver->Init = SPI_FLASH_BYTE_WISE_Init;
    driver->UnInit = SPI_FLASH_BYTE_WISE_UnInit;
    driver->Write = SPI_FLASH_BYTE_WISE_Write;
    driver->Read = SPI_FLASH_BYTE_WISE_Read;
    driver->Erase = SPI_FLASH_BYTE_WISE_Erase;
    driver->GetSizeInfo = SPI_FLASH_BYTE_WISE_GetSizeInfo;
    return 0;
}

std::int32_t SPI_FLASH_BYTE_WISE_Init(void) {
    // Cleared first so that a failed Init leaves no earlier chip selected; the operations then
    // refuse to run rather than use old geometry.
    g_pFlashDevInfo = nullptr;
    spi = spi_byte_wise_open("/dev/spi_byte_wise_0");
    if (!spi)
        return kNoSpiDevice;
    spi_byte_wise_set_cs_directly(spi, 0);
    return spiFlashDeviceFind();
}

// Leaves spi and g_pFlashDevInfo as they are, so the operations keep working afterwards.
std::int32_t SPI_FLASH_BYTE_WISE_UnInit(void) {
    return 0;
}

std::int32_t SPI_FLASH_BYTE_WISE_GetSizeInfo(std::uint32_t* sizes) {
    if (!sizes || !g_pFlashDevInfo)
        return kFailed;
    sizes[0] = 1u << g_pFlashDevInfo->log2SectorSize;
    // This is the size of the whole chip, which can exceed what 3-byte addresses reach: a 32 MiB
    // entry reports 33554432, yet accesses past 16 MiB are rejected.
    sizes[1] = 1u << g_pFlashDevInfo->log2Size;
    return 0;
}

std::int32_t SPI_FLASH_BYTE_WISE_Erase(std::int32_t address, std::int32_t length) {
    if (!g_pFlashDevInfo)
        return kFailed;
    const std::int32_t s = 1 << g_pFlashDevInfo->log2SectorSize;
    // Rounds up to whole sectors, in 64 bits so that a length near the int32 limit doesn't
    // overflow. With 65536-byte sectors, length 1 gives 1 and 65537 gives 2; zero or negative
    // lengths give less than 1 and return success below.
    const std::int32_t n = static_cast<std::int32_t>((std::int64_t{length} - 1 + s) / s);
    // Rounds down to the sector holding address, and the n sectors are counted from that sector's
    // start.
    const std::int32_t first = address / s;
    FLASH_DBG("%s[%d]\t%s: sectorSizeBytes = 0x%04X, sectorsToErase = 0x%04X\n\n", __func__, __LINE__,
              __func__, static_cast<unsigned>(s), static_cast<unsigned>(n));
    if (n < 1)
        return 0;
    // The sign test is needed because the division truncates towards zero: address -1 would give
    // first = 0 and erase the first sector.
    if (address < 0 || beyondReach(static_cast<std::uint64_t>(first) * s, static_cast<std::uint64_t>(n) * s))
        return kInvalidParameter;
    for (std::int32_t k = 0; k < n; ++k) {
        // After the range check the index stays below 256 with the table's sector sizes, so the
        // modulo leaves it unchanged.
        const std::uint32_t sector = static_cast<std::uint32_t>(first + k) % kSectorIndexWrap;
        if (const std::int32_t status = SpiEraseSector(static_cast<std::uint32_t>(s) * sector))
            return status;
    }
    return 0;
}

std::int32_t SPI_FLASH_BYTE_WISE_Write(const std::uint8_t* data, std::int32_t length, std::uint32_t address) {
    if (!g_pFlashDevInfo)
        return kFailed;
    if (length > 0 && (!data || beyondReach(address, static_cast<std::uint64_t>(length))))
        return kInvalidParameter;
    const std::uint32_t p = 1u << g_pFlashDevInfo->log2PageSize;
    while (length > 0) {
        // Needed for every page, as the chip drops the write enable once a program is done.
        // Programming can only turn ones into zeros, so the area must have been erased before.
        std::int32_t status = spiFlashCommand(1, &kWriteEnable, 0, nullptr, 0);
        if (status != 0) {
            FLASH_DBG("%s[%d]\tSPI write WriteENA failed!\n", __func__, __LINE__);
            return status;
        }
        // A program command must not cross a page, because the chip would wrap to the start of the
        // same page. With 256-byte pages, 0x30 bytes at 0x1F0 go out as 16 bytes up to 0x200 and
        // then 32.
        std::uint32_t chunk = address % p ? p - address % p : p;
        if (chunk > static_cast<std::uint32_t>(length))
            chunk = static_cast<std::uint32_t>(length);
        std::uint8_t command[4];
        commandWithAddress(command, kPageProgram, address);
        // Stays selected so that the data sent next belongs to this command; the data transfer
        // then releases the chip, which starts the programming.
        if ((status = spiFlashCommand(4, command, 0, nullptr, 1)) != 0) {
            FLASH_DBG("%s[%d]\tSPI write WriteBYTES command failed!\n", __func__, __LINE__);
            return status;
        }
        if ((status = spiFlashCommand(chunk, data, 0, nullptr, 0)) != 0) {
            FLASH_DBG("%s[%d]\tSPI writing data failed!\n", __func__, __LINE__);
            return status;
        }
        if ((status = spiWaitUntilWipIsNoLongerSet()) != 0) {
            FLASH_DBG("%s[%d]\tSPI SWUWINLS failed!\n", __func__, __LINE__);
            return status;
        }
        address += chunk;
        data += chunk;
        length -= static_cast<std::int32_t>(chunk);
    }
    return 0;
}

std::int32_t SPI_FLASH_BYTE_WISE_Read(std::uint32_t address, std::uint8_t* buffer,
                                      const std::uint32_t* length) {
    if (!buffer || !length) {
        FLASH_DBG("%s[%d]\tSPI FLASH read command ilegal parameter!\n", __func__, __LINE__);
        return kInvalidParameter;
    }
    // Tested before the chip and the range, so an empty read succeeds even without Init.
    if (*length == 0)
        return 0;
    if (!g_pFlashDevInfo)
        return kFailed;
    if (beyondReach(address, *length))
        return kInvalidParameter;
    std::uint8_t command[4];
    commandWithAddress(command, kReadData, address);
    // The whole length is read in one transfer, as the chip advances the address by itself and
    // reads have no page limit.
    const std::int32_t status = spiFlashCommand(4, command, *length, buffer, 0);
    if (status != 0)
        FLASH_DBG("%s[%d]\tSPI write ReadBYTES failed!!!\n", __func__, __LINE__);
    return status;
}
