// The IMX392 tables (type 83). The bit-depth rows at chip 0x02 addresses 0x0C and 0x16 and the standby bit
// are the ones the driver relies on; every other row is a placeholder of ours (README.md beside this file).

#include "firmware/sensors/Imx25xTables.h"

// The standby row must stay first: it sets bit 0 of 0x0200, the field standby(true) uses for this
// type, before the rows that follow in table order. The closing marker carries no register value;
// it separates this shared part from the rows that depend on the bit depth.
const ImxInitEntry initCommonValuesIMX392[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0480, 0, 8), 0x58},
    {imxDesc(0x0481, 0, 8), 0x95},
    {imxDesc(0x0482, 0, 8), 0xD2},
    {imxDesc(0x0483, 0, 8), 0x0F},
    {imxDesc(0x0484, 0, 8), 0x4C},
    {imxDesc(0x0485, 0, 8), 0x89},
    {imxDesc(0x0486, 0, 8), 0xC6},
    {imxDesc(0x0487, 0, 8), 0x03},
    {imxDesc(0x0488, 0, 8), 0x40},
    {imxDesc(0x0489, 0, 8), 0x7D},
    {imxDesc(0x048A, 0, 8), 0xBA},
    {imxDesc(0x048B, 0, 8), 0xF7},
    {imxDesc(0x048C, 0, 8), 0x34},
    {imxDesc(0x048D, 0, 8), 0x71},
    {imxDesc(0x048E, 0, 8), 0xAE},
    {imxDesc(0x048F, 0, 8), 0xEB},
    {imxDesc(0x0490, 0, 8), 0x28},
    {imxDesc(0x0491, 0, 8), 0x65},
    {imxDesc(0x0492, 0, 8), 0xA2},
    {imxDesc(0x0493, 0, 8), 0xDF},
    {imxDesc(0x0494, 0, 8), 0x1C},
    {imxDesc(0x0495, 0, 8), 0x59},
    {imxDesc(0x0496, 0, 8), 0x96},
    {imxDesc(0x0497, 0, 8), 0xD3},
    {imxDesc(0x0498, 0, 8), 0x10},
    {imxDesc(0x0499, 0, 8), 0x4D},
    {imxDesc(0x049A, 0, 8), 0x8A},
    {imxDesc(0x049B, 0, 8), 0xC7},
    {imxDesc(0x049C, 0, 8), 0x04},
    {imxDesc(0x049D, 0, 8), 0x41},
    {imxDesc(0x049E, 0, 8), 0x7E},
    {imxDesc(0x049F, 0, 8), 0xBB},
    {imxDesc(0x04A0, 0, 8), 0xF8},
    {imxDesc(0x04A1, 0, 8), 0x35},
    {imxDesc(0x04A2, 0, 8), 0x72},
    {imxDesc(0x04A3, 0, 8), 0xAF},
    {imxDesc(0x04A4, 0, 8), 0xEC},
    {kImxBitDepthMarker, 0},
};

// The depth code 0 stands at both 0x020C and 0x0216, and the two must agree. The table sets the
// same nine addresses as its 12-bit counterpart, so a change of depth leaves no value of the other
// behind.
const ImxInitEntry init10BitValuesIMX392[] = {
    {imxDesc(0x020C, 0, 8), 0},
    {imxDesc(0x0216, 0, 8), 0},
    {imxDesc(0x0383, 0, 8), 0x2E},
    {imxDesc(0x0384, 0, 8), 0x75},
    {imxDesc(0x0385, 0, 8), 0xBC},
    {imxDesc(0x0386, 0, 8), 0x03},
    {imxDesc(0x0387, 0, 8), 0x4A},
    {imxDesc(0x0388, 0, 8), 0x91},
    {imxDesc(0x0389, 0, 8), 0xD8},
    {kImxTableEnd, 0},
};

// The depth code is 1 at both addresses here; unlike the IMX253, this sensor has no 8-bit table
// beside these two.
const ImxInitEntry init12BitValuesIMX392[] = {
    {imxDesc(0x020C, 0, 8), 1},
    {imxDesc(0x0216, 0, 8), 1},
    {imxDesc(0x0383, 0, 8), 0xB9},
    {imxDesc(0x0384, 0, 8), 0x00},
    {imxDesc(0x0385, 0, 8), 0x47},
    {imxDesc(0x0386, 0, 8), 0x8E},
    {imxDesc(0x0387, 0, 8), 0xD5},
    {imxDesc(0x0388, 0, 8), 0x1C},
    {imxDesc(0x0389, 0, 8), 0x63},
    {kImxTableEnd, 0},
};

// A row added or removed stops the build until the constant in Imx25xTables.h follows. The count
// is 1 standby row, 37 rows for 0x0480 to 0x04A4 and the marker, 39 in all.
static_assert(sizeof initCommonValuesIMX392 / sizeof initCommonValuesIMX392[0] == kImx392CommonEntries);
// Two depth codes, seven rows for 0x0383 to 0x0389 and the terminator make 10 for either depth.
static_assert(sizeof init10BitValuesIMX392 / sizeof init10BitValuesIMX392[0] == kImx392DepthEntries);
static_assert(sizeof init12BitValuesIMX392 / sizeof init12BitValuesIMX392[0] == kImx392DepthEntries);
