// The IMX253 tables (type 56), shared by the types 54, 55, 56, 60, 61 and 62. The bit-depth rows (chip 0x02
// addresses 0x0C and 0x16, chip 0x03 address 0x82) are the ones the driver relies on; every row of the
// common table but the standby bit is a placeholder of ours (README.md beside this file).

#include "firmware/sensors/Imx25xTables.h"

const ImxInitEntry initCommonValuesIMX253[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0480, 0, 8), 0x6E},
    {imxDesc(0x0481, 0, 8), 0xA3},
    {imxDesc(0x0482, 0, 8), 0xD8},
    {imxDesc(0x0483, 0, 8), 0x0D},
    {imxDesc(0x0484, 0, 8), 0x42},
    {imxDesc(0x0485, 0, 8), 0x77},
    {imxDesc(0x0486, 0, 8), 0xAC},
    {imxDesc(0x0487, 0, 8), 0xE1},
    {imxDesc(0x0488, 0, 8), 0x16},
    {imxDesc(0x0489, 0, 8), 0x4B},
    {imxDesc(0x048A, 0, 8), 0x80},
    {imxDesc(0x048B, 0, 8), 0xB5},
    {imxDesc(0x048C, 0, 8), 0xEA},
    {imxDesc(0x048D, 0, 8), 0x1F},
    {imxDesc(0x048E, 0, 8), 0x54},
    {imxDesc(0x048F, 0, 8), 0x89},
    {imxDesc(0x0490, 0, 8), 0xBE},
    {imxDesc(0x0491, 0, 8), 0xF3},
    {imxDesc(0x0492, 0, 8), 0x28},
    {imxDesc(0x0493, 0, 8), 0x5D},
    {imxDesc(0x0494, 0, 8), 0x92},
    {imxDesc(0x0495, 0, 8), 0xC7},
    {imxDesc(0x0496, 0, 8), 0xFC},
    {imxDesc(0x0497, 0, 8), 0x31},
    {imxDesc(0x0498, 0, 8), 0x66},
    {imxDesc(0x0499, 0, 8), 0x9B},
    {imxDesc(0x049A, 0, 8), 0xD0},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init8BitValuesIMX253[] = {
    {imxDesc(0x020C, 0, 8), 2},
    {imxDesc(0x0216, 0, 8), 2},
    {imxDesc(0x0382, 0, 8), 1},
    {kImxTableEnd, 0},
};

const ImxInitEntry init10BitValuesIMX253[] = {
    {imxDesc(0x020C, 0, 8), 0},
    {imxDesc(0x0216, 0, 8), 0},
    {imxDesc(0x0382, 0, 8), 4},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX253[] = {
    {imxDesc(0x020C, 0, 8), 1},
    {imxDesc(0x0216, 0, 8), 1},
    {imxDesc(0x0382, 0, 8), 4},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX253 / sizeof initCommonValuesIMX253[0] == kImx253CommonEntries);
static_assert(sizeof init8BitValuesIMX253 / sizeof init8BitValuesIMX253[0] == kImx253DepthEntries);
static_assert(sizeof init10BitValuesIMX253 / sizeof init10BitValuesIMX253[0] == kImx253DepthEntries);
static_assert(sizeof init12BitValuesIMX253 / sizeof init12BitValuesIMX253[0] == kImx253DepthEntries);
