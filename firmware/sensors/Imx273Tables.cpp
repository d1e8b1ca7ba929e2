// The IMX273 tables (type 58). The bit-depth rows at chip 0x02 addresses 0x0C and 0x16 and the standby bit
// are the ones the driver relies on; every other row is a placeholder of ours (README.md beside this file).

#include "firmware/sensors/Imx25xTables.h"

// The standby row comes first and sets the same bit that standby(true) in ImxCommon.cpp sets for
// this type, so rows written in table order reach a sensor already in standby. The list closes
// with kImxBitDepthMarker instead of kImxTableEnd because it holds only what both depths share.
const ImxInitEntry initCommonValuesIMX273[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0480, 0, 8), 0x7A},
    {imxDesc(0x0481, 0, 8), 0xB7},
    {imxDesc(0x0482, 0, 8), 0xF4},
    {imxDesc(0x0483, 0, 8), 0x31},
    {imxDesc(0x0484, 0, 8), 0x6E},
    {imxDesc(0x0485, 0, 8), 0xAB},
    {imxDesc(0x0486, 0, 8), 0xE8},
    {imxDesc(0x0487, 0, 8), 0x25},
    {imxDesc(0x0488, 0, 8), 0x62},
    {imxDesc(0x0489, 0, 8), 0x9F},
    {imxDesc(0x048A, 0, 8), 0xDC},
    {imxDesc(0x048B, 0, 8), 0x19},
    {imxDesc(0x048C, 0, 8), 0x56},
    {imxDesc(0x048D, 0, 8), 0x93},
    {imxDesc(0x048E, 0, 8), 0xD0},
    {imxDesc(0x048F, 0, 8), 0x0D},
    {imxDesc(0x0490, 0, 8), 0x4A},
    {imxDesc(0x0491, 0, 8), 0x87},
    {imxDesc(0x0492, 0, 8), 0xC4},
    {imxDesc(0x0493, 0, 8), 0x01},
    {imxDesc(0x0494, 0, 8), 0x3E},
    {imxDesc(0x0495, 0, 8), 0x7B},
    {imxDesc(0x0496, 0, 8), 0xB8},
    {imxDesc(0x0497, 0, 8), 0xF5},
    {imxDesc(0x0498, 0, 8), 0x32},
    {kImxBitDepthMarker, 0},
};

// Covers the same seven addresses as the 12-bit table, so loading one depth replaces every value
// the other left. A row added to one table belongs in both.
const ImxInitEntry init10BitValuesIMX273[] = {
    {imxDesc(0x020C, 0, 8), 0},
    {imxDesc(0x0216, 0, 8), 0},
    {imxDesc(0x0383, 0, 8), 0x11},
    {imxDesc(0x0384, 0, 8), 0x58},
    {imxDesc(0x0385, 0, 8), 0x9F},
    {imxDesc(0x0386, 0, 8), 0xE6},
    {imxDesc(0x0387, 0, 8), 0x2D},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX273[] = {
    {imxDesc(0x020C, 0, 8), 1},
    {imxDesc(0x0216, 0, 8), 1},
    {imxDesc(0x0383, 0, 8), 0xC4},
    {imxDesc(0x0384, 0, 8), 0x0B},
    {imxDesc(0x0385, 0, 8), 0x52},
    {imxDesc(0x0386, 0, 8), 0x99},
    {imxDesc(0x0387, 0, 8), 0xE0},
    {kImxTableEnd, 0},
};

// The header declares the arrays without a bound, so other files rely on these constants for the
// length. Here 1 standby row, 25 rows for 0x0480 to 0x0498 and the marker make 27.
static_assert(sizeof initCommonValuesIMX273 / sizeof initCommonValuesIMX273[0] == kImx273CommonEntries);
static_assert(sizeof init10BitValuesIMX273 / sizeof init10BitValuesIMX273[0] == kImx273DepthEntries);
static_assert(sizeof init12BitValuesIMX273 / sizeof init12BitValuesIMX273[0] == kImx273DepthEntries);
