#pragma once

// The liquid-lens driver on the serial interface (mode InveniosLiquidLens): register reads and writes in byte
// frames at 57600 baud, their results in the lens feature registers. Called by the serial interface manager
// under the register lock; the answers come through the manager's receive ring.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct UartHandle;

namespace fw::lens {
// Offsets in the lens status block (COMMONREADONLY 0x300) and the lens settings block (COMMON_RW 0x70).
inline constexpr std::uint32_t kFirmwareVersionReg = 0x0, kStatusReg = 0x4, kErrorCountReg = 0x8;
inline constexpr std::uint32_t kPowerModeReg = 0x0, kSetFocusValueReg = 0x4, kSaveFocusValueReg = 0x8;
}  // namespace fw::lens

// `readOnly` is the lens status block, `readWrite` the lens settings block; both stay the manager's.
KZ_FW_API void InveniosLiquidLens_InitData(UartHandle* uart, std::uint32_t* readOnly,
                                           std::uint32_t* readWrite);
// Each returns 0, 0x8002 for a length outside 1..4, or 0x8FFF after a failed transfer.
KZ_FW_API std::uint32_t InveniosLiquidLens_GetFirmwareVersion(void);
KZ_FW_API std::uint32_t InveniosLiquidLens_GetFocusValue(void);
KZ_FW_API std::uint32_t InveniosLiquidLens_GetPowerMode(void);
KZ_FW_API std::uint32_t InveniosLiquidLens_GetStatus(void);
KZ_FW_API std::uint32_t InveniosLiquidLens_SetFocusValue(std::uint32_t value);
KZ_FW_API std::uint32_t InveniosLiquidLens_SaveFocusValue(void);
KZ_FW_API std::uint32_t InveniosLiquidLens_SetPowerMode(std::uint32_t standby);
