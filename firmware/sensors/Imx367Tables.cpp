// The IMX367 tables (type 75). The standby bit at chip 0x02 address 0x00 and the bit-depth code at chip 0x02
// address 0x08 (0: 10 bits, 1: 12 bits) are the rows the driver and the board rely on; every other row is a
// placeholder of ours (README.md beside this file).

#include "firmware/sensors/ImxV3Tables.h"

const ImxInitEntry initCommonValuesIMX367[] = {
    {imxDesc(0x0200, 0, 1), 1},
    {imxDesc(0x0880, 0, 8), 0xE2},
    {imxDesc(0x0881, 0, 8), 0x17},
    {imxDesc(0x0882, 0, 8), 0x4C},
    {imxDesc(0x0883, 0, 8), 0x81},
    {imxDesc(0x0884, 0, 8), 0xB6},
    {imxDesc(0x0885, 0, 8), 0xEB},
    {imxDesc(0x0886, 0, 8), 0x20},
    {imxDesc(0x0887, 0, 8), 0x55},
    {imxDesc(0x0888, 0, 8), 0x8A},
    {imxDesc(0x0889, 0, 8), 0xBF},
    {imxDesc(0x088A, 0, 8), 0xF4},
    {imxDesc(0x088B, 0, 8), 0x29},
    {kImxBitDepthMarker, 0},
};

const ImxInitEntry init10BitValuesIMX367[] = {
    {imxDesc(0x0208, 0, 8), 0},
    {imxDesc(0x0890, 0, 8), 0x43},
    {kImxTableEnd, 0},
};

const ImxInitEntry init12BitValuesIMX367[] = {
    {imxDesc(0x0208, 0, 8), 1},
    {imxDesc(0x0890, 0, 8), 0x45},
    {kImxTableEnd, 0},
};

static_assert(sizeof initCommonValuesIMX367 / sizeof initCommonValuesIMX367[0] == kImxV3CommonEntries);
static_assert(sizeof init10BitValuesIMX367 / sizeof init10BitValuesIMX367[0] == kImxV3DepthEntries);
static_assert(sizeof init12BitValuesIMX367 / sizeof init12BitValuesIMX367[0] == kImxV3DepthEntries);
