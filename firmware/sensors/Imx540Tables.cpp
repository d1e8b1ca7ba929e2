// The IMX540 tables (type 77). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV4Tables.h"

const ImxInitEntry initCommonValuesIMX540[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0890, 0, 8), 0xBE},
    {imxDesc(0x0891, 0, 8), 0x0E},
    {imxDesc(0x0892, 0, 8), 0xEF},
    {imxDesc(0x0893, 0, 8), 0xA2},
    {imxDesc(0x0894, 0, 8), 0xE8},
    {imxDesc(0x0895, 0, 8), 0xCC},
    {imxDesc(0x0896, 0, 8), 0x2D},
    {imxDesc(0x0897, 0, 8), 0x86},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX540[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX540[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX540 / sizeof initCommonValuesIMX540[0] == kImxV4CommonEntries);
static_assert(sizeof init10BitValuesIMX540 / sizeof init10BitValuesIMX540[0] == kImxV4DepthEntries);
static_assert(sizeof init12BitValuesIMX540 / sizeof init12BitValuesIMX540[0] == kImxV4DepthEntries);
