#pragma once

// GenICam user sets: 38 fixed register blocks copied into a cache of five sets and back; set 0 holds the
// registers after start-up, sets 1-4 live in the FLASH's user-set partition, each with its length and CRC-32.
// Runs on the writing thread inside the write road.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct UserSetBlock {
    std::uint32_t address;
    std::uint32_t length;
};

inline constexpr std::uint32_t kUserSetBlocks = 38;
inline constexpr std::uint32_t kUserSetDataLength = 90344;
inline constexpr std::uint32_t kUserSetRecordSize = 90352;  // length and CRC words, then the data
inline constexpr std::uint32_t kUserSets = 5;

struct UserSetRecord {
    std::uint32_t length;
    std::uint32_t crc;
    std::uint8_t data[kUserSetDataLength];
};
static_assert(sizeof(UserSetRecord) == kUserSetRecordSize);

// The user-set registers (KZ_RW 0xE0): a pending load or save holds anything but kUserSetNone.
struct UserSetRegisters {
    std::uint32_t selector;
    std::uint32_t load;
    std::uint32_t save;
    std::uint32_t defaultSet;
};
inline constexpr std::uint32_t kUserSetRegisters = 0x1080000 + 0xE0;
inline constexpr std::uint32_t kUserSetNone = 0xFFFFFFFF;

KZ_FW_API const UserSetBlock UserSetBlockTable[kUserSetBlocks];
KZ_FW_API std::int32_t InitUserSets(UserSetRegisters* registers);
KZ_FW_API std::int32_t UpdateUserSets(UserSetRegisters* registers);
KZ_FW_API void DeInitUserSets(void);
KZ_FW_API std::int32_t UserSetLoadFromCache(std::uint32_t set);
KZ_FW_API std::int32_t UserSetSaveToCache(std::uint32_t set, std::int32_t force);
