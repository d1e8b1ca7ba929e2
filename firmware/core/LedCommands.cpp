/*
 * Holds the LED commands in one constant array and hands out a pointer to it, so callers index the
 * table in place.
 */
#include "firmware/core/LedCommands.h"

namespace {

// Rows whose durations are both 0 have black as their second colour.
const LedCommand ledCommands[kLedCommandCount] = {
    {0x3F3F3F, 2000, 0x080808, 2000}, {0x00FF00, 0, 0x000000, 0},       {0x3F3F0F, 200, 0x000000, 300},
    {0x3F3F0F, 0, 0x000000, 0},       {0x001F07, 200, 0x000000, 300},   {0x001F07, 0, 0x000000, 0},
    {0x071F00, 0, 0x000000, 0},       {0x7F0000, 0, 0x000000, 0},       {0x071F00, 0, 0x000000, 0},
    {0x003F7F, 0, 0x000000, 0},       {0x00FF00, 0, 0x000000, 0},       {0x0000FF, 0, 0x000000, 0},
    {0x808080, 0, 0x000000, 0},       {0x003F7F, 200, 0x000000, 200},   {0x0000FF, 500, 0x00000F, 500},
    {0xFF0000, 200, 0x0088FF, 200},   {0xFF0000, 200, 0xCC0066, 200},   {0xFF0000, 200, 0x00FF00, 200},
    {0x0000FF, 50, 0x000000, 50},     {0x0000FF, 2000, 0x000000, 2000}, {0xFF0000, 2000, 0x000000, 2000},
    {0x00FFFF, 50, 0x000101, 500},
};

static_assert(sizeof(LedCommand) == 16, "16 bytes an entry");

}  // namespace

// The pointer carries no length: valid indexes run from 0 to kLedCommandCount - 1.
const LedCommand* LED_GetLedCommandArray(void) {
    return ledCommands;
}
