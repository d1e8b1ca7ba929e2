// The IMX542 tables (type 79). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV4Tables.h"

const ImxInitEntry initCommonValuesIMX542[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0890, 0, 8), 0xF6},
    {imxDesc(0x0891, 0, 8), 0x39},
    {imxDesc(0x0892, 0, 8), 0x53},
    {imxDesc(0x0893, 0, 8), 0xD7},
    {imxDesc(0x0894, 0, 8), 0x60},
    {imxDesc(0x0895, 0, 8), 0x54},
    {imxDesc(0x0896, 0, 8), 0xE6},
    {imxDesc(0x0897, 0, 8), 0xBA},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX542[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX542[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX542 / sizeof initCommonValuesIMX542[0] == kImxV4CommonEntries);
static_assert(sizeof init10BitValuesIMX542 / sizeof init10BitValuesIMX542[0] == kImxV4DepthEntries);
static_assert(sizeof init12BitValuesIMX542 / sizeof init12BitValuesIMX542[0] == kImxV4DepthEntries);
