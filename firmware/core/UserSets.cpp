/*
 * Copies the register blocks listed in UserSetBlockTable into records in RAM and back, and keeps
 * records 1 to 4 in FLASH. InitUserSets has to succeed first: it allocates the cache, fills it
 * from FLASH, takes record 0 from the live registers and then applies the stored default set. From
 * then on UpdateUserSets serves the load and save requests left in the registers; a save goes to
 * the cache first and from there to FLASH. While there is no cache, loads and saves return 0.
 */
#include "firmware/core/UserSets.h"

#include <cstring>
#include <memory>
#include <new>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FlashImage.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/Utilities.h"

// Order and lengths define the layout of a stored record: blocks lie back to back, so the third
// one starts at 28 + 36 = 64. The lengths add up to 90340 and must not exceed kUserSetDataLength,
// because the copy loops check no bounds. Reordering entries would send data already in FLASH to
// the wrong registers.
const UserSetBlock UserSetBlockTable[kUserSetBlocks] = {
    {0x10000CC, 28},  {0x10000EC, 36},  {0x100036C, 16}, {0x1000404, 60},   {0x1010000, 8},
    {0x1010010, 212}, {0x10100E8, 88},  {0x1020000, 16}, {0x1020014, 408},  {0x10201B0, 1212},
    {0x1020680, 60},  {0x1050000, 616}, {0x1060000, 76}, {0x1060054, 4480}, {0x1070008, 4},
    {0x1070014, 4},   {0x107001C, 4},   {0x107002C, 24}, {0x1070070, 8},    {0x107007C, 4},
    {0x1070084, 48},  {0x10700C4, 12},  {0x10700FC, 4},  {0x1080054, 8},    {0x1090000, 81920},
    {0x10C0000, 8},   {0x10E0000, 256}, {0x10E0120, 40}, {0x10F0000, 420},  {0x1110000, 24},
    {0x1120000, 68},  {0x1140008, 8},   {0x1150008, 28}, {0x1160000, 64},   {0x1170000, 16},
    {0x117001C, 16},  {0x1180010, 20},  {0x1190000, 16},
};

namespace {

constexpr std::uint32_t kFlashSets = kUserSets - 1;  // set 0 is never stored
constexpr std::uint32_t kPartitionLimit = 0x100000;
constexpr std::uint32_t kMaxSet = 4;

// Null before InitUserSets and after DeInitUserSets; the load and save functions test this before
// they touch a record.
std::unique_ptr<UserSetRecord[]> cache;  // sets 0-4 while the dispatcher runs

bool legal(std::uint32_t set, const char* caller) {
    if (set <= kMaxSet)
        return true;
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s(%d): Illegal UserSet number (%d).\n\r\n", caller, __LINE__, caller,
           __LINE__, static_cast<int>(set));
    return false;
}

// Writes the four records as one run of bytes starting at record 1, whichever of them changed. The
// caller must have checked that the cache exists.
std::uint32_t SaveUserSetCacheToFlash() {
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tWrite all UserSets to FLASH\n\n", __func__, __LINE__);
    return WriteUserSetsToFlash(reinterpret_cast<const std::uint8_t*>(&cache[1]),
                                kFlashSets * kUserSetRecordSize);
}

// Reads the whole non-volatile record, changes one field and writes it back, so that the other
// fields keep their values.
void setDefaultInRecord(std::uint32_t set) {
    NonVolatileData nv;
    GetNonVolatileData(&nv);
    nv.bootSetting = set;
    WriteNonVolatileData(&nv);
}

}  // namespace

std::int32_t InitUserSets(UserSetRegisters* registers) {
    if (!registers)
        return 0;
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tSize of 1 UserSet in FLASH = 0x%08x\n\n", __func__, __LINE__,
           kUserSetRecordSize);
    // Widened to 64 bits so the product cannot wrap; at present it is 4 * 90352 = 361408 bytes.
    if (std::uint64_t{kFlashSets} * kUserSetRecordSize > kPartitionLimit) {
        FW_DBG(fw::dbg::kFlow,
               "%s[%d]\t%s(%d): The FLASH partition is not large enough to hold all the UserSets. None "
               "available!\n\r\n",
               __func__, __LINE__, __func__, __LINE__);
        return 0;
    }
    cache.reset(new (std::nothrow) UserSetRecord[kUserSets]);
    if (!cache) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s(%d): Failed to allocate memory for the UserSet cache!.\n\r\n",
               __func__, __LINE__, __func__, __LINE__);
        return 0;
    }
    // Bytes that the FLASH read does not fill are then zero instead of leftover heap contents.
    std::memset(cache.get(), 0, sizeof(UserSetRecord) * kUserSets);
    ReadUserSetsFromFlash(reinterpret_cast<std::uint8_t*>(&cache[1]), kFlashSets * kUserSetRecordSize);
    // Has to run before the default set is loaded below, or record 0 would hold that set's values
    // instead of the start-up ones. The force argument is needed because set 0 refuses an ordinary
    // save.
    UserSetSaveToCache(0, 1);
    NonVolatileData nv;
    GetNonVolatileData(&nv);
    std::uint32_t defaultSet = nv.bootSetting;
    // A stored value such as 7 is replaced by 0 in the non-volatile record too; a stored 0 needs
    // no write.
    if (defaultSet == 0 || defaultSet > kMaxSet) {
        if (defaultSet != 0)
            setDefaultInRecord(0);
        defaultSet = 0;
    }
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tUserSetDefault: %d\n\n", __func__, __LINE__,
           static_cast<int>(defaultSet));
    registers->selector = defaultSet;
    registers->defaultSet = defaultSet;
    // Marks both requests as idle, so the first UpdateUserSets does not act on old register
    // contents.
    registers->load = kUserSetNone;
    registers->save = kUserSetNone;
    // Set 0 needs no load, as the registers already hold it. If the chosen set fails its check, 0
    // also goes into the non-volatile record, so the next start does not try that set again.
    if (defaultSet != 0 && !UserSetLoadFromCache(defaultSet)) {
        registers->selector = 0;
        registers->defaultSet = 0;
        setDefaultInRecord(0);
    }
    return 1;
}

