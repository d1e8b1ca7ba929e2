#pragma once

// The IO manager's counters, timers and triggers; they come with the IO issue.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Where the chunk's line status, counters or timers lie; -1 while no layout exists.
KZ_FW_API std::int32_t GetChunkDataLayout(std::int32_t kind, std::int32_t* position, std::int32_t* count,
                                          std::int32_t* width);
