#pragma once

// Small routines the managers and the sensor layer share: byte order, overlap tests of register ranges, a
// bit index, three in-place sorts, CRC-32 and a SHA-1 context copy. All are reentrant.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Non-zero when element x may stay in front of element y.
typedef std::int32_t (*SortCompare)(const void* x, const void* y);

// A running SHA-1 digest: state, bit count, the block being filled and its fill level.
struct Sha1Context {
    std::uint32_t state[5];
    std::uint32_t countLow;
    std::uint32_t countHigh;
    std::uint32_t reserved;
    std::uint8_t block[64];
    std::uint32_t blockBytes;
};
static_assert(sizeof(Sha1Context) == 100);

KZ_FW_API std::uint16_t beToHost_s(std::uint16_t value);
KZ_FW_API std::uint16_t hostToBe_s(std::uint16_t value);
KZ_FW_API std::uint32_t beToHost_l(std::uint32_t value);
KZ_FW_API std::uint32_t hostToBe_l(std::uint32_t value);
KZ_FW_API std::uint64_t beToHost_ll(std::uint64_t value);
KZ_FW_API std::uint64_t hostToBe_ll(std::uint64_t value);
KZ_FW_API double beToHost_d(const void* bytes);
KZ_FW_API void hostToBe_d(double value, void* bytes);

KZ_FW_API bool doesOverlap(std::uint32_t startA, std::uint32_t lengthA, std::uint32_t startB, std::uint32_t lengthB);
KZ_FW_API bool doesOverlap2(std::uint32_t startA, std::uint32_t endA, std::uint32_t startB, std::uint32_t lengthB);
KZ_FW_API bool doesOverlapEx(std::uint32_t startA, std::uint32_t lengthA, std::uint32_t startB, std::uint32_t lengthB,
                             std::uint32_t* firstOut, std::uint32_t* lastOut);
KZ_FW_API std::uint32_t getBitPos(std::uint32_t value);
KZ_FW_API void swapElementBySize(void* a, void* b, std::uint32_t size);

KZ_FW_API void sortBubbled(void* array, SortCompare compare, std::uint32_t count, std::uint32_t size);
KZ_FW_API void sortHeaped(void* array, SortCompare compare, std::uint32_t count, std::uint32_t size);
KZ_FW_API void sortQuick(void* array, SortCompare compare, std::uint32_t count, std::uint32_t size);

KZ_FW_API std::uint32_t crc_32(const void* buffer, std::uint32_t length);
KZ_FW_API std::uint32_t update_crc_32(std::uint32_t crc, std::uint8_t byte);
KZ_FW_API void HASH_Crc32bInit(std::uint32_t* crc);
KZ_FW_API std::uint32_t HASH_Crc32bAddChar(std::uint32_t* crc, std::uint8_t byte);
KZ_FW_API void HASH_Crc32bAddArray(std::uint32_t* crc, const void* bytes, std::uint32_t count);
KZ_FW_API void HASH_Crc32bEnd(std::uint32_t* crc);
KZ_FW_API std::uint32_t HASH_Crc32bCalculateAllInOneGo(const void* buffer, std::uint32_t length);
KZ_FW_API void HASH_Sha1CopyContext(const Sha1Context* source, Sha1Context* destination);