void DeInitUserSets(void) {
    cache.reset();
}

// The record is checked as a whole before the first register write, so a bad record leaves the
// registers as they were.
std::int32_t UserSetLoadFromCache(std::uint32_t set) {
    if (!cache || !legal(set, __func__))
        return 0;
    const UserSetRecord& record = cache[set];
    std::uint32_t crc = 0;
    switch (fw::checkUserSetRecord(record, &crc)) {
        case fw::UserSetCheck::lengthMismatch:
            FW_DBG(
                fw::dbg::kFlow,
                "%s[%d]\tWARNING: size mismatch in UserSet %d. Read length of 0x%04x, should be 0x%04x\n\r\n",
                __func__, __LINE__, static_cast<int>(set), record.length, kUserSetDataLength);
            return 0;
        case fw::UserSetCheck::crcMismatch:
            FW_DBG(fw::dbg::kFlow,
                   "%s[%d]\tWARNING: CRC mismatch in UserSet %d. Read CRC of 0x%04x, should be 0x%04x\n\r\n",
                   __func__, __LINE__, static_cast<int>(set), record.crc, crc);
            return 0;
        case fw::UserSetCheck::valid:
            break;
    }
    std::uint32_t at = 0;
    for (const UserSetBlock& block : UserSetBlockTable) {
        std::uint32_t written = 0;
        DM_WriteMemory(block.address, record.data + at, block.length, &written);
        at += block.length;
    }
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s(%d): Read UserSet %d from cache.\n\n", __func__, __LINE__, __func__,
           __LINE__, static_cast<int>(set));
    return 1;
}

std::int32_t UserSetSaveToCache(std::uint32_t set, std::int32_t force) {
    if (!cache || !legal(set, __func__))
        return 0;
    if (set == 0 && !force) {
        FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s(%d): The default user setting cannot be overwritten.\n\r\n",
               __func__, __LINE__, __func__, __LINE__);
        return 0;
    }
    UserSetRecord& record = cache[set];
    std::uint32_t at = 0;
    for (const UserSetBlock& block : UserSetBlockTable) {
        DM_ReadMemory(block.address, record.data + at, block.length);
        at += block.length;
    }
    // Computed after the last block is copied. It covers the full data area, including the four
    // bytes behind the last block, but not the length and CRC words.
    record.crc = crc_32(record.data, kUserSetDataLength);
    record.length = kUserSetDataLength;
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t%s(%d): Wrote UserSet %d to cache.\n\n", __func__, __LINE__, __func__,
           __LINE__, static_cast<int>(set));
    return 1;
}

// With both requests pending the load runs first, and the returned result is that of the save. No
// table block covers the user-set registers themselves, so a load does not change the selector
// used afterwards.
std::int32_t UpdateUserSets(UserSetRegisters* registers) {
    if (!registers)
        return 0;
    std::int32_t result = 1;
    if (registers->load != kUserSetNone) {
        registers->load = kUserSetNone;
        result = UserSetLoadFromCache(registers->selector);
        if (!result)
            FW_DBG(fw::dbg::kFlow,
                   "%s[%d]\tFailed to execute 'UserSetLoadFromCache' command for user set %d\r\n", __func__,
                   __LINE__, static_cast<int>(registers->selector));
    }
    if (registers->save != kUserSetNone) {
        registers->save = kUserSetNone;
        result = UserSetSaveToCache(registers->selector, 0);
        if (!result)
            FW_DBG(fw::dbg::kFlow,
                   "%s[%d]\tFailed to execute 'UserSetSaveToCache' command for user set %d\r\n", __func__,
                   __LINE__, static_cast<int>(registers->selector));
        // SaveUserSetCacheToFlash takes the address of a record without a test of its own.
        if (cache)
            SaveUserSetCacheToFlash();
    }
    return result;
}
