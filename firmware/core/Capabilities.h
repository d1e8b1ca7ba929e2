#pragma once

// Capability bit fields: what the connected sensor and FPGA support, kept in a store of the layout of the
// register segment at 0x80000000 (162 words), copied there once the managers have initialised, and then
// changed in both places. A group is the byte offset of its first word; bit b of a group lies in the word at
// group + (b / 32) * 4, at position b % 32. Not locked: the store is changed by the managers and the sensor
// layer inside the register roads and their start-up.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct CapsStore;
typedef std::int32_t (*CapsReadFunction)(CapsStore* store, std::uint32_t offset, std::uint32_t* value);
typedef std::int32_t (*CapsWriteFunction)(CapsStore* store, std::uint32_t offset, std::uint32_t value);
typedef std::int32_t (*CapsCopyFunction)(CapsStore* store, void* destination, std::uint32_t offset,
                                         std::uint32_t words);

struct CapsStore {
    CapsReadFunction read;
    CapsWriteFunction write;
    CapsCopyFunction copy;
    void* spare;
    std::uint32_t size;
    std::uint32_t implementedBitsValid;
};

inline constexpr std::int32_t kCapsMissing = -1;
inline constexpr std::int32_t kCapsBadOffset = -2;
inline constexpr std::int32_t kCapsImplementedNotValid = -3;
inline constexpr std::uint32_t kCapsStoreBytes = 648;

// The device's one store, opened when the device is created; the managers declare their bits in it.
KZ_FW_API CapsStore g_DeviceCapsStore;

KZ_FW_API void CAPS_STD_Open(CapsStore* store);
KZ_FW_API std::int32_t CAPS_SetBits(CapsStore* store, std::uint32_t group, const std::uint32_t* bits,
                                    std::uint32_t count);
KZ_FW_API std::int32_t CAPS_ResetBits(CapsStore* store, std::uint32_t group, const std::uint32_t* bits,
                                      std::uint32_t count);
KZ_FW_API std::int32_t CAPS_SetCapsAndImplBitsFromArray(CapsStore* store, std::uint32_t group,
                                                        const std::uint32_t* bits, std::uint32_t count);
KZ_FW_API std::int32_t CAPS_ResetCapsAndImplBitsFromArray(CapsStore* store, std::uint32_t group,
                                                          const std::uint32_t* bits, std::uint32_t count);
KZ_FW_API std::int32_t CAPS_ReadBit(CapsStore* store, std::uint32_t group, std::uint32_t bit);
KZ_FW_API std::int32_t CAPS_GetValue(CapsStore* store, std::uint32_t offset, std::uint32_t* value);
KZ_FW_API std::int32_t CAPS_SetValue(CapsStore* store, std::uint32_t offset, std::uint32_t value);
KZ_FW_API std::int32_t CAPS_SetValues(CapsStore* store, std::uint32_t offset, std::uint32_t count,
                                      std::uint32_t value);
KZ_FW_API std::int32_t CAPS_CopyGroupValues(CapsStore* store, std::uint32_t destination, std::uint32_t source,
                                            std::uint32_t count);
KZ_FW_API std::int32_t CAPS_GetElementCount(CapsStore* store, std::uint32_t* count);
KZ_FW_API std::int32_t CAPS_CopyValuesToImplBits(CapsStore* store);
