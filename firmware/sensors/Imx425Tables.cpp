// The IMX425 tables (type 66). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX425[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0x95},
    {imxDesc(0x0881, 0, 8), 0xCA},
    {imxDesc(0x0882, 0, 8), 0xFF},
    {imxDesc(0x0883, 0, 8), 0x34},
    {imxDesc(0x0884, 0, 8), 0x69},
    {imxDesc(0x0885, 0, 8), 0x9E},
    {imxDesc(0x0886, 0, 8), 0xD3},
    {imxDesc(0x0887, 0, 8), 0x08},
    {imxDesc(0x0888, 0, 8), 0x3D},
    {imxDesc(0x0889, 0, 8), 0x72},
    {imxDesc(0x088A, 0, 8), 0xA7},
    {imxDesc(0x088B, 0, 8), 0xDC},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX425[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {imxDesc(0x0890, 0, 8), 0xE0},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX425[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {imxDesc(0x0890, 0, 8), 0xE2},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX425 / sizeof initCommonValuesIMX425[0] == kImxV3CommonEntries);
static_assert(sizeof init10BitValuesIMX425 / sizeof init10BitValuesIMX425[0] == kImxV3DepthEntries);
static_assert(sizeof init12BitValuesIMX425 / sizeof init12BitValuesIMX425[0] == kImxV3DepthEntries);
