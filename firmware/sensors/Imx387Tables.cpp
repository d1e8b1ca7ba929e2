// The IMX387 tables (type 76). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX387[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0x07},
    {imxDesc(0x0881, 0, 8), 0x3C},
    {imxDesc(0x0882, 0, 8), 0x71},
    {imxDesc(0x0883, 0, 8), 0xA6},
    {imxDesc(0x0884, 0, 8), 0xDB},
    {imxDesc(0x0885, 0, 8), 0x10},
    {imxDesc(0x0886, 0, 8), 0x45},
    {imxDesc(0x0887, 0, 8), 0x7A},
    {imxDesc(0x0888, 0, 8), 0xAF},
    {imxDesc(0x0889, 0, 8), 0xE4},
    {imxDesc(0x088A, 0, 8), 0x19},
    {imxDesc(0x088B, 0, 8), 0x4E},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX387[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {imxDesc(0x0890, 0, 8), 0x4E},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX387[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {imxDesc(0x0890, 0, 8), 0x50},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX387 / sizeof initCommonValuesIMX387[0] == kImxV3CommonEntries);
static_assert(sizeof init10BitValuesIMX387 / sizeof init10BitValuesIMX387[0] == kImxV3DepthEntries);
static_assert(sizeof init12BitValuesIMX387 / sizeof init12BitValuesIMX387[0] == kImxV3DepthEntries);
