#pragma once

// Register command files, a diagnostic aid: lines "r <address>" and "w <address> <value>", numbers decimal
// or "0x" hexadecimal. The first other line, an over-long line or number, or the end of the file ends the
// table, which holds at most 28 commands and is followed by an entry of kind 0.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct GenTLCommand {
    std::uint32_t kind;  // kGenTLCommandRead or kGenTLCommandWrite; 0 ends the table
    std::uint32_t address;
    std::uint32_t value;
};
static_assert(sizeof(GenTLCommand) == 12);

inline constexpr std::uint32_t kGenTLCommandRead = 1;
inline constexpr std::uint32_t kGenTLCommandWrite = 2;
inline constexpr std::uint32_t kGenTLCommandCapacity = 28;

// The table lives in the library and is rewritten by the next call; null when the file cannot be opened.
KZ_FW_API const GenTLCommand* GenTLCommands_Create(const char* path);
KZ_FW_API void GenTLPrintCmd(const GenTLCommand* command);
KZ_FW_API void GenTLCommands_Destroy(void);
